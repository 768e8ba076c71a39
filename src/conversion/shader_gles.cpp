/*
 * Turns the desktop OpenGL programs of a shader value into OpenGL ES 3 ones, in place. The
 * compressed store is unpacked into segments, cut into entries, each entry's GLSL text is
 * rewritten, and all of them are packed into one new segment that becomes the only store. After
 * that the parsed form is brought in line, with its sub-programs filtered and renumbered. Both
 * halves take their program types from EsType, so that the types in the store and in the parsed
 * form agree.
 */
#include "conversion/shader_gles.h"

#include <limits>

#include "conversion/lz4_block.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"
#include "core/regex.h"

namespace vesk::conversion {

namespace {

using core::Regex;

// Built once; PCRE2 patterns may be shared by threads.
const Regex& SectionSplit() {
    // The pattern is a lookahead that consumes nothing, so each piece keeps its #ifdef and the
    // pieces joined again give the source.
    static const Regex re("(?=#ifdef (?:VERTEX|FRAGMENT)\\b)");
    return re;
}
const Regex& GuardedExtension() {
    static const Regex re("#ifdef GL_ARB_\\w+\\s*\\n\\s*#extension GL_ARB_\\w+\\s*:\\s*\\w+\\s*\\n\\s*#endif\\s*\\n");
    return re;
}
const Regex& Extension() {
    static const Regex re("#extension GL_ARB_\\w+\\s*:\\s*\\w+\\s*\\n");
    return re;
}
const Regex& VersionLine() {
    static const Regex re("#version \\d+[^\\n]*\\n");
    return re;
}

std::int32_t WordAt(ByteSpan data, std::int64_t pos) {
    // The position is 64 bits wide, so adding 4 does not wrap even for positions computed from
    // large 32-bit values.
    if (pos < 0 || static_cast<std::uint64_t>(pos) + 4 > data.size()) throw OutOfRangeError();
    return static_cast<std::int32_t>(core::LoadU32LE(data.data() + pos));
}

// A byte range [pos, pos + length) that must lie inside the data.
void Within(ByteSpan data, std::int64_t pos, std::int64_t length) {
    if (pos < 0 || length < 0 || static_cast<std::uint64_t>(pos + length) > data.size()) throw OutOfRangeError();
}

// Used with an added 7 to step over a length word and its padded text: a word at 28 with length 5
// gives 40, since the text ends at 37 and is padded to 40.
std::int64_t RoundDown4(std::int64_t v) { return v & ~std::int64_t{3}; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The stored numbers are 64-bit, but the LZ4 decoder takes 32-bit ones; a value that does not fit
// throws and is not cut off.
std::int32_t Int32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw OutOfRangeError();
    return static_cast<std::int32_t>(v);
}

const char* const kStages[] = {"progVertex", "progFragment", "progGeometry", "progHull", "progDomain", "progRayTracing"};


}  // namespace


// Returns false, with the value untouched, when the shader has no desktop OpenGL store. Otherwise
// the stores of all other platforms are dropped too.
bool ShaderGles::Convert(Value& shader) {
    const List& platforms = shader["platforms"].AsList();
    std::int32_t p = -1;
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        if (platforms[i].AsInt() == PlatformGlCore) {
            p = static_cast<std::int32_t>(i);
            break;
        }
    }
    if (p < 0) return false;

    std::vector<Bytes> entries = ReadEntries(Decompress(shader, p));
    // Entries are replaced one for one and none is removed, so their numbering in the new store is
    // the same as in the old one.
    for (Bytes& entry : entries) entry = ConvertEntry(entry);
    Bytes packed = Pack(entries);
    entries.clear();
    Bytes blob = Lz4Block::CompressLiteral(packed);
    // Both lengths are needed for the tables below, and the blob's must be taken before its bytes
    // are moved into the value.
    const std::int64_t blobLength = static_cast<std::int64_t>(blob.size());
    const std::int64_t packedLength = static_cast<std::int64_t>(packed.size());

    // Every store but the new one is gone.
    shader["compressedBlob"] = Value(std::move(blob));
    shader["platforms"] = Value(List{Value(std::int64_t{PlatformGles3})});
    // The tables are nested, one inner list per platform and one number per segment. With one
    // platform and one segment, each shrinks to a single number.
    shader["offsets"] = Value(List{Value(List{Value(std::int64_t{0})})});
    shader["compressedLengths"] = Value(List{Value(List{Value(blobLength)})});
    shader["decompressedLengths"] = Value(List{Value(List{Value(packedLength)})});

    for (Value& subShader : shader["m_ParsedForm"]["m_SubShaders"].AsList()) {
        for (Value& pass : subShader["m_Passes"].AsList()) {
            pass["m_Platforms"] = Value(List{Value(std::int64_t{PlatformGles3})});
            Map& fields = pass.AsMap();
            for (const char* stage : kStages) {
                Value* program = fields.Find(stage);
                // A pass need not have every stage.
                if (!program) continue;
                Value& subPrograms = (*program)["m_SubPrograms"];
                List kept;
                for (Value& sub : subPrograms.AsList()) {
                    std::int32_t es = EsType(sub["m_GpuProgramType"].AsInt());
                    // A sub-program with no ES type is left out, so a stage may end up with an
                    // empty list. The others keep their order.
                    if (es < 0) continue;
                    sub["m_GpuProgramType"] = Value(std::int64_t{es});
                    kept.push_back(std::move(sub));
                }
                subPrograms = Value(std::move(kept));
            }
        }
    }
    return true;
}

// Unpacks the segments of one platform. The argument is its position in the platforms list, not
// the platform's number, and the same position selects the row in all three tables.
std::vector<Bytes> ShaderGles::Decompress(const Value& shader, std::int32_t platform) {
    const Bytes& blob = shader["compressedBlob"].AsBytes();
    const std::size_t p = static_cast<std::size_t>(platform);
    std::vector<std::int64_t> offsets = Longs(shader["offsets"][p]);
    std::vector<std::int64_t> compressed = Longs(shader["compressedLengths"][p]);
    std::vector<std::int64_t> decompressed = Longs(shader["decompressedLengths"][p]);
    std::vector<Bytes> segments;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i >= compressed.size() || i >= decompressed.size()) throw OutOfRangeError();
        segments.push_back(
            Lz4Block::Decompress(blob, Int32(offsets[i]), Int32(compressed[i]), Int32(decompressed[i])));
    }
    return segments;
}

// The numbers may come as a list, as raw bytes or as a single number. For raw bytes, each byte
// counts as one number.
std::vector<std::int64_t> ShaderGles::Longs(const Value& value) {
    std::vector<std::int64_t> out;
    if (value.IsList()) {
        for (const Value& v : value.AsList()) out.push_back(v.AsInt());
    } else if (value.IsBytes()) {
        for (std::uint8_t b : value.AsBytes()) out.push_back(b);
    } else {
        out.push_back(value.AsInt());
    }
    return out;
}

// GLSL ES gives fragment shaders no default precision for floats, and these sampler types have
// none in any stage, so declarations without a precision would not compile. The text has no final
// newline because it is inserted as one line and joined with the others.
const char* const ShaderGles::Precision =
    "precision highp float;\n"
    "precision highp int;\n"
    "precision highp sampler3D;\n"
    "precision highp sampler2DArray;\n"
    "precision highp sampler2DShadow;\n"
    "precision highp samplerCubeShadow;";

// Type 6 becomes 4, which goes with version 300 es; 7 and 8 both become 3, which goes with 310 es.
// The result -1 marks programs that are not converted.
std::int32_t ShaderGles::EsType(std::int64_t type) {
    if (type == 6) return 4;
    if (type == 7 || type == 8) return 3;
    return -1;
}

// Segment 0 starts with the entry count, followed by 12-byte records of offset, length and segment
// number. The second record thus has its words at 16, 20 and 24. Offsets count from the start of
// the named segment, and that may be segment 0 itself, behind the index.
std::vector<Bytes> ShaderGles::ReadEntries(const std::vector<Bytes>& segments) {
    if (segments.empty()) throw OutOfRangeError();
    const Bytes& index = segments[0];
    std::int32_t n = WordAt(index, 0);
    if (n < 0) throw OutOfRangeError();
    std::vector<Bytes> entries;
    for (std::int64_t i = 0; i < n; ++i) {
        std::int32_t offset = WordAt(index, 4 + 12 * i);
        std::int32_t length = WordAt(index, 8 + 12 * i);
        std::int32_t segment = WordAt(index, 12 + 12 * i);
        if (segment < 0 || static_cast<std::size_t>(segment) >= segments.size()) throw OutOfRangeError();
        const Bytes& from = segments[static_cast<std::size_t>(segment)];
        Within(from, offset, length);
        entries.emplace_back(from.begin() + offset, from.begin() + offset + length);
    }
    return entries;
}

// Returns the position after a counted list of texts, each a length word and bytes padded to a
// multiple of 4.
std::int32_t ShaderGles::SkipStrings(ByteSpan data, std::int32_t pos) {
    std::int32_t count = WordAt(data, pos);
    std::int64_t p = static_cast<std::int64_t>(pos) + 4;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = WordAt(data, p);
        if (length < 0) throw OutOfRangeError();
        p = RoundDown4(p + length + 7);
        // Checking at each step stops a broken count or length at once, before the next word is
        // read.
        Within(data, 0, p);
    }
    // A negative count skips the loop and is turned down here.
    if (count < 0 || p > INT32_MAX) throw OutOfRangeError();
    return static_cast<std::int32_t>(p);
}

Bytes ShaderGles::ConvertEntry(const Bytes& entry) {
    std::int32_t type = WordAt(entry, 4);
    std::int32_t es = EsType(type);
    // An entry of another type stays in the store unchanged.
    if (es < 0) return entry;
    const std::string versionLine = es == 4 ? "#version 300 es" : "#version 310 es";

    // Two text lists follow each other from offset 24, and the GLSL text's length word comes right
    // after the second.
    std::int32_t pos = SkipStrings(entry, SkipStrings(entry, 24));
    std::int32_t n = WordAt(entry, pos);
    // This also turns down a negative length, before the iterators below are formed from it.
    Within(entry, static_cast<std::int64_t>(pos) + 4, n);
    std::string source(entry.begin() + pos + 4, entry.begin() + pos + 4 + n);
    std::string text = ConvertGlsl(source, versionLine);
    // The bytes after the padded text are carried over as they are.
    std::int64_t rest = RoundDown4(static_cast<std::int64_t>(pos) + n + 7);
    Within(entry, 0, rest);

    core::ByteWriter out(entry.size() + text.size() + 8);
    out.Append(ByteSpan(entry.data(), static_cast<std::size_t>(pos)));
    out.U32LE(static_cast<std::uint32_t>(text.size()));
    out.Append(text);
    // The copied head keeps its length, so padding here puts the tail on a multiple of 4, as it
    // was in the source entry.
    out.Align(4);
    out.Append(ByteSpan(entry.data() + rest, entry.size() - static_cast<std::size_t>(rest)));
    // The head was copied with the old type, which is replaced last.
    out.PatchU32LE(4, static_cast<std::uint32_t>(es));
    return out.Take();
}

std::string ShaderGles::ConvertGlsl(const std::string& source, const std::string& versionLine) {
    std::string out;
    out.reserve(source.size() + 512);
    for (const std::string& piece : SectionSplit().Split(source)) out += ConvertSection(piece, versionLine);
    return out;
}

std::string ShaderGles::ConvertSection(const std::string& section, const std::string& versionLine) {
    // Text without a version line, such as what stands before the first stage, passes through
    // unchanged.
    if (section.find("#version") == std::string::npos) return section;
    // Guarded blocks have to go first: removing the bare lines before them would leave empty
    // #ifdef and #endif pairs that this pattern no longer matches.
    std::string text = GuardedExtension().ReplaceLiteral(section, "");
    text = Extension().ReplaceLiteral(text, "");
    text = VersionLine().ReplaceLiteral(text, versionLine + "\n", 1);

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::size_t insert = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "#version")) {
            insert = i + 1;
            break;
        }
    }
    // The precision lines are statements, and GLSL ES wants #extension lines ahead of those. The
    // last such line therefore overrides the place after #version: with #version at index 1 and
    // #extension at index 2, the insertion is at 3.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (StartsWith(lines[i], "#extension")) insert = i + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), Precision);

    std::string out;
    out.reserve(text.size() + 200);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go only between lines. A text that ended in a newline has an empty last line,
        // so it still ends in one.
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Writes the form that ReadEntries reads, with index and entries in one segment. Entries of 100
// and 40 bytes have a 28-byte index before them, so their offsets are 28 and 128 and the whole is
// 168 bytes long.
Bytes ShaderGles::Pack(const std::vector<Bytes>& entries) {
    core::ByteWriter out;
    const std::size_t n = entries.size();
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 12 * n);
    out.U32LE(static_cast<std::uint32_t>(n));
    for (const Bytes& e : entries) {
        out.U32LE(offset);
        out.U32LE(static_cast<std::uint32_t>(e.size()));
        // The segment number is 0 because there is only one segment.
        out.U32LE(0);
        offset += static_cast<std::uint32_t>(e.size());
    }
    for (const Bytes& e : entries) out.Append(e);
    return out.Take();
}

}  // namespace vesk::conversion
