/*
 * Decodes an LZMA stream in one pass, handing the output to a sink in chunks or collecting it in
 * one array. The five bytes ahead of the compressed data give the model settings and dictionary
 * size, which size the window and probability array of a Decoder. Its Run draws each decision bit
 * by bit from a Range; decoded bytes go both to the window, where later matches find them, and to
 * the chunk. Corruption is partly reported only at the end, so a sink can receive chunks of a
 * stream that then fails.
 */
#include "bundles/mobile_lzma.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/errors.h"

#if defined(__GNUC__)
#define VESK_INLINE inline __attribute__((always_inline))
#else
#define VESK_INLINE inline
#endif

namespace vesk::bundles {

namespace {

constexpr std::uint32_t kTopValue = 1u << 24;
constexpr unsigned kBitModelTotal = 1u << MobileLzma::ProbBits;

// Offsets of the probability groups inside one array, in the order of the
// published decoder.
constexpr int kIsMatch = 0;
// One probability per state and position state, found at (state << NumPosBitsMax) + posState;
// kIsRep0Long has the same layout.
constexpr int kIsRep = kIsMatch + (MobileLzma::NumStates << MobileLzma::NumPosBitsMax);
constexpr int kIsRepG0 = kIsRep + MobileLzma::NumStates;
constexpr int kIsRepG1 = kIsRepG0 + MobileLzma::NumStates;
constexpr int kIsRepG2 = kIsRepG1 + MobileLzma::NumStates;
constexpr int kIsRep0Long = kIsRepG2 + MobileLzma::NumStates;
constexpr int kPosSlot = kIsRep0Long + (MobileLzma::NumStates << MobileLzma::NumPosBitsMax);
constexpr int kPosDecoders = kPosSlot + (MobileLzma::NumLenToPosStates << MobileLzma::PosSlotBits);
constexpr int kAlign = kPosDecoders + 1 + MobileLzma::FullDistances - MobileLzma::EndPosModelIndex;
// A length coder: choice (2), low (16 x 8), mid (16 x 8), high (256).
constexpr int kLenChoice = 0;
// Each position state owns 8 slots for a 3-bit tree. Tree nodes count from 1, so slot 0 of each
// group stays unused.
constexpr int kLenLow = 2;
constexpr int kLenMid = kLenLow + 128;
constexpr int kLenHigh = kLenMid + 128;
constexpr int kLenCoderSize = kLenHigh + 256;
constexpr int kLenDecoder = kAlign + (1 << MobileLzma::AlignBits);
constexpr int kRepLenDecoder = kLenDecoder + kLenCoderSize;
// Literal probabilities come last because their number depends on lc + lp; the offsets before them
// are fixed.
constexpr int kLiteral = kRepLenDecoder + kLenCoderSize;

[[noreturn]] void Fail(const std::string& message) { throw InvalidDataError(message); }

// The range decoder's state, kept in locals of the main loop so that the
// compiler holds it in registers across the window's byte stores.
struct Range {
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint32_t range;
    std::uint32_t code;
    // Sticky: decoding carries on once it is set, and Run reports it after the last byte.
    bool corrupted;
    int overrun;  // zero bytes read past the end

    // A truncated stream reads on as zero bytes, for a few bytes: whole
    // streams never read past their end, and zeros alone would decode on to
    // any declared size.
    VESK_INLINE std::uint32_t NextByte() {
        if (next < end) return *next++;
        ++overrun;
        return 0u;
    }

    // Keeps range at 2^24 or more on entry to every decode. One byte is enough: probabilities stay
    // between 31 and 2017 of 2048, so a split leaves range above 2^16, and a direct bit only
    // halves it.
    VESK_INLINE void Normalize() {
        if (range < kTopValue) {
            range <<= 8;
            code = (code << 8) | NextByte();
        }
    }

    // Needs next and end set first. A stream opens with a zero byte, then four bytes of code, high
    // byte first.
    void InitRange() {
        corrupted = false;
        overrun = 0;
        if (NextByte() != 0) corrupted = true;
        range = 0xFFFFFFFFu;
        code = 0;
        for (int i = 0; i < 4; ++i) code = (code << 8) | NextByte();
        // A valid code stays below range; equality cannot come from an intact stream.
        if (code == range) corrupted = true;
    }

    // *prob is the chance of a 0 bit. The part of range below bound stands for 0, the rest for 1,
    // and the probability moves towards the bit seen: with 11-bit probabilities and a shift of 5,
    // 1024 becomes 1056 after a 0 and 992 after a 1.
    VESK_INLINE unsigned DecodeBit(std::uint16_t* prob) {
        unsigned v = *prob;
        std::uint32_t bound = (range >> MobileLzma::ProbBits) * v;
        unsigned bit;
        if (code < bound) {
            v += (kBitModelTotal - v) >> MobileLzma::MoveBits;
            range = bound;
            bit = 0;
        } else {
            v -= v >> MobileLzma::MoveBits;
            code -= bound;
            range -= bound;
            bit = 1;
        }
        *prob = static_cast<std::uint16_t>(v);
        Normalize();
        return bit;
    }

    // Reads bits of even chance, high bit first, without a model. numBits must be at least 1, as
    // the loop tests it last.
    VESK_INLINE std::uint32_t DecodeDirectBits(unsigned numBits) {
        std::uint32_t res = 0;
        do {
            range >>= 1;
            code -= range;
            // t is all ones if the subtraction went below zero, which restores code and adds 0 to
            // res; otherwise t is 0 and the bit is 1.
            std::uint32_t t = 0u - (code >> 31);
            code += range & t;
            if (code == range) corrupted = true;
            Normalize();
            res <<= 1;
            res += t + 1;
        } while (--numBits);
        return res;
    }

    // The bits so far, behind a leading 1, select the next probability. Bits 1, 0, 1 take m
    // through 1, 3, 6, 13, and 13 - 8 gives 5.
    VESK_INLINE unsigned BitTreeDecode(std::uint16_t* probs, unsigned numBits) {
        unsigned m = 1;
        for (unsigned i = 0; i < numBits; ++i) m = (m << 1) + DecodeBit(probs + m);
        return m - (1u << numBits);
    }

    // Walks the same kind of tree but takes the lowest bit first: bits 1, 1, 0 give 3.
    VESK_INLINE unsigned BitTreeReverseDecode(std::uint16_t* probs, unsigned numBits) {
        unsigned m = 1;
        unsigned symbol = 0;
        for (unsigned i = 0; i < numBits; ++i) {
            unsigned bit = DecodeBit(probs + m);
            m = (m << 1) + bit;
            symbol |= bit << i;
        }
        return symbol;
    }

    // Returns the length less MatchMinLen: 0 to 7 from low, 8 to 15 from mid, 16 to 271 from high.
    VESK_INLINE unsigned LenDecode(std::uint16_t* coder, unsigned posState) {
        if (DecodeBit(coder + kLenChoice) == 0) return BitTreeDecode(coder + kLenLow + posState * 8, 3);
        if (DecodeBit(coder + kLenChoice + 1) == 0) return 8 + BitTreeDecode(coder + kLenMid + posState * 8, 3);
        return 16 + BitTreeDecode(coder + kLenHigh, 8);
    }
};

}  // namespace

class MobileLzma::Decoder {
public:
    Decoder(ByteSpan data, int lc, int lp, int pb, std::uint32_t dictionarySize, std::int64_t size, const Sink& sink)
        : input_(data), lc_(lc), lp_(lp), pb_(pb), sink_(sink) {
        // A window larger than the whole output never wraps, so it is held
        // no larger than that (and never below the smallest dictionary).
        windowSize_ = std::min(dictionarySize, MaxWindow);
        // A 100,000-byte output under a 64 MiB dictionary gets a 100,000-byte window; a 1,000-byte
        // output gets 4,096.
        if (size < std::int64_t{windowSize_}) windowSize_ = static_cast<std::uint32_t>(std::max<std::int64_t>(size, 4096));
        // Left uninitialised: canReach refuses distances to bytes not yet written.
        window_ = std::make_unique_for_overwrite<std::uint8_t[]>(windowSize_);
        chunk_ = std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize);
        probs_.assign(static_cast<std::size_t>(kLiteral + (0x300 << (lc + lp))), ProbInit);
    }

    void Run(std::int64_t uncompressedSize);

private:
    ByteSpan input_;
    int lc_, lp_, pb_;
    // Held by reference, so the sink must outlive the decoder.
    const Sink& sink_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint32_t windowSize_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::vector<std::uint16_t> probs_;
};

void MobileLzma::Decoder::Run(const std::int64_t size) {
    Range rc;
    rc.next = input_.data();
    rc.end = input_.data() + input_.size();
    rc.InitRange();

    std::uint16_t* const probs = probs_.data();
    std::uint16_t* const literalProbs = probs + kLiteral;
    std::uint8_t* const window = window_.get();
    std::uint8_t* const chunk = chunk_.get();
    const std::uint32_t windowSize = windowSize_;
    const unsigned pbMask = (1u << pb_) - 1;
    const unsigned lpMask = (1u << lp_) - 1;
    const unsigned lc = static_cast<unsigned>(lc_);

    std::uint32_t windowPosition = 0;
    bool windowFull = false;
    int chunkCount = 0;
    std::int64_t produced = 0;
    unsigned last = 0;
    unsigned state = 0;
    // The last four match distances, each stored less one: rep0 = 0 means the byte just before.
    std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;

    // Takes 64 bits so that rep0 + 1 cannot wrap to 0. Until the window has filled once, only the
    // bytes before windowPosition exist.
    auto canReach = [&](std::uint64_t d) { return windowFull ? d <= windowSize : d <= windowPosition; };
    auto getByte = [&](std::uint32_t d) -> unsigned {
        return window[d <= windowPosition ? windowPosition - d : windowPosition + windowSize - d];
    };
    auto flush = [&] {
        sink_(chunk, ChunkSize);
        chunkCount = 0;
    };
    auto emit = [&](unsigned b) {
        window[windowPosition] = static_cast<std::uint8_t>(b);
        if (++windowPosition == windowSize) {
            windowPosition = 0;
            windowFull = true;
        }
        chunk[chunkCount] = static_cast<std::uint8_t>(b);
        if (++chunkCount == ChunkSize) flush();
        ++produced;
        last = b;
    };
    // Copies n bytes from distance d (already reachable), cut at the size.
    auto copyMatch = [&](std::uint32_t d, std::uint32_t length) {
        std::int64_t left = size - produced;
        std::uint32_t n = left < length ? static_cast<std::uint32_t>(left) : length;
        while (n > 0) {
            // A distance beyond windowPosition wraps to the older bytes at the window's end.
            std::uint32_t src = d <= windowPosition ? windowPosition - d : windowPosition + windowSize - d;
            std::uint32_t seg = n;
            // Each segment stops at the window's end for target and source and at the chunk's end,
            // so the copies below need no wrap handling.
            seg = std::min(seg, windowSize - windowPosition);
            seg = std::min(seg, windowSize - src);
            seg = std::min(seg, static_cast<std::uint32_t>(ChunkSize - chunkCount));
            std::uint8_t* dst = window + windowPosition;
            const std::uint8_t* from = window + src;
            if (src > windowPosition || windowPosition - src >= seg) {
                // The source bytes are not overwritten by this segment.
                std::memmove(dst, from, seg);
            } else if (d >= 8) {
                // Here source and target overlap, so the pattern must repeat. Steps of d bytes
                // read only finished bytes: d = 10 and seg = 25 copy 10, 10 and 5.
                for (std::uint32_t i = 0; i < seg; i += d) std::memcpy(dst + i, from + i, std::min(d, seg - i));
            } else {
                for (std::uint32_t i = 0; i < seg; ++i) dst[i] = from[i];
            }
            std::memcpy(chunk + chunkCount, dst, seg);
            last = dst[seg - 1];
            windowPosition += seg;
            if (windowPosition == windowSize) {
                windowPosition = 0;
                windowFull = true;
            }
            chunkCount += static_cast<int>(seg);
            if (chunkCount == ChunkSize) flush();
            produced += seg;
            n -= seg;
        }
    };

    while (produced < size) {
        if (rc.overrun > TruncatedSlack) {
            Fail("LZMA stream ended early: " + std::to_string(produced) + " of " + std::to_string(size) + " bytes.");
        }
        const unsigned posState = static_cast<unsigned>(produced) & pbMask;
        if (rc.DecodeBit(probs + kIsMatch + (state << NumPosBitsMax) + posState) == 0) {
            const unsigned prev = produced > 0 ? last : 0;
            // The top lc bits of the previous byte and the low lp bits of the position choose a
            // group of 0x300 probabilities. With lc = 3 and lp = 0, a previous 0x61 chooses group
            // 3.
            std::uint16_t* lp =
                literalProbs + 0x300 * ((prev >> (8 - lc)) + ((static_cast<unsigned>(produced) & lpMask) << lc));
            unsigned symbol = 1;
            // States from 7 up directly follow a match, whose distance has passed canReach, so
            // getByte needs no check here. The byte at that distance predicts the literal, through
            // the group's second and third 256 entries.
            if (state >= 7) {
                unsigned matchByte = getByte(rep0 + 1);
                do {
                    unsigned matchBit = (matchByte >> 7) & 1;
                    matchByte <<= 1;
                    unsigned bit = rc.DecodeBit(lp + ((1 + matchBit) << 8) + symbol);
                    symbol = (symbol << 1) | bit;
                    // After the first differing bit the prediction is worthless, and the loop
                    // below finishes with the plain tree.
                    if (matchBit != bit) break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100) symbol = (symbol << 1) | rc.DecodeBit(lp + symbol);
            emit(symbol - 0x100);
            // States 0 to 3 go to 0, 4 to 9 drop by 3, and 10 and 11 drop by 6, so a literal
            // always leaves a state below 7.
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }

        unsigned length;
        if (rc.DecodeBit(probs + kIsRep + state) != 0) {
            if (produced == 0) Fail("LZMA stream repeats before any output.");
            if (rc.DecodeBit(probs + kIsRepG0 + state) == 0) {
                if (rc.DecodeBit(probs + kIsRep0Long + (state << NumPosBitsMax) + posState) == 0) {
                    // A short repeat: one byte from rep0, with no length coded.
                    state = state < 7 ? 9 : 11;
                    if (!canReach(std::uint64_t(rep0) + 1)) Fail("LZMA match points outside the window.");
                    emit(getByte(rep0 + 1));
                    continue;
                }
            } else {
                // Moves the chosen distance to the front. From 10, 20, 30, 40, choosing rep2 gives
                // 30, 10, 20, 40.
                std::uint32_t dist;
                if (rc.DecodeBit(probs + kIsRepG1 + state) == 0) {
                    dist = rep1;
                } else {
                    if (rc.DecodeBit(probs + kIsRepG2 + state) == 0) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            length = rc.LenDecode(probs + kRepLenDecoder, posState);
            state = state < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = rc.LenDecode(probs + kLenDecoder, posState);
            state = state < 7 ? 7 : 10;
            // Short lengths have slot trees of their own; all longer ones share the last.
            const unsigned lenState = length < NumLenToPosStates - 1 ? length : NumLenToPosStates - 1;
            const unsigned posSlot = rc.BitTreeDecode(probs + kPosSlot + (lenState << PosSlotBits), PosSlotBits);
            if (posSlot < 4) {
                rep0 = posSlot;
            } else {
                const unsigned numDirectBits = (posSlot >> 1) - 1;
                // The slot gives the top two bits and the count of bits below them. Slot 10 has 4
                // lower bits and starts at 32, so it covers 32 to 47.
                std::uint32_t dist = (2u | (posSlot & 1)) << numDirectBits;
                if (posSlot < static_cast<unsigned>(EndPosModelIndex)) {
                    // Subtracting posSlot packs the trees of different sizes together: slot 4
                    // starts at offset 0, slot 5 at 1.
                    dist += rc.BitTreeReverseDecode(probs + kPosDecoders + dist - posSlot, numDirectBits);
                } else {
                    dist += rc.DecodeDirectBits(numDirectBits - AlignBits) << AlignBits;
                    dist += rc.BitTreeReverseDecode(probs + kAlign, AlignBits);
                }
                rep0 = dist;
            }
            // Must come before the reach check, which would refuse this value. A marker ahead of
            // the declared size fails below.
            if (rep0 == 0xFFFFFFFFu) break;  // the end marker
        }
        if (!canReach(std::uint64_t(rep0) + 1)) Fail("LZMA match points outside the window.");
        copyMatch(rep0 + 1, length + MatchMinLen);
    }

    if (produced != size) {
        Fail("LZMA stream ended early: " + std::to_string(produced) + " of " + std::to_string(size) + " bytes.");
    }
    if (rc.corrupted) Fail("LZMA stream is corrupt.");
    // The last partial chunk goes out only after both checks have passed.
    if (chunkCount > 0) sink_(chunk, chunkCount);
}

void MobileLzma::Decode(ByteSpan input, int offset, int length, std::int64_t uncompressedSize, const Sink& sink) {
    // Signs are tested first, since a negative value cast to size_t would become huge.
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > input.size())
        throw OutOfRangeError();
    if (length <= 4) Fail("LZMA stream is too short to hold its properties.");
    const std::uint8_t* header = input.data() + offset;
    // Packs (pb * 5 + lp) * 9 + lc, with lc below 9 and the others below 5, hence 225 values. 93
    // gives lc = 3, lp = 0, pb = 2.
    const unsigned d = header[0];
    if (d >= 225) Fail("LZMA properties byte is out of range.");
    std::uint32_t dictionarySize = core::LoadU32LE(header + 1);
    if (dictionarySize < 4096) dictionarySize = 4096;
    Decoder decoder(input.subspan(static_cast<std::size_t>(offset) + 5, static_cast<std::size_t>(length) - 5),
                    static_cast<int>(d % 9), static_cast<int>((d / 9) % 5), static_cast<int>(d / 45), dictionarySize,
                    uncompressedSize, sink);
    decoder.Run(uncompressedSize);
}

// The cheapest 273-byte match takes 14 nearly certain bits, about 0.3 bits of input, or some 7,100
// bytes out per byte in; 8192 lies above that. A negative length counts as 0, because the caller
// below reserves before the range is checked.
std::int64_t MobileLzma::MostOutput(std::int64_t length) { return (std::max<std::int64_t>(length, 0) + 64) * 8192; }

Bytes MobileLzma::Decode(ByteSpan input, int offset, int length, int uncompressedSize) {
    if (uncompressedSize < 0) throw OutOfRangeError();
    Bytes result;
    // Reserved, not filled, and no more than the stream can give: a declared
    // size past that fails before the result reaches it.
    result.reserve(static_cast<std::size_t>(std::min<std::int64_t>(uncompressedSize, MostOutput(length))));
    Decode(input, offset, length, static_cast<std::int64_t>(uncompressedSize),
           [&result](const std::uint8_t* data, int count) { result.insert(result.end(), data, data + count); });
    return result;
}

}  // namespace vesk::bundles
