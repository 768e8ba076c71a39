// Seeds of the shader fuzzer: shader payloads of the sample game's kind,
// their program entries and stores, and LZ4 blocks.
//   make_shader_seeds OUT_DIR TYPETREES
#include <filesystem>
#include <random>

#include "conversion/lz4_block.h"
#include "conversion/shader_gles.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/files.h"
#include "sample_shaders.h"

using namespace vesk;
using namespace vesk::conversion;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    TypeTreeLibrary trees(core::ReadTextFile(argv[2]));
    std::mt19937_64 rng(3);
    int n = 0;
    auto seed = [&](std::uint8_t mode, ByteSpan bytes) {
        Bytes b{mode};
        b.insert(b.end(), bytes.begin(), bytes.end());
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
    return 0;
}
