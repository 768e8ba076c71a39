#pragma once
// A read-only forward stream over a resource file that hands the byte range
// of each listed texture to a rewrite function before passing it on. A read
// never crosses the start or the end of a range.
//
// Read on demand, at most one range is held in memory and the bytes between
// ranges pass straight from the source to the caller. Read ahead, the
// source is read up to a fixed number of bytes beyond what the caller has
// taken, and the ranges read ahead are rewritten on the thread pool, many
// at once, while the caller works on what came before: the bytes served
// are the same either way.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <tbb/task_group.h>

#include "core/bytes.h"
#include "core/stream.h"

namespace vesk::conversion {

class TextureRewriteStream : public core::Stream {
public:
    struct Region {
        std::int64_t Offset = 0;  // byte offset in the source
        std::int32_t Size = 0;    // byte length
        std::function<void(std::span<std::uint8_t>)> Rewrite;  // changes the bytes in place
    };

    // Bytes read between ranges per piece when reading ahead.
    static constexpr std::size_t PassChunk = 1 << 20;

    // Keeps the source (closed with this stream) and a copy of the regions
    // sorted by offset; regions with equal offsets keep their given order.
    // With readAhead 0 every region is rewritten on the reading thread once
    // a read reaches it; otherwise up to readAhead bytes (or one region,
    // when that is larger) are read ahead, and the rewrite functions must be
    // safe to call from several threads at once.
    TextureRewriteStream(std::unique_ptr<core::Stream> source, std::vector<Region> regions,
                         std::size_t readAhead = 0);
    // Waits for rewrites still running.
    ~TextureRewriteStream() override;

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    bool CanWrite() const override { return false; }

    // A region that begins inside an earlier one (or at the same offset) is
    // skipped and never rewritten; a region that runs past the end of the
    // source is cut at that end: its rewrite gets only the bytes there and
    // stands for the missing ones itself (as zeros, for a texture:
    // TextureTranscoder::TranscodeHeld), so that the region's memory stays
    // within what the source holds.
    // A region of negative size is an OutOfRangeError when it is reached.
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::int64_t Length() const override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    using Stream::Write;
    void Flush() override {}
    void Close() override;

private:
    // Bytes of the source in order: a region (rewritten, or being
    // rewritten) or a stretch between regions.
    struct Piece {
        std::unique_ptr<std::uint8_t[]> bytes;  // not cleared: every byte served is written first
        std::size_t capacity = 0;
        std::size_t size = 0;
        std::size_t served = 0;
        std::exception_ptr failure;  // raised when the reader reaches it
        tbb::task_group rewrite;
        std::span<std::uint8_t> Bytes() { return {bytes.get(), size}; }
    };

    // The region that begins at the read position, once those that begin
    // before it are skipped; none when there is none.
    const Region* RegionHere();
    // The bytes from the read position up to the next region, at most `limit`.
    std::size_t PassLength(std::size_t limit) const;
    void ReadRegion(const Region& region);
    void ReadPass();
    void Fill();
    std::unique_ptr<Piece> TakePiece(std::size_t size);
    void Release(std::unique_ptr<Piece> piece);
    void WaitAll() noexcept;

    std::unique_ptr<core::Stream> source_;
    std::vector<Region> regions_;
    std::size_t readAhead_;
    std::size_t next_ = 0;          // first region not yet read
    std::int64_t readPosition_ = 0;  // source position of the next piece
    bool sourceEnded_ = false;
    std::deque<std::unique_ptr<Piece>> ahead_;  // read, not yet served
    std::size_t aheadBytes_ = 0;
    std::vector<std::unique_ptr<Piece>> spare_;  // served; their buffers are used again
    std::size_t spareBytes_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace vesk::conversion
