#pragma once
// A growing little- or big-endian byte buffer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace vesk::core {

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { data_.reserve(reserve); }

    std::size_t Size() const noexcept { return data_.size(); }
    const Bytes& Data() const noexcept { return data_; }
    Bytes& Data() noexcept { return data_; }
    Bytes Take() { return std::move(data_); }

    void U8(std::uint8_t v) { data_.push_back(v); }
    void I8(std::int8_t v) { U8(static_cast<std::uint8_t>(v)); }
    void U16LE(std::uint16_t v);
    void U32LE(std::uint32_t v);
    void U64LE(std::uint64_t v);
    void I16LE(std::int16_t v) { U16LE(static_cast<std::uint16_t>(v)); }
    void I32LE(std::int32_t v) { U32LE(static_cast<std::uint32_t>(v)); }
    void I64LE(std::int64_t v) { U64LE(static_cast<std::uint64_t>(v)); }
    void F32LE(float v);
    void F64LE(double v);
    void U16BE(std::uint16_t v);
    void U32BE(std::uint32_t v);
    void U64BE(std::uint64_t v);
    void I32BE(std::int32_t v) { U32BE(static_cast<std::uint32_t>(v)); }
    void I64BE(std::int64_t v) { U64BE(static_cast<std::uint64_t>(v)); }

    // Out of line: inlined into a caller's fresh, empty writer, g++ 12 at -O3
    // reports a write "into a region of size 0" on a path that cannot run.
    void Append(ByteSpan bytes);
    void Append(std::string_view text);
    // Text bytes followed by one zero byte.
    void CString(std::string_view text) {
        Append(text);
        U8(0);
    }
    // Out of line for the same reason: inlined after a first small Zeros,
    // g++ 12 at -O3 reports the second one's move out of bounds.
    void Zeros(std::size_t count);
    // Zero bytes until the size (minus `origin`) is a multiple of `alignment`.
    void Align(std::size_t alignment, std::size_t origin = 0);

    // Overwrites bytes already written; the range must lie inside the buffer.
    void PatchU32LE(std::size_t offset, std::uint32_t v);
    void PatchU32BE(std::size_t offset, std::uint32_t v);
    void PatchU64BE(std::size_t offset, std::uint64_t v);

private:
    Bytes data_;
};

}  // namespace vesk::core
