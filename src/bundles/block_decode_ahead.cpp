#include "bundles/block_decode_ahead.h"

#include <tbb/task_arena.h>

namespace vesk::bundles {

BlockDecodeAhead::BlockDecodeAhead(Take take)
    : take_(std::move(take)),
      // Two blocks per thread: one being decoded, one waiting.
      mostBlocks_(2 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())) {}

BlockDecodeAhead::~BlockDecodeAhead() {
    for (auto& block : blocks_) {
        try {
            block->task.wait();
        } catch (...) {
            // Only reached after another failure, which is the one reported.
        }
    }
}

void BlockDecodeAhead::Add(Bytes stored, std::int64_t decodedSize, Decode decode) {
    while (!blocks_.empty() && (blocks_.size() >= mostBlocks_ || bytes_ + decodedSize > BudgetBytes)) Retire();
    auto block = std::make_unique<Block>();
    block->stored = std::move(stored);
    block->size = decodedSize;
    Block& b = *block;
    b.task.run([&b, decode = std::move(decode)] {
        b.decoded = decode(b.stored);
        b.stored = Bytes();
    });
    bytes_ += decodedSize;
    blocks_.push_back(std::move(block));
}

void BlockDecodeAhead::Drain() {
    while (!blocks_.empty()) Retire();
}

void BlockDecodeAhead::Retire() {
    Block& front = *blocks_.front();
    front.task.wait();  // raises the decode's failure
    take_(front.decoded);
    bytes_ -= front.size;
    blocks_.pop_front();
}

}  // namespace vesk::bundles
