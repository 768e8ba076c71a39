/*
 * Checks Bc7Decoder on hand-made 16-byte blocks whose pixels can be worked out on paper. BitWriter
 * lays down mode, endpoints and indices in stream order, and the finished block goes through the
 * local Decode, which hands the decoder four arrays of 16 values, one per channel. The
 * interpolation tests let an endpoint pair run from 0 to 255, so that each expected value points
 * to one weight.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "conversion/bc7_decoder.h"
#include "core/errors.h"

namespace vesk::conversion {
namespace {

// Packs fields least significant bit first, as BC7 stores them.
class BitWriter {
public:
    // Only set bits are written, since the block starts as zeros; a zero just moves the position
    // on. Put(0x10, 5) thus skips four bits and sets bit 4. Nothing here stops a write past bit
    // 127, so callers must keep to 128 bits in all.
    BitWriter& Put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++position_) {
            if ((value >> i) & 1) block_[position_ / 8] |= static_cast<std::uint8_t>(1 << (position_ % 8));
        }
        return *this;
    }
    BitWriter& Repeat(std::uint32_t value, int count, int times) {
        for (int i = 0; i < times; ++i) Put(value, count);
        return *this;
    }
    // The fields of a block must add up to exactly 128 bits. A miscounted layout is reported here
    // and not only as puzzling pixel values.
    std::vector<std::uint8_t> Block() const {
        EXPECT_EQ(position_, 128);
        return std::vector<std::uint8_t>(block_.begin(), block_.end());
    }

private:
    std::array<std::uint8_t, 16> block_{};
    int position_ = 0;
};

struct Pixels {
    std::array<std::uint8_t, 16> r{}, g{}, b{}, a{};
};

// The arrays are filled with 0xCC beforehand, so a channel that the decoder fails to write cannot
// pass for a decoded 0 or 255.
Pixels Decode(const std::vector<std::uint8_t>& block) {
    Pixels p;
    p.r.fill(0xCC);
    p.g.fill(0xCC);
    p.b.fill(0xCC);
    p.a.fill(0xCC);
    Bc7Decoder::Decode(block, 0, p.r, p.g, p.b, p.a);
    return p;
}

TEST(Bc7Decoder, ReservedModeGivesZeros) {
    // Only the first byte is zero, so no mode bit is set, while the set bits after it would give
    // non-zero pixels if they were read as data.
    std::vector<std::uint8_t> block(16, 0xFF);
    block[0] = 0;
    const Pixels p = Decode(block);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(p.r[k] | p.g[k] | p.b[k] | p.a[k], 0) << k;
    }
}

TEST(Bc7Decoder, LowestSetBitOfTheFirstByteIsTheMode) {
    // Modes 0-3 have no alpha (255); mode 7 with zero endpoints gives 0.
    struct Case {
        std::uint8_t first;
        std::uint8_t alpha;
    };
    // 0xFF has all bits set, but bit 0 is the lowest, so it reads as mode 0 like 0x01. 0x08 is
    // mode 3, 0x40 mode 6 and 0x80 mode 7; the last two carry alpha, which is 0 with all other
    // bits clear.
    for (const Case& c : std::vector<Case>{{0x01, 255}, {0xFF, 255}, {0x08, 255}, {0x80, 0}, {0x40, 0}}) {
        std::vector<std::uint8_t> block(16, 0);
        block[0] = c.first;
        EXPECT_EQ(Decode(block).a[5], c.alpha) << int(c.first);
    }
}

TEST(Bc7Decoder, ModesWithPBitsStillHaveOpaqueAlpha) {
    // Mode 3 (p-bit per endpoint) with every bit after the mode set.
    std::vector<std::uint8_t> block(16, 0xFF);
    // 0xF8 is 11111000 in binary, so bit 3 is the lowest one set.
    block[0] = 0xF8;
    const Pixels p = Decode(block);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(p.a[k], 255);
}

// Mode 4 with red 0..255 and alpha 0..255; the first index set (2 bits)
// holds 1 everywhere, the second (3 bits) holds 2 everywhere.
std::vector<std::uint8_t> Mode4(std::uint32_t selection) {
    BitWriter w;
    // The mode bit, then two bits of rotation, then the bit that says which index set colour uses.
    w.Put(0x10, 5).Put(0, 2).Put(selection, 1);
    // Endpoints have 5 bits for colour and 6 for alpha; the largest values, 31 and 63, both expand
    // to 255.
    w.Put(0, 5).Put(31, 5).Repeat(0, 5, 4);  // R0 R1, G, B
    w.Put(0, 6).Put(63, 6);                  // A0 A1
    // Pixel 0 is the anchor and stores one bit fewer in both sets: 1 + 15 * 2 = 31 bits and 2 + 15
    // * 3 = 47 bits, which with the 50 bits before them make 128.
    w.Put(1, 1).Repeat(1, 2, 15);
    w.Put(2, 2).Repeat(2, 3, 15);
    return w.Block();
}

TEST(Bc7Decoder, IndexSelectionSwapsTheIndexSets) {
    const Pixels plain = Decode(Mode4(0));
    const Pixels swapped = Decode(Mode4(1));
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(plain.r[k], 84);  // weight 21 of the 2-bit set
        EXPECT_EQ(plain.a[k], 72);  // weight 18 of the 3-bit set
        EXPECT_EQ(swapped.r[k], 72);
        EXPECT_EQ(swapped.a[k], 84);
    }
}

// Mode 5, green 0..255, alpha 0..255, colour index 1, alpha index 2
// (pixel 0: 1 and 1).
std::vector<std::uint8_t> Mode5(std::uint32_t rotation) {
    BitWriter w;
    w.Put(0x20, 6).Put(rotation, 2);
    // The colour endpoints come as pairs for red, green and blue with 7 bits each, so 127 is the
    // upper green one and expands to 255. Alpha has 8 bits.
    w.Put(0, 7).Put(0, 7).Put(0, 7).Put(127, 7).Put(0, 7).Put(0, 7);
    w.Put(0, 8).Put(255, 8);
    w.Put(1, 1).Repeat(1, 2, 15);
    w.Put(1, 1).Repeat(2, 2, 15);
    return w.Block();
}

TEST(Bc7Decoder, RotationSwapsAChannelWithAlphaAfterBlending) {
    const Pixels plain = Decode(Mode5(0));
    const Pixels rotated = Decode(Mode5(2));
    // Index 1 has weight 21 and index 2 weight 43, so green is (255 * 21 + 32) / 64 = 84 and alpha
    // (255 * 43 + 32) / 64 = 171, both rounded down. Rotation 2 exchanges just these two channels.
    EXPECT_EQ(plain.g[1], 84);
    EXPECT_EQ(plain.a[1], 171);
    EXPECT_EQ(rotated.g[1], 171);
    EXPECT_EQ(rotated.a[1], 84);
    EXPECT_EQ(rotated.g[0], 84);  // pixel 0: alpha index 1 as well
    EXPECT_EQ(rotated.r[1], 0);
}

TEST(Bc7Decoder, AnchorsOfEverySubsetReadOneBitFewer) {
    // Mode 2, three subsets, shape 0 (anchors 0, 3 and 15): red 0..255 in
    // every subset; the anchors hold index 1, every other pixel index 3.
    BitWriter w;
    w.Put(0x04, 3).Put(0, 6);
    w.Repeat(0, 5, 0);
    for (int s = 0; s < 3; ++s) w.Put(0, 5).Put(31, 5);
    // Green and blue take two endpoints in each of three subsets, 12 values in all. The header,
    // the endpoints and 29 index bits (3 anchors of 1 bit, 13 pixels of 2) add up to 128.
    w.Repeat(0, 5, 12);
    for (int k = 0; k < 16; ++k) {
        if (k == 0 || k == 3 || k == 15) {
            w.Put(1, 1);
        } else {
            w.Put(3, 2);
        }
    }
    const Pixels p = Decode(w.Block());
    for (int k = 0; k < 16; ++k) {
        // If an anchor were read with two bits, the indices after it would shift and the pixels
        // would no longer match.
        EXPECT_EQ(p.r[k], (k == 0 || k == 3 || k == 15) ? 84 : 255) << k;
        EXPECT_EQ(p.a[k], 255);
    }
}

TEST(Bc7Decoder, BlocksOutsideTheArraysAreRejected) {
    // A 16-byte block fits into 20 bytes at offsets 0 to 4, so 4 is the last valid offset and 5
    // runs one byte over.
    const std::vector<std::uint8_t> data(20, 0x40);
    std::array<std::uint8_t, 16> a{}, b{}, c{}, d{};
    std::array<std::uint8_t, 15> tooShort{};
    EXPECT_THROW(Bc7Decoder::Decode(data, 5, a, b, c, d), OutOfRangeError);
    EXPECT_THROW(Bc7Decoder::Decode(data, -1, a, b, c, d), OutOfRangeError);
    EXPECT_THROW(Bc7Decoder::Decode(data, 0, a, b, c, tooShort), OutOfRangeError);
    EXPECT_NO_THROW(Bc7Decoder::Decode(data, 4, a, b, c, d));
}

TEST(Bc7Decoder, SupportingFormulas) {
    EXPECT_EQ(Bc7Decoder::Blend(0, 255, 21), 84);
    EXPECT_EQ(Bc7Decoder::Blend(10, 10, 37), 10);
    EXPECT_EQ(Bc7Decoder::Weight(2, 2), 43);
    EXPECT_EQ(Bc7Decoder::Weight(3, 4), 37);
    EXPECT_EQ(Bc7Decoder::Weight(4, 15), 64);
    EXPECT_TRUE(Bc7Decoder::IsAnchor(0, 6, 1, 0));
    EXPECT_FALSE(Bc7Decoder::IsAnchor(15, 6, 1, 0));
    EXPECT_TRUE(Bc7Decoder::IsAnchor(15, 1, 2, 0));
    EXPECT_TRUE(Bc7Decoder::IsAnchor(2, 1, 2, 17));
    // With three subsets, shape 1 has its anchors at pixels 0, 3 and 8. Pixel 15 is an anchor of
    // shape 0 but not of this one.
    EXPECT_TRUE(Bc7Decoder::IsAnchor(8, 0, 3, 1));
    EXPECT_FALSE(Bc7Decoder::IsAnchor(15, 0, 3, 1));
}

}  // namespace
}  // namespace vesk::conversion
