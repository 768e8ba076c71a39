#pragma once
// Brings the game's code into the process: the interpreter's supplementary
// metadata and the load order from the package, the game's assemblies in
// load order (each after the mod libraries that it references, the three
// rewritten ones through the patched-assembly cache), the bridge with the
// mod patcher bound into it, and a user-visible mirror of the game's
// assemblies in which the user may replace one. The mirror lies in shared
// storage, where other apps may plant links: it is neither written nor read
// through one.
//
// Everything runs on the preload worker; results go to the preloader's
// state and its log.

#include <string>
#include <vector>

#include "boot/boot_preloader.h"
#include "core/bytes.h"
#include "core/zip_archive.h"
#include "platform/runtime/interpreter.h"

namespace vesk::boot {

class GameAssemblies : public GameLoading {
public:
    static constexpr const char* MobileFile = "VESKMobile.dll";
    static constexpr const char* OriginalsFile = ".vesk-originals";

    explicit GameAssemblies(runtime::Interpreter& interpreter) : interpreter_(interpreter) {}

    void LoadAotMetadata(BootPreloader& boot, const core::ZipArchive& package, const std::string& prefix) override;
    void LoadGame(BootPreloader& boot) override;
    void MirrorManaged(BootPreloader& boot) override;
    void LoadModReferences(BootPreloader& boot, const std::string& file) override;
    void LoadRegisteredModAssemblies(BootPreloader& boot) override;

    // Keeps ManagedFolder/VESKMobile.dll equal to the bridge's image.
    static void StageMobileReference(BootPreloader& boot);
    // The file that stands for a load-order name in ManagedFolder.
    static std::string GameAssemblyFile(const BootPreloader& boot, const std::string& assemblyName);
    // The mirror's copy when the user replaced the file there, else the file.
    static std::string ModifiedCopy(BootPreloader& boot, const std::string& file);
    // The unpatched bytes, or the patched image from the cache or made afresh.
    static SharedBytes GameAssemblyBytes(BootPreloader& boot, const std::string& assemblyName, const std::string& file);
    // ContentRoot/Ovrasand_Data/Managed.
    static std::string MirrorFolder(const BootPreloader& boot);
    // name:length:write-time; for each "*.dll" of ManagedFolder, by full path.
    static std::string OriginalsStamp(const BootPreloader& boot);
    static bool OriginalChanged(const BootPreloader& boot);
    // A package list: pieces between line feeds and carriage returns, the
    // empty ones dropped, nothing trimmed.
    static std::vector<std::string> ListNames(const Bytes& text);

private:
    void BindModPatcher(BootPreloader& boot);

    runtime::Interpreter& interpreter_;
};

}  // namespace vesk::boot
