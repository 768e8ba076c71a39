// The resource-set reader over arbitrary bytes: malformed sets must end in
// an invalid-data error.
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "platform/il/resource_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)vesk::il::ReadResourceSet(vesk::ByteSpan(data, size));
    } catch (const vesk::InvalidDataError&) {
    }
    return 0;
}
