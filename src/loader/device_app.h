#pragma once
// The app as one start on a device: the boot's load-time entry points and
// scene 0 with the loader on the engine, the boot kept for the life of the
// process. The game's code runs on the process's shared interpreter.

#include <memory>

#include "boot/boot_entry_points.h"
#include "loader/game_loader.h"
#include "platform/android/app_platform.h"

namespace vesk::loader {

class DeviceApp {
public:
    // Registers Begin and Install as load-time callbacks and scene 0's
    // contents (an object with the loader) on the platform's engine.
    explicit DeviceApp(android::AppPlatform& platform, LoaderLinks links = {});
    ~DeviceApp();
    DeviceApp(const DeviceApp&) = delete;
    DeviceApp& operator=(const DeviceApp&) = delete;

    boot::BootPreloader& Preloader() noexcept { return boot_->Preloader(); }
    boot::BootLauncher& Launcher() noexcept { return boot_->Launcher(); }
    // The loader of scene 0; null until the scene has loaded.
    std::shared_ptr<GameLoader> Loader() const { return loader_.lock(); }

private:
    std::unique_ptr<boot::BootEntryPoints> boot_;
    std::weak_ptr<GameLoader> loader_;
};

// The app of the device runner: one DeviceApp for the process.
void InstallDeviceApp(android::AppPlatform& platform);

}  // namespace vesk::loader
