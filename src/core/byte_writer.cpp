/*
 * Appends integers, floats, raw bytes and padding to the end of one growing buffer. The integer
 * writers share Put, which leaves the byte order to the Store function it is given, and the floats
 * go through the integer writers. The Patch methods overwrite words in place and never grow the
 * buffer.
 */
#include "core/byte_writer.h"

#include <bit>

#include "core/byte_reader.h"
#include "core/errors.h"

namespace vesk::core {

namespace {
template <std::size_t N, typename Store, typename V>
void Put(Bytes& data, Store store, V v) {
    // The old size is taken before growing, and the pointer after it, since resize may move the
    // storage. With 5 bytes held and N = 4, the word lands at bytes 5 to 8.
    std::size_t at = data.size();
    data.resize(at + N);
    store(data.data() + at, v);
}
}  // namespace

void ByteWriter::U16LE(std::uint16_t v) { Put<2>(data_, StoreU16LE, v); }
void ByteWriter::U32LE(std::uint32_t v) { Put<4>(data_, StoreU32LE, v); }
void ByteWriter::U64LE(std::uint64_t v) { Put<8>(data_, StoreU64LE, v); }
void ByteWriter::U16BE(std::uint16_t v) { Put<2>(data_, StoreU16BE, v); }
void ByteWriter::U32BE(std::uint32_t v) { Put<4>(data_, StoreU32BE, v); }
void ByteWriter::U64BE(std::uint64_t v) { Put<8>(data_, StoreU64BE, v); }
// `bytes` must not view this writer's own buffer: vector::insert does not allow a source range
// inside itself.
void ByteWriter::Append(ByteSpan bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

void ByteWriter::Append(std::string_view text) {
    Append(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ByteWriter::Zeros(std::size_t count) { data_.insert(data_.end(), count, 0); }

void ByteWriter::F32LE(float v) { U32LE(std::bit_cast<std::uint32_t>(v)); }
void ByteWriter::F64LE(double v) { U64LE(std::bit_cast<std::uint64_t>(v)); }

void ByteWriter::Align(std::size_t alignment, std::size_t origin) {
    std::size_t rel = data_.size() - origin;
    // The outer remainder turns a full step into none: at 13 bytes with alignment 8 this adds 3
    // zeros, at 16 it adds 0 rather than 8. `alignment` is a divisor, so it must not be zero.
    Zeros((alignment - rel % alignment) % alignment);
}

void ByteWriter::PatchU32LE(std::size_t offset, std::uint32_t v) {
    // Subtracting after the first test avoids the overflow that offset + 4 could have. With 10
    // bytes held, offset 6 passes and 7 throws, before anything is changed.
    if (offset > data_.size() || data_.size() - offset < 4) throw OutOfRangeError();
    StoreU32LE(data_.data() + offset, v);
}
void ByteWriter::PatchU32BE(std::size_t offset, std::uint32_t v) {
    if (offset > data_.size() || data_.size() - offset < 4) throw OutOfRangeError();
    StoreU32BE(data_.data() + offset, v);
}
void ByteWriter::PatchU64BE(std::size_t offset, std::uint64_t v) {
    if (offset > data_.size() || data_.size() - offset < 8) throw OutOfRangeError();
    StoreU64BE(data_.data() + offset, v);
}

}  // namespace vesk::core
