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
// - With 16 lanes, the individual and the differential mode of a half are
//   searched in one vector (8 tables each).
// - The errors of the tables are searched first; the modifier indices are
//   then chosen for the winning tables only, by the plain rule (first index
//   with the smallest true error), with pixels in lanes.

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
    alignas(64) float intensityTwice[4][16];  // each row twice, for two searches in one vector
    alignas(64) float alpha[8][16];
    Tables() {
        for (int t = 0; t < 8; ++t) {
            for (int m = 0; m < 4; ++m) {
                intensity[m][t] = static_cast<float>(Etc2Encoder::Intensity[t][m]);
                intensityTwice[m][t] = intensity[m][t];
                intensityTwice[m][t + 8] = intensity[m][t];
            }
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

using D = hn::CappedTag<float, 16>;
using V = hn::Vec<D>;

// Paint colour of one modifier index per lane: |q|^2 and 2q per channel.
struct Paint {
    V qq, q2r, q2g, q2b;
};

HWY_INLINE Paint MakePaint(D d, V br, V bg, V bb, const float* modifiers) {
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255.0f);
    const V modifier = hn::LoadU(d, modifiers);
    const V qr = hn::Min(hn::Max(hn::Add(br, modifier), zero), top);
    const V qg = hn::Min(hn::Max(hn::Add(bg, modifier), zero), top);
    const V qb = hn::Min(hn::Max(hn::Add(bb, modifier), zero), top);
    return Paint{hn::MulAdd(qb, qb, hn::MulAdd(qg, qg, hn::Mul(qr, qr))), hn::Add(qr, qr), hn::Add(qg, qg),
                 hn::Add(qb, qb)};
}

HWY_INLINE V PaintError(const Paint& p, V xr, V xg, V xb) {
    return hn::NegMulAdd(xb, p.q2b, hn::NegMulAdd(xg, p.q2g, hn::NegMulAdd(xr, p.q2r, p.qq)));
}

// Errors of the tables in the lanes of one vector for one half: lane l
// tries modifiers mods[m * stride + l] on base colour (br, bg, bb), summed
// over the half's 8 pixels (r, g, b), each taking its best modifier.
HWY_INLINE V TableErrors(D d, const float* r, const float* g, const float* b, V br, V bg, V bb, const float* mods,
                         std::size_t stride) {
    const Paint p0 = MakePaint(d, br, bg, bb, mods);
    const Paint p1 = MakePaint(d, br, bg, bb, mods + stride);
    const Paint p2 = MakePaint(d, br, bg, bb, mods + 2 * stride);
    const Paint p3 = MakePaint(d, br, bg, bb, mods + 3 * stride);
    V sum = hn::Zero(d);
    for (int i = 0; i < 8; ++i) {
        const V xr = hn::Set(d, r[i]);
        const V xg = hn::Set(d, g[i]);
        const V xb = hn::Set(d, b[i]);
        const V e01 = hn::Min(PaintError(p0, xr, xg, xb), PaintError(p1, xr, xg, xb));
        const V e23 = hn::Min(PaintError(p2, xr, xg, xb), PaintError(p3, xr, xg, xb));
        sum = hn::Add(sum, hn::Min(e01, e23));
    }
    return sum;
}

// Table errors as integers with the table number in the low `bits` bits,
// so that the smallest key holds the smallest error and, of equal errors,
// the first table. The errors are exact integers well inside 2^24 / 2^bits.
template <class DI>
HWY_INLINE hn::Vec<DI> Keys(DI di, V errors, hn::Vec<DI> tables, int bits) {
    return hn::Or(hn::ShiftLeftSame(hn::ConvertTo(di, errors), bits), tables);
}

// The smallest key of a vector, split into table and error.
template <class DI>
HWY_INLINE void Smallest(DI di, hn::Vec<DI> keys, int bits, std::int32_t& table, std::int64_t& error) {
    const std::int32_t key = hn::GetLane(hn::MinOfLanes(di, keys));
    table = key & ((1 << bits) - 1);
    error = key >> bits;  // arithmetic: errors may be negative
}

// Best table and its error (offset by the half's constant) of one half for
// both modes at once: base[0] is the individual mode's base colour, base[1]
// the differential mode's.
HWY_INLINE void SearchHalf(const float* const px[3], const std::int32_t base[2][3], std::int32_t table[2],
                           std::int64_t error[2]) {
    const D d;
    const hn::RebindToSigned<D> di;
    const std::size_t n = hn::Lanes(d);
    const etc2::Tables& tables = etc2::GetTables();
    if (n >= 16) {
        // Lanes 0-7: the individual mode's tables, lanes 8-15 the
        // differential mode's.
        const auto low = hn::FirstN(d, 8);
        V lanes[3];
        for (int ch = 0; ch < 3; ++ch) {
            lanes[ch] = hn::IfThenElse(low, hn::Set(d, static_cast<float>(base[0][ch])),
                                       hn::Set(d, static_cast<float>(base[1][ch])));
        }
        const V sums = TableErrors(d, px[0], px[1], px[2], lanes[0], lanes[1], lanes[2], tables.intensityTwice[0], 16);
        const auto keys = Keys(di, sums, hn::And(hn::Iota(di, 0), hn::Set(di, 7)), 3);
        const auto lowKeys = hn::FirstN(di, 8);
        const auto none = hn::Set(di, 0x7FFFFFFF);
        Smallest(di, hn::IfThenElse(lowKeys, keys, none), 3, table[0], error[0]);
        Smallest(di, hn::IfThenElse(lowKeys, none, keys), 3, table[1], error[1]);
        return;
    }
    for (int mode = 0; mode < 2; ++mode) {
        const V br = hn::Set(d, static_cast<float>(base[mode][0]));
        const V bg = hn::Set(d, static_cast<float>(base[mode][1]));
        const V bb = hn::Set(d, static_cast<float>(base[mode][2]));
        auto keys = hn::Set(di, 0x7FFFFFFF);
        for (std::size_t tc = 0; tc < 8; tc += n) {
            const V sums = TableErrors(d, px[0], px[1], px[2], br, bg, bb, tables.intensity[0] + tc, 8);
            keys = hn::Min(keys, Keys(di, sums, hn::Iota(di, static_cast<std::int32_t>(tc)), 3));
        }
        Smallest(di, keys, 3, table[mode], error[mode]);
    }
}

// The plain rule for modifier indices, pixels in lanes: `pixels` pixels,
// `count` modifier indices, error(pixel chunk start, m) the true squared
// errors of the chunk's pixels under index m; each pixel takes the first
// index with the smallest error.
template <class DX, class Error>
HWY_INLINE void FirstBestIndices(DX d, std::size_t pixels, int count, Error error, std::int32_t* out) {
    const std::size_t n = hn::Lanes(d);
    for (std::size_t pc = 0; pc < pixels; pc += n) {
        auto best = error(pc, 0);
        auto index = hn::Zero(d);
        for (int m = 1; m < count; ++m) {
            const auto e = error(pc, m);
            const auto smaller = hn::Lt(e, best);
            best = hn::IfThenElse(smaller, e, best);
            index = hn::IfThenElse(smaller, hn::Set(d, static_cast<float>(m)), index);
        }
        alignas(64) float chosen[16];
        hn::StoreU(index, d, chosen);
        for (std::size_t i = 0; i < n; ++i) out[pc + i] = static_cast<std::int32_t>(chosen[i]);
    }
}

void HalfIndices(const float* const px[3], const std::int32_t base[3], std::int32_t table, std::int32_t out[8]) {
    const hn::CappedTag<float, 8> d;
    FirstBestIndices(d, 8, 4, [&](std::size_t pc, int m) {
        const std::int32_t modifier = Etc2Encoder::Intensity[table][m];
        auto e = hn::Zero(d);
        for (int ch = 0; ch < 3; ++ch) {
            const auto q = hn::Set(d, static_cast<float>(Etc2Encoder::Clamp(base[ch] + modifier, 0, 255)));
            const auto diff = hn::Sub(hn::LoadU(d, px[ch] + pc), q);
            e = hn::MulAdd(diff, diff, e);
        }
        return e;
    }, out);
}

void SearchColour(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                  std::uint8_t* output) {
    const std::uint8_t* rgb[3] = {red, green, blue};
    // The pixels as floats in input order (flip 1: half h is entries 8h to
    // 8h + 7) and transposed (flip 0: half h is columns 2h and 2h + 1).
    alignas(64) float straight[3][16];
    alignas(64) float transposed[3][16];
    std::int32_t average[2][2][3];
    {
        const hn::CappedTag<float, 16> df;
        const hn::Rebind<std::int32_t, decltype(df)> di;
        const hn::Rebind<std::uint8_t, decltype(df)> du;
        const std::size_t n = hn::Lanes(df);
        for (int ch = 0; ch < 3; ++ch) {
            for (std::size_t i = 0; i < 16; i += n) {
                hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(du, rgb[ch] + i))), df, straight[ch] + i);
            }
            for (int j = 0; j < 16; ++j) transposed[ch][j] = straight[ch][(j % 4) * 4 + j / 4];
            // Sums of the four 2x2 quarters give both flips' halves.
            const std::uint8_t* v = rgb[ch];
            const std::int32_t q00 = v[0] + v[1] + v[4] + v[5];
            const std::int32_t q01 = v[2] + v[3] + v[6] + v[7];
            const std::int32_t q10 = v[8] + v[9] + v[12] + v[13];
            const std::int32_t q11 = v[10] + v[11] + v[14] + v[15];
            average[0][0][ch] = (q00 + q10) / 8;
            average[0][1][ch] = (q01 + q11) / 8;
            average[1][0][ch] = (q00 + q01) / 8;
            average[1][1][ch] = (q10 + q11) / 8;
        }
    }
    auto halfPixels = [&](int flip, int half, int ch) {
        return (flip ? straight[ch] : transposed[ch]) + 8 * half;
    };
    std::int32_t bestLevel[2][3] = {};
    std::int32_t bestTable[2] = {};
    std::int32_t bestFlip = 0;
    bool bestDifferential = false;
    std::int64_t bestError = 0;
    bool have = false;
    for (int flip = 0; flip < 2; ++flip) {
        // level[mode][half][channel]; mode 0 individual, 1 differential.
        std::int32_t level[2][2][3];
        for (int mode = 0; mode < 2; ++mode) {
            for (int half = 0; half < 2; ++half) {
                for (int ch = 0; ch < 3; ++ch) {
                    level[mode][half][ch] = Etc2Encoder::Level(average[flip][half][ch], mode ? 5 : 4);
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch) Etc2Encoder::InDeltaRange(level[1][1][ch], level[1][0][ch]);
        std::int32_t table[2][2];  // [mode][half]
        std::int64_t error[2] = {0, 0};
        for (int half = 0; half < 2; ++half) {
            std::int32_t base[2][3];
            for (int mode = 0; mode < 2; ++mode) {
                for (int ch = 0; ch < 3; ++ch) base[mode][ch] = Etc2Encoder::Expand(level[mode][half][ch], mode ? 5 : 4);
            }
            const float* const pixels[3] = {halfPixels(flip, half, 0), halfPixels(flip, half, 1), halfPixels(flip, half, 2)};
            std::int32_t halfTable[2];
            std::int64_t halfError[2];
            SearchHalf(pixels, base, halfTable, halfError);
            for (int mode = 0; mode < 2; ++mode) {
                table[mode][half] = halfTable[mode];
                error[mode] += halfError[mode];
            }
        }
        for (int mode = 0; mode < 2; ++mode) {
            if (have && error[mode] >= bestError) continue;
            have = true;
            bestError = error[mode];
            bestFlip = flip;
            bestDifferential = mode != 0;
            for (int half = 0; half < 2; ++half) {
                bestTable[half] = table[mode][half];
                for (int ch = 0; ch < 3; ++ch) bestLevel[half][ch] = level[mode][half][ch];
            }
        }
    }
    const int bits = bestDifferential ? 5 : 4;
    std::int32_t index[16];
    for (int half = 0; half < 2; ++half) {
        std::int32_t base[3];
        for (int ch = 0; ch < 3; ++ch) base[ch] = Etc2Encoder::Expand(bestLevel[half][ch], bits);
        const float* const pixels[3] = {halfPixels(bestFlip, half, 0), halfPixels(bestFlip, half, 1),
                                        halfPixels(bestFlip, half, 2)};
        std::int32_t chosen[8];
        HalfIndices(pixels, base, bestTable[half], chosen);
        for (int i = 0; i < 8; ++i) index[etc2::kHalfPixels[bestFlip][half][i]] = chosen[i];
    }
    Etc2Encoder::WriteBlock(output, Etc2ColourBits(bestLevel, bestTable, index, bestFlip, bestDifferential));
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
    alignas(64) float values[16];
    for (int p = 0; p < 16; ++p) values[p] = alpha[p];
    const hn::RebindToSigned<D> di;
    auto keys = hn::Set(di, 0x7FFFFFFF);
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
            const V e01 = hn::Min(hn::NegMulAdd(a, w[0], vv[0]), hn::NegMulAdd(a, w[1], vv[1]));
            const V e23 = hn::Min(hn::NegMulAdd(a, w[2], vv[2]), hn::NegMulAdd(a, w[3], vv[3]));
            const V e45 = hn::Min(hn::NegMulAdd(a, w[4], vv[4]), hn::NegMulAdd(a, w[5], vv[5]));
            const V e67 = hn::Min(hn::NegMulAdd(a, w[6], vv[6]), hn::NegMulAdd(a, w[7], vv[7]));
            sum = hn::Add(sum, hn::Min(hn::Min(e01, e23), hn::Min(e45, e67)));
        }
        keys = hn::Min(keys, Keys(di, sum, hn::Iota(di, static_cast<std::int32_t>(tc)), 4));
    }
    std::int32_t table;
    std::int64_t error;
    Smallest(di, keys, 4, table, error);

    // The plain rule for the indices under the chosen table, 16 pixels in lanes.
    float reconstructed[8];
    for (int m = 0; m < 8; ++m) {
        reconstructed[m] = static_cast<float>(
            Etc2Encoder::Clamp(base + Etc2Encoder::AlphaModifiers[table][m] * multiplier, 0, 255));
    }
    std::int32_t index[16];
    FirstBestIndices(d, 16, 8, [&](std::size_t pc, int m) {
        const V diff = hn::Sub(hn::LoadU(d, values + pc), hn::Set(d, reconstructed[m]));
        return hn::Mul(diff, diff);
    }, index);
    Etc2Encoder::WriteBlock(output, EacAlphaBits(base, multiplier, table, index));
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
