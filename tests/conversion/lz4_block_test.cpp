#include "conversion/lz4_block.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include "core/errors.h"

namespace vesk::conversion {
namespace {

Bytes Pattern(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes data(n);
    // Runs and repeats, so that the reference compressor finds matches.
    for (std::size_t i = 0; i < n; ++i) data[i] = (i % 97 < 40) ? static_cast<std::uint8_t>(rng() % 4) : 'a' + i % 7;
    return data;
}

TEST(Lz4Block, CompressLiteralForms) {
    struct Case {
        std::size_t n;
        Bytes head;
    } cases[] = {
        {0, {0x00}},
        {1, {0x10}},
        {14, {0xE0}},
        {15, {0xF0, 0x00}},
        {269, {0xF0, 0xFE}},
        {270, {0xF0, 0xFF, 0x00}},
        {525, {0xF0, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Bytes data = Pattern(c.n, 7);
        Bytes block = Lz4Block::CompressLiteral(data);
        ASSERT_EQ(block.size(), c.head.size() + c.n);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), block.begin()));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + static_cast<std::ptrdiff_t>(c.head.size())));
        // Ours and the reference decoder both give the data back.
        EXPECT_EQ(Lz4Block::Decompress(block, 0, static_cast<std::int32_t>(block.size()), static_cast<std::int32_t>(c.n)),
                  data);
        Bytes ref(c.n + 1);
        int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(ref.data()),
                                      static_cast<int>(block.size()), static_cast<int>(ref.size()));
        ASSERT_EQ(got, static_cast<int>(c.n));
        ref.resize(c.n);
        EXPECT_EQ(ref, data);
    }
}

TEST(Lz4Block, DecodesReferenceBlocksAtAnOffset) {
    for (std::size_t n : {1u, 100u, 5000u, 200000u}) {
        SCOPED_TRACE(n);
        Bytes data = Pattern(n, static_cast<unsigned>(n));
        std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))));
        int size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), packed.data(), static_cast<int>(n),
                                        static_cast<int>(packed.size()));
        ASSERT_GT(size, 0);
        // The block lies between other bytes of the blob.
        Bytes blob(static_cast<std::size_t>(size) + 8, 0xEE);
        std::copy(packed.begin(), packed.begin() + size, blob.begin() + 3);
        EXPECT_EQ(Lz4Block::Decompress(blob, 3, size, static_cast<std::int32_t>(n)), data);
        // A larger declared length leaves the rest zero.
        Bytes longer = Lz4Block::Decompress(blob, 3, size, static_cast<std::int32_t>(n + 10));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), longer.begin()));
        EXPECT_EQ(std::count(longer.end() - 10, longer.end(), 0), 10);
    }
}

TEST(Lz4Block, OverlappingMatchRepeatsBytes) {
    // Literal "ab", then a match of distance 1 and length 4 + 3, then "z".
    Bytes block = {0x23, 'a', 'b', 0x01, 0x00, 0x10, 'z'};
    Bytes out = Lz4Block::Decompress(block, 0, static_cast<std::int32_t>(block.size()), 10);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abbbbbbbbz");
    // Distance 2 repeats the pair.
    Bytes pair = {0x22, 'a', 'b', 0x02, 0x00};
    out = Lz4Block::Decompress(pair, 0, 5, 8);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abababab");
}

TEST(Lz4Block, ReadsAndWritesOutsideTheArraysFail) {
    const std::vector<std::pair<Bytes, std::int32_t>> bad = {
        {{0x50, 'a', 'b'}, 10},                 // literals past the source's end
        {{0x30, 'a', 'b', 'c'}, 2},             // literals past the output's end
        {{0x10, 'a', 0x05, 0x00}, 10},          // match before the output's start
        {{0x1F, 'a', 0x01, 0x00, 0xFF}, 1000},  // length bytes run out
        {{0x10, 'a', 0x01}, 10},                // distance cut short
        {{0x1F, 'a', 0x01, 0x00, 0x10}, 10},    // match past the output's end
    };
    for (const auto& [block, out] : bad) {
        EXPECT_THROW(Lz4Block::Decompress(block, 0, static_cast<std::int32_t>(block.size()), out), OutOfRangeError);
    }
    Bytes ok = {0x10, 'a'};
    EXPECT_THROW(Lz4Block::Decompress(ok, 0, 5, 1), OutOfRangeError);  // length past the array
    // A declared length that no block of its size can fill, up to the
    // largest, takes no memory: 255 bytes per block byte is the most.
    EXPECT_EQ(Lz4Block::Decompress(ok, 0, 2, 510).size(), 510u);
    EXPECT_THROW(Lz4Block::Decompress(ok, 0, 2, 511), OutOfRangeError);
    EXPECT_THROW(Lz4Block::Decompress(ok, 0, 2, 0x7FFFFFFF), OutOfRangeError);
    EXPECT_THROW(Lz4Block::Decompress(ok, -1, 1, 1), OutOfRangeError);
    EXPECT_THROW(Lz4Block::Decompress(ok, 0, 2, -1), OutOfRangeError);
}

}  // namespace
}  // namespace vesk::conversion
