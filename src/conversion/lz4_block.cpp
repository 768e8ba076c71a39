/*
 * Decoding walks the block as token, literals, distance and match, checking lengths against what
 * is left of both arrays before it copies. Encoding writes one sequence that ends after its
 * literals, which the decoder accepts as the end of a block.
 */
#include "conversion/lz4_block.h"

#include <cstring>

#include "core/errors.h"

namespace vesk::conversion {

namespace {

[[noreturn]] void Outside() { throw OutOfRangeError("LZ4 block reads or writes outside its arrays."); }

}  // namespace

Bytes Lz4Block::Decompress(ByteSpan source, std::int32_t offset, std::int32_t length, std::int32_t decompressedLength) {
    if (offset < 0 || length < 0 || decompressedLength < 0) Outside();
    // No sequence gives more than 255 bytes per input byte: a longer
    // declared length is not what the block holds, and the zero-filled
    // array would take memory that nothing in the store backs.
    if (decompressedLength > 255LL * length) Outside();
    Bytes out(static_cast<std::size_t>(decompressedLength));
    const std::size_t size = source.size();
    // Widened before adding, since the sum of two large 32-bit values could overflow.
    const std::size_t end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(length);
    std::size_t ip = static_cast<std::size_t>(offset);
    std::size_t op = 0;

    auto next = [&]() -> std::uint8_t {
        if (ip >= size) Outside();
        return source[ip++];
    };
    // A nibble of 15 means more length bytes follow, up to and including the first below 255: 15,
    // 255, 10 gives 280.
    auto extend = [&](std::size_t count) {
        if (count != 15) return count;
        for (;;) {
            std::uint8_t b = next();
            count += b;
            if (b != 255) return count;
        }
    };

    while (ip < end) {
        std::uint8_t token = next();
        std::size_t literals = extend(token >> 4);
        // Neither subtraction can wrap: next() leaves ip at most size, and op never passes
        // out.size().
        if (literals > size - ip || literals > out.size() - op) Outside();
        if (literals) std::memcpy(out.data() + op, source.data() + ip, literals);
        ip += literals;
        op += literals;
        // The last sequence has no match part, so the block may end here.
        if (ip >= end) break;
        std::size_t distance = next();
        distance |= static_cast<std::size_t>(next()) << 8;
        // Matches are stored less 4, the shortest length.
        std::size_t match = extend(token & 15) + 4;
        if (distance > op || match > out.size() - op) Outside();
        // Byte by byte: an overlapping copy repeats the bytes just written.
        std::uint8_t* dst = out.data() + op;
        const std::uint8_t* src = dst - distance;
        for (std::size_t i = 0; i < match; ++i) dst[i] = src[i];
        op += match;
    }
    return out;
}

Bytes Lz4Block::CompressLiteral(ByteSpan data) {
    const std::size_t n = data.size();
    Bytes out;
    out.reserve(n + n / 255 + 16);
    if (n < 15) {
        out.push_back(static_cast<std::uint8_t>(n * 16));
    } else {
        out.push_back(0xF0);
        std::size_t rest = n - 15;
        while (rest >= 255) {
            out.push_back(255);
            rest -= 255;
        }
        // Written even when zero, because the decoder reads on until a byte below 255: 270 bytes
        // give 0xF0, 255, 0.
        out.push_back(static_cast<std::uint8_t>(rest));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace vesk::conversion
