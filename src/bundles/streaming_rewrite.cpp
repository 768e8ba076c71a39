#include "bundles/streaming_rewrite.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bundles/block_decode_ahead.h"
#include "bundles/mobile_lz4.h"
#include "bundles/mobile_lzma.h"
#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/file_stream.h"
#include "platform/engine/engine_log.h"

#include <tbb/task_arena.h>

namespace vesk::bundles {

using Retargeter = MobileAssetBundleRetarget;

namespace {

// Blocks in flight per encoding thread: one being compressed, one waiting,
// so that no thread idles while the writer catches up.
constexpr int kBlocksPerEncoder = 2;
// Each block in flight holds about 0.5 MiB (its bytes, their encoded form
// and a hash table); this keeps a conversion well under 32 MiB.
constexpr int kMostBlocks = 48;

}  // namespace

int Retargeter::StreamingRewrite::DefaultEncoders() { return tbb::this_task_arena::max_concurrency(); }

Retargeter::StreamingRewrite::Block::Block()
    : input(BufferSize),
      scratch(static_cast<std::size_t>(MobileLz4::MaxEncodedLength(OutputBlockSize))),
      table(MobileLz4::HashTableSize) {}

void Retargeter::StreamingRewrite::Block::Encode() {
    encoded = MobileLz4::Encode(ByteSpan(input.data(), static_cast<std::size_t>(length)), 0, length, scratch, table);
}

Retargeter::StreamingRewrite::StreamingRewrite(core::Stream& output, const std::vector<Node>& nodes, std::string label,
                                               std::int64_t expectedBlocks, int encoders)
    : output_(output), label_(std::move(label)), buffer_(BufferSize), parallel_(encoders > 1) {
    const int blocks = parallel_ ? std::min(encoders * kBlocksPerEncoder, kMostBlocks) : 1;
    // A small bundle needs no more blocks than it has.
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(expectedBlocks, 1, blocks));
    blocks_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) blocks_.push_back(std::make_unique<Block>());
    for (const Node& node : nodes)
        if (node.Flags & SerializedFileFlag) serialized_.push_back(node);
    std::stable_sort(serialized_.begin(), serialized_.end(),
                     [](const Node& a, const Node& b) { return a.Offset < b.Offset; });
    // Room for the expected blocks, within reason for a header that lies.
    const std::size_t reserve = static_cast<std::size_t>(std::clamp<std::int64_t>(expectedBlocks, 0, 1 << 16));
    Uncompressed.reserve(reserve);
    Compressed.reserve(reserve);
    BlockFlags.reserve(reserve);
}

void Retargeter::StreamingRewrite::Append(const std::uint8_t* data, int length) {
    while (length > 0) {
        // A block goes out only when the buffer is full and more bytes arrive, so 8,192 bytes
        // beyond it are held while it is patched. For a payload of 300,000 bytes this happens
        // twice, and Finish writes the last 37,856.
        if (count_ == BufferSize) Emit(OutputBlockSize);
        const int n = std::min(length, BufferSize - count_);
        std::memcpy(buffer_.data() + count_, data, static_cast<std::size_t>(n));
        count_ += n;
        data += n;
        length -= n;
    }
}

Retargeter::StreamingRewrite::~StreamingRewrite() { WaitAll(); }

void Retargeter::StreamingRewrite::WaitAll() noexcept {
    for (auto& block : blocks_) {
        try {
            block->task.wait();
        } catch (...) {
            // Only reached after another failure, which is the one reported.
        }
    }
}

void Retargeter::StreamingRewrite::Finish() {
    while (count_ > 0) Emit(std::min(OutputBlockSize, count_));
    while (inFlight_ > 0) Retire();
}

void Retargeter::StreamingRewrite::Retire() {
    Block& block = *blocks_[oldest_];
    // Rethrows a failure of the encode; a thread waiting here may run
    // other blocks' encodes meanwhile.
    block.task.wait();
    int n = block.encoded;
    std::uint16_t flags = 2;
    if (n < block.length) {
        output_.Write(block.scratch.data(), static_cast<std::size_t>(n));
    } else {
        output_.Write(block.input.data(), static_cast<std::size_t>(block.length));
        n = block.length;
        flags = 0;
    }
    Compressed.push_back(static_cast<std::uint32_t>(n));
    BlockFlags.push_back(flags);
    Uncompressed.push_back(static_cast<std::uint32_t>(block.length));
    oldest_ = (oldest_ + 1) % blocks_.size();
    --inFlight_;
}

void Retargeter::StreamingRewrite::RetireReady() {
    while (inFlight_ > 0 && blocks_[oldest_]->ready.load(std::memory_order_acquire)) Retire();
}

void Retargeter::StreamingRewrite::Emit(int length) {
    // Only the bytes held are payload; a header running past them is cut
    // short here just as it would be at the end of the whole payload.
    const std::span<std::uint8_t> held(buffer_.data(), static_cast<std::size_t>(count_));
    while (nextNode_ < serialized_.size() && serialized_[nextNode_].Offset < bufferStart_ + length) {
        const Node& node = serialized_[nextNode_];
        const std::int64_t d = node.Offset - bufferStart_;
        if (d >= 0 && d < count_ && RetargetSerializedFile(held, static_cast<int>(d), node.Name, label_)) Changed = true;
        ++nextNode_;
    }
    if (inFlight_ == blocks_.size()) Retire();
    Block& block = *blocks_[(oldest_ + inFlight_) % blocks_.size()];
    // The block takes the buffer whole and hands its own storage over in
    // exchange: only the bytes after the block are copied.
    block.input.swap(buffer_);
    std::memcpy(buffer_.data(), block.input.data() + length, static_cast<std::size_t>(count_ - length));
    block.length = length;
    ++inFlight_;
    if (parallel_) {
        block.ready.store(false, std::memory_order_relaxed);
        block.task.run([&block] {
            block.Encode();
            block.ready.store(true, std::memory_order_release);
        });
        RetireReady();
    } else {
        block.Encode();
        Retire();
    }
    count_ -= length;
    bufferStart_ += length;
}

namespace {

// The header has to fit in this many bytes, as ReadHeader is given nothing beyond them.
constexpr int kHeadBytes = 4096;
constexpr std::size_t kStreamBuffer = 65536;

// Fails like a short read would, before a length from the header is trusted
// with an allocation.
void CheckAvailable(core::Stream& stream, std::int64_t count) {
    if (count > stream.Length() - stream.Position()) throw EndOfStreamError("AssetBundle ended early.");
}

// Narrows sizes for calls that take int: a bare cast would turn 3,000,000,000 into -1,294,967,296.
int ToInt(std::int64_t value) {
    if (value < 0 || value > INT32_MAX) throw OutOfRangeError();
    return static_cast<int>(value);
}

}  // namespace

bool Retargeter::Convert(const std::string& path) {
    const std::string temp = path + ".android";
    const std::string name = std::filesystem::path(path).filename().string();
    bool tempCreated = false;
    std::string message;
    try {
        core::FileStream source(path, core::FileMode::Read, kStreamBuffer);
        const std::int64_t oldLength = source.Length();
        vesk::Bytes head(static_cast<std::size_t>(std::min<std::int64_t>(oldLength, kHeadBytes)));
        ReadExactly(source, head.data(), 0, static_cast<int>(head.size()));
        if (!LooksLikeBundle(head)) return false;
        const Header header = ReadHeader(head);
        if (header.flags & InfoAtEndFlag) return false;

        source.SetPosition(header.infoStart);
        CheckAvailable(source, header.compressedInfoSize);
        vesk::Bytes storedInfo(header.compressedInfoSize);
        ReadExactly(source, storedInfo.data(), 0, ToInt(header.compressedInfoSize));
        const vesk::Bytes info = Decompress(storedInfo, 0, ToInt(header.compressedInfoSize),
                                            ToInt(header.uncompressedInfoSize),
                                            static_cast<int>(header.flags & CompressionMask));
        const std::int64_t infoEnd = std::int64_t(header.infoStart) + header.compressedInfoSize;
        const int padding = static_cast<int>(BlocksStart(header, infoEnd) - infoEnd);
        std::uint8_t pad[16];
        ReadExactly(source, pad, 0, padding);

        const BlockTable table = ReadBlockTable(info);
        // The placeholder and the block lists are sized by the table only
        // once its blocks can be there; a bundle cut short fails on the way,
        // at the first block that is damaged or missing.
        const bool fits = BlocksFit(table, oldLength - source.Position());
        std::int64_t total = 0;
        for (std::uint32_t size : table.uncompressed) total += size;
        const std::int64_t outBlocks = fits ? (total + OutputBlockSize - 1) / OutputBlockSize : 0;

        // A stale temporary file from an interrupted run is removed, not
        // truncated: if it is a link, truncating would write through it
        // into whatever it points at.
        std::filesystem::remove(temp);
        core::FileStream output(temp, core::FileMode::CreateNew, kStreamBuffer);
        tempCreated = true;
        const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(outBlocks), 0);
        const std::vector<std::uint16_t> zeroFlags(static_cast<std::size_t>(outBlocks), 0);
        const vesk::Bytes placeholder = BuildInfo(info, zeros, zeros, zeroFlags, table.nodes);
        Writer headerWriter;
        const int sizePos = WriteHeader(headerWriter, header.formatVersion, header.engineVersion,
                                        header.engineRevision, static_cast<int>(placeholder.size()));
        const int infoPos = headerWriter.Length();
        output.Write(headerWriter.ToArray());
        output.Write(placeholder);

        StreamingRewrite rewrite(output, table.nodes, name, outBlocks);
        auto append = [&rewrite](const std::uint8_t* data, int count) { rewrite.Append(data, count); };
        // Blocks decoded whole are decoded ahead on the thread pool; LZMA
        // blocks stream through the decoder's sink on this thread, after
        // every block before them.
        BlockDecodeAhead ahead([&](const vesk::Bytes& block) { append(block.data(), static_cast<int>(block.size())); });
        for (std::size_t i = 0; i < table.uncompressed.size(); ++i) {
            const int kind = table.flags[i] & CompressionMask;
            vesk::Bytes stored;
            int storedSize = 0, decodedSize = 0;
            try {
                storedSize = ToInt(table.stored[i]);
                CheckAvailable(source, storedSize);
                stored.resize(static_cast<std::size_t>(storedSize));
                ReadExactly(source, stored.data(), 0, storedSize);
                if (kind != 1) decodedSize = ToInt(table.uncompressed[i]);
            } catch (...) {
                // The blocks before this one go first, as they would one
                // block at a time; a failure among them is the one raised.
                ahead.Drain();
                throw;
            }
            if (kind == 1) {
                ahead.Drain();
                MobileLzma::Decode(stored, 0, storedSize, static_cast<std::int64_t>(table.uncompressed[i]), append);
            } else {
                ahead.Add(std::move(stored), decodedSize, [storedSize, decodedSize, kind](const vesk::Bytes& s) {
                    return Decompress(s, 0, storedSize, decodedSize, kind);
                });
            }
        }
        ahead.Drain();
        rewrite.Finish();
        if (static_cast<std::int64_t>(rewrite.Uncompressed.size()) != outBlocks)
            throw InvalidDataError("AssetBundle size did not match its header.");

        const std::int64_t newLength = output.Length();
        if (rewrite.Changed) {
            const vesk::Bytes finalInfo =
                BuildInfo(info, rewrite.Uncompressed, rewrite.Compressed, rewrite.BlockFlags, table.nodes);
            output.SetPosition(infoPos);
            output.Write(finalInfo);
            std::uint8_t size[8];
            WriteInt64(size, 0, newLength, true);
            output.SetPosition(sizePos);
            output.Write(size, sizeof size);
        }
        output.Close();
        source.Close();

        if (!rewrite.Changed) {
            std::filesystem::remove(temp);
            return false;
        }
        // One rename, with the new bytes on disk before it and the rename
        // on disk after it: the source is either whole and old or whole and
        // new, even after a power cut.
        core::CommitReplacement(temp, path);
        engine::Log("[AndroidPort/bundle] retargeted " + name + " (" + std::to_string(oldLength) + " -> " +
                    std::to_string(newLength) + ")");
        return true;
    } catch (const Error& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "unknown error";
    }
    if (tempCreated) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    engine::LogWarning("[AndroidPort/bundle] couldn't retarget " + name + ": " + message);
    return false;
}

}  // namespace vesk::bundles
