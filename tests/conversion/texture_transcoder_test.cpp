#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "conversion/bc7_decoder.h"
#include "conversion/etc2_encoder.h"
#include "conversion/texture_transcoder.h"
#include "core/errors.h"
#include "texture_fixtures.h"

namespace vesk::conversion {
namespace {

using T = TextureTranscoder;

TEST(TextureTranscoder, FormatsAndBlockSizes) {
    struct Case {
        std::int32_t format, target, bytes;
    };
    // Formats 10, 12 and 25 map to targets with their own block size, which lets a block be
    // replaced in place. The targets themselves have no further target and give -1.
    const std::vector<Case> cases = {{10, 45, 8}, {12, 47, 16}, {25, 47, 16}, {4, -1, 16},
                                     {28, -1, 16}, {45, -1, 8}, {47, -1, 16}, {0, -1, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(T::TargetFormat(c.format), c.target) << c.format;
        EXPECT_EQ(T::BytesPerBlock(c.format), c.bytes) << c.format;
    }
}

struct Rgb {
    std::array<std::uint8_t, 16> r{}, g{}, b{};
};

// `four` keeps the four-colour palette whatever the endpoint order, as the colour half of a DXT5
// block needs.
Rgb DecodeBc1(const std::vector<std::uint8_t>& block, bool four) {
    Rgb out;
    T::DecodeBc1Colour(block, 0, out.r, out.g, out.b, four);
    return out;
}

TEST(TextureTranscoder, Bc1ExpandsByMultiplyAndFloorDivision) {
    // Red 31, green 32, blue 16 in both endpoints; every pixel code 0.
    const std::uint16_t c = (31 << 11) | (32 << 5) | 16;
    // Endpoints are stored low byte first. Green gives 32*255/63 = 129 and blue 16*255/31 = 131;
    // repeating the high bits instead would give 130 and 132.
    const std::vector<std::uint8_t> block = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 8), 0, 0, 0, 0};
    const Rgb out = DecodeBc1(block, false);
    for (int p = 0; p < 16; ++p) {
        EXPECT_EQ(out.r[p], 255);
        EXPECT_EQ(out.g[p], 129);
        EXPECT_EQ(out.b[p], 131);
    }
}

TEST(TextureTranscoder, Bc1ColourRules) {
    // Pixel 0 code 2, pixel 1 code 3, pixel 5 code 1, all others code 0.
    auto block = [](std::uint16_t c0, std::uint16_t c1) {
        // Codes take two bits per pixel from the lowest bit up: 0x0E is binary 00001110, so pixel
        // 0 gets 2 and pixel 1 gets 3, while 0x04 gives pixel 5 a 1.
        return std::vector<std::uint8_t>{std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8),
                                         0x0E, 0x04, 0x00, 0x00};
    };
    const std::uint16_t red = 31 << 11;
    struct Case {
        const char* name;
        std::uint16_t c0, c1;
        bool four;
        std::uint8_t code0, code1, code2, code3;  // red of each code
    };
    // With red 255 and 0, four colours make code 2 (2*255 + 0)/3 = 170 and code 3 85; three
    // colours make code 2 (0 + 255)/2 = 127 and code 3 black.
    const std::vector<Case> cases = {
        {"DXT1, c0 > c1: four colours", red, 0, false, 255, 0, 170, 85},
        {"DXT1, c0 <= c1: three colours and black", 0, red, false, 0, 255, 127, 0},
        {"DXT5 colour, c0 <= c1: still four colours", 0, red, true, 0, 255, 85, 170},
        {"DXT1, c0 == c1: three colours", red, red, false, 255, 255, 255, 0},
    };
    for (const Case& c : cases) {
        const Rgb out = DecodeBc1(block(c.c0, c.c1), c.four);
        EXPECT_EQ(out.r[2], c.code0) << c.name;
        EXPECT_EQ(out.r[5], c.code1) << c.name;
        EXPECT_EQ(out.r[0], c.code2) << c.name;
        EXPECT_EQ(out.r[1], c.code3) << c.name;
        EXPECT_EQ(out.g[1], 0) << c.name;
    }
}

TEST(TextureTranscoder, Bc4AlphaRules) {
    // Pixel 0 code 2, pixel 1 code 6, pixel 2 code 7, pixel 15 code 1.
    auto block = [](std::uint8_t a0, std::uint8_t a1) {
        // Three bits per pixel put pixel 15 at bit 45; the 48 bits follow the two endpoints, low
        // byte first.
        const std::uint64_t codes = 2ull | 6ull << 3 | 7ull << 6 | 1ull << 45;
        std::vector<std::uint8_t> b = {a0, a1};
        for (int i = 0; i < 6; ++i) b.push_back(std::uint8_t(codes >> (8 * i)));
        return b;
    };
    struct Case {
        std::uint8_t a0, a1;
        std::array<std::uint8_t, 4> pixels;  // pixels 0, 1, 2, 15
        std::uint8_t rest;
    };
    // Eight interpolated values need a0 > a1; otherwise, equal endpoints included, codes 6 and 7
    // are fixed at 0 and 255. For 10 and 20, code 2 is (4*10 + 20)/5 = 12.
    const std::vector<Case> cases = {
        {255, 0, {218, 72, 36, 0}, 255},  // eight values: (6*255)/7, (2*255)/7, 255/7
        {10, 20, {12, 0, 255, 20}, 10},  // six values, then 0 and 255
        {50, 50, {50, 0, 255, 50}, 50},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 16> out{};
        T::DecodeBc4(block(c.a0, c.a1), 0, out);
        EXPECT_EQ(out[0], c.pixels[0]) << int(c.a0);
        EXPECT_EQ(out[1], c.pixels[1]) << int(c.a0);
        EXPECT_EQ(out[2], c.pixels[2]) << int(c.a0);
        EXPECT_EQ(out[15], c.pixels[3]) << int(c.a0);
        EXPECT_EQ(out[7], c.rest) << int(c.a0);
    }
}

TEST(TextureTranscoder, DecodersRejectBlocksOutsideTheData) {
    // Exactly one 8-byte block, so offset 1 already runs a byte past the end. Outputs need room
    // for 16 pixels.
    const std::vector<std::uint8_t> data(8);
    std::array<std::uint8_t, 16> a{}, b{}, c{};
    std::array<std::uint8_t, 8> tooShort{};
    EXPECT_THROW(T::DecodeBc1Colour(data, 1, a, b, c, false), OutOfRangeError);
    EXPECT_THROW(T::DecodeBc1Colour(data, 0, a, tooShort, c, false), OutOfRangeError);
    EXPECT_THROW(T::DecodeBc4(data, -1, a), OutOfRangeError);
    EXPECT_THROW(T::DecodeBc4(data, 0, tooShort), OutOfRangeError);
}

// The expected result of transcoding a block: decode with the format's
// decoder, then encode alpha and colour with the plain search.
std::vector<std::uint8_t> Expected(std::vector<std::uint8_t> block, std::int32_t format) {
    std::array<std::uint8_t, 16> r{}, g{}, b{}, a{};
    if (format == T::Bc7) {
        Bc7Decoder::Decode(block, 0, r, g, b, a);
    } else if (format == T::Dxt5) {
        T::DecodeBc4(block, 0, a);
        T::DecodeBc1Colour(block, 8, r, g, b, true);
    } else {
        T::DecodeBc1Colour(block, 0, r, g, b, false);
    }
    if (format == T::Bc7 || format == T::Dxt5) {
        Etc2Encoder::EncodeAlphaScalar(a.data(), block.data());
        Etc2Encoder::EncodeColourScalar(r.data(), g.data(), b.data(), block.data() + 8);
    } else {
        Etc2Encoder::EncodeColourScalar(r.data(), g.data(), b.data(), block.data());
    }
    return block;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    // The standard fixes mt19937's output for a given seed, so failures can be reproduced.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(random());
    return bytes;
}

// Transcodes block by block, in offset order, `blocks` blocks from `at`.
std::vector<std::uint8_t> BlockByBlock(std::vector<std::uint8_t> data, std::size_t at, std::size_t blocks,
                                       std::int32_t format) {
    const std::size_t bytes = static_cast<std::size_t>(T::BytesPerBlock(format));
    for (std::size_t n = 0; n < blocks; ++n) {
        const std::size_t offset = at + n * bytes;
        std::vector<std::uint8_t> block(data.begin() + offset, data.begin() + offset + bytes);
        block = Expected(block, format);
        std::copy(block.begin(), block.end(), data.begin() + offset);
    }
    return data;
}

TEST(TextureTranscoder, TranscodeBlockDecodesThenEncodes) {
    for (std::int32_t format : {T::Dxt1, T::Dxt5, T::Bc7}) {
        std::vector<std::uint8_t> data = RandomBytes(40, 3);
        data[4] = 0x40;  // BC7 mode 6 at offset 4
        const std::vector<std::uint8_t> before = data;
        T::Scratch scratch;
        T::TranscodeBlock(data, 4, format, scratch);
        EXPECT_EQ(data, BlockByBlock(before, 4, 1, format)) << format;
    }
    // A DXT5 colour half whose c0 <= c1 still decodes four colours: codes 2
    // and 3 are blends, where the three-colour rule would give a blend and black.
    {
        std::vector<std::uint8_t> data = RandomBytes(16, 8);
        const std::uint8_t colour[] = {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4};  // c0 0, c1 white, codes 0-3
        std::copy(std::begin(colour), std::end(colour), data.begin() + 8);
        const std::vector<std::uint8_t> before = data;
        T::Scratch scratch;
        T::TranscodeBlock(data, 0, T::Dxt5, scratch);
        EXPECT_EQ(data, BlockByBlock(before, 0, 1, T::Dxt5));
    }
    std::vector<std::uint8_t> data(16);
    T::Scratch scratch;
    EXPECT_THROW(T::TranscodeBlock(data, 1, T::Bc7, scratch), OutOfRangeError);
    EXPECT_THROW(T::TranscodeBlock(data, 9, T::Dxt1, scratch), OutOfRangeError);
    EXPECT_NO_THROW(T::TranscodeBlock(data, 8, T::Dxt1, scratch));
}

TEST(TextureTranscoder, MipChains) {
    struct Case {
        const char* name;
        std::int32_t width, height, mipCount, length;
        std::size_t blocks;  // blocks expected to be transcoded
    };
    const std::vector<Case> cases = {
        {"4x4, one level", 4, 4, 1, 8, 1},
        {"4x4, mipCount 0 counts as 1", 4, 4, 0, 8, 1},
        {"8x8, four levels of 4, 1, 1, 1 blocks", 8, 8, 4, 56, 7},
        {"8x8, fourth level cut short", 8, 8, 4, 52, 6},
        {"8x8, first level cut short", 8, 8, 4, 31, 0},
        {"5x3: 2 blocks, then 1 and 1", 5, 3, 3, 32, 4},
        {"mipCount past the 1x1 level", 4, 4, 5, 40, 5},
        {"far more 1x1 levels than data", 1, 1, 1 << 30, 60, 7},
        {"2x2 after 8x8, then 1x1 levels", 8, 8, 6, 44, 5},
        {"a chain down to 1x1 with more data after it", 4, 4, 3, 40, 3},
        {"8x8 down to 1x1, more data after it", 8, 8, 4, 80, 7},
        {"no data", 4, 4, 1, 0, 0},
        // Sizes below one pixel count as one: every level is one block, as
        // many as the data holds, however long the chain claims to be.
        {"-5x0, 2^30 levels of one block", -5, 0, 1 << 30, 64, 8},
        // A first level far larger than the data leaves it as it was.
        {"(2^31-1)x(2^31-1), 40 levels", 0x7FFFFFFF, 0x7FFFFFFF, 40, 64, 0},
    };
    for (const Case& c : cases) {
        // The texture sits after a prefix and before more bytes of the array.
        const std::size_t prefix = 3;
        const std::vector<std::uint8_t> before = RandomBytes(prefix + c.length + 24, 11);
        std::vector<std::uint8_t> data = before;
        T::Transcode(data, prefix, c.length, c.width, c.height, c.mipCount, T::Dxt1);
        EXPECT_EQ(data, BlockByBlock(before, prefix, c.blocks, T::Dxt1)) << c.name;
    }
}

TEST(TextureTranscoder, RangesOutsideTheDataAreRejected) {
    std::vector<std::uint8_t> data(64);
    EXPECT_THROW(T::Transcode(data, -1, 8, 4, 4, 1, T::Dxt1), OutOfRangeError);
    EXPECT_THROW(T::Transcode(data, 0, -8, 4, 4, 1, T::Dxt1), OutOfRangeError);
    EXPECT_THROW(T::Transcode(data, 60, 8, 4, 4, 1, T::Dxt1), OutOfRangeError);
    EXPECT_NO_THROW(T::Transcode(data, 56, 8, 4, 4, 1, T::Dxt1));
}

// 63 blocks run on the calling thread, 64 and more on the pool; the bytes
// must be those of a block-by-block pass either way.
TEST(TextureTranscoder, SequentialAndParallelGiveTheSameBytes) {
    struct Source {
        const char* file;
        std::int32_t format;
    };
    for (const Source& s : {Source{"kodim23_bc1.dds", T::Dxt1}, Source{"dice_bc3.dds", T::Dxt5},
                            Source{"dice_bc7.dds", T::Bc7}}) {
        const testing::DdsImage image = testing::LoadDds(testing::FixturePath(s.file), T::BytesPerBlock(s.format));
        const std::size_t bytes = static_cast<std::size_t>(T::BytesPerBlock(s.format));
        for (std::int32_t blocksWide : {63, 64}) {
            std::vector<std::uint8_t> data(image.blocks.begin(), image.blocks.begin() + blocksWide * bytes);
            const std::vector<std::uint8_t> expected = BlockByBlock(data, 0, static_cast<std::size_t>(blocksWide), s.format);
            // Height 4 makes a single row of blocks, so the width alone sets the count: 252 pixels
            // give 63 blocks, 256 give 64.
            T::Transcode(data, 0, static_cast<std::int32_t>(data.size()), blocksWide * 4, 4, 1, s.format);
            EXPECT_EQ(data, expected) << s.file << " " << blocksWide;
        }
        // The whole image with a chain of levels cut from its own blocks.
        std::vector<std::uint8_t> data = image.blocks;
        const std::vector<std::uint8_t> expected = BlockByBlock(data, 0, data.size() / bytes, s.format);
        T::Transcode(data, 0, static_cast<std::int32_t>(data.size()), image.width, image.height, 1, s.format);
        EXPECT_EQ(data, expected) << s.file;
    }
}

// Repeated blocks are taken from the cache of recent blocks; blocks that
// differ from a cached one in a single byte, runs, repeats far apart and
// formats transcoded as DXT1 over 16-byte blocks must all still give the
// plain bytes.
TEST(TextureTranscoder, RepeatedBlocksGiveThePlainBytes) {
    for (std::int32_t format : {T::Dxt1, T::Dxt5, T::Bc7, std::int32_t{4}}) {
        const std::size_t bytes = static_cast<std::size_t>(T::BytesPerBlock(format));
        const std::vector<std::uint8_t> pool = RandomBytes(40 * bytes, 5);
        std::mt19937 random(9);
        std::vector<std::uint8_t> data;
        while (data.size() < 3000 * bytes) {
            const std::size_t from = (random() % 40) * bytes;
            const std::size_t copies = random() % 4 == 0 ? 1 + random() % 40 : 1;
            for (std::size_t c = 0; c < copies; ++c) {
                data.insert(data.end(), pool.begin() + static_cast<std::ptrdiff_t>(from),
                            pool.begin() + static_cast<std::ptrdiff_t>(from + bytes));
                if (random() % 8 == 0) data[data.size() - 1 - random() % bytes] ^= 1;
            }
        }
        data.resize(3000 * bytes);
        const std::vector<std::uint8_t> expected = BlockByBlock(data, 0, 3000, format);
        T::Transcode(data, 0, static_cast<std::int32_t>(data.size()), 4 * 3000, 4, 1, format);
        EXPECT_EQ(data, expected) << format;
    }
}

}  // namespace
}  // namespace vesk::conversion
