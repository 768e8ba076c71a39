#pragma once
// One engine serialized file of format 22 without embedded type trees: the
// form of the desktop game's scene, shared-asset and global managers files.
// Parsed whole from bytes; object payloads stay opaque (type trees read
// them). `Build` writes the file again with a new engine version and target
// platform, keeping every other part as read.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace vesk::conversion {

class SerializedFile {
public:
    static constexpr std::int32_t HeaderSize = 48;

    struct ObjectEntry {
        std::int32_t TypeIndex = 0;  // index into Types
        Bytes Data;                  // the payload; replace it to change the object
    };

    struct External {
        std::array<std::uint8_t, 20> GuidAndType{};  // 16-byte GUID, 32-bit type word, kept raw
        std::string Path;
    };

    // At least 57 bytes and the big-endian word at offset 8 is 22.
    static bool Looks(ByteSpan data);

    // Parses the whole file. InvalidDataError "not a format 22 serialized
    // file" or "files with type trees are not handled"; tables or texts
    // running past the end, and payloads that overlap each other or the
    // header and metadata, give OutOfRangeError before any payload is
    // copied.
    explicit SerializedFile(ByteSpan data);

    // The class id of the object's type record; KeyNotFoundError for an
    // unknown path id, OutOfRangeError for a type index past the table.
    std::int32_t ClassId(std::int64_t pathId) const;
    // Path ids of that class, in the order their payloads lay in the file.
    std::vector<std::int64_t> FindClass(std::int32_t classId) const;
    // The 1-based index of the first external with exactly this path;
    // appends one (with these 20 bytes, or zeros) when there is none.
    std::int32_t ExternalIndex(const std::string& path,
                               const std::optional<std::array<std::uint8_t, 20>>& guidAndType = std::nullopt);
    // The whole file, with this version text and platform number.
    Bytes Build(const std::string& version, std::int32_t platform) const;

    std::string Version;
    std::int32_t Platform = 0;
    // Type records in file order, each kept whole (class id included).
    std::vector<std::pair<std::int32_t, Bytes>> Types;
    std::map<std::int64_t, ObjectEntry> Objects;
    // Path ids by ascending position of their payload in the source file.
    std::vector<std::int64_t> Order;
    std::vector<External> Externals;

private:
    using TypeRecords = std::vector<std::pair<std::int32_t, Bytes>>;

    std::array<std::uint8_t, HeaderSize> header{};
    std::vector<std::pair<std::int32_t, std::array<std::uint8_t, 8>>> scriptRefs;
    TypeRecords refTypes;
    Bytes userInfo;
};

}  // namespace vesk::conversion
