#include "conversion/texture_rewrite_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/errors.h"

namespace vesk::conversion {

TextureRewriteStream::TextureRewriteStream(std::unique_ptr<core::Stream> source, std::vector<Region> regions,
                                           std::size_t readAhead)
    : source_(std::move(source)), regions_(std::move(regions)), readAhead_(readAhead) {
    std::stable_sort(regions_.begin(), regions_.end(),
                     [](const Region& a, const Region& b) { return a.Offset < b.Offset; });
}

TextureRewriteStream::~TextureRewriteStream() { WaitAll(); }

void TextureRewriteStream::WaitAll() noexcept {
    for (auto& piece : ahead_) {
        try {
            piece->rewrite.wait();
        } catch (...) {
            // Nobody reads this piece any more.
        }
    }
}

std::int64_t TextureRewriteStream::Length() const { return source_->Length(); }

void TextureRewriteStream::SetPosition(std::int64_t) { throw NotSupportedError(); }

void TextureRewriteStream::Write(const std::uint8_t*, std::size_t) { throw NotSupportedError(); }

void TextureRewriteStream::Close() {
    if (source_) source_->Close();
}

std::unique_ptr<TextureRewriteStream::Piece> TextureRewriteStream::TakePiece(std::size_t size) {
    std::unique_ptr<Piece> piece;
    // The smallest spare buffer that holds the piece.
    auto fits = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if ((*it)->capacity >= size && (fits == spare_.end() || (*it)->capacity < (*fits)->capacity)) fits = it;
    if (fits != spare_.end()) {
        piece = std::move(*fits);
        spare_.erase(fits);
        spareBytes_ -= piece->capacity;
    } else {
        piece = std::make_unique<Piece>();
    }
    if (piece->capacity < size) {
        // Sizes rounded up to a power of two (64 KiB at least), so that the
        // spare buffers fit the pieces that follow and are seldom replaced.
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(size, 65536));
        piece->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        piece->capacity = capacity;
    }
    piece->size = size;
    piece->served = 0;
    piece->failure = nullptr;
    return piece;
}

void TextureRewriteStream::Release(std::unique_ptr<Piece> piece) {
    // The spare buffers stay within the read-ahead, however the sizes of
    // the pieces vary.
    const std::size_t limit = std::max(readAhead_, PassChunk);
    if (piece->capacity > limit) return;
    while (!spare_.empty() && spareBytes_ + piece->capacity > limit) {
        spareBytes_ -= spare_.front()->capacity;
        spare_.erase(spare_.begin());
    }
    spareBytes_ += piece->capacity;
    spare_.push_back(std::move(piece));
}

const TextureRewriteStream::Region* TextureRewriteStream::RegionHere() {
    while (next_ < regions_.size() && regions_[next_].Offset < readPosition_) ++next_;
    return next_ < regions_.size() && regions_[next_].Offset == readPosition_ ? &regions_[next_] : nullptr;
}

std::size_t TextureRewriteStream::PassLength(std::size_t limit) const {
    if (next_ == regions_.size()) return limit;
    return static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(limit), regions_[next_].Offset - readPosition_));
}

void TextureRewriteStream::ReadRegion(const Region& region) {
    if (region.Size < 0) {
        // Raised when the reader gets here, not while reading ahead; the
        // source is not read past it.
        std::unique_ptr<Piece> piece = TakePiece(0);
        piece->failure = std::make_exception_ptr(OutOfRangeError());
        sourceEnded_ = true;
        ahead_.push_back(std::move(piece));
        return;
    }
    // The size comes from the game's data: only the bytes that the file
    // holds from here are taken, so a size past its end costs no more than
    // the file itself. A file that shrinks meanwhile hands on what it still
    // held; the caller then sees the stream end before the length it was told.
    const std::int64_t left = std::max<std::int64_t>(0, source_->Length() - readPosition_);
    std::unique_ptr<Piece> piece = TakePiece(static_cast<std::size_t>(std::min<std::int64_t>(region.Size, left)));
    piece->size = source_->ReadFully(piece->bytes.get(), piece->size);
    const std::size_t size = piece->size;
    readPosition_ += static_cast<std::int64_t>(size);
    ++next_;
    if (region.Rewrite && size > 0) {
        if (readAhead_ == 0) {
            region.Rewrite(piece->Bytes());
        } else {
            Piece& p = *piece;
            p.rewrite.run([&p, &region] { region.Rewrite(p.Bytes()); });
        }
    }
    if (size == 0) {
        // Nothing to serve: the read goes on past the region rather than
        // returning 0, which would end the stream.
        Release(std::move(piece));
        return;
    }
    aheadBytes_ += piece->capacity;
    ahead_.push_back(std::move(piece));
}

void TextureRewriteStream::ReadPass() {
    std::unique_ptr<Piece> piece = TakePiece(PassLength(PassChunk));
    piece->size = source_->ReadFully(piece->bytes.get(), piece->size);
    readPosition_ += static_cast<std::int64_t>(piece->size);
    if (piece->size == 0) {
        sourceEnded_ = true;
        Release(std::move(piece));
        return;
    }
    aheadBytes_ += piece->capacity;
    ahead_.push_back(std::move(piece));
}

void TextureRewriteStream::Fill() {
    while (!sourceEnded_ && (ahead_.empty() || aheadBytes_ < readAhead_)) {
        if (const Region* region = RegionHere()) {
            ReadRegion(*region);
        } else {
            ReadPass();
        }
    }
}

std::size_t TextureRewriteStream::Read(std::uint8_t* buffer, std::size_t count) {
    if (count == 0) return 0;
    if (readAhead_ > 0) {
        Fill();
    } else {
        // On demand: a region is read whole when the read reaches it; the
        // bytes before it go straight from the source to the caller.
        while (ahead_.empty() && !sourceEnded_) {
            if (const Region* region = RegionHere()) {
                ReadRegion(*region);
                continue;
            }
            const std::size_t n = source_->Read(buffer, PassLength(count));
            readPosition_ += static_cast<std::int64_t>(n);
            position_ += static_cast<std::int64_t>(n);
            return n;
        }
    }
    if (ahead_.empty()) return 0;
    Piece& front = *ahead_.front();
    front.rewrite.wait();  // raises the rewrite's failure
    if (front.failure) std::rethrow_exception(front.failure);
    const std::size_t n = std::min(count, front.size - front.served);
    std::memcpy(buffer, front.bytes.get() + front.served, n);
    front.served += n;
    position_ += static_cast<std::int64_t>(n);
    if (front.served == front.size) {
        aheadBytes_ -= front.capacity;
        std::unique_ptr<Piece> done = std::move(ahead_.front());
        ahead_.pop_front();
        Release(std::move(done));
    }
    return n;
}

}  // namespace vesk::conversion
