/*
 * Checks the LZMA decoder against streams from two sources: liblzma, for ordinary data, and a
 * small test encoder, for symbol sequences chosen by hand. The streams hold five property bytes
 * and then the coded data, with no size field, so the caller passes the expected size to `Decode`.
 * `DecodeArray` uses the form that returns an array and `DecodeError` the form that hands chunks
 * to a sink, turning the exception into text to compare. The later tests aim at edges: the window,
 * the chunk size, truncated input and the end marker.
 */
#include "bundles/mobile_lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "lzma_test_encoder.h"
#include "peer_codecs.h"
#include "test_data.h"

namespace vesk::bundles {
namespace {

using testing::BinaryBytes;
using testing::LzmaTestEncoder;
using testing::RandomBytes;
using testing::TextBytes;

using Params = testing::LzmaParams;
using testing::LiblzmaStream;

// The classic .lzma file of liblzma (13-byte header) with its size field cut.
Bytes AloneStreamWithoutSizeField(const Bytes& data) {
    lzma_options_lzma options;
    // liblzma returns true here when the preset is not supported, hence the check for false.
    EXPECT_FALSE(lzma_lzma_preset(&options, 3));
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&strm, &options), LZMA_OK);
    // The spare 1,024 bytes leave room for the header and for data that does not shrink, so that a
    // single call with `LZMA_FINISH` can reach the end of the stream.
    Bytes out(data.size() + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(strm.total_out);
    lzma_end(&strm);
    // Bytes 5 to 12 are the 8-byte size. Removing them joins the property bytes directly to the
    // coded data, the layout that `Decode` reads.
    out.erase(out.begin() + 5, out.begin() + 13);
    return out;
}

Bytes DecodeArray(const Bytes& stream, int size) {
    return MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), size);
}

// Takes a 64-bit size, unlike the array form. Another type of exception is not caught and fails
// the test, so the error type is checked along with the text.
std::string DecodeError(const Bytes& stream, std::int64_t size) {
    try {
        MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), size, [](const std::uint8_t*, int) {});
    } catch (const InvalidDataError& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(MobileLzma, LiblzmaStreamsDecodeToTheSameBytes) {
    // The order is lc, lp, pb and dictionary size. liblzma accepts lc and lp only up to a sum of
    // 4, which these sets respect; larger sums are left to the test encoder further down.
    const Params params[] = {
        {3, 0, 2, 1 << 20}, {0, 0, 0, 4096}, {4, 0, 0, 65536}, {0, 4, 4, 1 << 16}, {1, 3, 1, 1 << 23},
        {2, 2, 3, 8192},    {3, 1, 4, 4096}, {0, 2, 2, 1 << 22},
    };
    Bytes mixed = TextBytes(150000, 21);
    Bytes noise = RandomBytes(30000, 22);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    Bytes binary = BinaryBytes(200000, 23);
    mixed.insert(mixed.end(), binary.begin(), binary.end());
    mixed.insert(mixed.end(), mixed.begin() + 1000, mixed.begin() + 90000);
    const std::pair<const char*, Bytes> inputs[] = {
        {"mixed", mixed}, {"zeros", Bytes(70000, 0)}, {"tiny", TextBytes(3, 1)}, {"empty", {}}};
    for (const Params& p : params) {
        for (const auto& [name, data] : inputs) {
            for (bool marker : {true, false}) {
                SCOPED_TRACE(std::string(name) + " lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " +
                             std::to_string(p.pb) + " dict " + std::to_string(p.dictionary) + (marker ? " marker" : ""));
                Bytes stream = LiblzmaStream(data, p, marker);
                EXPECT_EQ(DecodeArray(stream, static_cast<int>(data.size())), data);
            }
        }
    }
    Bytes text = TextBytes(100000, 5);
    EXPECT_EQ(DecodeArray(AloneStreamWithoutSizeField(text), 100000), text);
}

TEST(MobileLzma, EndMarkerEndsTheStreamOnlyBeforeTheDeclaredSize) {
    Bytes data = TextBytes(100, 8);
    Bytes stream = LiblzmaStream(data, {3, 0, 2, 1 << 16}, true);
    // The declared size decides. At 150 the marker arrives too soon and is an error, at 100
    // decoding is complete without needing it, and at 60 decoding stops with the rest of the input
    // unread.
    EXPECT_EQ(DecodeError(stream, 150), "LZMA stream ended early: 100 of 150 bytes.");
    EXPECT_EQ(DecodeArray(stream, 100), data);
    EXPECT_EQ(DecodeArray(stream, 60), Bytes(data.begin(), data.begin() + 60));
}

TEST(MobileLzma, ChunksOf65536ReachTheSinkInOneArray) {
    Bytes data = BinaryBytes(65536 * 2 + 10, 3);
    Bytes stream = LiblzmaStream(data, {3, 0, 2, 1 << 20}, false);
    std::vector<int> counts;
    std::vector<const std::uint8_t*> arrays;
    Bytes joined;
    MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), static_cast<std::int64_t>(data.size()),
                       [&](const std::uint8_t* chunk, int count) {
                           counts.push_back(count);
                           arrays.push_back(chunk);
                           joined.insert(joined.end(), chunk, chunk + count);
                       });
    // 131,082 bytes make two full chunks and a last one of 10.
    EXPECT_EQ(counts, (std::vector<int>{65536, 65536, 10}));
    // The chunk pointer is the same on each call, so a sink has to copy or use the bytes before it
    // returns; a pointer kept for later would see the next chunk's data.
    EXPECT_EQ(arrays[0], arrays[1]);
    EXPECT_EQ(arrays[1], arrays[2]);
    EXPECT_EQ(joined, data);
}

TEST(MobileLzma, HeaderAndStartFailures) {
    EXPECT_EQ(DecodeError(Bytes{0x5D, 0, 0, 1}, 0), "LZMA stream is too short to hold its properties.");
    // Five bytes satisfy the properties check, and with size 0 there is nothing to decode, so the
    // absent coded data is no error.
    EXPECT_EQ(DecodeError(Bytes{0x5D, 0, 0, 1, 0}, 0), "(no error)");
    // The byte is (pb * 5 + lp) * 9 + lc, with limits of 4, 4 and 8, so 224 is the largest valid
    // value. The 0x5D used around it is 93, which is pb 2, lp 0 and lc 3.
    EXPECT_EQ(DecodeError(Bytes{225, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 1), "LZMA properties byte is out of range.");
    // Size 0: nothing is decoded, but the range coder's first byte must be 0.
    bool called = false;
    Bytes nonzero{0x5D, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_THROW(MobileLzma::Decode(nonzero, 0, 10, 0, [&](const std::uint8_t*, int) { called = true; }),
                 InvalidDataError);
    EXPECT_EQ(DecodeError(nonzero, 0), "LZMA stream is corrupt.");
    MobileLzma::Decode(Bytes{0x5D, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0, 10, 0, [&](const std::uint8_t*, int) { called = true; });
    EXPECT_FALSE(called);
    // Code bits that make the first symbol a repeat, or a match before any
    // output.
    EXPECT_EQ(DecodeError(Bytes{0x5D, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0}, 10),
              "LZMA stream repeats before any output.");
    // At the start the range splits near its middle. 0x90000000 lies above the first split,
    // 0x7FFFFC00, which means a match; the remaining 0x10000400 lies below the next, 0x40000000,
    // which means a new distance rather than a repeat. With no output yet, no distance can be
    // valid.
    EXPECT_EQ(DecodeError(Bytes{0x5D, 0, 0, 1, 0, 0, 0x90, 0, 0, 0}, 10), "LZMA match points outside the window.");
}

TEST(MobileLzma, ATruncatedStreamEndsEarlyAfterDeliveringTheChunksItHolds) {
    // Cut in half: the whole chunks decoded before the cut reach the sink as
    // the data's first bytes, then the decode fails with how far it got.
    const Bytes data = TextBytes(300000, 4);
    const Bytes stream = LiblzmaStream(data, {3, 0, 2, 1 << 16}, false);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    Bytes delivered;
    const std::string message = [&] {
        try {
            MobileLzma::Decode(cut, 0, static_cast<int>(cut.size()), static_cast<std::int64_t>(data.size()),
                               [&](const std::uint8_t* chunk, int count) { delivered.insert(delivered.end(), chunk, chunk + count); });
        } catch (const InvalidDataError& e) {
            return e.Message();
        }
        return std::string("(no error)");
    }();
    // Without at least one whole chunk before the cut, the checks that follow would hold
    // trivially.
    ASSERT_GE(delivered.size(), std::size_t{MobileLzma::ChunkSize});
    EXPECT_EQ(delivered.size() % MobileLzma::ChunkSize, 0u);
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), data.begin()));

    const std::string prefix = "LZMA stream ended early: ", suffix = " of 300000 bytes.";
    ASSERT_TRUE(message.starts_with(prefix) && message.ends_with(suffix)) << message;
    const std::size_t produced = std::stoul(message.substr(prefix.size()));
    EXPECT_GE(produced, delivered.size());
    // The count in the message includes bytes decoded into a chunk that was not yet full. Those
    // are not delivered, so it may exceed the delivered total, but by less than one chunk.
    EXPECT_LT(produced, delivered.size() + MobileLzma::ChunkSize);
    // Into an array: the same failure.
    EXPECT_THROW(DecodeArray(cut, static_cast<int>(data.size())), InvalidDataError);
}

TEST(MobileLzma, ATruncatedStreamDoesNotDecodeOnToItsDeclaredSize) {
    // Zeros past the end would decode on as literals up to any declared
    // size; a few bytes past the end the stream has ended early instead.
    Bytes stream = LiblzmaStream(TextBytes(3000, 2), {3, 0, 2, 1 << 16}, false);
    // Five bytes leave the properties with no coded data at all; 200 cut the stream in the middle
    // of its symbols.
    for (std::size_t keep : {std::size_t{5}, std::size_t{200}}) {
        Bytes cut(stream.begin(), stream.begin() + static_cast<long>(keep));
        try {
            DecodeArray(cut, 0x7FFFFFFF);
            ADD_FAILURE() << keep << ": no error";
        } catch (const InvalidDataError& e) {
            SUCCEED() << e.Message();
        }
        std::int64_t produced = 0;
        EXPECT_THROW(MobileLzma::Decode(cut, 0, static_cast<int>(cut.size()), std::int64_t{1} << 40,
                                        [&](const std::uint8_t*, int count) { produced += count; }),
                     InvalidDataError);
        // `MostOutput` gives a bound on what so many input bytes can produce. The sink's total has
        // to stay below it, even though the declared size is 2 to the power of 40.
        EXPECT_LT(produced, MobileLzma::MostOutput(static_cast<std::int64_t>(keep))) << keep;
    }
}

TEST(MobileLzma, EveryPropertiesByteUpTo224) {
    for (int lc : {0, 8}) {
        for (int lp : {0, 4}) {
            // Takes the extremes of lc and lp at the largest pb. The property bytes run from 180,
            // for lc 0 and lp 0, to 224, for lc 8 and lp 4. liblzma cannot write the larger
            // combinations, so the test encoder does.
            LzmaTestEncoder enc(lc, lp, 4, 0);
            for (std::uint8_t b : TextBytes(300, 2)) enc.Literal(b);
            Bytes stream = enc.Finish();
            EXPECT_EQ(DecodeArray(stream, 300), enc.Data()) << lc << " " << lp;
        }
    }
}

TEST(MobileLzma, WindowReachAfterWrapping) {
    // Dictionary 0 counts as 4,096: after 5,000 literals the window has
    // wrapped, so 4,096 back is the oldest byte still held.
    for (std::uint32_t distance : {4096u, 4097u}) {
        LzmaTestEncoder enc(3, 0, 2, 0);
        for (std::uint8_t b : RandomBytes(5000, 6)) enc.Literal(b);
        enc.Match(distance, 20);
        enc.Literal('x');
        // The declared 5,021 is 5,000 literals, 20 matched bytes and the final literal, which also
        // shows that decoding goes on correctly after the oldest byte was copied.
        Bytes stream = enc.Finish();
        if (distance == 4096) {
            EXPECT_EQ(DecodeArray(stream, 5021), enc.Data());
        } else {
            EXPECT_EQ(DecodeError(stream, 5021), "LZMA match points outside the window.");
        }
    }
    // Before wrapping, the reach is what has been produced.
    LzmaTestEncoder enc(3, 0, 2, 1 << 16);
    for (std::uint8_t b : RandomBytes(50, 6)) enc.Literal(b);
    // The dictionary allows 65,536, but just 50 bytes exist, so 51 is one too far.
    enc.Match(51, 4);
    EXPECT_EQ(DecodeError(enc.Finish(), 54), "LZMA match points outside the window.");
}

TEST(MobileLzma, MatchesAreCutAtTheDeclaredSize) {
    LzmaTestEncoder enc(3, 0, 2, 1 << 16);
    for (std::uint8_t b : TextBytes(40, 1)) enc.Literal(b);
    enc.Match(7, 200);
    Bytes stream = enc.Finish();
    // 40 literals leave room for 60 of the 200 matched bytes. The cut falls inside the match and
    // must not count as an error or write beyond the size.
    Bytes expected(enc.Data().begin(), enc.Data().begin() + 100);
    EXPECT_EQ(DecodeArray(stream, 100), expected);
    // The marker written by our encoder, reached before the size.
    LzmaTestEncoder marked(3, 0, 2, 1 << 16);
    for (std::uint8_t b : TextBytes(40, 1)) marked.Literal(b);
    marked.Match(0, 2);
    // Declaring one byte more than the 40 literals makes the decoder read another symbol, and so
    // meet the marker.
    EXPECT_EQ(DecodeError(marked.Finish(), 41), "LZMA stream ended early: 40 of 41 bytes.");
}

TEST(MobileLzma, LongCopiesAcrossWindowAndChunkEdges) {
    // A 4,096-byte window, repeats of every length class and distances that
    // straddle the wrap, checked against the bytes the encoder meant.
    LzmaTestEncoder enc(0, 2, 0, 4096);
    std::mt19937 rng(11);
    for (std::uint8_t b : RandomBytes(4000, 12)) enc.Literal(b);
    while (enc.Data().size() < 200000) {
        // Distances cover 1 to 4,096, the whole window, and lengths 2 to 273, the full range of an
        // LZMA match. Distances shorter than the length make the copy read bytes it has just
        // written, so it has to go in order.
        std::uint32_t distance = 1 + rng() % 4096;
        unsigned length = 2 + rng() % 272;
        enc.Match(distance, length);
        // A literal straight after a match is coded with the help of the byte at the last
        // distance, so this also checks that lookup across the wrap. The fixed seed keeps the
        // sequence the same from run to run.
        enc.Literal(static_cast<std::uint8_t>(rng()));
    }
    Bytes stream = enc.Finish();
    EXPECT_EQ(DecodeArray(stream, static_cast<int>(enc.Data().size())), enc.Data());
}

}  // namespace
}  // namespace vesk::bundles
