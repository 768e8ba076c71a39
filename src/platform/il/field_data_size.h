#pragma once
// The size of a field's initial data as its type tells it: a primitive's
// own size, a pointer's for the image's machine, a value type's as its
// class layout gives it.

#include <cstdint>
#include <functional>

#include "platform/il/type_sig.h"

namespace vesk::il {

// `classSize` gives the class layout size of a value type named by a token
// (0 when it has none, or is not of this image). 0 when the size is not
// known from the type.
std::uint32_t FieldDataSize(const TypeSig& type, bool is64, const std::function<std::uint32_t(std::uint32_t)>& classSize);

}  // namespace vesk::il
