#include "platform/il/row_owners.h"

#include "platform/il/metadata.h"

namespace vesk::il {
namespace {

// Marks the rows of each owner's run with the type that the owner row
// stands for (`typeOf` gives it from the owner's row number).
template <class TypeOf>
std::vector<std::uint32_t> Runs(const Metadata& meta, Table ownerTable, int column, Table target, TypeOf typeOf) {
    std::vector<std::uint32_t> owners(meta.Rows(target) + 1, 0);
    const Table through = ListIndirection(target);
    const bool indirect = meta.Rows(through) > 0 && through != target;
    const Table listed = indirect ? through : target;
    for (std::uint32_t r = 1; r <= meta.Rows(ownerTable); ++r) {
        auto [first, end] = meta.ListRange(ownerTable, column, r, listed);
        for (std::uint32_t i = first; i < end; ++i) {
            std::uint32_t row = indirect ? meta.Get(through, i, 0) : i;
            if (row < owners.size() && owners[row] == 0) owners[row] = typeOf(r);
        }
    }
    return owners;
}

}  // namespace

RowOwners::RowOwners(const Metadata& meta) {
    auto self = [](std::uint32_t r) { return r; };
    auto parent = [&meta](Table map) { return [&meta, map](std::uint32_t r) { return meta.Get(map, r, 0); }; };
    fieldType = Runs(meta, Table::TypeDef, col::kTypeDefFields, Table::Field, self);
    methodType = Runs(meta, Table::TypeDef, col::kTypeDefMethods, Table::MethodDef, self);
    propertyType = Runs(meta, Table::PropertyMap, 1, Table::Property, parent(Table::PropertyMap));
    eventType = Runs(meta, Table::EventMap, 1, Table::Event, parent(Table::EventMap));
}

}  // namespace vesk::il
