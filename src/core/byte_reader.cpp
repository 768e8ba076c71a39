/*
 * Decodes integers, floats, byte runs and zero-terminated text from a byte span in either byte
 * order. The free Load and Store functions build values with shifts, so the result does not depend
 * on the byte order of the host, and they check no bounds. The ByteReader methods put a bounds
 * check in front of them and advance pos_ only once it passes, so a read that throws leaves the
 * cursor where it was.
 */
#include "core/byte_reader.h"

#include <bit>
#include <cstring>

#include "core/errors.h"

namespace vesk::core {

std::uint16_t LoadU16LE(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t LoadU32LE(const std::uint8_t* p) noexcept {
    // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would reach the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t LoadU64LE(const std::uint8_t* p) noexcept {
    return std::uint64_t(LoadU32LE(p)) | (std::uint64_t(LoadU32LE(p + 4)) << 32);
}
std::uint16_t LoadU16BE(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t LoadU32BE(const std::uint8_t* p) noexcept {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
std::uint64_t LoadU64BE(const std::uint8_t* p) noexcept {
    return (std::uint64_t(LoadU32BE(p)) << 32) | std::uint64_t(LoadU32BE(p + 4));
}
void StoreU16LE(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void StoreU32LE(std::uint8_t* p, std::uint32_t v) noexcept {
    // The cast keeps the low eight bits of each shift, so 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void StoreU64LE(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void StoreU16BE(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void StoreU32BE(std::uint8_t* p, std::uint32_t v) noexcept {
    // The shifts run 24, 16, 8, 0, which puts the most significant byte first.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void StoreU64BE(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

void ByteReader::Fail(const char* what) const {
    // A null `what` selects the default message of the error kind.
    switch (overrun_) {
        case Overrun::EndOfStream:
            throw what ? EndOfStreamError(what) : EndOfStreamError();
        case Overrun::OutOfRange:
            throw what ? OutOfRangeError(what) : OutOfRangeError();
        case Overrun::InvalidData:
            throw what ? InvalidDataError(what) : InvalidDataError();
    }
    // Reached only when overrun_ holds none of the listed values; without it the function could
    // return despite being declared [[noreturn]].
    throw EndOfStreamError();
}

void ByteReader::Need(std::size_t count) const {
    // Compares against the remaining bytes because pos_ + count could wrap for a huge count. The
    // subtraction cannot wrap, since pos_ never exceeds the size.
    if (count > data_.size() - pos_) Fail();
}

void ByteReader::Seek(std::size_t position) {
    // A position equal to the size is accepted: the cursor then stands at the end with nothing
    // left to read.
    if (position > data_.size()) Fail();
    pos_ = position;
}

void ByteReader::Skip(std::size_t count) {
    Need(count);
    pos_ += count;
}

void ByteReader::Align(std::size_t alignment, std::size_t origin) {
    std::size_t rel = pos_ - origin;
    // The outer modulo turns a full step into none. With alignment 8 and origin 0, position 13
    // gives 8 - 5 = 3 and moves to 16, while position 16 gives 8 % 8 = 0 and stays.
    std::size_t pad = (alignment - rel % alignment) % alignment;
    Skip(pad);
}

std::uint8_t ByteReader::U8() {
    Need(1);
    return data_[pos_++];
}

// Width must equal the number of bytes Loader touches, because Need(Width) is the only check made
// before the load.
#define VESK_READ(Name, Type, Width, Loader) \
    Type ByteReader::Name() {                \
        Need(Width);                         \
        Type v = Loader(data_.data() + pos_); \
        pos_ += Width;                       \
        return v;                            \
    }
VESK_READ(U16LE, std::uint16_t, 2, LoadU16LE)
VESK_READ(U32LE, std::uint32_t, 4, LoadU32LE)
VESK_READ(U64LE, std::uint64_t, 8, LoadU64LE)
VESK_READ(U16BE, std::uint16_t, 2, LoadU16BE)
VESK_READ(U32BE, std::uint32_t, 4, LoadU32BE)
VESK_READ(U64BE, std::uint64_t, 8, LoadU64BE)
#undef VESK_READ

float ByteReader::F32LE() { return std::bit_cast<float>(U32LE()); }
double ByteReader::F64LE() { return std::bit_cast<double>(U64LE()); }

// The view borrows the memory the reader was built on, so it must not outlive those bytes; Copy
// gives an owned vector instead.
ByteSpan ByteReader::Span(std::size_t count) {
    Need(count);
    ByteSpan s = data_.subspan(pos_, count);
    pos_ += count;
    return s;
}

Bytes ByteReader::Copy(std::size_t count) {
    ByteSpan s = Span(count);
    return Bytes(s.begin(), s.end());
}

std::string ByteReader::CString() {
    const std::uint8_t* start = data_.data() + pos_;
    // The search is limited to the remaining bytes, so it cannot run past the span.
    const void* zero = std::memchr(start, 0, data_.size() - pos_);
    if (!zero) Fail();
    std::size_t length = static_cast<const std::uint8_t*>(zero) - start;
    std::string text(reinterpret_cast<const char*>(start), length);
    // The extra one steps over the terminator: "ab" and its zero give a length of 2 and move the
    // cursor by 3.
    pos_ += length + 1;
    return text;
}

}  // namespace vesk::core
