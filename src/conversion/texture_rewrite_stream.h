#pragma once
// A read-only forward stream over a resource file that hands the byte range
// of each listed texture to a rewrite function before passing it on. At
// most one range is held in memory; the bytes between ranges pass straight
// from the source to the caller. A read never crosses the start or the end
// of a range.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/stream.h"

namespace vesk::conversion {

class TextureRewriteStream : public core::Stream {
public:
    struct Region {
        std::int64_t Offset = 0;  // byte offset in the source
        std::int32_t Size = 0;    // byte length
        std::function<void(Bytes&)> Rewrite;  // changes the bytes in place
    };

    // Keeps the source (closed with this stream) and a copy of the regions
    // sorted by offset; regions with equal offsets keep their given order.
    TextureRewriteStream(std::unique_ptr<core::Stream> source, std::vector<Region> regions);
    ~TextureRewriteStream() override;

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    bool CanWrite() const override { return false; }

    // A region that begins inside an earlier one (or at the same offset) is
    // skipped and never rewritten; a region that runs past the end of the
    // source is rewritten with zeros in place of the missing bytes. A region
    // of negative size is an OutOfRangeError when it is reached.
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::int64_t Length() const override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    using Stream::Write;
    void Flush() override {}
    void Close() override;

private:
    std::size_t Serve(std::uint8_t* buffer, std::size_t count);

    std::unique_ptr<core::Stream> source_;
    std::vector<Region> regions_;
    std::size_t next_ = 0;
    bool serving_ = false;
    Bytes current_;
    std::int64_t currentStart_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace vesk::conversion
