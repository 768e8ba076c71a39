#include "platform/il/member_ownership_check.h"

#include <cstdint>
#include <vector>

#include "platform/il/metadata.h"
#include "platform/il/row_owners.h"
#include "platform/il/validation_refusal.h"

namespace vesk::il {
namespace {

void ListRunsForward(const Metadata& meta, Table t, int column) {
    for (std::uint32_t r = 2; r <= meta.Rows(t); ++r)
        if (meta.Get(t, r, column) < meta.Get(t, r - 1, column))
            RefuseAt("A list starts before the one of the row before it", t, r);
}

void OneMapPerType(const Metadata& meta, Table map) {
    std::vector<bool> mapped(meta.Rows(Table::TypeDef) + 1, false);
    for (std::uint32_t r = 1; r <= meta.Rows(map); ++r) {
        std::uint32_t parent = meta.Get(map, r, 0);
        if (mapped[parent]) RefuseAt("A type has a second map of its members", map, r);
        mapped[parent] = true;
    }
}

}  // namespace

void CheckMemberOwnership(const Metadata& meta, const RowOwners& owners) {
    ListRunsForward(meta, Table::TypeDef, col::kTypeDefFields);
    ListRunsForward(meta, Table::TypeDef, col::kTypeDefMethods);
    ListRunsForward(meta, Table::MethodDef, col::kMethodParams);
    ListRunsForward(meta, Table::PropertyMap, 1);
    ListRunsForward(meta, Table::EventMap, 1);
    OneMapPerType(meta, Table::PropertyMap);
    OneMapPerType(meta, Table::EventMap);
    for (std::uint32_t r = 1; r <= meta.Rows(Table::MethodSemantics); ++r) {
        std::uint32_t method = meta.Get(Table::MethodSemantics, r, 1);
        std::uint32_t association = meta.GetCoded(Table::MethodSemantics, r, 2);
        const auto& byRow = TokenTable(association) == Table::Property ? owners.propertyType : owners.eventType;
        std::uint32_t owner = TokenRid(association) < byRow.size() ? byRow[TokenRid(association)] : 0;
        if (association == 0 || owner == 0)
            RefuseAt("A property's or event's method belongs to no type's property or event", Table::MethodSemantics, r);
        if (owners.methodType[method] != owner)
            RefuseAt("A property's or event's method is a method of another type", Table::MethodSemantics, r);
    }
}

}  // namespace vesk::il
