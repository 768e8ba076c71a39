#pragma once
// One app start after another on a simulated device folder: the device,
// the headless player and the app, run frame by frame.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/zip_archive.h"
#include "loader/device_app.h"
#include "platform/android/android_names.h"
#include "platform/android/simulated_device.h"
#include "platform/engine/headless_player.h"

namespace vesk::loader::testing {

namespace fs = std::filesystem;

// A start with shared-storage access and the runtime permission granted;
// the Java folder picker, when it opens, picks `picked` (or nothing).
inline android::SimulatedDeviceOptions Granted(std::optional<std::string> picked = std::nullopt) {
    android::SimulatedDeviceOptions options;
    options.grants = {android::kStorageGrant, android::kReadExternalStorage};
    options.pickedFolder = std::move(picked);
    return options;
}

// A small tmpfs at the path, unmounted again on destruction; mounting needs
// root, so without it the tests that fill a volume are skipped.
class SmallVolume {
public:
    SmallVolume(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::uintmax_t Free() const { return fs::space(at_).available; }

private:
    fs::path at_;
    bool mounted_ = false;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("vesk-loader-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        app_.reset();
        player_.reset();
        device_.reset();
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root_, ec);
    }

    // The package's assets: the built ones (the type-tree text and the
    // project's stand-ins for the bridge, the patch revision, the
    // interpreter lists and the player's managers), as `vesk-device create`
    // takes them; without the type-tree text when asked.
    std::string MakeAssets(bool withTypeTrees = true) {
        fs::path assets = root_ / "assets";
        fs::copy(VESK_PACKAGE_ASSETS, assets, fs::copy_options::recursive);
        if (!withTypeTrees) fs::remove(assets / "vesk-shell" / "patcher" / "typetrees.txt");
        return assets.string();
    }

    void CreateDevice(android::DeviceSettings settings = {}, bool withTypeTrees = true) {
        android::DeviceSetup setup;
        setup.assetsFolder = MakeAssets(withTypeTrees);
        setup.settings = settings;
        android::CreateDevice(Device(), setup);
    }

    std::string Device() const { return (root_ / "device").string(); }
    std::string Shared(const std::string& relative) const { return (root_ / "device/storage/emulated/0" / relative).string(); }

    // One app start; earlier starts' objects are gone first.
    void StartApp(android::SimulatedDeviceOptions options = {}) {
        app_.reset();
        player_.reset();
        device_ = std::make_unique<android::SimulatedDevice>(Device(), options);
        engine::HeadlessPlayerOptions po;
        po.application = device_->Application();
        po.permissions = device_.get();
        po.screen = {1920, 1080};
        player_ = std::make_unique<engine::HeadlessPlayer>(po);
        player_->SetScene(0, "Loader", nullptr);
        if (device_->ObbMounted()) player_->SetScene(1, "Game", nullptr);
        platform_ = std::make_unique<android::AppPlatform>(android::AppPlatform{*player_, *device_});
        app_ = std::make_unique<DeviceApp>(*platform_);
        player_->Start();
    }

    // Frames until `done` holds (or the device ends the process); false
    // when `limit` frames pass first. The worker threads run on real time,
    // so each frame yields a little.
    bool RunUntil(const std::function<bool()>& done, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            if (device_->ExitCode()) return done();
            player_->RunFrame();
            ::usleep(500);
        }
        return done();
    }
    bool Shows(const std::string& text) const { return engine::RenderScreen(player_->LastScreen()).find(text) != std::string::npos; }
    std::string Screen() const { return engine::RenderScreen(player_->LastScreen()); }
    GameLoader& Loader() const { return *app_->Loader(); }

    fs::path root_;
    std::unique_ptr<android::SimulatedDevice> device_;
    std::unique_ptr<engine::HeadlessPlayer> player_;
    std::unique_ptr<android::AppPlatform> platform_;
    std::unique_ptr<DeviceApp> app_;
};

}  // namespace vesk::loader::testing
