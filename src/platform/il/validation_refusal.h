#pragma once
// How the image check words a refusal: the fault, then the place, as in
// "A type encloses itself (row 3 of the NestedClass table)."

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "platform/il/metadata_schema.h"

namespace vesk::il {

// "row 3 of the NestedClass table".
inline std::string Row(Table t, std::uint32_t rid) {
    return "row " + std::to_string(rid) + " of the " + TableName(t) + " table";
}

[[noreturn]] inline void Refuse(const std::string& what) { throw InvalidDataError(what); }

// A refusal of a fault at a row: "FAULT (row R of the T table)."
[[noreturn]] inline void RefuseAt(const std::string& fault, Table t, std::uint32_t rid) {
    Refuse(fault + " (" + Row(t, rid) + ").");
}

}  // namespace vesk::il
