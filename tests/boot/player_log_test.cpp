#include "boot/player_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot_test_support.h"
#include "platform/android/simulated_device.h"
#include "platform/engine/engine_log.h"
#include "platform/engine/headless_player.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;
using engine::LogType;
using std::chrono::milliseconds;

// A newline at the end of the text adds no empty last line, so the counts below are counts of
// written lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The logs made here hold a reference to player_ and read now_ through the fixture, so they must
// be destroyed before it.
class PlayerLogTest : public testing::ScratchTest {
protected:
    PlayerLogTest() : player_(Options()) {}

    // Static, because it runs while player_ is being constructed. The device values come back in
    // the second header line.
    static engine::HeadlessPlayerOptions Options() {
        engine::HeadlessPlayerOptions options;
        options.application.version = "2.5";
        options.device = {"Pixel 7", "Android OS 13", 6144, 8, "Adreno 730"};
        return options;
    }
    // The clock is a lambda that reads now_ at each call, so Advance also affects a log that
    // already exists. Without a bridge the free space cannot be asked for.
    std::unique_ptr<PlayerLog> MakeLog(android::JavaBridge* java = nullptr) {
        return std::make_unique<PlayerLog>(player_, java, [this] { return now_; });
    }
    void Advance(milliseconds step) { now_ += step; }
    std::string Data() const { return Path("data"); }
    std::string AppLog() const { return Text("data/vesk-log.txt"); }
    // The app log without its three header lines.
    std::vector<std::string> Body() const {
        auto lines = Lines(AppLog());
        // The minimum keeps a log of fewer than three lines from moving the start past the end;
        // the result is then empty.
        return std::vector<std::string>(lines.begin() + std::min<std::ptrdiff_t>(3, std::ssize(lines)), lines.end());
    }

    engine::HeadlessPlayer player_;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1798275900);  // 26/12/2026 09:05 UTC
};

// The header prints local time, so the zone is set to UTC before the first log starts. This
// setting holds for the whole process.
TEST_F(PlayerLogTest, EachStartKeepsThePreviousRunAndBeginsWithTheHeader) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    fs::create_directories(Path("assets"));
    Put("assets/readme.txt", "r");
    android::DeviceSetup setup;
    setup.assetsFolder = Path("assets");
    // One byte short of 5121 MiB, so the expected 5120mb shows that the figure is cut off, not
    // rounded.
    setup.settings.freeBytes = 5LL * 1024 * 1048576 + 1048575;
    android::CreateDevice(Path("device"), setup);
    android::SimulatedDevice device(Path("device"));
    {
        // The scope destroys the first log before its file is read and the second run begins.
        auto log = MakeLog(&device);
        log->Start(Data());
        log->Write("Reading app");
    }
    const std::string first = AppLog();
    EXPECT_EQ(first,
              "[0.0] vesk 2.5 26/12/2026 09:05\n"
              "[0.0] Pixel 7, Android OS 13, 6144mb ram, 8 cores, Adreno 730\n"
              "[0.0] 5120mb free\n"
              "[0.0] Reading app\n");
    // The free-space query went through the Java bridge, and the handles it took must all be
    // released.
    EXPECT_EQ(device.LiveHandles(), 0u);

    // Without an answer to the free-space query the count reads -1.
    Advance(milliseconds(2500));
    auto log = MakeLog();
    log->Start(Data());
    EXPECT_EQ(Text("data/vesk-log-previous.txt"), first);
    EXPECT_EQ(Lines(AppLog()), (std::vector<std::string>{"[0.0] vesk 2.5 26/12/2026 09:05",
                                                          "[0.0] Pixel 7, Android OS 13, 6144mb ram, 8 cores, Adreno 730",
                                                          "[0.0] -1mb free"}));
    Advance(milliseconds(2500));
    log->Write("Checking files");
    // 2500 + 58540 = 61040 ms since Start, written as 61.0: seconds with one decimal, not split
    // into minutes.
    Advance(milliseconds(58540));
    log->Write("Loading game");
    EXPECT_EQ(Body(), (std::vector<std::string>{"[2.5] Checking files", "[61.0] Loading game"}));
}

TEST_F(PlayerLogTest, KeepsWarningsErrorsAndKnownOrdinaryLines) {
    auto log = MakeLog();
    log->Start(Data());
    struct Case {
        LogType type;
        std::string message;
        std::string stackTrace;
        std::string written;  // empty: dropped
    };
    // Ordinary lines pass only in their exact known form: a missing colon, missing dots or a
    // leading space is enough to drop one. Warnings lose their stack trace, while errors,
    // exceptions and asserts keep it with the blank end trimmed. No message repeats the one before
    // it, so folding does not come into play.
    const std::vector<Case> cases = {
        {LogType::Log, "[VESK] read metadata in 12ms", "", "[VESK] read metadata in 12ms"},
        {LogType::Log, "[AndroidPort/bundle] retargeted a.bundle", "", "[AndroidPort/bundle] retargeted a.bundle"},
        {LogType::Log, "Loaded mod: Planes", "", "Loaded mod: Planes"},
        {LogType::Log, "Loaded mod Planes", "", ""},
        {LogType::Log, "Started background loading task 3", "", "Started background loading task 3"},
        {LogType::Log, "Mods caused 2 errors", "", "Mods caused 2 errors"},
        {LogType::Log, "Weather initialised...", "", "Weather initialised..."},
        {LogType::Log, "Weather initialised", "", ""},
        {LogType::Log, " [VESK] indented", "", ""},
        {LogType::Log, "Shader compiled", "", ""},
        {LogType::Warning, "texture missing", "at Loader.Load ()\n", "warn: texture missing"},
        {LogType::Error, "bad save", "at Save.Read ()\nat Save.Load ()\n \n", "error: bad save\nat Save.Read ()\nat Save.Load ()"},
        {LogType::Exception, "NullReferenceException", "", "error: NullReferenceException"},
        {LogType::Assert, "count > 0", "at A ()", "error: count > 0\nat A ()"},
    };
    std::string expected;
    for (const auto& c : cases) {
        engine::LogTraced(c.type, c.message, c.stackTrace);
        if (!c.written.empty()) expected += "[0.0] " + c.written + "\n";
    }
    std::string body;
    for (const auto& line : Lines(AppLog())) body += line + "\n";
    // The first line of the table begins with [VESK], so cutting there removes the header, whose
    // date is not fixed in this test.
    EXPECT_EQ(body.substr(body.find("[0.0] [VESK]")), expected);
}

TEST_F(PlayerLogTest, RunsOfOneMessageAreFoldedIntoACount) {
    auto log = MakeLog();
    log->Start(Data());
    engine::Log("[VESK] same");
    Advance(milliseconds(1000));
    engine::Log("[VESK] same");
    log->Write("Loading game");  // stage texts neither break nor end a run
    // The third "same", after those at 0.0 and 1.0. The count is written only when another message
    // ends the run, so "(x3)" carries the time 2.0.
    engine::LogWarning("[VESK] same");  // folded whatever its level
    engine::Log("Shader compiled");     // dropped before it can break the run
    Advance(milliseconds(1000));
    engine::Log("[VESK] other");
    // Repeats the text of the line before it, so it adds to the count and its "error: " form does
    // not appear.
    engine::LogError("[VESK] other");
    engine::Log("[VESK] third");
    engine::Log("[VESK] third");  // an open run is never counted
    EXPECT_EQ(Body(), (std::vector<std::string>{"[0.0] [VESK] same", "[1.0] Loading game", "[2.0] (x3)",
                                                 "[2.0] [VESK] other", "[2.0] (x2)", "[2.0] [VESK] third"}));
}

TEST_F(PlayerLogTest, StopsWritingOnceTheCapIsPassed) {
    auto log = MakeLog();
    log->Start(Data());
    log->UseSharedFolder(Path("VESK"));
    // The folder exists before the first Write, whose attempt then opens the shared copy and hands
    // it the header lines held so far.
    fs::create_directories(Path("VESK"));
    const std::int64_t header = log->Written();
    // "é" is one UTF-16 unit but two UTF-8 bytes: the cap counts units.
    std::string big;
    for (int i = 0; i < 1000000; ++i) big += "\xC3\xA9";
    // Each line counts 1000006 units: "[0.0] " and the text, without the newline. Four lines come
    // to 4000024 plus the header and the fifth to 5000030, after which the remaining three are
    // dropped.
    for (int i = 0; i < 8; ++i) log->Write(big);
    // Four lines stay under the cap; the fifth crosses it and is kept.
    EXPECT_EQ(log->Written(), header + 5 * (1000000 + 6));
    log->Write("Opening menu");
    engine::Log("[VESK] after");
    EXPECT_EQ(Body().size(), 5u);
    // Three header lines and five long ones: the cap stops the shared copy at the same line.
    EXPECT_EQ(Lines(Text("VESK/Logs/vesk-log.txt")).size(), 8u);
}

TEST_F(PlayerLogTest, SharedCopyOpensWhenTheFolderAppearsTriedEveryThreeSeconds) {
    auto log = MakeLog();
    log->Start(Data());
    log->UseSharedFolder(Path("VESK"));
    // This attempt fails and starts the wait. The one at 2.9 seconds is too early, and the next is
    // due at 3.0.
    log->Write("Reading app");  // the folder is not there yet
    fs::create_directories(Path("VESK"));
    Put("VESK/vesk-log.txt", "log of an old version");
    Put("VESK/vesk-log-previous.txt", "older");
    Put("VESK/Logs/vesk-log.txt", "last run");
    Advance(milliseconds(2900));
    log->Write("Checking files");  // too soon for another try
    EXPECT_EQ(Text("VESK/Logs/vesk-log.txt"), "last run");
    Advance(milliseconds(100));
    // A captured engine line opens the shared copy just as a stage text does.
    engine::Log("[VESK] obb is from an older build, restamped it");
    log->Write("Restarting");

    // Logs lying directly in the shared folder are deleted, while the one in Logs is kept as the
    // previous run.
    EXPECT_FALSE(fs::exists(Path("VESK/vesk-log.txt")));
    EXPECT_FALSE(fs::exists(Path("VESK/vesk-log-previous.txt")));
    EXPECT_EQ(Text("VESK/Logs/vesk-log-previous.txt"), "last run");
    // The lines written before the folder appeared were held and are put in first, so both copies
    // end up equal.
    EXPECT_EQ(Text("VESK/Logs/vesk-log.txt"), AppLog());
    EXPECT_EQ(Body(), (std::vector<std::string>{"[0.0] Reading app", "[2.9] Checking files",
                                                 "[3.0] [VESK] obb is from an older build, restamped it",
                                                 "[3.0] Restarting"}));
}

TEST_F(PlayerLogTest, HoldsAtMost4000LinesForTheSharedCopy) {
    auto log = MakeLog();
    log->Start(Data());
    for (int i = 0; i < 4100; ++i) log->Write("line " + std::to_string(i));
    fs::create_directories(Path("VESK"));
    log->UseSharedFolder(Path("VESK"));
    log->Write("live");
    auto shared = Lines(Text("VESK/Logs/vesk-log.txt"));
    ASSERT_EQ(shared.size(), 4001u);
    // "[0.0] vesk 2.5 " is 15 characters long, and the rest is compared with itself because the
    // local time is not fixed here.
    EXPECT_EQ(shared[0], "[0.0] vesk 2.5 " + shared[0].substr(15));
    EXPECT_EQ(shared[3999], "[0.0] line 3996");
    EXPECT_EQ(shared[4000], "[0.0] live");
    EXPECT_EQ(Lines(AppLog()).size(), 4104u);
}

TEST_F(PlayerLogTest, NeverFailsItsCallers) {
    // A file where the app-private folder should be: no app copy, no error.
    Put("data", "in the way");
    auto log = MakeLog();
    log->Start(Data());
    // The shared folder lies below the same blocking file, so neither copy can be opened and the
    // log has nowhere to write.
    log->UseSharedFolder(Path("data/VESK"));
    EXPECT_NO_THROW(log->Write("Reading app"));
    EXPECT_NO_THROW(engine::LogError("[VESK] failed"));
    EXPECT_EQ(Text("data"), "in the way");
    PlayerLog::Append(nullptr, "nothing");

    // A folder where the previous log goes is neither emptied nor replaced.
    Put("other/vesk-log.txt", "last run");
    Put("other/vesk-log-previous.txt/keep.txt", "mine");
    // The last run cannot be moved aside, so Open gives up instead of starting a new file over it.
    EXPECT_EQ(PlayerLog::Open(Path("other/vesk-log.txt")), nullptr);
    EXPECT_EQ(Text("other/vesk-log-previous.txt/keep.txt"), "mine");
    EXPECT_EQ(Text("other/vesk-log.txt"), "last run");
}

// Links planted in the shared Logs folder: the shared copy never goes
// through one. A dangling log link is removed rather than followed, and a
// Logs folder that is a link (here to the private folder) is not used, so
// the private log and its previous run stay as they are.
TEST_F(PlayerLogTest, TheSharedCopyIsNeverWrittenThroughALink) {
    struct Case {
        const char* planted;
        const char* linkTo;
        bool shared;  // the shared copy is still written
    } cases[] = {
        {"VESK/Logs/vesk-log.txt", "elsewhere/missing.txt", true},
        {"VESK/Logs/vesk-log.txt", "elsewhere/file.txt", true},
        {"VESK/Logs", "data", false},
        {"VESK", "data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        for (const char* folder : {"data", "VESK", "elsewhere"}) fs::remove_all(Path(folder));
        Put("data/vesk-log.txt", "last run");
        Put("elsewhere/file.txt", "not the app's");
        fs::create_directories(fs::path(Path(c.planted)).parent_path());
        fs::create_symlink(Path(c.linkTo), Path(c.planted));
        {
            auto log = MakeLog();
            log->Start(Data());
            log->UseSharedFolder(Path("VESK"));
            log->Write("Reading app");
        }
        ASSERT_TRUE(fs::exists(Path("data/vesk-log-previous.txt")));
        EXPECT_EQ(Text("data/vesk-log-previous.txt"), "last run");
        EXPECT_EQ(Body(), (std::vector<std::string>{"[0.0] Reading app"}));
        EXPECT_EQ(Text("elsewhere/file.txt"), "not the app's");
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("elsewhere/missing.txt"))));
        if (c.shared) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("VESK/Logs/vesk-log.txt"))));
            EXPECT_EQ(Text("VESK/Logs/vesk-log.txt"), AppLog());
        }
    }
}

TEST_F(PlayerLogTest, LinesFromManyThreadsStayWhole) {
    auto log = MakeLog();
    log->Start(Data());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Thread and line number make each message different, so folding removes none of them.
            for (int i = 0; i < 200; ++i) engine::Log("[VESK] thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (int i = 0; i < 50; ++i) log->Write("stage " + std::to_string(i));
    for (auto& thread : threads) thread.join();
    auto body = Body();
    // 4 threads with 200 lines each and 50 stage texts make 850. A lost line would change the
    // count, and text mixed into the start of another line would break the check on its beginning.
    ASSERT_EQ(body.size(), 850u);
    for (const auto& line : body) EXPECT_TRUE(line.starts_with("[0.0] [VESK] thread ") || line.starts_with("[0.0] stage ")) << line;
}

}  // namespace
}  // namespace vesk::boot
