#include "bundles/streaming_rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bundle_test_support.h"
#include "core/errors.h"
#include "core/memory_stream.h"
#include "platform/engine/engine_log.h"
#include "test_data.h"

namespace vesk::bundles {
namespace {

using R = MobileAssetBundleRetarget;
using namespace testing;

struct Rewritten {
    Bytes output;
    std::vector<std::uint32_t> uncompressed;
    std::vector<std::uint32_t> compressed;
    std::vector<std::uint16_t> flags;
    bool changed = false;
};

// Feeds the payload in uneven pieces, as the source blocks and the LZMA
// decoder's chunks arrive.
Rewritten Rewrite(const Bytes& payload, const std::vector<R::Node>& nodes, int encoders) {
    core::MemoryStream out;
    engine::CapturingLog quiet;
    engine::ScopedLog scope(quiet);
    R::StreamingRewrite rewrite(out, nodes, "b", static_cast<std::int64_t>(payload.size() / R::OutputBlockSize + 1),
                                encoders);
    std::mt19937 rng(11);
    for (std::size_t at = 0; at < payload.size();) {
        const std::size_t n = std::min<std::size_t>(payload.size() - at, 1 + rng() % 200000);
        rewrite.Append(payload.data() + at, static_cast<int>(n));
        at += n;
    }
    rewrite.Finish();
    return {out.Data(), rewrite.Uncompressed, rewrite.Compressed, rewrite.BlockFlags, rewrite.Changed};
}

TEST(StreamingRewrite, BlocksCompressedAtOnceGiveTheBytesOfOneAtATime) {
    // Far more blocks than are ever in flight, so the ring of blocks wraps
    // many times; compressible, incompressible and repetitive stretches, and
    // serialized files whose headers straddle block edges.
    Bytes payload;
    std::vector<R::Node> nodes;
    for (int i = 0; payload.size() < 120 * static_cast<std::size_t>(R::OutputBlockSize); ++i) {
        const std::size_t edge = (payload.size() / R::OutputBlockSize + 1) * R::OutputBlockSize;
        Bytes filler = i % 3 == 0 ? RandomBytes(edge - payload.size() - 40, i)
                       : i % 3 == 1 ? TextBytes(edge - payload.size() - 40, i)
                                    : Bytes(edge - payload.size() - 40, static_cast<std::uint8_t>(i));
        payload.insert(payload.end(), filler.begin(), filler.end());
        Bytes file = SerializedFile(22, i % 2 == 1, 19, 70000 + 3000 * static_cast<std::size_t>(i % 5), i);
        nodes.push_back({static_cast<std::int64_t>(payload.size()), static_cast<std::int64_t>(file.size()), 4,
                         "CAB-" + std::to_string(i)});
        payload.insert(payload.end(), file.begin(), file.end());
    }
    const Rewritten serial = Rewrite(payload, nodes, 1);
    ASSERT_TRUE(serial.changed);
    ASSERT_GT(serial.uncompressed.size(), 120u);
    // Both block kinds occur, so the choice between them is compared too.
    EXPECT_NE(std::count(serial.flags.begin(), serial.flags.end(), 0), 0);
    EXPECT_NE(std::count(serial.flags.begin(), serial.flags.end(), 2), 0);
    for (int encoders : {2, 3, 8, 64}) {
        SCOPED_TRACE(encoders);
        const Rewritten parallel = Rewrite(payload, nodes, encoders);
        EXPECT_EQ(parallel.output, serial.output);
        EXPECT_EQ(parallel.uncompressed, serial.uncompressed);
        EXPECT_EQ(parallel.compressed, serial.compressed);
        EXPECT_EQ(parallel.flags, serial.flags);
        EXPECT_TRUE(parallel.changed);
    }
}

// An output that fails part way: the failure reaches the caller, and the
// blocks still being compressed are waited for before their memory goes.
class FailingStream : public core::MemoryStream {
public:
    explicit FailingStream(std::size_t limit) : limit_(limit) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        if (Data().size() + count > limit_) throw IoError("disk full");
        MemoryStream::Write(buffer, count);
    }
    using Stream::Write;

private:
    std::size_t limit_;
};

TEST(StreamingRewrite, AFailedWriteReachesTheCaller) {
    const Bytes payload = TextBytes(60 * static_cast<std::size_t>(R::OutputBlockSize), 3);
    for (int encoders : {1, 8}) {
        SCOPED_TRACE(encoders);
        FailingStream out(10 * static_cast<std::size_t>(R::OutputBlockSize) / 3);
        R::StreamingRewrite rewrite(out, {}, "b", 60, encoders);
        EXPECT_THROW(
            {
                rewrite.Append(payload.data(), static_cast<int>(payload.size()));
                rewrite.Finish();
            },
            IoError);
    }
}

TEST(StreamingRewrite, ConvertReportsTheFirstFailureInBlockOrder) {
    // Source blocks are decoded ahead of the rewrite: a damaged block must
    // still be reported before a cut that lies further on, and only after
    // the serialized files ahead of it have been retargeted and logged.
    constexpr std::size_t kFile = 70000;
    BundleSpec spec;
    for (int i = 0; i < 30; ++i) {
        Bytes file = SerializedFile(22, false, 19, kFile, i);
        spec.nodes.push_back({static_cast<std::int64_t>(spec.payload.size()), static_cast<std::int64_t>(kFile), 4,
                              "CAB-" + std::to_string(i)});
        spec.payload.insert(spec.payload.end(), file.begin(), file.end());
        spec.blocks.push_back({static_cast<std::uint32_t>(kFile), 2});
    }
    Bytes bundle = BuildBundle(spec);
    const ParsedBundle parsed = ParseBundle(bundle);
    std::size_t blockStart = bundle.size();
    for (const TestBlock& b : parsed.blocks) blockStart -= b.stored;
    std::vector<std::size_t> starts;
    for (const TestBlock& b : parsed.blocks) {
        starts.push_back(blockStart);
        blockStart += b.stored;
    }
    // Block 20 opens with a match before the start of its output; the file
    // ends inside block 25.
    bundle[starts[20]] = 0x0F;
    bundle[starts[20] + 1] = 0xFF;
    bundle[starts[20] + 2] = 0xFF;
    bundle.resize(starts[25] + 10);

    TempDir dir;
    const std::string path = dir.File("order.bundle");
    WriteAll(path, bundle);
    engine::CapturingLog log;
    {
        engine::ScopedLog scope(log);
        EXPECT_FALSE(R::Convert(path));
    }
    const std::vector<std::string> lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[AndroidPort/bundle] couldn't retarget order.bundle: LZ4 match points outside the output.");
    // The output blocks written before the failure: all but the last 8,192
    // of the 20 good blocks' bytes, in whole blocks of 131,072.
    const std::size_t written = (20 * kFile - 8192) / R::OutputBlockSize * R::OutputBlockSize;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i * kFile < written; ++i)
        expected.push_back("[AndroidPort/bundle] order.bundle: CAB-" + std::to_string(i) + " platform 19 -> android");
    expected.push_back(lines.back());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ReadAll(path), bundle);
    EXPECT_FALSE(std::filesystem::exists(path + ".android"));
}

}  // namespace
}  // namespace vesk::bundles
