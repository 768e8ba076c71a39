#include "conversion/crc32.h"

#include "core/byte_reader.h"

namespace vesk::conversion {

namespace {

std::array<std::uint32_t, 256> BuildCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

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

}  // namespace

const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = BuildCrcTable();
    return table;
}

std::uint32_t UpdateCrcBytewise(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
    const auto& table = CrcTable();
    for (std::size_t i = 0; i < count; ++i) reg = table[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint32_t UpdateCrc(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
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

}  // namespace vesk::conversion
