#pragma once
// A reader of the runtime's binary resource-set format (".resources"): the
// entries in the set's own order, each a name and a value. Texts, byte
// arrays, streams and primitive values are decoded; any other serialized
// value is kept as an opaque kind with its type name and bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vesk::il {

enum class ResourceValueKind {
    Null, String, Boolean, Char, Byte, SByte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Single, Double,
    Decimal, DateTime, TimeSpan, ByteArray, Stream, Serialized,
};

struct ResourceValue {
    ResourceValueKind kind = ResourceValueKind::Null;
    std::string text;          // String (UTF-8)
    std::int64_t integer = 0;  // Boolean, Char, signed kinds, DateTime (raw ticks and kind), TimeSpan ticks
    std::uint64_t unsignedInteger = 0;
    double real = 0;           // Single, Double
    Bytes bytes;               // ByteArray, Stream, Decimal (16 bytes), Serialized
    std::string typeName;      // Serialized: the set's name of the value's type
};

struct ResourceEntry {
    std::string name;
    ResourceValue value;
};

// Malformed data throws InvalidDataError.
std::vector<ResourceEntry> ReadResourceSet(ByteSpan data);

}  // namespace vesk::il
