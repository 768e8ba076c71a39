#pragma once
// The small LZ4 block codec of the shader conversion: a decoder for the
// engine's compressed program stores, and a writer that stores data as one
// run of literals (no compression work at all).

#include <cstdint>

#include "core/bytes.h"

namespace vesk::conversion {

class Lz4Block {
public:
    // Decodes the block in source[offset, offset + length) into a zero-filled
    // array of decompressedLength bytes; a block that decodes to fewer bytes
    // leaves the rest zero. Reads or writes outside either array throw
    // OutOfRangeError.
    static Bytes Decompress(ByteSpan source, std::int32_t offset, std::int32_t length, std::int32_t decompressedLength);
    // One LZ4 block holding the data as a single literal run.
    static Bytes CompressLiteral(ByteSpan data);
};

}  // namespace vesk::conversion
