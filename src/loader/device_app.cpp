#include "loader/device_app.h"

#include "core/errors.h"

namespace vesk::loader {

namespace {

// The boot's loading of the game's and mods' assemblies is not part of this
// build: the first run (storage, import, installation) needs none of it,
// and a start with a current expansion file reports that it cannot go on.
struct NoAssemblyLoading : boot::GameLoading {
    void LoadAotMetadata(boot::BootPreloader&, const core::ZipArchive&, const std::string&) override {}
    void LoadGame(boot::BootPreloader&) override {
        throw NotSupportedError("loading the game's assemblies is not built into this app");
    }
    void MirrorManaged(boot::BootPreloader&) override {}
    void LoadModReferences(boot::BootPreloader&, const std::string&) override {}
    void LoadRegisteredModAssemblies(boot::BootPreloader&) override {}
};

}  // namespace

DeviceApp::DeviceApp(android::AppPlatform& platform, LoaderLinks links)
    : loading_(std::make_unique<NoAssemblyLoading>()),
      preloader_(std::make_unique<boot::BootPreloader>(platform.engine, platform.device.Java(), *loading_)),
      launcher_(std::make_unique<boot::BootLauncher>(platform.engine, *preloader_)) {
    engine::Engine& engine = platform.engine;
    engine.AddLoadTimeCallback(engine::LoadType::BeforeSplashScreen, [this] { preloader_->Begin(); });
    engine.AddLoadTimeCallback(engine::LoadType::BeforeSplashScreen, [this] { launcher_->Install(); });
    android::Device& device = platform.device;
    engine.SetScene(0, "Loader", [this, &device, links](engine::Engine& e) {
        auto object = e.CreateGameObject("VESK loader");
        loader_ = object->AddComponent<GameLoader>(*preloader_, *launcher_, device, links);
    });
}

DeviceApp::~DeviceApp() {
    if (auto loader = loader_.lock()) {
        loader->OnDestroy();
        loader->JoinWorkers();
    }
    launcher_.reset();
    preloader_->Join();
}

void InstallDeviceApp(android::AppPlatform& platform) {
    // The process's app: its threads end with the process, as on a phone.
    static std::unique_ptr<DeviceApp> app;
    app = std::make_unique<DeviceApp>(platform);
}

}  // namespace vesk::loader
