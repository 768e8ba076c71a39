/*
 * Each block has one possible slot: Store overwrites what is there and Find compares the full
 * source bytes, so a hash collision costs a miss, not a wrong result.
 */
#include "conversion/texture_block_cache.h"

#include <cstring>

namespace vesk::conversion {

TextureBlockCache::TextureBlockCache(std::size_t blockBytes) : bytes_(blockBytes) {
    for (Slot& slot : slots_) slot.used = false;
}

std::size_t TextureBlockCache::SlotOf(const std::uint8_t* source) const {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, source, 8);
    // An 8-byte block ends here; high then stays 0.
    if (bytes_ > 8) std::memcpy(&high, source + 8, 8);
    const std::uint64_t h = (low ^ (high * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
    // The product's top 8 bits, 0 to 255, depend on all lower bits.
    return static_cast<std::size_t>(h >> 56) % Slots;
}

const std::uint8_t* TextureBlockCache::Find(const std::uint8_t* source) const {
    const Slot& slot = slots_[SlotOf(source)];
    // The source bytes are unset until the first Store, so used is tested first. The returned
    // pointer aims into the slot, which a later Store may overwrite.
    return slot.used && std::memcmp(slot.source, source, bytes_) == 0 ? slot.result : nullptr;
}

void TextureBlockCache::Store(const std::uint8_t* source, const std::uint8_t* result) {
    Slot& slot = slots_[SlotOf(source)];
    std::memcpy(slot.source, source, bytes_);
    std::memcpy(slot.result, result, bytes_);
    slot.used = true;
}

}  // namespace vesk::conversion
