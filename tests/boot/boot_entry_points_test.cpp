/*
 * Boots a simulated device through to the menu with the real Mono interpreter and a headless
 * player, then checks what the boot left behind. The test lays out package assets, an expansion
 * file and an imported game on disk, registers the boot with the player and starts it. It waits
 * for the preloader and runs three frames. The checks then cover the end state, the preloader's
 * messages and the files in the content folder.
 */
#include "boot/boot_entry_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "boot_device.h"
#include "boot_test_support.h"
#include "core/files.h"
#include "platform/engine/headless_player.h"
#include "platform/runtime/mono_interpreter.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::MatchesRegex;

std::string Fixture(const std::string& name) { return std::string(VESK_GAME_FIXTURES) + "/" + name; }

class EntryPointsTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        cwd_ = fs::current_path();
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow, before the base class tears down.
    void TearDown() override {
        fs::current_path(cwd_);
        ScratchTest::TearDown();
    }
    // The parent folders are made first because copy_file does not create them; it throws if the
    // target already exists.
    void CopyFixture(const std::string& name, const std::string& relative) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        fs::copy_file(Fixture(name), Path(relative));
    }
    fs::path cwd_;
};

// A third start: the expansion file is mounted, so the worker loads the
// game, its mod library and the bridge, and the launcher opens the menu.
TEST_F(EntryPointsTest, AConvertedGameBootsIntoTheMenu) {
    CopyFixture("VESKMobile.dll", "assets/vesk-shell/vesk/VESKMobile.dll.bytes");
    Put("assets/vesk-shell/vesk/patch-revision.txt", "r1");
    Put("assets/vesk-shell/aot/list.txt", "BootGameLib\n");
    CopyFixture("BootGameLib.dll", "assets/vesk-shell/aot/BootGameLib.bytes");
    Put("assets/vesk-shell/aot/load-order.txt", "BootGameOne\n");
    // The package is built from the assets folder, so the files above must be in place before this
    // call.
    auto device = testing::MakeBootDevice(Path("device"), Path("assets"), true);
    // The same build id as in the device's settings, so the expansion file belongs to this
    // package.
    testing::WriteConvertedObb(*device, testing::kBuildId);
    const std::string managed = device->PersistentDataPath() + "/game/Managed/";
    fs::create_directories(managed);
    fs::copy_file(Fixture("BootGameOne.dll"), managed + "BootGameOne.dll");
    // Plain text is enough here: the load order names just BootGameOne, and the message checked
    // below counts 1 game dll.
    core::WriteTextFile(managed + "Assembly-CSharp.dll", "the game's code");
    fs::create_directories(device->ContentRoot() + "/Mods/lib");
    fs::copy_file(Fixture("BootGameLib.dll"), device->ContentRoot() + "/Mods/lib/BootGameLib.dll");

    engine::HeadlessPlayerOptions options;
    options.application = device->Application();
    engine::HeadlessPlayer player(options);
    for (int i = 0; i < 2; ++i) player.SetScene(i, "Scene" + std::to_string(i), [](engine::Engine&) {});
    BootEntryPoints boot(player, *device, runtime::MonoInterpreter::Shared());
    boot.Register(player);
    player.Start();
    // Waiting for the worker first keeps the number of frames needed below independent of how long
    // the loading takes.
    boot.Preloader().Join();
    for (int i = 0; i < 3; ++i) player.RunFrame();

    BootPreloader& preloader = boot.Preloader();
    EXPECT_EQ(preloader.Problem(), std::nullopt);
    EXPECT_TRUE(preloader.GameLoaded);
    EXPECT_TRUE(boot.Launcher().Started());
    EXPECT_TRUE(boot.Launcher().MenuShown());
    EXPECT_EQ(player.ActiveScene().buildIndex, 1);
    EXPECT_EQ(preloader.Stage(), "Opening menu");

    auto messages = preloader.TakeMessages();
    EXPECT_THAT(messages, Contains("aot metadata 1 loaded, 0 failed"));
    EXPECT_THAT(messages, Contains("  loaded BootGameLib for BootGameOne.dll"));
    EXPECT_THAT(messages, Contains(MatchesRegex("loaded 1 game dlls in [0-9]+ms")));
    EXPECT_THAT(messages, Contains(MatchesRegex("read metadata in [0-9]+ms, game ok")));
    // The bridge in this package has no resolver for registered mods.
    EXPECT_THAT(messages, Contains(::testing::StartsWith("  couldn't load registered mod dlls: ")));
    const std::string mirror = device->ContentRoot() + "/Ovrasand_Data/Managed/";
    EXPECT_TRUE(fs::is_regular_file(mirror + "BootGameOne.dll"));
    EXPECT_TRUE(fs::is_regular_file(mirror + "VESKMobile.dll"));
    EXPECT_TRUE(fs::is_regular_file(mirror + ".vesk-originals"));
    EXPECT_TRUE(fs::is_regular_file(device->ContentRoot() + "/Logs/vesk-log.txt"));
}

}  // namespace
}  // namespace vesk::boot
