#pragma once
// The byte-stream interface shared by files, memory buffers and the
// transforming streams of the converters. Reads may return fewer bytes than
// asked; 0 means the end. Operations a stream does not offer throw
// NotSupportedError.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/bytes.h"

namespace vesk::core {

class Stream {
public:
    virtual ~Stream() = default;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual bool CanRead() const { return false; }
    virtual bool CanWrite() const { return false; }
    virtual bool CanSeek() const { return false; }

    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count);
    virtual void Write(const std::uint8_t* buffer, std::size_t count);
    virtual std::int64_t Position() const;
    virtual void SetPosition(std::int64_t position);
    virtual std::int64_t Length() const;
    virtual void Flush() {}
    // Releases the underlying resource; later calls other than Close fail.
    virtual void Close() {}

    void Write(ByteSpan bytes) { Write(bytes.data(), bytes.size()); }
    // Reads until `count` bytes have arrived or the stream ends; returns how
    // many arrived.
    std::size_t ReadFully(std::uint8_t* buffer, std::size_t count);
};

// Progress of a copy, in bytes just handled.
using ProgressCallback = std::function<void(std::int64_t)>;

}  // namespace vesk::core
