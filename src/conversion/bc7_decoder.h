#pragma once
// Decoder of one 16-byte BC7 (BPTC) block into 16 RGBA pixels, exactly as a
// GPU decodes it: all eight modes, partitions, anchors, p-bits, rotation and
// index selection. Pixel k of the output is column k % 4, row k / 4.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace vesk::conversion {

class Bc7Decoder {
public:
    // Mode table of the BPTC format, one entry per mode 0-7.
    static constexpr std::int32_t Subsets[8] = {3, 2, 3, 2, 1, 1, 1, 2};
    static constexpr std::int32_t PartitionBits[8] = {4, 6, 6, 6, 0, 0, 0, 6};
    static constexpr std::int32_t RotationBits[8] = {0, 0, 0, 0, 2, 2, 0, 0};
    static constexpr std::int32_t SelectionBits[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    static constexpr std::int32_t ColourBits[8] = {4, 6, 5, 7, 5, 7, 7, 5};
    static constexpr std::int32_t AlphaBits[8] = {0, 0, 0, 0, 6, 8, 7, 5};
    static constexpr std::int32_t EndpointPBits[8] = {1, 0, 0, 1, 0, 0, 1, 1};
    static constexpr std::int32_t SharedPBits[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    static constexpr std::int32_t IndexBits[8] = {3, 3, 2, 2, 2, 2, 4, 2};
    static constexpr std::int32_t IndexBits2[8] = {0, 0, 0, 0, 3, 2, 0, 0};
    // Interpolation weights (out of 64) of 2-, 3- and 4-bit indices.
    static constexpr std::int32_t Weights2[4] = {0, 21, 43, 64};
    static constexpr std::int32_t Weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
    static constexpr std::int32_t Weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    static const std::uint8_t Partitions2[1024];
    static const std::uint8_t Partitions3[1024];
    static const std::uint8_t Anchors2[64];
    static const std::uint8_t Anchors3First[64];
    static const std::uint8_t Anchors3Second[64];

    // Writes entries 0-15 of the four arrays. A block that does not lie
    // wholly inside `data`, or an output shorter than 16, is an
    // OutOfRangeError.
    static void Decode(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> red,
                       std::span<std::uint8_t> green, std::span<std::uint8_t> blue,
                       std::span<std::uint8_t> alpha);
    // The same without checks: `block` points at 16 readable bytes; pixel k
    // of each output goes to entry k * stride.
    static void DecodeBlock(const std::uint8_t* block, std::uint8_t* red, std::uint8_t* green,
                            std::uint8_t* blue, std::uint8_t* alpha, std::size_t stride = 1);

    static bool IsAnchor(std::int32_t pixel, std::int32_t mode, std::int32_t subsets,
                         std::int32_t partition);
    static std::int32_t Weight(std::int32_t bits, std::int32_t index);
    static std::int32_t Blend(std::int32_t first, std::int32_t second, std::int32_t weight) {
        return ((64 - weight) * first + weight * second + 32) >> 6;
    }

private:
    class BitReader;
    // The decoding of one mode, with its field widths known when compiled.
    template <int Mode>
    static void DecodeMode(const std::uint8_t* block, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue,
                           std::uint8_t* alpha, std::size_t stride);
};

}  // namespace vesk::conversion
