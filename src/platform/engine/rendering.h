#pragma once
// What the player draws with, as plain objects: cameras, meshes, textures,
// materials and the components that put a mesh on an object. The headless
// player keeps their state for scripts and tests; it draws nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "platform/engine/game_object.h"
#include "platform/engine/math_types.h"

namespace vesk::engine {

enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };

class Camera : public Component {
public:
    bool enabled = true;
    CameraClearFlags clearFlags = CameraClearFlags::Skybox;
    Color backgroundColor{0.19f, 0.3f, 0.47f, 0};
    bool orthographic = false;
    float orthographicSize = 5;
    float depth = 0;
    // Width over height of the screen it renders to.
    float aspect() const;
};

enum class TextureWrapMode { Repeat = 0, Clamp = 1 };

class Texture2D {
public:
    Texture2D(int width, int height, Bytes rgba);
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // Rows from the top, four bytes a pixel (red, green, blue, alpha).
    const Bytes& pixels() const noexcept { return rgba_; }
    std::string name;
    TextureWrapMode wrapMode = TextureWrapMode::Repeat;

private:
    int width_;
    int height_;
    Bytes rgba_;
};

struct Bounds {
    Vector3 center;
    Vector3 size;
};

class Mesh {
public:
    std::string name;
    std::vector<Vector3> vertices;
    std::vector<Vector2> uv;
    std::vector<Color> colors;
    std::vector<int> triangles;  // one sub-mesh: three vertex indexes a triangle
    Bounds bounds;
    void RecalculateBounds();
};

struct Shader {
    std::string name;
};

class Material {
public:
    explicit Material(Shader shader) : shader(std::move(shader)) {}
    Shader shader;
    Color color{1, 1, 1, 1};
    std::shared_ptr<Texture2D> mainTexture;
};

class MeshFilter : public Component {
public:
    std::shared_ptr<Mesh> mesh;
};

class MeshRenderer : public Component {
public:
    bool enabled = true;
    std::shared_ptr<Material> material;
};

}  // namespace vesk::engine
