/*
 * Makes byte buffers of an exact requested size from a seed, in three kinds that compress
 * differently. Each function starts a generator of its own, so calls share no state and the same
 * size and seed give the same bytes again. The raw mt19937 output is used with masks and
 * remainders because the standard fixes that sequence, while the results of its distributions may
 * differ between libraries.
 */
#pragma once
// Generated inputs for the codec and bundle tests: text-like, structured
// binary and incompressible bytes, reproducible from a seed.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vesk::bundles::testing {

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

inline std::vector<std::uint8_t> TextBytes(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"the ", "engine ", "bundle ", "of ", "asset ", "serialized ", "a ", "file ",
                                  "block ", "with ", "Android ", "platform ", "target ", "\n", "data, ", "mesh. "};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[rng() % 16];
        // The last word is cut off where the size is reached: "the " and "engine " at size 6 give
        // "the en".
        for (const char* c = w; *c && out.size() < size; ++c) out.push_back(static_cast<std::uint8_t>(*c));
    }
    return out;
}

// Records of little-endian numbers and floats, like object data.
inline std::vector<std::uint8_t> BinaryBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    // Whole 16-byte records are appended, so the buffer can overshoot by up to 15 bytes before the
    // final resize trims it.
    out.reserve(size + 16);
    std::uint32_t counter = 0;
    while (out.size() < size) {
        // Braced initialisers are evaluated left to right, which keeps the two generator calls in
        // a fixed order. The third field is the bit pattern of a float from 1.0 to just under
        // 1.0005.
        std::uint32_t fields[4] = {counter++, static_cast<std::uint32_t>(rng() % 64),
                                   static_cast<std::uint32_t>(0x3F800000u + rng() % 4096), 0};
        for (std::uint32_t f : fields)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    }
    out.resize(size);
    return out;
}

}  // namespace vesk::bundles::testing
