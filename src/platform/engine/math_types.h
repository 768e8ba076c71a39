#pragma once
// The small value types of the engine's scripting surface: vectors,
// rotations, colours, rectangles and the 4x4 matrix the GUI scales with.

#include <array>

namespace vesk::engine {

struct Vector2 {
    float x = 0, y = 0;
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vector3&) const = default;
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    static Vector3 One() { return {1, 1, 1}; }
};

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Quaternion&) const = default;
    // Degrees, applied about z, then x, then y, as the engine does.
    static Quaternion Euler(float x, float y, float z);
    Quaternion operator*(const Quaternion& o) const;
    Vector3 Rotate(const Vector3& v) const;
};

// Column-major, as the engine stores it; only the parts the GUI uses.
struct Matrix4x4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool operator==(const Matrix4x4&) const = default;
    static Matrix4x4 Identity() { return {}; }
    static Matrix4x4 Scale(const Vector3& s);
    float At(int row, int column) const { return m[static_cast<std::size_t>(column * 4 + row)]; }
    Vector3 MultiplyPoint3x4(const Vector3& p) const;
};

}  // namespace vesk::engine
