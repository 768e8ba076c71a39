// Checks of the texture codecs against Mesa's GL ES driver, which decodes
// BC7, S3TC and ETC2/EAC exactly as a GPU samples them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conversion/bc7_decoder.h"
#include "conversion/etc2_encoder.h"
#include "conversion/texture_transcoder.h"
#include "support/gl_decoder.h"
#include "texture_fixtures.h"

namespace vesk::conversion {
namespace {

using testing::BlockPixels;
using testing::GlDecoder;

// One decoder for the whole program: creating a context is slow. A machine
// without the EGL surfaceless platform fails every test here.
GlDecoder& Gl() {
    static std::unique_ptr<GlDecoder> gl = [] {
        try {
            return std::make_unique<GlDecoder>();
        } catch (const testing::GlUnavailable& e) {
            // There is no decoder to return a reference to, so the reason is recorded as a test
            // failure and the program ends. Exceptions of other types pass through to the calling
            // test.
            ADD_FAILURE() << e.what();
            std::abort();
        }
    }();
    return *gl;
}

// Lays `blocks` (of `bytes` each) out as a texture `columns` blocks wide.
struct Texture {
    int width = 0;
    int height = 0;
    Bytes data;
};

Texture AsTexture(const Bytes& blocks, std::size_t bytes, int columns) {
    const std::size_t count = blocks.size() / bytes;
    Texture t;
    t.width = columns * 4;
    // Rounds up to whole rows: 200 blocks at 128 columns give (200 + 127) / 128 = 2 rows, so a
    // height of 8.
    t.height = static_cast<int>((count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns)) * 4;
    t.data = blocks;
    // The last row is filled up with zero blocks. They are decoded on both sides and compared like
    // the others, so callers have to walk t.data, not just the blocks they passed in.
    t.data.resize(static_cast<std::size_t>(t.width / 4) * static_cast<std::size_t>(t.height / 4) * bytes, 0);
    return t;
}

Bytes RandomBlocks(std::size_t count, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(count * bytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

// BC7 and ETC2 are required of the driver; S3TC is an extension that a
// driver may leave out, and the DXT comparisons are skipped without it.
TEST(TextureMesa, DecoderIsAvailable) {
    EXPECT_TRUE(Gl().Supports(GlDecoder::kBc7)) << Gl().Renderer();
    EXPECT_TRUE(Gl().Supports(GlDecoder::kEtc2Rgb));
    EXPECT_TRUE(Gl().Supports(GlDecoder::kEtc2Rgba8));
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave the calling test running.
#define REQUIRE_S3TC()                                                                          \
    if (!Gl().Supports(GlDecoder::kDxt1) || !Gl().Supports(GlDecoder::kDxt5)) {                 \
        GTEST_SKIP() << "the driver does not decode S3TC: " << Gl().Renderer();                 \
    }

// Decodes BC7 blocks with our decoder into an RGBA8 image laid out like
// the GL read-back.
Bytes DecodeBc7(const Texture& t) {
    // Width and height must be multiples of 4, because the image is sized from pixels while blocks
    // are written whole.
    Bytes rgba(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4);
    const int columns = t.width / 4;
    for (std::size_t n = 0; n * 16 < t.data.size(); ++n) {
        BlockPixels p{};
        Bc7Decoder::Decode(t.data, static_cast<std::int32_t>(n * 16), p.r, p.g, p.b, p.a);
        const int bx = static_cast<int>(n) % columns;
        const int by = static_cast<int>(n) / columns;
        for (int k = 0; k < 16; ++k) {
            // Four bytes a pixel, row by row. In a 256-pixel wide image block 65 has bx = 1 and by
            // = 1, and its pixel k = 6 is row 1, column 2, so x = 6, y = 5 and at = (5 * 256 + 6)
            // * 4 = 5144.
            const std::size_t at = (static_cast<std::size_t>(by * 4 + k / 4) * t.width + static_cast<std::size_t>(bx * 4 + k % 4)) * 4;
            rgba[at] = p.r[k];
            rgba[at + 1] = p.g[k];
            rgba[at + 2] = p.b[k];
            rgba[at + 3] = p.a[k];
        }
    }
    return rgba;
}

// Compares two RGBA8 images pixel by pixel; names the first differing block.
void ExpectSamePixels(const Bytes& ours, const Bytes& mesa, int width, const std::string& what) {
    ASSERT_EQ(ours.size(), mesa.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == mesa[i]) continue;
        // The first difference gets a full message, the rest are just counted. With width 256,
        // byte 5146 is pixel 1286, that is (6, 5) channel 2, in block 1 * 64 + 1 = 65.
        if (differing++ == 0) {
            const std::size_t pixel = i / 4;
            const std::size_t x = pixel % static_cast<std::size_t>(width);
            const std::size_t y = pixel / static_cast<std::size_t>(width);
            ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") channel " << i % 4 << " is " << int(ours[i])
                          << ", Mesa " << int(mesa[i]) << " (block " << (y / 4) * (static_cast<std::size_t>(width) / 4) + x / 4
                          << ")";
        }
    }
    EXPECT_EQ(differing, 0u) << what;
}

// A BC7 block gives its mode by the count of zero bits below the lowest set bit of its first byte:
// 0x40 is mode 6. A zero byte names no mode and becomes 8, which also keeps it away from
// __builtin_ctz, undefined for 0.
int Bc7Mode(const std::uint8_t* block) { return block[0] == 0 ? 8 : __builtin_ctz(block[0]); }

TEST(TextureMesa, Bc7FixtureDecodesBitForBit) {
    const testing::DdsImage image = testing::LoadDds(testing::FixturePath("dice_bc7.dds"), 16);
    std::array<int, 9> modes{};
    for (std::size_t n = 0; n * 16 < image.blocks.size(); ++n) ++modes[static_cast<std::size_t>(Bc7Mode(&image.blocks[n * 16]))];
    // Indexes 0 to 7 are the modes and 8 counts blocks without one. The counts add up to 30000
    // blocks and show that the image uses all eight modes, so a changed fixture that covers fewer
    // would be noticed.
    EXPECT_EQ(modes, (std::array<int, 9>{33, 237, 2, 299, 22025, 2348, 4093, 963, 0}));
    const Texture t{image.width, image.height, image.blocks};
    ExpectSamePixels(DecodeBc7(t), Gl().Decode(GlDecoder::kBc7, t.width, t.height, t.data), t.width, "dice_bc7");
}

TEST(TextureMesa, Bc7RandomBlocksOfEveryModeDecodeBitForBit) {
    Bytes blocks = RandomBlocks(4096, 16, 77);
    for (std::size_t n = 0; n < 4096; ++n) {
        // Random fields under a chosen mode prefix: modes 0-7 in turn.
        const int mode = static_cast<int>(n % 8);
        // The prefix is mode zero bits and then a one, counted from the low end. For mode 3 the
        // mask is 15 and the new low bits are 1000, so 0xB7 becomes 0xB8; the other bits stay
        // random. 4096 blocks give 512 for each mode.
        const int prefix = (1 << (mode + 1)) - 1;
        blocks[n * 16] = static_cast<std::uint8_t>((blocks[n * 16] & ~prefix) | (1 << mode));
    }
    const Texture t = AsTexture(blocks, 16, 64);
    ExpectSamePixels(DecodeBc7(t), Gl().Decode(GlDecoder::kBc7, t.width, t.height, t.data), t.width, "random BC7");
}

// ---- ETC2 and EAC: what the encoder assumed is what Mesa shows ----

std::uint64_t BigEndian(const std::uint8_t* b) {
    // Byte 0 ends up in bits 63 to 56, so the shifts below can use the bit numbers of the ETC2
    // block layout.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

// The colours that the encoder's error measure assumed for a block it wrote:
// each half's base colour expanded from its stored levels plus the chosen
// table's modifier at each pixel's index, clamped to 0-255.
void AssumedColour(const std::uint8_t* block, BlockPixels& out) {
    const std::uint64_t bits = BigEndian(block);
    const bool differential = (bits >> 33) & 1;
    const bool flip = (bits >> 32) & 1;
    std::int32_t level[2][3];
    for (int ch = 0; ch < 3; ++ch) {
        // Differential blocks store a 5-bit level for the first half and a signed 3-bit step to
        // the second: level 12 with delta bits 6 is 12 + (6 - 8) = 10. The reading holds while the
        // sum stays within 0 to 31; ETC2 gives other sums to its T, H and planar modes, which are
        // not decoded here.
        if (differential) {
            level[0][ch] = static_cast<std::int32_t>((bits >> (59 - 8 * ch)) & 31);
            std::int32_t delta = static_cast<std::int32_t>((bits >> (56 - 8 * ch)) & 7);
            if (delta >= 4) delta -= 8;
            level[1][ch] = level[0][ch] + delta;
        } else {
            level[0][ch] = static_cast<std::int32_t>((bits >> (60 - 8 * ch)) & 15);
            level[1][ch] = static_cast<std::int32_t>((bits >> (56 - 8 * ch)) & 15);
        }
    }
    const std::int32_t table[2] = {static_cast<std::int32_t>((bits >> 37) & 7), static_cast<std::int32_t>((bits >> 34) & 7)};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // ETC numbers pixels down the columns, unlike the row order of the output. Pixel x =
            // 2, y = 1 is j = 9: its high index bit is bit 25 and its low one bit 9.
            const int j = x * 4 + y;
            const int m = static_cast<int>(((bits >> (j + 16)) & 1) << 1 | ((bits >> j) & 1));
            // With flip the halves are top and bottom, without it left and right, so x = 2, y = 1
            // is in half 0 with flip and half 1 without.
            const int half = flip ? y / 2 : x / 2;
            std::uint8_t* channels[3] = {out.r, out.g, out.b};
            for (int ch = 0; ch < 3; ++ch) {
                // Expansion, clamping and the modifier table are the encoder's own, so a wrong
                // entry there shows up as a difference from Mesa.
                const std::int32_t base = Etc2Encoder::Expand(level[half][ch], differential ? 5 : 4);
                channels[ch][y * 4 + x] =
                    static_cast<std::uint8_t>(Etc2Encoder::Clamp(base + Etc2Encoder::Intensity[table[half]][m], 0, 255));
            }
        }
    }
}

// An EAC alpha block has the base in byte 0, the multiplier in the high half of byte 1 and the
// table number in the low half, then 16 indices of 3 bits. A multiplier of 0 gives all pixels the
// base value.
void AssumedAlpha(const std::uint8_t* block, std::uint8_t* out) {
    const std::uint64_t bits = BigEndian(block);
    const std::int32_t base = block[0];
    const std::int32_t multiplier = block[1] >> 4;
    const std::int32_t table = block[1] & 15;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int j = x * 4 + y;
            // Pixel j = 0 has bits 47 to 45 and j = 15 bits 2 to 0, again down the columns.
            const int index = static_cast<int>((bits >> (45 - 3 * j)) & 7);
            out[y * 4 + x] = static_cast<std::uint8_t>(
                Etc2Encoder::Clamp(base + Etc2Encoder::AlphaModifiers[table][index] * multiplier, 0, 255));
        }
    }
}

// Writes a block's pixels into an RGBA8 image `columns` blocks wide.
void Place(Bytes& rgba, int columns, std::size_t n, const BlockPixels& p) {
    // rgba must already have its full size. With 128 columns, block 130 goes to bx = 2, by = 1 and
    // starts at pixel (8, 4).
    const int width = columns * 4;
    const int bx = static_cast<int>(n % static_cast<std::size_t>(columns));
    const int by = static_cast<int>(n / static_cast<std::size_t>(columns));
    for (int k = 0; k < 16; ++k) {
        const std::size_t at = (static_cast<std::size_t>(by * 4 + k / 4) * width + static_cast<std::size_t>(bx * 4 + k % 4)) * 4;
        rgba[at] = p.r[k];
        rgba[at + 1] = p.g[k];
        rgba[at + 2] = p.b[k];
        rgba[at + 3] = p.a[k];
    }
}

// Blocks of pixels to encode: noise, flat, near-flat, two-level, gradients,
// extremes, and blocks cut from the fixture images.
std::vector<BlockPixels> EncoderInputs() {
    std::vector<BlockPixels> blocks;
    std::mt19937 random(99);
    for (int n = 0; n < 3000; ++n) {
        BlockPixels p{};
        std::uint8_t* channels[4] = {p.r, p.g, p.b, p.a};
        for (int ch = 0; ch < 4; ++ch) {
            const int centre = static_cast<int>(random() % 256);
            // Channels of one block get different kinds: n = 4 makes red a gradient, green
            // two-level, blue noise and alpha flat.
            const int kind = (n + ch) % 6;
            for (int k = 0; k < 16; ++k) {
                int v = 0;
                switch (kind) {
                    case 0: v = static_cast<int>(random() % 256); break;
                    case 1: v = centre; break;
                    case 2: v = centre + static_cast<int>(random() % 9) - 4; break;
                    case 3: v = (random() % 2) ? 0 : 255; break;
                    // Rises 24 a column and falls 17 a row, from centre - 51 to centre + 72; the
                    // clamp below cuts what leaves 0 to 255.
                    case 4: v = centre + (k % 4) * 24 - (k / 4) * 17; break;
                    default: v = ((k / 4 < 2) == (n % 2 == 0)) ? centre : 255 - centre; break;
                }
                channels[ch][k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        blocks.push_back(p);
    }
    auto cut = [&](const char* file, std::int32_t format) {
        const testing::DdsImage image = testing::LoadDds(testing::FixturePath(file), TextureTranscoder::BytesPerBlock(format));
        const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(format));
        for (std::size_t n = 0; n * bytes < image.blocks.size(); n += 3) {
            BlockPixels p{};
            // The DXT1 branch does not write p.a, so it starts out opaque; the other two formats
            // decode their own alpha over it.
            std::fill(std::begin(p.a), std::end(p.a), 255);
            const std::int32_t at = static_cast<std::int32_t>(n * bytes);
            if (format == TextureTranscoder::Bc7) {
                Bc7Decoder::Decode(image.blocks, at, p.r, p.g, p.b, p.a);
            } else if (format == TextureTranscoder::Dxt5) {
                // A DXT5 block is 8 bytes of alpha followed by 8 of colour; the last argument of
                // the colour call asks for four colours whatever the endpoint order.
                TextureTranscoder::DecodeBc4(image.blocks, at, p.a);
                TextureTranscoder::DecodeBc1Colour(image.blocks, at + 8, p.r, p.g, p.b, true);
            } else {
                TextureTranscoder::DecodeBc1Colour(image.blocks, at, p.r, p.g, p.b, false);
            }
            blocks.push_back(p);
        }
    };
    cut("dice_bc7.dds", TextureTranscoder::Bc7);
    cut("dice_bc3.dds", TextureTranscoder::Dxt5);
    cut("kodim23_bc1.dds", TextureTranscoder::Dxt1);
    return blocks;
}

TEST(TextureMesa, Etc2AndEacDecodeToWhatTheEncoderAssumed) {
    const std::vector<BlockPixels> inputs = EncoderInputs();
    const int columns = 128;
    Bytes rgb(inputs.size() * 8);
    Bytes rgba(inputs.size() * 16);
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const BlockPixels& p = inputs[n];
        Etc2Encoder::EncodeColour(p.r, p.g, p.b, rgb, static_cast<std::int32_t>(n * 8));
        Etc2Encoder::EncodeAlpha(p.a, rgba, static_cast<std::int32_t>(n * 16));
        // An ETC2 RGBA8 block is the alpha block followed by the same colour block as in the RGB
        // format, so the colour is encoded once and copied in behind the alpha.
        std::copy(rgb.begin() + static_cast<std::ptrdiff_t>(n * 8), rgb.begin() + static_cast<std::ptrdiff_t>(n * 8 + 8),
                  rgba.begin() + static_cast<std::ptrdiff_t>(n * 16 + 8));
    }
    const Texture colour = AsTexture(rgb, 8, columns);
    const Texture full = AsTexture(rgba, 16, columns);
    Bytes assumedColour(static_cast<std::size_t>(colour.width) * static_cast<std::size_t>(colour.height) * 4, 0);
    Bytes assumedFull = assumedColour;
    // Runs over colour.data rather than inputs, so the zero blocks added by AsTexture are filled
    // in as well.
    for (std::size_t n = 0; n * 8 < colour.data.size(); ++n) {
        BlockPixels p{};
        AssumedColour(&colour.data[n * 8], p);
        // The order matters: the RGB image is placed with opaque alpha, as a format without alpha
        // reads back, and then p.a is replaced for the RGBA8 image.
        std::fill(std::begin(p.a), std::end(p.a), 255);
        Place(assumedColour, columns, n, p);
        AssumedAlpha(&full.data[n * 16], p.a);
        Place(assumedFull, columns, n, p);
    }
    ExpectSamePixels(assumedColour, Gl().Decode(GlDecoder::kEtc2Rgb, colour.width, colour.height, colour.data),
                     colour.width, "ETC2 RGB");
    ExpectSamePixels(assumedFull, Gl().Decode(GlDecoder::kEtc2Rgba8, full.width, full.height, full.data), full.width,
                     "ETC2 RGBA8");
}

// A transcoded fixture, as a phone shows it, stays close to the desktop
// texture as a GPU shows it (about 37-38 dB for these images).
TEST(TextureMesa, TranscodedFixturesKeepTheirLook) {
    REQUIRE_S3TC();
    struct Case {
        const char* file;
        std::int32_t format;
    };
    for (const Case& c : {Case{"kodim23_bc1.dds", TextureTranscoder::Dxt1}, Case{"dice_bc3.dds", TextureTranscoder::Dxt5},
                          Case{"dice_bc7.dds", TextureTranscoder::Bc7}}) {
        const testing::DdsImage image = testing::LoadDds(testing::FixturePath(c.file), TextureTranscoder::BytesPerBlock(c.format));
        const std::uint32_t source = GlDecoder::FormatOf(c.format);
        const std::uint32_t target = GlDecoder::FormatOf(TextureTranscoder::TargetFormat(c.format));
        const Bytes before = Gl().Decode(source, image.width, image.height, image.blocks);
        // A copy, because Transcode rewrites the buffer it is given and image is const.
        Bytes data = image.blocks;
        TextureTranscoder::Transcode(data, 0, static_cast<std::int32_t>(data.size()), image.width, image.height, 1, c.format);
        const Bytes after = Gl().Decode(target, image.width, image.height, data);
        EXPECT_GT(testing::Psnr(before, after, false), 35.0) << c.file;
        EXPECT_GT(testing::Psnr(before, after, true), 35.0) << c.file;
    }
}

// ---- DXT1 and DXT5: the integer rules differ from Mesa by rounding only ----
// llvmpipe expands endpoints by bit replication and interpolates in 8-bit
// fixed point; where both round the other way from floor division the two
// decodings are 2 apart (endpoints 205 and 65 give 111 here, 113 there).

// The values a decoder may give for one BC1 channel of a pixel: endpoints
// expanded by floor division or by bit replication; thirds and halves by
// integer division, rounded down or to nearest, or (as llvmpipe does) by an
// 8-bit fixed-point lerp a + ((b - a) * w >> 8) with w = 85, 170 or 128.
std::vector<int> Bc1Plausible(int v0, int v1, int bitsWide, int code, bool four) {
    const int top = (1 << bitsWide) - 1;
    // First row floor division, second row bit replication. The 5-bit level 25 gives 25 * 255 / 31
    // = 205 in the first and 200 | 6 = 206 in the second; level 8 gives 65 and 66. For code 3 with
    // four colours the rules then give (205 + 130) / 3 = 111 and 206 + (-140 * 170 >> 8) = 113.
    const int e[2][2] = {{v0 * 255 / top, v1 * 255 / top},
                         {bitsWide == 5 ? (v0 << 3) | (v0 >> 2) : (v0 << 2) | (v0 >> 4),
                          bitsWide == 5 ? (v1 << 3) | (v1 >> 2) : (v1 << 2) | (v1 >> 4)}};
    auto lerp = [](int a, int b, int w) { return a + (((b - a) * w) >> 8); };
    std::vector<int> values;
    for (const auto& x : e) {
        const int a = x[0];
        const int b = x[1];
        switch (code) {
            case 0: values.push_back(a); break;
            case 1: values.push_back(b); break;
            case 2:
                if (four) {
                    values.insert(values.end(), {(2 * a + b) / 3, (2 * a + b + 1) / 3, lerp(a, b, 85)});
                } else {
                    values.insert(values.end(), {(a + b) / 2, (a + b + 1) / 2, lerp(a, b, 128)});
                }
                break;
            default:
                if (four) {
                    values.insert(values.end(), {(a + 2 * b) / 3, (a + 2 * b + 1) / 3, lerp(a, b, 170)});
                } else {
                    values.push_back(0);
                }
                break;
        }
    }
    return values;
}

// stride and colourAt pick the colour part: 8 and 0 for DXT1, 16 and 8 for DXT5. Being close is
// not enough for a differing value: one within 2 that none of the listed roundings explains still
// fails.
void CompareBc1(const Bytes& blocks, std::size_t stride, std::size_t colourAt, bool dxt5, const Bytes& mesa, int width,
                const std::string& what) {
    const int columns = width / 4;
    std::size_t differing = 0;
    for (std::size_t n = 0; n * stride < blocks.size(); ++n) {
        const std::uint8_t* block = &blocks[n * stride + colourAt];
        std::array<std::uint8_t, 16> ours[3];
        TextureTranscoder::DecodeBc1Colour(blocks, static_cast<std::int32_t>(n * stride + colourAt), ours[0], ours[1],
                                           ours[2], dxt5);
        const int c0 = block[0] | block[1] << 8;
        const int c1 = block[2] | block[3] << 8;
        // Endpoint order selects four or three colours in DXT1; DXT5 colour blocks have four in
        // either order. The comparison is on the packed 16-bit values, not on single channels.
        const bool four = dxt5 || c0 > c1;
        const int fields[3][2] = {{c0 >> 11, c1 >> 11}, {(c0 >> 5) & 63, (c1 >> 5) & 63}, {c0 & 31, c1 & 31}};
        for (int k = 0; k < 16; ++k) {
            // A byte per row, two bits per pixel from the low end: k = 6 uses bits 4 and 5 of
            // block[5].
            const int code = (block[4 + k / 4] >> (2 * (k % 4))) & 3;
            const std::size_t x = (n % static_cast<std::size_t>(columns)) * 4 + static_cast<std::size_t>(k % 4);
            const std::size_t y = (n / static_cast<std::size_t>(columns)) * 4 + static_cast<std::size_t>(k / 4);
            for (int ch = 0; ch < 3; ++ch) {
                const int theirs = mesa[(y * static_cast<std::size_t>(width) + x) * 4 + static_cast<std::size_t>(ch)];
                const int mine = ours[ch][static_cast<std::size_t>(k)];
                if (mine == theirs) continue;
                ++differing;
                const std::vector<int> plausible = Bc1Plausible(fields[ch][0], fields[ch][1], ch == 1 ? 6 : 5, code, four);
                const bool rounding = std::find(plausible.begin(), plausible.end(), theirs) != plausible.end();
                ASSERT_TRUE(std::abs(mine - theirs) <= 2 && rounding)
                    << what << ": block " << n << " pixel " << k << " channel " << ch << " is " << mine << ", Mesa " << theirs;
            }
        }
    }
    // Mesa expands endpoints by bit replication, so some values must differ.
    EXPECT_GT(differing, 0u) << what;
}

TEST(TextureMesa, Bc1ColourDiffersFromMesaByRoundingOnly) {
    REQUIRE_S3TC();
    const testing::DdsImage image = testing::LoadDds(testing::FixturePath("kodim23_bc1.dds"), 8);
    CompareBc1(image.blocks, 8, 0, false, Gl().Decode(GlDecoder::kDxt1, image.width, image.height, image.blocks), image.width,
               "kodim23");
    const Texture random = AsTexture(RandomBlocks(4096, 8, 5), 8, 64);
    CompareBc1(random.data, 8, 0, false, Gl().Decode(GlDecoder::kDxt1, random.width, random.height, random.data),
               random.width, "random DXT1");
}

void CompareBc4(const Bytes& blocks, const Bytes& mesa, int width, const std::string& what) {
    const int columns = width / 4;
    for (std::size_t n = 0; n * 16 < blocks.size(); ++n) {
        std::array<std::uint8_t, 16> ours{};
        TextureTranscoder::DecodeBc4(blocks, static_cast<std::int32_t>(n * 16), ours);
        const int a0 = blocks[n * 16];
        const int a1 = blocks[n * 16 + 1];
        // Bytes 2 to 7 are one little-endian 48-bit number, so the loop starts with the highest
        // byte. Pixel k = 5 has bits 15 to 17, which lie across bytes 3 and 4.
        std::uint64_t codes = 0;
        for (int i = 7; i >= 2; --i) codes = (codes << 8) | blocks[n * 16 + static_cast<std::size_t>(i)];
        for (int k = 0; k < 16; ++k) {
            const int code = static_cast<int>((codes >> (3 * k)) & 7);
            const std::size_t x = (n % static_cast<std::size_t>(columns)) * 4 + static_cast<std::size_t>(k % 4);
            const std::size_t y = (n / static_cast<std::size_t>(columns)) * 4 + static_cast<std::size_t>(k / 4);
            const int theirs = mesa[(y * static_cast<std::size_t>(width) + x) * 4 + 3];
            const int mine = ours[static_cast<std::size_t>(k)];
            if (mine == theirs) continue;
            // Only interpolated values may differ. llvmpipe interpolates BC4
            // alpha in reduced fixed point and lands up to 1.6 away from the
            // exact value (35.71 shows as 37), so up to 2 from the integer rule.
            const bool interpolated = code >= 2 && (a0 > a1 || code <= 5);
            // Seven steps when a0 > a1, else five. Codes 0 and 1 are the endpoints and, with five
            // steps, 6 and 7 are fixed values, so a difference there fails outright. With a0 =
            // 100, a1 = 30 and code 3 the exact value is (5 * 100 + 2 * 30) / 7 = 80.
            const double steps = a0 > a1 ? 7.0 : 5.0;
            const double exact = ((steps + 1 - code) * a0 + (code - 1) * a1) / steps;
            ASSERT_TRUE(interpolated && std::abs(mine - theirs) <= 2 && std::abs(theirs - exact) < 2.0)
                << what << ": block " << n << " pixel " << k << " alpha is " << mine << ", Mesa " << theirs;
        }
    }
}

TEST(TextureMesa, Dxt5DiffersFromMesaByRoundingOnly) {
    REQUIRE_S3TC();
    const testing::DdsImage image = testing::LoadDds(testing::FixturePath("dice_bc3.dds"), 16);
    // One read-back serves both checks: CompareBc4 looks at its alpha channel, CompareBc1 at red,
    // green and blue.
    const Bytes fixture = Gl().Decode(GlDecoder::kDxt5, image.width, image.height, image.blocks);
    CompareBc4(image.blocks, fixture, image.width, "dice_bc3");
    CompareBc1(image.blocks, 16, 8, true, fixture, image.width, "dice_bc3");
    const Texture random = AsTexture(RandomBlocks(4096, 16, 6), 16, 64);
    const Bytes mesa = Gl().Decode(GlDecoder::kDxt5, random.width, random.height, random.data);
    CompareBc4(random.data, mesa, random.width, "random DXT5");
    CompareBc1(random.data, 16, 8, true, mesa, random.width, "random DXT5");
}

}  // namespace
}  // namespace vesk::conversion
