/*
 * Builds an LZMA stream in memory from the literals and matches a test asks for, without searching
 * for matches. The constructor writes the 5-byte header, Literal and Match code their choices bit
 * by bit through one adaptive range coder, and Finish flushes it. The bytes a decoder should
 * produce collect alongside and supply the contexts of later symbols, so calls must come in output
 * order and Finish once, last.
 */
#pragma once
// A small LZMA encoder for tests: the caller chooses every literal and match,
// so that streams can reach corners (far distances, early end markers,
// repeats before output, any lc/lp/pb) that a real encoder never produces.

#include <cstdint>
#include <vector>

namespace vesk::bundles::testing {

class LzmaTestEncoder {
public:
    LzmaTestEncoder(int lc, int lp, int pb, std::uint32_t dictionarySize) : lc_(lc), lp_(lp), pb_(pb) {
        // For lc 3, lp 0, pb 2 this gives (2 * 5 + 0) * 9 + 3 = 93.
        out_.push_back(static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc));
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(dictionarySize >> (8 * i)));
        // Each probability is out of 2048, so 1024 starts every bit at even odds. Literals need
        // 0x300 entries for each of the 2^(lc + lp) contexts.
        probs_.assign(kLiteral + (0x300u << (lc + lp)), 1024);
    }

    void Literal(std::uint8_t b) {
        Bit(kIsMatch + (state_ << 4) + PosState(), 0);
        unsigned prev = data_.empty() ? 0 : data_.back();
        // The top lc bits of the previous byte and the low lp bits of the position choose the
        // context: with lc 3 and lp 0, a previous 0x61 selects context 3.
        unsigned base = kLiteral + 0x300 * ((prev >> (8 - lc_)) + ((data_.size() & ((1u << lp_) - 1)) << lc_));
        unsigned symbol = 1;
        bool matched = state_ >= 7;
        // States from 7 up follow a match. The byte at the last distance then steers the coding
        // until the first bit that differs from it.
        unsigned matchByte = matched ? data_[data_.size() - rep0_ - 1] : 0;
        for (int i = 7; i >= 0; --i) {
            unsigned bit = (b >> i) & 1;
            if (matched) {
                unsigned mb = (matchByte >> i) & 1;
                Bit(base + ((1 + mb) << 8) + symbol, bit);
                matched = mb == bit;
            } else {
                Bit(base + symbol, bit);
            }
            symbol = (symbol << 1) | bit;
        }
        data_.push_back(b);
        state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
    }

    // A new match at `distance` (1 = the last byte) of `length` >= 2 bytes;
    // distance 0xFFFFFFFF + 1 (that is, 0) writes the end marker.
    void Match(std::uint32_t distance, unsigned length) {
        Bit(kIsMatch + (state_ << 4) + PosState(), 1);
        Bit(kIsRep + state_, 0);
        // The length must be coded before the history grows, because it uses the same position
        // state as the match bit.
        Length(kLen, length - 2);
        state_ = state_ < 7 ? 7 : 10;
        std::uint32_t dist = distance - 1;
        unsigned lenState = length - 2 < 3 ? length - 2 : 3;
        unsigned slot = PosSlot(dist);
        Tree(kPosSlot + (lenState << 6), 6, slot);
        // For distance 101, dist is 100 and the slot 13: footer is 5, base 96, and the remainder 4
        // goes out in 5 bits.
        if (slot >= 4) {
            unsigned footer = (slot >> 1) - 1;
            std::uint32_t base = (2u | (slot & 1)) << footer;
            std::uint32_t reduced = dist - base;
            if (slot < 14) {
                Reverse(kPosDecoders + base - slot, footer, reduced);
            } else {
                Direct(reduced >> 4, footer - 4);
                Reverse(kAlign, 4, reduced & 15);
            }
        }
        rep0_ = dist;
        // The end marker produces no output, so the history stays as it is.
        if (dist == 0xFFFFFFFFu) return;
        // A distance past the start is for streams that must fail.
        for (unsigned i = 0; i < length; ++i)
            data_.push_back(distance <= data_.size() ? data_[data_.size() - distance] : 0);
    }

    // A repeat match (isRep = 1) with rep0; only for streams that must fail.
    void RepeatFirst() {
        Bit(kIsMatch + (state_ << 4) + PosState(), 1);
        Bit(kIsRep + state_, 1);
    }

    std::vector<std::uint8_t> Finish() {
        // Five shifts push out the pending byte and the four bytes still held in low_.
        for (int i = 0; i < 5; ++i) ShiftLow();
        return out_;
    }
    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    // Offsets into the one probs_ array. A length coder takes 2 choice bits, 16 * 8 low, 16 * 8
    // middle and 256 high entries, 514 in all.
    static constexpr unsigned kIsMatch = 0, kIsRep = 192, kPosSlot = 192 + 12 * 4 + 192, kPosDecoders = kPosSlot + 256,
                              kAlign = kPosDecoders + 115, kLen = kAlign + 16, kLiteral = kLen + 2 * 514;

    unsigned PosState() const { return static_cast<unsigned>(data_.size()) & ((1u << pb_) - 1); }
    static unsigned PosSlot(std::uint32_t dist) {
        if (dist < 4) return dist;
        unsigned top = 31 - static_cast<unsigned>(__builtin_clz(dist));
        return 2 * top + ((dist >> (top - 1)) & 1);
    }
    void Bit(unsigned index, unsigned bit) {
        std::uint16_t& p = probs_[index];
        // p is the chance of a 0 bit. From 1024, a 0 raises it to 1056 and a 1 lowers it to 992.
        std::uint32_t bound = (range_ >> 11) * p;
        if (bit == 0) {
            range_ = bound;
            p = static_cast<std::uint16_t>(p + ((2048 - p) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            p = static_cast<std::uint16_t>(p - (p >> 5));
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void Direct(std::uint32_t value, unsigned bits) {
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((value >> i) & 1) low_ += range_;
            while (range_ < (1u << 24)) {
                range_ <<= 8;
                ShiftLow();
            }
        }
    }
    void Tree(unsigned base, unsigned bits, unsigned symbol) {
        unsigned m = 1;
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
            unsigned bit = (symbol >> i) & 1;
            Bit(base + m, bit);
            m = (m << 1) | bit;
        }
    }
    void Reverse(unsigned base, unsigned bits, unsigned symbol) {
        unsigned m = 1;
        for (unsigned i = 0; i < bits; ++i) {
            unsigned bit = symbol & 1;
            symbol >>= 1;
            Bit(base + m, bit);
            m = (m << 1) | bit;
        }
    }
    void Length(unsigned coder, unsigned len) {
        unsigned posState = PosState();
        if (len < 8) {
            Bit(coder, 0);
            Tree(coder + 2 + posState * 8, 3, len);
        } else if (len < 16) {
            Bit(coder, 1);
            Bit(coder + 1, 0);
            Tree(coder + 130 + posState * 8, 3, len - 8);
        } else {
            Bit(coder, 1);
            Bit(coder + 1, 1);
            Tree(coder + 258, 8, len - 16);
        }
    }
    void ShiftLow() {
        // A later carry could still ripple through a 0xFF byte, so such bytes are only counted in
        // cacheSize_ until the carry is settled.
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            std::uint8_t temp = cache_;
            do {
                out_.push_back(static_cast<std::uint8_t>(temp + static_cast<std::uint8_t>(low_ >> 32)));
                temp = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        ++cacheSize_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    int lc_, lp_, pb_;
    std::vector<std::uint16_t> probs_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> data_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint8_t cache_ = 0;
    // Starting at 1 makes the first ShiftLow emit the zero byte that opens an LZMA range-coded
    // stream.
    std::uint64_t cacheSize_ = 1;
    unsigned state_ = 0;
    std::uint32_t rep0_ = 0;
};

}  // namespace vesk::bundles::testing
