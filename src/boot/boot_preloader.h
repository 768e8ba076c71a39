#pragma once
// The boot's spine: the state that the boot keeps for the life of the
// process, the load-time entry point Begin, and Run, the body of the
// background thread "VESK preload" that reads the app's own assets, checks
// the expansion file and loads the game.
//
// One object holds all of it, so that each test can start from a fresh one;
// the app keeps one for the process. The engine and the Java bridge must
// outlive it; its destructor waits for the worker.
//
// Threads: Begin runs on the main thread and writes the paths before the
// worker starts. The worker writes its results with plain stores and sets
// Done last (release); other threads read those results only after they
// have seen Done (acquire). Stage and Problem are each replaced whole under
// a lock of their own, so a reader that looks at them early sees no text or
// a complete one. After Done only the main thread writes Stage and Problem.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boot/boot_state.h"
#include "boot/player_log.h"
#include "core/bytes.h"
#include "core/guarded_value.h"
#include "core/zip_archive.h"
#include "platform/android/java_bridge.h"
#include "platform/engine/engine.h"
#include "platform/runtime/interpreter.h"

namespace vesk::boot {

class BootPreloader;

// What the worker asks of the game's and the mods' assembly loading. Each
// call runs on the worker and is given the preloader whose state it reads
// and writes.
class GameLoading {
public:
    virtual ~GameLoading() = default;
    // Loads the interpreter's supplementary metadata from the open package
    // and sets LoadOrder; a missing listed entry throws.
    virtual void LoadAotMetadata(BootPreloader& boot, const core::ZipArchive& package, const std::string& prefix) = 0;
    // Loads the game's assemblies and the bridge, sets MobileAssembly and
    // GameLoaded; throws on a failure that must stop the boot.
    virtual void LoadGame(BootPreloader& boot) = 0;
    // These log their own failures and return.
    virtual void MirrorManaged(BootPreloader& boot) = 0;
    virtual void LoadModReferences(BootPreloader& boot, const std::string& file) = 0;
    virtual void LoadRegisteredModAssemblies(BootPreloader& boot) = 0;
};

// Ordinal comparison without regard to (ASCII) letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class BootPreloader {
public:
    static constexpr const char* ShellPrefix = BootState::ShellPrefix;
    static constexpr const char* MobileEntry = "assets/vesk-shell/vesk/VESKMobile.dll.bytes";
    static constexpr const char* RevisionEntry = "assets/vesk-shell/vesk/patch-revision.txt";
    static constexpr const char* WorkerName = "VESK preload";

    BootPreloader(engine::Engine& engine, android::JavaBridge& java, GameLoading& loading);
    ~BootPreloader();
    BootPreloader(const BootPreloader&) = delete;
    BootPreloader& operator=(const BootPreloader&) = delete;

    // The load-time entry point, once, on the main thread; later calls do
    // nothing.
    void Begin();
    // The preload; on the worker only (tests may call it on their thread).
    // Sets Done last, whatever the outcome.
    void Run();
    // Waits for the worker, if one was started.
    void Join();
    // Whether Begin started the worker.
    bool HasWorker() const noexcept { return workerStarted_; }

    bool Done() const noexcept { return done.load(std::memory_order_acquire); }
    // The worker's last act (and Begin's early stop).
    void MarkDone() noexcept { done.store(true, std::memory_order_release); }

    std::string Stage() const;
    // Stores the stage, then writes it as one line of the app log.
    void SetStage(const std::string& stage);
    std::optional<std::string> Problem() const;
    void SetProblem(const std::string& problem);

    // "[VESK] " + line to the engine's log, then the line to the queue.
    void Log(const std::string& line);
    // The queued lines, in order; the queue is left empty.
    std::vector<std::string> TakeMessages();

    std::string ShellUrl(const std::string& path) const;
    std::string GameFolder() const;
    std::string ManagedFolder() const;
    const std::string& ApkPath() const noexcept { return apkPath; }
    bool StorageReady();
    void RequestStorage();

    // The whole content of a package entry; FileNotFoundError
    // "missing from the app package: " + name when it is not there.
    static Bytes ReadEntry(const core::ZipArchive& archive, const std::string& name);

    engine::Engine& Engine() noexcept { return engine_; }
    android::JavaBridge& Java() noexcept { return java_; }
    PlayerLog& AppLog() noexcept { return playerLog_; }

    // ---- the boot state; plain members follow the publication rule above.
    // Paths and ids that Begin resolves.
    BootState state;
    std::string apkPath;
    bool NeedsStorage = false;
    bool NeedsRestart = false;
    bool GameConverted = false;
    bool GameLoaded = false;
    // The bridge's IL image; none until the worker has read it.
    SharedBytes MobileBytes;
    std::shared_ptr<runtime::Assembly> MobileAssembly;
    std::vector<std::string> LoadOrder;
    // As read from the package, not trimmed.
    std::optional<std::string> patchRevision;
    std::set<std::string, CaseInsensitiveLess> referencesVisited;

private:
    // Steps 1 to 16 of the preload; ms gives the worker's elapsed time.
    void Preload(const std::function<std::int64_t()>& ms);
    // Finishes the cleanup of an install that was ended after its rename.
    void FinishInstall();

    engine::Engine& engine_;
    android::JavaBridge& java_;
    GameLoading& loading_;
    PlayerLog playerLog_;

    std::atomic<bool> done{false};
    core::GuardedValue<std::string> stage_{"Starting"};
    core::GuardedValue<std::optional<std::string>> problem_;

    std::mutex gate;
    std::vector<std::string> messages;
    std::thread worker;
    bool begun_ = false;
    bool workerStarted_ = false;
};

}  // namespace vesk::boot
