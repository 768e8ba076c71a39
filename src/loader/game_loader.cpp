/*
 * Runs the loader scene on the main thread: the Waiting routine waits for the preload and then
 * chooses between a restart, the patcher window and leaving the launcher to carry on. Update polls
 * the copy and LateUpdate collects the conversion's outcome, while OnGUI draws from the state they
 * leave, chiefly problem_, copying_ and patcherShown_. The worker threads do not write those
 * members; they report through the status file and handOver_. A successful conversion ends in
 * Restart.
 */
#include "loader/game_loader.h"

#include <filesystem>

#include "core/errors.h"
#include "loader/game_copy.h"
#include "platform/android/android_names.h"
#include "platform/android/java_bridge.h"
#include "platform/engine/engine_log.h"
#include "platform/engine/engine_names.h"

namespace vesk::loader {

namespace fs = std::filesystem;

// The boot, launcher and device objects are held by reference and must outlive the loader; the
// destructor may still call the launcher.
GameLoader::GameLoader(boot::BootPreloader& boot, boot::BootLauncher& launcher, android::Device& device, LoaderLinks links)
    : boot_(boot), launcher_(launcher), device_(device), links_(std::move(links)) {}

GameLoader::~GameLoader() {
    // The menu callback captures this, so it is removed before the members go. OnDestroy may have
    // done so already and then left the token empty.
    if (menuSubscription_) launcher_.UnsubscribeMenuStarted(*menuSubscription_);
    JoinWorkers();
}

void GameLoader::JoinWorkers() {
    // Nothing asks a worker to stop, so this blocks until a running copy or conversion has ended.
    // Destroying a joinable std::thread would terminate the process.
    if (copyThread_.joinable()) copyThread_.join();
    if (conversionThread_.joinable()) conversionThread_.join();
}

// ---- engine callbacks

void GameLoader::Awake() {
    RequestStorageAccess();
    // The file lies beside the game folder, not in it, because CopyGameFiles deletes that whole
    // folder and reports to this file meanwhile.
    statusFile_ = boot_.GameFolder() + ".status";
    engine().DontDestroyOnLoad(gameObject());
    BuildVoid();
    menuSubscription_ = launcher_.SubscribeMenuStarted([this] { OnMenuStarted(); });
}

void GameLoader::Start() { StartRoutine(Waiting()); }

void GameLoader::OnDestroy() {
    if (menuSubscription_) launcher_.UnsubscribeMenuStarted(*menuSubscription_);
    // Emptied so that the destructor does not unsubscribe a second time.
    menuSubscription_.reset();
}

engine::Routine GameLoader::Waiting() {
    StartRoutine(LoadTovlings());
    while (!boot_.Done()) co_await engine::NextFrame{};
    LogPreload();
    // The order of the checks matters: a problem comes before all else, and missing storage access
    // or a due restart is settled before an import is offered.
    if (auto problem = boot_.Problem(); problem && !problem->empty()) {
        problem_ = *problem;
        patcherShown_ = true;
        co_return;
    }
    // The window shows the permission button while this polls in real time, twice a second. Once
    // access is there, the app restarts instead of going on in this process.
    if (boot_.NeedsStorage) {
        patcherShown_ = true;
        while (!boot_.StorageReady()) co_await engine::WaitRealtime{0.5};
        Restart();
        co_return;
    }
    if (boot_.NeedsRestart) {
        Restart();
        co_return;
    }
    // Nothing to import: patcherShown_ stays false, so OnGUI keeps to the status line until the
    // menu is up.
    if (boot_.GameLoaded || launcher_.Started()) co_return;
    // The window still opens to show this text, but without MobileBytes DrawPatcher keeps the
    // folder button disabled.
    if (!boot_.MobileBytes) problem_ = "The app could not start its patcher. Reinstall the app.";
    patcherShown_ = true;
    StartRoutine(PlayMusic());
    // A finished copy whose conversion did not finish (the app was closed)
    // still holds the first scene: the copy puts it in place last, and a
    // successful conversion removes it first.
    std::error_code ec;
    if (boot_.MobileBytes && fs::exists(fs::path(boot_.GameFolder()) / android::kFinishedCopyFile, ec)) StartConversion();
}

void GameLoader::Update() {
    // Repeated every frame, so a boot problem replaces whatever text a later step put into
    // problem_.
    if (auto problem = boot_.Problem(); problem && !problem->empty()) {
        problem_ = *problem;
        patcherShown_ = true;
    }
    // Counts beats at 100 per minute in unscaled time: 0.6 s adds 0.6 * 100 / 60 = 1 beat.
    fallbackBeatClock_ += static_cast<float>(engine().Time().unscaledDeltaTime * 100.0 / 60.0);
    // A failing step ends that step for this frame only.
    for (void (GameLoader::*step)() : {&GameLoader::AnimateCube, &GameLoader::PollCopy, &GameLoader::FadeOutMusic}) {
        try {
            (this->*step)();
        } catch (const std::exception& e) {
            engine::LogError("[VESK] " + FullText(e));
        }
    }
}

void GameLoader::LateUpdate() {
    if (std::optional<std::string> error = handOver_->Error()) {
        problem_ = "Converting failed: " + *error;
        // Cleared once taken over; otherwise the old error would overwrite problem_ again in each
        // later frame.
        handOver_->SetError(std::nullopt);
    }
    if (handOver_->conversionFinished.load(std::memory_order_acquire)) {
        // Reset before the restart, so that one finished conversion asks for one restart and not
        // one per frame.
        handOver_->conversionFinished.store(false, std::memory_order_release);
        Restart();
    }
}

// ---- operations

void GameLoader::OnMenuStarted() {
    patcherShown_ = false;
    // Only marks the start of the fade; FadeOutMusic, called from Update, does the work over the
    // following frames.
    fadingOut_ = true;
    if (view_) view_->SetActive(false);
    if (cube_) cube_->SetActive(false);
}

android::JavaObject GameLoader::CurrentActivity() {
    android::JavaClass player(boot_.Java(), engine::kPlayerJavaClass);
    return player.GetStatic<android::JavaObject>("currentActivity");
}

void GameLoader::Restart() {
    // Stamped before the Java calls, so that DrawLoadingStatus can tell the user to reopen the app
    // if this process is still running 12 seconds later.
    restartRequestedAt_ = engine().Time().realtimeSinceStartup;
    boot_.SetStage("Restarting");
    try {
        android::JavaBridge& java = boot_.Java();
        android::JavaObject activity = CurrentActivity();
        android::JavaObject intent = android::JavaObject::New(java, android::kIntentClass);
        intent.Call<android::JavaObject>("setClassName", activity, android::kRestartActivity);
        intent.Call<android::JavaObject>("addFlags", android::kFlagActivityNewTask);
        std::int32_t pid = android::JavaClass(java, android::kProcessClass).CallStatic<std::int32_t>("myPid");
        intent.Call<android::JavaObject>("putExtra", "pid", pid);
        activity.Call("startActivity", intent);
    } catch (const std::exception& e) {
        engine::LogError("[VESK] restart failed, quitting: " + FullText(e));
        // If the restart activity cannot be started, the app closes, and the user has to open it
        // again.
        engine().Quit();
    }
}

void GameLoader::RequestStorageAccess() {
    try {
        // In this case the patcher window asks through boot_.RequestStorage instead.
        if (boot_.NeedsStorage) return;
        if (!engine().HasUserAuthorizedPermission(android::kReadExternalStorage))
            engine().RequestUserPermission(android::kReadExternalStorage);
    } catch (const std::exception& e) {
        engine::LogWarning("[VESK] storage request failed: " + ErrorMessage(e));
    }
}

void GameLoader::LogPreload() { boot_.TakeMessages(); }

// ---- the screen

void GameLoader::ScaleGui(float& virtualWidth) {
    engine::ScreenSize screen = engine().Screen();
    // Layout uses a screen 540 units high whatever the resolution: 2400 x 1080 pixels give a scale
    // of 2 and a virtual width of 1200.
    float scale = static_cast<float>(screen.height) / GuiHeight;
    engine().GUI().SetMatrix(engine::Matrix4x4::Scale({scale, scale, 1}));
    virtualWidth = static_cast<float>(screen.width) / scale;
}

void GameLoader::OnGUI() {
    if (!patcherShown_) {
        DrawLoadingStatus();
        return;
    }
    float vw = 0;
    ScaleGui(vw);
    engine::Gui& gui = engine().GUI();
    // Centred across: a virtual width of 1200 puts the left edge at (1200 - 360) * 0.5 = 420.
    gui.Window(0, {(vw - WindowWidth) * 0.5f, 159, WindowWidth, WindowHeight}, [this](int id) { DrawPatcher(id); }, "Patcher");
    if (playing_ && trackList_) gui.Label({8, 514, vw - 16, 22}, MusicLine());
}

void GameLoader::DrawLoadingStatus() {
    if (launcher_.MenuShown()) return;
    engine::Gui& gui = engine().GUI();
    float vw = 0;
    ScaleGui(vw);
    // Built on the first draw and kept, since the GUI skin is available only inside OnGUI.
    if (!statusStyle_) {
        statusStyle_ = gui.SkinLabel();
        statusStyle_->alignment = engine::TextAnchor::LowerCenter;
        statusStyle_->wordWrap = true;
    }
    const double now = engine().Time().realtimeSinceStartup;
    const auto seconds = static_cast<long long>(now);
    std::string text = boot_.Stage() + "... " + std::to_string(seconds) + "s";
    // The initial -1 means that no restart was requested. This text replaces the stage line and
    // takes precedence over the hint for long waits.
    if (restartRequestedAt_ >= 0 && now - restartRequestedAt_ > 12)
        text = "Close VESK and open it again";
    else if (seconds > 300)
        text += "\nIf this never finishes send VESK/Logs/vesk-log.txt to tovik_64";
    gui.Label({16, 450, vw - 32, 80}, text, *statusStyle_);
}

void GameLoader::DrawPatcher(int) {
    engine::Gui& gui = engine().GUI();
    if (boot_.NeedsStorage) {
        gui.LayoutLabel(
            "Allow storage access to use VESK/Mods and VESK/Contraptions in internal storage. Existing files will be "
            "copied, not deleted.");
        if (!problem_.empty()) gui.LayoutLabel(problem_);
        if (gui.LayoutButton("Allow storage access")) {
            try {
                boot_.RequestStorage();
            } catch (const std::exception& e) {
                problem_ = "Could not open storage settings: " + ErrorMessage(e);
            }
        }
        return;
    }
    // Read once, because the conversion thread may change the flag during the draw; status, button
    // state and caption then agree.
    const bool isConverting = converting();
    gui.LayoutLabel("Please upload your Ovrasand Steam files here. You only have to do this once.");
    std::string status;
    // A problem hides any progress text, which is why starting a copy or a conversion clears
    // problem_.
    if (!problem_.empty()) status = problem_;
    else if (isConverting) status = conversionStatus();
    else if (copying_ || launcher_.Started()) status = copyStatus_;
    gui.LayoutLabel(status);
    gui.FlexibleSpace();
    // The worker's results count only once it is done; a problem can show
    // the window before that.
    const bool patcherReady = boot_.Done() && boot_.MobileBytes;
    gui.SetEnabled(!copying_ && !isConverting && !launcher_.Started() && patcherReady);
    const char* caption = isConverting ? "Converting..." : copying_ ? "Copying..." : "Choose Ovrasand folder";
    if (gui.LayoutButton(caption)) PickGameFolder();
    // The enabled state applies to all controls drawn afterwards, so it is restored for the two
    // link buttons.
    gui.SetEnabled(true);
    gui.BeginHorizontal();
    gui.FlexibleSpace();
    if (gui.LayoutButton("Tutorial", {90, -1})) engine().OpenURL(links_.tutorial);
    if (gui.LayoutButton("Join the discord", {120, -1})) engine().OpenURL(links_.discord);
    gui.FlexibleSpace();
    gui.EndHorizontal();
}

}  // namespace vesk::loader
