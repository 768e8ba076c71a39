#pragma once
// The headless player: runs the app's behaviours frame by frame on a
// simulated clock, with the player loop, scenes, the recorded GUI, package
// reads on a background thread and the threaded log. While it lives it is
// the process's engine log.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/engine_names.h"
#include "platform/engine/headless_gui.h"
#include "platform/engine/headless_log.h"

namespace vesk::engine {

struct HeadlessPlayerOptions {
    ApplicationInfo application;
    DeviceInfo device;
    ScreenSize screen;
    double frameSeconds = 1.0 / 60.0;  // simulated duration of a frame
    std::uint32_t seed = 1;
    bool logEnabled = true;
    // Answers permission queries; without one nothing is granted.
    PermissionProvider* permissions = nullptr;
    std::vector<std::string> shaders{"Sprites/Default", "UI/Default", "Standard", "Unlit/Texture"};
};

class HeadlessPlayer : public Engine {
public:
    explicit HeadlessPlayer(HeadlessPlayerOptions options);
    ~HeadlessPlayer() override;
    HeadlessPlayer(const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;

    // The app start: the load-time callbacks by phase around the load of
    // scene 0. Call once.
    void Start();
    // One frame; false once the app has asked to quit.
    bool RunFrame();
    bool QuitRequested() const noexcept { return quit_; }

    // ---- what tests and the device runner look at
    HeadlessLog& log() noexcept { return log_; }
    // The last frame's passes, and its repaint pass: what the screen shows.
    const std::vector<GuiPass>& LastPasses() const noexcept { return passes_; }
    const GuiPass& LastScreen() const noexcept { return screen_; }
    // A tap on the first enabled button with this caption, delivered in the
    // first frame whose previous screen shows such a button. Taps are
    // delivered in the order given.
    void Tap(const std::string& caption);
    std::size_t PendingTaps() const noexcept { return taps_.size(); }
    const std::vector<std::string>& DeliveredTaps() const noexcept { return delivered_; }
    const std::vector<std::string>& OpenedUrls() const noexcept { return openedUrls_; }
    // Reads still on the background thread or not yet handed over.
    std::size_t ReadsInFlight() const;

    // ---- Engine
    void AddLoadTimeCallback(LoadType type, std::function<void()> callback) override;
    void SetScene(int buildIndex, const std::string& name, SceneContents contents) override;
    const FrameTime& Time() const override { return time_; }
    void SetTimeScale(double scale) override { time_.timeScale = scale < 0 ? 0 : scale; }
    float RandomValue() override;
    int RandomRange(int min, int maxExclusive) override;
    PlayerLoopSystem GetPlayerLoop() const override { return loop_; }
    void SetPlayerLoop(const PlayerLoopSystem& loop) override { loop_ = loop; }
    int SceneCountInBuildSettings() const override;
    Scene ActiveScene() const override { return activeScene_; }
    std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode) override;
    int SubscribeSceneLoaded(std::function<void(const Scene&, LoadSceneMode)> handler) override;
    void UnsubscribeSceneLoaded(int subscription) override;
    std::shared_ptr<GameObject> CreateGameObject(const std::string& name) override;
    void Destroy(const std::shared_ptr<GameObject>& object) override;
    void DontDestroyOnLoad(const std::shared_ptr<GameObject>& object) override;
    std::vector<std::shared_ptr<GameObject>> Objects() const override;
    std::optional<Shader> FindShader(const std::string& name) const override;
    void ComponentAdded(GameObject& owner, const std::shared_ptr<Component>& component) override;
    void StartRoutine(const std::shared_ptr<Behaviour>& owner, Routine routine) override;
    Gui& GUI() override { return gui_; }
    ScreenSize Screen() const override { return options_.screen; }
    std::shared_ptr<TextRead> ReadText(const std::string& url) override;
    std::shared_ptr<TextureRead> ReadTexture(const std::string& url) override;
    std::shared_ptr<AudioClipRead> ReadAudioClip(const std::string& url) override;
    void SetLogEnabled(bool enabled) override { log_.SetEnabled(enabled); }
    bool LogEnabled() const override { return log_.Enabled(); }
    int SubscribeLogThreaded(LogCallback callback) override { return log_.Subscribe(std::move(callback)); }
    void UnsubscribeLogThreaded(int subscription) override { log_.Unsubscribe(subscription); }
    void SetStackTraceLogType(LogType type, StackTraceLogType trace) override { log_.SetStackTraceLogType(type, trace); }
    StackTraceLogType GetStackTraceLogType(LogType type) const override { return log_.GetStackTraceLogType(type); }
    const ApplicationInfo& Application() const override { return options_.application; }
    const DeviceInfo& Device() const override { return options_.device; }
    void OpenURL(const std::string& url) override { openedUrls_.push_back(url); }
    void Quit() override { quit_ = true; }
    bool HasUserAuthorizedPermission(const std::string& permission) override;
    void RequestUserPermission(const std::string& permission) override;

private:
    struct BehaviourSlot {
        std::weak_ptr<Behaviour> behaviour;
        bool awake = false;
        bool started = false;
    };
    struct RoutineSlot {
        std::weak_ptr<Behaviour> owner;
        Routine routine;
        bool dead = false;
    };
    struct PendingScene {
        int buildIndex;
        LoadSceneMode mode;
        std::shared_ptr<AsyncOperation> operation;
    };
    struct SceneEntry {
        std::string name;
        SceneContents contents;
    };

    void BuildDefaultLoop();
    void RunSystem(const PlayerLoopSystem& system);
    void LoadSceneNow(int buildIndex, LoadSceneMode mode);
    void FinishPreloading();
    void WakeBehaviours();
    void RunStartAndUpdate();
    void RunRoutines();
    void RunLateUpdate();
    void UpdateAudio();
    void RenderGui();
    void CallSafely(const char* what, const std::function<void()>& call);
    void DestroyNow(const std::shared_ptr<GameObject>& object);
    bool Live(const BehaviourSlot& slot, std::shared_ptr<Behaviour>& out) const;
    void Enqueue(std::function<std::function<void()>()> work);
    void ReaderLoop();

    HeadlessPlayerOptions options_;
    HeadlessLog log_;
    EngineLog* previousLog_ = nullptr;
    HeadlessGui gui_;
    FrameTime time_;
    std::mt19937 random_;
    PlayerLoopSystem loop_;
    bool started_ = false;
    bool quit_ = false;

    std::multimap<int, std::function<void()>> loadTime_;  // by load type
    std::map<int, SceneEntry> scenes_;
    Scene activeScene_;
    std::vector<PendingScene> pendingScenes_;
    mutable std::mutex sceneHandlersMutex_;
    std::map<int, std::function<void(const Scene&, LoadSceneMode)>> sceneHandlers_;
    int nextSceneHandler_ = 1;

    std::vector<std::shared_ptr<GameObject>> objects_;
    std::set<const GameObject*> persistent_;
    std::vector<BehaviourSlot> behaviours_;
    std::vector<std::unique_ptr<RoutineSlot>> routines_;

    std::vector<GuiPass> passes_;
    GuiPass screen_;
    std::deque<std::string> taps_;
    std::vector<std::string> delivered_;
    std::vector<std::string> openedUrls_;
    std::set<std::string> deniedPermissions_;

    // Package reads: jobs run on the reader thread; what they hand back is
    // applied on the main thread at the start of the next frame.
    mutable std::mutex readsMutex_;
    std::condition_variable readsWake_;
    std::deque<std::function<std::function<void()>()>> jobs_;
    std::vector<std::function<void()>> finished_;
    std::size_t inFlight_ = 0;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace vesk::engine
