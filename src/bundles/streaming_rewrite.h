#pragma once
// The output side of Convert: takes the decoded payload of a bundle in
// order, retargets each serialized file while its header is still held, and
// compresses every 131,072-byte block the moment the bytes after it are
// known. Blocks are independent, so several are compressed at once on the
// thread pool; they are written in order, and a fixed number of them is in
// flight, so memory does not grow with the bundle.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/stream.h"

namespace vesk::bundles {

class MobileAssetBundleRetarget::StreamingRewrite {
public:
    static constexpr int Margin = 4096;
    static constexpr int BufferSize = OutputBlockSize + 2 * Margin;

    // Blocks compressed at once: `encoders` (at least 1); 1 compresses each
    // block on the caller's thread as it is emitted. The default follows the
    // thread pool.
    StreamingRewrite(core::Stream& output, const std::vector<Node>& nodes, std::string label, std::int64_t expectedBlocks,
                     int encoders = DefaultEncoders());
    // Waits for blocks still being compressed (after a failure elsewhere).
    ~StreamingRewrite();
    StreamingRewrite(const StreamingRewrite&) = delete;
    StreamingRewrite& operator=(const StreamingRewrite&) = delete;

    static int DefaultEncoders();

    // Takes data[0, length) as the next payload bytes (also the sink of the
    // LZMA decoder, whose chunk it copies at once).
    void Append(const std::uint8_t* data, int length);
    // Writes every byte still held, and every block still in flight.
    void Finish();

    std::vector<std::uint32_t> Uncompressed;
    std::vector<std::uint32_t> Compressed;
    std::vector<std::uint16_t> BlockFlags;
    bool Changed = false;

private:
    // One block on its way out: its bytes, their LZ4 form and the hash
    // table of the encode that makes it.
    struct Block {
        Block();
        std::vector<std::uint8_t> input;  // BufferSize bytes; the block is the first `length`
        std::vector<std::uint8_t> scratch;
        std::vector<std::int32_t> table;
        int length = 0;
        int encoded = 0;
        std::atomic<bool> ready{false};
        tbb::task_group task;
        void Encode();
    };

    void Emit(int length);
    // Writes the oldest block in flight, waiting for its encode if needed.
    void Retire();
    void RetireReady();
    void WaitAll() noexcept;

    core::Stream& output_;
    std::vector<Node> serialized_;
    std::string label_;
    std::vector<std::uint8_t> buffer_;
    bool parallel_ = false;
    std::vector<std::unique_ptr<Block>> blocks_;  // a ring; blocks_[oldest_] is written next
    std::size_t oldest_ = 0;
    std::size_t inFlight_ = 0;
    int count_ = 0;
    std::int64_t bufferStart_ = 0;
    std::size_t nextNode_ = 0;
};

}  // namespace vesk::bundles
