#pragma once
// A simulated Android device in a folder on disk:
//
//     settings.json                              package, version, build id, grants
//     data/app/<package>/base.apk                the installed package
//     storage/emulated/0/                        shared storage ("/storage/emulated/0")
//     storage/emulated/0/Android/data/<package>/files   the app-private data folder
//     storage/emulated/0/Android/obb/<package>/  the OBB folder
//     storage/emulated/0/VESK/                   the app's shared content folder
//
// It is the app's Java bridge and answers the Android calls the app makes
// and those of the app's own Java layer (shared-storage access, the game
// folder picker that copies, the restart). What the user would answer is
// scripted by the options. Paths that come from outside (intent extras, the
// picked folder) are kept inside the device folder.
//
// The game folder picker (GameFolderActivity) copies the picked folder's
// top-level files and Managed/*.dll into targetDir and reports through
// targetDir + ".status". The app converts a game folder that holds "level0"
// without asking, so the picker writes that file last: it removes an old
// one first, copies it under a temporary name and renames it into place
// once every other file is in. A real picker must keep the same rule, or a
// copy cut short by the app's end would be converted half-done.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/android/device.h"
#include "platform/android/device_settings.h"
#include "platform/android/simulated_java.h"
#include "platform/engine/application.h"

namespace vesk::android {

struct SimulatedDeviceOptions {
    // Requests the user grants: "storage" for shared-storage access, or a
    // runtime permission's name. Other requests are dismissed.
    std::set<std::string> grants;
    // The folder the user picks in the game folder picker, as an Android
    // path; none means the user cancels.
    std::optional<std::string> pickedFolder;
    // Runs on the picker's thread at each point of its copy where an end of
    // the process leaves another folder behind (tests end the process there).
    std::function<void()> pickerStep;
};

inline constexpr const char* kStorageGrant = "storage";

class SimulatedDevice : public Device, public JavaBridge, public engine::PermissionProvider {
public:
    // FileNotFoundError when the folder holds no device.
    explicit SimulatedDevice(const std::string& folder, SimulatedDeviceOptions options = {});
    ~SimulatedDevice() override;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // ---- layout
    const std::string& Folder() const noexcept { return folder_; }
    std::string SettingsPath() const;
    std::string PackagePath() const;
    std::string SharedStorage() const;
    std::string PersistentDataPath() const;
    std::string ObbFolder() const;
    std::string ContentRoot() const;
    // Where the player looks for the expansion file of this package version.
    std::string ObbPath() const;
    // The player mounts the expansion file when its first entry is the
    // installed package's build-id entry.
    bool ObbMounted() const;
    engine::ApplicationInfo Application() const;

    const DeviceSettings& Settings() const noexcept { return settings_; }
    // Set once the app has asked for its process to end: the exit code.
    std::optional<int> ExitCode() const noexcept { return exitCode_; }
    // What the device did on the app's behalf, one note a line.
    std::vector<std::string> Events() const;
    // Waits until the folder picker has finished its copy.
    void WaitForPicker();

    // ---- Device
    JavaBridge& Java() override { return *this; }
    std::string LocalPath(const std::string& androidPath) const override;

    // ---- JavaBridge
    JavaRef FindClass(const std::string& name) override;
    JavaRef NewObject(const std::string& className, const std::vector<JavaValue>& args) override;
    JavaValue CallStatic(JavaRef type, const std::string& method, const std::vector<JavaValue>& args) override;
    JavaValue GetStatic(JavaRef type, const std::string& field) override;
    JavaValue Call(JavaRef object, const std::string& method, const std::vector<JavaValue>& args) override;
    JavaValue Get(JavaRef object, const std::string& field) override;
    void Release(JavaRef handle) override;
    std::size_t LiveHandles() const override { return handles_.size(); }

    // ---- engine::PermissionProvider
    bool HasUserAuthorizedPermission(const std::string& permission) override;
    void RequestUserPermission(const std::string& permission) override;

    // ---- for the simulated Java classes
    const std::shared_ptr<SimObject>& Activity();
    bool StorageReady() const { return settings_.storageAccess; }
    void RequestStorage();
    void StartActivity(const IntentData& intent);
    void Note(const std::string& event);

private:
    JavaRef Keep(std::shared_ptr<SimObject> object);
    std::shared_ptr<SimObject> Lookup(JavaRef ref) const;
    SimValue In(const JavaValue& value) const;
    std::vector<SimValue> In(const std::vector<JavaValue>& values) const;
    JavaValue Out(SimValue value);
    void SaveSettings();
    void PickAndCopy(const std::string& target, std::optional<std::string> picked);

    std::string folder_;
    SimulatedDeviceOptions options_;
    DeviceSettings settings_;
    std::optional<int> exitCode_;
    std::shared_ptr<SimObject> activity_;
    std::map<std::uint64_t, std::shared_ptr<SimObject>> handles_;
    std::uint64_t nextHandle_ = 1;
    mutable std::mutex eventsMutex_;
    std::vector<std::string> events_;
    std::thread picker_;
};

// Makes a device folder with the package built from an assets folder.
struct DeviceSetup {
    std::string assetsFolder;  // its files become the package's "assets/..." entries
    DeviceSettings settings;   // a build id is made up when empty
    // Replace the package and its settings in an existing device, keeping
    // the user's data and grants (an app update).
    bool update = false;
};

// IoError when the folder already holds a device and `update` is not set.
void CreateDevice(const std::string& folder, const DeviceSetup& setup);

}  // namespace vesk::android
