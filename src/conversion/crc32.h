#pragma once
// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, register
// starting at all ones, complemented at the end. The functions here carry
// the register between calls: start with kCrcStart, feed chunks, finish with
// FinishCrc.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::conversion {

inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;
inline constexpr std::uint32_t FinishCrc(std::uint32_t reg) { return ~reg; }

// The 256-entry lookup table: entry n is the register change of byte n.
constexpr std::array<std::uint32_t, 256> BuildCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Built once, when the program is compiled.
inline constexpr std::array<std::uint32_t, 256> kCrcTable = BuildCrcTable();
inline const std::array<std::uint32_t, 256>& CrcTable() { return kCrcTable; }

// The table form, one byte at a time: the reference that every faster form
// must match.
std::uint32_t UpdateCrcBytewise(std::uint32_t reg, const std::uint8_t* data, std::size_t count);

// The fast form, giving exactly the values of the table form: carry-less
// multiplication folding where the processor offers it, else eight bytes a
// step over eight tables derived from the table.
std::uint32_t UpdateCrc(std::uint32_t reg, const std::uint8_t* data, std::size_t count);
// The eight-bytes-a-step form alone (the fallback of UpdateCrc).
std::uint32_t UpdateCrcEightBytes(std::uint32_t reg, const std::uint8_t* data, std::size_t count);

// The finished CRC of one buffer.
inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t count) {
    return FinishCrc(UpdateCrc(kCrcStart, data, count));
}

}  // namespace vesk::conversion
