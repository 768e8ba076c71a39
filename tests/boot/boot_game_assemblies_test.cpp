/*
 * Drives GameAssemblies through its steps on real files in a scratch folder: reading name lists,
 * loading metadata images, loading the game with its bridge, caching patched images and keeping
 * the mirror of the game's dlls. Results are read back from the BootPreloader, whose paths, load
 * order and revision are the input and whose messages, stage and flags are the outcome.
 * TakeMessages empties the log, so a test takes the lines of one step before it checks the next.
 * Assemblies go into the shared Mono runtime, while files and boot state are set up anew for each
 * test.
 */
#include "boot/game_assemblies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "boot/mod_assemblies.h"
#include "boot_fakes.h"
#include "boot_test_support.h"
#include "core/files.h"
#include "patching/mod_binary_patches.h"
#include "patching/patch_cache.h"
#include "platform/android/package_builder.h"
#include "platform/engine/headless_player.h"
#include "platform/runtime/mono_interpreter.h"
#include "support/folder_contents.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

std::string Fixture(const std::string& name) { return std::string(VESK_GAME_FIXTURES) + "/" + name; }

// The interpreter is shared by the whole process, so an assembly loaded by one test is still
// loaded when the next one runs.
runtime::Interpreter& Runtime() { return runtime::MonoInterpreter::Shared(); }

std::string AsText(const SharedBytes& bytes) { return std::string(bytes->begin(), bytes->end()); }

// boot_ is built from player_, java_ and loading_ and is declared after them, so it is destroyed
// before them. Keep that order when adding members.
class GameAssembliesTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        engine::HeadlessPlayerOptions options;
        player_ = std::make_unique<engine::HeadlessPlayer>(std::move(options));
        boot_ = std::make_unique<BootPreloader>(*player_, java_, loading_);
        // The two roots explain the literal paths used with Put: Managed() lies in
        // private/game/Managed, and Mirror() in content/Ovrasand_Data/Managed.
        boot_->state.persistentDataPath = Path("private");
        boot_->state.ContentRoot = Path("content");
        // The revision goes into the patch cache's key with its line end. The cache test builds
        // its expected key from the same string, so the two must change together.
        boot_->patchRevision = "r1\n";
        // fs::copy_file creates no folders, so the tests that copy fixtures to Managed() need this
        // one to exist already.
        fs::create_directories(boot_->ManagedFolder());
    }
    std::string Managed(const std::string& name) const { return boot_->ManagedFolder() + "/" + name; }
    std::string Mirror(const std::string& name) const { return GameAssemblies::MirrorFolder(*boot_) + "/" + name; }

    testing::NoJava java_;
    testing::NoLoading loading_;
    std::unique_ptr<engine::HeadlessPlayer> player_;
    std::unique_ptr<BootPreloader> boot_;
    GameAssemblies games_{Runtime()};
};

// Carriage return and line feed both end a name, and empty pieces are dropped: "A\r\nB\n\nC\r"
// gives A, B and C. Nothing else is trimmed, so spaces and a byte order mark stay part of the
// name.
TEST_F(GameAssembliesTest, PackageListsAreCutAtEveryLineEnd) {
    using Names = std::vector<std::string>;
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // after it, and the "A" would otherwise become part of the last escape.
    const std::pair<std::string, Names> cases[] = {
        {"A\r\nB\n\nC\r", Names{"A", "B", "C"}},
        {"A\nB", Names{"A", "B"}},
        {" A \n", Names{" A "}},
        {"\xEF\xBB\xBF" "A\n", Names{"\xEF\xBB\xBF" "A"}},
        {"", Names{}},
    };
    for (const auto& [text, names] : cases) EXPECT_EQ(GameAssemblies::ListNames(Bytes(text.begin(), text.end())), names);
}

TEST_F(GameAssembliesTest, MetadataImagesAreLoadedAndRefusalsCounted) {
    // The list mixes both line ends and names one image that the runtime accepts and one that it
    // refuses. The refusal is logged and counted without stopping the step, and the load order is
    // still taken over.
    Put("assets/vesk-shell/aot/list.txt", "good\r\nbad\n");
    fs::copy_file(Fixture("BootGameLib.dll"), Path("assets/vesk-shell/aot/good.bytes"));
    Put("assets/vesk-shell/aot/bad.bytes", "not an image");
    Put("assets/vesk-shell/aot/load-order.txt", "BootGameOne\nFacepunch.Steamworks.Win64\n");
    android::BuildPackage(Path("assets"), Path("base.apk"));
    {
        // The inner block closes the archive before the package is built again at the same path.
        core::ZipArchive package(Path("base.apk"));
        games_.LoadAotMetadata(*boot_, package, BootPreloader::ShellPrefix);
    }
    EXPECT_THAT(boot_->TakeMessages(), ElementsAre("  aot metadata bad: BadImageFormat", "aot metadata 1 loaded, 1 failed"));
    EXPECT_THAT(boot_->LoadOrder, ElementsAre("BootGameOne", "Facepunch.Steamworks.Win64"));

    // A listed image missing from the package leaves the load order alone.
    Put("assets/vesk-shell/aot/list.txt", "good\ngone\n");
    Put("assets/vesk-shell/aot/load-order.txt", "Other\n");
    android::BuildPackage(Path("assets"), Path("base.apk"));
    core::ZipArchive package(Path("base.apk"));
    // Unlike an image that the runtime refuses, a listed image that is absent ends the step with
    // an exception. The catch is written out so that the message, with the full entry name, can be
    // checked.
    try {
        games_.LoadAotMetadata(*boot_, package, BootPreloader::ShellPrefix);
        ADD_FAILURE() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.Message(), "missing from the app package: assets/vesk-shell/aot/gone.bytes");
    }
    EXPECT_THAT(boot_->LoadOrder, ElementsAre("BootGameOne", "Facepunch.Steamworks.Win64"));
}

TEST_F(GameAssembliesTest, TheGameAndTheBridgeAreLoadedWithTheModPatcherBound) {
    fs::copy_file(Fixture("BootGameOne.dll"), Managed("BootGameOne.dll"));
    fs::copy_file(Fixture("Facepunch.Steamworks.Posix.dll"), Managed("Facepunch.Steamworks.Posix.dll"));
    Put("content/Mods/lib/BootGameLib.dll", core::ReadTextFile(Fixture("BootGameLib.dll")));
    // Each name takes another path: BootGameOne needs a library that only Mods supplies, Absent
    // has no file and is logged without ending the load, and the Win64 name falls back to the
    // Posix file copied above. That makes two game dlls in the summary line, with the library from
    // Mods and the bridge not counted.
    boot_->LoadOrder = {"BootGameOne", "Absent", "Facepunch.Steamworks.Win64"};
    boot_->MobileBytes = std::make_shared<const Bytes>(core::ReadFile(Fixture("VESKMobile.dll")));
    // A stale copy of the bridge in the game folder is replaced.
    Put("private/game/Managed/VESKMobile.dll", "old bridge");

    games_.LoadGame(*boot_);
    auto lines = boot_->TakeMessages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  loaded BootGameLib for BootGameOne.dll");
    EXPECT_EQ(lines[1], "  missing Absent.dll");
    EXPECT_THAT(lines[2], MatchesRegex("loaded 2 game dlls in [0-9]+ms"));
    EXPECT_TRUE(boot_->GameLoaded);
    ASSERT_TRUE(boot_->MobileAssembly);
    EXPECT_EQ(boot_->MobileAssembly->Name(), "VESKMobile");
    EXPECT_EQ(core::ReadFile(Managed("VESKMobile.dll")), *boot_->MobileBytes);
    EXPECT_TRUE(RealAssemblyLoaded(Runtime(), "BootGameOne"));
    EXPECT_TRUE(RealAssemblyLoaded(Runtime(), "Facepunch.Steamworks.Posix"));

    // The bridge reaches the mod patcher, and the patcher the bridge.
    auto binary = boot_->MobileAssembly->GetType("MobileModBinary");
    auto plain = std::make_shared<const Bytes>(core::ReadFile(Fixture("BootGameLib.dll")));
    // The bytes pass into managed code and come back as a SharedBytes. The comparison is by
    // content, so it shows that this image needs no change, not that the same array was returned.
    auto transformed = binary->FindMethod("CallTransform")->Invoke({plain});
    EXPECT_EQ(*std::get<SharedBytes>(transformed), *plain);
    EXPECT_EQ(std::get<bool>(binary->FindMethod("UnpackGivesNone")->Invoke({plain})), true);
    // LoadGame has to have set this hook. The assertion ends the test here rather than let the
    // next line call an empty one.
    ASSERT_TRUE(patching::ModBinaryPatches::RegisterResource);
    patching::ModBinaryPatches::RegisterResource("Mod", "icons.resources", Bytes{1, 2, 3});
    auto registered = boot_->MobileAssembly->GetType("MobileModResources")->FindField("Registered")->Get();
    // The bridge records assembly name, resource name and length, so the three bytes passed above
    // appear as "/3".
    EXPECT_EQ(std::get<std::string>(registered), "Mod/icons.resources/3;");

    // Once loaded, a second call does nothing.
    games_.LoadGame(*boot_);
    EXPECT_TRUE(boot_->TakeMessages().empty());
}

// A damaged game assembly never reaches the interpreter: the load fails
// with the fault, which the preload turns into its problem text.
TEST_F(GameAssembliesTest, ADamagedGameAssemblyFailsTheLoadWithItsFault) {
    core::WriteTextFile(Managed("BootGameOne.dll"), testing::WithoutGuidHeap(core::ReadTextFile(Fixture("BootGameOne.dll"))));
    boot_->LoadOrder = {"BootGameOne"};
    // The bridge is supplied as in the test before, so its absence cannot be what makes this load
    // fail.
    boot_->MobileBytes = std::make_shared<const Bytes>(core::ReadFile(Fixture("VESKMobile.dll")));
    try {
        games_.LoadGame(*boot_);
        ADD_FAILURE() << "the damaged image was loaded";
    } catch (const runtime::ManagedError& e) {
        EXPECT_EQ(e.Kind(), "System.BadImageFormatException");
        EXPECT_EQ(e.Message(),
                  "The image is damaged: A GUID index is set but the image has no #GUID heap (row 1 of the Module table).");
    }
    EXPECT_FALSE(boot_->GameLoaded);
}

// With Win32 and Posix present, the missing Win64 and Other variants both resolve to Win32, so
// Win32 is preferred to Posix. A variant that exists is used as it is, and a name outside the
// family keeps its own file name even if there is no such file.
TEST_F(GameAssembliesTest, SteamworksNamesFallBackToTheFilesThatExist) {
    Put("private/game/Managed/Facepunch.Steamworks.Win32.dll", "x");
    Put("private/game/Managed/Facepunch.Steamworks.Posix.dll", "x");
    const std::pair<std::string, std::string> cases[] = {
        {"Facepunch.Steamworks.Win64", "Facepunch.Steamworks.Win32.dll"},
        {"Facepunch.Steamworks.Posix", "Facepunch.Steamworks.Posix.dll"},
        {"Facepunch.Steamworks.Other", "Facepunch.Steamworks.Win32.dll"},
        {"Other", "Other.dll"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(GameAssemblies::GameAssemblyFile(*boot_, name), Managed(file));
    fs::remove(Managed("Facepunch.Steamworks.Win32.dll"));
    fs::remove(Managed("Facepunch.Steamworks.Posix.dll"));
    // With no variant left to fall back to, the answer is the requested name's own path, which
    // does not exist.
    EXPECT_EQ(GameAssemblies::GameAssemblyFile(*boot_, "Facepunch.Steamworks.Win64"), Managed("Facepunch.Steamworks.Win64.dll"));
}

TEST_F(GameAssembliesTest, PatchedImagesComeFromTheCacheWhileTheirKeyHolds) {
    const std::string source = Managed("0Harmony.dll");
    // The content is an ordinary library. The name passed to GameAssemblyBytes decides whether it
    // is rewritten, as the two calls on this same file show.
    fs::copy_file(Fixture("BootGameLib.dll"), source);
    const std::string dll = boot_->GameFolder() + "/Patched/0Harmony.dll";
    const std::string stamp = dll + ".stamp";
    const std::string key = patching::PatchCache::Key(std::string_view("r1\n"), source);

    // Names that are not rewritten come as they are.
    EXPECT_EQ(*GameAssemblies::GameAssemblyBytes(*boot_, "BootGameLib", source), core::ReadFile(source));

    SharedBytes patched = GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source);
    // The stage changes when an image is really patched, which makes it the sign of a cache miss.
    // It is set to another text below so that a hit can be seen to leave it alone.
    EXPECT_EQ(boot_->Stage(), "Patching 0Harmony");
    EXPECT_EQ(core::ReadFile(dll), *patched);
    EXPECT_EQ(core::ReadTextFile(stamp), key);

    // A hit returns the cached image as it lies.
    core::WriteTextFile(dll, "cached image");
    boot_->SetStage("Loading game");
    EXPECT_EQ(AsText(GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source)), "cached image");
    EXPECT_EQ(boot_->Stage(), "Loading game");

    // A stamp with a line end, or a missing image, is a miss.
    core::WriteTextFile(stamp, key + "\n");
    // Patching the same source again gives the same bytes, so the first result serves as the
    // expected value for each later miss.
    EXPECT_EQ(*GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source), *patched);
    EXPECT_EQ(core::ReadTextFile(stamp), key);
    fs::remove(dll);
    EXPECT_EQ(*GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source), *patched);
    EXPECT_TRUE(fs::exists(dll));
    boot_->TakeMessages();

    // A save that fails leaves no stamp that could vouch for the image
    // beside it (here the image's place is taken by a folder).
    fs::remove(dll);
    // The folder is given content because a folder that is not empty can neither be removed by a
    // plain remove nor be replaced by renaming a file onto it.
    fs::create_directories(dll + "/in the way");
    core::WriteTextFile(stamp, "an older key");
    EXPECT_EQ(*GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source), *patched);
    EXPECT_FALSE(fs::exists(stamp));
    boot_->TakeMessages();

    // A cache that cannot be written is reported and the image used.
    fs::remove_all(boot_->GameFolder() + "/Patched");
    // A plain file now has the cache folder's name, so no folder can be made there and nothing can
    // be saved below it.
    Put("private/game/Patched", "in the way");
    EXPECT_EQ(*GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source), *patched);
    auto lines = boot_->TakeMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  harmony: 0 stubbed");
    EXPECT_THAT(lines[1], ::testing::StartsWith("  couldn't save patched 0Harmony: "));

    // Without a revision there is no key: the error leaves.
    boot_->patchRevision.reset();
    // A failed save costs only a log line, but a missing revision is thrown to the caller,
    // although the image itself could be read.
    EXPECT_THROW(GameAssemblies::GameAssemblyBytes(*boot_, "0Harmony", source), InvalidDataError);
}

TEST_F(GameAssembliesTest, TheMirrorKeepsAUsersReplacementUntilTheGameChanges) {
    Put("private/game/Managed/b.dll", "bbbb");
    Put("private/game/Managed/a.dll", "aaa");
    Put("private/game/Managed/notes.txt", "not an assembly");
    // Write times in 100-nanosecond ticks since the year 1.
    auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::year{2020} / 1 / 1}));
    // Fixed write times make the stamp predictable: one second is 10,000,000 ticks, which is the
    // difference between the two numbers expected below.
    fs::last_write_time(Managed("a.dll"), at);
    fs::last_write_time(Managed("b.dll"), at + std::chrono::seconds(1));
    // Each dll adds its name, length and write time. The entries are in name order although b.dll
    // was written first, and notes.txt is left out.
    EXPECT_EQ(GameAssemblies::OriginalsStamp(*boot_), "a.dll:3:637134336000000000;b.dll:4:637134336010000000;");
    // The mirror has no stamp file yet, and that counts as changed.
    EXPECT_TRUE(GameAssemblies::OriginalChanged(*boot_));

    games_.MirrorManaged(*boot_);
    EXPECT_EQ(core::ReadTextFile(Mirror("a.dll")), "aaa");
    EXPECT_FALSE(fs::exists(Mirror("notes.txt")));
    EXPECT_EQ(core::ReadTextFile(Mirror(".vesk-originals")), GameAssemblies::OriginalsStamp(*boot_));

    // Only a replacement of another length is taken.
    core::WriteTextFile(Mirror("a.dll"), "AAA");
    // "AAA" is as long as the original "aaa", so the game's own file is chosen; the five bytes
    // written next differ in length and win.
    EXPECT_EQ(GameAssemblies::ModifiedCopy(*boot_, Managed("a.dll")), Managed("a.dll"));
    core::WriteTextFile(Mirror("a.dll"), "AAAAA");
    EXPECT_EQ(GameAssemblies::ModifiedCopy(*boot_, Managed("a.dll")), Mirror("a.dll"));
    EXPECT_THAT(boot_->TakeMessages(), ElementsAre("  using modified a.dll"));
    // The stamp still matches the originals, so mirroring again leaves the user's file in place.
    games_.MirrorManaged(*boot_);
    EXPECT_EQ(core::ReadTextFile(Mirror("a.dll")), "AAAAA");

    // A new import of the game: the mirror is ignored, then refreshed whole.
    Put("private/game/Managed/b.dll", "bbbbbb");
    // The stamp covers the whole set, so the change to b.dll also sets aside the replacement of
    // a.dll. The refresh below then overwrites that replacement.
    EXPECT_EQ(GameAssemblies::ModifiedCopy(*boot_, Managed("a.dll")), Managed("a.dll"));
    games_.MirrorManaged(*boot_);
    EXPECT_EQ(core::ReadTextFile(Mirror("a.dll")), "aaa");
    EXPECT_EQ(core::ReadTextFile(Mirror("b.dll")), "bbbbbb");
    EXPECT_FALSE(GameAssemblies::OriginalChanged(*boot_));
    fs::remove(Mirror(".vesk-originals"));
    EXPECT_TRUE(GameAssemblies::OriginalChanged(*boot_));
}

// Other apps can plant links in the shared mirror. Whatever one leads to
// (here the app's private files: the patched-assembly cache and a file
// beside it) is never written: a link at a file's name is replaced by a file
// of the mirror's own, and a mirror folder that is a link is refused.
TEST_F(GameAssembliesTest, TheMirrorNeverWritesThroughALinkPlantedInIt) {
    // Links at file names are tried with a target that exists and with one that does not, since
    // writing through a dangling link would create its target. The folder links would lead the
    // mirror's a.dll into the patched cache or onto the game's original.
    struct Case {
        const char* planted;
        const char* linkTo;  // below the scratch folder
        bool mirrored;       // the mirror is still made
    } cases[] = {
        {"content/Ovrasand_Data/Managed/a.dll", "private/elsewhere.txt", true},
        {"content/Ovrasand_Data/Managed/a.dll", "private/missing.txt", true},
        {"content/Ovrasand_Data/Managed/.vesk-originals", "private/elsewhere.txt", true},
        {"content/Ovrasand_Data/Managed/.vesk-originals", "private/missing.txt", true},
        {"content/Ovrasand_Data/Managed", "private/game/Patched", false},
        {"content/Ovrasand_Data", "private/game", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.planted) + " -> " + c.linkTo);
        fs::remove_all(Path("private"));
        // remove_all deletes a link itself and not what it points to, so the case before leaves
        // nothing behind.
        fs::remove_all(Path("content"));
        Put("private/game/Managed/a.dll", "aaa");
        Put("private/game/Patched/a.dll", "patched");
        Put("private/game/Patched/a.dll.stamp", "key");
        Put("private/elsewhere.txt", "private");
        fs::create_directories(fs::path(Path(c.planted)).parent_path());
        fs::create_symlink(Path(c.linkTo), Path(c.planted));
        // Taken after the link is planted and before the mirror runs, so any file added, changed
        // or removed in the private folder shows up as a difference.
        const auto before = vesk::testing::FolderContents(Path("private"));

        games_.MirrorManaged(*boot_);

        EXPECT_EQ(vesk::testing::FolderContents(Path("private")), before);
        // symlink_status looks at the name itself, so even a dangling link left there would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("private/missing.txt"))));
        if (c.mirrored) {
            // A plain is_regular_file on the path would follow a link and accept its target; the
            // status of the name proves that the link is gone.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Mirror("a.dll"))));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Mirror(".vesk-originals"))));
            EXPECT_EQ(Text("content/Ovrasand_Data/Managed/a.dll"), "aaa");
            EXPECT_FALSE(GameAssemblies::OriginalChanged(*boot_));
            EXPECT_THAT(boot_->TakeMessages(), ElementsAre());
        } else {
            // The message names the link itself, which in the last case is the folder above the
            // mirror. Nothing is thrown, so mirroring fails with this one line.
            EXPECT_THAT(boot_->TakeMessages(),
                        ElementsAre("couldn't mirror game dlls: '" + Path(c.planted) + "' is a link, which is not followed."));
        }
    }
}

// A user's replacement in the mirror is a file there, not a link to one.
TEST_F(GameAssembliesTest, ALinkInTheMirrorIsNoUsersReplacement) {
    Put("private/game/Managed/a.dll", "aaa");
    // Mirroring first writes a matching stamp. Without it ModifiedCopy would return the original
    // because the game had changed, and the link would not be tested.
    games_.MirrorManaged(*boot_);
    // The text is longer than the three bytes of the original, so the length rule alone would
    // accept it, and being a link is what rules it out.
    Put("private/game/Patched/a.dll", "patched, and longer");
    fs::remove(Mirror("a.dll"));
    fs::create_symlink(Path("private/game/Patched/a.dll"), Mirror("a.dll"));
    EXPECT_EQ(GameAssemblies::ModifiedCopy(*boot_, Managed("a.dll")), Managed("a.dll"));
}

}  // namespace
}  // namespace vesk::boot
