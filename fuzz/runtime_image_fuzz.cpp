// Mutated images through the image check into the real Mono adapter. Mono
// ends the process on an image it cannot read, so each input is loaded in
// a child process of its own (load, list types, methods and their
// attributes, as the boot does); a child that dies by a signal is a
// finding, reported here by aborting with the way it died.
//
// The check also runs here in the fuzzer's own process, where its coverage
// steers the mutations (a child's coverage never reaches the fuzzer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "platform/il/image_validation.h"
#include "support/adapter_load_probe.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSpan image(data, size);
    try {
        il::ValidateImage(image);
    } catch (const Error&) {
    }
    testing::ChildEnd end = testing::LoadThroughAdapterInChild(image);
    if (!end.exitCode) {
        std::fprintf(stderr, "the adapter's child process ended by %s\n", testing::Describe(end).c_str());
        std::abort();
    }
    return 0;
}
