#pragma once
// A decoder of raw LZMA streams (5-byte properties header, no size field; the
// caller knows the decoded size). It decodes into a new array, or in chunks
// of 65,536 bytes into a caller's sink so that a large stream never has to be
// held whole.

#include <cstdint>
#include <functional>

#include "core/bytes.h"

namespace vesk::bundles {

class MobileLzma {
public:
    static constexpr int ProbBits = 11;
    static constexpr int ProbInit = 1024;
    static constexpr int MoveBits = 5;
    static constexpr int PosSlotBits = 6;
    static constexpr int NumLenToPosStates = 4;
    static constexpr int MatchMinLen = 2;
    static constexpr int EndPosModelIndex = 14;
    static constexpr int FullDistances = 128;
    static constexpr int AlignBits = 4;
    static constexpr int NumStates = 12;
    static constexpr int NumPosBitsMax = 4;

    static constexpr int ChunkSize = 65536;
    static constexpr std::uint32_t MaxWindow = 64u << 20;

    // Receives the next `count` output bytes at data[0, count). The array is
    // reused as soon as the sink returns, so a sink copies what it keeps.
    using Sink = std::function<void(const std::uint8_t* data, int count)>;

    // Decodes input[offset, offset + length) to uncompressedSize bytes, handed
    // to the sink in order; damaged input gives InvalidDataError after the
    // chunks decoded so far were delivered.
    static void Decode(ByteSpan input, int offset, int length, std::int64_t uncompressedSize, const Sink& sink);
    // The same into a new array of uncompressedSize bytes.
    static Bytes Decode(ByteSpan input, int offset, int length, int uncompressedSize);
    // More bytes than a stream of `length` bytes can decode to: no coded
    // decision costs less than 1/45 of a bit, and the longest repeat (273
    // bytes) takes 14 of them, so no input byte gives more than about 7,100
    // output bytes; past the end the decoder reads only a few zeros.
    static std::int64_t MostOutput(std::int64_t length);
    // Zero bytes a truncated stream may still read past its end; a stream
    // that needs more has ended early.
    static constexpr int TruncatedSlack = 16;

    class Decoder;
};

}  // namespace vesk::bundles
