#pragma once
// Encoder of one 4x4 block into an 8-byte ETC2 RGB block (individual and
// differential modes only) and of 16 alpha values into an 8-byte EAC alpha
// block. The search is exhaustive over a fixed candidate set, so the output
// is fully determined by the input pixels. Input entry y * 4 + x holds the
// pixel at column x, row y.
//
// EncodeColour and EncodeAlpha run the search with SIMD (chosen at run time
// for the processor, several blocks at once in the batch forms);
// EncodeColourScalar and EncodeAlphaScalar are the plain form of the same
// search and give the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk::conversion {

class Etc2Encoder {
public:
    // Intensity modifiers by table codeword, ordered by the 2-bit pixel index
    // value (high bit * 2 + low bit): {+a, +b, -a, -b}.
    static const std::int32_t Intensity[8][4];
    // EAC modifiers by table index, ordered by the 3-bit pixel index.
    static const std::int32_t AlphaModifiers[16][8];

    // Arrays shorter than 16 entries, or an output range outside `output`,
    // are an OutOfRangeError.
    static void EncodeColour(std::span<const std::uint8_t> red, std::span<const std::uint8_t> green,
                             std::span<const std::uint8_t> blue, std::span<std::uint8_t> output,
                             std::int32_t offset);
    static void EncodeAlpha(std::span<const std::uint8_t> alpha, std::span<std::uint8_t> output,
                            std::int32_t offset);

    // Unchecked batch forms, for up to BatchBlocks blocks held channel by
    // channel: Channel[c][p][n] is channel c (red, green, blue, alpha) of
    // pixel p (y * 4 + x) of block n. Block n's 8 bytes go to
    // output + n * stride. Slots past `count` are read too (their results
    // are dropped), so every entry must hold a value.
    static constexpr std::size_t BatchBlocks = 16;
    struct PixelBatch {
        std::uint8_t Channel[4][16][BatchBlocks];
    };
    static void EncodeColourBlocks(const PixelBatch& batch, std::size_t count, std::uint8_t* output,
                                   std::size_t stride);
    static void EncodeAlphaBlocks(const PixelBatch& batch, std::size_t count, std::uint8_t* output,
                                  std::size_t stride);

    // Unchecked forms: 16 readable entries per channel, 8 writable bytes.
    static void EncodeColourBlock(const std::uint8_t* red, const std::uint8_t* green,
                                  const std::uint8_t* blue, std::uint8_t* output);
    static void EncodeAlphaBlock(const std::uint8_t* alpha, std::uint8_t* output);
    static void EncodeColourScalar(const std::uint8_t* red, const std::uint8_t* green,
                                   const std::uint8_t* blue, std::uint8_t* output);
    static void EncodeAlphaScalar(const std::uint8_t* alpha, std::uint8_t* output);

    // The formulas both searches are built from.
    static std::int32_t HalfPixel(std::int32_t flip, std::int32_t half, std::int32_t i) {
        const std::int32_t r = half * 2 + i / 4;
        const std::int32_t c = i % 4;
        return flip == 0 ? r + c * 4 : c + r * 4;
    }
    static std::int32_t Average(const std::uint8_t* channel, std::int32_t flip, std::int32_t half);
    static std::int32_t Level(std::int32_t value, std::int32_t bits) {
        return (((1 << bits) - 1) * value + 127) / 255;
    }
    static std::int32_t Level4(std::int32_t value) { return Level(value, 4); }
    static std::int32_t Expand(std::int32_t level, std::int32_t bits) {
        return bits == 5 ? (level << 3) | (level >> 2) : level * 17;
    }
    static bool InDeltaRange(std::int32_t& second, std::int32_t first);
    static std::int32_t Delta(std::int32_t second, std::int32_t first) { return (second - first) & 7; }
    static std::int64_t Squared(std::int32_t wanted, std::int32_t got) {
        const std::int64_t d = wanted - Clamp(got, 0, 255);
        return d * d;
    }
    // The 64-bit block as 8 bytes, most significant first; a range outside
    // `output` is an OutOfRangeError.
    static void Write(std::span<std::uint8_t> output, std::int32_t offset, std::uint64_t block);
    static void WriteBlock(std::uint8_t* output, std::uint64_t block) {
        for (int i = 0; i < 8; ++i) output[i] = static_cast<std::uint8_t>(block >> (56 - 8 * i));
    }
    static std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
        return v < low ? low : v > high ? high : v;
    }
};

}  // namespace vesk::conversion
