#pragma once
// Single blocks of the LZ4 block format: a greedy one-pass encoder whose
// output is fixed byte for byte, the bound on that output, and a decoder that
// checks every step of damaged input.

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace vesk::bundles {

class MobileLz4 {
public:
    static constexpr int HashLog = 16;
    static constexpr int MinMatch = 4;
    static constexpr int LastLiterals = 5;
    static constexpr int MatchFindLimit = 12;
    static constexpr int MaxDistance = 65535;
    static constexpr int HashTableSize = 1 << HashLog;

    // The least room Encode needs for `length` input bytes.
    static int MaxEncodedLength(int length);

    // Encodes input[offset, offset + length) into output from index 0 and
    // returns the number of bytes written. The table (at least 65,536
    // entries) is cleared by every call, so one table serves any number of
    // calls. Ranges outside an array give OutOfRangeError.
    static int Encode(ByteSpan input, int offset, int length, std::span<std::uint8_t> output,
                      std::span<std::int32_t> table);

    // Decodes the block input[offset, offset + length) into exactly
    // uncompressedSize bytes; damaged input gives InvalidDataError.
    static Bytes Decode(ByteSpan input, int offset, int length, int uncompressedSize);

private:
    static int WriteSequence(std::span<std::uint8_t> output, int written, ByteSpan input, int literalStart,
                             int literalLength, int distance, int matchLength);
    static int WriteLength(std::span<std::uint8_t> output, int written, int length);
    static std::uint32_t ReadUInt32(ByteSpan input, int position);
};

}  // namespace vesk::bundles
