/*
 * Packs 4x4 pixel blocks into 64-bit words, written most significant byte first. The colour path
 * averages each half of the block, quantises the averages to levels, tries the intensity tables
 * against them and keeps the layout with the smallest squared error. The alpha path fixes a base
 * and multiplier from the value range and then searches only the modifier table. The scalar
 * encoders run these steps here, while the block and batch encoders pass a PixelBatch to the
 * search functions of etc2_search.h. Bounds are checked only in EncodeColour, EncodeAlpha and
 * Write; the other entry points trust their pointers.
 */
#include "conversion/etc2_encoder.h"

#include "conversion/etc2_search.h"
#include "core/errors.h"

namespace vesk::conversion {

// A modifier's position in its row is the index stored in the block, so reordering a row would
// change what the written bits mean.
const std::int32_t Etc2Encoder::Intensity[8][4] = {
    {2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},   {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};

const std::int32_t Etc2Encoder::AlphaModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

// The division drops the remainder: eight values summing to 807 give 100.
std::int32_t Etc2Encoder::Average(const std::uint8_t* channel, std::int32_t flip, std::int32_t half) {
    std::int32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += channel[HalfPixel(flip, half, i)];
    return sum / 8;
}

// Pulls `second` in place to within -4 to 3 of `first`, the span that the three bits kept by Delta
// can hold. With first 10 and second 20 the difference 10 is cut to 3, so second becomes 13.
bool Etc2Encoder::InDeltaRange(std::int32_t& second, std::int32_t first) {
    const std::int32_t difference = second - first;
    if (difference < -4 || difference > 3) second = Clamp(first + Clamp(difference, -4, 3), 0, 31);
    return true;
}

namespace {

void CheckInput(std::span<const std::uint8_t> channel) {
    if (channel.size() < 16) throw OutOfRangeError();
}

void CheckOutput(std::span<std::uint8_t> output, std::int32_t offset) {
    // The sign is tested before the cast, since a negative offset would turn into a huge unsigned
    // value. Adding 8 after the cast keeps an offset near the 32-bit maximum from overflowing.
    if (offset < 0 || static_cast<std::size_t>(offset) + 8 > output.size()) throw OutOfRangeError();
}

// One colour candidate of the plain search: levels, tables and indices of
// both halves, and the total error.
struct Candidate {
    // Indexed by half, then channel. The values are quantised, 0-31 in differential mode and 0-15
    // otherwise, so they need Expand before being compared with pixels.
    std::int32_t level[2][3];
    std::int32_t table[2];
    std::int32_t index[16];  // modifier index per input pixel
    // Sum of squared differences over all 16 pixels and three channels.
    std::int64_t error;
};

// Measures one pairing of flip and mode. Flip 0 splits the block into left and right halves, flip
// 1 into top and bottom.
Candidate MeasureScalar(const std::uint8_t* rgb[3], std::int32_t flip, bool differential) {
    Candidate c{};
    for (int half = 0; half < 2; ++half) {
        for (int ch = 0; ch < 3; ++ch) {
            // An average of 100 becomes level 12 with 5 bits, which expands to 99, or level 6 with
            // 4 bits, which expands to 102.
            c.level[half][ch] = Etc2Encoder::Level(Etc2Encoder::Average(rgb[ch], flip, half), differential ? 5 : 4);
        }
    }
    if (differential) {
        // Must come before the error is measured, so that the tables and indices are chosen for
        // the levels that are really stored.
        for (int ch = 0; ch < 3; ++ch) Etc2Encoder::InDeltaRange(c.level[1][ch], c.level[0][ch]);
    }
    // Once the levels are fixed the halves share nothing, so the best table of each half together
    // gives the smallest error for this candidate.
    for (int half = 0; half < 2; ++half) {
        std::int32_t base[3];
        for (int ch = 0; ch < 3; ++ch) base[ch] = Etc2Encoder::Expand(c.level[half][ch], differential ? 5 : 4);
        std::int64_t bestTableError = -1;
        for (int t = 0; t < 8; ++t) {
            std::int64_t tableError = 0;
            std::int32_t chosen[8];
            for (int i = 0; i < 8; ++i) {
                std::int64_t best;
                chosen[i] = BestColourIndex(rgb, Etc2Encoder::HalfPixel(flip, half, i), base, t, best);
                tableError += best;
            }
            // The strict comparison keeps the lowest table on a tie; changing it would change the
            // output bytes.
            if (bestTableError < 0 || tableError < bestTableError) {
                bestTableError = tableError;
                c.table[half] = t;
                for (int i = 0; i < 8; ++i) c.index[Etc2Encoder::HalfPixel(flip, half, i)] = chosen[i];
            }
        }
        c.error += bestTableError;
    }
    return c;
}

}  // namespace

// One modifier shifts all three channels together, and Squared clamps each result to 0-255. With a
// base of 255 in every channel, +2 and +8 therefore give the same error, and the lower index wins.
std::int32_t BestColourIndex(const std::uint8_t* const rgb[3], std::int32_t pixel, const std::int32_t base[3],
                             std::int32_t table, std::int64_t& error) {
    std::int32_t chosen = 0;
    // Real errors are never negative, so -1 marks that nothing has been measured yet.
    error = -1;
    for (int m = 0; m < 4; ++m) {
        const std::int32_t modifier = Etc2Encoder::Intensity[table][m];
        std::int64_t e = 0;
        for (int ch = 0; ch < 3; ++ch) e += Etc2Encoder::Squared(rgb[ch][pixel], base[ch] + modifier);
        if (error < 0 || e < error) {
            error = e;
            chosen = m;
        }
    }
    return chosen;
}

// For value 110, base 100, multiplier 2 and table 0, index 5 adds 5 * 2 and matches exactly, so
// the error is 0.
std::int32_t BestAlphaIndex(std::int32_t value, std::int32_t base, std::int32_t multiplier, std::int32_t table,
                            std::int64_t& error) {
    std::int32_t chosen = 0;
    error = -1;
    for (int m = 0; m < 8; ++m) {
        const std::int64_t e = Etc2Encoder::Squared(value, base + Etc2Encoder::AlphaModifiers[table][m] * multiplier);
        if (error < 0 || e < error) {
            error = e;
            chosen = m;
        }
    }
    return chosen;
}

// Fills the upper 32 bits. Fields are joined by OR without masking, so a level or table that is
// too large would spill into its neighbour.
std::uint64_t Etc2ColourHeader(const std::int32_t level[2][3], const std::int32_t table[2], std::int32_t flip,
                               bool differential) {
    std::uint64_t block = 0;
    if (differential) {
        for (int ch = 0; ch < 3; ++ch) {
            const int shift = 59 - 8 * ch;
            block |= std::uint64_t(level[0][ch]) << shift;
            // Levels 12 and 10 give a delta of -2, stored as 6, so the channel's byte is 12 * 8 +
            // 6 = 102.
            block |= std::uint64_t(Etc2Encoder::Delta(level[1][ch], level[0][ch])) << (shift - 3);
        }
    } else {
        for (int ch = 0; ch < 3; ++ch) {
            const int shift = 60 - 8 * ch;
            block |= std::uint64_t(level[0][ch]) << shift;
            block |= std::uint64_t(level[1][ch]) << (shift - 4);
        }
    }
    block |= std::uint64_t(table[0]) << 37;
    block |= std::uint64_t(table[1]) << 34;
    if (differential) block |= std::uint64_t{1} << 33;
    if (flip) block |= std::uint64_t{1} << 32;
    return block;
}

std::uint64_t Etc2ColourBits(const std::int32_t level[2][3], const std::int32_t table[2],
                             const std::int32_t index[16], std::int32_t flip, bool differential) {
    std::uint64_t block = Etc2ColourHeader(level, table, flip, differential);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int m = index[y * 4 + x];
            // Input runs row by row but the block numbers pixels column by column. The pixel at x
            // 3, y 1 is input entry 7 and j 13, so its index bits land at 13 and 29.
            const int j = x * 4 + y;
            block |= std::uint64_t(m & 1) << j;
            block |= std::uint64_t(m >> 1) << (j + 16);
        }
    }
    return block;
}

std::uint64_t EacAlphaBits(std::int32_t base, std::int32_t multiplier, std::int32_t table,
                           const std::int32_t index[16]) {
    std::uint64_t block = std::uint64_t(base) << 56;
    block |= std::uint64_t(multiplier) << 52;
    block |= std::uint64_t(table) << 48;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int j = x * 4 + y;
            // Pixel 0 takes the highest three of the 48 index bits, 45-47, and pixel 15 the
            // lowest, 0-2.
            block |= std::uint64_t(index[y * 4 + x]) << (45 - 3 * j);
        }
    }
    return block;
}

void EacAlphaFrame(const std::uint8_t* alpha, std::int32_t& base, std::int32_t& multiplier) {
    std::int32_t low = 255;
    std::int32_t high = 0;
    for (int p = 0; p < 16; ++p) {
        low = alpha[p] < low ? alpha[p] : low;
        high = alpha[p] > high ? alpha[p] : high;
    }
    // The range divided by 18, rounded up: low 40 and high 100 give multiplier 4 and base 70. A
    // flat block would give 0, which the clamp raises to 1, and the full range of 255 gives
    // exactly 15.
    multiplier = Etc2Encoder::Clamp((high - low + 17) / 18, 1, 15);
    base = (low + high + 1) / 2;
}

void Etc2Encoder::EncodeColourScalar(const std::uint8_t* red, const std::uint8_t* green,
                                     const std::uint8_t* blue, std::uint8_t* output) {
    const std::uint8_t* rgb[3] = {red, green, blue};
    Candidate best{};
    std::int32_t bestFlip = 0;
    bool bestDifferential = false;
    bool have = false;
    for (int flip = 0; flip < 2; ++flip) {
        for (int differential = 0; differential < 2; ++differential) {
            const Candidate c = MeasureScalar(rgb, flip, differential != 0);
            // Ties keep the earlier candidate, so flip 0 precedes flip 1 and individual mode
            // precedes differential.
            if (!have || c.error < best.error) {
                best = c;
                bestFlip = flip;
                bestDifferential = differential != 0;
                have = true;
            }
        }
    }
    WriteBlock(output, Etc2ColourBits(best.level, best.table, best.index, bestFlip, bestDifferential));
}

void Etc2Encoder::EncodeAlphaScalar(const std::uint8_t* alpha, std::uint8_t* output) {
    std::int32_t base;
    std::int32_t multiplier;
    EacAlphaFrame(alpha, base, multiplier);
    std::int64_t bestError = -1;
    std::int32_t bestTable = 0;
    std::int32_t bestIndex[16] = {};
    // Base and multiplier stay the same for every table. A flat block is still matched exactly,
    // because table 13 has a zero modifier.
    for (int t = 0; t < 16; ++t) {
        std::int64_t error = 0;
        std::int32_t index[16];
        for (int p = 0; p < 16; ++p) {
            std::int64_t best;
            index[p] = BestAlphaIndex(alpha[p], base, multiplier, t, best);
            error += best;
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestTable = t;
            for (int p = 0; p < 16; ++p) bestIndex[p] = index[p];
        }
    }
    WriteBlock(output, EacAlphaBits(base, multiplier, bestTable, bestIndex));
}

void Etc2Encoder::Write(std::span<std::uint8_t> output, std::int32_t offset, std::uint64_t block) {
    CheckOutput(output, offset);
    WriteBlock(output.data() + offset, block);
}

void Etc2Encoder::EncodeColourBlocks(const PixelBatch& batch, std::size_t count, std::uint8_t* output,
                                     std::size_t stride) {
    Etc2SearchColours(batch, count, output, stride);
}

void Etc2Encoder::EncodeAlphaBlocks(const PixelBatch& batch, std::size_t count, std::uint8_t* output,
                                    std::size_t stride) {
    Etc2SearchAlphas(batch, count, output, stride);
}

void Etc2Encoder::EncodeColourBlock(const std::uint8_t* red, const std::uint8_t* green,
                                    const std::uint8_t* blue, std::uint8_t* output) {
    // The zero fill gives the 15 unused slots defined values, which the search reads as well.
    PixelBatch batch{};
    for (int p = 0; p < 16; ++p) {
        batch.Channel[0][p][0] = red[p];
        batch.Channel[1][p][0] = green[p];
        batch.Channel[2][p][0] = blue[p];
    }
    Etc2SearchColours(batch, 1, output, 8);
}

void Etc2Encoder::EncodeAlphaBlock(const std::uint8_t* alpha, std::uint8_t* output) {
    PixelBatch batch{};
    for (int p = 0; p < 16; ++p) batch.Channel[3][p][0] = alpha[p];
    Etc2SearchAlphas(batch, 1, output, 8);
}

void Etc2Encoder::EncodeColour(std::span<const std::uint8_t> red, std::span<const std::uint8_t> green,
                               std::span<const std::uint8_t> blue, std::span<std::uint8_t> output,
                               std::int32_t offset) {
    // All checks run before encoding, so a call that throws leaves the output untouched.
    CheckInput(red);
    CheckInput(green);
    CheckInput(blue);
    CheckOutput(output, offset);
    EncodeColourBlock(red.data(), green.data(), blue.data(), output.data() + offset);
}

void Etc2Encoder::EncodeAlpha(std::span<const std::uint8_t> alpha, std::span<std::uint8_t> output,
                              std::int32_t offset) {
    CheckInput(alpha);
    CheckOutput(output, offset);
    EncodeAlphaBlock(alpha.data(), output.data() + offset);
}

}  // namespace vesk::conversion
