#include "conversion/serialized_file.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"

namespace vesk::conversion {

namespace {

constexpr std::uint32_t kFormat = 22;
constexpr std::size_t kMinimumSize = 57;
constexpr std::int32_t kScriptClass = 114;

std::uint32_t ReadBigInt32(ByteSpan data, std::size_t offset) { return core::LoadU32BE(data.data() + offset); }

void WriteBigInt32(Bytes& data, std::size_t offset, std::uint32_t v) { core::StoreU32BE(data.data() + offset, v); }

std::string ReadCString(core::ByteReader& reader) { return reader.CString(); }

// Type records have no length of their own: 23 bytes, 39 for scripts (which
// carry a script hash).
std::vector<std::pair<std::int32_t, Bytes>> ReadTypes(core::ByteReader& reader) {
    std::vector<std::pair<std::int32_t, Bytes>> types;
    std::uint32_t count = reader.U32LE();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t start = reader.Position();
        std::int32_t classId = reader.I32LE();
        // The class id is only peeked at to learn the record's length; going back keeps it inside
        // the copied record.
        reader.Seek(start);
        types.emplace_back(classId, reader.Copy(classId == kScriptClass ? 39 : 23));
    }
    return types;
}

void WriteTypes(core::ByteWriter& meta, const std::vector<std::pair<std::int32_t, Bytes>>& types) {
    meta.U32LE(static_cast<std::uint32_t>(types.size()));
    // The class id is already part of the record's bytes, so it is not written separately.
    for (const auto& record : types) meta.Append(record.second);
}

void AlignMeta(core::ByteWriter& meta) { meta.Align(4); }

}  // namespace

// The size is tested first, so the word at offset 8 is never read from a shorter input.
bool SerializedFile::Looks(ByteSpan data) { return data.size() >= kMinimumSize && ReadBigInt32(data, 8) == kFormat; }

SerializedFile::SerializedFile(ByteSpan data) {
    if (!Looks(data)) throw InvalidDataError("not a format 22 serialized file");
    std::memcpy(header.data(), data.data(), HeaderSize);
    // Only the low 32 bits of the 64-bit data offset count.
    std::uint64_t dataOffset = ReadBigInt32(data, 36);

    core::ByteReader reader(data, core::Overrun::OutOfRange);
    reader.Seek(HeaderSize);
    Version = ReadCString(reader);
    Platform = reader.I32LE();
    if (reader.U8() != 0) throw InvalidDataError("files with type trees are not handled");

    Types = ReadTypes(reader);

    // The object table is read whole before any payload is copied: the
    // payloads are checked against each other and the metadata first, so
    // that no byte of the file is copied twice.
    struct Placed {
        std::uint64_t begin;
        std::uint32_t size;
        std::int64_t pathId;
    };
    std::uint32_t objectCount = reader.U32LE();
    std::vector<Placed> placed;
    for (std::uint32_t i = 0; i < objectCount; ++i) {
        reader.Align(4);
        std::int64_t pathId = reader.I64LE();
        std::uint64_t dataStart = reader.U64LE();
        std::uint32_t size = reader.U32LE();
        std::int32_t typeIndex = reader.I32LE();
        std::uint64_t begin = dataOffset + dataStart;
        if (dataStart > data.size() || begin > data.size() || data.size() - begin < size)
            throw OutOfRangeError("The payload of object " + std::to_string(pathId) + " lies outside the file.");
        auto [it, added] = Objects.try_emplace(pathId);
        if (!added) throw InvalidDataError("path id " + std::to_string(pathId) + " is listed twice");
        it->second.TypeIndex = typeIndex;
        placed.push_back({begin, size, pathId});
    }

    std::uint32_t scriptCount = reader.U32LE();
    for (std::uint32_t i = 0; i < scriptCount; ++i) {
        std::int32_t fileIndex = reader.I32LE();
        reader.Align(4);
        std::array<std::uint8_t, 8> id{};
        ByteSpan raw = reader.Span(8);
        std::copy(raw.begin(), raw.end(), id.begin());
        scriptRefs.emplace_back(fileIndex, id);
    }

    std::uint32_t externalCount = reader.U32LE();
    for (std::uint32_t i = 0; i < externalCount; ++i) {
        ReadCString(reader);  // a leading text that the engine leaves empty
        External external;
        ByteSpan raw = reader.Span(20);
        std::copy(raw.begin(), raw.end(), external.GuidAndType.begin());
        external.Path = ReadCString(reader);
        Externals.push_back(std::move(external));
    }

    refTypes = ReadTypes(reader);
    std::string info = ReadCString(reader);
    userInfo.assign(info.begin(), info.end());

    // The engine lays payloads out one after another behind the metadata.
    // A payload that begins inside the header or metadata, or inside
    // another payload, is damage; refusing it keeps the copies within the
    // file's own length. Empty payloads cover no bytes and may lie anywhere.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
    std::uint64_t covered = reader.Position();
    for (const Placed& p : placed) {
        if (p.size == 0) continue;
        if (p.begin < covered)
            throw OutOfRangeError("The payload of object " + std::to_string(p.pathId) + " overlaps another part of the file.");
        covered = p.begin + p.size;
    }

    for (const Placed& p : placed) {
        Objects.at(p.pathId).Data.assign(data.begin() + static_cast<std::ptrdiff_t>(p.begin),
                               data.begin() + static_cast<std::ptrdiff_t>(p.begin + p.size));
    }
    // Order follows the data start, as the table gave it (the sort above is
    // by the absolute position, which is the same order).
    Order.reserve(placed.size());
    for (const Placed& p : placed) Order.push_back(p.pathId);
}

// The type index is checked here and not while parsing, so a file with a bad index loads and fails
// at the first lookup that meets it.
std::int32_t SerializedFile::ClassId(std::int64_t pathId) const {
    auto it = Objects.find(pathId);
    if (it == Objects.end())
        throw KeyNotFoundError("The given key '" + std::to_string(pathId) + "' was not present in the dictionary.");
    std::int32_t index = it->second.TypeIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= Types.size()) throw OutOfRangeError();
    return Types[static_cast<std::size_t>(index)].first;
}

// The first id found is the one whose payload lies first in the data, not the one with the lowest
// path id; the managers merge picks its objects this way.
std::vector<std::int64_t> SerializedFile::FindClass(std::int32_t classId) const {
    std::vector<std::int64_t> found;
    for (std::int64_t pathId : Order)
        if (ClassId(pathId) == classId) found.push_back(pathId);
    return found;
}

// An external that is already listed keeps its own GUID and type, and the given bytes are then
// ignored. Indexes handed out earlier stay valid because entries are only appended.
std::int32_t SerializedFile::ExternalIndex(const std::string& path,
                                           const std::optional<std::array<std::uint8_t, 20>>& guidAndType) {
    for (std::size_t i = 0; i < Externals.size(); ++i)
        if (Externals[i].Path == path) return static_cast<std::int32_t>(i + 1);
    External external;
    if (guidAndType) external.GuidAndType = *guidAndType;
    external.Path = path;
    Externals.push_back(std::move(external));
    return static_cast<std::int32_t>(Externals.size());
}

// Works in three steps: place the payloads, write the metadata with those places, then copy
// everything into one buffer. The object itself stays unchanged.
Bytes SerializedFile::Build(const std::string& version, std::int32_t platform) const {
    // Payloads keep the source's data order, each at a multiple of 8. The
    // offsets are known before any byte is copied, so the payloads go
    // straight into the result once the metadata has fixed the data offset.
    struct Placement {
        std::int64_t pathId;
        // Counted from the start of the data area, not of the file.
        std::uint64_t offset;
        const ObjectEntry* entry;
    };
    std::vector<Placement> placed;
    placed.reserve(Order.size());
    std::uint64_t dataLength = 0;
    for (std::int64_t pathId : Order) {
        const ObjectEntry& entry = Objects.at(pathId);
        // Rounds up to the next multiple of 8: a length of 13 becomes 16, while 16 stays 16.
        dataLength = (dataLength + 7) & ~std::uint64_t{7};
        placed.push_back({pathId, dataLength, &entry});
        dataLength += entry.Data.size();
    }
    // These pointers go into placed, which must not grow from here on.
    std::vector<const Placement*> byId;
    byId.reserve(placed.size());
    for (const Placement& p : placed) byId.push_back(&p);
    // In path id order the placements line up with the iteration over Objects, so one pass pairs
    // them without lookups.
    std::sort(byId.begin(), byId.end(), [](const Placement* a, const Placement* b) { return a->pathId < b->pathId; });

    core::ByteWriter meta;
    meta.CString(version);
    meta.I32LE(platform);
    meta.U8(0);
    WriteTypes(meta, Types);
    meta.U32LE(static_cast<std::uint32_t>(Objects.size()));
    auto next = byId.begin();
    for (const auto& [pathId, entry] : Objects) {
        // Catches an object that was added to Objects but not to Order; the opposite case already
        // fails in the lookup above.
        if (next == byId.end() || (*next)->pathId != pathId)
            throw KeyNotFoundError("object " + std::to_string(pathId) + " has no place in the data order.");
        // Alignment here counts from the start of the metadata, while the parser counts from the
        // start of the file. Both agree because the 48-byte header is a multiple of 4.
        AlignMeta(meta);
        meta.I64LE(pathId);
        meta.U64LE((*next)->offset);
        meta.U32LE(static_cast<std::uint32_t>(entry.Data.size()));
        meta.I32LE(entry.TypeIndex);
        ++next;
    }
    meta.U32LE(static_cast<std::uint32_t>(scriptRefs.size()));
    for (const auto& [fileIndex, id] : scriptRefs) {
        meta.I32LE(fileIndex);
        AlignMeta(meta);
        meta.Append(ByteSpan(id));
    }
    meta.U32LE(static_cast<std::uint32_t>(Externals.size()));
    for (const External& external : Externals) {
        meta.U8(0);
        meta.Append(ByteSpan(external.GuidAndType));
        meta.CString(external.Path);
    }
    WriteTypes(meta, refTypes);
    meta.Append(ByteSpan(userInfo));
    // The user information was read as a zero-terminated text, so its terminator is put back.
    meta.U8(0);

    // Adding 63 covers the 48 header bytes and the rounding up to 16, so the data never overlaps
    // the metadata: 5000 metadata bytes give 5056, just past their end at 5048. Up to 4048
    // metadata bytes the minimum of 4096 applies.
    std::size_t dataOffset = std::max<std::size_t>(4096, (meta.Size() + 63) & ~std::size_t{15});
    // The buffer starts out zeroed, so the gaps before and between payloads are zero bytes.
    Bytes file(dataOffset + dataLength, 0);
    std::memcpy(file.data(), header.data(), HeaderSize);
    WriteBigInt32(file, 20, static_cast<std::uint32_t>(meta.Size()));
    core::StoreU64BE(file.data() + 24, file.size());
    // The parser reads the low half of this 64-bit number, at offset 36.
    core::StoreU64BE(file.data() + 32, dataOffset);
    std::memcpy(file.data() + HeaderSize, meta.Data().data(), meta.Size());
    for (const Placement& p : placed)
        if (!p.entry->Data.empty()) std::memcpy(file.data() + dataOffset + p.offset, p.entry->Data.data(), p.entry->Data.size());
    return file;
}

}  // namespace vesk::conversion
