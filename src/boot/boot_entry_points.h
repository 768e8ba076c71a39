#pragma once
// The boot of one app process: the preloader with the game's assembly
// loading behind it and the launcher, and the registration of their two
// load-time entry points, Begin and Install, in the engine's phase before
// the splash screen. They do not depend on each other's order.
//
// The engine, the Java bridge and the interpreter must outlive the object.

#include "boot/boot_launcher.h"
#include "boot/boot_preloader.h"
#include "boot/game_assemblies.h"
#include "platform/android/java_bridge.h"
#include "platform/engine/engine.h"
#include "platform/runtime/interpreter.h"

namespace vesk::boot {

class BootEntryPoints {
public:
    BootEntryPoints(engine::Engine& engine, android::JavaBridge& java, runtime::Interpreter& interpreter)
        : loading_(interpreter), preloader_(engine, java, loading_), launcher_(engine, preloader_) {}

    // Before the player starts.
    void Register(engine::Startup& startup) {
        startup.AddLoadTimeCallback(engine::LoadType::BeforeSplashScreen, [this] { preloader_.Begin(); });
        startup.AddLoadTimeCallback(engine::LoadType::BeforeSplashScreen, [this] { launcher_.Install(); });
    }

    BootPreloader& Preloader() noexcept { return preloader_; }
    BootLauncher& Launcher() noexcept { return launcher_; }

private:
    GameAssemblies loading_;
    BootPreloader preloader_;
    BootLauncher launcher_;
};

}  // namespace vesk::boot
