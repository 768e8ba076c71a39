// Mods and the game's libraries come from outside: any image gives an
// image, none, or one of our errors.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/errors.h"
#include "patching/game_patches.h"
#include "patching/mod_binary_patches.h"

using namespace vesk;

namespace {

// Where extracted bundles go; removed when the fuzzer ends.
struct UnpackFolder {
    std::string path =
        (std::filesystem::temp_directory_path() / ("vesk-fuzz-unpack-" + std::to_string(getpid()))).string();
    ~UnpackFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const UnpackFolder unpack;
    const std::string& folder = unpack.path;
    SharedBytes image = Share(Bytes(data, data + size));
    patching::ModBinaryPatches::RegisterResource = [](const std::string&, const std::string&, const Bytes&) {};
    const patching::LogCallback log = [](const std::string&) {};
    try {
        patching::ModBinaryPatches::Apply(image);
    } catch (const Error&) {
    }
    try {
        patching::ModBinaryPatches::Unpack(image, folder);
    } catch (const Error&) {
    }
    for (const char* name : {"Ceras", "0Harmony"}) {
        try {
            patching::GamePatches::Apply(name, image, nullptr, log);
        } catch (const Error&) {
        }
    }
    return 0;
}
