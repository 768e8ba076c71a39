#include "boot/boot_preloader.h"

#include <pthread.h>

#include <chrono>
#include <filesystem>

#include "boot/boot_paths.h"
#include "boot/content_migration.h"
#include "boot/expansion_file.h"
#include "boot/install_cleanup.h"
#include "boot/mod_assemblies.h"
#include "core/errors.h"
#include "platform/android/android_names.h"
#include "platform/engine/engine_log.h"
#include "platform/engine/engine_names.h"
#include "platform/runtime/managed_error.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only, whatever the locale. Folding up rather than down matters for order:
// '_' (95) sorts after 'B' (66) but would sort before 'b' (98).
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes above 127 sort after ASCII even where char is signed.
        auto x = static_cast<unsigned char>(Fold(a[i]));
        auto y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y) return x < y;
    }
    // With an equal start the shorter one comes first: "Mod" before "mods". "MOD" and "mod" are
    // equivalent, so an ordered container treats them as one key.
    return a.size() < b.size();
}

BootPreloader::BootPreloader(engine::Engine& engine, android::JavaBridge& java, GameLoading& loading)
    : engine_(engine), java_(java), loading_(loading), playerLog_(engine, &java) {}

BootPreloader::~BootPreloader() { Join(); }

void BootPreloader::Join() {
    // Not joinable if Begin never started the worker or it was joined before. Destroying a
    // joinable std::thread would end the process, and the worker uses this object.
    if (worker.joinable()) worker.join();
}

// ---- the shared state

std::string BootPreloader::Stage() const { return stage_.Load(); }

void BootPreloader::SetStage(const std::string& stage) {
    stage_.Store(stage);
    playerLog_.Write(stage);
}

// The lock only makes the whole replacement safe; what a reader may
// conclude from a problem still comes from Done.
std::optional<std::string> BootPreloader::Problem() const { return problem_.Load(); }

void BootPreloader::SetProblem(const std::string& problem) { problem_.Store(problem); }

void BootPreloader::Log(const std::string& line) {
    engine::Log("[VESK] " + line);
    std::lock_guard lock(gate);
    messages.push_back(line);
}

std::vector<std::string> BootPreloader::TakeMessages() {
    // Copying and clearing under one lock means a line logged meanwhile is neither lost nor handed
    // out twice.
    std::lock_guard lock(gate);
    std::vector<std::string> taken(messages);
    messages.clear();
    return taken;
}

std::string BootPreloader::ShellUrl(const std::string& path) const {
    // In a jar URL "!/" separates the archive from the entry inside it.
    return "jar:file://" + apkPath + "!/" + ShellPrefix + path;
}

std::string BootPreloader::GameFolder() const { return PathJoin(state.persistentDataPath, "game"); }

std::string BootPreloader::ManagedFolder() const { return PathJoin(GameFolder(), "Managed"); }

bool BootPreloader::StorageReady() {
    android::JavaClass storage(java_, android::kSharedStorageClass);
    android::JavaClass player(java_, engine::kPlayerJavaClass);
    android::JavaObject activity = player.GetStatic<android::JavaObject>("currentActivity");
    return storage.CallStatic<bool>("ready", activity);
}

void BootPreloader::RequestStorage() {
    android::JavaClass storage(java_, android::kSharedStorageClass);
    android::JavaClass player(java_, engine::kPlayerJavaClass);
    android::JavaObject activity = player.GetStatic<android::JavaObject>("currentActivity");
    storage.CallStatic("request", activity);
}

Bytes BootPreloader::ReadEntry(const core::ZipArchive& archive, const std::string& name) {
    const core::ZipArchive::Entry* entry = archive.Find(name);
    // During the preload this ends up in Run, which turns it into the problem text.
    if (!entry) throw FileNotFoundError("missing from the app package: " + name);
    return archive.ReadAll(*entry);
}

// ---- the entry point

void BootPreloader::Begin() {
    // A second start of the worker would leave the first one unowned.
    if (begun_) return;
    begun_ = true;
    const engine::ApplicationInfo& app = engine_.Application();
    state.persistentDataPath = app.persistentDataPath;
    engine_.SetLogEnabled(true);
    playerLog_.Start(state.persistentDataPath);
    state.streamingAssetsPath = app.streamingAssetsPath;
    // A fallback: it stays in place if the Java call below throws before the assignment.
    apkPath = app.dataPath;

    try {
        android::JavaClass player(java_, engine::kPlayerJavaClass);
        android::JavaObject activity = player.GetStatic<android::JavaObject>("currentActivity");
        apkPath = activity.Call<std::string>("getPackageCodePath");
    } catch (const std::exception& e) {
        Log("no package path, using " + apkPath + ": " + e.what());
    }

    try {
        const std::string& package = app.identifier;
        android::JavaClass player(java_, engine::kPlayerJavaClass);
        android::JavaObject activity = player.GetStatic<android::JavaObject>("currentActivity");
        android::JavaObject obbDir = activity.Call<android::JavaObject>("getObbDir");
        android::JavaObject manager = activity.Call<android::JavaObject>("getPackageManager");
        android::JavaObject info = manager.Call<android::JavaObject>("getPackageInfo", package, std::int32_t{0});
        // Android fills in metaData only when this flag asks for it.
        android::JavaObject appInfo =
            manager.Call<android::JavaObject>("getApplicationInfo", package, std::int32_t{android::kGetMetaData});
        android::JavaObject metaData = appInfo.Get<android::JavaObject>("metaData");
        state.BuildId = metaData.Call<std::optional<std::string>>("getString", engine::kBuildIdMetaDataKey);
        std::int64_t versionCode = info.Get<std::int64_t>("versionCode");
        // For version code 42 and package com.example.game the name is
        // main.42.com.example.game.obb. If a call here fails, BuildId may already be set while
        // ObbPath is not.
        state.ObbPath = PathJoin(obbDir.Call<std::string>("getAbsolutePath"),
                             "main." + std::to_string(versionCode) + "." + package + ".obb");
    } catch (const std::exception& e) {
        Log(std::string("no obb path: ") + e.what());
    }

    try {
        android::JavaClass storage(java_, android::kSharedStorageClass);
        state.ContentRoot = storage.CallStatic<std::string>("root");
        NeedsStorage = !StorageReady();
        playerLog_.UseSharedFolder(*state.ContentRoot);
    } catch (const std::exception& e) {
        // Unlike the two lookups above, this one is fatal: without a content root no worker
        // starts, and MarkDone keeps anyone waiting for Done from waiting forever.
        SetProblem(std::string("Could not access storage: ") + e.what());
        MarkDone();
        return;
    }

    workerStarted_ = true;
    // Starting the thread publishes all that Begin wrote before it, so the worker can read state,
    // apkPath and NeedsStorage without a lock.
    worker = std::thread([this] {
        pthread_setname_np(pthread_self(), WorkerName);
        Run();
    });
}

// ---- the worker

void BootPreloader::Run() {
    const auto start = std::chrono::steady_clock::now();
    auto ms = [start] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    // An exception that left the thread function would terminate the process, hence the catch-all
    // too.
    try {
        Preload(ms);
    } catch (const std::exception& e) {
        SetProblem(std::string("Could not load the game: ") + e.what());
        Log("preload failed: " + runtime::FailureText(e));
    } catch (...) {
        SetProblem("Could not load the game: unknown error");
        Log("preload failed: unknown error");
    }
    Log("preload done in " + std::to_string(ms()) + "ms");
    // Last, so that whoever sees Done also finds the problem and the log lines in place.
    MarkDone();
}

void BootPreloader::Preload(const std::function<std::int64_t()>& ms) {
    SetStage("Reading app");
    {
        core::ZipArchive package(apkPath);
        loading_.LoadAotMetadata(*this, package, ShellPrefix);
        MobileBytes = std::make_shared<const Bytes>(ReadEntry(package, MobileEntry));
        Bytes revision = ReadEntry(package, RevisionEntry);
        patchRevision = std::string(revision.begin(), revision.end());
    }
    if (NeedsStorage) return;

    SetStage("Checking files");
    const std::string contentRoot = state.ContentRoot.value_or("");
    ContentMigration::Copy(state.persistentDataPath, contentRoot);
    fs::current_path(contentRoot);
    GameConverted = HasConvertedGame(state);
    if (GameConverted) FinishInstall();
    if (!GameConverted && Restamp(state)) {
        NeedsRestart = true;
        Log("obb is from an older build, restamped it");
        return;
    }
    Log("read metadata in " + std::to_string(ms()) + "ms, game " + (GameConverted ? "ok" : "not converted"));
    if (!GameConverted) return;
    if (!fs::is_regular_file(PathJoin(ManagedFolder(), "Assembly-CSharp.dll"))) return;

    SetStage("Loading game");
    loading_.LoadGame(*this);
    loading_.MirrorManaged(*this);
    const std::string mods = PathJoin(contentRoot, "Mods");
    if (fs::is_directory(mods)) {
        std::vector<std::string> cores;
        ModAssemblies::WalkModFiles(
            mods,
            [&](const fs::path& file) {
                if (file.filename() == "Core.01") cores.push_back(file.string());
                return false;
            },
            [this](const std::string& line) { Log(line); });
        for (const auto& core : cores) loading_.LoadModReferences(*this, core);
    }
    loading_.LoadRegisteredModAssemblies(*this);
}

// An install killed after it moved the new expansion file into place
// leaves the copied game (about as large as the game) and older expansion
// files behind, and every later start boots without looking at them. The
// installed file is current here, so what the copy left is done with; and
// no import of this start can be writing a new copy yet, since the loader
// starts one only once the preload is done. A failure only costs space.
void BootPreloader::FinishInstall() {
    try {
        if (CleanUpInstall(state.ObbPath.value_or(""), GameFolder()) > 0)
            Log("finished an interrupted install: removed the copied game data");
    } catch (const std::exception& e) {
        Log(std::string("could not finish the install's cleanup: ") + e.what());
    }
}

}  // namespace vesk::boot
