// Seeds of the shader fuzzer (shader payloads of the sample game's kind,
// their program entries and stores, and LZ4 blocks) and of the converter
// fuzzer (a small data file with a texture, a shader and a mixer, and the
// game's managers file).
//   make_shader_seeds SHADER_DIR CONVERTER_DIR TYPETREES
#include <algorithm>
#include <filesystem>
#include <random>

#include "conversion/lz4_block.h"
#include "conversion/shader_gles.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/files.h"
#include "sample_managers.h"
#include "sample_shaders.h"
#include "sample_textures.h"

using namespace vesk;
using namespace vesk::conversion;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::path converterOut(argv[2]);
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(converterOut);
    TypeTreeLibrary trees(core::ReadTextFile(argv[3]));
    std::mt19937_64 rng(3);
    int n = 0;
    auto seed = [&](std::uint8_t mode, ByteSpan bytes) {
        // Sized at once: an insert after a one-byte list makes g++ 12 for
        // aarch64 report a write out of bounds on a path that cannot run.
        Bytes b(bytes.size() + 1);
        b[0] = mode;
        std::copy(bytes.begin(), bytes.end(), b.begin() + 1);
        core::WriteFile((out / ("seed" + std::to_string(n++))).string(), b);
    };
    const std::vector<std::vector<std::int32_t>> platforms = {{15}, {4, 15, 5}};
    for (const auto& p : platforms) {
        Bytes payload = samples::ShaderPayload(trees.Old(48), {"Seed", p}, rng);
        seed(3, payload);
        Value shader = TypeTreeSerializer::Read(trees.Old(48), payload);
        std::vector<Bytes> segments = ShaderGles::Decompress(shader, p.size() == 1 ? 0 : 1);
        seed(2, segments[0]);
        for (const Bytes& e : ShaderGles::ReadEntries(segments)) seed(1, e);
    }
    Bytes text = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'};
    Bytes block = Lz4Block::CompressLiteral(text);
    Bytes lz = {static_cast<std::uint8_t>(text.size()), 0};
    lz.insert(lz.end(), block.begin(), block.end());
    seed(0, lz);
    seed(0, Bytes{8, 0, 0x23, 'a', 'b', 0x02, 0x00});

    auto converterSeed = [&](const std::string& name, std::uint8_t mode, const Bytes& bytes) {
        // Sized at once: an insert after a one-byte list makes g++ 12 for
        // aarch64 report a write out of bounds on a path that cannot run.
        Bytes b(bytes.size() + 1);
        b[0] = mode;
        std::copy(bytes.begin(), bytes.end(), b.begin() + 1);
        core::WriteFile((converterOut / name).string(), b);
    };
    samples::SampleFile file(samples::kDesktopVersion, samples::kDesktopPlatform);
    file.External("sharedassets0.assets");
    samples::TextureInfo texture;
    texture.name = "small";
    texture.width = texture.height = 8;
    texture.format = 10;
    texture.mipCount = 2;
    texture.imageData = Bytes(40, 0x5A);
    file.Add(1, 28, samples::TexturePayload(trees.New(28), texture));
    texture.format = 25;
    texture.imageData.clear();
    texture.path = "sharedassets0.assets.resS";
    texture.size = 80;
    file.Add(2, 28, samples::TexturePayload(trees.New(28), texture));
    file.Add(3, 48, samples::ShaderPayload(trees.Old(48), {"Seed", {15}}, rng));
    file.Add(4, 240, TypeTreeSerializer::Write(trees.Old(240), TypeTreeSerializer::Default(trees.Old(240))));
    file.Add(5, 1, Bytes{'s', 'h', 'a', 'r', 'e', 'd', 'a', 's', 's', 'e', 't', 's', '0', '.'});
    converterSeed("data_file", 0, file.Build());
    converterSeed("managers", 1, samples::GameManagersFile(trees, rng));
    return 0;
}
