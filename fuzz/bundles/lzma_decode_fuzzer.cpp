// MobileLzma::Decode on any bytes: the first three give the declared size,
// up to 256 KiB, and dictionaries are held to 1 MiB. A truncated stream
// reads on as zeros, so larger sizes and windows only make each run slower;
// the checks they go through are the same.

#include <cstddef>
#include <cstdint>

#include "bundles/mobile_lzma.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int declared = data[0] | (data[1] << 8) | ((data[2] & 0x03) << 16);
    vesk::Bytes copy(data + 3, data + size);
    if (copy.size() >= 5 && (copy[4] != 0 || copy[3] > 0x10)) {
        copy[1] = copy[2] = copy[4] = 0;
        copy[3] = 0x10;
    }
    vesk::ByteSpan stream(copy);
    try {
        vesk::Bytes out = vesk::bundles::MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), declared);
        if (static_cast<int>(out.size()) != declared) __builtin_trap();
    } catch (const vesk::InvalidDataError&) {
    }
    return 0;
}
