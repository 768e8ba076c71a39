// The installation of the expansion file on a simulated device: the
// cleanup that follows the rename, finished by the next start when a kill
// cut it short; links planted in the expansion file's folder, which other
// apps can write to; and a disk too full for the expansion file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/files.h"
#include "core/zip_archive.h"
#include "loader/game_conversion.h"
#include "loader/game_copy.h"
#include "loader_test_support.h"
#include "support/child_process.h"
#include "support/folder_contents.h"

namespace vesk::loader::testing {
namespace {

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class InstallTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        android::DeviceSettings settings;
        settings.storageAccess = true;
        CreateDevice(settings);
        android::SimulatedDevice probe(Device());
        game_ = probe.PersistentDataPath() + "/game";
        obbFolder_ = probe.ObbFolder();
        obb_ = probe.ObbPath();
        older_ = obbFolder_ + "/main.0.com.tovik_64.vesk.obb";
        whole_ = root_ / "whole";
        CopyGameFiles(std::string(VESK_SAMPLE_DIR) + "/Ovrasand_Data", whole_.string(), (root_ / "whole.status").string());
    }

    // A copy left by an earlier start, which this start converts at once.
    void PutCopy() {
        fs::remove_all(game_);
        fs::copy(whole_, game_, fs::copy_options::recursive);
    }

    // Starts the app with a copy in place and runs it until the import ends:
    // with a restart (true) or a problem on screen (false).
    bool ConvertLeftOverCopy() {
        PutCopy();
        StartApp(Granted());
        EXPECT_TRUE(RunUntil([&] { return device_->ExitCode() || !Loader().problem().empty(); }, 400000)) << Screen();
        return device_->ExitCode().has_value();
    }

    // The next start boots the installed game.
    void BootsTheGame() {
        StartApp(Granted());
        ASSERT_TRUE(device_->ObbMounted());
        ASSERT_TRUE(RunUntil([&] { return app_->Launcher().MenuShown(); })) << Screen();
        EXPECT_EQ(Loader().problem(), "");
    }

    std::string game_, obbFolder_, obb_, older_;
    fs::path whole_;
};

// An install killed after its rename, on the removal of the first scene,
// half way through the cleanup and before its last removal: the next start
// boots the game and leaves the game folder as an uninterrupted install
// does, with only Managed and Patched, and no older expansion file.
TEST_F(InstallTest, InstallKilledDuringItsCleanupIsFinishedByTheNextStart) {
    ASSERT_TRUE(ConvertLeftOverCopy());
    BootsTheGame();
    const std::string expansion = core::ReadTextFile(obb_);
    const std::string building = obb_ + ".building";
    const std::set<std::string> installed{"Managed", "Patched"};

    // The state that the rename finds: the copy (with a patched-assembly
    // cache, which stays), the new file beside the installed one, and an
    // expansion file of an older version.
    auto prepare = [&] {
        PutCopy();
        fs::create_directories(game_ + "/Patched");
        core::WriteTextFile(game_ + "/Patched/Ceras.dll.stamp", "key");
        fs::remove(obb_);
        core::WriteTextFile(building, expansion);
        core::WriteTextFile(older_, "older version");
    };
    prepare();
    int steps = 0;
    InstallExpansionFile(building, obb_, game_, [&] { ++steps; });
    ASSERT_GT(steps, 6);  // the rename, the older file, level0 and the copy's other entries
    EXPECT_EQ(Listing(game_), installed);
    EXPECT_FALSE(fs::exists(older_));

    struct Moment {
        const char* name;
        int step;
    } moments[] = {
        {"after the rename", 0},
        {"before the first scene goes", 1},
        {"after the first scene went", 2},
        {"half way", steps / 2},
        {"before the last removal", steps - 2},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        prepare();
        int step = 0;
        vesk::testing::ChildEnd end = vesk::testing::RunInChild([&] {
            InstallExpansionFile(building, obb_, game_, [&] {
                if (step++ == moment.step) vesk::testing::KillThisProcess();
            });
        });
        ASSERT_EQ(end.signal, SIGKILL);
        ASSERT_EQ(core::ReadTextFile(obb_), expansion);
        EXPECT_NE(Listing(game_), installed);

        BootsTheGame();
        EXPECT_EQ(Listing(game_), installed);
        EXPECT_EQ(core::ReadTextFile(game_ + "/Patched/Ceras.dll.stamp"), "key");
        EXPECT_FALSE(fs::exists(older_));
        EXPECT_FALSE(fs::exists(building));
        EXPECT_EQ(core::ReadTextFile(obb_), expansion);
    }
}

// Links planted in the expansion file's folder, each pointing at a file or
// folder that another app wants the installer to write: at ".building", at
// the expansion file's own name, and in place of the folder. The import
// writes its own file in its own folder; the targets keep their bytes or
// are never made.
TEST_F(InstallTest, LinksInTheExpansionFileFolderAreNeverWrittenThrough) {
    const fs::path elsewhere = root_ / "elsewhere";
    const fs::path victim = elsewhere / "victim.bin";
    const fs::path absent = elsewhere / "absent.bin";
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {".building a link to a file", [&] { fs::create_symlink(victim, obb_ + ".building"); }},
        {".building a dangling link", [&] { fs::create_symlink(absent, obb_ + ".building"); }},
        {"the expansion file a link", [&] { fs::create_symlink(victim, obb_); }},
        {"the folder a link",
         [&] {
             fs::remove_all(obbFolder_);
             fs::create_directory_symlink(elsewhere, obbFolder_);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        core::WriteTextFile(victim.string(), "another app's bytes");
        fs::remove_all(obbFolder_);
        fs::create_directories(obbFolder_);
        c.plant();

        ASSERT_TRUE(ConvertLeftOverCopy()) << Loader().problem();
        EXPECT_EQ(Listing(elsewhere), (std::set<std::string>{"victim.bin"}));
        EXPECT_EQ(core::ReadTextFile(victim.string()), "another app's bytes");
        EXPECT_EQ(fs::symlink_status(obbFolder_).type(), fs::file_type::directory);
        EXPECT_EQ(fs::symlink_status(obb_).type(), fs::file_type::regular);
        EXPECT_EQ(Listing(obbFolder_), std::set<std::string>{fs::path(obb_).filename().string()});
        EXPECT_EQ(core::ZipArchive(obb_).Entries().back().name, "assets/vesk-game.txt");
    }
}

// The restamp after an update with a new build id rewrites the expansion
// file in place, so it never goes through a link: one at the file's name
// is removed (the next import makes the file again), one in place of the
// folder is left alone; the file the link leads to keeps every byte.
TEST_F(InstallTest, RestampNeverWritesThroughALink) {
    ASSERT_TRUE(ConvertLeftOverCopy());
    const std::string expansion = core::ReadTextFile(obb_);
    android::DeviceSetup update;
    update.assetsFolder = (root_ / "assets").string();
    update.settings.buildId = "11111111-2222-3333-4444-555555555555";
    update.update = true;
    android::CreateDevice(Device(), update);

    const fs::path elsewhere = root_ / "elsewhere";
    struct Case {
        const char* name;
        bool folderLink;
    } cases[] = {{"the expansion file a link", false}, {"the folder a link", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        const fs::path target = elsewhere / fs::path(obb_).filename();
        core::WriteTextFile(target.string(), expansion);
        fs::remove_all(obbFolder_);
        if (c.folderLink) {
            fs::create_directory_symlink(elsewhere, obbFolder_);
        } else {
            fs::create_directories(obbFolder_);
            fs::create_symlink(target, obb_);
        }

        StartApp(Granted());
        ASSERT_TRUE(RunUntil([&] { return Loader().patcherShown() || device_->ExitCode(); })) << Screen();
        EXPECT_FALSE(device_->ExitCode());
        EXPECT_EQ(core::ReadTextFile(target.string()), expansion);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(obbFolder_)), c.folderLink);
        if (!c.folderLink) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(obb_)));
        }
    }
}

// A disk too full for the expansion file: the window names the system's
// reason once, after the one prefix of a failed conversion, and the partial
// file does not keep the space; the copy stays for another try.
TEST_F(InstallTest, FullDiskDuringTheConversionIsNamed) {
    // A file system smaller than the expansion file, in place of its folder.
    if (::mount("tmpfs", obbFolder_.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "mounting a small file system needs root: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{obbFolder_};

    ASSERT_FALSE(ConvertLeftOverCopy());
    const std::string problem = Loader().problem();
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = problem.find(text); at != std::string::npos; at = problem.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(problem.starts_with("Converting failed: ")) << problem;
    EXPECT_EQ(count("No space left on device"), 1u) << problem;
    EXPECT_EQ(count("failed"), 1u) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_TRUE(Listing(obbFolder_).empty());
    EXPECT_TRUE(vesk::testing::FolderContents(game_) == vesk::testing::FolderContents(whole_));
}

}  // namespace
}  // namespace vesk::loader::testing
