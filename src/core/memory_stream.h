#pragma once
// A readable, writable, seekable stream over a growing byte buffer, or a
// read-only one over bytes it does not own.

#include "core/stream.h"

namespace vesk::core {

class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(Bytes initial) : data_(std::move(initial)) {}

    bool CanRead() const override { return !closed_; }
    bool CanWrite() const override { return !closed_; }
    bool CanSeek() const override { return !closed_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    using Stream::Write;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Length() const override;
    void Close() override { closed_ = true; }

    bool Closed() const noexcept { return closed_; }
    const Bytes& Data() const noexcept { return data_; }
    Bytes Take() { return std::move(data_); }

private:
    void Check() const;
    Bytes data_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

// Read-only view; the bytes must outlive the stream.
class SpanStream : public Stream {
public:
    explicit SpanStream(ByteSpan data) : data_(data) {}
    bool CanRead() const override { return !closed_; }
    bool CanSeek() const override { return !closed_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Length() const override;
    void Close() override { closed_ = true; }
    bool Closed() const noexcept { return closed_; }

private:
    void Check() const;
    ByteSpan data_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

}  // namespace vesk::core
