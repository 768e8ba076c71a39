// ShaderGles on shader objects as the desktop engine stores them.
#include "conversion/shader_gles.h"

#include <gtest/gtest.h>

#include "conversion/type_tree_serializer.h"
#include "converter_support.h"
#include "core/byte_reader.h"
#include "core/errors.h"
#include "sample_shaders.h"

namespace vesk::conversion {
namespace {

// The generator starts from a fixed seed, so the same platform list gives the same shader on each
// run. The payload is written and read with the same Old tree.
Value Shader(std::vector<std::int32_t> platforms) {
    std::mt19937_64 rng(5);
    const TypeNode& tree = testing::Trees().Old(48);
    return TypeTreeSerializer::Read(tree, samples::ShaderPayload(tree, {"Test/Shader", std::move(platforms)}, rng));
}

TEST(ShaderGles, ConvertsThePlatform15StoreWhereverItStands) {
    Value shader = Shader({4, 15, 5});
    // Platform 15 stands at index 1 of the list, hence store 1. The entries are taken before
    // Convert, which changes the shader in place and leaves a single store at index 0.
    auto before = ShaderGles::ReadEntries(ShaderGles::Decompress(shader, 1));
    ASSERT_TRUE(ShaderGles::Convert(shader));

    EXPECT_EQ(shader["platforms"], Value(List{Value(9)}));
    for (const char* field : {"offsets", "compressedLengths", "decompressedLengths"}) {
        ASSERT_EQ(shader[field].AsList().size(), 1u) << field;
        ASSERT_EQ(shader[field][0].AsList().size(), 1u) << field;
    }
    EXPECT_EQ(shader["offsets"][0][0].AsInt(), 0);
    // The blob must hold the one remaining store and nothing else: it starts at 0 and its length
    // is that of the whole blob.
    EXPECT_EQ(shader["compressedLengths"][0][0].AsInt(),
              static_cast<std::int64_t>(shader["compressedBlob"].AsBytes().size()));
    auto after = ShaderGles::ReadEntries(ShaderGles::Decompress(shader, 0));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], ShaderGles::ConvertEntry(before[i])) << i;
    // The entry of type 5 is byte for byte what it was.
    EXPECT_EQ(core::LoadU32LE(before.back().data() + 4), 5u);
    EXPECT_EQ(after.back(), before.back());

    const List& subShaders = shader["m_ParsedForm"]["m_SubShaders"].AsList();
    ASSERT_EQ(subShaders.size(), 2u);
    for (std::size_t s = 0; s < subShaders.size(); ++s) {
        const List& passes = subShaders[s]["m_Passes"].AsList();
        for (std::size_t p = 0; p < passes.size(); ++p) {
            SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(p));
            EXPECT_EQ(passes[p]["m_Platforms"], Value(List{Value(9)}));
            for (const char* stage : {"progVertex", "progFragment", "progGeometry"}) {
                const List& programs = passes[p][stage]["m_SubPrograms"].AsList();
                // The last pass held only programs of other platforms.
                bool empty = (s == 1 && p == 1) || std::string(stage) == "progGeometry";
                // Each remaining pass keeps one vertex and one fragment program. The geometry
                // lists and the last pass of the second subshader end up empty, but the passes
                // themselves stay.
                EXPECT_EQ(programs.size(), empty ? 0u : 1u) << stage;
                for (const Value& program : programs) {
                    std::int64_t t = program["m_GpuProgramType"].AsInt();
                    EXPECT_TRUE(t == 4 || t == 3);
                }
            }
        }
    }
    // What is left writes with the player's tree after reshaping.
    const TypeNode& updated = testing::Trees().New(48);
    // Reshape takes the Old tree as the source because Convert changes the contents of the shader
    // and not its layout.
    Value reshaped = TypeTreeSerializer::Reshape(shader, &testing::Trees().Old(48), updated);
    EXPECT_NO_THROW(TypeTreeSerializer::Read(updated, TypeTreeSerializer::Write(updated, reshaped)));
}

TEST(ShaderGles, AShaderWithoutDesktopOpenGlIsLeftAlone) {
    Value shader = Shader({4, 5});
    // Kept to show that a false result means no field was touched, not even in part.
    Value copy = shader;
    EXPECT_FALSE(ShaderGles::Convert(shader));
    EXPECT_EQ(shader, copy);
}

TEST(ShaderGles, LongsTakesListsAndSingleValues) {
    EXPECT_EQ(ShaderGles::Longs(Value(List{Value(1), Value(2)})), (std::vector<std::int64_t>{1, 2}));
    // A single number is taken as a list of one, so callers need not tell the two forms apart.
    EXPECT_EQ(ShaderGles::Longs(Value(7)), (std::vector<std::int64_t>{7}));
    EXPECT_THROW(ShaderGles::Longs(Value("x")), CastError);
}

TEST(ShaderGles, DamagedShadersFail) {
    Value missing = Shader({15});
    missing.AsMap().Erase("compressedBlob");
    EXPECT_THROW(ShaderGles::Convert(missing), KeyNotFoundError);
    Value shortLists = Shader({4, 15});
    // Removes the offsets of the second platform, 15. The platform is still found at index 1, but
    // the offsets list now ends at index 0.
    shortLists["offsets"].AsList().pop_back();
    EXPECT_THROW(ShaderGles::Convert(shortLists), OutOfRangeError);
    Value wrongKind = Shader({15});
    // The field is present but holds a number where a list of subshaders is needed, so it fails as
    // a wrong kind and not as a missing key.
    wrongKind["m_ParsedForm"]["m_SubShaders"] = Value(7);
    EXPECT_THROW(ShaderGles::Convert(wrongKind), CastError);
}

}  // namespace
}  // namespace vesk::conversion
