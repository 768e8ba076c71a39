// The copy of the game files with its status texts, and the search for the
// game folder in shared storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/files.h"
#include "loader/game_copy.h"
#include "loader_test_support.h"

namespace vesk::loader::testing {
namespace {

// The rows fix the edges of the match. A level needs a number and nothing after it, dots are
// literal (appXinfo fails), and a trailing newline is not forgiven. Case is ignored, and a path is
// judged by its last part, so /some/folder/Level3 is taken.
TEST(GameFileTest, TakesExactlyTheGameFilesInAnyCase) {
    struct Case {
        const char* name;
        bool taken;
    } cases[] = {
        {"level0", true},
        {"LEVEL12", true},
        {"level", false},
        {"level0.resS", false},
        {"level0x", false},
        {"sharedassets3.assets", true},
        {"sharedassets3.assets.resS", true},
        {"sharedassets.assets", false},
        {"resources.assets", true},
        {"resources.resource", true},
        {"globalgamemanagers", true},
        {"globalgamemanagers.assets", true},
        {"globalgamemanagers.assets.resS", true},
        {"app.info", true},
        {"appXinfo", false},
        {"boot.config", true},
        {"RuntimeInitializeOnLoads.json", true},
        {"ScriptingAssemblies.json", true},
        {"data.unity3d", true},
        {"dataXunity3d", false},
        {"level0\n", false},
        {"output_log.txt", false},
        {"/some/folder/Level3", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsGameFile(c.name), c.taken) << c.name;
}

// Gives these tests a suite name of their own, which also goes into the name of their scratch
// folder.
class CopyTest : public DeviceTest {};

TEST_F(CopyTest, CopiesGameFilesAndManagedAssembliesAfterDeletingTheOldCopy) {
    const fs::path source = root_ / "Ovrasand_Data", target = root_ / "game";
    const std::string status = (root_ / "game.status").string();
    fs::create_directories(source / "Managed/Sub");
    fs::create_directories(source / "Plugins");
    // This is exactly 3 MB (3145728 bytes). The other three copied files add only 5 bytes, so the
    // status below still says 3 MB.
    const std::string big(3 << 20, 'b');
    core::WriteTextFile((source / "level0").string(), big);
    core::WriteTextFile((source / "LEVEL1").string(), "1");
    core::WriteTextFile((source / "level0.resS").string(), "skip");
    core::WriteTextFile((source / "sharedassets0.assets").string(), "s");
    // A good name in the wrong place: level2 would be taken at the top level, but Plugins is not
    // copied. Of the subfolders only Managed counts, and there only the dll files directly inside
    // it.
    core::WriteTextFile((source / "Plugins/level2").string(), "skip");
    core::WriteTextFile((source / "Managed/Assembly-CSharp.dll").string(), "dll");
    core::WriteTextFile((source / "Managed/readme.txt").string(), "skip");
    core::WriteTextFile((source / "Managed/Sub/Deep.dll").string(), "skip");
    fs::create_directories(target / "Patched");
    // The old copy holds a subfolder and, below, a file whose name would pass the filter. Both
    // must be gone afterwards, since the list of files is compared as a whole.
    core::WriteTextFile((target / "Patched/Old.dll").string(), "old");
    core::WriteTextFile((target / "level9").string(), "old");

    CopyGameFiles(source.string(), target.string(), status);

    EXPECT_EQ(core::ReadTextFile(status), "done 4 files 3 MB");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(target))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(target).string());
    // Directory iteration has no fixed order, so the names are sorted before comparing. Capitals
    // sort before small letters, which puts LEVEL1 ahead of level0.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"LEVEL1", "Managed/Assembly-CSharp.dll", "level0", "sharedassets0.assets"}));
    EXPECT_EQ(core::ReadTextFile((target / "level0").string()), big);
    // The import copies and does not move: even a skipped file stays in the source.
    EXPECT_TRUE(fs::exists(source / "level0.resS"));
}

// What each moment of a copy leaves in the game folder: the old first scene
// goes before the rest of the old copy, and the new one (under any letter
// case, as a folder that ignores case would see it) appears only once every
// other file is in.
TEST_F(CopyTest, FirstSceneGoesFirstAndComesBackLast) {
    for (const std::string& scene : {std::string("level0"), std::string("Level0")}) {
        SCOPED_TRACE(scene);
        const fs::path source = root_ / scene / "Ovrasand_Data", target = root_ / scene / "game";
        for (const std::string& file : {scene, std::string("level1"), std::string("sharedassets0.assets"),
                                       std::string("Managed/A.dll"), std::string("Managed/B.dll")}) {
            fs::create_directories((source / file).parent_path());
            core::WriteTextFile((source / file).string(), file);
        }
        fs::create_directories(target / "Managed");
        for (const char* old : {"level0", "level3", "Managed/Old.dll"}) core::WriteTextFile((target / old).string(), "old");

        auto firstScene = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(target, ec)) {
                std::string name = e.path().filename().string();
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                if (name == "level0") return true;
            }
            return false;
        };
        auto count = [&] {
            std::size_t n = 0;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                n += it->is_regular_file();
            return n;
        };
        std::vector<std::pair<bool, std::size_t>> steps;  // first scene there, files there
        CopyGameFiles(source.string(), target.string(), (root_ / "game.status").string(),
                      [&] { steps.emplace_back(firstScene(), count()); });

        EXPECT_TRUE(core::ReadTextFile((root_ / "game.status").string()).starts_with("done 5 files"));
        // Old scene removed, old copy removed, five files, the scene moved into place.
        ASSERT_EQ(steps.size(), 8u);
        EXPECT_EQ(steps[0], std::make_pair(false, std::size_t{2}));
        EXPECT_EQ(steps[1], std::make_pair(false, std::size_t{0}));
        for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(steps[i], std::make_pair(false, i - 1)) << i;
        EXPECT_EQ(steps[7], std::make_pair(true, std::size_t{5}));
        EXPECT_EQ(core::ReadTextFile((target / scene).string()), scene);
        EXPECT_FALSE(fs::exists(target / (scene + ".part")));
    }
}

// CopyGameFiles does not throw for these failures. It returns normally and reports them only
// through the status text, which is what a caller has to read.
TEST_F(CopyTest, FailureEndsInAFailedText) {
    const std::string status = (root_ / "game.status").string();
    // A missing source, and a target whose parent is a file.
    CopyGameFiles((root_ / "missing").string(), (root_ / "game").string(), status);
    EXPECT_TRUE(core::ReadTextFile(status).starts_with("failed: IoError: ")) << core::ReadTextFile(status);

    fs::create_directories(root_ / "src");
    core::WriteTextFile((root_ / "src/level0").string(), "0");
    core::WriteTextFile((root_ / "file").string(), "not a folder");
    CopyGameFiles((root_ / "src").string(), (root_ / "file/game").string(), status);
    EXPECT_TRUE(core::ReadTextFile(status).starts_with("failed: IoError: ")) << core::ReadTextFile(status);
    // Clearing the old copy must not reach above the target, so the file that stands in the way
    // keeps its text.
    EXPECT_EQ(core::ReadTextFile((root_ / "file").string()), "not a folder");
}

// The volume fills during the copy: the failure says so in the system's own
// words, once, and what was copied goes again.
TEST_F(CopyTest, FullVolumeIsNamedAndWhatWasCopiedRemoved) {
    const fs::path source = root_ / "Ovrasand_Data";
    SmallVolume volume(root_ / "volume", "1m");
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path target = root_ / "volume/game";
    fs::create_directories(source / "Managed");
    core::WriteTextFile((source / "level0").string(), std::string(300 << 10, '0'));
    core::WriteTextFile((source / "sharedassets0.assets").string(), std::string(3 << 20, 's'));
    core::WriteTextFile((source / "Managed/A.dll").string(), "dll");
    const std::uintmax_t freeBefore = volume.Free();
    const std::string status = (root_ / "game.status").string();

    CopyGameFiles(source.string(), target.string(), status);

    const std::string text = core::ReadTextFile(status);
    EXPECT_TRUE(text.starts_with("failed: IoError: Cannot write '" + target.string() + "/")) << text;
    EXPECT_TRUE(text.ends_with("': No space left on device")) << text;
    EXPECT_EQ(text.find("failed", 1), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(volume.Free(), freeBefore);
}

// A game file replaced by a link to one of the app's private files after
// the listing (here, once the first file is in): the copy refuses the link
// rather than copy what it leads to, and nothing of the private file is in
// the game folder.
TEST_F(CopyTest, FileSwappedForALinkAfterTheListingIsRefused) {
    const fs::path source = root_ / "Ovrasand_Data", target = root_ / "private/game";
    const fs::path secret = root_ / "private/secret.txt";
    fs::create_directories(source / "Managed");
    fs::create_directories(secret.parent_path());
    core::WriteTextFile(secret.string(), "private bytes");
    for (const char* file : {"level0", "level1", "sharedassets0.assets", "Managed/A.dll"})
        core::WriteTextFile((source / file).string(), file);
    const std::string status = (root_ / "game.status").string();
    bool swapped = false;
    CopyGameFiles(source.string(), target.string(), status, [&] {
        if (swapped) return;
        swapped = true;
        for (const char* file : {"level0", "level1", "sharedassets0.assets", "Managed/A.dll"}) {
            const fs::path at = target / file;
            if (fs::exists(at) || fs::exists(fs::path(at) += CopyPartSuffix)) continue;
            fs::remove(source / file);
            fs::create_symlink(secret, source / file);
        }
    });
    ASSERT_TRUE(swapped);
    const std::string text = core::ReadTextFile(status);
    EXPECT_TRUE(text.starts_with("failed: IoError: '" + source.string() + "/")) << text;
    EXPECT_TRUE(text.ends_with("' is a link, which is not followed.")) << text;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(core::ReadTextFile(secret.string()), "private bytes");
}

// The folders pile up through the test and none is removed, so the order of the steps matters:
// each expected result depends on what was created before it.
TEST_F(CopyTest, SearchFindsTheFirstCompleteDataFolderWithinItsLimits) {
    android::DeviceSettings settings;
    settings.storageAccess = true;
    CreateDevice(settings);
    // Makes a data folder with its first scene; passing false leaves out Managed, which makes the
    // folder incomplete.
    auto data = [&](const std::string& at, bool managed = true) {
        fs::create_directories(Shared(at));
        core::WriteTextFile(Shared(at + "/level0"), "0");
        if (managed) fs::create_directories(Shared(at + "/Managed"));
    };
    StartApp();
    // The search is a method of the running app's loader, so frames are run first until its window
    // is up.
    ASSERT_TRUE(RunUntil([&] { return player_->Time().frameCount > 1 && Loader().patcherShown(); }));
    EXPECT_EQ(Loader().FindGameData(), std::nullopt);

    // Never searched: Android at the root, hidden folders; too deep to find.
    data("Android/Ovrasand_Data");
    data(".hidden/Ovrasand_Data");
    data("a/b/c/d/Ovrasand_Data");
    EXPECT_EQ(Loader().FindGameData(), std::nullopt);
    // The first scene must be a file: a folder of that name does not make a data folder.
    fs::create_directories(Shared("Documents/Ovrasand_Data/level0"));
    fs::create_directories(Shared("Documents/Ovrasand_Data/Managed"));
    EXPECT_EQ(Loader().FindGameData(), std::nullopt);
    // Four levels down is found; an incomplete one is entered, not taken.
    data("a/b/c/Ovrasand_Data");
    EXPECT_EQ(Loader().FindGameData(), Shared("a/b/c/Ovrasand_Data"));
    data("Download/Ovrasand_Data", false);
    data("Download/Ovrasand_Data/Ovrasand_Data");
    // Two complete folders now exist, and this one at three levels down is chosen over
    // a/b/c/Ovrasand_Data at four.
    EXPECT_EQ(Loader().FindGameData(), Shared("Download/Ovrasand_Data/Ovrasand_Data"));
    // Adds the absent Managed folder, so the outer folder is now complete and is returned before
    // the one nested in it.
    data("Download/Ovrasand_Data");
    EXPECT_EQ(Loader().FindGameData(), Shared("Download/Ovrasand_Data"));
}

}  // namespace
}  // namespace vesk::loader::testing
