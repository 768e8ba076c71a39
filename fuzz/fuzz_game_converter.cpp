// Data files and managers files from outside, through the converter. The
// first byte picks the mode:
//  0: the rest is a data file, converted (textures, shaders, mixers,
//     renaming, retargeting);
//  else: the rest is the game's managers file, merged into the sample
//     shell's.
// Only the documented errors may escape.

#include <cstdint>
#include <random>

#include "conversion/game_converter.h"
#include "conversion/type_tree_library.h"
#include "core/errors.h"
#include "core/files.h"
#include "sample_managers.h"

using namespace vesk;
using namespace vesk::conversion;

namespace {

struct Fixed {
    TypeTreeLibrary trees{core::ReadTextFile(VESK_TYPETREES_TEXT)};
    Bytes shell = [this] {
        std::mt19937_64 rng(1);
        return samples::ShellManagersFile(trees, rng);
    }();
};

const Fixed& Get() {
    static const Fixed fixed;
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Fixed& fixed = Get();
    ByteSpan rest(data + 1, size - 1);
    GameConverter converter(fixed.trees, [](const std::string&) {});
    try {
        if (data[0] == 0)
            converter.ConvertFile(Share(Bytes(rest.begin(), rest.end())));
        else
            converter.MergeManagers(fixed.shell, rest);
    } catch (const Error&) {
    }
    return 0;
}
