#pragma once
// Which of the game's assemblies are rewritten for mobile, and the rewrite
// of one image: the game's main assembly by the patch table and a fix of its
// data-folder paths, the serializer library by a fixed rewrite of two method
// lookups, the method-patching library by turning its patching operations
// into stubs.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vesk::il {
class Module;
}

namespace vesk::patching {

// A function of one text line.
using LogCallback = std::function<void(const std::string&)>;

class GamePatches {
public:
    // The bridge's hook class.
    static constexpr std::string_view HooksType = "VESKHooks";
    static constexpr std::array<std::string_view, 3> HarmonyTypes = {
        "HarmonyLib.Harmony", "HarmonyLib.PatchProcessor", "HarmonyLib.PatchClassProcessor"};
    static constexpr std::array<std::string_view, 8> HarmonyMethods = {
        "Patch", "PatchAll", "PatchAllUncategorized", "PatchCategory",
        "Unpatch", "UnpatchAll", "UnpatchSelf", "UnpatchCategory"};

    // Whether the assembly of this simple name is rewritten (ordinal).
    static bool Patches(std::string_view assemblyName);

    // The image to load: a new image for a rewritten one, `bytes` itself
    // where nothing is rewritten. A hook that the bridge lacks is a
    // MissingMethodError; an image that cannot be read gives the reader's
    // error.
    static SharedBytes Apply(std::string_view assemblyName, SharedBytes bytes, SharedBytes mobileAssembly,
                             const LogCallback& log);

    class Patcher;
    class GameTypeMapper;

private:
    static SharedBytes PatchCeras(SharedBytes bytes, const LogCallback& log);
    static SharedBytes PatchHarmony(SharedBytes bytes, const LogCallback& log);
    static int FixDataPaths(il::Module& module);
    static SharedBytes Write(il::Module& module);
};

}  // namespace vesk::patching
