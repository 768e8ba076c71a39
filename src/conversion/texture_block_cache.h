#pragma once
// Exact-match cache of recently transcoded blocks, for one worker: the
// source bytes of a block (8 or 16) map to the bytes it became. Game
// textures repeat blocks often (fully transparent, uniform, tiled), and a
// repeat then costs a lookup instead of a search. The encoder's output is
// a function of the source bytes alone, so a hit gives the same bytes.

#include <cstddef>
#include <cstdint>

namespace vesk::conversion {

class TextureBlockCache {
public:
    // Slots, direct-mapped by a hash of the source bytes.
    static constexpr std::size_t Slots = 256;

    // `blockBytes` is 8 or 16 for every block of this cache.
    explicit TextureBlockCache(std::size_t blockBytes);

    // The transcoded bytes of a block equal to `source`, or null.
    const std::uint8_t* Find(const std::uint8_t* source) const;
    // Keeps `result` as the transcoded bytes of `source`.
    void Store(const std::uint8_t* source, const std::uint8_t* result);

private:
    struct Slot {
        std::uint8_t source[16];
        std::uint8_t result[16];
        bool used;
    };
    std::size_t SlotOf(const std::uint8_t* source) const;

    std::size_t bytes_;
    Slot slots_[Slots];
};

}  // namespace vesk::conversion
