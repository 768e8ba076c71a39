// vesk patch --name NAME --in DLL --out DLL [--bridge DLL] [--revision TEXT]
// vesk patch --mod --in DLL --out DLL [--unpack DIR]
//
// Rewrites one assembly as the boot does: a game assembly by its simple
// name (with the bridge's image for the main assembly; with a revision, its
// cache key is printed too), or a mod by the mod patcher, its bundles
// optionally unpacked into a folder.
//
// What the user's paths name is kept:
// - --in and --bridge must be regular files, and --out may be neither of
//   them, nor a link to one (compared by device and inode);
// - the patched assembly and the unpacked bundles are each written beside
//   their paths and renamed in together once all are written, so a failed
//   run leaves every file as it was and no bundle of its own behind;
// - a link in the unpack folder is replaced, never written through, and a
//   bundle that replaces a file of other bytes is told of in a line;
// - the folder is stored in the assembly as an absolute path, since the
//   game resolves it against its own working folder, not the user's.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "command_paths.h"
#include "options.h"
#include "staged_files.h"
#include "core/errors.h"
#include "core/files.h"
#include "patching/game_patches.h"
#include "patching/mod_binary_patches.h"
#include "patching/patch_cache.h"
#include "platform/il/module.h"

namespace vesk::app {
namespace {

constexpr const char* kUsage =
    "--name NAME --in DLL --out DLL [--bridge DLL] [--revision TEXT] | --mod --in DLL --out DLL [--unpack DIR]";

int Refuse(const std::string& text) {
    std::fprintf(stderr, "vesk patch: %s\n", text.c_str());
    return 2;
}

// A failure about one input file names it; one of writing names its path.
int Fail(const std::string& file, const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vesk patch: %s%s\n", file.empty() ? "" : (file + ": ").c_str(), MessageText(e).c_str());
    return 1;
}

int Run(const std::vector<std::string>& args) {
    const Options options(args, {"--name", "--in", "--out", "--bridge", "--revision", "--unpack"}, {"--mod"});
    const std::string name = options.Text("--name"), in = options.Text("--in"), given = options.Text("--out"),
                      bridge = options.Text("--bridge");
    const std::optional<std::string> revision = options.Optional("--revision");
    const bool mod = options.Has("--mod");
    if (in.empty() || given.empty() || mod == !name.empty()) {
        std::fprintf(stderr, "usage: vesk patch %s\n", kUsage);
        return 2;
    }
    std::string out;
    try {
        out = OutputPath(given);
    } catch (const InvalidDataError& e) {
        return Refuse("--out " + e.Message());
    }
    const std::optional<FileId> outId = IdOf(out, false);
    for (const auto& [option, path] : {std::pair{"--in", in}, std::pair{"--bridge", bridge}}) {
        if (path.empty()) continue;
        if (auto why = NotAnInput(path)) return Refuse(std::string(option) + " " + path + ": " + *why);
        if (outId && IdOf(path, true) == outId)
            return Refuse("the output " + given + " would replace the input " + path + " (" + option + ")");
    }
    const std::string unpack =
        options.Has("--unpack") ? std::filesystem::absolute(options.Text("--unpack")).lexically_normal().string() : "";

    SharedBytes mobile;
    if (!bridge.empty()) {
        try {
            mobile = Share(core::ReadFile(bridge));
            il::Module::Read(mobile);
        } catch (const std::exception& e) {
            return Fail(bridge, e);
        }
    }
    StagedFiles files;
    SharedBytes image, result;
    try {
        image = Share(core::ReadFile(in));
        if (mod) {
            auto stage = [&](const std::string& path, ByteSpan bytes) { files.Stage(path, path + ".unpacking", bytes, true); };
            result = unpack.empty() ? patching::ModBinaryPatches::Apply(image)
                                    : patching::ModBinaryPatches::Unpack(image, unpack, stage);
            if (!result) result = image;
        } else {
            if (revision) std::printf("key %s\n", patching::PatchCache::Key(*revision, in).c_str());
            result = patching::GamePatches::Apply(name, image, mobile, [](const std::string& line) {
                std::printf("%s\n", line.c_str());
            });
        }
    } catch (const std::exception& e) {
        return Fail(bridge.empty() ? in : in + " (with the bridge " + bridge + ")", e);
    }
    try {
        // Last, so that the assembly is in place only with its bundles.
        files.Stage(out, out + ".building", *result, false);
        files.Commit([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    } catch (const std::exception& e) {
        return Fail("", e);
    }
    std::printf("%s %s\n", result == image ? "unchanged, copied to" : "wrote", out.c_str());
    return 0;
}

CommandRegistrar reg({"patch", kUsage, &Run});

}  // namespace
}  // namespace vesk::app
