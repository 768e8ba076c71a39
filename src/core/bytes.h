#pragma once
// Byte images. An operation that must hand back "the very array it was
// given" takes and returns SharedBytes, so that callers can test identity.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vesk {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using ByteSpan = std::span<const std::uint8_t>;

inline SharedBytes Share(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

}  // namespace vesk
