// The first-run road on a simulated device: storage access, the import of
// the sample game and its installation, and the import's failures as the
// Patcher window shows them.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "core/zip_archive.h"
#include "loader/game_copy.h"
#include "loader_test_support.h"
#include "platform/android/android_names.h"
#include "support/child_process.h"
#include "support/folder_contents.h"

namespace vesk::loader::testing {
namespace {

using android::kRestartExitCode;

const char* kStorageText =
    "Allow storage access to use VESK/Mods and VESK/Contraptions in internal storage. Existing files will be copied, not "
    "deleted.";
const char* kImportText = "Please upload your Ovrasand Steam files here. You only have to do this once.";

void CopySample(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(std::string(VESK_SAMPLE_DIR) + "/Ovrasand_Data", to, fs::copy_options::recursive);
}

TEST_F(DeviceTest, FirstStartAsksForStorageAndRestartsOnceGranted) {
    CreateDevice();
    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return Shows(kStorageText); })) << Screen();
    EXPECT_FALSE(Shows("Choose Ovrasand folder"));
    EXPECT_TRUE(engine::ShowsEnabledButton(player_->LastScreen(), "Allow storage access"));
    // The 540-unit canvas on a 1080-pixel screen: scale 2, centred.
    const engine::GuiElement& window = player_->LastScreen().elements.at(0);
    ASSERT_EQ(window.kind, engine::GuiElement::Kind::Window);
    EXPECT_EQ(window.text, "Patcher");
    EXPECT_EQ(engine::ScreenRect(window), (engine::Rect{600, 318, 720, 444}));
    // Without a tap the app waits.
    RunUntil([] { return false; }, 90);
    EXPECT_FALSE(device_->ExitCode());

    player_->Tap("Allow storage access");
    ASSERT_TRUE(RunUntil([&] { return device_->ExitCode().has_value(); }));
    EXPECT_EQ(*device_->ExitCode(), kRestartExitCode);
    EXPECT_EQ(player_->DeliveredTaps().size(), 1u);
    EXPECT_GE(Loader().restartRequestedAt(), 0);
    EXPECT_EQ(device_->LiveHandles(), 0u);  // every Java reference released

    // The next start has access and shows the import face.
    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return Shows(kImportText); })) << Screen();
    EXPECT_TRUE(engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"));
    EXPECT_FALSE(device_->ExitCode());
}

TEST_F(DeviceTest, ImportCopiesConvertsInstallsAndRestarts) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    CreateDevice(settings);
    CopySample(Shared("Download/Ovrasand_Data"));
    // An older expansion file of the app goes; other files of the folder stay.
    android::SimulatedDevice probe(Device());
    const std::string obbFolder = probe.ObbFolder(), obb = probe.ObbPath(), game = probe.PersistentDataPath() + "/game";
    fs::create_directories(obbFolder);
    core::WriteTextFile(obbFolder + "/main.0.com.tovik_64.vesk.obb", "old");
    core::WriteTextFile(obbFolder + "/notes.txt", "mine");
    // A previous copy is replaced.
    fs::create_directories(game + "/Stale");
    core::WriteTextFile(game + "/Stale/old.assets", "x");

    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }))
        << Screen();
    player_->Tap("Choose Ovrasand folder");
    ASSERT_TRUE(RunUntil([&] { return Loader().copying(); }));
    EXPECT_TRUE(RunUntil([&] { return Shows("Copying...") || Shows("Converting..."); })) << Screen();
    ASSERT_TRUE(RunUntil([&] { return Loader().converting(); }, 60000)) << Screen();
    EXPECT_TRUE(RunUntil([&] { return Shows("Converting..."); }));
    EXPECT_TRUE(core::ReadTextFile(Loader().statusFile()).starts_with("done 24 files"));
    ASSERT_TRUE(RunUntil([&] { return device_->ExitCode().has_value(); }, 400000)) << Screen();
    EXPECT_EQ(*device_->ExitCode(), kRestartExitCode);
    EXPECT_EQ(Loader().problem(), "");
    EXPECT_EQ(device_->LiveHandles(), 0u);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(game)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Managed"});
    EXPECT_TRUE(fs::exists(game + "/Managed/Assembly-CSharp.dll"));
    EXPECT_FALSE(fs::exists(obbFolder + "/main.0.com.tovik_64.vesk.obb"));
    EXPECT_FALSE(fs::exists(obb + ".building"));
    EXPECT_EQ(core::ReadTextFile(obbFolder + "/notes.txt"), "mine");
    // The user's folder is untouched.
    EXPECT_TRUE(fs::exists(Shared("Download/Ovrasand_Data/level0")));
    core::ZipArchive archive(obb);
    EXPECT_EQ(archive.Entries().back().name, "assets/vesk-game.txt");

    // The player mounts it at the next start; the loader shows the stage
    // until the launcher has opened the game's first scene, then nothing.
    StartApp(Granted());
    ASSERT_TRUE(device_->ObbMounted());
    bool stageShown = false;
    ASSERT_TRUE(RunUntil([&] {
        stageShown |= Shows("... ");
        return app_->Launcher().MenuShown();
    })) << Screen();
    player_->RunFrame();
    EXPECT_TRUE(stageShown);
    EXPECT_EQ(Screen(), "");
    EXPECT_FALSE(Loader().patcherShown());
    EXPECT_FALSE(Loader().cubeObject()->activeSelf());
    EXPECT_EQ(player_->ActiveScene().buildIndex, 1);

    // An app update with a new build id: the boot restamps the expansion
    // file and the loader restarts, showing the stage until the app ends.
    android::DeviceSetup update;
    update.assetsFolder = (root_ / "assets").string();
    update.settings.buildId = "11111111-2222-3333-4444-555555555555";
    update.update = true;
    android::CreateDevice(Device(), update);
    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return device_->ExitCode().has_value(); })) << Screen();
    EXPECT_FALSE(Loader().patcherShown());
    player_->RunFrame();
    EXPECT_TRUE(Shows("\"Restarting... ")) << Screen();
    // The loader keeps drawing until the process ends; after 12 s it asks the user.
    for (int i = 0; i < 13 * 60; ++i) player_->RunFrame();
    EXPECT_TRUE(Shows("\"Close VESK and open it again\"")) << Screen();
    EXPECT_TRUE(android::SimulatedDevice(Device()).ObbMounted());
}

// The copy ended by a kill at each moment where the game folder changes
// (after the old first scene goes, after the old copy goes, after each
// file, after the first scene is moved into place) and once in the middle
// of writing the first scene. The next start never converts or boots a
// partial folder: it offers the import again, or converts a whole copy.
TEST_F(DeviceTest, CopyKilledAtAnyMomentIsNeverConvertedHalfDone) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    CreateDevice(settings);
    const std::string source = Shared("Download/Ovrasand_Data");
    CopySample(source);
    android::SimulatedDevice probe(Device());
    const fs::path game = probe.PersistentDataPath() + "/game";
    const std::string status = game.string() + ".status", obb = probe.ObbPath();
    const fs::path whole = root_ / "whole";
    CopyGameFiles(source, whole.string(), (root_ / "whole.status").string());
    const std::map<std::string, std::string> wholeFiles = vesk::testing::FolderContents(whole);
    ASSERT_EQ(wholeFiles.size(), 24u);

    // The next start: no conversion, the import on offer.
    auto offersImportAgain = [&] {
        EXPECT_FALSE(fs::exists(game / "level0"));
        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }))
            << Screen();
        RunUntil([] { return false; }, 30);
        EXPECT_FALSE(Loader().converting());
        EXPECT_EQ(Loader().problem(), "");
        EXPECT_FALSE(fs::exists(obb));
        EXPECT_FALSE(fs::exists(obb + ".building"));
        EXPECT_FALSE(device_->ExitCode());
    };

    // Inside the first scene: a write past 1 MiB ends the process.
    const fs::path big = root_ / "big/Ovrasand_Data";
    fs::create_directories(big / "Managed");
    core::WriteTextFile((big / "level0").string(), std::string(2 << 20, 's'));
    core::WriteTextFile((big / "globalgamemanagers").string(), "m");
    core::WriteTextFile((big / "Managed/Assembly-CSharp.dll").string(), "a");
    vesk::testing::ChildEnd end =
        vesk::testing::RunInChild([&] { CopyGameFiles(big.string(), game.string(), status); }, std::size_t{1} << 20);
    ASSERT_EQ(end.signal, SIGXFSZ);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(game / "level0.part", ec), std::size_t{1} << 20);
    offersImportAgain();

    int converted = 0;
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE(killAt);
        // A whole copy from before, never converted, is being replaced.
        fs::remove_all(game);
        fs::copy(whole, game, fs::copy_options::recursive);
        int steps = 0;
        end = vesk::testing::RunInChild([&] {
            CopyGameFiles(source, game.string(), status, [&] {
                if (steps++ == killAt) vesk::testing::KillThisProcess();
            });
        });
        if (end.exitCode) {
            // Past the last moment: the copy ran to its end.
            EXPECT_EQ(end.exitCode, 0);
            EXPECT_EQ(killAt, 2 + 24 + 1);
            break;
        }
        ASSERT_EQ(end.signal, SIGKILL);
        if (!fs::exists(game / "level0")) {
            offersImportAgain();
            continue;
        }
        // Killed after the last file: the copy is whole and is converted.
        EXPECT_TRUE(vesk::testing::FolderContents(game) == wholeFiles);
        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return Loader().converting(); })) << Screen();
        ASSERT_TRUE(RunUntil([&] { return device_->ExitCode().has_value(); }, 400000)) << Screen();
        EXPECT_EQ(Loader().problem(), "");
        StartApp(Granted());
        ASSERT_TRUE(device_->ObbMounted());
        ASSERT_TRUE(RunUntil([&] { return app_->Launcher().MenuShown(); })) << Screen();
        fs::remove(obb);
        ++converted;
    }
    EXPECT_EQ(converted, 1);
}

// Free space decides before anything is searched or deleted; unknown space
// does not stop the import. Without a game folder in shared storage the
// picker opens, and here the user cancels it. A game found needs room for
// its copy and for the expansion file beside it: one of 1.44 GB (a sparse
// file here) does not fit in 1,300 MB, though the fixed figure does, and is
// refused before anything is copied or deleted.
TEST_F(DeviceTest, ImportNeedsAboutOnePointTwoGigabytesFree) {
    const std::string cancelled =
        "No folder was picked. You can also put your Ovrasand folder in Download and tap the button again.";
    struct Case {
        std::int64_t freeMb;
        std::string problem;
        bool bigGame = false;
    } cases[] = {
        {1199, "Not enough storage, you need about 1.2 GB free (you have 1199 MB)."},
        {0, "Not enough storage, you need about 1.2 GB free (you have 0 MB)."},
        {1200, cancelled},
        {1300, "Not enough storage, you need about 2.9 GB free (you have 1300 MB).", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeMb);
        TearDown();
        SetUp();
        android::DeviceSettings settings;
        settings.storageAccess = true;
        settings.freeBytes = c.freeMb << 20;
        CreateDevice(settings);
        android::SimulatedDevice probe(Device());
        const std::string game = probe.PersistentDataPath() + "/game";
        fs::create_directories(game + "/Managed");
        core::WriteTextFile(game + "/Managed/Keep.dll", "kept");
        if (c.bigGame) {
            const std::string data = Shared("Download/Ovrasand/Ovrasand_Data");
            fs::create_directories(data + "/Managed");
            core::WriteTextFile(data + "/level0", "0");
            core::WriteTextFile(data + "/Managed/Assembly-CSharp.dll", "dll");
            core::WriteTextFile(data + "/sharedassets0.assets", "");
            fs::resize_file(data + "/sharedassets0.assets", std::uintmax_t{1440} << 20);
        }
        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
        player_->Tap("Choose Ovrasand folder");
        ASSERT_TRUE(RunUntil([&] { return Shows(c.problem); })) << Screen();
        EXPECT_FALSE(Loader().copying());
        EXPECT_TRUE(engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"));
        if (c.freeMb < 1200 || c.bigGame) {
            EXPECT_EQ(vesk::testing::FolderContents(game), (std::map<std::string, std::string>{{"Managed/Keep.dll", "kept"}}));
            EXPECT_FALSE(fs::exists(game + ".status"));
        }
    }
}

// The volume fills while the game is copied (the device answers with more
// free space than its small tmpfs holds, as when another app fills it after
// the check): the window names the full disk once, in the system's words,
// and the partial copy is gone again.
TEST_F(DeviceTest, FullDiskDuringTheCopyIsNamedAndThePartialCopyRemoved) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    settings.freeBytes = std::int64_t{5000} << 20;
    CreateDevice(settings);
    CopySample(Shared("Download/Ovrasand_Data"));
    android::SimulatedDevice probe(Device());
    const std::string game = probe.PersistentDataPath() + "/game";
    SmallVolume volume(probe.PersistentDataPath(), "4m");
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::uintmax_t freeBefore = volume.Free();

    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
    player_->Tap("Choose Ovrasand folder");
    ASSERT_TRUE(RunUntil([&] { return !Loader().problem().empty(); })) << Screen();
    const std::string problem = Loader().problem();
    EXPECT_TRUE(problem.starts_with("Copying failed: IoError: Cannot write '" + game + "/")) << problem;
    EXPECT_TRUE(problem.ends_with("': No space left on device")) << problem;
    EXPECT_EQ(problem.find("failed", 9), std::string::npos) << problem;
    EXPECT_TRUE(Shows(problem)) << Screen();
    EXPECT_FALSE(fs::exists(game));
    // Only the status text and the app log's lines remain.
    EXPECT_GT(volume.Free() + (256 << 10), freeBefore);
}

TEST_F(DeviceTest, FailedCopyIsShownWithTheStatusText) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    CreateDevice(settings);
    StartApp(Granted("/storage/emulated/0/Nowhere"));
    ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
    player_->Tap("Choose Ovrasand folder");
    ASSERT_TRUE(RunUntil([&] { return !Loader().problem().empty(); })) << Screen();
    EXPECT_EQ(Loader().problem(), "Copying failed: no folder /storage/emulated/0/Nowhere");
    EXPECT_TRUE(Shows(Loader().problem()));
    EXPECT_FALSE(Loader().converting());
    EXPECT_TRUE(engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"));
}

// The copy status file's reader: only a whole text beginning with "done" or
// "failed", or exactly "cancelled", ends the copy; other texts are shown.
TEST_F(DeviceTest, CopyStatusTextsEndTheCopyOnlyWhenFinal) {
    struct Case {
        std::string text;
        bool stillCopying;
        std::string problemStart;
    } cases[] = {
        {"cancelled\n", true, ""},
        {"picking 3 of 9", true, ""},
        {"failed: the picker broke", false, "Copying failed: the picker broke"},
        {"failed: IoError: Cannot write 'x': No space left on device", false,
         "Copying failed: IoError: Cannot write 'x': No space left on device"},
        {"failed", false, "Copying failed: "},
        {"cancelled", false, "No folder was picked."},
        {"done 3 files", false, "Converting failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        android::DeviceSettings settings;
        settings.storageAccess = true;
        CreateDevice(settings);
        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
        player_->Tap("Choose Ovrasand folder");
        ASSERT_TRUE(RunUntil([&] { return Loader().copying(); }));
        // The picker (which the user cancels here) has written its text;
        // the next poll, at most 15 frames on, reads this one instead.
        device_->WaitForPicker();
        WriteCopyStatus(Loader().statusFile(), c.text);
        for (int i = 0; i < 16; ++i) player_->RunFrame();
        EXPECT_EQ(Loader().copyStatus(), c.text);
        EXPECT_EQ(Loader().copying(), c.stillCopying);
        if (c.stillCopying) {
            player_->RunFrame();
            EXPECT_TRUE(Shows("button \"Copying...\" (disabled)")) << Screen();
            EXPECT_EQ(Loader().problem(), "");
        } else {
            ASSERT_TRUE(RunUntil([&] { return !Loader().problem().empty(); })) << Screen();
            EXPECT_TRUE(Loader().problem().starts_with(c.problemStart)) << Loader().problem();
        }
    }
}

// The expansion file's folder cannot be made (a file stands in its way):
// the conversion does not start and the window says why.
TEST_F(DeviceTest, ConversionThatCannotMakeItsFolderIsShownAsAProblem) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    CreateDevice(settings);
    StartApp(Granted());
    ASSERT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
    fs::remove_all(device_->ObbFolder());
    core::WriteTextFile(device_->ObbFolder(), "in the way");
    player_->Tap("Choose Ovrasand folder");
    ASSERT_TRUE(RunUntil([&] { return Loader().copying(); }));
    device_->WaitForPicker();
    WriteCopyStatus(Loader().statusFile(), "done 3 files");
    ASSERT_TRUE(RunUntil([&] { return !Loader().copying(); })) << Screen();
    player_->RunFrame();
    EXPECT_TRUE(Loader().problem().starts_with("Converting failed: ")) << Loader().problem();
    EXPECT_NE(Loader().problem().find(device_->ObbFolder()), std::string::npos) << Loader().problem();
    EXPECT_TRUE(Shows(Loader().problem()));
    EXPECT_FALSE(Loader().converting());
    EXPECT_TRUE(engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"));
    EXPECT_EQ(core::ReadTextFile(device_->ObbFolder()), "in the way");
}

// A copy left by an earlier start (it still holds level0) is converted at
// once; a conversion that fails says why, leaves the copy and the
// installed expansion file alone and lets the user start again.
TEST_F(DeviceTest, LeftOverCopyIsConvertedAtStartAndFailuresAreShown) {
    struct Case {
        bool typeTrees;
        std::string levelBytes;
        std::string problemStart;
    } cases[] = {
        {false, "x", "Converting failed: missing from the app package: assets/vesk-shell/patcher/typetrees.txt"},
        {true, "not a serialized file", "Converting failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problemStart);
        TearDown();
        SetUp();
        android::DeviceSettings settings;
        settings.storageAccess = true;
        CreateDevice(settings, c.typeTrees);
        android::SimulatedDevice probe(Device());
        const std::string game = probe.PersistentDataPath() + "/game";
        fs::create_directories(game + "/Managed");
        core::WriteTextFile(game + "/level0", c.levelBytes);
        // An older expansion file goes only once a new one is installed.
        const std::string older = probe.ObbFolder() + "/main.0.com.tovik_64.vesk.obb";
        fs::create_directories(probe.ObbFolder());
        core::WriteTextFile(older, "installed");

        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return Shows("Converting..."); })) << Screen();
        ASSERT_TRUE(RunUntil([&] { return !Loader().problem().empty(); }, 60000)) << Screen();
        EXPECT_TRUE(Loader().problem().starts_with(c.problemStart)) << Loader().problem();
        EXPECT_GT(Loader().problem().size(), std::string("Converting failed: ").size());
        EXPECT_TRUE(RunUntil([&] { return engine::ShowsEnabledButton(player_->LastScreen(), "Choose Ovrasand folder"); }));
        EXPECT_TRUE(Shows(Loader().problem()));
        EXPECT_FALSE(device_->ExitCode());
        EXPECT_EQ(core::ReadTextFile(game + "/level0"), c.levelBytes);
        EXPECT_EQ(core::ReadTextFile(older), "installed");
        bool logged = false;
        for (const auto& line : player_->log().LinesFrom(0))
            logged |= line.message.starts_with("[VESK] conversion failed: ");
        EXPECT_TRUE(logged);
    }
}

}  // namespace
}  // namespace vesk::loader::testing
