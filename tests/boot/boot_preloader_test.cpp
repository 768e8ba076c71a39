/*
 * Boots a BootPreloader against a simulated device and a headless player, then checks which
 * loading steps it calls, in what order, and what it leaves in its state, its messages and the
 * log. A test lays out the device's folders first; Boot() then starts the preload and joins it, so
 * the assertions read settled state. The loading steps go to a recorder that loads no assembly,
 * which is why short placeholder texts can stand for the game and the mods. A second bridge hides
 * chosen Java classes to reach the failures that end the boot before a worker exists. The boot can
 * change the process's working folder, so the fixture restores it.
 */
#include "boot/boot_preloader.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <pthread.h>

#include <filesystem>
#include <set>

#include "boot/mod_assemblies.h"
#include "boot_device.h"
#include "core/file_stream.h"
#include "core/zip_archive.h"
#include "boot_test_support.h"
#include "platform/android/android_names.h"
#include "platform/android/simulated_device.h"
#include "platform/engine/engine_names.h"
#include "platform/engine/headless_player.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::kBuildId;
// Must differ from kBuildId but have the same length: the half-done restamp test writes one name
// over the other in place.
const std::string kOldBuildId = "11111111-2222-4333-8444-555555555555";
const std::string kBridge = "MZ bridge image";
// The trailing newline is part of the check: patchRevision is expected to hold the file's text
// untrimmed.
const std::string kRevision = "r7\n";

// The assembly loading as the worker sees it: every call recorded, with the
// thread it came on; one named call can be made to fail.
struct RecordingLoading : GameLoading {
    // Written on the worker's thread without a lock, so read it only after Join.
    std::vector<std::string> calls;
    std::string aotThread;
    std::string packagePath;
    // Compared with the whole recorded text, so the metadata step is "aot assets/vesk-shell/" and
    // not just "aot". The empty default matches no step, as no recorded text is empty.
    std::string failOn;

    void Record(const std::string& call) {
        // Stored before the throw, so a step that fails is still listed as called.
        calls.push_back(call);
        if (call == failOn) throw InvalidDataError("step " + call + " broke");
    }
    void LoadAotMetadata(BootPreloader& boot, const core::ZipArchive& package, const std::string& prefix) override {
        // On Linux a thread name takes at most 16 bytes with its terminator, and a shorter buffer
        // makes the call fail. The zero fill leaves an empty name if it does.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        aotThread = name;
        packagePath = package.Path();
        // Stands for the result of reading the metadata; a test finds it again on the preloader to
        // see that the step was handed the real object.
        boot.LoadOrder = {"Assembly-CSharp"};
        Record("aot " + prefix);
    }
    void LoadGame(BootPreloader& boot) override {
        Record("game");
        // Comes after Record, so a "game" step told to fail leaves GameLoaded unset.
        boot.GameLoaded = true;
    }
    void MirrorManaged(BootPreloader&) override { Record("mirror"); }
    void LoadModReferences(BootPreloader& boot, const std::string& file) override {
        // Needs ContentRoot to be set by the time the mods are loaded. The scratch folder's path
        // is cut away: <root>/Mods/First/Core.01 is recorded as "refs Mods/First/Core.01".
        Record("refs " + fs::relative(file, *boot.state.ContentRoot).string());
    }
    void LoadRegisteredModAssemblies(BootPreloader&) override { Record("registered"); }
};

// The device's Java bridge with some classes missing.
class MissingClasses : public android::JavaBridge {
public:
    MissingClasses(android::JavaBridge& inner, std::set<std::string> missing) : inner_(inner), missing_(std::move(missing)) {}
    android::JavaRef FindClass(const std::string& name) override {
        // Throws before the inner bridge is asked, so no handle is made for a missing class. The
        // name must match exactly, and the message is the one that the tests expect at the end of
        // Problem().
        if (missing_.count(name)) throw android::JavaException("java.lang.ClassNotFoundException: " + name);
        return inner_.FindClass(name);
    }
    android::JavaRef NewObject(const std::string& c, const std::vector<android::JavaValue>& a) override {
        return inner_.NewObject(c, a);
    }
    android::JavaValue CallStatic(android::JavaRef t, const std::string& m, const std::vector<android::JavaValue>& a) override {
        return inner_.CallStatic(t, m, a);
    }
    android::JavaValue GetStatic(android::JavaRef t, const std::string& f) override { return inner_.GetStatic(t, f); }
    android::JavaValue Call(android::JavaRef o, const std::string& m, const std::vector<android::JavaValue>& a) override {
        return inner_.Call(o, m, a);
    }
    android::JavaValue Get(android::JavaRef o, const std::string& f) override { return inner_.Get(o, f); }
    void Release(android::JavaRef h) override { inner_.Release(h); }
    // Handles come from the inner bridge alone, so its count is also the count for this wrapper.
    std::size_t LiveHandles() const override { return inner_.LiveHandles(); }

private:
    android::JavaBridge& inner_;
    std::set<std::string> missing_;
};

class PreloaderTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // A boot with storage access moves the process into the content folder; this is the way
        // back.
        cwd_ = fs::current_path();
        Put("assets/vesk-shell/vesk/VESKMobile.dll.bytes", kBridge);
        Put("assets/vesk-shell/vesk/patch-revision.txt", kRevision);
    }
    void TearDown() override {
        // Has to come before the scratch folder is deleted. Otherwise the process would stand in a
        // removed folder, and current_path() in the next SetUp would throw.
        fs::current_path(cwd_);
        ScratchTest::TearDown();
    }

    void MakeDevice(bool storageAccess) { device_ = testing::MakeBootDevice(Path("device"), Path("assets"), storageAccess); }
    void WriteObb(const std::string& buildId) { testing::WriteConvertedObb(*device_, buildId); }
    // Needs MakeDevice first. This one file decides whether a converted game is loaded; its text
    // does not matter, since the recorder never opens it.
    void PutManaged() {
        fs::path managed = fs::path(device_->PersistentDataPath()) / "game" / "Managed";
        fs::create_directories(managed);
        core::WriteTextFile((managed / "Assembly-CSharp.dll").string(), "game code");
    }
    // Starts the player and the preload, and waits for the worker.
    BootPreloader& Boot(android::JavaBridge* java = nullptr) {
        engine::HeadlessPlayerOptions options;
        options.application = device_->Application();
        // A second call replaces the player under the earlier preloader, so tests that boot twice
        // reset boot_ first.
        player_ = std::make_unique<engine::HeadlessPlayer>(options);
        boot_ = std::make_unique<BootPreloader>(*player_, java ? *java : *device_, loading_);
        boot_->Begin();
        // Also called when Begin stopped early and made no worker; Join has to return then too.
        boot_->Join();
        return *boot_;
    }
    // Reads the player's log, so it needs a booted player. The prefix "[VESK] " is 7 characters
    // long: "[VESK] preload done in 5ms" comes back as "preload done in 5ms".
    std::vector<std::string> VeskLines() const {
        std::vector<std::string> lines;
        for (const auto& line : player_->log().Lines())
            if (line.message.starts_with("[VESK] ")) lines.push_back(line.message.substr(7));
        return lines;
    }

    fs::path cwd_;
    // Members are destroyed in reverse order, so the preloader goes before the player, the device
    // and the recorder that it was built with. Keep it declared last.
    RecordingLoading loading_;
    std::unique_ptr<android::SimulatedDevice> device_;
    std::unique_ptr<engine::HeadlessPlayer> player_;
    std::unique_ptr<BootPreloader> boot_;
};

TEST_F(PreloaderTest, WithoutStorageAccessOnlyThePackageIsRead) {
    MakeDevice(false);
    BootPreloader& boot = Boot();
    EXPECT_TRUE(boot.HasWorker());
    EXPECT_TRUE(boot.Done());
    EXPECT_EQ(boot.Problem(), std::nullopt);
    EXPECT_TRUE(boot.NeedsStorage);
    // The stage does not move on to "Checking files", the step that a device with storage access
    // reaches.
    EXPECT_EQ(boot.Stage(), "Reading app");
    ASSERT_TRUE(boot.MobileBytes);
    EXPECT_EQ(std::string(boot.MobileBytes->begin(), boot.MobileBytes->end()), kBridge);
    EXPECT_EQ(boot.patchRevision, kRevision);
    EXPECT_EQ(boot.LoadOrder, std::vector<std::string>{"Assembly-CSharp"});
    EXPECT_THAT(loading_.calls, ElementsAre("aot assets/vesk-shell/"));
    // Shows that the metadata was read on the named worker and not on the thread that called
    // Begin.
    EXPECT_EQ(loading_.aotThread, BootPreloader::WorkerName);
    EXPECT_EQ(loading_.packagePath, device_->PackagePath());

    // What Begin resolved through the Java layer.
    EXPECT_EQ(boot.ApkPath(), device_->PackagePath());
    EXPECT_EQ(boot.state.ObbPath, device_->ObbFolder() + "/main.42.com.example.game.obb");
    EXPECT_EQ(boot.state.BuildId, kBuildId);
    EXPECT_EQ(boot.state.ContentRoot, device_->ContentRoot());
    EXPECT_EQ(boot.state.persistentDataPath, device_->PersistentDataPath());
    EXPECT_EQ(boot.GameFolder(), device_->PersistentDataPath() + "/game");
    EXPECT_EQ(boot.ManagedFolder(), device_->PersistentDataPath() + "/game/Managed");
    EXPECT_EQ(boot.ShellUrl("aot/list.txt"),
              "jar:file://" + device_->PackagePath() + "!/assets/vesk-shell/aot/list.txt");
    // Every Java handle taken while resolving the paths was released again.
    EXPECT_EQ(device_->LiveHandles(), 0u);

    // Taking the messages also empties the list, as the second call below shows.
    auto messages = boot.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], ::testing::MatchesRegex("preload done in [0-9]+ms"));
    EXPECT_EQ(VeskLines(), messages);
    EXPECT_TRUE(boot.TakeMessages().empty());
    // Begin starts one worker a process.
    boot.Begin();
    // Joining again after the worker has ended must return at once and add nothing.
    boot.Join();
    EXPECT_TRUE(boot.TakeMessages().empty());
    // The stage went to the app log.
    EXPECT_THAT(core::ReadTextFile(device_->PersistentDataPath() + "/vesk-log.txt"), HasSubstr("] Reading app\n"));
}

TEST_F(PreloaderTest, WithoutAConvertedGameNothingIsLoaded) {
    MakeDevice(true);
    BootPreloader& boot = Boot();
    // A game that is not converted is an expected state, not a failure: Problem() stays empty and
    // GameConverted carries the answer.
    EXPECT_EQ(boot.Problem(), std::nullopt);
    EXPECT_FALSE(boot.NeedsStorage);
    EXPECT_FALSE(boot.GameConverted);
    EXPECT_FALSE(boot.NeedsRestart);
    EXPECT_EQ(boot.Stage(), "Checking files");
    EXPECT_THAT(loading_.calls, ElementsAre("aot assets/vesk-shell/"));
    // The shared content folder was made ready and became the working folder.
    EXPECT_TRUE(fs::is_regular_file(device_->ContentRoot() + "/.nomedia"));
    EXPECT_EQ(fs::current_path(), fs::path(device_->ContentRoot()));
    auto lines = VeskLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("read metadata in [0-9]+ms, game not converted"));
    EXPECT_THAT(lines[1], StartsWith("preload done in "));
}

TEST_F(PreloaderTest, AnExpansionFileOfAnEarlierBuildIsRestamped) {
    MakeDevice(true);
    WriteObb(kOldBuildId);
    BootPreloader& boot = Boot();
    EXPECT_EQ(boot.Problem(), std::nullopt);
    // The file is current after the restamp, but this run does not use it: GameConverted stays
    // false and a restart is asked for.
    EXPECT_TRUE(boot.NeedsRestart);
    EXPECT_FALSE(boot.GameConverted);
    EXPECT_TRUE(device_->ObbMounted());
    auto lines = VeskLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "obb is from an older build, restamped it");
    EXPECT_THAT(lines[1], StartsWith("preload done in "));
}

// The app ended between the two writes of a restamp: the local header
// already holds the current build id, the central directory the earlier
// one. One start finishes the rename and restarts into the mounted file.
TEST_F(PreloaderTest, ARestampLeftHalfDoneIsFinishedByTheNextStart) {
    MakeDevice(true);
    WriteObb(kOldBuildId);
    {
        // The inner scope ends the stream before the preloader opens the same file.
        core::FileStream obb(device_->ObbPath(), core::FileMode::ReadWrite);
        // A ZIP local header has 30 fixed bytes before its name, so the first name starts at
        // offset 30 of the archive.
        obb.SetPosition(30);  // the first local header's name
        const std::string name = "assets/" + kBuildId;
        // Only the local header changes. The central directory at the end of the file keeps the
        // earlier id, which gives the half-done state.
        obb.Write(Bytes(name.begin(), name.end()));
        obb.Close();
    }
    // Guards the setup: the device does not mount a half-stamped file, so the true value below can
    // only come from the boot.
    ASSERT_FALSE(device_->ObbMounted());
    BootPreloader& boot = Boot();
    EXPECT_EQ(boot.Problem(), std::nullopt);
    EXPECT_TRUE(boot.NeedsRestart);
    EXPECT_TRUE(device_->ObbMounted());
    core::ZipArchive archive(device_->ObbPath());
    EXPECT_EQ(archive.Entries().front().name, "assets/" + kBuildId);
}

TEST_F(PreloaderTest, AConvertedGameIsLoadedWithTheModsReferences) {
    MakeDevice(true);
    WriteObb(kBuildId);
    PutManaged();
    Put("device/storage/emulated/0/VESK/Mods/First/Core.01", "a");
    Put("device/storage/emulated/0/VESK/Mods/Second/Deep/Core.01", "b");
    // Only files named Core.01 are passed on as references. This one would show up as a seventh
    // call.
    Put("device/storage/emulated/0/VESK/Mods/Second/Core.02", "c");
    // Done must not be seen before the last line is written.
    std::vector<bool> doneAtEnd;
    engine::HeadlessPlayerOptions options;
    // The log callback is subscribed before the preloader exists, so it reaches it through this
    // pointer. The pointer is set before Begin, and so before the worker can log its last line.
    BootPreloader* seen = nullptr;
    options.application = device_->Application();
    player_ = std::make_unique<engine::HeadlessPlayer>(options);
    player_->SubscribeLogThreaded([&](const std::string& message, const std::string&, engine::LogType) {
        if (message.starts_with("[VESK] preload done in ")) doneAtEnd.push_back(seen->Done());
    });
    boot_ = std::make_unique<BootPreloader>(*player_, *device_, loading_);
    seen = boot_.get();
    boot_->Begin();
    boot_->Join();

    EXPECT_EQ(boot_->Problem(), std::nullopt);
    EXPECT_TRUE(boot_->GameConverted);
    EXPECT_TRUE(boot_->GameLoaded);
    EXPECT_EQ(boot_->Stage(), "Loading game");
    // One metadata step, the game, the mirror, two reference files and the registered assemblies
    // make six.
    ASSERT_EQ(loading_.calls.size(), 6u);
    EXPECT_EQ(loading_.calls[0], "aot assets/vesk-shell/");
    EXPECT_EQ(loading_.calls[1], "game");
    EXPECT_EQ(loading_.calls[2], "mirror");
    // The order of the two is left open, because a directory walk returns entries in no fixed
    // order. Their place between "mirror" and "registered" is fixed.
    EXPECT_THAT(std::vector<std::string>(loading_.calls.begin() + 3, loading_.calls.begin() + 5),
                ::testing::UnorderedElementsAre("refs Mods/First/Core.01", "refs Mods/Second/Deep/Core.01"));
    EXPECT_EQ(loading_.calls[5], "registered");
    auto lines = VeskLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("read metadata in [0-9]+ms, game ok"));
    // One entry means that the closing line was logged once; false means that Done() had not
    // turned true at that moment.
    EXPECT_THAT(doneAtEnd, ElementsAre(false));
    EXPECT_TRUE(boot_->Done());
}

// The walk for the mods' Core.01 files follows no link (here one to a file
// of the app's private folder) and enters a bounded number of levels: a
// deeper folder is left out with a line and the boot goes on.
TEST_F(PreloaderTest, TheModsWalkIsBoundedAndFollowsNoLink) {
    MakeDevice(true);
    WriteObb(kBuildId);
    PutManaged();
    std::string deep = "Mods";
    // Builds the deepest folder that is still entered: "Mods" followed by DeepestModsLevel times
    // "/d". One more "/d" is the first folder to be left out.
    for (int level = 1; level <= ModAssemblies::DeepestModsLevel; ++level) deep += "/d";
    Put("device/storage/emulated/0/VESK/Mods/d/Core.01", "a");
    Put("device/storage/emulated/0/VESK/" + deep + "/Core.01", "b");
    Put("device/storage/emulated/0/VESK/" + deep + "/d/Core.01", "too deep");
    Put("device/storage/emulated/0/Android/data/private.txt", "private");
    fs::create_directories(Path("device/storage/emulated/0/VESK/Mods/Linked"));
    // The link carries the name that the walk looks for, so only the refusal to follow links keeps
    // it out of the calls.
    fs::create_symlink(Path("device/storage/emulated/0/Android/data/private.txt"),
                       Path("device/storage/emulated/0/VESK/Mods/Linked/Core.01"));

    BootPreloader& boot = Boot();

    EXPECT_EQ(boot.Problem(), std::nullopt);
    EXPECT_TRUE(boot.GameLoaded);
    // Six calls leave room for exactly two references, so neither the linked file nor the one that
    // is too deep was loaded.
    ASSERT_EQ(loading_.calls.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(loading_.calls.begin() + 3, loading_.calls.begin() + 5),
                ::testing::UnorderedElementsAre("refs Mods/d/Core.01", "refs " + deep + "/Core.01"));
    EXPECT_THAT(VeskLines(), ::testing::Contains("  left out mods folder deeper than 64 levels: " +
                                                 Path("device/storage/emulated/0/VESK/" + deep + "/d")));
}

TEST_F(PreloaderTest, AConvertedGameWithoutItsMainAssemblyIsNotLoaded) {
    MakeDevice(true);
    WriteObb(kBuildId);
    BootPreloader& boot = Boot();
    // The expansion file alone makes the game count as converted. Loading also needs
    // Assembly-CSharp.dll in the managed folder, so the calls end after the metadata and the log
    // still says "game ok".
    EXPECT_TRUE(boot.GameConverted);
    EXPECT_FALSE(boot.GameLoaded);
    EXPECT_EQ(boot.Stage(), "Checking files");
    EXPECT_THAT(loading_.calls, ElementsAre("aot assets/vesk-shell/"));
    EXPECT_THAT(VeskLines()[0], ::testing::EndsWith("ms, game ok"));
}

TEST_F(PreloaderTest, AFailureEndsThePreloadWithAProblem) {
    struct Case {
        std::string failOn;           // a loading step that throws, or ""
        bool dropBridge;              // the bridge asset missing from the package
        std::string problem;
        std::string stage;
        // False for the failing metadata step too, although the bridge is in the package: the
        // bridge is read after that step.
        bool bridgeRead;
    };
    const Case cases[] = {
        {"", true,
         "Could not load the game: missing from the app package: assets/vesk-shell/vesk/VESKMobile.dll.bytes",
         "Reading app", false},
        {"aot assets/vesk-shell/", false, "Could not load the game: step aot assets/vesk-shell/ broke", "Reading app",
         false},
        {"game", false, "Could not load the game: step game broke", "Loading game", true},
        {"mirror", false, "Could not load the game: step mirror broke", "Loading game", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        fs::remove_all(Path("device"));
        // Done before MakeDevice, so that the new device is made from assets without the bridge.
        if (c.dropBridge) fs::remove(Path("assets/vesk-shell/vesk/VESKMobile.dll.bytes"));
        MakeDevice(true);
        WriteObb(kBuildId);
        PutManaged();
        // Clears the calls and the failing step of the previous case.
        loading_ = RecordingLoading{};
        loading_.failOn = c.failOn;
        BootPreloader& boot = Boot();
        EXPECT_TRUE(boot.Done());
        EXPECT_EQ(boot.Problem(), c.problem);
        EXPECT_EQ(boot.Stage(), c.stage);
        EXPECT_EQ(boot.MobileBytes != nullptr, c.bridgeRead);
        auto lines = VeskLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_THAT(lines[lines.size() - 2], StartsWith("preload failed: "));
        // The log line holds the cause without the lead-in shown to the user: for the third case
        // it has to contain "step game broke".
        EXPECT_THAT(lines[lines.size() - 2], HasSubstr(c.problem.substr(std::string("Could not load the game: ").size())));
        EXPECT_THAT(lines.back(), StartsWith("preload done in "));
        // Taken down from user to used, then the working folder is left, since the next case
        // deletes the device folder.
        boot_.reset();
        player_.reset();
        device_.reset();
        fs::current_path(cwd_);
        // Puts back what the first case removed; the later cases expect the bridge to be there.
        Put("assets/vesk-shell/vesk/VESKMobile.dll.bytes", kBridge);
    }
}

TEST_F(PreloaderTest, JavaFailuresAreLoggedOrStopTheBootEarly) {
    MakeDevice(true);
    // Without the app's Java layer the boot stops in Begin: no worker.
    MissingClasses noShell(*device_, {android::kSharedStorageClass});
    BootPreloader& boot = Boot(&noShell);
    // Done() has to be true without a worker as well, or a caller waiting for it would never go
    // on.
    EXPECT_TRUE(boot.Done());
    EXPECT_FALSE(boot.HasWorker());
    EXPECT_EQ(boot.Problem(),
              "Could not access storage: java.lang.ClassNotFoundException: com.tovik_64.vesk.patcher.SharedStorage");
    EXPECT_EQ(boot.Stage(), "Starting");
    EXPECT_EQ(boot.MobileBytes, nullptr);
    // The expansion file's path was resolved before the missing class stopped the boot.
    EXPECT_EQ(boot.state.ObbPath, device_->ObbPath());
    EXPECT_EQ(device_->LiveHandles(), 0u);
    // Ends the use of noShell and leaves the reference boot dangling; only bare may be used from
    // here on.
    boot_.reset();
    player_.reset();

    // Without the player's class: the engine's data path stands for the
    // package, the expansion file stays unknown, and access cannot be asked.
    MissingClasses noPlayer(*device_, {engine::kPlayerJavaClass});
    BootPreloader& bare = Boot(&noPlayer);
    const std::string missing = "java.lang.ClassNotFoundException: " + std::string(engine::kPlayerJavaClass);
    // The list is exact: with no worker started there is no "preload done" line.
    EXPECT_THAT(VeskLines(), ElementsAre("no package path, using " + device_->PackagePath() + ": " + missing,
                                         "no obb path: " + missing));
    EXPECT_EQ(bare.ApkPath(), device_->PackagePath());
    EXPECT_EQ(bare.state.ObbPath, std::nullopt);
    EXPECT_EQ(bare.state.BuildId, std::nullopt);
    EXPECT_EQ(bare.Problem(), "Could not access storage: " + missing);
    EXPECT_FALSE(bare.HasWorker());
    EXPECT_EQ(device_->LiveHandles(), 0u);
}

}  // namespace
}  // namespace vesk::boot
