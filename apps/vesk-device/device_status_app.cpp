/*
 * Shows in one window what the simulated device answers to Java calls, with buttons that act on
 * it. Scene 0 creates the object that carries the behaviour; Refresh asks the device and stores
 * the answers as text, and OnGUI only draws that text. A button's action goes through Act, which
 * keeps the text of a failure and refreshes at once.
 */
#include "device_status_app.h"

#include "core/errors.h"
#include "platform/android/android_names.h"
#include "platform/engine/engine_names.h"

namespace vesk::device {

namespace {

using android::JavaClass;
using android::JavaObject;

class DeviceStatus : public engine::Behaviour {
public:
    explicit DeviceStatus(android::Device& device) : device_(device) {}

    void Awake() override {
        engine().DontDestroyOnLoad(gameObject());
        Refresh();
    }

    void Update() override {
        // Once a second is enough for state that changes by taps.
        if (engine().Time().frameCount % 60 == 0) Refresh();
    }

    void OnGUI() override {
        engine::Gui& gui = engine().GUI();
        engine::ScreenSize screen = engine().Screen();
        // The layout assumes a screen 540 units high: at 1920x1080 the scale is 2, the width
        // becomes 960 and the window's left edge is (960 - 460) / 2 = 250.
        float scale = static_cast<float>(screen.height) / 540.0f;
        gui.SetMatrix(engine::Matrix4x4::Scale({scale, scale, 1}));
        float width = static_cast<float>(screen.width) / scale;
        gui.Window(0, {(width - 460) * 0.5f, 110, 460, 320}, [&](int) {
            gui.LayoutLabel("This build runs no app: it shows the device.");
            // A button's Refresh rebuilds lines_, so the buttons must stay outside this loop.
            for (const std::string& line : lines_) gui.LayoutLabel(line);
            gui.FlexibleSpace();
            gui.BeginHorizontal();
            // Uses the answer of the latest Refresh; enabling is switched back on below so that
            // Restart and Quit stay usable.
            gui.SetEnabled(!storageReady_);
            if (gui.LayoutButton("Allow storage access")) Act([&] { RequestStorage(); });
            gui.SetEnabled(true);
            if (gui.LayoutButton("Restart")) Act([&] { Restart(); });
            if (gui.LayoutButton("Quit")) engine().Quit();
            gui.EndHorizontal();
        }, "Device");
    }

private:
    // Success clears the earlier problem and failure replaces it. Refresh appends what is left as
    // the last line, so the text survives the periodic refreshes until the next action.
    void Act(const std::function<void()>& action) {
        try {
            action();
            problem_.clear();
        } catch (const std::exception& e) {
            problem_ = FullText(e);
            engine::LogError(problem_);
        }
        Refresh();
    }

    JavaObject Activity() {
        JavaClass player(device_.Java(), engine::kPlayerJavaClass);
        return player.GetStatic<JavaObject>("currentActivity");
    }

    void RequestStorage() {
        JavaObject activity = Activity();
        JavaClass(device_.Java(), android::kSharedStorageClass).CallStatic("request", activity);
    }

    void Restart() {
        android::JavaBridge& java = device_.Java();
        JavaObject activity = Activity();
        // The Intent setters return the Intent itself, so their results are dropped. The new
        // activity receives this process's id as the extra "pid".
        JavaObject intent = JavaObject::New(java, android::kIntentClass);
        intent.Call<JavaObject>("setClassName", activity, android::kRestartActivity);
        intent.Call<JavaObject>("addFlags", android::kFlagActivityNewTask);
        intent.Call<JavaObject>("putExtra", "pid", JavaClass(java, android::kProcessClass).CallStatic<std::int32_t>("myPid"));
        activity.Call("startActivity", intent);
    }

    void Refresh() {
        lines_.clear();
        // Each read has its own catch: a failing Java call puts its error after its own label, and
        // the remaining lines are still filled.
        auto line = [&](const std::string& label, const std::function<std::string()> read) {
            try {
                lines_.push_back(label + ": " + read());
            } catch (const std::exception& e) {
                lines_.push_back(label + ": " + FullText(e));
            }
        };
        const engine::ApplicationInfo& app = engine().Application();
        android::JavaBridge& java = device_.Java();
        line("Package", [&] {
            JavaObject info = Activity().Call<JavaObject>("getPackageManager").Call<JavaObject>("getPackageInfo", app.identifier, 0);
            return app.identifier + " version " + std::to_string(info.Get<std::int32_t>("versionCode")) + " (" +
                   app.version + ")";
        });
        line("Build id", [&] {
            // Android fills metaData only when this flag is passed; the build id is looked up in
            // it.
            JavaObject info = Activity().Call<JavaObject>("getPackageManager").Call<JavaObject>(
                "getApplicationInfo", app.identifier, android::kGetMetaData);
            return info.Get<JavaObject>("metaData").Call<std::string>("getString", engine::kBuildIdMetaDataKey);
        });
        line("Package file", [&] { return Activity().Call<std::string>("getPackageCodePath"); });
        line("Expansion file", [&] {
            return app.streamingAssetsPath.find(".obb!") != std::string::npos ? std::string("mounted")
                                                                                : std::string("not mounted");
        });
        line("Shared content folder", [&] { return JavaClass(java, android::kSharedStorageClass).CallStatic<std::string>("root"); });
        line("Storage access", [&] {
            JavaObject activity = Activity();
            // Also sets the flag that OnGUI reads for the storage button; if the call throws, the
            // flag keeps its last value.
            storageReady_ = JavaClass(java, android::kSharedStorageClass).CallStatic<bool>("ready", activity);
            return std::string(storageReady_ ? "granted" : "not granted");
        });
        line("Read permission", [&] {
            return std::string(engine().HasUserAuthorizedPermission(android::kReadExternalStorage) ? "granted"
                                                                                                  : "not granted");
        });
        if (!problem_.empty()) lines_.push_back(problem_);
    }

    android::Device& device_;
    std::vector<std::string> lines_;
    std::string problem_;
    bool storageReady_ = false;
};

}  // namespace

void InstallDeviceStatusApp(android::AppPlatform& platform) {
    android::Device& device = platform.device;
    // This runs when the scene is set up, after the function has returned, so the device must
    // still exist then.
    platform.engine.SetScene(0, "Loader", [&device](engine::Engine& engine) {
        engine.CreateGameObject("Device Status")->AddComponent<DeviceStatus>(device);
    });
}

}  // namespace vesk::device
