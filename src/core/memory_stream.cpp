/*
 * Implements a seekable stream over bytes in memory, where reads and writes share the position
 * pos_ and fail once the stream is closed.
 */
#include "core/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"

namespace vesk::core {

void InMemoryStream::Check() const {
    if (closed_) throw IoError("Cannot access a closed Stream.");
}

std::size_t InMemoryStream::Read(std::uint8_t* buffer, std::size_t count) {
    Check();
    ByteSpan data = Bytes();
    // SetPosition accepts positions past the end, so this test also keeps the subtraction below
    // from wrapping.
    if (pos_ >= data.size()) return 0;
    std::size_t n = std::min(count, data.size() - pos_);
    std::memcpy(buffer, data.data() + pos_, n);
    pos_ += n;
    return n;
}

std::int64_t InMemoryStream::Position() const {
    Check();
    return static_cast<std::int64_t>(pos_);
}

void InMemoryStream::SetPosition(std::int64_t position) {
    Check();
    if (position < 0) throw OutOfRangeError("Stream position must be non-negative.");
    pos_ = static_cast<std::size_t>(position);
}

std::int64_t InMemoryStream::Length() const {
    Check();
    return static_cast<std::int64_t>(Bytes().size());
}

void MemoryStream::Write(const std::uint8_t* buffer, std::size_t count) {
    Check();
    // Grows but never shrinks the data. Writing 2 bytes at position 6 of a 4-byte stream resizes
    // it to 8 and leaves zeros at 4 and 5.
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    if (count) std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
}

}  // namespace vesk::core
