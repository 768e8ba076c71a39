#pragma once
// A bounds-checked cursor over a byte span, little- or big-endian. Every read
// that would pass the end throws the error kind chosen at construction, so
// each format reports truncation the way its callers expect.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace vesk::core {

enum class Overrun { EndOfStream, OutOfRange, InvalidData };

class ByteReader {
public:
    explicit ByteReader(ByteSpan data, Overrun overrun = Overrun::EndOfStream) : data_(data), overrun_(overrun) {}

    std::size_t Position() const noexcept { return pos_; }
    std::size_t Size() const noexcept { return data_.size(); }
    std::size_t Remaining() const noexcept { return data_.size() - pos_; }
    ByteSpan Data() const noexcept { return data_; }

    // Moves to an absolute position; a position past the end throws.
    void Seek(std::size_t position);
    void Skip(std::size_t count);
    // Rounds the position up to a multiple of `alignment`, measured from the
    // start of the span (or from `origin`), bounds-checked like a read.
    void Align(std::size_t alignment, std::size_t origin = 0);

    std::uint8_t U8();
    std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
    std::uint16_t U16LE();
    std::uint32_t U32LE();
    std::uint64_t U64LE();
    std::int16_t I16LE() { return static_cast<std::int16_t>(U16LE()); }
    std::int32_t I32LE() { return static_cast<std::int32_t>(U32LE()); }
    std::int64_t I64LE() { return static_cast<std::int64_t>(U64LE()); }
    float F32LE();
    double F64LE();
    std::uint16_t U16BE();
    std::uint32_t U32BE();
    std::uint64_t U64BE();
    std::int16_t I16BE() { return static_cast<std::int16_t>(U16BE()); }
    std::int32_t I32BE() { return static_cast<std::int32_t>(U32BE()); }
    std::int64_t I64BE() { return static_cast<std::int64_t>(U64BE()); }

    // A view of the next `count` bytes, advancing past them.
    ByteSpan Span(std::size_t count);
    Bytes Copy(std::size_t count);
    // Zero-terminated text: the bytes up to the zero, advancing past it. A
    // missing terminator throws.
    std::string CString();

    // Throws the configured overrun error (for callers' own checks).
    [[noreturn]] void Fail(const char* what = nullptr) const;

private:
    void Need(std::size_t count) const;

    ByteSpan data_;
    std::size_t pos_ = 0;
    Overrun overrun_;
};

// Loose readers of fixed-width words at an offset, for headers that are
// checked for length once.
std::uint16_t LoadU16LE(const std::uint8_t* p) noexcept;
std::uint32_t LoadU32LE(const std::uint8_t* p) noexcept;
std::uint64_t LoadU64LE(const std::uint8_t* p) noexcept;
std::uint16_t LoadU16BE(const std::uint8_t* p) noexcept;
std::uint32_t LoadU32BE(const std::uint8_t* p) noexcept;
std::uint64_t LoadU64BE(const std::uint8_t* p) noexcept;
void StoreU16LE(std::uint8_t* p, std::uint16_t v) noexcept;
void StoreU32LE(std::uint8_t* p, std::uint32_t v) noexcept;
void StoreU64LE(std::uint8_t* p, std::uint64_t v) noexcept;
void StoreU16BE(std::uint8_t* p, std::uint16_t v) noexcept;
void StoreU32BE(std::uint8_t* p, std::uint32_t v) noexcept;
void StoreU64BE(std::uint8_t* p, std::uint64_t v) noexcept;

}  // namespace vesk::core
