// MobileLzma::Decode on any bytes: the first three give the declared size
// (a truncated stream reads on as zeros, so every size is reachable and a
// larger one would only make the run slow).

#include <cstddef>
#include <cstdint>

#include "bundles/mobile_lzma.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int declared = data[0] | (data[1] << 8) | ((data[2] & 0x0F) << 16);
    vesk::ByteSpan stream(data + 3, size - 3);
    try {
        vesk::Bytes out = vesk::bundles::MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), declared);
        if (static_cast<int>(out.size()) != declared) __builtin_trap();
    } catch (const vesk::InvalidDataError&) {
    }
    return 0;
}
