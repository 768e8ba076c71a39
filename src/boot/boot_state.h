#pragma once
// The boot's process-wide state, one object so that every start (and every
// test) can begin from a fresh one. The entry point fills the paths and ids
// on the main thread before the preload worker starts; the worker's steps
// read them and never change them.

#include <optional>
#include <string>

namespace vesk::boot {

struct BootState {
    // Prefix of the app's own assets inside the package.
    static constexpr const char* ShellPrefix = "assets/vesk-shell/";

    // The engine's app-private persistent data folder.
    std::string persistentDataPath;
    // The engine's streaming-assets location: a "jar:file://" URL into the
    // package, or into the expansion file when the player mounted one.
    std::string streamingAssetsPath;
    // Full path of the expansion file; none when the OBB folder is unknown.
    std::optional<std::string> ObbPath;
    // The package's build id as the package manager gave it, possibly none.
    std::optional<std::string> BuildId;
    // Path of the shared content folder; none until the Java layer named it.
    std::optional<std::string> ContentRoot;
};

}  // namespace vesk::boot
