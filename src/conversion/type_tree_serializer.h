#pragma once
// Reads an object's payload into a Value by its type tree and writes it
// back, builds default values and carries values over from one engine
// version's tree to another's.

#include "conversion/type_node.h"
#include "conversion/type_tree_value.h"
#include "core/bytes.h"

namespace vesk::conversion {

class TypeTreeSerializer {
public:
    // Reads the whole payload by the tree. Reading past the end throws
    // EndOfStreamError; a payload not used up exactly throws InvalidDataError
    // "<root type> read <position> of <length> bytes".
    static Value Read(const TypeNode& root, ByteSpan payload);
    // The payload of the value under the tree. A value of the wrong kind
    // throws CastError, a structure without one of its fields KeyNotFoundError.
    static Bytes Write(const TypeNode& root, const Value& value);
    // The value of a freshly made field.
    static Value Default(const TypeNode& node);
    // The value carried over from the `old` tree (null: none) to `updated`:
    // fields are matched by name, fields that moved one level down into a
    // new sub-structure are found at the old parent, new fields get their
    // defaults and fields only the old tree has are dropped.
    static Value Reshape(const Value& value, const TypeNode* old, const TypeNode& updated);

private:
    class Reader;
    static Value ReadValue(Reader& reader, const TypeNode& node);
    static void WriteValue(Bytes& out, const TypeNode& node, const Value& value);
    static void Align(Reader& reader);
    static void Align(Bytes& out);
};

}  // namespace vesk::conversion
