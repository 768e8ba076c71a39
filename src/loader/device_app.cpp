#include "loader/device_app.h"

#include "platform/runtime/mono_interpreter.h"

namespace vesk::loader {

DeviceApp::DeviceApp(android::AppPlatform& platform, LoaderLinks links)
    : boot_(std::make_unique<boot::BootEntryPoints>(platform.engine, platform.device.Java(),
                                                    runtime::MonoInterpreter::Shared())) {
    engine::Engine& engine = platform.engine;
    boot_->Register(engine);
    android::Device& device = platform.device;
    engine.SetScene(0, "Loader", [this, &device, links](engine::Engine& e) {
        auto object = e.CreateGameObject("VESK loader");
        loader_ = object->AddComponent<GameLoader>(boot_->Preloader(), boot_->Launcher(), device, links);
    });
}

DeviceApp::~DeviceApp() {
    // The player may outlive the app in tests: the loader lets go of the
    // launcher and its threads end first.
    if (auto loader = loader_.lock()) {
        loader->OnDestroy();
        loader->JoinWorkers();
    }
    boot_.reset();
}

void InstallDeviceApp(android::AppPlatform& platform) {
    // The process's app: its threads end with the process, as on a phone.
    static std::unique_ptr<DeviceApp> app;
    app = std::make_unique<DeviceApp>(platform);
}

}  // namespace vesk::loader
