#pragma once
// Streams over bytes in memory: MemoryStream owns a growing buffer and is
// readable, writable and seekable; SpanStream reads bytes it does not own.

#include "core/stream.h"

namespace vesk::core {

// The position and closed state that both memory streams share.
class InMemoryStream : public Stream {
public:
    bool CanRead() const override { return !closed_; }
    bool CanSeek() const override { return !closed_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Length() const override;
    void Close() override { closed_ = true; }
    bool Closed() const noexcept { return closed_; }

protected:
    virtual ByteSpan Bytes() const noexcept = 0;
    void Check() const;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

class MemoryStream : public InMemoryStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(vesk::Bytes initial) : data_(std::move(initial)) {}

    bool CanWrite() const override { return !closed_; }
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    using Stream::Write;

    const vesk::Bytes& Data() const noexcept { return data_; }
    vesk::Bytes Take() { return std::move(data_); }

private:
    ByteSpan Bytes() const noexcept override { return data_; }
    vesk::Bytes data_;
};

// Read-only view; the bytes must outlive the stream.
class SpanStream : public InMemoryStream {
public:
    explicit SpanStream(ByteSpan data) : data_(data) {}

private:
    ByteSpan Bytes() const noexcept override { return data_; }
    ByteSpan data_;
};

}  // namespace vesk::core
