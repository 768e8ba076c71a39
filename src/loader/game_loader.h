#pragma once
// The behaviour of scene 0, the loader scene: it shows the loading-status
// line or the "Patcher" window, decides once per process what the first
// run needs (storage access, a restart, the import of the PC game, or
// nothing because the launcher opens the menu), runs the import (the copy
// into the game folder, the conversion on its own thread, the installation
// of the expansion file) and restarts the app through the Java layer.
//
// Everything here runs on the main thread except the two background
// threads of the import: "VESK game copy" touches only the file system and
// the copy status file, "VESK conversion" only the file system, the engine
// log and the hand-over fields. The object lives for the process; its
// destructor waits for those threads.

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boot/boot_launcher.h"
#include "boot/boot_preloader.h"
#include "loader/game_conversion.h"
#include "platform/android/device.h"
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/rendering.h"

namespace vesk::loader {

// Settings of the app: where the two link buttons lead.
struct LoaderLinks {
    std::string tutorial = "https://vesk.example/tutorial";
    std::string discord = "https://vesk.example/discord";
};

class GameLoader : public engine::Behaviour {
public:
    // The package's track list, as the music line and the music routine read it.
    struct Track {
        std::string file;
        std::string title;
        std::string composer;
        std::int32_t bpm = 0;
    };
    struct TrackList {
        std::string artist;
        std::string license;
        std::vector<Track> tracks;
    };

    static constexpr float GuiHeight = 540;
    static constexpr float WindowWidth = 360;
    static constexpr float WindowHeight = 222;
    // Free space the import needs, in MiB.
    static constexpr std::int64_t NeededMegabytes = 1200;
    static constexpr const char* CopyThreadName = "VESK game copy";
    static constexpr const char* ConversionThreadName = "VESK conversion";
    static constexpr float DefaultBpm = 100;
    static constexpr float CubeSize = 1.6f;
    static constexpr float BeatsPerSideCrossing = 1;
    static constexpr float BeatsPerVerticalCrossing = 4;

    GameLoader(boot::BootPreloader& boot, boot::BootLauncher& launcher, android::Device& device, LoaderLinks links = {});
    ~GameLoader() override;
    GameLoader(const GameLoader&) = delete;
    GameLoader& operator=(const GameLoader&) = delete;

    // ---- engine callbacks
    void Awake() override;   // the creation steps
    void Start() override;   // starts the waiting routine
    void Update() override;  // the per-frame steps
    void LateUpdate() override;  // the hand-over step
    void OnGUI() override;   // the screen
    void OnDestroy() override;

    // ---- the loader screen
    void OnMenuStarted();
    void Restart();
    void RequestStorageAccess();
    void LogPreload();
    void DrawLoadingStatus();
    void DrawPatcher(int id);

    // ---- the import
    void PickGameFolder();
    // Free space of the volume that holds `path`, in whole MiB; -1 when unknown.
    std::int64_t FreeMegabytes(const std::string& path);
    // The file-system path of an `Ovrasand_Data` folder in shared storage, or none.
    std::optional<std::string> FindGameData();
    void CopyFromStorage(const std::string& source);
    void PollCopy();
    void StartConversion();

    // ---- the loading animation and music
    void BuildVoid();
    static std::shared_ptr<engine::Mesh> BuildCubeMesh();
    float BeatPosition() const;
    void AnimateCube();
    static float PingPong(float beat, float period);
    void PickRandomTovling();
    engine::Routine LoadTovlings();
    engine::Routine PlayMusic();
    void FadeOutMusic();
    // The music line's text; empty while no track has played.
    std::string MusicLine() const;

    // ---- state, as the screen shows it
    const std::string& statusFile() const noexcept { return statusFile_; }
    const std::string& copyStatus() const noexcept { return copyStatus_; }
    const std::string& problem() const noexcept { return problem_; }
    bool copying() const noexcept { return copying_; }
    bool patcherShown() const noexcept { return patcherShown_; }
    bool converting() const noexcept { return handOver_->converting.load(std::memory_order_acquire); }
    std::string conversionStatus() const { return handOver_->Status(); }
    double restartRequestedAt() const noexcept { return restartRequestedAt_; }
    const std::shared_ptr<engine::GameObject>& viewObject() const noexcept { return view_; }
    const std::shared_ptr<engine::GameObject>& cubeObject() const noexcept { return cube_; }
    const std::shared_ptr<engine::Material>& cubeMaterial() const noexcept { return cubeMaterial_; }
    const std::vector<std::shared_ptr<engine::Texture2D>>& tovlings() const noexcept { return tovlings_; }
    const std::shared_ptr<engine::AudioSource>& music() const noexcept { return music_; }
    const std::optional<Track>& playing() const noexcept { return playing_; }
    float bpm() const noexcept { return bpm_; }
    bool fadingOut() const noexcept { return fadingOut_; }
    void SetFallbackBeatClock(float beats) noexcept { fallbackBeatClock_ = beats; }
    // Waits for the import's threads (tests, and the destructor).
    void JoinWorkers();

private:
    // Decides once, on the first frame on which the preload is done.
    engine::Routine Waiting();
    android::JavaObject CurrentActivity();
    void ScaleGui(float& virtualWidth);

    boot::BootPreloader& boot_;
    boot::BootLauncher& launcher_;
    android::Device& device_;
    LoaderLinks links_;

    std::string statusFile_;
    std::string copyStatus_;
    std::string problem_;
    bool copying_ = false;
    bool patcherShown_ = false;
    std::shared_ptr<engine::GameObject> view_, cube_;
    std::shared_ptr<engine::Camera> camera_;
    std::shared_ptr<engine::Material> cubeMaterial_;
    std::int32_t lastCornerBar_ = INT_MIN;
    std::vector<std::shared_ptr<engine::Texture2D>> tovlings_;
    std::shared_ptr<engine::AudioSource> music_;
    std::optional<TrackList> trackList_;
    std::optional<Track> playing_;
    float bpm_ = DefaultBpm;
    float fallbackBeatClock_ = 0;
    bool fadingOut_ = false;
    std::shared_ptr<ConversionHandOver> handOver_ = std::make_shared<ConversionHandOver>();
    std::optional<engine::GuiStyle> statusStyle_;
    double restartRequestedAt_ = -1;
    std::optional<int> menuSubscription_;
    std::thread copyThread_, conversionThread_;
};

}  // namespace vesk::loader
