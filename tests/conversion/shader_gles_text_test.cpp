/*
 * Checks the turning of desktop GLSL programs into ESSL, from the text of one section up to the
 * packed store that holds whole entries. ConvertGlsl splits a program into its stage sections and
 * gives each the rewrite that ConvertSection does alone; ConvertEntry applies that to the source
 * inside a binary entry and changes the program type with it. ReadEntries and Pack take entries
 * out of a store and put them back. Expected values are mostly built with the same helpers as the
 * input, so a comparison covers the bytes that must stay as well as those that change.
 */
#include <gtest/gtest.h>

#include "../fixtures/sample_game/desktop_glsl.h"
#include "conversion/shader_gles.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"
#include "glsl_check.h"

namespace vesk::conversion {
namespace {

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(ShaderGlesText, DesktopProgramsCompileAsEsslAfterConversion) {
    for (const auto& program : samples::DesktopPrograms()) {
        SCOPED_TRACE(program.name);
        // Type 4 is the ES 3.0 kind and takes the 300 header; the other converted kind takes 310.
        // The header must suit the type, as both end up in the same entry.
        std::string version = ShaderGles::EsType(program.gpuProgramType) == 4 ? "#version 300 es" : "#version 310 es";
        std::string converted = ShaderGles::ConvertGlsl(program.source, version);
        EXPECT_EQ(converted.find("GL_ARB_"), std::string::npos);
        // One header for each of the two stages; a count of 1 would mean that a section kept its
        // desktop version.
        EXPECT_EQ(Count(converted, version + "\n"), 2u);
        EXPECT_EQ(Count(converted, "void main()"), Count(program.source, "void main()"));
        for (const char* stage : {"VERTEX", "FRAGMENT"}) {
            auto result = testing::CompileEsslStage(converted, stage);
            EXPECT_TRUE(result.ok) << stage << "\n" << result.log << "\n" << result.source;
        }
        // The check has teeth: the desktop text is not ESSL, and a fragment
        // section without default precisions does not compile.
        EXPECT_FALSE(testing::CompileEsslStage(program.source, "VERTEX").ok);
        std::string bare = converted;
        // Each pass erases one copy and searches again from the start, until the text holds none.
        for (std::size_t p; (p = bare.find(ShaderGles::Precision)) != std::string::npos;)
            bare.erase(p, std::string(ShaderGles::Precision).size());
        // Only the fragment stage is tried, because ESSL gives vertex shaders a default float
        // precision and the bare vertex text could still compile.
        EXPECT_FALSE(testing::CompileEsslStage(bare, "FRAGMENT").ok);
    }
}

TEST(ShaderGlesText, SectionRewrite) {
    const std::string precision = ShaderGles::Precision;
    // The cases below build their expected output from this same constant and would follow an
    // accidental edit of it unnoticed; the length check does not.
    ASSERT_EQ(precision.size(), 170u);
    // The precision text has to stand behind the last #extension line that is kept, since ESSL
    // wants extension directives before any other code. With no version line nothing is touched,
    // not even ARB extensions.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"guarded and bare ARB extensions go, precisions follow the version",
         "#ifdef VERTEX\n#version 150\n#extension GL_ARB_explicit_attrib_location : require\n"
         "#ifdef GL_ARB_shader_bit_encoding\n#extension GL_ARB_shader_bit_encoding : enable\n#endif\nvoid main(){}\n",
         "#ifdef VERTEX\n#version 300 es\n" + precision + "\nvoid main(){}\n"},
        {"precisions follow the last surviving extension",
         "#version 150 core\n#extension GL_EXT_a : enable\n#extension GL_ARB_b : enable\n#extension GL_OES_c : enable\nx\n",
         "#version 300 es\n#extension GL_EXT_a : enable\n#extension GL_OES_c : enable\n" + precision + "\nx\n"},
        {"a guard spread over blank space and CRLF",
         "#version 150\r\n#ifdef GL_ARB_x \r\n  #extension GL_ARB_x : enable\r\n\t#endif\r\ny",
         "#version 300 es\n" + precision + "\ny"},
        {"no version: unchanged", "#ifdef GL_ARB_x\n#extension GL_ARB_x : enable\n#endif\n",
         "#ifdef GL_ARB_x\n#extension GL_ARB_x : enable\n#endif\n"},
        {"a version without a line end is not replaced", "#version 150", "#version 150\n" + precision},
        {"only the first version line is replaced", "#version 150\nx\n#version 330\ny\n",
         "#version 300 es\n" + precision + "\nx\n#version 330\ny\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShaderGles::ConvertSection(c.in, "#version 300 es"), c.out);
    }
    // Split before each section: the head without a version stays as it is.
    std::string head = "// compiled program\n";
    // The #endif that closes each stage has to survive, although an #endif closing an ARB guard is
    // removed together with its guard.
    std::string text = head + "#ifdef VERTEX\n#version 150\nv\n#endif\n#ifdef FRAGMENT\n#version 150\nf\n#endif\n";
    EXPECT_EQ(ShaderGles::ConvertGlsl(text, "#version 310 es"),
              head + "#ifdef VERTEX\n#version 310 es\n" + precision + "\nv\n#endif\n" + "#ifdef FRAGMENT\n#version 310 es\n" +
                  precision + "\nf\n#endif\n");
}

// An entry: a kept word, the type, 16 kept bytes, two string lists, the
// source, and a kept tail.
Bytes Entry(std::int32_t type, const std::vector<std::vector<std::string>>& lists, const std::string& source) {
    // The damage test patches entries by offset: the type is at 4, the first list's count at 24
    // and its first item's length at 28. A change of layout here has to be carried over there.
    core::ByteWriter w;
    w.U32LE(0xA1B2C3D4);
    w.U32LE(static_cast<std::uint32_t>(type));
    for (int i = 0; i < 16; ++i) w.U8(static_cast<std::uint8_t>(i));
    for (const auto& list : lists) {
        w.U32LE(static_cast<std::uint32_t>(list.size()));
        for (const auto& item : list) {
            w.U32LE(static_cast<std::uint32_t>(item.size()));
            w.Append(item);
            // The length written before an item excludes this padding, so a reader has to round up
            // by itself: "abc" has length 3 but takes 4 bytes.
            w.Align(4);
        }
    }
    w.U32LE(static_cast<std::uint32_t>(source.size()));
    w.Append(source);
    w.Align(4);
    w.U32LE(0x11223344);
    w.U32LE(0x55667788);
    return w.Take();
}

TEST(ShaderGlesText, ConvertEntryRewritesTypeAndSourceOnly) {
    const std::string glsl = "#ifdef VERTEX\n#version 150\nvoid main(){}\n#endif\n";
    const std::vector<std::vector<std::string>> keywords = {{"SHADOWS_ON", "FOG_LINEAR"}, {"abc"}};
    struct Case {
        std::int32_t type, es;
        const char* version;
    } cases[] = {{6, 4, "#version 300 es"}, {7, 3, "#version 310 es"}, {8, 3, "#version 310 es"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Bytes out = ShaderGles::ConvertEntry(Entry(c.type, keywords, glsl));
        // The source changes length, so its length word and padding must be written anew; the
        // eight tail bytes then move but keep their values.
        EXPECT_EQ(out, Entry(c.es, keywords, ShaderGles::ConvertGlsl(glsl, c.version)));
    }
    // Type 5 is not one of the converted types, so the entry comes back byte for byte, although
    // its source is the same desktop text.
    Bytes other = Entry(5, keywords, glsl);
    EXPECT_EQ(ShaderGles::ConvertEntry(other), other);
    // Lists of every padding length are stepped over.
    Bytes odd = Entry(6, {{"a", "bb", "ccc", "dddd", ""}, {}}, glsl);
    EXPECT_EQ(ShaderGles::ConvertEntry(odd), Entry(4, {{"a", "bb", "ccc", "dddd", ""}, {}},
                                                   ShaderGles::ConvertGlsl(glsl, "#version 300 es")));
}

TEST(ShaderGlesText, PackAndReadEntriesRoundTrip) {
    std::vector<Bytes> entries = {Bytes{1, 2, 3}, Bytes{}, Bytes(50, 7)};
    Bytes packed = ShaderGles::Pack(entries);
    core::ByteReader r(packed);
    EXPECT_EQ(r.U32LE(), 3u);
    // The index is a count and three words per entry (offset, length, segment): 4 + 3 * 12 = 40,
    // where the first payload starts.
    EXPECT_EQ(r.U32LE(), 40u);
    EXPECT_EQ(r.U32LE(), 3u);
    EXPECT_EQ(r.U32LE(), 0u);
    // 40 + 3 = 43: payloads follow each other without padding. The empty entry still has its index
    // record.
    EXPECT_EQ(r.U32LE(), 43u);
    EXPECT_EQ(packed.size(), 40u + 53u);
    EXPECT_EQ(ShaderGles::ReadEntries({packed}), entries);

    // Entries may lie in later segments.
    core::ByteWriter index;
    index.U32LE(2);
    // The first entry is offset 2, length 3 in segment 1, past the two filler bytes. The second is
    // the first two bytes of segment 0, the index itself, whose count of 2 reads as 2, 0 in
    // little-endian.
    for (std::uint32_t v : {2u, 3u, 1u, 0u, 2u, 0u}) index.U32LE(v);
    Bytes seg1 = {9, 9, 5, 6, 7};
    auto got = ShaderGles::ReadEntries({index.Data(), seg1});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{5, 6, 7}));
    EXPECT_EQ(got[1], (Bytes{2, 0}));
}

TEST(ShaderGlesText, DamagedStoresAndEntriesFail) {
    core::ByteWriter index;
    index.U32LE(1);
    // The whole segment is 4 + 12 = 16 bytes, so a length of 20 from offset 0 runs past its end.
    for (std::uint32_t v : {0u, 20u, 0u}) index.U32LE(v);
    EXPECT_THROW(ShaderGles::ReadEntries({index.Data()}), OutOfRangeError);  // range past the segment
    core::ByteWriter seg;
    seg.U32LE(1);
    for (std::uint32_t v : {0u, 1u, 4u}) seg.U32LE(v);
    EXPECT_THROW(ShaderGles::ReadEntries({seg.Data()}), OutOfRangeError);  // no such segment
    EXPECT_THROW(ShaderGles::ReadEntries({Bytes{1, 0}}), OutOfRangeError);
    EXPECT_THROW(ShaderGles::ReadEntries({}), OutOfRangeError);

    Bytes entry = Entry(6, {{"k"}, {}}, "#version 150\nx\n");
    // The cuts fall inside the first word, inside the first list's count, just before the source
    // length, and inside the source: the entry is 68 bytes, and 56 leave 12 of the 15 source bytes
    // that start at 44.
    for (std::size_t cut : {std::size_t{3}, std::size_t{26}, std::size_t{40}, entry.size() - 12}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(ShaderGles::ConvertEntry(Bytes(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(cut))),
                     OutOfRangeError);
    }
    Bytes huge = entry;
    core::StoreU32LE(huge.data() + 24, 0x7FFFFFFF);  // a list count far past the entry
    EXPECT_THROW(ShaderGles::ConvertEntry(huge), OutOfRangeError);
    Bytes negative = entry;
    // As a signed number this is -16; stepping over such an item would move the read position
    // backwards, so it has to be refused.
    core::StoreU32LE(negative.data() + 28, 0xFFFFFFF0);  // a negative item length
    EXPECT_THROW(ShaderGles::ConvertEntry(negative), OutOfRangeError);
}

}  // namespace
}  // namespace vesk::conversion
