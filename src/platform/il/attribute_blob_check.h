#pragma once
// The value blob of a custom attribute (ECMA-335 II.23.3), checked against
// its constructor's signature: the prolog, each fixed argument, the named
// arguments with their types, names and values, all inside the blob.
//
// An argument whose size depends on another assembly (an enum defined
// elsewhere, or any value type) cannot be measured from this image alone;
// the check stops there and takes the rest as it is.

#include "core/bytes.h"
#include "platform/il/type_sig.h"

namespace vesk::il {

class Metadata;

// Throws InvalidDataError when the blob does not read as the arguments.
void CheckAttributeBlob(const Metadata& meta, const MethodSig& constructor, ByteSpan blob);

}  // namespace vesk::il
