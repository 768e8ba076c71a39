/*
 * Runs small scripted scenes in a headless player and compares what comes out, frame by frame,
 * with exact expected sequences. The tests register a builder for scene 0, and that builder
 * attaches behaviours which write their callbacks, with the frame number, into a list or into
 * their own fields. Time moves by a fixed step per RunFrame, so waits, sound and clock values can
 * be stated as plain numbers. Other tests use the same player for taps on a scripted screen, an
 * edited player loop, scene changes, logging and transforms. A last test reads JSON records
 * without a player.
 */
#include "platform/engine/headless_player.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.h"
#include "platform/engine/audio.h"
#include "platform/engine/json_record.h"

namespace vesk::engine {
namespace {

using Calls = std::vector<std::string>;

// Records every callback it gets, with the frame it came in.
class Recorder : public Behaviour {
public:
    // The list is held by reference, so it must outlive the component. The tests declare it before
    // the player, which is therefore destroyed first.
    Recorder(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}
    void Awake() override { Note("Awake"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnGUI() override {
        // Anything that is not a layout pass is noted as Repaint, so this recorder suits frames
        // without taps, where no input pass occurs.
        Note(engine().GUI().CurrentEvent() == GuiEvent::Layout ? "Layout" : "Repaint");
    }
    void OnDestroy() override { Note("OnDestroy"); }

private:
    // The frame number is read at the moment of the call, so an entry shows both the order and the
    // frame, such as "a Awake 0" for a call made before the first frame.
    void Note(const std::string& what) {
        calls_.push_back(name_ + " " + what + " " + std::to_string(engine().Time().frameCount));
    }
    std::string name_;
    Calls& calls_;
};

TEST(HeadlessPlayer, DrivesBehaviourCallbacksInFrameOrder) {
    Calls calls;
    HeadlessPlayer player({});
    player.SetScene(0, "Loader", [&](Engine& e) {
        e.CreateGameObject("a")->AddComponent<Recorder>("a", calls);
        e.CreateGameObject("b")->AddComponent<Recorder>("b", calls);
    });
    // Start builds scene 0 and wakes its components while the frame count is still 0. Their Start
    // callbacks wait for the first frame.
    player.Start();
    EXPECT_EQ(calls, (Calls{"a Awake 0", "b Awake 0"}));
    calls.clear();
    player.RunFrame();
    player.RunFrame();
    // A phase runs over both objects before the next phase begins, so "a" and "b" alternate inside
    // a phase. Start appears in frame 1 alone, ahead of the first Update.
    EXPECT_EQ(calls, (Calls{"a Start 1", "b Start 1", "a Update 1", "b Update 1", "a LateUpdate 1", "b LateUpdate 1",
                            "a Layout 1", "b Layout 1", "a Repaint 1", "b Repaint 1",
                            "a Update 2", "b Update 2", "a LateUpdate 2", "b LateUpdate 2",
                            "a Layout 2", "b Layout 2", "a Repaint 2", "b Repaint 2"}));
    calls.clear();
    // A switched-off object gets no calls; a destroyed one its last.
    auto objects = player.Objects();
    // The list fetched above is a copy, so its indexes stay valid while objects are switched off
    // and destroyed.
    objects[1]->SetActive(false);
    player.Destroy(objects[0]);
    player.RunFrame();
    // OnDestroy carries frame 2 although a third frame was run, because it is called before the
    // counter moves on.
    EXPECT_EQ(calls, (Calls{"a OnDestroy 2"}));
    // The switched-off object still belongs to the scene and is counted; the destroyed one is
    // gone.
    EXPECT_EQ(player.Objects().size(), 1u);
}

TEST(HeadlessPlayer, ClockAdvancesByTheFrameStepAndTimeScale) {
    HeadlessPlayer player({.frameSeconds = 0.02});
    player.Start();
    player.RunFrame();
    player.SetTimeScale(0.5);
    player.RunFrame();
    const FrameTime& t = player.Time();
    // Two steps of 0.02 s, the second at half speed: scaled time is 0.02 + 0.01 = 0.03, while real
    // time is 0.02 + 0.02 = 0.04.
    EXPECT_EQ(t.frameCount, 2);
    EXPECT_DOUBLE_EQ(t.unscaledDeltaTime, 0.02);
    EXPECT_DOUBLE_EQ(t.deltaTime, 0.01);
    EXPECT_DOUBLE_EQ(t.time, 0.03);
    EXPECT_DOUBLE_EQ(t.realtimeSinceStartup, 0.04);
}

// Runs one routine through both kinds of wait and notes the frame in which each stretch begins.
// The notes live in the component, so a test that holds a shared pointer can read them even after
// the object is destroyed.
class Waiter : public Behaviour {
public:
    Calls log;
    bool fail = false;
    // The routine runs inside this call up to its first wait, which is why "begin" falls in the
    // same frame as Start.
    void Start() override { StartRoutine(Run()); }
    Routine Run() {
        Note("begin");
        co_await NextFrame{};
        Note("next frame");
        co_await WaitRealtime{0.5};
        Note("half a second");
        // The flag is read here, in the middle of the routine, so a test may set it at any time
        // before the half second is over.
        if (fail) throw InvalidDataError("routine broke");
        co_await NextFrame{};
        Note("end");
    }

private:
    void Note(const std::string& what) { log.push_back(what + " " + std::to_string(engine().Time().frameCount)); }
};

TEST(HeadlessPlayer, RoutinesResumeOnceAFrameAndAfterRealTimeWaits) {
    HeadlessPlayer player({.frameSeconds = 0.1});
    std::shared_ptr<Waiter> waiter;
    // No explicit Start is needed: the first RunFrame builds the scene as well, and the routine
    // begins in frame 1.
    player.SetScene(0, "s", [&](Engine& e) { waiter = e.CreateGameObject("w")->AddComponent<Waiter>(); });
    for (int i = 0; i < 10; ++i) player.RunFrame();
    // Started in frame 1 (which ran up to the first wait), then frame 2;
    // the half second from t=0.2 is over at t=0.7, frame 7.
    EXPECT_EQ(waiter->log, (Calls{"begin 1", "next frame 2", "half a second 7", "end 8"}));
}

TEST(HeadlessPlayer, FailingRoutineEndsAndGoesToTheLog) {
    HeadlessPlayer player({.frameSeconds = 0.1});
    std::shared_ptr<Waiter> waiter;
    player.SetScene(0, "s", [&](Engine& e) {
        waiter = e.CreateGameObject("w")->AddComponent<Waiter>();
        waiter->fail = true;
    });
    // The routine throws in frame 7, right after its note, so that note stays the last one. The
    // five frames after it show that the player keeps running.
    for (int i = 0; i < 12; ++i) player.RunFrame();
    EXPECT_EQ(waiter->log.back(), "half a second 7");
    bool logged = false;
    // The logged text is the error's type name, a colon and its message, filed under the Exception
    // type.
    for (const auto& line : player.log().Lines())
        logged |= line.type == LogType::Exception && line.message == "InvalidDataError: routine broke";
    EXPECT_TRUE(logged);
}

TEST(HeadlessPlayer, RoutineEndsWithItsObject) {
    HeadlessPlayer player({.frameSeconds = 0.1});
    std::shared_ptr<Waiter> waiter;
    player.SetScene(0, "s", [&](Engine& e) { waiter = e.CreateGameObject("w")->AddComponent<Waiter>(); });
    player.RunFrame();
    player.RunFrame();
    // After two frames the routine is inside its half-second wait. The ten frames that follow
    // reach well past t=0.7, so a routine that outlived its object would add "half a second 7".
    player.Destroy(waiter->gameObject());
    for (int i = 0; i < 10; ++i) player.RunFrame();
    EXPECT_EQ(waiter->log, (Calls{"begin 1", "next frame 2"}));
}

// A window with a layout whose button is enabled once `ready` is set.
class Panel : public Behaviour {
public:
    bool ready = false;
    int goClicks = 0, otherClicks = 0;
    // The player calls this once per pass, so the same controls are declared several times in a
    // frame. A button returns true in the pass that brings its tap, which is why a single tap
    // counts once.
    void OnGUI() override {
        Gui& gui = engine().GUI();
        // All coordinates below are doubled on the screen, so the window at x 300 starts at pixel
        // 600.
        gui.SetMatrix(Matrix4x4::Scale({2, 2, 1}));
        gui.Window(0, {300, 159, 360, 222}, [&](int) {
            gui.LayoutLabel("Hello");
            // The enabled state applies to the controls declared after it until it is set again.
            // Without the reset below, "Other" would be disabled along with "Go".
            gui.SetEnabled(ready);
            if (gui.LayoutButton("Go")) ++goClicks;
            gui.SetEnabled(true);
            gui.BeginHorizontal();
            gui.FlexibleSpace();
            if (gui.LayoutButton("Other", {.width = 90})) ++otherClicks;
            gui.EndHorizontal();
        }, "Patcher");
        // The changes go to a local copy of the style, so labels drawn with the skin's own style
        // are not affected.
        GuiStyle style = gui.SkinLabel();
        style.alignment = TextAnchor::LowerCenter;
        style.wordWrap = true;
        gui.Label({16, 450, 928, 80}, "Loading...\n3s", style);
    }
};

TEST(HeadlessPlayer, ScriptedTapWaitsForTheEnabledButtonAndReachesIt) {
    HeadlessPlayer player({});
    std::shared_ptr<Panel> panel;
    player.SetScene(0, "s", [&](Engine& e) { panel = e.CreateGameObject("p")->AddComponent<Panel>(); });
    // A tap is queued by the button's text and stays pending while that button is disabled. Three
    // frames therefore pass without a click.
    player.Tap("Go");
    for (int i = 0; i < 3; ++i) player.RunFrame();
    EXPECT_EQ(panel->goClicks, 0);
    EXPECT_EQ(player.PendingTaps(), 1u);
    // The text form shows nesting by indentation and writes the line break in the label as a
    // visible escape. "Other" has no disabled mark, which confirms the reset in the panel.
    EXPECT_EQ(RenderScreen(player.LastScreen()),
              "window 0 \"Patcher\" at 300,159 360x222 scale 2\n"
              "  label \"Hello\"\n"
              "  button \"Go\" (disabled)\n"
              "  row\n"
              "    space\n"
              "    button \"Other\" width 90\n"
              "label \"Loading...\\n3s\" at 16,450 928x80 scale 2 lower-center wrap\n");
    // On a 1080-pixel-high screen at scale 2 the window covers 720 x 444 pixels.
    const GuiElement& window = player.LastScreen().elements.front();
    EXPECT_EQ(ScreenRect(window), (Rect{600, 318, 720, 444}));
    // ScreenRect can come back empty, as for this second element, so test the result before using
    // it.
    EXPECT_FALSE(ScreenRect(player.LastScreen().elements[1]));
    panel->ready = true;
    player.RunFrame();  // the screen shows the enabled button
    player.RunFrame();  // the tap arrives
    // One more frame shows that a delivered tap is not repeated: the count stays at 1.
    player.RunFrame();
    EXPECT_EQ(panel->goClicks, 1);
    EXPECT_EQ(panel->otherClicks, 0);
    EXPECT_EQ(player.DeliveredTaps(), (std::vector<std::string>{"Go"}));
    // The tapping frame had a layout, an input and a repaint pass.
    player.Tap("Other");
    // "Other" was already enabled on the last screen, so its tap arrives in the very next frame.
    // "Go" needed one frame more, because it first had to be shown enabled.
    player.RunFrame();
    ASSERT_EQ(player.LastPasses().size(), 3u);
    EXPECT_EQ(player.LastPasses()[1].event, GuiEvent::MouseUp);
    EXPECT_EQ(panel->otherClicks, 1);
}

TEST(HeadlessPlayer, PlayerLoopCanBeReadAndExtended) {
    Calls calls;
    HeadlessPlayer player({});
    player.SetScene(0, "s", [&](Engine& e) { e.CreateGameObject("r")->AddComponent<Recorder>("r", calls); });
    player.Start();
    // This is a copy of the loop. Changes to it have no effect until SetPlayerLoop hands it back.
    PlayerLoopSystem loop = player.GetPlayerLoop();
    auto update = std::find_if(loop.subSystemList.begin(), loop.subSystemList.end(),
                               [](const PlayerLoopSystem& s) { return s.type == kUpdatePhase; });
    ASSERT_NE(update, loop.subSystemList.end());
    // Appended to the end of the update phase, the step runs after the behaviours' Update and
    // before LateUpdate.
    update->subSystemList.push_back({"BootLauncher", {}, [&] { calls.push_back("poll"); }});
    player.SetPlayerLoop(loop);
    calls.clear();
    player.RunFrame();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), (Calls{"r Start 1", "r Update 1", "poll"}));
    EXPECT_EQ(calls[3], "r LateUpdate 1");
    // A loop without the update phase runs neither the step nor Update.
    loop.subSystemList.erase(std::find_if(loop.subSystemList.begin(), loop.subSystemList.end(),
                                          [](const PlayerLoopSystem& s) { return s.type == kUpdatePhase; }));
    player.SetPlayerLoop(loop);
    calls.clear();
    player.RunFrame();
    EXPECT_EQ(calls, (Calls{"r LateUpdate 2", "r Layout 2", "r Repaint 2"}));
}

TEST(HeadlessPlayer, SceneLoadReplacesSceneObjectsKeepsPersistentOnesAndRaisesTheEvent) {
    Calls calls;
    HeadlessPlayer player({});
    std::shared_ptr<GameObject> kept;
    player.SetScene(0, "Loader", [&](Engine& e) {
        kept = e.CreateGameObject("kept");
        kept->AddComponent<Recorder>("kept", calls);
        e.DontDestroyOnLoad(kept);
        auto child = e.CreateGameObject("child");
        // The child is not marked as persistent itself. It survives the scene change because its
        // parent is.
        child->SetParent(kept, false);
        e.CreateGameObject("temp")->AddComponent<Recorder>("temp", calls);
    });
    player.SetScene(1, "Menu", [&](Engine& e) { e.CreateGameObject("menu")->AddComponent<Recorder>("menu", calls); });
    int subscription = player.SubscribeSceneLoaded([&](const Scene& s, LoadSceneMode mode) {
        calls.push_back("loaded " + s.name + " " + std::to_string(s.buildIndex) + " " +
                        std::to_string(static_cast<int>(mode)));
    });
    player.Start();
    player.RunFrame();
    calls.clear();
    // The call only requests the load. The scene is swapped inside the next RunFrame, so the
    // operation is not done yet.
    auto op = player.LoadSceneAsync(1, LoadSceneMode::Single);
    ASSERT_TRUE(op);
    EXPECT_FALSE(op->IsDone());
    player.RunFrame();
    EXPECT_TRUE(op->IsDone());
    // Within the loading frame the old scene's objects go first, then the new ones wake, and the
    // event is raised before their Start runs. The kept object has no new Start, only its Update.
    // The final 0 of the "loaded" entry is the number of the Single mode.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (Calls{"temp OnDestroy 2", "menu Awake 2", "loaded Menu 1 0", "menu Start 2", "kept Update 2"}));
    EXPECT_EQ(player.ActiveScene(), (Scene{"Menu", 1}));
    std::vector<std::string> names;
    for (auto& o : player.Objects()) names.push_back(o->name());
    // Surviving objects keep their places at the front, and the new scene's objects follow.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "child", "menu"}));

    player.UnsubscribeSceneLoaded(subscription);
    calls.clear();
    // An index without a scene gives a null operation and an error line in the log rather than an
    // exception.
    EXPECT_EQ(player.LoadSceneAsync(7, LoadSceneMode::Single), nullptr);
    player.LoadSceneAsync(0, LoadSceneMode::Additive);
    player.RunFrame();
    // The additive load does run in this frame, so a handler that was still subscribed would have
    // left a "loaded" entry.
    for (auto& c : calls) EXPECT_EQ(c.find("loaded"), std::string::npos);
    EXPECT_EQ(player.SceneCountInBuildSettings(), 2);
    bool logged = false;
    for (auto& line : player.log().Lines())
        logged |= line.type == LogType::Error && line.message.find("build index: 7") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(HeadlessPlayer, LoadTimeCallbacksRunByPhaseAroundSceneZero) {
    Calls calls;
    HeadlessPlayer player({});
    // The callbacks are added out of phase order on purpose: the phase decides when one runs, and
    // the order of adding counts within a phase.
    player.AddLoadTimeCallback(LoadType::AfterSceneLoad, [&] { calls.push_back("after"); });
    player.AddLoadTimeCallback(LoadType::BeforeSplashScreen, [&] { calls.push_back("splash 1"); });
    player.AddLoadTimeCallback(LoadType::BeforeSceneLoad, [&] { calls.push_back("before"); });
    // The exception ends this callback alone; "splash 2", added after it in the same phase, still
    // runs.
    player.AddLoadTimeCallback(LoadType::BeforeSplashScreen, [&] { throw IoError("boom"); });
    player.AddLoadTimeCallback(LoadType::BeforeSplashScreen, [&] { calls.push_back("splash 2"); });
    player.SetScene(0, "Loader", [&](Engine&) { calls.push_back("scene 0"); });
    player.Start();
    EXPECT_EQ(calls, (Calls{"splash 1", "splash 2", "before", "scene 0", "after"}));
}

TEST(HeadlessPlayer, ThreadedLogCallbackGetsTracesAsTheSettingAllows) {
    HeadlessPlayer player({});
    // The callback runs on whichever thread logs, so the list it fills needs a lock.
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, LogType, std::thread::id>> got;
    int id = player.SubscribeLogThreaded([&](const std::string& m, const std::string& t, LogType type) {
        std::lock_guard lock(mutex);
        got.emplace_back(m, t, type, std::this_thread::get_id());
    });
    // With None set for this type, the callback gets an empty trace for "plain". The setting is
    // per type, so the error keeps "at B()".
    player.SetStackTraceLogType(LogType::Log, StackTraceLogType::None);
    LogTraced(LogType::Log, "plain", "at A()");
    std::thread worker([] { LogTraced(LogType::Error, "bad", "at B()"); });
    // The id must be taken before the join, since a joined thread object no longer holds one.
    auto workerId = worker.get_id();
    worker.join();
    player.UnsubscribeLogThreaded(id);
    LogWarning("unheard");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<1>(got[0]), "");
    EXPECT_EQ(std::get<0>(got[1]), "bad");
    EXPECT_EQ(std::get<1>(got[1]), "at B()");
    EXPECT_EQ(std::get<3>(got[1]), workerId);
    // Unsubscribing silences the callback alone. The player's own log still takes "unheard", which
    // makes three lines against two heard.
    EXPECT_EQ(player.log().Lines().size(), 3u);
    EXPECT_EQ(player.GetStackTraceLogType(LogType::Log), StackTraceLogType::None);
}

TEST(HeadlessPlayer, LogThatIsSwitchedOffDropsLines) {
    HeadlessPlayer player({.logEnabled = false});
    int heard = 0;
    player.SubscribeLogThreaded([&](const std::string&, const std::string&, LogType) { ++heard; });
    // While logging is off the line reaches neither the callback nor the stored log, and switching
    // it on later does not bring it back.
    LogError("dropped");
    player.SetLogEnabled(true);
    LogError("kept");
    EXPECT_EQ(heard, 1);
    ASSERT_EQ(player.log().Lines().size(), 1u);
    EXPECT_EQ(player.log().Lines()[0].message, "kept");
}

TEST(HeadlessPlayer, LogCallbackMayLogWithoutDeadlock) {
    HeadlessPlayer player({});
    int depth = 0;
    player.SubscribeLogThreaded([&](const std::string&, const std::string&, LogType) {
        // Logging from inside the callback calls it again, so the depth counter lets just the
        // first call echo. "first" and "echo" make two lines. A lock held across the callback
        // would hang here.
        if (depth++ == 0) Log("echo");
    });
    Log("first");
    EXPECT_EQ(player.log().Lines().size(), 2u);
}

TEST(HeadlessPlayer, AudioSourcePlaysItsClipOnTheUnscaledClock) {
    HeadlessPlayer player({.frameSeconds = 0.1});
    player.SetScene(0, "s", [](Engine&) {});
    player.Start();
    auto source = player.CreateGameObject("music")->AddComponent<AudioSource>();
    source->clip = std::make_shared<AudioClip>("t", 1, 100, std::vector<float>(25));  // 0.25 s
    source->Play();
    // A time scale of 0 stops scaled time, yet the clip plays on: 0.2 s after two frames, and past
    // its 0.25 s end in the third.
    player.SetTimeScale(0);
    player.RunFrame();
    player.RunFrame();
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 0.2, 1e-9);
    player.RunFrame();
    EXPECT_FALSE(source->isPlaying());
}

TEST(HeadlessPlayer, CamerasTransformsShadersAndMeshes) {
    HeadlessPlayer player({.screen = {1920, 1080}});
    auto parent = player.CreateGameObject("loader");
    parent->transform().localPosition = {5, 0, 0};
    auto view = player.CreateGameObject("Void Camera");
    auto camera = view->AddComponent<Camera>();
    view->SetParent(parent, false);
    // SetPosition takes a world position. With the parent at x 5, world x 0 becomes local x -5.
    view->transform().SetPosition({0, 0, -10});
    EXPECT_EQ(view->transform().localPosition, (Vector3{-5, 0, -10}));
    // Through a turned, unevenly scaled grandparent the world position still
    // comes back as set.
    auto top = player.CreateGameObject("top");
    top->transform().localRotation = Quaternion::Euler(0, 0, 90);
    top->transform().localScale = {2, 3, 1};
    parent->SetParent(top, false);
    parent->transform().localRotation = Quaternion::Euler(0, 30, 0);
    // The setter has to undo the chain of both parents, with their turns and the uneven scale. The
    // getter applies that chain again, so small float errors are allowed below.
    view->transform().SetPosition({1, 2, 3});
    Vector3 back = view->transform().position();
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 2, 1e-4);
    EXPECT_NEAR(back.z, 3, 1e-4);
    EXPECT_FLOAT_EQ(camera->aspect(), 1920.0f / 1080.0f);
    EXPECT_EQ(player.FindObjectsOfType<Camera>().size(), 1u);
    // The camera's own object stays switched on, but an inactive ancestor is enough to hide it
    // from the search. Passing true includes such objects.
    top->SetActive(false);
    EXPECT_TRUE(player.FindObjectsOfType<Camera>().empty());
    EXPECT_EQ(player.FindObjectsOfType<Camera>(true).size(), 1u);
    EXPECT_TRUE(player.FindShader("Sprites/Default"));
    EXPECT_FALSE(player.FindShader("Nope/Shader"));
    Mesh mesh;
    // The first corner has the smaller x and y but the larger z, so the bounds must take minimum
    // and maximum per axis.
    mesh.vertices = {{-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}};
    mesh.RecalculateBounds();
    EXPECT_EQ(mesh.bounds.size, (Vector3{1, 1, 1}));
    // Euler angles turn about z, then x, then y.
    Vector3 r = Quaternion::Euler(90, 90, 0).Rotate({0, 0, 1});
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(r.y, -1, 1e-6);
}

TEST(JsonRecord, ReadsPlainRecordsByFieldName) {
    auto list = JsonRecord::Parse(R"({"artist":"A","license":"CC","tracks":[{"file":"x.ogg","bpm":130},3,
                                     {"file":"y.ogg","title":"Y","bpm":"fast"}]})");
    EXPECT_EQ(list.Text("artist"), "A");
    EXPECT_EQ(list.Text("missing", "d"), "d");
    auto tracks = list.RecordList("tracks");
    // The bare 3 between the two records is skipped, so the list has two entries and "y.ogg" is at
    // index 1.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].Int("bpm"), 130);
    EXPECT_EQ(tracks[0].Text("composer"), "");
    // A value of the wrong kind, here the text "fast", reads as 0 just as an absent number would
    // be no error.
    EXPECT_EQ(tracks[1].Int("bpm"), 0);
    EXPECT_EQ(JsonRecord::Parse("{\"names\":[\"a.png\",1,\"b.png\"]}").TextList("names"),
              (std::vector<std::string>{"a.png", "b.png"}));
    // The top level must be a record: an array is refused like cut-off, empty or misspelt input.
    for (const char* bad : {"[\"a\"]", "{\"a\":", "", "nul"}) EXPECT_THROW(JsonRecord::Parse(bad), InvalidDataError) << bad;
}

}  // namespace
}  // namespace vesk::engine
