#pragma once
// The output side of Convert: takes the decoded payload of a bundle in
// order, retargets each serialized file while its header is still held, and
// writes every 131,072-byte block the moment the bytes after it are known.

#include <cstdint>
#include <string>
#include <vector>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/stream.h"

namespace vesk::bundles {

class MobileAssetBundleRetarget::StreamingRewrite {
public:
    static constexpr int Margin = 4096;
    static constexpr int BufferSize = OutputBlockSize + 2 * Margin;

    StreamingRewrite(core::Stream& output, const std::vector<Node>& nodes, std::string label, std::int64_t expectedBlocks);

    // Takes data[0, length) as the next payload bytes (also the sink of the
    // LZMA decoder, whose chunk it copies at once).
    void Append(const std::uint8_t* data, int length);
    // Writes every byte still held.
    void Finish();

    std::vector<std::uint32_t> Uncompressed;
    std::vector<std::uint32_t> Compressed;
    std::vector<std::uint16_t> BlockFlags;
    bool Changed = false;

private:
    void Emit(int length);

    core::Stream& output_;
    std::vector<Node> serialized_;
    std::string label_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::int32_t> table_;
    int count_ = 0;
    std::int64_t bufferStart_ = 0;
    std::size_t nextNode_ = 0;
};

}  // namespace vesk::bundles
