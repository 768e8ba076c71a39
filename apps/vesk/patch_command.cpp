// vesk patch --name NAME --in DLL --out DLL [--bridge DLL] [--revision TEXT]
// vesk patch --mod --in DLL --out DLL [--unpack DIR]
//
// Rewrites one assembly as the boot does: a game assembly by its simple
// name (with the bridge's image for the main assembly; with a revision, its
// cache key is printed too), or a mod by the mod patcher, its bundles
// optionally unpacked into a folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "options.h"
#include "core/errors.h"
#include "core/files.h"
#include "patching/game_patches.h"
#include "patching/mod_binary_patches.h"
#include "patching/patch_cache.h"

namespace vesk::app {
namespace {

constexpr const char* kUsage =
    "--name NAME --in DLL --out DLL [--bridge DLL] [--revision TEXT] | --mod --in DLL --out DLL [--unpack DIR]";

int Run(const std::vector<std::string>& args) {
    const Options options(args, {"--name", "--in", "--out", "--bridge", "--revision", "--unpack"}, {"--mod"});
    const std::string name = options.Text("--name"), in = options.Text("--in"), out = options.Text("--out"),
                      bridge = options.Text("--bridge"), unpack = options.Text("--unpack");
    const std::optional<std::string> revision = options.Optional("--revision");
    const bool mod = options.Has("--mod");
    if (in.empty() || out.empty() || mod == !name.empty()) {
        std::fprintf(stderr, "usage: vesk patch %s\n", kUsage);
        return 2;
    }
    std::error_code ignored;
    if (std::filesystem::equivalent(in, out, ignored)) {
        std::fprintf(stderr, "vesk patch: the output would replace the input %s\n", in.c_str());
        return 2;
    }
    try {
        SharedBytes image = Share(core::ReadFile(in));
        SharedBytes result;
        if (mod) {
            result = unpack.empty() ? patching::ModBinaryPatches::Apply(image) : patching::ModBinaryPatches::Unpack(image, unpack);
            if (!result) result = image;
        } else {
            if (revision) std::printf("key %s\n", patching::PatchCache::Key(*revision, in).c_str());
            SharedBytes mobile = bridge.empty() ? nullptr : Share(core::ReadFile(bridge));
            result = patching::GamePatches::Apply(name, image, mobile, [](const std::string& line) {
                std::printf("%s\n", line.c_str());
            });
        }
        core::WriteFile(out, *result);
        std::printf("%s %s\n", result == image ? "unchanged, copied to" : "wrote", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk patch: %s\n", FullText(e).c_str());
        return 1;
    }
}

CommandRegistrar reg({"patch", kUsage, &Run});

}  // namespace
}  // namespace vesk::app
