#pragma once
// Rewrites DXT1, DXT5 and BC7 texture data in place into ETC2 blocks of the
// same size: an 8-byte DXT1 block becomes an 8-byte ETC2 RGB block, a 16-byte
// DXT5 or BC7 block a 16-byte ETC2 RGBA8 block (EAC alpha, then colour).
// Offsets into the data therefore stay valid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace vesk::conversion {

class TextureTranscoder {
public:
    // Engine texture format numbers.
    static constexpr std::int32_t Dxt1 = 10;
    static constexpr std::int32_t Dxt5 = 12;
    static constexpr std::int32_t Bc7 = 25;
    static constexpr std::int32_t Etc2Rgb = 45;
    static constexpr std::int32_t Etc2Rgba8 = 47;

    // Textures of 64 blocks or more are spread over the thread pool.
    static constexpr std::int64_t ParallelBlocks = 64;

    // One decoded 4x4 block; entry y * 4 + x is the pixel at column x, row y.
    // One scratch serves one thread for every block it handles.
    struct Scratch {
        std::array<std::uint8_t, 16> Red{};
        std::array<std::uint8_t, 16> Green{};
        std::array<std::uint8_t, 16> Blue{};
        std::array<std::uint8_t, 16> Alpha{};
    };

    // 10 -> 45, 12 -> 47, 25 -> 47; -1 for every other format (leave as is).
    static std::int32_t TargetFormat(std::int32_t format);
    // 8 for DXT1 and ETC2 RGB, 16 for every other format.
    static std::int32_t BytesPerBlock(std::int32_t format);

    // Transcodes in place every complete mip level of the texture held in
    // data[start, start + length); a level that does not fit whole, and all
    // after it, are left as they are. A range outside `data` is an
    // OutOfRangeError.
    static void Transcode(std::span<std::uint8_t> data, std::int32_t start, std::int32_t length,
                          std::int32_t width, std::int32_t height, std::int32_t mipCount,
                          std::int32_t format);
    // As Transcode for a texture of `length` bytes of which only `held`
    // (its first bytes) is there, as when its data runs past the end of its
    // file: the missing bytes count as zeros. The bytes of `held` come out
    // as those of the zero-filled texture would; memory beyond `held` is
    // one block. A `held` longer than `length` is an OutOfRangeError.
    static void TranscodeHeld(std::span<std::uint8_t> held, std::int64_t length, std::int32_t width,
                              std::int32_t height, std::int32_t mipCount, std::int32_t format);
    // Transcodes the one block at `offset`; it is decoded completely before
    // any of its bytes is overwritten. A block outside `data` is an
    // OutOfRangeError.
    static void TranscodeBlock(std::span<std::uint8_t> data, std::int32_t offset, std::int32_t format,
                               Scratch& scratch);

    // Decodes an 8-byte BC1-layout colour block. The four-colour rule holds
    // when `alwaysFourColours` is set (the colour half of DXT5) or when the
    // first endpoint is greater than the second.
    static void DecodeBc1Colour(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> red,
                                std::span<std::uint8_t> green, std::span<std::uint8_t> blue,
                                bool alwaysFourColours);
    // Decodes an 8-byte BC4-layout alpha block.
    static void DecodeBc4(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> values);

    // Unchecked block forms of the above, used by the loops; pixel p of
    // each output goes to entry p * stride.
    static void TranscodeBlockAt(std::uint8_t* block, std::int32_t format, Scratch& scratch);
    static void DecodeBc1ColourBlock(const std::uint8_t* block, std::uint8_t* red, std::uint8_t* green,
                                     std::uint8_t* blue, bool alwaysFourColours, std::size_t stride = 1);
    static void DecodeBc4Block(const std::uint8_t* block, std::uint8_t* values, std::size_t stride = 1);
};

}  // namespace vesk::conversion
