#pragma once
// The graphs that the type tables form, which a runtime walks by recursion
// while it builds a type: each must end.
//
//   - a type's base types (Extends, through TypeDef rows and the generic
//     types of TypeSpec instantiations) never come back to the type;
//   - a nested type's enclosing types never come back to it;
//   - a TypeSpec's signature never names the TypeSpec again, directly or
//     through other TypeSpecs;
//   - a base type or an interface given by a TypeSpec is an instantiation
//     of a generic class (a runtime builds it as a class, whatever else the
//     signature says);
//   - a base type is no interface, and an interface is one: by the flags of
//     a type of this image, and for a type of another assembly by how this
//     image uses it (implemented as an interface, or derived from or
//     constructed as a class, never both);
//   - a type derived from a generic class is never named as a value type.

namespace vesk::il {

class Metadata;

// Throws InvalidDataError naming the first fault and its row.
void CheckTypeGraph(const Metadata& meta);

}  // namespace vesk::il
