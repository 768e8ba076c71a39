#pragma once
// Turns a shader object's desktop OpenGL core programs into OpenGL ES 3
// programs: the platform-15 program store is unpacked, every GLSL text gets
// an ES version line, loses its GL_ARB extension lines and gains default
// precisions, and the programs go into one new literal-only store for
// platform 9; sub-programs of other platforms leave the passes.

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/type_tree_value.h"
#include "core/bytes.h"

namespace vesk::conversion {

class ShaderGles {
public:
    // Shader-compiler platforms: desktop OpenGL core and OpenGL ES 3.
    static constexpr std::int32_t PlatformGlCore = 15;
    static constexpr std::int32_t PlatformGles3 = 9;

    // Converts a shader value (read with the desktop tree) in place; false,
    // and nothing changed, when it has no platform-15 store.
    static bool Convert(Value& shader);
    // The decompressed segments of the store at that index of "platforms".
    static std::vector<Bytes> Decompress(const Value& shader, std::int32_t platform);
    // A list's elements as integers, or a single integer as a one-element list.
    static std::vector<std::int64_t> Longs(const Value& value);

    // The default precisions placed after the version line (or after the
    // last surviving extension line).
    static const char* const Precision;

    // 4 for program type 6, 3 for 7 and 8, -1 for every other type.
    static std::int32_t EsType(std::int64_t type);
    // The entries named by the index at the head of segment 0.
    static std::vector<Bytes> ReadEntries(const std::vector<Bytes>& segments);
    // One program entry converted (an entry of another type comes back as an
    // equal copy).
    static Bytes ConvertEntry(const Bytes& entry);
    // The position after one string list that starts at `pos`.
    static std::int32_t SkipStrings(ByteSpan data, std::int32_t pos);
    static std::string ConvertGlsl(const std::string& source, const std::string& versionLine);
    static std::string ConvertSection(const std::string& section, const std::string& versionLine);
    // A single-segment store holding the entries in order.
    static Bytes Pack(const std::vector<Bytes>& entries);
};

}  // namespace vesk::conversion
