/*
 * Drives a simulated Android device, kept as a folder on disk, through Java-style calls. The
 * fixture creates that folder anew for a test and opens no device itself; the test constructs a
 * SimulatedDevice over it, often more than one in turn, to see what the folder remembers. Calls
 * made through class and object handles are answered from the folder or end in a JavaException.
 * The picker tests start an activity, wait for the picker and then read the status file beside the
 * target folder. One of them runs the copy in a child process, so that a kill ends only the child.
 */
#include "platform/android/simulated_device.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/files.h"
#include "core/zip_archive.h"
#include "platform/android/android_names.h"
#include "platform/engine/engine_names.h"
#include "support/child_process.h"
#include "support/folder_contents.h"

namespace vesk::android {
namespace {

namespace fs = std::filesystem;

class SimulatedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders.
        root_ = fs::temp_directory_path() / ("vesk-device-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "assets" / "vesk-shell" / "vesk");
        core::WriteTextFile((root_ / "assets" / "vesk-shell" / "vesk" / "patch-revision.txt").string(), "7");
        core::WriteTextFile((root_ / "assets" / "bin.txt").string(), "b");
        DeviceSetup setup;
        setup.assetsFolder = (root_ / "assets").string();
        // The tests below repeat these three values: the expansion file's name is built from the
        // package name and version code, and the build id decides whether that file is mounted.
        setup.settings.packageName = "com.example.app";
        setup.settings.versionCode = 42;
        setup.settings.buildId = "0a1b2c3d-0000-4000-8000-00000000abcd";
        CreateDevice(Dev(), setup);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Dev() const { return (root_ / "device").string(); }
    fs::path root_;
};

// Gives the message of the JavaException that the call throws. Another kind of exception passes
// through and fails the test, and a call that throws nothing yields "no exception", which matches
// none of the expected messages.
std::string JavaError(const std::function<void()>& call) {
    try {
        call();
    } catch (const JavaException& e) {
        return e.Message();
    }
    return "no exception";
}

TEST_F(SimulatedDeviceTest, CreatedDeviceHoldsThePackageAndSettings) {
    SimulatedDevice device(Dev());
    EXPECT_EQ(device.PackagePath(), Dev() + "/data/app/com.example.app/base.apk");
    core::ZipArchive package(device.PackagePath());
    std::vector<std::string> names;
    for (const auto& e : package.Entries()) names.push_back(e.name);
    // The vectors are compared element by element, so the order of the entries in the package
    // counts as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"assets/bin.txt", "assets/vesk-shell/vesk/patch-revision.txt"}));
    EXPECT_TRUE(fs::is_directory(device.PersistentDataPath()));
    EXPECT_TRUE(fs::is_directory(device.LocalPath("/storage/emulated/0/Download")));
    EXPECT_EQ(device.ObbPath(), device.ObbFolder() + "/main.42.com.example.app.obb");
    EXPECT_FALSE(device.Settings().storageAccess);
    // A second device over the first is refused; an update keeps the grants.
    DeviceSetup again;
    again.assetsFolder = (root_ / "assets").string();
    // The update flag is not set yet, so creating over an existing device must throw and leave the
    // first one usable.
    EXPECT_THROW(CreateDevice(Dev(), again), IoError);
    {
        // The grant is made by a device object that is gone before the update, so it can reach the
        // updated device only through the folder.
        SimulatedDevice granting(Dev(), {.grants = {kStorageGrant}});
        granting.RequestStorage();
    }
    again.update = true;
    again.settings.packageName = "com.example.app";
    again.settings.versionCode = 43;
    CreateDevice(Dev(), again);
    SimulatedDevice updated(Dev());
    EXPECT_EQ(updated.Settings().versionCode, 43);
    EXPECT_TRUE(updated.Settings().storageAccess);
    // No build id was set for the update; 36 is the length of a UUID in text form, 32 hex digits
    // and 4 dashes.
    EXPECT_EQ(updated.Settings().buildId.size(), 36u);  // a new one was made up
    // The root folder exists but was never set up as a device, which is reported differently from
    // creating twice.
    EXPECT_THROW(SimulatedDevice(root_.string()), FileNotFoundError);
}

TEST_F(SimulatedDeviceTest, AndroidCallsAnswerFromTheDeviceFolder) {
    SimulatedDevice device(Dev());
    // The handles below live in an inner block. They must all be gone before the count of live
    // handles is checked at the end of the test.
    JavaBridge& java = device.Java();
    {
        JavaClass player(java, engine::kPlayerJavaClass);
        JavaObject activity = player.GetStatic<JavaObject>("currentActivity");
        EXPECT_EQ(activity.Call<std::string>("getPackageCodePath"), device.PackagePath());
        EXPECT_EQ(activity.Call<JavaObject>("getObbDir").Call<std::string>("getAbsolutePath"), device.ObbFolder());
        JavaObject manager = activity.Call<JavaObject>("getPackageManager");
        EXPECT_EQ(manager.Call<JavaObject>("getPackageInfo", "com.example.app", 0).Get<std::int32_t>("versionCode"), 42);
        JavaObject info = manager.Call<JavaObject>("getApplicationInfo", "com.example.app", kGetMetaData);
        EXPECT_EQ(info.Get<JavaObject>("metaData").Call<std::string>("getString", engine::kBuildIdMetaDataKey),
                  "0a1b2c3d-0000-4000-8000-00000000abcd");
        // Asking for an optional string turns a missing key into nullopt, so absence can be told
        // from an empty text.
        EXPECT_EQ(info.Get<JavaObject>("metaData").Call<std::optional<std::string>>("getString", "other"), std::nullopt);
        // The metadata is there only when the flag asks for it: the same call with 0 gives a null
        // object.
        EXPECT_TRUE(manager.Call<JavaObject>("getApplicationInfo", "com.example.app", 0).Get<JavaObject>("metaData").IsNull());
        EXPECT_EQ(JavaError([&] { manager.Call<JavaObject>("getPackageInfo", "com.other", 0); }),
                  "android.content.pm.PackageManager$NameNotFoundException: com.other");

        JavaClass storage(java, kSharedStorageClass);
        EXPECT_EQ(storage.CallStatic<std::string>("root"), device.ContentRoot());
        EXPECT_FALSE(storage.CallStatic<bool>("ready", activity));
        // The device was opened without scripted grants, so the request is answered with a refusal
        // and the state stays false.
        storage.CallStatic("request", activity);  // the user does not grant it
        EXPECT_FALSE(storage.CallStatic<bool>("ready", activity));
        // A default-made JavaObject stands for Java's null.
        EXPECT_EQ(JavaError([&] { storage.CallStatic<bool>("ready", JavaObject()); }),
                  "java.lang.NullPointerException: ready needs an activity");

        EXPECT_EQ(JavaClass(java, kProcessClass).CallStatic<std::int32_t>("myPid"), ::getpid());
        JavaObject statFs = JavaObject::New(java, kStatFsClass, device.PersistentDataPath());
        EXPECT_GT(statFs.Call<std::int64_t>("getAvailableBytes"), 0);
        EXPECT_EQ(JavaError([&] { JavaObject::New(java, kStatFsClass, Dev() + "/none"); }),
                  "java.lang.IllegalArgumentException: Invalid path: " + Dev() + "/none");
        EXPECT_EQ(JavaError([&] { JavaClass(java, "com.tovik_64.vesk.patcher.Missing"); }),
                  "java.lang.ClassNotFoundException: com.tovik_64.vesk.patcher.Missing");
        // The method exists but returns a string; asking for an int must fail as a cast and not
        // give a made-up number.
        EXPECT_EQ(JavaError([&] { activity.Call<int>("getPackageCodePath"); }),
                  "java.lang.ClassCastException: unexpected result type of getPackageCodePath");
        EXPECT_EQ(JavaError([&] { activity.Call("noSuchMethod"); }),
                  "java.lang.NoSuchMethodError: no method noSuchMethod in com.unity3d.player.UnityPlayerActivity");
    }
    // Each handle gives back its reference when it is destroyed, so a count above zero here means
    // a leak in the bridge.
    EXPECT_EQ(java.LiveHandles(), 0u);
}

TEST_F(SimulatedDeviceTest, GrantsAreScriptedAndRemembered) {
    {
        // The grants are a script of what the user will agree to, not a state: nothing counts as
        // granted until the app asks for it.
        SimulatedDevice device(Dev(), {.grants = {kStorageGrant, kReadExternalStorage}});
        JavaClass player(device, engine::kPlayerJavaClass);
        JavaObject activity = player.GetStatic<JavaObject>("currentActivity");
        JavaClass(device, kSharedStorageClass).CallStatic("request", activity);
        // The storage request just made covers shared storage only; the runtime permission has to
        // be asked for separately.
        EXPECT_FALSE(device.HasUserAuthorizedPermission(kReadExternalStorage));
        device.RequestUserPermission(kReadExternalStorage);
        // This permission is not in the script, so asking for it is the same as the user saying
        // no.
        device.RequestUserPermission("android.permission.CAMERA");
        EXPECT_TRUE(device.HasUserAuthorizedPermission(kReadExternalStorage));
        EXPECT_FALSE(device.HasUserAuthorizedPermission("android.permission.CAMERA"));
    }
    // Opened with no script at all, so both answers can come only from what the first object
    // stored in the folder.
    SimulatedDevice next(Dev());
    EXPECT_TRUE(next.Settings().storageAccess);
    EXPECT_TRUE(next.HasUserAuthorizedPermission(kReadExternalStorage));
}

// Starts an activity the way the app does: a new intent with a class name,
// flags and extras, given to the current activity.
void Start(SimulatedDevice& device, const std::string& activityClass,
           const std::function<void(JavaObject&)>& extras) {
    // The extras are filled in before startActivity, because the activity reads its intent at the
    // start. The handles are released on return, which the restart test relies on when it counts
    // them.
    JavaClass player(device, engine::kPlayerJavaClass);
    JavaObject activity = player.GetStatic<JavaObject>("currentActivity");
    JavaObject intent = JavaObject::New(device, kIntentClass);
    intent.Call<JavaObject>("setClassName", activity, activityClass);
    extras(intent);
    activity.Call("startActivity", intent);
}

TEST_F(SimulatedDeviceTest, RestartEndsTheProcessWithTheRunnersCode) {
    SimulatedDevice device(Dev());
    Start(device, kRestartActivity, [](JavaObject& i) {
        i.Call<JavaObject>("addFlags", kFlagActivityNewTask);
        // The id of another process: the restart activity must not end this one, so no exit code
        // is set.
        i.Call<JavaObject>("putExtra", "pid", static_cast<std::int32_t>(::getpid() + 1));
    });
    EXPECT_FALSE(device.ExitCode());
    Start(device, kRestartActivity, [&](JavaObject& i) {
        i.Call<JavaObject>("addFlags", kFlagActivityNewTask);
        i.Call<JavaObject>("putExtra", "pid", JavaClass(device, kProcessClass).CallStatic<std::int32_t>("myPid"));
    });
    // The end of the process is simulated. The device only records the code, and the test carries
    // on to read it.
    EXPECT_EQ(device.ExitCode(), kRestartExitCode);
    // Only the start of the message is compared, as the rest may hold details of the intent.
    EXPECT_EQ(JavaError([&] { Start(device, "com.tovik_64.vesk.patcher.Nope", [](JavaObject&) {}); }).rfind(
                  "android.content.ActivityNotFoundException", 0),
              0u);
    EXPECT_EQ(device.LiveHandles(), 0u);
}

TEST_F(SimulatedDeviceTest, FolderPickerCopiesGameDataAndReportsThroughTheStatusFile) {
    fs::path game;
    {
        // A short-lived device turns the path as Android sees it into the real path below the
        // device folder, where the test can create files.
        SimulatedDevice probe(Dev());
        game = probe.LocalPath("/storage/emulated/0/Download/Ovrasand_Data");
    }
    fs::create_directories(game / "Managed" / "sub");
    fs::create_directories(game / "Mono");
    // Of these six files three are game data. A text file in Managed, an assembly in a subfolder
    // of it and the Mono folder are to be left out, and so is the link made below.
    for (const char* f : {"level0", "sharedassets0.assets", "Managed/Assembly-CSharp.dll", "Managed/readme.txt",
                          "Managed/sub/x.dll", "Mono/y.dll"})
        core::WriteTextFile((game / f).string(), f);
    fs::create_symlink(root_ / "assets" / "bin.txt", game / "linked");

    struct Case {
        std::optional<std::string> picked;
        std::string status;  // the final text begins with this
    };
    // One case for each way the picker can end: a copy, nothing picked, a path that climbs out of
    // shared storage with "..", and a folder that does not exist.
    std::vector<Case> cases{
        {"/storage/emulated/0/Download/Ovrasand_Data", "done 3 files"},
        {std::nullopt, "cancelled"},
        {"/storage/emulated/0/../../../assets", "failed: Not a shared-storage path"},
        {"/storage/emulated/0/Download/Missing", "failed: no folder"},
    };
    for (const Case& c : cases) {
        SimulatedDevice device(Dev(), {.pickedFolder = c.picked});
        std::string target = device.PersistentDataPath() + "/game";
        // The app's own text stands in the file before the picker starts, so a picker that
        // reported nothing would leave "waiting for folder" and fail the case.
        core::WriteTextFile(target + ".status", "waiting for folder");
        Start(device, kGameFolderActivity, [&](JavaObject& i) { i.Call<JavaObject>("putExtra", "targetDir", target); });
        // The picker may still be working when startActivity returns, so the status is final only
        // after this wait.
        device.WaitForPicker();
        std::string status = core::ReadTextFile(target + ".status");
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
        if (c.status.starts_with("done")) {
            std::vector<std::string> copied;
            for (const auto& e : fs::recursive_directory_iterator(target))
                if (e.is_regular_file()) copied.push_back(e.path().lexically_relative(target).string());
            // Directory iteration has no fixed order. Sorting by bytes puts the capital M of
            // "Managed" before "level0".
            std::sort(copied.begin(), copied.end());
            EXPECT_EQ(copied, (std::vector<std::string>{"Managed/Assembly-CSharp.dll", "level0", "sharedassets0.assets"}));
        }
    }
    // The picker only ever writes into the app's own data folder.
    SimulatedDevice device(Dev());
    // Refused are shared storage, the data folder itself rather than something in it, a path that
    // starts inside and leaves through "..", and a folder outside the device.
    for (std::string target : {device.SharedStorage(), device.PersistentDataPath(), device.PersistentDataPath() + "/../x",
                               root_.string() + "/elsewhere"}) {
        // The refusal is thrown out of startActivity itself, so here there is no picker to wait
        // for and no status to read.
        EXPECT_EQ(JavaError([&] {
                      Start(device, kGameFolderActivity,
                            [&](JavaObject& i) { i.Call<JavaObject>("putExtra", "targetDir", target); });
                  }).rfind("java.lang.SecurityException", 0),
                  0u)
            << target;
    }
    EXPECT_TRUE(fs::exists(game / "level0"));
}

// The picker's copy ended by a kill at each moment where the game folder
// changes, and once in the middle of writing "level0": the app takes a
// folder with "level0" for a whole copy, so that file is there only when
// every other file is.
TEST_F(SimulatedDeviceTest, FolderPickerPutsLevel0InPlaceOnlyOnceTheCopyIsWhole) {
    const std::string picked = "/storage/emulated/0/Download/Ovrasand_Data";
    fs::path source, target;
    {
        SimulatedDevice probe(Dev());
        source = probe.LocalPath(picked);
        target = probe.PersistentDataPath() + "/game";
    }
    fs::create_directories(source / "Managed");
    // level0 is 2 MiB, while the other files hold just their own names. A limit of 1 MiB per file
    // therefore stops the copy inside level0 and nowhere else.
    core::WriteTextFile((source / "level0").string(), std::string(2 << 20, '0'));
    for (const char* f : {"app.info", "sharedassets0.assets", "Managed/A.dll", "Managed/B.dll"})
        core::WriteTextFile((source / f).string(), f);
    const auto whole = vesk::testing::FolderContents(source);
    // Each run replaces a whole earlier copy.
    auto pick = [&](std::function<void()> step) {
        // The target starts as a full copy, level0 included, so a level0 left over from it would
        // be noticed if the picker removed it too late.
        fs::remove_all(target);
        fs::copy(source, target, fs::copy_options::recursive);
        // The copy runs in a child because it is meant to die. With a step the child has no size
        // limit; without one it gets 1 MiB, and the system ends it with SIGXFSZ at the write that
        // goes past.
        return vesk::testing::RunInChild(
            [&] {
                SimulatedDevice device(Dev(), {.pickedFolder = picked, .pickerStep = step});
                Start(device, kGameFolderActivity, [&](JavaObject& i) { i.Call<JavaObject>("putExtra", "targetDir", target.string()); });
                device.WaitForPicker();
            },
            step ? std::nullopt : std::optional<std::uint64_t>(1 << 20));
    };

    vesk::testing::ChildEnd end = pick({});
    ASSERT_EQ(end.signal, SIGXFSZ);
    // The earlier copy's level0 is already gone and the new one is still under its ".part" name,
    // cut at exactly the limit, so the app sees no game here.
    EXPECT_FALSE(fs::exists(target / "level0"));
    EXPECT_EQ(fs::file_size(target / "level0.part"), std::uintmax_t{1} << 20);

    int wholeSeen = 0;
    // Each round kills one moment later than the round before, until a run has fewer moments than
    // killAt and ends by itself.
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE(killAt);
        int steps = 0;
        end = pick([&] {
            // With killAt 0 the child dies at its first moment; with 3 it passes moments 0, 1 and
            // 2 and dies at the fourth.
            if (steps++ == killAt) vesk::testing::KillThisProcess();
        });
        if (end.exitCode) {
            // Past the last moment: old scene and old copy removed, five files, the rename.
            EXPECT_EQ(end.exitCode, 0);
            // There are eight moments, numbered 0 to 7, so killAt 8 is the first that is never
            // reached. A change to the number of files or steps must be matched here.
            EXPECT_EQ(killAt, 2 + 5 + 1);
            break;
        }
        ASSERT_EQ(end.signal, SIGKILL);
        // The rule under test: wherever the kill fell, a visible level0 means that names and
        // contents equal the source.
        if (fs::exists(target / "level0")) {
            EXPECT_TRUE(vesk::testing::FolderContents(target) == whole);
            ++wholeSeen;
        }
    }
    // Exactly one kill finds level0 in place. With zero the check in the loop would never have
    // run; with more, level0 would be visible at further moments.
    EXPECT_EQ(wholeSeen, 1);
    EXPECT_TRUE(vesk::testing::FolderContents(target) == whole);
}

// A game file swapped for a link to one of the app's private files while
// the picker copies: the link is refused rather than copied through, and the
// failed copy leaves no game folder behind.
TEST_F(SimulatedDeviceTest, FolderPickerRefusesAFileSwappedForALinkDuringTheCopy) {
    const std::string picked = "/storage/emulated/0/Download/Ovrasand_Data";
    fs::path source, target, secret;
    {
        SimulatedDevice probe(Dev());
        source = probe.LocalPath(picked);
        target = probe.PersistentDataPath() + "/game";
        secret = probe.PersistentDataPath() + "/private.txt";
    }
    const std::vector<std::string> files{"level0", "app.info", "sharedassets0.assets", "Managed/A.dll"};
    fs::create_directories(source / "Managed");
    // Each file holds its own name, so the contents differ from one another and from the private
    // file.
    for (const std::string& f : files) core::WriteTextFile((source / f).string(), f);
    core::WriteTextFile(secret.string(), "private bytes");
    bool swapped = false;
    auto step = [&] {
        // The first moment with a file in: every file not in yet becomes a link.
        if (swapped || !fs::exists(target) || vesk::testing::FolderContents(target).empty()) return;
        swapped = true;
        for (const std::string& f : files) {
            // A file already copied, or being written under its ".part" name, is left alone:
            // swapping its source now might go unnoticed.
            if (fs::exists(target / f) || fs::exists(target / (f + ".part"))) continue;
            fs::remove(source / f);
            fs::create_symlink(secret, source / f);
        }
    };
    SimulatedDevice device(Dev(), {.pickedFolder = picked, .pickerStep = step});
    Start(device, kGameFolderActivity, [&](JavaObject& i) { i.Call<JavaObject>("putExtra", "targetDir", target.string()); });
    device.WaitForPicker();
    // Without a swap the checks below would say nothing about links, so the test stops here.
    ASSERT_TRUE(swapped);
    const std::string status = core::ReadTextFile(target.string() + ".status");
    // Which link the picker meets first depends on its order of copying, so only the folder before
    // the name and the reason after it are compared.
    EXPECT_TRUE(status.starts_with("failed: '" + source.string() + "/")) << status;
    EXPECT_TRUE(status.ends_with("' is a link, which is not followed.")) << status;
    EXPECT_FALSE(fs::exists(target));
    // The private file must not have been written through the link either.
    EXPECT_EQ(core::ReadTextFile(secret.string()), "private bytes");
}

TEST_F(SimulatedDeviceTest, SharedStoragePathsStayInsideTheDevice) {
    SimulatedDevice device(Dev());
    std::string storage = device.SharedStorage();
    EXPECT_EQ(device.LocalPath("/storage/emulated/0"), storage);
    EXPECT_EQ(device.LocalPath("/storage/emulated/0/"), storage);
    // The ".." is resolved within the path text: no folder "a" was made here, and the result is
    // still Download/b.
    EXPECT_EQ(device.LocalPath("/storage/emulated/0/Download/a/../b"), storage + "/Download/b");
    // The second path goes into "a", back out, and then above the storage root.
    // "/storage/emulated/01" shares the leading characters with the root but is another folder, so
    // a bare prefix test would let it in.
    for (const char* bad : {"/storage/emulated/0/..", "/storage/emulated/0/a/../../x", "/storage/emulated/01", "/etc", ""})
        EXPECT_THROW(device.LocalPath(bad), InvalidDataError) << bad;
}

TEST_F(SimulatedDeviceTest, PlayerMountsTheExpansionFileOfTheInstalledBuild) {
    SimulatedDevice device(Dev());
    // No expansion file exists yet, so the streaming assets are those of the package.
    EXPECT_EQ(device.Application().streamingAssetsPath, "jar:file://" + device.PackagePath() + "!/assets");
    EXPECT_EQ(device.Application().persistentDataPath, device.PersistentDataPath());
    EXPECT_EQ(device.Application().identifier, "com.example.app");
    // Builds an expansion file marked for one build: the marker is an empty entry in assets whose
    // name is the build id.
    auto makeObb = [&](const std::string& buildId) {
        fs::path src = root_ / "obb";
        fs::remove_all(src);
        fs::create_directories(src / "assets");
        core::WriteTextFile((src / "assets" / buildId).string(), "");
        core::WriteTextFile((src / "assets" / "vesk-game.txt").string(), "1|");
        // zip adds to an archive that is already there, so without this the earlier build's marker
        // would remain in the new file.
        fs::remove(device.ObbPath());
        std::string command = "cd " + src.string() + " && zip -q -0 " + device.ObbPath() + " assets/" + buildId +
                              " assets/vesk-game.txt";
        // A failed assertion only leaves the lambda, not the test, so the checks after the call
        // still run.
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    makeObb("11111111-0000-4000-8000-00000000abcd");
    // The file has the right name and place but carries another build's id, so it must not be
    // mounted.
    EXPECT_FALSE(device.ObbMounted());
    makeObb("0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_TRUE(device.ObbMounted());
    // The same device object now points into the expansion file: the path follows what is on disk
    // and was not fixed when the device was opened.
    EXPECT_EQ(device.Application().streamingAssetsPath, "jar:file://" + device.ObbPath() + "!/assets");
}

}  // namespace
}  // namespace vesk::android
