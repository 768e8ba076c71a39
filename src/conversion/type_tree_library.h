#pragma once
// The type trees of the package: per engine class id, the layout of the
// desktop engine version ("old") and of the Android player's ("new"),
// parsed from the type-tree text. The text holds lines of the form
//   #<class id> old            starts the tree under that key
//   <depth>\t<type>\t<name>\t<flags>[\t...]   one node
// with LF or CRLF ends; blank lines are ignored.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/type_node.h"

namespace vesk::conversion {

class TypeTreeLibrary {
public:
    // Parses the whole text; a malformed text throws (InvalidDataError, or
    // OutOfRangeError for a depth without a parent) and keeps nothing.
    explicit TypeTreeLibrary(std::string_view text);

    // The tree under "<classId> old" / "<classId> new"; KeyNotFoundError when absent.
    const TypeNode& Old(std::int32_t classId) const;
    const TypeNode& New(std::int32_t classId) const;
    // Whether the old tree of the class is present.
    bool Has(std::int32_t classId) const;

    // Every key present, in key order (for tools and tests).
    std::vector<std::string> Keys() const;

private:
    const TypeNode& Root(const std::string& key) const;

    std::map<std::string, TypeNode> roots;
};

}  // namespace vesk::conversion
