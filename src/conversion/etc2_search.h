#pragma once
// Pieces shared by the two forms of the ETC2/EAC search: the SIMD search
// (etc2_search.cpp, dispatched to the best instruction set at run time) and
// the plain one in etc2_encoder.cpp.

#include <cstddef>
#include <cstdint>

#include "conversion/etc2_encoder.h"

namespace vesk::conversion {

// The 64-bit ETC2 colour block of one candidate (bit 63 first); index holds
// the 2-bit modifier index per input pixel (y * 4 + x).
std::uint64_t Etc2ColourBits(const std::int32_t level[2][3], const std::int32_t table[2],
                             const std::int32_t index[16], std::int32_t flip, bool differential);
// Bits 63-32 of that block: levels, tables, the mode and the flip.
std::uint64_t Etc2ColourHeader(const std::int32_t level[2][3], const std::int32_t table[2], std::int32_t flip,
                               bool differential);
// The 64-bit EAC alpha block; index holds the 3-bit index per input pixel.
std::uint64_t EacAlphaBits(std::int32_t base, std::int32_t multiplier, std::int32_t table,
                           const std::int32_t index[16]);
// The plain rule for one pixel under a chosen table: the first modifier
// index with the smallest squared error; the error is stored in `error`.
std::int32_t BestColourIndex(const std::uint8_t* const rgb[3], std::int32_t pixel, const std::int32_t base[3],
                             std::int32_t table, std::int64_t& error);
std::int32_t BestAlphaIndex(std::int32_t value, std::int32_t base, std::int32_t multiplier, std::int32_t table,
                            std::int64_t& error);
// Base and multiplier of an alpha block, fixed before its search.
void EacAlphaFrame(const std::uint8_t* alpha, std::int32_t& base, std::int32_t& multiplier);

// SIMD searches of `count` blocks; block n's 8 bytes go to output + n * stride.
void Etc2SearchColours(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                       std::size_t stride);
void Etc2SearchAlphas(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                      std::size_t stride);

// Name of the instruction set the SIMD searches run on in this process.
const char* Etc2SearchTarget();

}  // namespace vesk::conversion
