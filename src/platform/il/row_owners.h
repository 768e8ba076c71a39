#pragma once
// Which row owns which, as the tables' lists give it: the type of each
// field and method (a type's run of the Field and MethodDef tables), and
// the type of each property and event (a PropertyMap or EventMap row's run).
// Runs that go through an indirection table (FieldPtr, ...) are followed to
// the rows they name.

#include <cstdint>
#include <vector>

namespace vesk::il {

class Metadata;

struct RowOwners {
    explicit RowOwners(const Metadata& meta);
    // By row number; 0 where no type's run holds the row.
    std::vector<std::uint32_t> fieldType, methodType, propertyType, eventType;
};

}  // namespace vesk::il
