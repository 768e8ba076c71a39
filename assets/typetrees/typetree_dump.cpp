/*
 * Turns a dump into per-class node lists in one pass when the object is built, then answers
 * lookups and prints trees from them. Load reads the two files and hands their bytes to the
 * constructor, which resolves each node's type and name through StringAt while both string buffers
 * are still at hand. The finished object therefore holds its own strings and needs neither input
 * afterwards. TreeText gets its nodes through Nodes, so an absent class throws there too.
 */
#include "typetree_dump.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/files.h"

namespace vesk::conversion {

namespace {

// The top bit of a string offset picks the buffer and the other 31 bits are the position:
// 0x80000005 is byte 5 of the common strings, 5 is byte 5 of the class's own buffer.
constexpr std::uint32_t kStringsFlag = 0x80000000u;

// The string ends at the first zero byte, or at the end of the buffer if none follows.
std::string StringAt(ByteSpan buffer, std::uint32_t offset) {
    if (offset >= buffer.size()) throw InvalidDataError("type-tree dump string offset past its buffer");
    const auto* start = buffer.data() + offset;
    const void* zero = std::memchr(start, 0, buffer.size() - offset);
    std::size_t length = zero ? static_cast<const std::uint8_t*>(zero) - start : buffer.size() - offset;
    return std::string(reinterpret_cast<const char*>(start), length);
}

}  // namespace

TypeTreeDump TypeTreeDump::Load(const std::string& folder) {
    Bytes structs = core::ReadFile(folder + "/StructsData_release.dat");
    Bytes strings = core::ReadFile(folder + "/StringsData.dat");
    return TypeTreeDump(structs, strings);
}

TypeTreeDump::TypeTreeDump(ByteSpan structs, ByteSpan strings) {
    core::ByteReader reader(structs, core::Overrun::InvalidData);
    version_ = reader.CString();
    if (reader.U32LE() != 7 || reader.U8() != 1) throw InvalidDataError("not a type-tree dump of the known form");
    std::int32_t count = reader.I32LE();
    for (std::int32_t c = 0; c < count; ++c) {
        std::int32_t classId = reader.I32LE();
        reader.Skip(16);
        std::int32_t nodeCount = reader.I32LE();
        std::int32_t bufferSize = reader.I32LE();
        // Checked before the casts below, where a negative count would become a huge unsigned
        // length.
        if (nodeCount < 0 || bufferSize < 0) throw InvalidDataError("negative size in a type-tree dump");
        // 24 is the sum of the fields read per node below: 2 + 1 + 1 + 5 * 4.
        ByteSpan raw = reader.Span(static_cast<std::size_t>(nodeCount) * 24);
        // Both spans are consumed before the duplicate check, so that skipping a class still
        // leaves the reader at the start of the next one.
        ByteSpan buffer = reader.Span(static_cast<std::size_t>(bufferSize));
        // Some classes are listed more than once; the first listing serves.
        if (classes_.count(classId)) continue;
        std::vector<DumpNode> nodes;
        core::ByteReader n(raw, core::Overrun::InvalidData);
        for (std::int32_t i = 0; i < nodeCount; ++i) {
            DumpNode node;
            node.Version = n.U16LE();
            node.Level = n.U8();
            node.IsArray = n.U8();
            std::uint32_t typeOffset = n.U32LE();
            std::uint32_t nameOffset = n.U32LE();
            node.ByteSize = n.I32LE();
            node.Index = n.I32LE();
            node.MetaFlags = n.U32LE();
            auto text = [&](std::uint32_t offset) {
                return offset & kStringsFlag ? StringAt(strings, offset & ~kStringsFlag) : StringAt(buffer, offset);
            };
            node.Type = text(typeOffset);
            node.Name = text(nameOffset);
            nodes.push_back(std::move(node));
        }
        classes_.emplace(classId, std::move(nodes));
    }
}

const std::vector<DumpNode>& TypeTreeDump::Nodes(std::int32_t classId) const {
    auto it = classes_.find(classId);
    if (it == classes_.end())
        throw KeyNotFoundError("class " + std::to_string(classId) + " is not in the type-tree dump of " + version_);
    return it->second;
}

// Ascending, since the map is ordered by id, whatever the order in the dump.
std::vector<std::int32_t> TypeTreeDump::ClassIds() const {
    std::vector<std::int32_t> ids;
    for (const auto& [id, nodes] : classes_) ids.push_back(id);
    return ids;
}

std::string TypeTreeDump::TreeText(std::int32_t classId, const std::string& role) const {
    std::string text = "#";
    text += std::to_string(classId) + " " + role + "\n";
    for (const DumpNode& node : Nodes(classId)) {
        // The cast makes flags with the top bit set come out negative: 0x80008000 is written as
        // -2147450880.
        text += std::to_string(node.Level) + "\t" + node.Type + "\t" + node.Name + "\t" +
                std::to_string(static_cast<std::int32_t>(node.MetaFlags)) + "\n";
    }
    return text;
}

}  // namespace vesk::conversion
