#pragma once
// Decodes the source blocks of a streamed conversion on the thread pool,
// ahead of the rewrite, which takes them in order. A block's failure is
// raised when its turn comes, so every block before it reaches the rewrite
// first, just as when decoding one block at a time. The decoded bytes in
// flight stay within a fixed budget (or one block, when that is larger).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <tbb/task_group.h>

#include "core/bytes.h"

namespace vesk::bundles {

class BlockDecodeAhead {
public:
    using Decode = std::function<Bytes(const Bytes& stored)>;
    using Take = std::function<void(const Bytes& decoded)>;

    static constexpr std::int64_t BudgetBytes = 16 << 20;

    explicit BlockDecodeAhead(Take take);
    // Waits for decodes still running (after a failure elsewhere).
    ~BlockDecodeAhead();
    BlockDecodeAhead(const BlockDecodeAhead&) = delete;
    BlockDecodeAhead& operator=(const BlockDecodeAhead&) = delete;

    // Queues a block that decodes to `decodedSize` bytes; earlier blocks are
    // handed on first when the budget is full.
    void Add(Bytes stored, std::int64_t decodedSize, Decode decode);
    // Hands on every block still queued.
    void Drain();

private:
    struct Block {
        Bytes stored;
        Bytes decoded;
        std::int64_t size = 0;
        tbb::task_group task;
    };
    void Retire();

    Take take_;
    std::size_t mostBlocks_;
    std::deque<std::unique_ptr<Block>> blocks_;
    std::int64_t bytes_ = 0;
};

}  // namespace vesk::bundles
