/*
 * Drives the launcher frame by frame on a headless player and checks when the managed startup
 * hooks run and when the menu scene opens. The fixture installs the launcher from a load-time
 * callback, which puts its step into the player loop. A test then marks the preload as finished by
 * hand and runs frames, and the launcher reacts in its step. The hooks note their names in a
 * managed static string, so the order of events can be read from it.
 */
#include "boot/boot_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "boot_fakes.h"
#include "boot_test_support.h"
#include "core/files.h"
#include "platform/engine/engine_names.h"
#include "platform/engine/headless_player.h"
#include "platform/runtime/mono_interpreter.h"

namespace vesk::boot {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// EngineAttributes.dll goes into the interpreter ahead of the fixture asked for, and again on each
// later call.
std::shared_ptr<runtime::Assembly> LoadFixture(const std::string& name) {
    auto& runtime = runtime::MonoInterpreter::Shared();
    runtime.LoadAssembly(core::ReadFile(std::string(VESK_BOOT_FIXTURES) + "/EngineAttributes.dll"));
    return runtime.LoadAssembly(core::ReadFile(std::string(VESK_BOOT_FIXTURES) + "/" + name));
}

// Loaded on first use and kept for the process, so the tests share one copy and its managed
// statics.
const runtime::Assembly& Bridge() {
    static auto bridge = LoadFixture("VESKMobile.dll");
    return *bridge;
}

runtime::Value Static(const runtime::Assembly& assembly, const std::string& type, const std::string& field) {
    return assembly.GetType(type)->FindField(field)->Get();
}

class LauncherTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        player_ = std::make_unique<engine::HeadlessPlayer>(engine::HeadlessPlayerOptions{});
        // Scene 0 is the one before the menu, 1 is the menu, and 2 is there for a later load.
        // Their builders are empty because just the index and name matter.
        for (int i = 0; i < 3; ++i)
            player_->SetScene(i, "Scene" + std::to_string(i), [](engine::Engine&) {});
        preloader_ = std::make_unique<BootPreloader>(*player_, java_, loading_);
        launcher_ = std::make_unique<BootLauncher>(*player_, *preloader_);
        // The callback looks up launcher_ when it runs, so the launcher must be alive whenever the
        // player fires it.
        player_->AddLoadTimeCallback(engine::LoadType::BeforeSplashScreen, [this] { launcher_->Install(); });
        auto fs = Bridge().GetType("MobileFileSystem");
        // Managed statics outlive a test: a running import or a list of calls left by one would
        // change the outcome of the next.
        fs->FindField("ImportRunning")->Set(false);
        Bridge().GetType("Trace")->FindField("Calls")->Set(std::string());
    }
    // Taken down in the reverse of the order in which they were made, since the launcher is built
    // on the preloader and both are built on the player.
    void TearDown() override {
        launcher_.reset();
        preloader_.reset();
        player_.reset();
        ScratchTest::TearDown();
    }
    // The preload as it ends with the game loaded.
    void GameReady(std::shared_ptr<runtime::Assembly> bridge) {
        preloader_->MobileAssembly = std::move(bridge);
        preloader_->GameLoaded = true;
        preloader_->MarkDone();
    }
    std::string Calls() const { return std::get<std::string>(Static(Bridge(), "Trace", "Calls")); }
    // Keeps one log type and the lines with the boot's own prefix, so that other output of the
    // player cannot upset the exact comparisons.
    std::vector<std::string> Lines(engine::LogType type) const {
        std::vector<std::string> lines;
        for (const auto& line : player_->log().Lines())
            if (line.type == type && line.message.starts_with("[VESK] ")) lines.push_back(line.message);
        return lines;
    }
    int BuildIndex() const { return player_->ActiveScene().buildIndex; }

    testing::NoJava java_;
    testing::NoLoading loading_;
    std::unique_ptr<engine::HeadlessPlayer> player_;
    std::unique_ptr<BootPreloader> preloader_;
    std::unique_ptr<BootLauncher> launcher_;
};

// Gives the shared pointer that the preloader takes, as Bridge() returns a plain reference. The
// list is fetched before the loop body calls Bridge(), so the bridge must be loaded already, which
// SetUp sees to. Without a match the result is null.
std::shared_ptr<runtime::Assembly> SharedBridge() {
    for (auto& assembly : runtime::MonoInterpreter::Shared().LoadedAssemblies())
        if (assembly->Name() == Bridge().Name()) return assembly;
    return nullptr;
}

TEST_F(LauncherTest, InstallAppendsOneStepToTheUpdatePhase) {
    player_->Start();
    // Starting the player has installed the step through the callback already, so this is the
    // second call and must add nothing.
    launcher_->Install();
    auto loop = player_->GetPlayerLoop();
    auto update = std::find_if(loop.subSystemList.begin(), loop.subSystemList.end(),
                               [](const auto& s) { return s.type == engine::kUpdatePhase; });
    ASSERT_NE(update, loop.subSystemList.end());
    EXPECT_EQ(update->subSystemList.back().type, BootLauncher::LoopTag);
    // Counted over each phase of the loop and not just the update phase, so a second step put
    // elsewhere would show as well.
    long steps = 0;
    for (const auto& phase : loop.subSystemList)
        steps += std::count_if(phase.subSystemList.begin(), phase.subSystemList.end(),
                               [](const auto& s) { return s.type == BootLauncher::LoopTag; });
    EXPECT_EQ(steps, 1);

    // A loop without the update phase is set back unchanged.
    engine::HeadlessPlayer bare{engine::HeadlessPlayerOptions{}};
    engine::PlayerLoopSystem plain{"", {{engine::kEarlyUpdatePhase, {}, nullptr}}, nullptr};
    bare.SetPlayerLoop(plain);
    BootLauncher other(bare, *preloader_);
    other.Install();
    ASSERT_EQ(bare.GetPlayerLoop().subSystemList.size(), 1u);
    EXPECT_TRUE(bare.GetPlayerLoop().subSystemList[0].subSystemList.empty());
}

TEST_F(LauncherTest, WithoutTheGameLoadedNothingIsLaunched) {
    preloader_->MobileAssembly = SharedBridge();
    // The bridge is there and the preload is done, but GameLoaded is still false, and that has to
    // keep the launcher from starting.
    preloader_->MarkDone();
    for (int i = 0; i < 5; ++i) player_->RunFrame();
    EXPECT_FALSE(launcher_->Started());
    EXPECT_EQ(BuildIndex(), 0);
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(Lines(engine::LogType::Log).empty());
}

TEST_F(LauncherTest, InitialisersRunAroundTheMenuLoad) {
    std::vector<std::string> raised;
    // Notes the menu state together with the hooks run so far, so a single string shows what had
    // happened when the event was raised.
    launcher_->SubscribeMenuStarted([&] { raised.push_back((launcher_->MenuShown() ? "shown " : "hidden ") + Calls()); });
    int dropped = launcher_->SubscribeMenuStarted([&] { raised.push_back("unsubscribed"); });
    launcher_->UnsubscribeMenuStarted(dropped);
    player_->Start();
    // The preload is not marked as done yet, so this frame must pass without a launch.
    player_->RunFrame();
    EXPECT_FALSE(launcher_->Started());

    GameReady(SharedBridge());
    player_->RunFrame();
    EXPECT_TRUE(launcher_->Started());
    // Declared static parameterless ones, in reflection order; those meant for
    // after the scene load wait; a failing one does not stop the rest.
    EXPECT_EQ(Calls(), "Early;Failing;Inherited;Own;");
    auto errors = Lines(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("[VESK] startup hook MobileStartup.Failing failed: "
                                      "System.InvalidOperationException: hook broke"));
    // No import: the menu is asked for in the same frame.
    EXPECT_EQ(preloader_->Stage(), "Opening menu");
    EXPECT_THAT(Lines(engine::LogType::Log), ElementsAre("[VESK] loading menu"));
    EXPECT_TRUE(raised.empty());

    // The load asked for in the previous frame takes effect in this one. The hooks meant for after
    // the scene load run before the event is raised, as the recorded string shows.
    player_->RunFrame();
    EXPECT_EQ(BuildIndex(), 1);
    EXPECT_TRUE(launcher_->MenuShown());
    EXPECT_THAT(raised, ElementsAre("shown Early;Failing;Inherited;Own;AfterScene;LateToo;"));

    // Later loads only log their line.
    player_->LoadSceneAsync(0, engine::LoadSceneMode::Single);
    player_->RunFrame();
    player_->LoadSceneAsync(2, engine::LoadSceneMode::Single);
    player_->RunFrame();
    EXPECT_EQ(raised.size(), 1u);
    EXPECT_EQ(Calls(), "Early;Failing;Inherited;Own;AfterScene;LateToo;");
    EXPECT_THAT(Lines(engine::LogType::Log),
                ElementsAre("[VESK] loading menu", "[VESK] scene loaded: Scene1", "[VESK] scene loaded: Scene0",
                            "[VESK] scene loaded: Scene2"));
}

TEST_F(LauncherTest, AnImportHoldsTheMenuAndItsStatusBecomesTheStage) {
    // The log has to be running before the stage first changes, because the changes are read back
    // from its file at the end.
    preloader_->AppLog().Start(Path("app"));
    auto fs = Bridge().GetType("MobileFileSystem");
    auto status = fs->FindProperty("ImportStatus");
    fs->FindField("ImportRunning")->Set(true);
    player_->Start();
    GameReady(SharedBridge());
    // Four frames make two changes of the stage: "A" sets it, the second "A" repeats it, the empty
    // text leaves it alone and "B" replaces it. The scene stays at 0 throughout because the import
    // is still running.
    for (const char* text : {"A", "A", "", "B"}) {
        status->Set(std::string(text));
        player_->RunFrame();
        EXPECT_EQ(BuildIndex(), 0);
    }
    EXPECT_EQ(preloader_->Stage(), "B");
    fs->FindField("ImportRunning")->Set(false);
    // The first frame after the import asks for the menu, and the next one shows it.
    player_->RunFrame();
    EXPECT_EQ(preloader_->Stage(), "Opening menu");
    player_->RunFrame();
    EXPECT_EQ(BuildIndex(), 1);

    // Each change of the stage is one line of the app log.
    std::vector<std::string> stages;
    std::string log = core::ReadTextFile(Path("app/vesk-log.txt"));
    // A line is cut after its first "] ", so "[x] A" gives "A". Just the three texts of interest
    // are kept, since the log may hold other lines; a last line without a line end is not read.
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        auto close = line.find("] ");
        if (line.starts_with("[") && close != std::string::npos) {
            std::string text = line.substr(close + 2);
            if (text == "A" || text == "B" || text == "Opening menu") stages.push_back(text);
        }
    }
    EXPECT_THAT(stages, ElementsAre("A", "B", "Opening menu"));
}

TEST_F(LauncherTest, ABridgeWithBrokenTypesAndNoImportStateStillOpensTheMenu) {
    auto partly = LoadFixture("PartlyBridge.dll");
    player_->Start();
    // This bridge has no import state to ask for, which counts as no import running, so a single
    // frame is enough to ask for the menu.
    GameReady(partly);
    player_->RunFrame();
    // The hook of a type that can still be loaded runs in spite of the broken ones, and they do
    // not become a problem of the boot.
    EXPECT_EQ(std::get<std::string>(Static(*partly, "SurvivingHooks", "Calls")), "Kept;");
    EXPECT_EQ(preloader_->Problem(), std::nullopt);
    EXPECT_EQ(preloader_->Stage(), "Opening menu");
    player_->RunFrame();
    EXPECT_EQ(BuildIndex(), 1);
}

TEST_F(LauncherTest, AFailedLaunchIsAProblemAndIsNotTriedAgain) {
    player_->Start();
    // The game counts as loaded but there is no bridge, so the launch begins and then fails.
    GameReady(nullptr);
    for (int i = 0; i < 3; ++i) player_->RunFrame();
    // Started tells that a launch was attempted, not that it succeeded.
    EXPECT_TRUE(launcher_->Started());
    EXPECT_EQ(preloader_->Problem(), "Could not open the menu: InvalidDataError: The bridge assembly is not loaded.");
    EXPECT_EQ(BuildIndex(), 0);
    // The failure came before the menu was asked for, so the stage never moved on to "Opening
    // menu".
    EXPECT_EQ(preloader_->Stage(), "Starting");
}

}  // namespace
}  // namespace vesk::boot
