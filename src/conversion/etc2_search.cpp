// The SIMD form of the ETC2 and EAC searches. Every candidate, table,
// pixel and modifier of the plain search is still tried; only the way the
// errors are computed differs, and the result is the same bytes.
//
// Colour: one block per lane, so that no step needs a sum across lanes.
// - For a base colour b and a modifier d that clamps no channel, a pixel's
//   squared error is |x - b|^2 - 2 d u + 3 d^2 with u = sum over channels of
//   (x - b): |x - b|^2 is the same for every table and modifier of the half
//   and is added once per half, so a modifier costs one multiply-add per
//   pixel, and a pair +d, -d only 3 d^2 - 2 d |u|.
// - Whether a modifier clamps is known from the base alone (the largest
//   and smallest channel against 0 and 255); where it clamps in any lane,
//   that modifier's error is taken in full: -2 x.(q - b) + |q|^2 - |b|^2
//   with q the clamped colour, which differs from |x - q|^2 by the same
//   |x - b|^2.
// - The arithmetic is in float: every value is an integer below 2^24, so
//   each product and sum is exact and every comparison (and tie) comes out
//   as in the plain search.
// - The modifier indices are then chosen for the winning candidate only, by
//   the plain rule.
//
// Alpha: errors for all tables at once, one table per lane, in the same
// |q|^2 - 2 x q form; the indices are then chosen under the winning table.
// A block of one alpha value takes the plain search's result for that
// value, computed once.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "conversion/etc2_search.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "conversion/etc2_encoder.h"
#include "conversion/etc2_search.h"

#ifndef VESK_ETC2_SEARCH_SHARED
#define VESK_ETC2_SEARCH_SHARED
namespace vesk::conversion::etc2 {

// Blocks per colour group: vectors are capped at this many lanes.
constexpr std::size_t kMaxLanes = 16;

// The alpha modifiers transposed, so that one load gives one index of
// consecutive tables.
struct AlphaTables {
    // Rows of 32, so that a vector of any lane count may load past table
    // 15; those lanes are dropped.
    alignas(64) float alpha[8][32] = {};
    AlphaTables() {
        for (int t = 0; t < 16; ++t) {
            for (int m = 0; m < 8; ++m) alpha[m][t] = static_cast<float>(Etc2Encoder::AlphaModifiers[t][m]);
        }
    }
};

inline const AlphaTables& GetAlphaTables() {
    static const AlphaTables tables;
    return tables;
}

// The blocks of 16 equal alpha values (fully opaque and fully transparent
// areas are common), encoded once by the plain search.
struct UniformAlpha {
    std::uint8_t block[256][8];
    UniformAlpha() {
        for (int v = 0; v < 256; ++v) {
            std::uint8_t alpha[16];
            std::fill(alpha, alpha + 16, static_cast<std::uint8_t>(v));
            Etc2Encoder::EncodeAlphaScalar(alpha, block[v]);
        }
    }
};

inline const UniformAlpha& GetUniformAlpha() {
    static const UniformAlpha uniform;
    return uniform;
}

// Input entry of the i-th pixel of each half, by flip.
constexpr int kHalfPixels[2][2][8] = {
    {{0, 4, 8, 12, 1, 5, 9, 13}, {2, 6, 10, 14, 3, 7, 11, 15}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}},
};

}  // namespace vesk::conversion::etc2
#endif

HWY_BEFORE_NAMESPACE();
namespace vesk::conversion {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::CappedTag<float, etc2::kMaxLanes>;
using V = hn::Vec<D>;

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

// The pixels of one group of blocks, one block per lane.
struct ColourGroup {
    alignas(64) float x[3][16][etc2::kMaxLanes];  // channel, input pixel, lane
    alignas(64) float sum[16][etc2::kMaxLanes];   // r + g + b per pixel
};

// The structs of vectors below are made with `= {}`, which initialises
// their members in the function that makes them: their implicit
// constructors would be compiled without the target's options, and g++
// cannot inline NEON's vector constructor into them.

// Sums over one half of a group: per channel, and of the squared pixels.
struct HalfSums {
    V channel[3];
    V squares;
};

// The pixels of one half, relative to its base colour, per lane.
struct HalfPixels {
    const ColourGroup* g;
    V u[8];                // sum over channels of x - b
    V absU[8];
    float highest;  // the largest and smallest base channel of all lanes
    float lowest;
};

// Error of modifier d per pixel, up to the half's constant |x - b|^2, when
// it clamps in no lane: 3 d^2 - 2 d u. Given |u| and d > 0 it is the
// smaller error of +d and -d. Merged into `best` (assigned when `first`).
template <bool first>
HWY_INLINE void KeepLinear(D d, const V u[8], float modifier, V best[8]) {
    const V twice = hn::Set(d, 2 * modifier);
    const V square = hn::Set(d, 3 * modifier * modifier);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const V e = hn::NegMulAdd(u[i], twice, square);
        best[i] = first ? e : hn::Min(best[i], e);
    }
}

// A modifier that clamps in some lane: with w = q - b per channel, q the
// clamped colour, error - |x - b|^2 = |q|^2 - |b|^2 - 2 x.w = w.(2b + w) - 2 x.w.
template <int flip, int half, bool first>
HWY_INLINE void KeepClamped(D d, const HalfPixels& h, const V base[3], float modifier, V best[8]) {
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255.0f);
    const V m = hn::Set(d, modifier);
    V w[3];
    V constant = zero;
    for (int ch = 0; ch < 3; ++ch) {
        w[ch] = hn::Sub(hn::Min(hn::Max(hn::Add(base[ch], m), zero), top), base[ch]);
        constant = hn::MulAdd(w[ch], hn::MulAdd(hn::Set(d, 2.0f), base[ch], w[ch]), constant);
        w[ch] = hn::Mul(w[ch], hn::Set(d, -2.0f));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int p = etc2::kHalfPixels[flip][half][i];
        const V e = hn::MulAdd(w[0], hn::Load(d, h.g->x[0][p]),
                               hn::MulAdd(w[1], hn::Load(d, h.g->x[1][p]), hn::MulAdd(w[2], hn::Load(d, h.g->x[2][p]), constant)));
        best[i] = first ? e : hn::Min(best[i], e);
    }
}

template <int flip, int half, bool first>
HWY_INLINE void KeepSize(D d, const HalfPixels& h, const V base[3], float size, V best[8]) {
    const bool upFree = h.highest + size <= 255.0f;
    const bool downFree = h.lowest - size >= 0.0f;
    if (upFree && downFree) {
        KeepLinear<first>(d, h.absU, size, best);
        return;
    }
    if (upFree) {
        KeepLinear<first>(d, h.u, size, best);
    } else {
        KeepClamped<flip, half, first>(d, h, base, size, best);
    }
    if (downFree) {
        KeepLinear<false>(d, h.u, -size, best);
    } else {
        KeepClamped<flip, half, false>(d, h, base, -size, best);
    }
}

// Best table (the first of the smallest error) of one half and its full
// error, per lane.
template <int flip, int half>
HWY_INLINE void SearchHalf(D d, const ColourGroup& g, const HalfSums& sums, const V base[3], V& error, V& table) {
    constexpr const int* pixels = etc2::kHalfPixels[flip][half];
    // The half's constant: sum of |x - b|^2 = sum |x|^2 - 2 b.X + 8 |b|^2.
    V bx = hn::Zero(d);
    V bb = hn::Zero(d);
    for (int ch = 0; ch < 3; ++ch) {
        bx = hn::MulAdd(base[ch], sums.channel[ch], bx);
        bb = hn::MulAdd(base[ch], base[ch], bb);
    }
    const V constant = hn::MulAdd(hn::Set(d, 8.0f), bb, hn::NegMulAdd(hn::Set(d, 2.0f), bx, sums.squares));

    HalfPixels h = {};
    const V total = hn::Add(hn::Add(base[0], base[1]), base[2]);
    h.g = &g;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        h.u[i] = hn::Sub(hn::Load(d, g.sum[pixels[i]]), total);
        h.absU[i] = hn::Abs(h.u[i]);
    }
    h.highest = hn::GetLane(hn::MaxOfLanes(d, hn::Max(hn::Max(base[0], base[1]), base[2])));
    h.lowest = hn::GetLane(hn::MinOfLanes(d, hn::Min(hn::Min(base[0], base[1]), base[2])));

    for (std::int32_t t = 0; t < 8; ++t) {
        V best[8];
        KeepSize<flip, half, true>(d, h, base, static_cast<float>(Etc2Encoder::Intensity[t][0]), best);
        KeepSize<flip, half, false>(d, h, base, static_cast<float>(Etc2Encoder::Intensity[t][1]), best);
        const V e = hn::Add(hn::Add(hn::Add(best[0], best[1]), hn::Add(best[2], best[3])),
                            hn::Add(hn::Add(best[4], best[5]), hn::Add(best[6], best[7])));
        if (t == 0) {
            error = e;
            table = hn::Zero(d);
            continue;
        }
        const auto smaller = hn::Lt(e, error);
        error = hn::IfThenElse(smaller, e, error);
        table = hn::IfThenElse(smaller, hn::Set(d, static_cast<float>(t)), table);
    }
    error = hn::Add(error, constant);
}

// The levels of one flip: level[mode][half][channel], mode 0 individual
// (4 bits), 1 differential (5 bits, second half pulled into range).
HWY_INLINE void Levels(D d, const HalfSums sums[2], V level[2][2][3]) {
    const V eighth = hn::Set(d, 0.125f);
    const V rounding = hn::Set(d, 127.0f);
    const V scale = hn::Set(d, 255.0f);
    for (int half = 0; half < 2; ++half) {
        for (int ch = 0; ch < 3; ++ch) {
            // Sums are integers up to 2040: the floors are exact.
            const V average = hn::Floor(hn::Mul(sums[half].channel[ch], eighth));
            for (int mode = 0; mode < 2; ++mode) {
                const V top = hn::Set(d, mode ? 31.0f : 15.0f);
                // A correctly rounded quotient of integers below 2^13 by
                // 255 never rounds across an integer, so its floor is the
                // integer division.
                level[mode][half][ch] = hn::Floor(hn::Div(hn::MulAdd(average, top, rounding), scale));
            }
        }
    }
    for (int ch = 0; ch < 3; ++ch) {
        const V first = level[1][0][ch];
        const V difference = hn::Min(hn::Max(hn::Sub(level[1][1][ch], first), hn::Set(d, -4.0f)), hn::Set(d, 3.0f));
        level[1][1][ch] = hn::Min(hn::Max(hn::Add(first, difference), hn::Zero(d)), hn::Set(d, 31.0f));
    }
}

HWY_INLINE V Expand(D d, V level, int mode) {
    if (mode == 0) return hn::Mul(level, hn::Set(d, 17.0f));
    return hn::MulAdd(level, hn::Set(d, 8.0f), hn::Floor(hn::Mul(level, hn::Set(d, 0.25f))));
}

// Searches the blocks of slots start to start + Lanes(d) - 1, one per
// lane, and writes those of slots first to end - 1.
void SearchColourGroup(D d, const Etc2Encoder::PixelBatch& batch, std::size_t start, std::size_t first,
                       std::size_t end, std::uint8_t* output, std::size_t stride) {
    const std::size_t n = hn::Lanes(d);
    const hn::Rebind<std::int32_t, D> d32;
    const hn::Rebind<std::uint8_t, D> d8;
    ColourGroup g;
    for (int p = 0; p < 16; ++p) {
        V sum = hn::Zero(d);
        for (int ch = 0; ch < 3; ++ch) {
            const V v = hn::ConvertTo(d, hn::PromoteTo(d32, hn::LoadU(d8, &batch.Channel[ch][p][start])));
            hn::Store(v, d, g.x[ch][p]);
            sum = hn::Add(sum, v);
        }
        hn::Store(sum, d, g.sum[p]);
    }

    V bestError = hn::Zero(d);
    V bestFlip = hn::Zero(d);
    V bestMode = hn::Zero(d);
    V bestTable[2] = {hn::Zero(d), hn::Zero(d)};
    V bestLevel[2][3];
    bool have = false;
    for (int flip = 0; flip < 2; ++flip) {
        HalfSums sums[2] = {};
        for (int half = 0; half < 2; ++half) {
            const int* pixels = etc2::kHalfPixels[flip][half];
            for (int ch = 0; ch < 3; ++ch) {
                V s = hn::Zero(d);
                for (int i = 0; i < 8; ++i) s = hn::Add(s, hn::Load(d, g.x[ch][pixels[i]]));
                sums[half].channel[ch] = s;
            }
            V squares = hn::Zero(d);
            for (int i = 0; i < 8; ++i) {
                for (int ch = 0; ch < 3; ++ch) {
                    const V v = hn::Load(d, g.x[ch][pixels[i]]);
                    squares = hn::MulAdd(v, v, squares);
                }
            }
            sums[half].squares = squares;
        }
        V level[2][2][3];
        Levels(d, sums, level);
        for (int mode = 0; mode < 2; ++mode) {
            V total = hn::Zero(d);
            V table[2] = {hn::Zero(d), hn::Zero(d)};  // set by SearchHalf; zeroed so that g++ -O3 can see it
            for (int half = 0; half < 2; ++half) {
                V base[3];
                for (int ch = 0; ch < 3; ++ch) base[ch] = Expand(d, level[mode][half][ch], mode);
                V error;
                if (flip == 0) {
                    if (half == 0) SearchHalf<0, 0>(d, g, sums[half], base, error, table[half]);
                    else SearchHalf<0, 1>(d, g, sums[half], base, error, table[half]);
                } else {
                    if (half == 0) SearchHalf<1, 0>(d, g, sums[half], base, error, table[half]);
                    else SearchHalf<1, 1>(d, g, sums[half], base, error, table[half]);
                }
                total = hn::Add(total, error);
            }
            // Of equal candidates the earlier one stays.
            const auto take = have ? hn::Lt(total, bestError) : hn::FirstN(d, n);
            have = true;
            bestError = hn::IfThenElse(take, total, bestError);
            bestFlip = hn::IfThenElse(take, hn::Set(d, static_cast<float>(flip)), bestFlip);
            bestMode = hn::IfThenElse(take, hn::Set(d, static_cast<float>(mode)), bestMode);
            for (int half = 0; half < 2; ++half) {
                bestTable[half] = hn::IfThenElse(take, table[half], bestTable[half]);
                for (int ch = 0; ch < 3; ++ch) {
                    bestLevel[half][ch] = flip == 0 && mode == 0
                                              ? level[mode][half][ch]
                                              : hn::IfThenElse(take, level[mode][half][ch], bestLevel[half][ch]);
                }
            }
        }
    }

    // The modifier indices of the winning candidate by the plain rule: per
    // pixel the first index with the smallest true error.
    const hn::RebindToSigned<D> di;
    alignas(64) float tables[2][etc2::kMaxLanes];
    alignas(64) float modifiers[2][4][etc2::kMaxLanes];
    for (int half = 0; half < 2; ++half) {
        hn::Store(bestTable[half], d, tables[half]);
        for (std::size_t l = 0; l < n; ++l) {
            for (int m = 0; m < 4; ++m) {
                modifiers[half][m][l] = static_cast<float>(Etc2Encoder::Intensity[static_cast<int>(tables[half][l])][m]);
            }
        }
    }
    const auto differential = hn::Gt(bestMode, hn::Zero(d));
    V q[2][4][3];  // reconstructed colour by half, modifier index, channel
    for (int half = 0; half < 2; ++half) {
        for (int ch = 0; ch < 3; ++ch) {
            const V base =
                hn::IfThenElse(differential, Expand(d, bestLevel[half][ch], 1), Expand(d, bestLevel[half][ch], 0));
            for (int m = 0; m < 4; ++m) {
                q[half][m][ch] = hn::Min(hn::Max(hn::Add(base, hn::Load(d, modifiers[half][m])), hn::Zero(d)),
                                         hn::Set(d, 255.0f));
            }
        }
    }
    const auto flipped = hn::Gt(bestFlip, hn::Zero(d));
    auto word = hn::Zero(di);
    for (int p = 0; p < 16; ++p) {
        const int column = p % 4;
        const int row = p / 4;
        // The pixel's half: by column with flip 0, by row with flip 1.
        const bool byColumn = column >= 2;
        const bool byRow = row >= 2;
        const auto second = byColumn == byRow ? (byRow ? hn::FirstN(d, n) : hn::FirstN(d, 0))
                                              : (byRow ? flipped : hn::Not(flipped));
        V best = hn::Zero(d);
        V index = hn::Zero(d);
        for (int m = 0; m < 4; ++m) {
            V e = hn::Zero(d);
            for (int ch = 0; ch < 3; ++ch) {
                const V diff = hn::Sub(hn::Load(d, g.x[ch][p]), hn::IfThenElse(second, q[1][m][ch], q[0][m][ch]));
                e = hn::MulAdd(diff, diff, e);
            }
            if (m == 0) {
                best = e;
                continue;
            }
            const auto smaller = hn::Lt(e, best);
            best = hn::IfThenElse(smaller, e, best);
            index = hn::IfThenElse(smaller, hn::Set(d, static_cast<float>(m)), index);
        }
        // Pixel j = column * 4 + row holds the low bit of its index at bit
        // j and the high bit at bit j + 16.
        const int j = column * 4 + row;
        const auto chosen = hn::ConvertTo(di, index);
        word = hn::Or(word, hn::Or(hn::ShiftLeftSame(hn::And(chosen, hn::Set(di, 1)), j),
                                   hn::ShiftLeftSame(hn::ShiftRight<1>(chosen), j + 16)));
    }

    alignas(64) float flips[etc2::kMaxLanes];
    alignas(64) float modes[etc2::kMaxLanes];
    alignas(64) float levels[2][3][etc2::kMaxLanes];
    alignas(64) std::int32_t words[etc2::kMaxLanes];
    hn::Store(bestFlip, d, flips);
    hn::Store(bestMode, d, modes);
    hn::Store(word, di, words);
    for (int half = 0; half < 2; ++half) {
        for (int ch = 0; ch < 3; ++ch) hn::Store(bestLevel[half][ch], d, levels[half][ch]);
    }
    for (std::size_t l = first - start; l < end - start; ++l) {
        std::int32_t level[2][3];
        std::int32_t table[2];
        for (int half = 0; half < 2; ++half) {
            table[half] = static_cast<std::int32_t>(tables[half][l]);
            for (int ch = 0; ch < 3; ++ch) level[half][ch] = static_cast<std::int32_t>(levels[half][ch][l]);
        }
        const std::uint64_t header =
            Etc2ColourHeader(level, table, static_cast<std::int32_t>(flips[l]), modes[l] != 0);
        Etc2Encoder::WriteBlock(output + (start + l) * stride, header | static_cast<std::uint32_t>(words[l]));
    }
}

void SearchColours(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                   std::size_t stride) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    for (std::size_t first = 0; first < count; first += n) {
        // A lane count that does not divide the batch (possible with SVE)
        // lets the last group overlap the one before.
        const std::size_t start = std::min(first, Etc2Encoder::BatchBlocks - n);
        SearchColourGroup(d, batch, start, first, std::min(count, start + n), output, stride);
    }
}

// Table errors as integers with the table number in the low four bits, so
// that the smallest key holds the smallest error and, of equal errors, the
// first table. The errors are exact integers well inside 2^24 / 16.
template <class DI>
HWY_INLINE hn::Vec<DI> Keys(DI di, V errors, hn::Vec<DI> tables) {
    return hn::Or(hn::ShiftLeft<4>(hn::ConvertTo(di, errors)), tables);
}

void SearchAlpha(const std::uint8_t* alpha, std::uint8_t* output) {
    std::int32_t base;
    std::int32_t multiplier;
    EacAlphaFrame(alpha, base, multiplier);
    const D d;
    const std::size_t n = hn::Lanes(d);
    const etc2::AlphaTables& tables = etc2::GetAlphaTables();
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255.0f);
    const V vbase = hn::Set(d, static_cast<float>(base));
    const V vmul = hn::Set(d, static_cast<float>(multiplier));
    // A pixel at or above the base is nearest to index 0 (the negative
    // modifier closest to zero) or to one of the positive ones (4-7); a
    // pixel below it to one of the negative ones (0-3) or to index 4: the
    // reconstructed values rise with the modifier, clamped or not.
    alignas(64) float values[32];
    std::fill(values + 16, values + 32, 0.0f);
    float above[16];
    float below[16];
    int aboveCount = 0;
    int belowCount = 0;
    for (int p = 0; p < 16; ++p) {
        values[p] = alpha[p];
        // Without branches: which side a pixel falls on is not predictable.
        above[aboveCount] = alpha[p];
        below[belowCount] = alpha[p];
        aboveCount += alpha[p] >= base;
        belowCount += alpha[p] < base;
    }
    const hn::RebindToSigned<D> di;
    auto keys = hn::Set(di, 0x7FFFFFFF);
    for (std::size_t tc = 0; tc < 16; tc += n) {
        V vv[8], w[8];
        for (int m = 0; m < 8; ++m) {
            const V v = hn::Min(hn::Max(hn::MulAdd(hn::Load(d, tables.alpha[m] + tc), vmul, vbase), zero), top);
            vv[m] = hn::Mul(v, v);
            w[m] = hn::Add(v, v);
        }
        V sum = zero;
        for (int i = 0; i < aboveCount; ++i) {
            const V a = hn::Set(d, above[i]);
            const V e04 = hn::Min(hn::NegMulAdd(a, w[0], vv[0]), hn::NegMulAdd(a, w[4], vv[4]));
            const V e56 = hn::Min(hn::NegMulAdd(a, w[5], vv[5]), hn::NegMulAdd(a, w[6], vv[6]));
            sum = hn::Add(sum, hn::Min(hn::Min(e04, e56), hn::NegMulAdd(a, w[7], vv[7])));
        }
        for (int i = 0; i < belowCount; ++i) {
            const V a = hn::Set(d, below[i]);
            const V e01 = hn::Min(hn::NegMulAdd(a, w[0], vv[0]), hn::NegMulAdd(a, w[1], vv[1]));
            const V e23 = hn::Min(hn::NegMulAdd(a, w[2], vv[2]), hn::NegMulAdd(a, w[3], vv[3]));
            sum = hn::Add(sum, hn::Min(hn::Min(e01, e23), hn::NegMulAdd(a, w[4], vv[4])));
        }
        const auto tablesHere = hn::FirstN(di, 16 - tc);
        keys = hn::Min(keys, hn::IfThenElse(tablesHere, Keys(di, sum, hn::Iota(di, static_cast<std::int32_t>(tc))),
                                            hn::Set(di, 0x7FFFFFFF)));
    }
    const std::int32_t table = hn::GetLane(hn::MinOfLanes(di, keys)) & 15;

    // The plain rule for the indices under the chosen table, pixels in
    // lanes: each takes the first index with the smallest error.
    float reconstructed[8];
    for (int m = 0; m < 8; ++m) {
        reconstructed[m] = static_cast<float>(
            Etc2Encoder::Clamp(base + Etc2Encoder::AlphaModifiers[table][m] * multiplier, 0, 255));
    }
    alignas(64) std::int32_t index[32];
    for (std::size_t pc = 0; pc < 16; pc += n) {
        const V a = hn::Load(d, values + pc);
        V diff = hn::Sub(a, hn::Set(d, reconstructed[0]));
        V best = hn::Mul(diff, diff);
        auto chosen = hn::Zero(di);
        for (int m = 1; m < 8; ++m) {
            diff = hn::Sub(a, hn::Set(d, reconstructed[m]));
            const V e = hn::Mul(diff, diff);
            const auto smaller = hn::Lt(e, best);
            best = hn::IfThenElse(smaller, e, best);
            chosen = hn::IfThenElse(hn::RebindMask(di, smaller), hn::Set(di, m), chosen);
        }
        hn::Store(chosen, di, index + pc);
    }
    Etc2Encoder::WriteBlock(output, EacAlphaBits(base, multiplier, table, index));
}

void SearchAlphas(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                  std::size_t stride) {
    const etc2::UniformAlpha& uniform = etc2::GetUniformAlpha();
    for (std::size_t n = 0; n < count; ++n) {
        std::uint8_t alpha[16];
        bool same = true;
        for (int p = 0; p < 16; ++p) {
            alpha[p] = batch.Channel[3][p][n];
            same &= alpha[p] == alpha[0];
        }
        if (same) {
            std::memcpy(output + n * stride, uniform.block[alpha[0]], 8);
        } else {
            SearchAlpha(alpha, output + n * stride);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace vesk::conversion
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vesk::conversion {

HWY_EXPORT(SearchColours);
HWY_EXPORT(SearchAlphas);
HWY_EXPORT(TargetName);

void Etc2SearchColours(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                       std::size_t stride) {
    HWY_DYNAMIC_DISPATCH(SearchColours)(batch, count, output, stride);
}

void Etc2SearchAlphas(const Etc2Encoder::PixelBatch& batch, std::size_t count, std::uint8_t* output,
                      std::size_t stride) {
    HWY_DYNAMIC_DISPATCH(SearchAlphas)(batch, count, output, stride);
}

const char* Etc2SearchTarget() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace vesk::conversion
#endif
