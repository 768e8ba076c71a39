// MobileLz4::Decode on any bytes: the first four give the declared size.

#include <cstddef>
#include <cstdint>

#include "bundles/mobile_lz4.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The mask clears the top bit, so the size never turns negative: bytes FF FF FF FF declare
    // 2147483647.
    const int declared = static_cast<int>((data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24)) &
                                          0x7FFFFFFF);
    vesk::ByteSpan block(data + 4, size - 4);
    try {
        vesk::Bytes out = vesk::bundles::MobileLz4::Decode(block, 0, static_cast<int>(block.size()), declared);
        // Decode may refuse the block by throwing, but a result that returns must have exactly the
        // declared length.
        if (static_cast<int>(out.size()) != declared) __builtin_trap();
    } catch (const vesk::InvalidDataError&) {
    }
    return 0;
}
