/*
 * Checks the LZ4 block encoder and decoder against blocks written out by hand, against a slow
 * encoder with the same rules, and against liblz4 in both directions. EncodeAll is the usual way
 * into the encoder, Sequences takes a block apart to show which matches were chosen, and
 * PeerInputs supplies the data for the comparisons at the end. Damaged blocks must fail with exact
 * messages, bad ranges with index errors.
 */
#include "bundles/mobile_lz4.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "test_data.h"

namespace vesk::bundles {
namespace {

using testing::BinaryBytes;
using testing::RandomBytes;
using testing::TextBytes;

Bytes EncodeAll(const Bytes& input) {
    Bytes out(static_cast<std::size_t>(MobileLz4::MaxEncodedLength(static_cast<int>(input.size()))));
    // The table starts full of a junk value on purpose. Leftovers from an earlier use must not
    // influence the block, so Encode has to reset the table itself.
    std::vector<std::int32_t> table(MobileLz4::HashTableSize, 12345);
    int n = MobileLz4::Encode(input, 0, static_cast<int>(input.size()), out, table);
    // The buffer has worst-case size; only the first n bytes belong to the block.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

std::string DecodeError(const Bytes& block, int declared) {
    try {
        // Only InvalidDataError is turned into text. Any other exception passes through and fails
        // the calling test.
        MobileLz4::Decode(block, 0, static_cast<int>(block.size()), declared);
    } catch (const InvalidDataError& e) {
        return e.Message();
    }
    return "(no error)";
}

struct Sequence {
    int literals;
    int distance;  // 0 for the last sequence
    int matchLength;
};

// Splits one of our blocks into its sequences.
std::vector<Sequence> Sequences(const Bytes& block) {
    std::vector<Sequence> result;
    std::size_t pos = 0;
    auto extend = [&](int value) {
        // A nibble below 15 is the whole value. Otherwise bytes are added up to and including the
        // first that is not 255: 15, 255, 0 gives 270.
        if (value != 15) return value;
        std::uint8_t b;
        do {
            b = block.at(pos++);
            value += b;
        } while (b == 255);
        return value;
    };
    while (pos < block.size()) {
        std::uint8_t token = block[pos++];
        int literals = extend(token >> 4);
        pos += static_cast<std::size_t>(literals);
        // The last sequence has literals only, so a block that ends after them is complete.
        if (pos >= block.size()) {
            result.push_back({literals, 0, 0});
            break;
        }
        int distance = block.at(pos) | (block.at(pos + 1) << 8);
        pos += 2;
        // The stored match length is 4 less than the real one, as 4 is the shortest match.
        result.push_back({literals, distance, extend(token & 15) + 4});
    }
    return result;
}

TEST(MobileLz4, WorkedExamplesEncodeByteForByteAndDecodeBack) {
    Bytes twelve = TextBytes(12, 1), thirteen = TextBytes(13, 2);
    Bytes twelveBlock{0xC0}, thirteenBlock{0xD0};
    twelveBlock.insert(twelveBlock.end(), twelve.begin(), twelve.end());
    thirteenBlock.insert(thirteenBlock.end(), thirteen.begin(), thirteen.end());
    // 13 bytes of one value: only the first position is searched, while the
    // table is still empty.
    Bytes thirteenSame{0xD0};
    thirteenSame.insert(thirteenSame.end(), 13, 'a');
    // In the 100-byte case, token 0x1F means 1 literal and an extended match at distance 1. Its
    // length is 4 + 15 + 0x4B = 94, and token 0x50 adds the last 5 literals: 1 + 94 + 5 = 100.
    struct Case {
        Bytes input;
        Bytes block;
    } cases[] = {
        {{}, {0x00}},
        {twelve, twelveBlock},
        {thirteen, thirteenBlock},
        {Repeat('a', 13), thirteenSame},
        {Repeat('a', 14), {0x14, 0x61, 0x01, 0x00, 0x50, 0x61, 0x61, 0x61, 0x61, 0x61}},
        {Repeat('a', 100), {0x1F, 0x61, 0x01, 0x00, 0x4B, 0x50, 0x61, 0x61, 0x61, 0x61, 0x61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(EncodeAll(c.input), c.block);
        EXPECT_EQ(MobileLz4::Decode(c.block, 0, static_cast<int>(c.block.size()), static_cast<int>(c.input.size())),
                  c.input);
    }
    // The bound is n + n / 255 + 16, here 131072 + 514 + 16.
    EXPECT_EQ(MobileLz4::MaxEncodedLength(131072), 131602);
}

TEST(MobileLz4, LiteralRunsOfFifteenAndMoreCarryExtensionBytes) {
    // 15 literals take the nibble 15 and one extension byte 0; 15 + 255
    // literals the bytes 255, 0.
    for (std::size_t n : {14u, 15u, 16u, 269u, 270u, 271u}) {
        // Random bytes offer no match, so the block is one literal run and its size can be worked
        // out.
        Bytes input = RandomBytes(n, static_cast<std::uint32_t>(n));
        Bytes block = EncodeAll(input);
        // 269 literals need one extension byte (254) and 270 need two (255, 0), so the count steps
        // up exactly there.
        std::size_t ext = n < 15 ? 0 : (n - 15) / 255 + 1;
        ASSERT_EQ(block.size(), 1 + ext + n) << n;
        EXPECT_EQ(block[0] >> 4, n < 15 ? static_cast<int>(n) : 15);
        if (n == 15) {
            EXPECT_EQ(block[1], 0);
        }
        if (n == 270) {
            EXPECT_EQ((Bytes{block[1], block[2]}), (Bytes{255, 0}));
        }
    }
}

TEST(MobileLz4, EncodesTheGivenRangeOnly) {
    Bytes input = TextBytes(5000, 3);
    // The 100 bytes in front and 77 behind must have no effect: matches may not reach into the
    // prefix, and the end rules must go by the range's own end.
    Bytes framed = RandomBytes(100, 4);
    framed.insert(framed.end(), input.begin(), input.end());
    framed.resize(framed.size() + 77, 0xEE);
    Bytes whole = EncodeAll(input);
    Bytes out(static_cast<std::size_t>(MobileLz4::MaxEncodedLength(5000)));
    std::vector<std::int32_t> table(MobileLz4::HashTableSize);
    int n = MobileLz4::Encode(framed, 100, 5000, out, table);
    out.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(out, whole);
    // An empty range that declares no output is valid and gives no bytes.
    EXPECT_EQ(MobileLz4::Decode(framed, 100, 0, 0), Bytes{});
}

TEST(MobileLz4, MatchesReachExactly65535Back) {
    Bytes head = RandomBytes(24, 7);
    for (std::size_t distance : {65535u, 65536u}) {
        // Same-valued filler is covered by matches, so it never displaces the
        // head's entry in the table.
        Bytes input = head;
        // The filler brings the length to exactly distance, so the second copy of the head starts
        // that far behind the first.
        input.resize(distance, 0xEE);
        input.insert(input.end(), head.begin(), head.end());
        // Twenty more bytes keep the second head clear of the end, where the encoder may not start
        // a match.
        input.resize(input.size() + 20, 0x11);
        Bytes block = EncodeAll(input);
        bool far = false;
        for (const Sequence& s : Sequences(block)) far |= s.distance == 65535;
        // 65535 is the largest distance a 16-bit offset can hold. One step further the copy must
        // go out without that match, yet still decode correctly.
        EXPECT_EQ(far, distance == 65535) << distance;
        EXPECT_EQ(MobileLz4::Decode(block, 0, static_cast<int>(block.size()), static_cast<int>(input.size())), input);
    }
}

TEST(MobileLz4, DamagedBlocksFailWithTheirMessages) {
    // The 100-byte block of the worked examples. Declaring 101, 99 or 50 bytes for it makes the
    // output end late, inside the last 5 literals, or inside the 94-byte match.
    const Bytes hundred{0x1F, 0x61, 0x01, 0x00, 0x4B, 0x50, 0x61, 0x61, 0x61, 0x61, 0x61};
    struct Case {
        Bytes block;
        int declared;
        std::string message;
    } cases[] = {
        {{0xF0}, 100, "LZ4 block ended inside a literal length."},
        {{0xF0, 0xFF}, 100, "LZ4 block ended inside a literal length."},
        {{0x50, 0x61, 0x61}, 5, "LZ4 literal run runs past the end of the block."},
        {{0x30, 0x61, 0x61, 0x61}, 2, "LZ4 literal run runs past the end of the block."},
        {{0x10, 0x61, 0x01}, 5, "LZ4 block ended inside a match offset."},
        {{0x00, 0x00, 0x00}, 5, "LZ4 match points outside the output."},
        {{0x10, 0x61, 0x00, 0x00}, 5, "LZ4 match points outside the output."},
        {{0x10, 0x61, 0x02, 0x00}, 5, "LZ4 match points outside the output."},
        {{0x1F, 0x61, 0x01, 0x00}, 100, "LZ4 block ended inside a match length."},
        {{0x1F, 0x61, 0x01, 0x00, 0xFF}, 400, "LZ4 block ended inside a match length."},
        {hundred, 101, "LZ4 block produced 100 of 101 bytes."},
        {hundred, 99, "LZ4 literal run runs past the end of the block."},
        {hundred, 50, "LZ4 match runs past the end of the block."},
        {{}, 1, "LZ4 block produced 0 of 1 bytes."},
        // Declared far beyond what any block of this length could produce.
        {{0x10, 0x61, 0x01, 0x00}, 2000000000, "LZ4 block produced 5 of 2000000000 bytes."},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeError(c.block, c.declared), c.message) << c.message;
    // One literal and a 4-byte match give 5 bytes, so the same block succeeds once the declared
    // size fits. The decoder accepts a block that ends on a match.
    EXPECT_EQ(MobileLz4::Decode(Bytes{0x10, 0x61, 0x01, 0x00}, 0, 4, 5), Repeat('a', 5));
}

TEST(MobileLz4, RangesOutsideTheArraysAreIndexErrors) {
    Bytes input(100), out(10);
    std::vector<std::int32_t> table(MobileLz4::HashTableSize), small(100);
    // Large enough for 100 bytes in the worst case, so in the calls that use it only the range or
    // the table can be at fault.
    Bytes roomy(200);
    // 90 + 20 runs past the 100 input bytes; the Decode call below oversteps by just one, with 50
    // + 51.
    EXPECT_THROW(MobileLz4::Encode(input, 90, 20, roomy, table), OutOfRangeError);
    EXPECT_THROW(MobileLz4::Encode(input, 0, 100, roomy, small), OutOfRangeError);
    // Random bytes do not shrink, so 100 of them cannot fit in the 10 bytes of out.
    EXPECT_THROW(MobileLz4::Encode(RandomBytes(100, 1), 0, 100, out, table), OutOfRangeError);
    EXPECT_THROW(MobileLz4::Decode(input, 50, 51, 10), OutOfRangeError);
}

std::vector<std::pair<std::string, Bytes>> PeerInputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    // 13 and 14 lie just above the 12-byte limit under which nothing is searched, and 131072 is
    // the bundle block size. The size doubles as the seed, so each input is the same on every run.
    for (std::size_t size : {0u, 1u, 5u, 13u, 14u, 17u, 64u, 1000u, 131072u, 300000u}) {
        inputs.push_back({"text " + std::to_string(size), TextBytes(size, static_cast<std::uint32_t>(size))});
        inputs.push_back({"binary " + std::to_string(size), BinaryBytes(size, static_cast<std::uint32_t>(size))});
        inputs.push_back({"random " + std::to_string(size), RandomBytes(size, static_cast<std::uint32_t>(size))});
        inputs.push_back({"zeros " + std::to_string(size), Bytes(size, 0)});
    }
    Bytes mixed = TextBytes(50000, 9);
    Bytes noise = RandomBytes(20000, 10);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 60000);
    inputs.push_back({"mixed", mixed});
    return inputs;
}

// The encoder's steps written plainly, one byte at a time: the fast encoder
// must give exactly these bytes.
Bytes PlainEncode(const Bytes& in) {
    Bytes out;
    // Writes only what the nibble could not hold: nothing below 15, a single 0 for 15, and 255, 0
    // for 270.
    auto length = [&](int n) {
        if (n < 15) return;
        n -= 15;
        while (n >= 255) {
            out.push_back(255);
            n -= 255;
        }
        out.push_back(static_cast<std::uint8_t>(n));
    };
    auto sequence = [&](int start, int literals, int distance, int match) {
        // match is 0 only for the closing sequence, which then has neither offset nor match
        // length.
        out.push_back(static_cast<std::uint8_t>((std::min(literals, 15) << 4) | (match ? std::min(match - 4, 15) : 0)));
        length(literals);
        out.insert(out.end(), in.begin() + start, in.begin() + start + literals);
        if (match) {
            out.push_back(static_cast<std::uint8_t>(distance));
            out.push_back(static_cast<std::uint8_t>(distance >> 8));
            length(match - 4);
        }
    };
    auto word = [&](int i) {
        return std::uint32_t(in[i]) | std::uint32_t(in[i + 1]) << 8 | std::uint32_t(in[i + 2]) << 16 |
               std::uint32_t(in[i + 3]) << 24;
    };
    const int end = static_cast<int>(in.size());
    // No match may start in the last 12 bytes, so inputs up to that size are a single literal run.
    if (end - 12 <= 0) {
        sequence(0, end, 0, 0);
        return out;
    }
    // Entries hold position + 1, so that 0 can mean empty and position 0 remains usable.
    std::vector<int> table(65536, 0);
    int anchor = 0;
    int p = 0;
    while (true) {
        std::uint32_t v = word(p);
        std::uint32_t h = (v * 2654435761u) >> 16;
        int cand = table[h] - 1;
        // The entry is replaced whether or not the candidate fits, so a later search finds the
        // most recent position.
        table[h] = p + 1;
        // Different words can share a hash, so the four bytes are compared as well. The distance
        // must fit in 16 bits.
        if (cand >= 0 && p - cand < 65536 && word(cand) == v) {
            // Grows the match backwards over literals not yet written, but never past anchor,
            // since earlier bytes are already in the block.
            while (p > anchor && cand > 0 && in[p - 1] == in[cand - 1]) {
                --p;
                --cand;
            }
            // j counts the bytes matched beyond the first four. It stops 5 bytes before the end,
            // so the block always closes with at least 5 literals.
            int j = 0;
            while (p + 4 + j < end - 5 && in[p + 4 + j] == in[cand + 4 + j]) ++j;
            sequence(anchor, p - anchor, p - cand, 4 + j);
            anchor = p + 4 + j;
            if (anchor >= end - 12) break;
            // Searching resumes after the match, and positions inside it never enter the table.
            // The fast encoder must skip them too, or its later matches would differ.
            p = anchor;
        } else if (p + 1 < end - 12) {
            ++p;
        } else {
            break;
        }
    }
    sequence(anchor, end - anchor, 0, 0);
    return out;
}

TEST(MobileLz4, EncoderGivesThePlainFormsBytes) {
    for (const auto& [name, input] : PeerInputs()) EXPECT_EQ(EncodeAll(input), PlainEncode(input)) << name;
}

TEST(MobileLz4, OurBlocksDecodeWithLiblz4) {
    for (const auto& [name, input] : PeerInputs()) {
        SCOPED_TRACE(name);
        Bytes block = EncodeAll(input);
        // The spare byte lets a block that produces too much show up as a wrong count, and it
        // keeps the buffer from being empty for empty input.
        Bytes decoded(input.size() + 1);
        int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(decoded.data()),
                                    static_cast<int>(block.size()), static_cast<int>(decoded.size()));
        ASSERT_EQ(n, static_cast<int>(input.size()));
        decoded.resize(input.size());
        EXPECT_EQ(decoded, input);
        EXPECT_LE(block.size(), static_cast<std::size_t>(MobileLz4::MaxEncodedLength(static_cast<int>(input.size()))));
    }
}

TEST(MobileLz4, Liblz4BlocksDecodeWithOurs) {
    for (const auto& [name, input] : PeerInputs()) {
        SCOPED_TRACE(name);
        const int size = static_cast<int>(input.size());
        std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(size)));
        // liblz4's HC path needs a real pointer even for no bytes.
        const char empty = 0;
        const char* src = input.empty() ? &empty : reinterpret_cast<const char*>(input.data());
        // 0 stands for the default fast compressor, the others are HC levels. They choose
        // different matches for the same input, so the decoder meets sequences our own encoder
        // would not write.
        for (int level : {0, 4, 9, 12}) {
            int n = level == 0 ? LZ4_compress_default(src, block.data(), size, static_cast<int>(block.size()))
                               : LZ4_compress_HC(src, block.data(), size, static_cast<int>(block.size()), level);
            ASSERT_GT(n, 0);
            ByteSpan span(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(n));
            EXPECT_EQ(MobileLz4::Decode(span, 0, n, size), input) << "level " << level;
        }
    }
}

}  // namespace
}  // namespace vesk::bundles
