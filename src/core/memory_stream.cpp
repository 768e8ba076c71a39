#include "core/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"

namespace vesk::core {

namespace {
constexpr const char* kClosed = "Cannot access a closed Stream.";

std::size_t ReadSpan(ByteSpan data, std::size_t& pos, std::uint8_t* buffer, std::size_t count) {
    if (pos >= data.size()) return 0;
    std::size_t n = std::min(count, data.size() - pos);
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return n;
}
}  // namespace

void MemoryStream::Check() const {
    if (closed_) throw IoError(kClosed);
}

std::size_t MemoryStream::Read(std::uint8_t* buffer, std::size_t count) {
    Check();
    return ReadSpan(data_, pos_, buffer, count);
}

void MemoryStream::Write(const std::uint8_t* buffer, std::size_t count) {
    Check();
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    if (count) std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
}

std::int64_t MemoryStream::Position() const {
    Check();
    return static_cast<std::int64_t>(pos_);
}

void MemoryStream::SetPosition(std::int64_t position) {
    Check();
    if (position < 0) throw OutOfRangeError("Stream position must be non-negative.");
    pos_ = static_cast<std::size_t>(position);
}

std::int64_t MemoryStream::Length() const {
    Check();
    return static_cast<std::int64_t>(data_.size());
}

void SpanStream::Check() const {
    if (closed_) throw IoError(kClosed);
}

std::size_t SpanStream::Read(std::uint8_t* buffer, std::size_t count) {
    Check();
    return ReadSpan(data_, pos_, buffer, count);
}

std::int64_t SpanStream::Position() const {
    Check();
    return static_cast<std::int64_t>(pos_);
}

void SpanStream::SetPosition(std::int64_t position) {
    Check();
    if (position < 0) throw OutOfRangeError("Stream position must be non-negative.");
    pos_ = static_cast<std::size_t>(position);
}

std::int64_t SpanStream::Length() const {
    Check();
    return static_cast<std::int64_t>(data_.size());
}

}  // namespace vesk::core
