#include "platform/il/resource_set.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/utf8.h"

namespace vesk::il {
namespace {

using core::ByteReader;

[[noreturn]] void Bad() { throw InvalidDataError("The resource set is malformed."); }

// Seven bits per byte, low group first, with the top bit set while more follow: AC 02 gives 0x2C +
// (2 << 7) = 300. A fifth byte that still asks for more is malformed. FF FF FF FF 0F gives
// 0xFFFFFFFF, which the cast to int in ReadResourceSet turns into -1.
std::uint32_t Read7Bit(ByteReader& r) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        std::uint8_t b = r.U8();
        value |= std::uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
    Bad();
}

std::string ReadUtf8(ByteReader& r) {
    std::uint32_t length = Read7Bit(r);
    ByteSpan s = r.Span(length);
    return std::string(s.begin(), s.end());
}

std::string ReadUtf16Name(ByteReader& r) {
    std::uint32_t length = Read7Bit(r);
    // The length counts bytes, two to a UTF-16 unit, so an odd one cannot be a name.
    if (length % 2) Bad();
    ByteSpan s = r.Span(length);
    std::u16string text(length / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(s[2 * i] | (s[2 * i + 1] << 8));
    return core::FromUtf16(text);
}

// Version 1 sets name the value's type for every entry; the common ones are
// read like version 2's type codes.
int CodeOfTypeName(const std::string& name) {
    static const std::pair<const char*, int> kTypes[] = {
        {"System.String", 1}, {"System.Boolean", 2}, {"System.Char", 3}, {"System.Byte", 4}, {"System.SByte", 5},
        {"System.Int16", 6}, {"System.UInt16", 7}, {"System.Int32", 8}, {"System.UInt32", 9}, {"System.Int64", 10},
        {"System.UInt64", 11}, {"System.Single", 12}, {"System.Double", 13}, {"System.Decimal", 14},
        {"System.DateTime", 15}, {"System.TimeSpan", 16}};
    // Cuts off the assembly part, so "System.Int32, mscorlib" is looked up as "System.Int32";
    // without a comma the whole name stays.
    std::string bare = name.substr(0, name.find(','));
    for (const auto& [n, code] : kTypes)
        if (bare == n) return code;
    return -1;
}

ResourceValue ReadValue(ByteReader& r, int code, std::size_t end, const std::vector<std::string>& types) {
    ResourceValue v;
    auto rest = [&]() {
        if (r.Position() > end) Bad();
        return r.Copy(end - r.Position());
    };
    switch (code) {
    case 0: v.kind = ResourceValueKind::Null; break;
    case 1: v.kind = ResourceValueKind::String; v.text = ReadUtf8(r); break;
    case 2: v.kind = ResourceValueKind::Boolean; v.integer = r.U8() != 0; break;
    case 3: v.kind = ResourceValueKind::Char; v.integer = r.U16LE(); break;
    case 4: v.kind = ResourceValueKind::Byte; v.unsignedInteger = r.U8(); break;
    case 5: v.kind = ResourceValueKind::SByte; v.integer = r.I8(); break;
    case 6: v.kind = ResourceValueKind::Int16; v.integer = r.I16LE(); break;
    case 7: v.kind = ResourceValueKind::UInt16; v.unsignedInteger = r.U16LE(); break;
    case 8: v.kind = ResourceValueKind::Int32; v.integer = r.I32LE(); break;
    case 9: v.kind = ResourceValueKind::UInt32; v.unsignedInteger = r.U32LE(); break;
    case 10: v.kind = ResourceValueKind::Int64; v.integer = r.I64LE(); break;
    case 11: v.kind = ResourceValueKind::UInt64; v.unsignedInteger = r.U64LE(); break;
    case 12: v.kind = ResourceValueKind::Single; v.real = r.F32LE(); break;
    case 13: v.kind = ResourceValueKind::Double; v.real = r.F64LE(); break;
    case 14: v.kind = ResourceValueKind::Decimal; v.bytes = r.Copy(16); break;
    case 15: v.kind = ResourceValueKind::DateTime; v.integer = r.I64LE(); break;
    case 16: v.kind = ResourceValueKind::TimeSpan; v.integer = r.I64LE(); break;
    case 0x20: case 0x21: {
        v.kind = code == 0x20 ? ResourceValueKind::ByteArray : ResourceValueKind::Stream;
        std::uint32_t length = r.U32LE();
        v.bytes = r.Copy(length);
        break;
    }
    default: {
        // Codes from 0x40 on index the set's own type names; a code read from
        // the file may be anything, a negative one included.
        if (code < 0x40 || static_cast<std::size_t>(code - 0x40) >= types.size()) Bad();
        v.kind = ResourceValueKind::Serialized;
        v.typeName = types[static_cast<std::size_t>(code - 0x40)];
        v.bytes = rest();
        break;
    }
    }
    return v;
}

}  // namespace

std::vector<ResourceEntry> ReadResourceSet(ByteSpan data) {
    ByteReader r(data, core::Overrun::InvalidData);
    try {
        if (r.U32LE() != 0xBEEFCACE) throw InvalidDataError("The resource set has a bad signature.");
        std::int32_t managerVersion = r.I32LE();
        std::uint32_t skip = r.U32LE();
        if (managerVersion < 1) Bad();
        r.Skip(skip);  // reader and set type names
        std::int32_t version = r.I32LE();
        if (version != 1 && version != 2) throw InvalidDataError("The resource set has an unknown version.");
        std::int32_t count = r.I32LE();
        if (count < 0 || static_cast<std::size_t>(count) > r.Remaining() / 8) Bad();
        std::int32_t typeCount = r.I32LE();
        if (typeCount < 0 || static_cast<std::size_t>(typeCount) > r.Remaining()) Bad();
        std::vector<std::string> types;
        for (std::int32_t i = 0; i < typeCount; ++i) types.push_back(ReadUtf8(r));
        // Padding up to eight bytes ("PAD" repeated).
        while (r.Position() % 8 != 0) r.U8();
        r.Skip(std::size_t(count) * 4);  // name hashes
        std::vector<std::uint32_t> positions(static_cast<std::size_t>(count));
        for (auto& p : positions) p = r.U32LE();
        std::uint32_t dataStart = r.U32LE();
        std::size_t namesStart = r.Position();
        if (dataStart > data.size() || dataStart < namesStart) Bad();

        struct Pending {
            std::string name;
            std::uint32_t offset;
        };
        std::vector<Pending> pending;
        std::vector<std::uint32_t> offsets;
        // Each entry's name lies apart in the name section, so the names
        // read cannot add up to more than the section holds.
        std::size_t nameBytes = 0;
        for (std::uint32_t p : positions) {
            if (p > dataStart - namesStart) Bad();
            ByteReader n(data.first(dataStart), core::Overrun::InvalidData);
            n.Seek(namesStart + p);
            Pending e;
            e.name = ReadUtf16Name(n);
            e.offset = n.U32LE();
            nameBytes += n.Position() - (namesStart + p);
            if (nameBytes > dataStart - namesStart) Bad();
            if (e.offset > data.size() - dataStart) Bad();
            offsets.push_back(e.offset);
            pending.push_back(std::move(e));
        }
        // A value ends where the next value after it starts, or at the end
        // of the set: one sorted pass over the offsets finds every end. The
        // set's writer gives each entry a value of its own, so two entries
        // at one offset are damage; refusing them keeps what is copied
        // within the data section.
        std::vector<std::uint32_t> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) Bad();
        std::vector<ResourceEntry> entries;
        entries.reserve(pending.size());
        for (const auto& e : pending) {
            auto after = std::upper_bound(sorted.begin(), sorted.end(), e.offset);
            std::size_t end = after == sorted.end() ? data.size() : dataStart + std::size_t(*after);
            ByteReader v(data.first(end), core::Overrun::InvalidData);
            v.Seek(dataStart + e.offset);
            int code = static_cast<int>(Read7Bit(v));
            if (version == 1) {
                // Version 1 names a type index for every value, -1 for null.
                if (code == -1) code = 0;
                else if (code < 0 || static_cast<std::size_t>(code) >= types.size()) Bad();
                else if (int known = CodeOfTypeName(types[static_cast<std::size_t>(code)]); known >= 0) code = known;
                else code += 0x40;
            }
            entries.push_back({e.name, ReadValue(v, code, end, types)});
        }
        return entries;
    } catch (const InvalidDataError&) {
        throw;
    } catch (const Error&) {
        Bad();
    }
}

}  // namespace vesk::il
