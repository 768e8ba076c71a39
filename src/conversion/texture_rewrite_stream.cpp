/*
 * Serves a source stream front to back while swapping in rewritten bytes for the listed regions.
 * Read either passes source bytes through up to the next region, or loads that region whole, runs
 * its rewrite and lets Serve hand it out over as many calls as the caller needs. The position
 * counts bytes handed out, and region offsets are measured on the same scale, so the source must
 * stand at its beginning when it is given over.
 */
#include "conversion/texture_rewrite_stream.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"

namespace vesk::conversion {

TextureRewriteStream::TextureRewriteStream(std::unique_ptr<core::Stream> source, std::vector<Region> regions)
    : source_(std::move(source)), regions_(std::move(regions)) {
    std::stable_sort(regions_.begin(), regions_.end(),
                     [](const Region& a, const Region& b) { return a.Offset < b.Offset; });
}

TextureRewriteStream::~TextureRewriteStream() = default;

std::int64_t TextureRewriteStream::Length() const { return source_->Length(); }

void TextureRewriteStream::SetPosition(std::int64_t) { throw NotSupportedError(); }

void TextureRewriteStream::Write(const std::uint8_t*, std::size_t) { throw NotSupportedError(); }

void TextureRewriteStream::Close() {
    if (source_) source_->Close();
}

std::size_t TextureRewriteStream::Serve(std::uint8_t* buffer, std::size_t count) {
    // The position moves only with bytes served, so its distance from the region's start is the
    // index of the next byte to copy.
    const std::size_t at = static_cast<std::size_t>(position_ - currentStart_);
    const std::size_t n = std::min(count, current_.size() - at);
    std::memcpy(buffer, current_.data() + at, n);
    position_ += static_cast<std::int64_t>(n);
    if (at + n == current_.size()) {
        serving_ = false;
        // Assigning a fresh object lets go of the region's memory, which clearing would normally
        // keep reserved.
        current_ = Bytes();
        ++next_;
    }
    return n;
}

std::size_t TextureRewriteStream::Read(std::uint8_t* buffer, std::size_t count) {
    if (count == 0) return 0;
    for (;;) {
        if (serving_) return Serve(buffer, count);
        while (next_ < regions_.size() && regions_[next_].Offset < position_) ++next_;
        if (next_ < regions_.size() && regions_[next_].Offset == position_) {
            const Region& region = regions_[next_];
            if (region.Size < 0) throw OutOfRangeError();
            const std::size_t size = static_cast<std::size_t>(region.Size);
            // Zero-filling first defines the bytes that a source ending early cannot supply.
            current_.assign(size, 0);
            source_->ReadFully(current_.data(), size);
            if (region.Rewrite) region.Rewrite(current_);
            // The rewrite works in place; exactly the region's bytes are served.
            current_.resize(size, 0);
            if (size == 0) {
                // Nothing to serve: the read goes on past the region rather
                // than returning 0, which would end the stream.
                ++next_;
                continue;
            }
            currentStart_ = position_;
            serving_ = true;
            return Serve(buffer, count);
        }
        std::size_t limit = count;
        if (next_ < regions_.size()) {
            // Stopping at the next region's start makes a later call meet its offset exactly. At
            // position 100 with a region at 150, a request for 4096 bytes passes at most 50.
            limit = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(count), regions_[next_].Offset - position_));
        }
        const std::size_t n = source_->Read(buffer, limit);
        position_ += static_cast<std::int64_t>(n);
        return n;
    }
}

}  // namespace vesk::conversion
