#pragma once
// The assemblies that mods need, loaded into the interpreter before the
// game's code runs: libraries that a game assembly or a mod's compiled code
// references and that only the shared Mods folder supplies, and the mod
// assemblies that the player's script-assembly list registers, which go to
// the bridge's resolver. Both run on the preload worker and never stop the
// boot: every failure is logged and the boot goes on.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot_preloader.h"
#include "platform/runtime/interpreter.h"

namespace vesk::boot {

class ModAssemblies {
public:
    static constexpr const char* ScriptingAssembliesEntry = "assets/bin/Data/ScriptingAssemblies.json";
    static constexpr const char* ResolverType = "MobileModAssemblyResolver";
    static constexpr const char* ResolverMethod = "LoadFile";
    // The type number of a mod assembly in the script-assembly list.
    static constexpr const char* ModAssemblyType = "16";

    // ContentRoot/Mods.
    static std::string ModsFolder(const BootPreloader& boot);

    // Loads, depth first, every assembly that the file references and that
    // only the Mods folder supplies; each name is considered once a process.
    static void LoadModReferences(BootPreloader& boot, runtime::Interpreter& interpreter, const std::string& file);
    // Hands every registered mod assembly found under Mods to the bridge's
    // resolver.
    static void LoadRegisteredModAssemblies(BootPreloader& boot, runtime::Interpreter& interpreter);

    // Levels of folders below Mods that a walk enters.
    static constexpr int DeepestModsLevel = 64;
    // Hands `visit` the regular files below the folder in the order of a
    // recursive listing, down to DeepestModsLevel, until it returns true.
    // Anyone can shape the Mods folder: links are not followed, one folder
    // is open at a time, and a folder that cannot be listed, or lies
    // deeper, is left out with a line to `log`.
    static void WalkModFiles(const std::string& modsFolder, const std::function<bool(const std::filesystem::path&)>& visit,
                             const std::function<void(const std::string&)>& log);
    // The first file named name + ".dll" that WalkModFiles finds.
    static std::optional<std::string> FindModAssembly(const std::string& modsFolder, const std::string& name,
                                                      const std::function<void(const std::string&)>& log = {});
    // The names (without ".dll") of the registered mod assemblies of a
    // script-assembly list, in order; none when it lacks either array.
    static std::optional<std::vector<std::string>> RegisteredNames(const std::string& json);
};

// Whether an assembly of that simple name (ordinal) with at least one type
// is loaded in the process.
bool RealAssemblyLoaded(runtime::Interpreter& interpreter, const std::string& name);

}  // namespace vesk::boot
