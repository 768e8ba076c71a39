#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "conversion/texture_rewrite_stream.h"
#include "conversion/texture_transcoder.h"
#include "core/errors.h"
#include "core/memory_stream.h"
#include "support/capped_child.h"

namespace vesk::conversion {
namespace {

using Region = TextureRewriteStream::Region;

Bytes Counting(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// A region whose rewrite records what it was given and adds `add` to every
// byte.
struct Recorder {
    std::vector<Bytes> seen;
    Region Make(std::int64_t offset, std::int32_t size, std::uint8_t add) {
        return Region{offset, size, [this, add](std::span<std::uint8_t> bytes) {
                          seen.emplace_back(bytes.begin(), bytes.end());
                          for (auto& b : bytes) b = static_cast<std::uint8_t>(b + add);
                      }};
    }
};

// Reads everything with reads of `chunk` bytes; records each read's length.
Bytes ReadAll(core::Stream& stream, std::size_t chunk, std::vector<std::size_t>* reads = nullptr) {
    Bytes out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const std::size_t n = stream.Read(buffer.data(), chunk);
        // A read of 0 bytes counts as the end, so a stream returning 0 for an empty region would
        // be cut off here.
        if (n == 0) break;
        if (reads) reads->push_back(n);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

std::unique_ptr<TextureRewriteStream> Over(const Bytes& source, std::vector<Region> regions) {
    return std::make_unique<TextureRewriteStream>(std::make_unique<core::MemoryStream>(source), std::move(regions));
}

TEST(TextureRewriteStream, RewritesRegionsGivenOutOfOrder) {
    const Bytes source = Counting(100);
    Recorder rec;
    // Reads of 7 bytes spread the 20-byte region over several reads, yet its callback must run
    // once, with the whole region.
    auto stream = Over(source, {rec.Make(60, 10, 1), rec.Make(10, 5, 2), rec.Make(30, 20, 3)});
    const Bytes out = ReadAll(*stream, 7);
    Bytes expected = source;
    for (int i = 10; i < 15; ++i) expected[i] += 2;
    for (int i = 30; i < 50; ++i) expected[i] += 3;
    for (int i = 60; i < 70; ++i) expected[i] += 1;
    EXPECT_EQ(out, expected);
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen[0], Bytes(source.begin() + 10, source.begin() + 15));
    EXPECT_EQ(rec.seen[1].size(), 20u);
    EXPECT_EQ(rec.seen[2].size(), 10u);
    EXPECT_EQ(stream->Position(), 100);
}

TEST(TextureRewriteStream, RegionsInsideAnEarlierOneAreSkipped) {
    const Bytes source = Counting(64);
    Recorder rec;
    // 20 starts inside 10..29, the second 10 at the same offset as the first.
    auto stream = Over(source, {rec.Make(10, 20, 1), rec.Make(20, 30, 2), rec.Make(10, 4, 3), rec.Make(40, 4, 4)});
    const Bytes out = ReadAll(*stream, 1000);
    Bytes expected = source;
    for (int i = 10; i < 30; ++i) expected[i] += 1;
    // A skipped region is dropped whole: 20..49 reaches past 29, yet bytes 30..39 keep their
    // source values and the region at 40 still applies.
    for (int i = 40; i < 44; ++i) expected[i] += 4;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(rec.seen.size(), 2u);  // the skipped ones were never rewritten
}

TEST(TextureRewriteStream, RegionsPastTheEndAreCutAtIt) {
    // Sizes that the data declares but the file does not hold: the rewrite
    // gets the bytes that are there, and the stream keeps the file's length.
    // The largest size a region can declare takes no more than the file.
    const Bytes source = Counting(1024);
    for (std::size_t readAhead : {0, 64}) {
        SCOPED_TRACE(readAhead);
        auto over = [&](std::vector<Region> regions) {
            return TextureRewriteStream(std::make_unique<core::MemoryStream>(source), std::move(regions), readAhead);
        };
        for (std::int32_t size : {8, 0x7FFFFFFF}) {
            Recorder rec;
            auto stream = over({rec.Make(1020, size, 1)});
            const Bytes out = ReadAll(stream, 5);
            ASSERT_EQ(rec.seen.size(), 1u) << size;
            EXPECT_EQ(rec.seen[0], Bytes(source.begin() + 1020, source.end())) << size;
            ASSERT_EQ(out.size(), source.size()) << size;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 1020), Bytes(source.begin(), source.begin() + 1020));
            EXPECT_EQ(out[1020], source[1020] + 1);
        }
        // A region that begins at or past the end is never rewritten.
        Recorder rec;
        auto stream = over({rec.Make(1024, 0x7FFFFFFF, 1), rec.Make(5000, 16, 1)});
        EXPECT_EQ(ReadAll(stream, 100), source);
        EXPECT_TRUE(rec.seen.empty());
    }
}

TEST(TextureRewriteStream, ReadsStopAtRegionBoundaries) {
    const Bytes source = Counting(5000);
    Recorder rec;
    auto stream = Over(source, {rec.Make(1000, 100, 0), rec.Make(1100, 50, 0), rec.Make(3000, 0, 0)});
    std::vector<std::size_t> reads;
    const Bytes out = ReadAll(*stream, 1 << 20, &reads);
    EXPECT_EQ(out, source);
    // Up to the first region, the region, the adjacent region, the rest (an
    // empty region serves nothing and does not end the stream).
    EXPECT_EQ(reads, (std::vector<std::size_t>{1000, 100, 50, 1850, 2000}));
}

TEST(TextureRewriteStream, StreamMembers) {
    auto memory = std::make_unique<core::MemoryStream>(Counting(10));
    // Taken before the move; usable only while `stream` keeps the source alive, which must still
    // hold after Close for the final check.
    core::MemoryStream* source = memory.get();
    TextureRewriteStream stream(std::move(memory), {});
    EXPECT_TRUE(stream.CanRead());
    EXPECT_FALSE(stream.CanSeek());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_EQ(stream.Length(), 10);
    std::uint8_t buffer[4];
    EXPECT_EQ(stream.Read(buffer, 0), 0u);
    EXPECT_EQ(stream.Read(buffer, 4), 4u);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_THROW(stream.SetPosition(0), NotSupportedError);
    EXPECT_THROW(stream.Write(buffer, 1), NotSupportedError);
    // EXPECT_THROW hides the exception object, so the call is repeated to read its message.
    try {
        stream.SetPosition(0);
    } catch (const NotSupportedError& e) {
        EXPECT_EQ(e.Message(), NotSupportedError::kDefaultMessage);
    }
    stream.Flush();
    stream.Close();
    EXPECT_TRUE(source->Closed());
}

TEST(TextureRewriteStream, NegativeRegionSizeIsAnError) {
    // Read ahead too, the error waits until the reader reaches the region.
    for (std::size_t readAhead : {0, 64}) {
        SCOPED_TRACE(readAhead);
        TextureRewriteStream stream(std::make_unique<core::MemoryStream>(Counting(10)),
                                    {Region{4, -1, [](std::span<std::uint8_t>) {}}}, readAhead);
        std::uint8_t buffer[16];
        EXPECT_EQ(stream.Read(buffer, 16), 4u);
        EXPECT_THROW(stream.Read(buffer, 16), OutOfRangeError);
    }
}

TEST(TextureRewriteStream, ReadAheadServesTheBytesOfReadingOnDemand) {
    // Many regions of mixed sizes (some adjacent, some overlapping, one
    // past the end), rewritten on the pool when read ahead; a rewrite that
    // depends on every byte and its place shows any piece served out of
    // turn or rewritten twice.
    Bytes source(3 << 20);
    std::mt19937 rng(9);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    std::vector<Region> regions;
    for (std::int64_t at = 100; at < static_cast<std::int64_t>(source.size());) {
        const auto size = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % 300 : rng() % 200000);
        regions.push_back(Region{at, size, [](std::span<std::uint8_t> bytes) {
                                     std::uint8_t carry = 0;
                                     for (auto& b : bytes) b = carry = static_cast<std::uint8_t>(b * 31 + carry + 7);
                                 }});
        at += rng() % 5 == 0 ? size / 2 : size + static_cast<std::int64_t>(rng() % 3000);
    }
    regions.push_back(Region{static_cast<std::int64_t>(source.size()) - 10, 50, regions.back().Rewrite});
    const Bytes onDemand = ReadAll(*Over(source, regions), 65536);
    for (std::size_t readAhead : {std::size_t{1}, std::size_t{100000}, std::size_t{32} << 20}) {
        SCOPED_TRACE(readAhead);
        TextureRewriteStream stream(std::make_unique<core::MemoryStream>(source), regions, readAhead);
        std::vector<std::size_t> reads;
        EXPECT_EQ(ReadAll(stream, 65536, &reads), onDemand);
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(onDemand.size()));
    }
}


// A texture region whose rewrite transcodes it as the converter does: a
// region cut at the source's end stands for zeros in place of the rest.
Region TextureRegion(std::int64_t offset, std::int32_t size, std::int32_t side, std::int32_t mips, std::int32_t format) {
    return Region{offset, size, [=](std::span<std::uint8_t> bytes) {
                      TextureTranscoder::TranscodeHeld(bytes, size, side, side, mips, format);
                  }};
}

TEST(TextureRewriteStream, ATextureThatRunsPastTheEndIsTranscodedAsIfZerosFilledIt) {
    // A 64x64 texture with its whole mip chain declared, in a file that ends
    // inside a block of its first level, at a block edge, and inside its
    // last levels: the bytes served are those of the zero-filled texture
    // transcoded whole, cut at the file's end.
    struct Case {
        std::int32_t format;
        std::int32_t size;  // the declared chain: 64x64 down to 1x1
        std::int64_t cut;   // bytes of the texture the file holds
    } cases[] = {{TextureTranscoder::Dxt1, 2744, 1003},
                 {TextureTranscoder::Dxt1, 2744, 2048},
                 {TextureTranscoder::Dxt1, 2744, 2740},
                 {TextureTranscoder::Bc7, 5488, 77},
                 {TextureTranscoder::Dxt5, 5488, 5480}};
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " cut at " << c.cut);
        Bytes source(100 + static_cast<std::size_t>(c.cut));
        for (auto& b : source) b = static_cast<std::uint8_t>(rng());
        Bytes filled = source;
        filled.resize(100 + static_cast<std::size_t>(c.size), 0);
        TextureTranscoder::Transcode(filled, 100, c.size, 64, 64, 7, c.format);
        filled.resize(source.size());
        for (std::size_t readAhead : {std::size_t{0}, std::size_t{1} << 20}) {
            TextureRewriteStream stream(std::make_unique<core::MemoryStream>(source),
                                        {TextureRegion(100, c.size, 64, 7, c.format)}, readAhead);
            EXPECT_EQ(ReadAll(stream, 4096), filled) << readAhead;
        }
    }
}

TEST(TextureRewriteStream, ATextureDeclaringGigabytesTakesTheMemoryOfItsFile) {
    // 2 GB declared for a texture in a file of 1 MB: the stream holds what
    // the file holds, in an address space a quarter of the declared size
    // (the thread pool's workers take much of it).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes source(1 << 20);
    std::mt19937 rng(5);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    auto served = [&] {
        TextureRewriteStream stream(std::make_unique<core::MemoryStream>(source),
                                    {TextureRegion(16, INT32_MAX, 16384, 15, TextureTranscoder::Dxt1)}, 1 << 20);
        return ReadAll(stream, 65536).size() == source.size();
    };
    EXPECT_TRUE(served());
    vesk::testing::ExpectInCappedChild(std::size_t{512} << 20, served);
}

}  // namespace
}  // namespace vesk::conversion
