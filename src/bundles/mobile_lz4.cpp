#include "bundles/mobile_lz4.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/byte_reader.h"
#include "core/errors.h"

namespace vesk::bundles {

namespace {

void CheckRange(std::size_t size, long long offset, long long length) {
    if (offset < 0 || length < 0 || static_cast<unsigned long long>(offset + length) > size) throw OutOfRangeError();
}

// Bytes of a length extension for a nibble value of `length`.
int ExtensionBytes(int length) { return length < 15 ? 0 : (length - 15) / 255 + 1; }

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// An inlined little-endian word for the search loop.
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Index of the first position in [pos, limit) where a and b differ, or limit.
int MatchEnd(const std::uint8_t* data, int pos, int cand, int limit) {
    if constexpr (std::endian::native == std::endian::little) {
        while (pos + 8 <= limit) {
            std::uint64_t diff = Load64(data + pos) ^ Load64(data + cand);
            if (diff) return pos + std::countr_zero(diff) / 8;
            pos += 8;
            cand += 8;
        }
    }
    while (pos < limit && data[pos] == data[cand]) {
        ++pos;
        ++cand;
    }
    return pos;
}

[[noreturn]] void Damaged(const char* message) { throw InvalidDataError(message); }

// Adds the extension bytes of a length nibble of 15; a 64-bit sum cannot
// overflow for any input of 32-bit length.
inline void ExtendLength(const std::uint8_t* in, long long& pos, long long end, long long& value, const char* message) {
    unsigned b;
    do {
        if (pos >= end) Damaged(message);
        b = in[pos++];
        value += b;
    } while (b == 255);
}

}  // namespace

int MobileLz4::MaxEncodedLength(int length) { return length + length / 255 + 16; }

std::uint32_t MobileLz4::ReadUInt32(ByteSpan input, int position) {
    CheckRange(input.size(), position, 4);
    return core::LoadU32LE(input.data() + position);
}

int MobileLz4::WriteLength(std::span<std::uint8_t> output, int written, int length) {
    if (length < 15) return written;
    int rest = length - 15;
    int count = rest / 255 + 1;
    CheckRange(output.size(), written, count);
    std::memset(output.data() + written, 255, static_cast<std::size_t>(count - 1));
    output[static_cast<std::size_t>(written + count - 1)] = static_cast<std::uint8_t>(rest % 255);
    return written + count;
}

int MobileLz4::WriteSequence(std::span<std::uint8_t> output, int written, ByteSpan input, int literalStart,
                             int literalLength, int distance, int matchLength) {
    // Short literals and a short match, with room to copy 16 bytes at once:
    // the common sequence, written without its extension logic.
    if (literalLength < 15 && matchLength >= MinMatch && matchLength - MinMatch < 15 && written >= 0 &&
        literalStart >= 0 && static_cast<std::size_t>(written) + 19 <= output.size() &&
        static_cast<std::size_t>(literalStart) + 16 <= input.size()) {
        std::uint8_t* out = output.data() + written;
        out[0] = static_cast<std::uint8_t>((literalLength << 4) | (matchLength - MinMatch));
        std::memcpy(out + 1, input.data() + literalStart, 16);
        out += 1 + literalLength;
        out[0] = static_cast<std::uint8_t>(distance);
        out[1] = static_cast<std::uint8_t>(distance >> 8);
        return written + 3 + literalLength;
    }
    long long need = 1LL + ExtensionBytes(literalLength) + literalLength;
    if (matchLength > 0) need += 2 + ExtensionBytes(matchLength - MinMatch);
    CheckRange(output.size(), written, need);
    CheckRange(input.size(), literalStart, literalLength);

    int litNibble = literalLength < 15 ? literalLength : 15;
    int matchNibble = matchLength > 0 ? (matchLength - MinMatch < 15 ? matchLength - MinMatch : 15) : 0;
    output[static_cast<std::size_t>(written)] = static_cast<std::uint8_t>((litNibble << 4) | matchNibble);
    int at = WriteLength(output, written + 1, literalLength);
    if (literalLength > 0)
        std::memcpy(output.data() + at, input.data() + literalStart, static_cast<std::size_t>(literalLength));
    at += literalLength;
    if (matchLength > 0) {
        output[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(distance);
        output[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>(distance >> 8);
        at = WriteLength(output, at + 2, matchLength - MinMatch);
    }
    return at;
}

int MobileLz4::Encode(ByteSpan input, int offset, int length, std::span<std::uint8_t> output,
                      std::span<std::int32_t> table) {
    CheckRange(input.size(), offset, length);
    if (table.size() < static_cast<std::size_t>(HashTableSize)) throw OutOfRangeError();
    std::memset(table.data(), 0, sizeof(std::int32_t) * HashTableSize);

    const int end = offset + length;
    int anchor = offset;
    int written = 0;
    if (end - MatchFindLimit <= offset) return WriteSequence(output, 0, input, offset, length, 0, 0);

    // The search reads only inside [offset, end): it stops at end - 13 and a
    // match never reaches past end - 5. (Writing a sequence may copy 16
    // literal bytes at once, still inside the input array.)
    const std::uint8_t* data = input.data();
    std::int32_t* hashes = table.data();
    const int searchEnd = end - MatchFindLimit;
    const int matchLimit = end - LastLiterals;
    int p = anchor;
    for (;;) {
        std::uint32_t v = Load32(data + p);
        std::uint32_t h = (v * 2654435761u) >> (32 - HashLog);
        // The table is larger than the first-level cache; fetch the slot of
        // a position a few steps on (p + 12 is still before the end).
        __builtin_prefetch(hashes + ((Load32(data + p + 8) * 2654435761u) >> (32 - HashLog)));
        int cand = hashes[h] - 1;
        hashes[h] = p + 1;
        // Tested without branches: on data that does not repeat, whether an
        // old entry is in reach is a coin toss that no predictor learns.
        const int inReach = static_cast<int>(cand >= offset) & static_cast<int>(p - cand <= MaxDistance);
        const int probe = p + inReach * (cand - p);
        if (((Load32(data + probe) ^ v) | static_cast<std::uint32_t>(inReach ^ 1)) == 0) {
            while (p > anchor && cand > offset && data[p - 1] == data[cand - 1]) {
                --p;
                --cand;
            }
            int matchEnd = MatchEnd(data, p + MinMatch, cand + MinMatch, matchLimit);
            written = WriteSequence(output, written, input, anchor, p - anchor, p - cand, matchEnd - p);
            anchor = matchEnd;
            if (anchor >= searchEnd) break;
            p = anchor;
            continue;
        }
        if (p + 1 >= searchEnd) break;
        ++p;
    }
    return WriteSequence(output, written, input, anchor, end - anchor, 0, 0);
}

Bytes MobileLz4::Decode(ByteSpan input, int offset, int length, int uncompressedSize) {
    CheckRange(input.size(), offset, length);
    if (uncompressedSize < 0) throw OutOfRangeError();
    // No block of `length` bytes can produce more than 255 bytes per input
    // byte, so a larger declared size is bound to fail with the short-output
    // message; the result array need never be larger than that.
    const long long size = uncompressedSize;
    const long long reachable = 255LL * length;
    Bytes result(static_cast<std::size_t>(size < reachable ? size : reachable));

    const std::uint8_t* in = input.data();
    std::uint8_t* outBase = result.data();
    const long long end = static_cast<long long>(offset) + length;
    long long pos = offset;
    long long out = 0;
    while (pos < end) {
        const unsigned token = in[pos++];
        long long count = token >> 4;
        if (count == 15) ExtendLength(in, pos, end, count, "LZ4 block ended inside a literal length.");
        if (count > end - pos || count > size - out) Damaged("LZ4 literal run runs past the end of the block.");
        // The result never runs short of the 255-per-byte bound; these two
        // checks only keep that a guarantee rather than an argument.
        const long long held = static_cast<long long>(result.size()) - out;
        if (count > held) Damaged("LZ4 literal run runs past the end of the block.");
        if (count <= 16 && end - pos >= 16 && static_cast<long long>(result.size()) - out >= 16) {
            std::memcpy(outBase + out, in + pos, 16);
        } else if (count > 0) {
            std::memcpy(outBase + out, in + pos, static_cast<std::size_t>(count));
        }
        pos += count;
        out += count;
        if (pos >= end) break;

        if (end - pos < 2) Damaged("LZ4 block ended inside a match offset.");
        const long long distance = in[pos] | (in[pos + 1] << 8);
        pos += 2;
        if (distance == 0 || distance > out) Damaged("LZ4 match points outside the output.");
        long long matchLength = token & 15;
        if (matchLength == 15) ExtendLength(in, pos, end, matchLength, "LZ4 block ended inside a match length.");
        matchLength += MinMatch;
        if (matchLength > size - out) Damaged("LZ4 match runs past the end of the block.");

        std::uint8_t* dst = outBase + out;
        const std::uint8_t* src = dst - distance;
        const long long room = static_cast<long long>(result.size()) - out;
        if (matchLength > room) Damaged("LZ4 match runs past the end of the block.");
        if (distance >= 16 && room >= matchLength + 16) {
            // Each 16-byte step reads only bytes that are already final.
            for (long long i = 0; i < matchLength; i += 16) std::memcpy(dst + i, src + i, 16);
        } else if (distance >= 8 && room >= matchLength + 8) {
            for (long long i = 0; i < matchLength; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (distance == 1) {
            std::memset(dst, *src, static_cast<std::size_t>(matchLength));
        } else {
            for (long long i = 0; i < matchLength; ++i) dst[i] = src[i];
        }
        out += matchLength;
    }
    if (out != size) {
        throw InvalidDataError("LZ4 block produced " + std::to_string(out) + " of " + std::to_string(size) +
                               " bytes.");
    }
    return result;
}

}  // namespace vesk::bundles
