#include "conversion/crc32.h"

#include "core/byte_reader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk::conversion {

namespace {

// slices[k][n] is the register change of byte n followed by k zero bytes.
struct Slices {
    std::array<std::array<std::uint32_t, 256>, 8> t;
    Slices() {
        t[0] = CrcTable();
        for (std::size_t k = 1; k < 8; ++k)
            for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};

const Slices& SliceTables() {
    static const Slices slices;
    return slices;
}

#if defined(__x86_64__)
// Carry-less multiplication folding (the method of Intel's white paper "Fast
// CRC Computation for Generic Polynomials Using PCLMULQDQ"): four 128-bit
// lanes are folded over 64 bytes at a time, then into one lane, then reduced
// to 32 bits by a Barrett step. The constants are powers of x modulo the
// reflected polynomial. Takes a multiple of 16 bytes, at least 64.
#define VESK_FOLDING __attribute__((target("pclmul,sse4.1")))

VESK_FOLDING inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x times x^(k.lo) and x^(k.hi), the 128-bit lane moved forward, plus the next data.
VESK_FOLDING inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

VESK_FOLDING std::uint32_t UpdateCrcFolded(std::uint32_t reg, const std::uint8_t* data,
                                                                      std::size_t count) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
    data += 64;
    count -= 64;
    while (count >= 64) {
        x1 = Fold(x1, k1k2, Load(data));
        x2 = Fold(x2, k1k2, Load(data + 16));
        x3 = Fold(x3, k1k2, Load(data + 32));
        x4 = Fold(x4, k1k2, Load(data + 48));
        data += 64;
        count -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (count >= 16) {
        x1 = Fold(x1, k3k4, Load(data));
        data += 16;
        count -= 16;
    }
    // 128 to 64 bits, then to 32, adding the 32 zero bits of the final step.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool HasFolding() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

std::uint32_t UpdateCrcBytewise(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
    const auto& table = CrcTable();
    for (std::size_t i = 0; i < count; ++i) reg = table[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint32_t UpdateCrcEightBytes(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
    const auto& t = SliceTables().t;
    while (count >= 8) {
        std::uint32_t lo = core::LoadU32LE(data) ^ reg;
        std::uint32_t hi = core::LoadU32LE(data + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        count -= 8;
    }
    return UpdateCrcBytewise(reg, data, count);
}

std::uint32_t UpdateCrc(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
#if defined(__x86_64__)
    if (count >= 64 && HasFolding()) {
        std::size_t folded = count & ~std::size_t{15};
        reg = UpdateCrcFolded(reg, data, folded);
        data += folded;
        count -= folded;
    }
#endif
    return UpdateCrcEightBytes(reg, data, count);
}

}  // namespace vesk::conversion
