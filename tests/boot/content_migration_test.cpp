/*
 * Runs ContentMigration on real files in a scratch folder, with "files" as the source and "VESK"
 * as the target. Together the tests fix the order of a run: overlapping paths and a linked target
 * are refused first, .nomedia is made, links and conflicts in the content stop the run before any
 * copy, and the marker is written only after the copying succeeded. That marker makes later runs
 * leave the source alone, while a run that ended without it can be repeated over what it left. The
 * source files stay in place throughout. One test lets a child process die in the middle of a copy
 * to get a real leftover.
 */
#include "boot/content_migration.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boot_test_support.h"
#include "support/child_process.h"

namespace vesk::boot {
namespace {

using testing::IoMessage;
namespace fs = std::filesystem;

class ContentMigrationTest : public testing::ScratchTest {
protected:
    std::string Source() const { return Path("files"); }
    std::string Target() const { return Path("VESK"); }
    void Copy() { ContentMigration::Copy(Source(), Target()); }
    std::string Conflict(const std::string& relative) const {
        return "Content migration conflict: " + Target() + "/" + relative + ". Original files were kept.";
    }
    // Every file below the target, relative to it.
    std::set<std::string> TargetFiles() const {
        // Lists files only, so an empty folder does not show and has to be checked by itself. The
        // target must exist, or the iterator throws.
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(Target()))
            if (e.is_regular_file()) found.insert(fs::relative(e.path(), Target()).string());
        return found;
    }
    void PutUserContent() {
        Put("files/Mods/Planes/Core.01", "core");
        // 3 MiB and 5 bytes: not a whole number of MiB, and large enough to cross the 1 MiB limit
        // of the killed run.
        Put("files/Mods/Planes/Assets/plane.dll", std::string(3 * 1048576 + 5, 'p'));
        Put("files/Contraptions/tower.contraption", "tower");
        Put("files/Import/picture.png", "png");
        Put("files/config.json", "{\"volume\":3}");
        // This file and the log below must stay behind; the exact file sets in the tests would
        // show them if they were copied.
        Put("files/game/level0", "not user content");
        Put("files/vesk-log.txt", "log");
    }
};

TEST_F(ContentMigrationTest, OverlappingFoldersAreRefused) {
    struct Case {
        std::string source, target;
        bool refused;
    };
    // The second path of a pair may be the same folder, lie inside the first or contain it.
    // "a/b/./c/.." is "a/b" once its dots are resolved. "a/bc" only shares leading text with
    // "a/b", so whole path components have to be compared.
    const std::vector<Case> cases = {
        {"a/b", "a/b/", true},
        {"a/b", "a/b/c", true},
        {"a/b/c", "a/b", true},
        {"a/b/./c/..", "a/b", true},
        {"a/bc", "a/b", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(Path(c.source));
        std::string message = IoMessage([&] { ContentMigration::Copy(Path(c.source), Path(c.target)); });
        EXPECT_EQ(message, c.refused ? "Content folders must not overlap." : "no error") << c.source << " " << c.target;
    }
    // The root folder contains every target.
    EXPECT_EQ(IoMessage([&] { ContentMigration::Copy("/", Path("x")); }), "Content folders must not overlap.");
    // An empty path gets its own message instead of being taken for some folder. IoMessage marks
    // other exception types with "other error: ", so the plain text also shows that an IoError was
    // thrown.
    EXPECT_EQ(IoMessage([&] { ContentMigration::Copy(Path("a/b"), ""); }), "The path is empty.");
}

TEST_F(ContentMigrationTest, CopiesUserContentOnceAndKeepsTheSource) {
    PutUserContent();
    Copy();
    EXPECT_EQ(TargetFiles(), (std::set<std::string>{".nomedia", ".vesk-migrated-v1", "Mods/Planes/Core.01",
                                                    "Mods/Planes/Assets/plane.dll", "Contraptions/tower.contraption",
                                                    "Import/picture.png", "config.json"}));
    for (const char* file : {"Mods/Planes/Core.01", "Mods/Planes/Assets/plane.dll", "Contraptions/tower.contraption",
                             "Import/picture.png", "config.json"}) {
        EXPECT_EQ(Text(std::string("VESK/") + file), Text(std::string("files/") + file)) << file;
    }
    EXPECT_EQ(Text("VESK/.vesk-migrated-v1"), "1");
    EXPECT_EQ(Text("VESK/.nomedia"), "");
    EXPECT_EQ(Text("files/config.json"), "{\"volume\":3}");

    // Once: later content in the source is left where it is, while the
    // folder and .nomedia are made sure of on every start.
    Put("files/Mods/New/Core.01", "new");
    // Removed while the marker stays, so its return shows that this step does not depend on the
    // marker.
    fs::remove(Path("VESK/.nomedia"));
    Copy();
    EXPECT_FALSE(fs::exists(Path("VESK/Mods/New")));
    EXPECT_TRUE(fs::exists(Path("VESK/.nomedia")));
    EXPECT_TRUE(fs::exists(Path("files/Mods/New/Core.01")));
}

TEST_F(ContentMigrationTest, NothingToMoveStillMakesTheFoldersAndTheMarker) {
    fs::create_directories(Source());
    Copy();
    EXPECT_EQ(TargetFiles(), (std::set<std::string>{".nomedia", ".vesk-migrated-v1"}));
    // Checked one by one because TargetFiles lists no folders.
    for (const char* folder : {"Mods", "Contraptions", "Import"}) EXPECT_TRUE(fs::is_directory(Path("VESK/") + folder));
    EXPECT_EQ(Text("VESK/.vesk-migrated-v1"), "1");
}

TEST_F(ContentMigrationTest, ConflictsStopBeforeAnythingIsCopied) {
    struct Case {
        std::string what;
        // Runs after the target was cleared, and also creates it, which TargetFiles needs.
        std::function<void()> arrange;
        std::string message;
    };
    // The second case has the same length as the source file, with 4 in place of 3, so a
    // comparison of lengths alone would miss it.
    const std::vector<Case> cases = {
        {"a different settings file", [&] { Put("VESK/config.json", "{\"volume\":9}"); }, Conflict("config.json")},
        {"a same-length settings file", [&] { Put("VESK/config.json", "{\"volume\":4}"); }, Conflict("config.json")},
        {"a folder where a mod file goes", [&] { fs::create_directories(Path("VESK/Mods/Planes/Core.01")); },
         Conflict("Mods/Planes/Core.01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        PutUserContent();
        c.arrange();
        // Taken after arrange, so it holds the conflicting file itself and shows that the run
        // neither replaced nor removed it.
        const std::set<std::string> before = TargetFiles();
        EXPECT_EQ(IoMessage([&] { Copy(); }), c.message);
        std::set<std::string> after = TargetFiles();
        // The run makes .nomedia before it looks for conflicts, so this one file may be new. Other
        // files that have no conflict, such as Import/picture.png, must not have been copied
        // either.
        after.erase(".nomedia");
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(Path("VESK/.vesk-migrated-v1")));
        EXPECT_EQ(Text("files/config.json"), "{\"volume\":3}");
    }
}

TEST_F(ContentMigrationTest, FilesAlreadyInPlaceAndEqualAreSkipped) {
    // What an interrupted run leaves: some files moved, no marker.
    PutUserContent();
    // Equal to the source and therefore no conflict; this is what lets an interrupted run be
    // repeated.
    Put("VESK/config.json", "{\"volume\":3}");
    Put("VESK/Mods/Planes/Core.01", "core");
    Copy();
    EXPECT_EQ(Text("VESK/config.json"), "{\"volume\":3}");
    EXPECT_EQ(Text("VESK/Import/picture.png"), "png");
    EXPECT_EQ(Text("VESK/.vesk-migrated-v1"), "1");
    EXPECT_TRUE(fs::exists(Path("files/config.json")));
}

TEST_F(ContentMigrationTest, LinkedPathsAreRefused) {
    PutUserContent();
    Put("elsewhere/Shared/thing.bin", "x");
    fs::create_directory_symlink(Path("elsewhere/Shared"), Path("files/Mods/Linked"));
    EXPECT_EQ(IoMessage([&] { Copy(); }), "Linked content paths are not supported: " + Path("files/Mods/Linked"));
    // The link is found before the first copy: Core.01 and the settings are missing although
    // nothing is wrong with them.
    EXPECT_EQ(TargetFiles(), (std::set<std::string>{".nomedia"}));

    // A linked source file is refused the same way.
    fs::remove(Path("files/Mods/Linked"));
    fs::create_symlink(Path("elsewhere/Shared/thing.bin"), Path("files/Import/thing.bin"));
    EXPECT_EQ(IoMessage([&] { Copy(); }), "Linked content paths are not supported: " + Path("files/Import/thing.bin"));

    // Once migrated, the source is not looked at again.
    Put("VESK/.vesk-migrated-v1", "1");
    EXPECT_EQ(IoMessage([&] { Copy(); }), "no error");

    // A target below a link is refused on every start, marker or not.
    fs::create_directories(Path("real"));
    fs::create_directory_symlink(Path("real"), Path("linked"));
    // The message names the link on the way to the target, not the target itself.
    EXPECT_EQ(IoMessage([&] { ContentMigration::Copy(Source(), Path("linked/VESK")); }),
              "Linked content paths are not supported: " + Path("linked"));
    // Written through the real folder. The second refusal shows that the target's path is checked
    // before the marker is read.
    Put("real/VESK/.vesk-migrated-v1", "1");
    EXPECT_EQ(IoMessage([&] { ContentMigration::Copy(Source(), Path("linked/VESK")); }),
              "Linked content paths are not supported: " + Path("linked"));
}

// Links planted at the two files that the migration writes at the top of
// the target: each is removed and the file made there, and nothing is
// written where a link led (or created where a dangling one pointed). A link
// to a file is no marker.
TEST_F(ContentMigrationTest, LinksAtTheMarkerAndNoMediaAreReplacedNotFollowed) {
    for (const char* planted : {".vesk-migrated-v1", ".nomedia"}) {
        // The second name is never created, so that link dangles; writing through it would create
        // the file.
        for (const char* target : {"elsewhere/file.txt", "elsewhere/missing.txt"}) {
            SCOPED_TRACE(std::string(planted) + " -> " + target);
            fs::remove_all(Target());
            fs::remove_all(Path("elsewhere"));
            PutUserContent();
            Put("elsewhere/file.txt", "not the app's");
            fs::create_directories(Target());
            fs::create_symlink(Path(target), Path("VESK/") + planted);

            Copy();

            EXPECT_EQ(Text("elsewhere/file.txt"), "not the app's");
            // Asks about the path itself without following links, so a link put there would count
            // as well.
            EXPECT_FALSE(fs::exists(fs::symlink_status(Path("elsewhere/missing.txt"))));
            // symlink_status reports a link as a link, so this holds only if the planted link gave
            // way to a real file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("VESK/.vesk-migrated-v1"))));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("VESK/.nomedia"))));
            // The content was copied, so a link in the marker's place did not pass for a finished
            // migration.
            EXPECT_EQ(Text("VESK/Mods/Planes/Core.01"), "core");
        }
    }
}

TEST_F(ContentMigrationTest, FailureMidwayKeepsWhatWasMovedAndWritesNoMarker) {
    PutUserContent();
    // A file where a folder of the copy must go: the copy of the mod under
    // it fails after the earlier files were moved into place.
    Put("VESK/Mods/Planes/Assets", "in the way");
    std::string message = IoMessage([&] { Copy(); });
    EXPECT_NE(message.find("Mods/Planes/Assets"), std::string::npos) << message;
    // A folder's files are collected before its subfolders, so Planes/Core.01 is in place before
    // the copy reaches Planes/Assets.
    EXPECT_EQ(Text("VESK/Mods/Planes/Core.01"), "core");
    EXPECT_EQ(Text("VESK/Mods/Planes/Assets"), "in the way");
    EXPECT_FALSE(fs::exists(Path("VESK/.vesk-migrated-v1")));
    // The failed copy must not leave its temporary file behind either.
    for (const auto& file : TargetFiles()) EXPECT_EQ(file.find(".copy-"), std::string::npos) << file;
}

// A run killed while it copies leaves the temporary file of the file in
// hand. The next run removes it, and nothing else that only looks like one.
TEST_F(ContentMigrationTest, KilledCopyLeavesATemporaryFileTheNextRunRemoves) {
    PutUserContent();
    // The 3 MiB mod ends the run with a write past 1 MiB.
    vesk::testing::ChildEnd end = vesk::testing::RunInChild([&] { Copy(); }, std::uint64_t{1} << 20);
    ASSERT_EQ(end.signal, SIGXFSZ);
    const std::string assets = "VESK/Mods/Planes/Assets/";
    std::vector<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(Path(assets))) leftovers.push_back(e.path().filename().string());
    // One entry: the temporary lies beside its destination, and plane.dll itself does not exist
    // yet.
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_TRUE(std::regex_match(leftovers[0], std::regex("plane\\.dll\\.copy-[0-9a-f]{32}"))) << leftovers[0];
    EXPECT_FALSE(fs::exists(Path("VESK/.vesk-migrated-v1")));

    // Names that are not a temporary of this migration's own.
    const std::string hex(32, 'a');
    // Each breaks one rule: 31 digits instead of 32, capital letters, text after the digits, no
    // other.dll in the source, a folder instead of a file, and "g", which is no hex digit.
    const std::vector<std::string> lookAlikes = {
        assets + "plane.dll.copy-" + hex.substr(1),
        assets + "plane.dll.copy-" + std::string(32, 'A'),
        assets + "plane.dll.copy-" + hex + ".bak",
        assets + "other.dll.copy-" + hex,
        "VESK/Mods/Planes/Core.01.copy-" + hex + "/inside",
        "VESK/config.json.copy-" + std::string(32, 'g'),
    };
    for (const auto& file : lookAlikes) Put(file, "mine");
    // The name is right in every part, but it is a link and not a regular file, so it must stay.
    fs::create_symlink(Path("files/config.json"), Path("VESK/config.json.copy-" + hex));

    Copy();
    EXPECT_FALSE(fs::exists(Path(assets + leftovers[0])));
    EXPECT_EQ(Text(assets + "plane.dll"), Text("files/Mods/Planes/Assets/plane.dll"));
    EXPECT_EQ(Text("VESK/.vesk-migrated-v1"), "1");
    for (const auto& file : lookAlikes) EXPECT_EQ(Text(file), "mine") << file;
    EXPECT_TRUE(fs::is_symlink(Path("VESK/config.json.copy-" + hex)));
    EXPECT_EQ(Text("files/config.json"), "{\"volume\":3}");
}

TEST_F(ContentMigrationTest, CollectListsAFoldersFilesBeforeItsSubFolders) {
    Put("tree/a.txt", "a");
    Put("tree/sub/deeper/c.txt", "c");
    Put("tree/sub/b.txt", "b");
    Put("tree/z.txt", "z");
    std::vector<std::string> files;
    ContentMigration::Collect(Path("tree"), files);
    ASSERT_EQ(files.size(), 4u);
    // Compared as a set, since the order within one folder is not fixed; only the step from a
    // folder to its subfolders is.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.begin() + 2),
              (std::set<std::string>{Path("tree/a.txt"), Path("tree/z.txt")}));
    EXPECT_EQ(files[2], Path("tree/sub/b.txt"));
    EXPECT_EQ(files[3], Path("tree/sub/deeper/c.txt"));
}

TEST_F(ContentMigrationTest, SameComparesLengthAndDigest) {
    Put("one", "abc");
    Put("two", "abc");
    // As long as "one", so only the content tells them apart, while "longer" starts with the same
    // three bytes.
    Put("other", "abd");
    Put("longer", "abcd");
    EXPECT_TRUE(ContentMigration::Same(Path("one"), Path("two")));
    EXPECT_FALSE(ContentMigration::Same(Path("one"), Path("other")));
    EXPECT_FALSE(ContentMigration::Same(Path("one"), Path("longer")));

    const std::string name = ContentMigration::TemporaryName("/x/config.json");
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(/x/config\.json\.copy-[0-9a-f]{32})"))) << name;
    // Two calls for one path give different names, so a new run does not write into the leftover
    // of an earlier one.
    EXPECT_NE(ContentMigration::TemporaryName("/x/config.json"), name);
}

}  // namespace
}  // namespace vesk::boot
