#include "bundles/streaming_rewrite.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::bundles
