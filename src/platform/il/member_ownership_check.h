#pragma once
// Who owns which members, as a runtime takes it from the tables without
// checking it again:
//
//   - every list column (a type's fields and methods, a method's
//     parameters, a map's properties and events) runs forward, so that the
//     runs that the rows start never overlap;
//   - no type has two property maps or two event maps;
//   - every method that the MethodSemantics table ties to a property or an
//     event is a method of the type that owns the property or event.

namespace vesk::il {

class Metadata;
struct RowOwners;

// Throws InvalidDataError naming the first fault and its row.
void CheckMemberOwnership(const Metadata& meta, const RowOwners& owners);

}  // namespace vesk::il
