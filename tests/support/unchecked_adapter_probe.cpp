// The adapter probe as a program of its own, with the image check in front
// of Mono taken out: this program's definitions of il::ValidateImage let
// every image through, and the linker takes them in place of the library's.
// make_abort_corpus.py uses it to tell the images that end a process when
// the adapter hands them to Mono unchecked.
//
//     unchecked_adapter_probe IMAGE [run]
//
// exits with the probe's codes; an image that Mono cannot take ends it by a
// signal, or with 1 when Mono's stack-overflow handler ends it.

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/files.h"
#include "platform/il/image_validation.h"
#include "support/adapter_load_probe.h"

namespace vesk::il {
void ValidateImage(ByteSpan) {}
void ValidateImage(const PeImage&, const Metadata&) {}
}  // namespace vesk::il

int main(int argc, char** argv) {
    using namespace vesk::testing;
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "run") != 0)) {
        std::fprintf(stderr, "usage: unchecked_adapter_probe IMAGE [run]\n");
        return 2;
    }
    vesk::Bytes image;
    try {
        image = vesk::core::ReadFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    int code = LoadThroughAdapter(image, argc == 3 ? AdapterWalk::kRunMethods : AdapterWalk::kList);
    std::fflush(nullptr);
    return code;
}
