// The SIMD form of the ETC2 and EAC searches. Every candidate, table,
// pixel and modifier of the plain search is still tried; only the way the
// errors are computed differs, and the result is the same bytes:
//
// - Errors are computed for all tables at once, one table per lane.
// - A pixel's squared error |x - q|^2 is replaced by |q|^2 - 2 x.q: the
//   dropped |x|^2 is the same for every table and modifier of a pixel, and
//   summed over a whole block it is the same for every candidate, so every
//   comparison (and every tie) comes out as before.
// - The arithmetic is in float: every value is an integer below 2^24, so
//   each product and sum is exact.
// - Only the error of each table is searched in SIMD; the modifier indices
//   of the winning tables are then chosen by the plain integer rule.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "conversion/etc2_search.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "conversion/etc2_encoder.h"
#include "conversion/etc2_search.h"

#ifndef VESK_ETC2_SEARCH_SHARED
#define VESK_ETC2_SEARCH_SHARED
namespace vesk::conversion::etc2 {

// The modifier tables transposed, so that one load gives one modifier index
// of consecutive tables.
struct Tables {
    alignas(64) float intensity[4][8];
    alignas(64) float alpha[8][16];
    Tables() {
        for (int t = 0; t < 8; ++t) {
            for (int m = 0; m < 4; ++m) intensity[m][t] = static_cast<float>(Etc2Encoder::Intensity[t][m]);
        }
        for (int t = 0; t < 16; ++t) {
            for (int m = 0; m < 8; ++m) alpha[m][t] = static_cast<float>(Etc2Encoder::AlphaModifiers[t][m]);
        }
    }
};

inline const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// Index of the first smallest of `count` values.
inline int FirstSmallest(const float* values, int count) {
    int best = 0;
    for (int i = 1; i < count; ++i) {
        if (values[i] < values[best]) best = i;
    }
    return best;
}

}  // namespace vesk::conversion::etc2
#endif

HWY_BEFORE_NAMESPACE();
namespace vesk::conversion {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::CappedTag<float, 8>;
using V = hn::Vec<D>;

// Best table and its error (offset by the half's constant) for one half
// with the given base colour.
void SearchHalf(const float* r, const float* g, const float* b, const std::int32_t base[3],
                std::int32_t& table, std::int64_t& error) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    const etc2::Tables& tables = etc2::GetTables();
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255.0f);
    const V br = hn::Set(d, static_cast<float>(base[0]));
    const V bg = hn::Set(d, static_cast<float>(base[1]));
    const V bb = hn::Set(d, static_cast<float>(base[2]));
    alignas(64) float sums[8];
    for (std::size_t tc = 0; tc < 8; tc += n) {
        V q2r[4], q2g[4], q2b[4], qq[4];
        for (int m = 0; m < 4; ++m) {
            const V modifier = hn::LoadU(d, tables.intensity[m] + tc);
            const V qr = hn::Min(hn::Max(hn::Add(br, modifier), zero), top);
            const V qg = hn::Min(hn::Max(hn::Add(bg, modifier), zero), top);
            const V qb = hn::Min(hn::Max(hn::Add(bb, modifier), zero), top);
            qq[m] = hn::MulAdd(qb, qb, hn::MulAdd(qg, qg, hn::Mul(qr, qr)));
            q2r[m] = hn::Add(qr, qr);
            q2g[m] = hn::Add(qg, qg);
            q2b[m] = hn::Add(qb, qb);
        }
        V sum = zero;
        for (int i = 0; i < 8; ++i) {
            const V xr = hn::Set(d, r[i]);
            const V xg = hn::Set(d, g[i]);
            const V xb = hn::Set(d, b[i]);
            V e[4];
            for (int m = 0; m < 4; ++m) {
                e[m] = hn::NegMulAdd(xb, q2b[m], hn::NegMulAdd(xg, q2g[m], hn::NegMulAdd(xr, q2r[m], qq[m])));
            }
            sum = hn::Add(sum, hn::Min(hn::Min(e[0], e[1]), hn::Min(e[2], e[3])));
        }
        hn::StoreU(sum, d, sums + tc);
    }
    table = etc2::FirstSmallest(sums, 8);
    error = static_cast<std::int64_t>(sums[table]);
}

void SearchColour(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                  std::uint8_t* output) {
    const std::uint8_t* rgb[3] = {red, green, blue};
    std::int32_t bestLevel[2][3] = {};
    std::int32_t bestTable[2] = {};
    std::int32_t bestFlip = 0;
    bool bestDifferential = false;
    std::int64_t bestError = 0;
    bool have = false;
    for (int flip = 0; flip < 2; ++flip) {
        // The half's pixels and channel sums, shared by both modes.
        alignas(32) float px[2][3][8];
        std::int32_t average[2][3];
        for (int half = 0; half < 2; ++half) {
            for (int ch = 0; ch < 3; ++ch) {
                std::int32_t sum = 0;
                for (int i = 0; i < 8; ++i) {
                    const std::uint8_t v = rgb[ch][Etc2Encoder::HalfPixel(flip, half, i)];
                    px[half][ch][i] = v;
                    sum += v;
                }
                average[half][ch] = sum / 8;
            }
        }
        // Base colours of the individual mode's halves and their results,
        // reused when the differential mode lands on the same colour.
        std::int32_t seenBase[2][3] = {};
        std::int32_t seenTable[2] = {};
        std::int64_t seenError[2] = {};
        for (int differential = 0; differential < 2; ++differential) {
            const int bits = differential ? 5 : 4;
            std::int32_t level[2][3];
            for (int half = 0; half < 2; ++half) {
                for (int ch = 0; ch < 3; ++ch) level[half][ch] = Etc2Encoder::Level(average[half][ch], bits);
            }
            if (differential) {
                for (int ch = 0; ch < 3; ++ch) Etc2Encoder::InDeltaRange(level[1][ch], level[0][ch]);
            }
            std::int32_t table[2];
            std::int64_t error = 0;
            for (int half = 0; half < 2; ++half) {
                std::int32_t base[3];
                for (int ch = 0; ch < 3; ++ch) base[ch] = Etc2Encoder::Expand(level[half][ch], bits);
                std::int64_t halfError;
                if (differential && base[0] == seenBase[half][0] && base[1] == seenBase[half][1] &&
                    base[2] == seenBase[half][2]) {
                    table[half] = seenTable[half];
                    halfError = seenError[half];
                } else {
                    SearchHalf(px[half][0], px[half][1], px[half][2], base, table[half], halfError);
                    if (!differential) {
                        for (int ch = 0; ch < 3; ++ch) seenBase[half][ch] = base[ch];
                        seenTable[half] = table[half];
                        seenError[half] = halfError;
                    }
                }
                error += halfError;
            }
            if (!have || error < bestError) {
                have = true;
                bestError = error;
                bestFlip = flip;
                bestDifferential = differential != 0;
                for (int half = 0; half < 2; ++half) {
                    bestTable[half] = table[half];
                    for (int ch = 0; ch < 3; ++ch) bestLevel[half][ch] = level[half][ch];
                }
            }
        }
    }
    const int bits = bestDifferential ? 5 : 4;
    std::int32_t index[16];
    for (int half = 0; half < 2; ++half) {
        std::int32_t base[3];
        for (int ch = 0; ch < 3; ++ch) base[ch] = Etc2Encoder::Expand(bestLevel[half][ch], bits);
        for (int i = 0; i < 8; ++i) {
            const int p = Etc2Encoder::HalfPixel(bestFlip, half, i);
            std::int64_t error;
            index[p] = BestColourIndex(rgb, p, base, bestTable[half], error);
        }
    }
    Etc2Encoder::Write(output, Etc2ColourBits(bestLevel, bestTable, index, bestFlip, bestDifferential));
}

void SearchAlpha(const std::uint8_t* alpha, std::uint8_t* output) {
    std::int32_t base;
    std::int32_t multiplier;
    EacAlphaFrame(alpha, base, multiplier);
    const D d;
    const std::size_t n = hn::Lanes(d);
    const etc2::Tables& tables = etc2::GetTables();
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255.0f);
    const V vbase = hn::Set(d, static_cast<float>(base));
    const V vmul = hn::Set(d, static_cast<float>(multiplier));
    float values[16];
    for (int p = 0; p < 16; ++p) values[p] = alpha[p];
    alignas(64) float sums[16];
    for (std::size_t tc = 0; tc < 16; tc += n) {
        V vv[8], w[8];
        for (int m = 0; m < 8; ++m) {
            const V v = hn::Min(hn::Max(hn::MulAdd(hn::LoadU(d, tables.alpha[m] + tc), vmul, vbase), zero), top);
            vv[m] = hn::Mul(v, v);
            w[m] = hn::Add(v, v);
        }
        V sum = zero;
        for (int p = 0; p < 16; ++p) {
            const V a = hn::Set(d, values[p]);
            V e[8];
            for (int m = 0; m < 8; ++m) e[m] = hn::NegMulAdd(a, w[m], vv[m]);
            const V low = hn::Min(hn::Min(e[0], e[1]), hn::Min(e[2], e[3]));
            const V high = hn::Min(hn::Min(e[4], e[5]), hn::Min(e[6], e[7]));
            sum = hn::Add(sum, hn::Min(low, high));
        }
        hn::StoreU(sum, d, sums + tc);
    }
    const int table = etc2::FirstSmallest(sums, 16);
    std::int32_t index[16];
    for (int p = 0; p < 16; ++p) {
        std::int64_t error;
        index[p] = BestAlphaIndex(alpha[p], base, multiplier, table, error);
    }
    Etc2Encoder::Write(output, EacAlphaBits(base, multiplier, table, index));
}

}  // namespace HWY_NAMESPACE
}  // namespace vesk::conversion
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vesk::conversion {

HWY_EXPORT(SearchColour);
HWY_EXPORT(SearchAlpha);

void Etc2SearchColour(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                      std::uint8_t* output) {
    HWY_DYNAMIC_DISPATCH(SearchColour)(red, green, blue, output);
}

void Etc2SearchAlpha(const std::uint8_t* alpha, std::uint8_t* output) {
    HWY_DYNAMIC_DISPATCH(SearchAlpha)(alpha, output);
}

}  // namespace vesk::conversion
#endif
