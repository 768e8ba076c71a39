/*
 * Checks the ETC2 encoder at three levels: known blocks against exact bytes, helper formulas
 * against hand-worked values, and the SIMD search against the scalar one. The small builders make
 * 4x4 channels, and Colour and Alpha wrap the bounds-checked entry points so that a result
 * compares as eight bytes. The random tests use fixed seeds, so a failing block number names the
 * same block on the next run. In the last test the scalar results are computed first and serve as
 * the reference for each instruction set, block by block and then batched.
 */
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion/etc2_encoder.h"
#include "core/errors.h"

namespace vesk::conversion {
namespace {

using Block = std::array<std::uint8_t, 16>;
using Bytes8 = std::array<std::uint8_t, 8>;

Block Uniform(std::uint8_t v) {
    Block b;
    b.fill(v);
    return b;
}

// Pixel (x, y) is entry y * 4 + x.
Block ByColumn(std::uint8_t left, std::uint8_t right) {
    Block b;
    for (int p = 0; p < 16; ++p) b[p] = p % 4 < 2 ? left : right;
    return b;
}

// Here p / 4 is the row, so entries 0-7 get top and 8-15 get bottom; in ByColumn p % 4 is the
// column.
Block ByRow(std::uint8_t top, std::uint8_t bottom) {
    Block b;
    for (int p = 0; p < 16; ++p) b[p] = p / 4 < 2 ? top : bottom;
    return b;
}

// The buffer holds exactly one block, so offset 0 is the one offset that fits.
Bytes8 Colour(const Block& r, const Block& g, const Block& b) {
    std::vector<std::uint8_t> out(8);
    Etc2Encoder::EncodeColour(r, g, b, out, 0);
    Bytes8 result;
    std::copy(out.begin(), out.end(), result.begin());
    return result;
}

Bytes8 Alpha(const Block& a) {
    std::vector<std::uint8_t> out(8);
    Etc2Encoder::EncodeAlpha(a, out, 0);
    Bytes8 result;
    std::copy(out.begin(), out.end(), result.begin());
    return result;
}

TEST(Etc2Encoder, ColourWorkedExamples) {
    struct Case {
        std::string name;
        Block grey;
        Bytes8 expected;
    };
    // Bytes 0-2 hold two 4-bit levels per channel here, byte 3 the tables and the mode and flip
    // bits, bytes 4-7 the selectors. For grey 100 the level is 6, which expands to 102; selector 2
    // of table 0 subtracts 2 and hits 100 exactly. Black takes the same selector and clamps at 0,
    // while white takes selector 0, +2, and clamps at 255.
    const std::vector<Case> cases = {
        {"uniform 100", Uniform(100), {0x66, 0x66, 0x66, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
        {"black", Uniform(0), {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
        {"white", Uniform(255), {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"black columns 0-1, white 2-3", ByColumn(0, 255), {0x0F, 0x0F, 0x0F, 0x00, 0x00, 0xFF, 0x00, 0x00}},
        // Flip 0 reaches error 0 first (level 7, table 7), so flip 1 never wins.
        {"black rows 0-1, white 2-3", ByRow(0, 255), {0x77, 0x77, 0x77, 0xFC, 0x33, 0x33, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Colour(c.grey, c.grey, c.grey), c.expected) << c.name;
    }
}

TEST(Etc2Encoder, AlphaWorkedExamples) {
    // Base 255, multiplier 1, table 0, then sixteen 3-bit selectors of value 4 (binary 100
    // repeated gives 92 49 24). Selector 4 adds 2, which clamps back to 255. For 0 below, selector
    // 0 subtracts 3 and clamps to 0.
    EXPECT_EQ(Alpha(Uniform(255)), (Bytes8{0xFF, 0x10, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24}));
    EXPECT_EQ(Alpha(Uniform(0)), (Bytes8{0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    const Bytes8 rows = Alpha(ByRow(0, 255));
    EXPECT_EQ(rows[0], 128);       // base
    // The multiplier is the high four bits, so 15 is its largest value; the table number in the
    // low four bits is left open.
    EXPECT_EQ(rows[1] >> 4, 15);   // multiplier
}

TEST(Etc2Encoder, WritesOnlyItsEightBytes) {
    // The filler 0xAB differs from the bytes expected of the encoder, so an untouched byte can be
    // told from a written one. The alpha block at 16 ends exactly at the buffer's end and must be
    // accepted.
    std::vector<std::uint8_t> out(24, 0xAB);
    const Block grey = Uniform(100);
    Etc2Encoder::EncodeColour(grey, grey, grey, out, 8);
    Etc2Encoder::EncodeAlpha(grey, out, 16);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0xAB) << i;
    EXPECT_EQ(out[8], 0x66);
}

TEST(Etc2Encoder, RangesOutsideTheArraysAreRejected) {
    const Block grey = Uniform(1);
    // One entry short of a block: the call still compiles, so the length has to be caught at run
    // time.
    const std::array<std::uint8_t, 15> shortChannel{};
    std::vector<std::uint8_t> out(8);
    // Eight bytes from offset 1 would need nine; the alpha call at offset 4 below would need
    // twelve.
    EXPECT_THROW(Etc2Encoder::EncodeColour(grey, grey, grey, out, 1), OutOfRangeError);
    EXPECT_THROW(Etc2Encoder::EncodeColour(grey, grey, grey, out, -1), OutOfRangeError);
    EXPECT_THROW(Etc2Encoder::EncodeColour(grey, shortChannel, grey, out, 0), OutOfRangeError);
    EXPECT_THROW(Etc2Encoder::EncodeAlpha(shortChannel, out, 0), OutOfRangeError);
    EXPECT_THROW(Etc2Encoder::EncodeAlpha(grey, out, 4), OutOfRangeError);
}

TEST(Etc2Encoder, SupportingFormulas) {
    // 100 * 15 / 255 is 5.88, which rounds to 6.
    EXPECT_EQ(Etc2Encoder::Level(100, 4), 6);
    EXPECT_EQ(Etc2Encoder::Level(255, 5), 31);
    // The top bits are repeated below the level: 28 * 8 + 28 / 4 = 231. With four bits, 14 * 16 +
    // 14 = 238.
    EXPECT_EQ(Etc2Encoder::Expand(28, 5), 231);
    EXPECT_EQ(Etc2Encoder::Expand(14, 4), 238);
    EXPECT_EQ(Etc2Encoder::Delta(24, 28), 4);  // -4 as three bits
    // 10 + 300 is clamped to 255 before the difference is taken, hence 255 - 10 = 245.
    EXPECT_EQ(Etc2Encoder::Squared(10, 300), 245 * 245);
    std::vector<std::uint8_t> written(10);
    // The value goes out highest byte first, and the zeros at both ends of the buffer show that
    // its neighbours stay untouched.
    Etc2Encoder::Write(written, 1, 0x0102030405060708ull);
    EXPECT_EQ(written, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_THROW(Etc2Encoder::Write(written, 3, 0), OutOfRangeError);
    // Half pixels: flip 0 runs down columns 0-1 (half 0) and 2-3 (half 1),
    // flip 1 along rows 0-1 and 2-3.
    EXPECT_EQ(Etc2Encoder::HalfPixel(0, 0, 1), 4);
    EXPECT_EQ(Etc2Encoder::HalfPixel(0, 1, 4), 3);
    EXPECT_EQ(Etc2Encoder::HalfPixel(1, 0, 1), 1);
    EXPECT_EQ(Etc2Encoder::HalfPixel(1, 1, 4), 12);
    struct DeltaCase {
        std::int32_t second, first, expected;
    };
    // The second level is pulled into first - 4 to first + 3, the span of a 3-bit signed
    // difference. From 2, level 10 becomes 5; from 9, level 0 becomes 5; the other three already
    // fit and keep their value.
    for (const DeltaCase& c : std::vector<DeltaCase>{{10, 2, 5}, {0, 9, 5}, {31, 30, 31}, {3, 0, 3}, {0, 4, 0}}) {
        std::int32_t second = c.second;
        // The level is adjusted in place through the argument, so the next check reads the
        // variable and not the return value.
        EXPECT_TRUE(Etc2Encoder::InDeltaRange(second, c.first));
        EXPECT_EQ(second, c.expected) << c.second << " from " << c.first;
    }
}

// The differential mode must never produce a block that an ETC2 decoder
// reads as T, H or planar: base plus difference stays in 0-31 per channel.
TEST(Etc2Encoder, DifferentialBlocksStayInRange) {
    std::mt19937 random(7);
    int differential = 0;
    for (int n = 0; n < 4000; ++n) {
        Block r, g, b;
        // Halves of very different colour push the second level far away.
        const bool columns = n % 2 != 0;
        const int centre[2] = {static_cast<int>(random() % 256), static_cast<int>(random() % 256)};
        for (int p = 0; p < 16; ++p) {
            const int half = columns ? (p % 4) / 2 : (p / 4) / 2;
            r[p] = static_cast<std::uint8_t>(std::clamp(centre[half] + static_cast<int>(random() % 9) - 4, 0, 255));
            // Green takes the other half's centre, so it steps down between the halves where red
            // steps up.
            g[p] = static_cast<std::uint8_t>(centre[1 - half]);
            b[p] = static_cast<std::uint8_t>(std::clamp(centre[half] / 2 + static_cast<int>(random() % 5), 0, 255));
        }
        const Bytes8 out = Colour(r, g, b);
        // Bit 1 of byte 3 marks the differential mode. Without it the colour bytes hold two
        // separate 4-bit levels, and there is no sum to check.
        if (!(out[3] & 2)) continue;
        ++differential;
        for (int ch = 0; ch < 3; ++ch) {
            const int base = out[ch] >> 3;
            int delta = out[ch] & 7;
            // Values 4 to 7 stand for -4 to -1. A byte 0xE4 gives base 28 and delta 4, read as -4,
            // so the second level is 24.
            if (delta >= 4) delta -= 8;
            EXPECT_GE(base + delta, 0);
            EXPECT_LE(base + delta, 31);
        }
    }
    // Without this the test would also pass if no block had used the differential mode.
    EXPECT_GT(differential, 0);
}

// Inputs that exercise ties, clamping at both ends, equal halves and noise.
std::vector<Block> StressChannels(std::mt19937& random, int count) {
    std::vector<Block> blocks;
    for (int n = 0; n < count; ++n) {
        Block b;
        // The kinds take turns by index, which SimdSearchEqualsPlainSearch relies on when it pairs
        // channels.
        const int kind = n % 6;
        const int centre = static_cast<int>(random() % 256);
        for (int p = 0; p < 16; ++p) {
            int v = 0;
            switch (kind) {
                case 0: v = static_cast<int>(random() % 256); break;
                case 1: v = centre; break;
                case 2: v = centre + static_cast<int>(random() % 7) - 3; break;
                case 3: v = (random() % 2) ? 0 : 255; break;
                // A slope from -39 to +60 around the centre, so a centre near either end of the
                // range gets clamped in part of the block.
                case 4: v = centre + (p % 4) * 20 - (p / 4) * 13; break;
                default: v = (random() % 4) ? centre : static_cast<int>(random() % 256); break;
            }
            b[p] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Blocks whose base colours sit near 0 or 255, so that modifiers clamp in
// some channels only, and blocks whose candidates tie.
struct Pixels {
    std::uint8_t Red[16], Green[16], Blue[16], Alpha[16];
};

std::vector<Pixels> EdgeBlocks(std::mt19937& random, int count) {
    std::vector<Pixels> blocks;
    for (int n = 0; n < count; ++n) {
        Pixels b{};
        // Pointers into the local block let one loop fill the four channels; push_back then copies
        // the finished pixels.
        std::uint8_t* channels[4] = {b.Red, b.Green, b.Blue, b.Alpha};
        for (int ch = 0; ch < 4; ++ch) {
            // Each channel draws its own kind, so one block can clamp in red while green and blue
            // stay in mid-range.
            const int kind = static_cast<int>(random() % 5);
            // Kind 0 centres on 0-23 and kind 1 on 231-255. With the later spread of -8 to +8,
            // many of these pixels cross the edge and are clamped.
            const int centre = kind == 0 ? static_cast<int>(random() % 24) : kind == 1 ? 231 + static_cast<int>(random() % 25)
                                                                             : static_cast<int>(random() % 256);
            for (int p = 0; p < 16; ++p) {
                int v = centre;
                if (kind == 2) v += static_cast<int>(random() % 3) - 1;        // near-uniform: many equal errors
                if (kind == 3) v = (p + n) % 2 ? 0 : 255;                     // two extremes
                if (kind <= 1) v += static_cast<int>(random() % 17) - 8;      // by an edge
                if (kind == 4 && random() % 3 == 0) v = static_cast<int>(random() % 256);
                channels[ch][p] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Every instruction set the search is compiled for and this machine runs
// (AVX-512, AVX2, SSE4, NEON, SVE, ...) must give the plain search's bytes,
// block by block and in batches of every length, where lanes hold
// unrelated blocks. The sets that ran are printed and recorded, so that a
// run that fell back to scalar code shows.
TEST(Etc2Encoder, SimdSearchEqualsPlainSearch) {
    std::mt19937 random(2024);
    const std::vector<Block> channels = StressChannels(random, 6000);
    // The strides 1, 7, 13 and 19 share no factor with 6000, so each channel uses each stress
    // block once. They also leave remainder 1 when divided by 6, so the four channels of a block
    // have consecutive kinds: block 0 takes entries 0, 1, 2 and 3, block 1 takes 1, 8, 15 and 22.
    auto rgb = [&](std::size_t n, int ch) { return channels[(n * (1 + 6 * ch) + ch) % channels.size()].data(); };
    std::vector<Pixels> blocks(channels.size());
    for (std::size_t n = 0; n < channels.size(); ++n) {
        std::copy_n(rgb(n, 0), 16, blocks[n].Red);
        std::copy_n(rgb(n, 1), 16, blocks[n].Green);
        std::copy_n(rgb(n, 2), 16, blocks[n].Blue);
        std::copy_n(rgb(n, 3), 16, blocks[n].Alpha);
    }
    const std::vector<Pixels> edges = EdgeBlocks(random, 6000);
    blocks.insert(blocks.end(), edges.begin(), edges.end());

    // Each entry is laid out as colour in bytes 0-7 and alpha in bytes 8-15; the fast and batched
    // results use the same layout, so whole entries can be compared.
    std::vector<std::array<std::uint8_t, 16>> plain(blocks.size());
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const Pixels& b = blocks[n];
        Etc2Encoder::EncodeColourScalar(b.Red, b.Green, b.Blue, plain[n].data());
        Etc2Encoder::EncodeAlphaScalar(b.Alpha, plain[n].data() + 8);
    }
    std::string targets;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits Highway's dispatch to this one target, so the encoder calls below run its code
        // and not the best set of the machine.
        hwy::SetSupportedTargetsForTest(target);
        if (!targets.empty()) targets += ' ';
        targets += hwy::TargetName(target);
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            const Pixels& b = blocks[n];
            std::array<std::uint8_t, 16> fast{};
            Etc2Encoder::EncodeColourBlock(b.Red, b.Green, b.Blue, fast.data());
            Etc2Encoder::EncodeAlphaBlock(b.Alpha, fast.data() + 8);
            ASSERT_EQ(fast, plain[n]) << hwy::TargetName(target) << ", block " << n;
        }
        // Batches of 1 to 16 blocks, one after the other; slots past a
        // batch's count keep the pixels of earlier batches.
        std::vector<std::array<std::uint8_t, 16>> out(blocks.size());
        Etc2Encoder::PixelBatch batch{};
        std::size_t length = 1;
        // The step first += length runs before length changes, so batches start at 0, 1, 3, 6 and
        // so on, and after 16 the length returns to 1.
        for (std::size_t first = 0; first < blocks.size(); first += length, length = length % 16 + 1) {
            // The last batch may be cut short: with 12000 blocks it starts at 11996 with length 8
            // and takes 4.
            const std::size_t count = std::min(length, blocks.size() - first);
            for (std::size_t k = 0; k < count; ++k) {
                const Pixels& b = blocks[first + k];
                const std::uint8_t* channels[4] = {b.Red, b.Green, b.Blue, b.Alpha};
                for (int ch = 0; ch < 4; ++ch) {
                    // The block index comes last, so the same pixel of neighbouring blocks lies
                    // side by side, one per lane.
                    for (int p = 0; p < 16; ++p) batch.Channel[ch][p][k] = channels[ch][p];
                }
            }
            // The stride of 16 steps from entry to entry of out. Colour is written second, so if
            // it ran past its eight bytes it would spoil the alpha already there and fail the
            // comparison.
            Etc2Encoder::EncodeAlphaBlocks(batch, count, out[first].data() + 8, 16);
            Etc2Encoder::EncodeColourBlocks(batch, count, out[first].data(), 16);
        }
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            ASSERT_EQ(out[n], plain[n]) << hwy::TargetName(target) << ", batched block " << n;
        }
    }
    // Zero lifts the restriction, so later tests in this process get the normal dispatch again.
    hwy::SetSupportedTargetsForTest(0);
    std::printf("SIMD targets checked: %s\n", targets.c_str());
    ::testing::Test::RecordProperty("simd_targets", targets);
    // With no targets the loop body would not have run and nothing would have been compared.
    EXPECT_FALSE(targets.empty());
}

}  // namespace
}  // namespace vesk::conversion
