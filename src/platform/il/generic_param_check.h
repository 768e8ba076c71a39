#pragma once
// Generic parameters against what names them. A runtime finds a type's or
// a method's parameters by a search of the GenericParam table by owner, and
// indexes them by the numbers that signatures give, without a bound:
//
//   - the table is in the order of its owners, every row has one, and each
//     owner's parameters are numbered 0, 1, ... in order;
//   - a method's signature declares as many parameters as the method owns;
//   - a TypeSpec instantiating a type of this image gives as many
//     arguments as the type owns parameters, and a MethodSpec as many as
//     its method owns (or, for a MemberRef, its signature declares);
//   - a VAR or MVAR in a field's, a method's, a property's or a method
//     body's local signature is one that the type or the method owns;
//   - in a member reference's signature, a VAR is one that its parent's
//     generic instantiation gives, an MVAR one that the referenced method
//     declares (where the parent is no instantiation, what a VAR names is
//     the runtime's to know, and it passes).

namespace vesk::il {

class Metadata;
class PeImage;
struct RowOwners;

// Throws InvalidDataError naming the first fault and its row. The method
// bodies' headers must have been checked already.
void CheckGenericParams(const PeImage& pe, const Metadata& meta, const RowOwners& owners);

}  // namespace vesk::il
