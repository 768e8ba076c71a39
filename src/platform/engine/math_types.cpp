/*
 * Supplies the arithmetic behind rotations and the scaling matrix. Euler joins three single-axis
 * quaternions with the product, and Rotate uses the same product to turn a vector. In a * b the
 * right operand acts first, so swapping operands changes the rotation.
 */
#include "platform/engine/math_types.h"

#include <cmath>
#include <numbers>

namespace vesk::engine {

Quaternion Quaternion::operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
            w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z};
}

Quaternion Quaternion::Euler(float x, float y, float z) {
    auto axis = [](float degrees, int which) {
        // A quaternion holds half the angle, hence 360 and not 180: 90 degrees gives pi / 4.
        float half = degrees * static_cast<float>(std::numbers::pi) / 360.0f;
        Quaternion q{0, 0, 0, std::cos(half)};
        float s = std::sin(half);
        (which == 0 ? q.x : which == 1 ? q.y : q.z) = s;
        return q;
    };
    // z first, then x, then y: the product reads right to left.
    return axis(y, 1) * axis(x, 0) * axis(z, 2);
}

Vector3 Quaternion::Rotate(const Vector3& v) const {
    Quaternion p{v.x, v.y, v.z, 0};
    // The conjugate is the inverse only at unit length; a longer quaternion would also scale the
    // vector.
    Quaternion conj{-x, -y, -z, w};
    Quaternion r = (*this) * p * conj;
    return {r.x, r.y, r.z};
}

Matrix4x4 Matrix4x4::Scale(const Vector3& s) {
    Matrix4x4 r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& p) const {
    return {At(0, 0) * p.x + At(0, 1) * p.y + At(0, 2) * p.z + At(0, 3),
            At(1, 0) * p.x + At(1, 1) * p.y + At(1, 2) * p.z + At(1, 3),
            At(2, 0) * p.x + At(2, 1) * p.y + At(2, 2) * p.z + At(2, 3)};
}

}  // namespace vesk::engine
