// `vesk convert` as a user runs it: progress on stdout, on failure the step
// and the error on stderr and a non-zero exit. What the paths name is kept:
// an input named as the output, a file already at the output when a run
// fails (a damaged game, a full disk, a kill), links in the game folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "converter_support.h"
#include "core/files.h"
#include "core/zip_archive.h"
#include "support/command.h"

#include <functional>
#include <optional>

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;  // stdout and stderr together
};

Result RunConvert(const std::string& args, const std::string& prefix = "") {
    vesk::testing::CommandResult run =
        vesk::testing::RunCommand(prefix + std::string(VESK_PROGRAM) + " convert " + args + " 2>&1");
    return {run.exitCode, run.output};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Arguments(const fs::path& game, const fs::path& out, const std::string& buildId = "abc") {
    return "--package " + testing::SamplePackage().string() + " --game " + game.string() + " --out " + out.string() +
           " --build-id " + buildId;
}

std::string Building(const fs::path& out) { return out.string() + ".building"; }

fs::path CopyGame(const testing::ScratchDir& dir) {
    fs::path game = dir / "game";
    testing::CopySampleGame(game);
    return game;
}

bool WaitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 6000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A run whose output goes to a pipe that nobody reads, with room for a few
// progress lines only: it stops at one of them with part of its work done,
// however fast or slow the machine is, until it is ended.
class StalledRun {
public:
    explicit StalledRun(const std::string& command, std::size_t room = 300) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, 4096) <= 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        const std::string fill(static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)) - room, 'x');
        if (::write(ends[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) throw std::runtime_error("fill");
        run_.emplace(command, "/dev/fd/" + std::to_string(ends[1]));
        ::close(ends[1]);
    }
    ~StalledRun() {
        run_.reset();
        ::close(read_);
    }
    vesk::testing::BackgroundCommand* operator->() { return &*run_; }

private:
    int read_ = -1;
    std::optional<vesk::testing::BackgroundCommand> run_;
};

TEST(ConvertCommand, ConvertsAndReportsProgressAsPlainLines) {
    testing::ScratchDir dir("cmd");
    std::string obb = (dir / "main.obb").string();
    Result r = RunConvert("--package " + testing::SamplePackage().string() + " --game " + testing::SampleGame().string() +
                   " --out " + obb + " --build-id abc");
    ASSERT_EQ(r.status, 0) << r.out;
    // The line breaks on both sides are part of the search, which proves that the message stands
    // on a line of its own.
    EXPECT_NE(r.out.find("\nConverting level0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nConverting game data 100%\nMerging game settings\n"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);  // not a terminal: no updating line
    core::ZipArchive zip(obb);
    // The build id given on the command line names the first entry, and the marker that describes
    // the source game comes last.
    EXPECT_EQ(zip.Entries().front().name, "assets/abc");
    EXPECT_EQ(zip.Entries().back().name, "assets/vesk-game.txt");
}

TEST(ConvertCommand, FailuresSayWhatAndWhere) {
    testing::ScratchDir dir("cmd");
    fs::path game = dir / "game";
    testing::CopySampleGame(game);
    fs::resize_file(game / "level1", 300);
    std::string obb = (dir / "main.obb").string();
    std::string common = " --out " + obb + " --build-id abc";
    Result damaged = RunConvert("--package " + testing::SamplePackage().string() + " --game " + game.string() + common);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(Contains(damaged.out, "vesk convert: failed while converting level1: ")) << damaged.out;
    EXPECT_FALSE(Contains(damaged.out, "Error: ")) << damaged.out;  // no class names, only what went wrong

    Result noPackage = RunConvert("--package " + (dir / "none.apk").string() + " --game " + game.string() + common);
    EXPECT_EQ(noPackage.status, 1);
    EXPECT_NE(noPackage.out.find("failed while reading the type trees from"), std::string::npos) << noPackage.out;

    EXPECT_EQ(RunConvert("--game " + game.string()).status, 2);
}

TEST(ConvertCommand, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    testing::ScratchDir dir("cmd");
    const fs::path game = CopyGame(dir);
    const fs::path package = dir / "shell.apk";
    fs::copy_file(testing::SamplePackage(), package);
    fs::create_symlink(game / "level1", dir / "link.obb");
    fs::create_hard_link(game / "level0", dir / "hard.obb");
    fs::create_hard_link(game / "sharedassets0.assets", dir / "next.obb.building");
    const struct {
        fs::path out;
        fs::path input;  // the file it is
    } cases[] = {
        {game / "level0", game / "level0"},
        {game / "globalgamemanagers", game / "globalgamemanagers"},
        {game / "sharedassets0.assets.resS", game / "sharedassets0.assets.resS"},
        {game / "Managed" / "Assembly-CSharp.dll", game / "Managed" / "Assembly-CSharp.dll"},
        {package, package},
        {dir / "link.obb", game / "level1"},
        {dir / "hard.obb", game / "level0"},
        {dir / "next.obb", game / "sharedassets0.assets"},  // through its temporary name
    };
    for (const auto& c : cases) {
        const Bytes before = core::ReadFile(c.input.string());
        const std::string args = "--package " + package.string() + " --game " + game.string() + " --out " +
                                 c.out.string() + " --build-id abc";
        const Result r = RunConvert(args);
        EXPECT_EQ(r.status, 2) << c.out << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, "vesk convert: --out " + c.out.string())) << r.out;
        EXPECT_TRUE(Contains(r.out, c.input.string())) << r.out;
        EXPECT_EQ(core::ReadFile(c.input.string()), before) << c.input;
        if (c.out != dir / "next.obb") {
            EXPECT_FALSE(fs::exists(Building(c.out))) << c.out;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "next.obb"));
}

TEST(ConvertCommand, AFileAtTheOutputSurvivesEveryFailure) {
    testing::ScratchDir dir("cmd");
    const fs::path game = CopyGame(dir);
    const fs::path out = dir / "main.obb";
    const Bytes good(5000, 0x5A);  // stands for a good expansion file
    core::WriteFile(out.string(), good);

    // A damaged game folder.
    fs::path damaged = dir / "damaged";
    testing::CopySampleGame(damaged);
    fs::resize_file(damaged / "level1", 300);
    Result r = RunConvert(Arguments(damaged, out));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "vesk convert: failed while converting level1: ")) << r.out;
    EXPECT_EQ(core::ReadFile(out.string()), good);
    EXPECT_FALSE(fs::exists(Building(out)));

    // A full disk: a file-size limit of 200 blocks of 512 bytes, far below
    // the expansion file, in the program's own process.
    r = RunConvert(Arguments(game, out), "ulimit -f 200 && ");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "vesk convert: failed while ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "File too large")) << r.out;
    EXPECT_EQ(core::ReadFile(out.string()), good);
    EXPECT_FALSE(fs::exists(Building(out)));

    // A kill while the file is being written. Nothing can remove what a
    // kill -9 leaves, so the run's view of the game goes in the scratch
    // folder.
    {
        StalledRun run("env TMPDIR=" + dir.Path().string() + " " + VESK_PROGRAM + " convert " + Arguments(game, out));
        const bool writing = WaitFor([&] {
            std::error_code ec;
            return fs::file_size(Building(out), ec) > 100000 && !ec;
        });
        run->Kill();
        EXPECT_EQ(run->Wait(), -1);
        ASSERT_TRUE(writing);
        EXPECT_TRUE(fs::exists(Building(out)));
    }
    EXPECT_EQ(core::ReadFile(out.string()), good);

    // The next run replaces the file left by the killed one and then the
    // output, whole.
    r = RunConvert(Arguments(game, out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(Building(out)));
    core::ZipArchive zip(out.string());
    EXPECT_EQ(zip.Entries().back().name, "assets/vesk-game.txt");
}

TEST(ConvertCommand, LinksInTheGameFolderAreNotFollowed) {
    testing::ScratchDir dir("cmd");
    const fs::path game = CopyGame(dir);
    const fs::path outside = dir / "outside.txt";
    core::WriteFile(outside.string(), Bytes(4000, 'p'));
    fs::remove(game / "level1");
    fs::create_symlink(outside, game / "level1");
    fs::remove(game / "sharedassets2.assets.resS");
    fs::create_symlink(outside, game / "sharedassets2.assets.resS");
    const fs::path out = dir / "main.obb";
    const Result r = RunConvert(Arguments(game, out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "Skipping level1: a link, not followed (left out like a folder)\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Skipping sharedassets2.assets.resS: a link, not followed")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Converting level1\n")) << r.out;
    core::ZipArchive zip(out.string());
    const std::vector<std::string> names = testing::EntryNames(zip);
    EXPECT_EQ(std::count(names.begin(), names.end(), "assets/bin/Data/level2"), 0);  // level1's name in the archive
    EXPECT_EQ(std::count(names.begin(), names.end(), "assets/bin/Data/sharedassets3.assets.resS"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "assets/bin/Data/level1"), 1);  // level0 is there
    EXPECT_EQ(names.back(), "assets/vesk-game.txt");
}

// An output inside the game folder, under names the conversion takes for
// game files: what the run writes there is not packed as one, and the file
// gets the mode of any new file the project writes.
TEST(ConvertCommand, AnOutputInTheGameFolderIsNotPackedIntoItself) {
    testing::ScratchDir dir("cmd");
    const fs::path game = CopyGame(dir);
    const std::vector<std::string> before = [&] {
        const Result r = RunConvert(Arguments(game, dir / "main.obb"));
        EXPECT_EQ(r.status, 0) << r.out;
        return testing::EntryNames(core::ZipArchive((dir / "main.obb").string()));
    }();
    for (const char* name : {"sharedassets0.obb", "globalgamemanagers.obb", "resources.assets.obb"}) {
        SCOPED_TRACE(name);
        const fs::path out = game / name;
        const Result r = RunConvert(Arguments(game, out), "umask 022 && ");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(Contains(r.out, ".building")) << r.out;
        EXPECT_EQ(testing::EntryNames(core::ZipArchive(out.string())), before);
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::remove(out);
    }
}

TEST(ConvertCommand, TheBuildIdIsLettersDigitsAndHyphens) {
    testing::ScratchDir dir("cmd");
    const fs::path out = dir / "main.obb";
    for (const char* id : {"../../../../tmp/escaped", "a/b", "a b", "id.1", "caf\xc3\xa9", "-x;rm"}) {
        const Result r = RunConvert(Arguments(testing::SampleGame(), out, vesk::testing::ShellQuote(id)));
        EXPECT_EQ(r.status, 2) << id << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, "vesk convert: the build id '" + std::string(id) +
                                        "' may hold only letters, digits and hyphens\nusage: vesk convert "))
            << r.out;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(Building(out)));
    }
    const Result r = RunConvert(Arguments(testing::SampleGame(), out, "Build-2024-07-a1"));
    EXPECT_EQ(r.status, 0) << r.out;
    core::ZipArchive zip(out.string());
    EXPECT_EQ(zip.Entries().front().name, "assets/Build-2024-07-a1");
}

TEST(ConvertCommand, AMissingOutputFolderIsReportedAtCreatingTheOutput) {
    testing::ScratchDir dir("cmd");
    const fs::path out = dir / "nodir" / "x" / "c6.obb";
    const Result r = RunConvert(Arguments(testing::SampleGame(), out));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "vesk convert: failed while creating " + out.string() + ": Cannot create '" +
                                    Building(out) + "': No such file or directory\n"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "listing")) << r.out;
}

// A second run for the same output waits for the first instead of writing
// the same temporary file.
TEST(ConvertCommand, ASecondRunForTheSameOutputWaits) {
    testing::ScratchDir dir("cmd");
    const fs::path out = dir / "main.obb";
    const int held = ::open(Building(out).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    vesk::testing::BackgroundCommand run(std::string(VESK_PROGRAM) + " convert " + Arguments(testing::SampleGame(), out),
                                         (dir / "second.txt").string());
    ASSERT_TRUE(WaitFor([&] {
        return Contains(core::ReadTextFile((dir / "second.txt").string()), "Waiting for another run that writes " + out.string());
    }));
    EXPECT_EQ(fs::file_size(Building(out)), 0u);
    EXPECT_FALSE(fs::exists(out));
    ::close(held);
    EXPECT_EQ(run.Wait(), 0) << core::ReadTextFile((dir / "second.txt").string());
    core::ZipArchive zip(out.string());
    EXPECT_EQ(zip.Entries().back().name, "assets/vesk-game.txt");
    EXPECT_FALSE(fs::exists(Building(out)));
}

// What --out names must be a regular file, or nothing yet; anything else
// is refused before the conversion starts, and left as it was.
TEST(ConvertCommand, AnOutputThatIsNoRegularFileIsRefusedBeforeConverting) {
    testing::ScratchDir dir("cmd");
    const fs::path fifo = dir / "pipe.obb", folder = dir / "folder.obb", device = dir / "null.obb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    fs::create_symlink(fifo, dir / "link-to-pipe.obb");
    const bool root = ::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    struct Case {
        std::string out, message;
    };
    std::vector<Case> cases = {
        {fifo.string(), "--out " + fifo.string() + " is not a regular file, and is left alone"},
        {(dir / "link-to-pipe.obb").string(), " is not a regular file, and is left alone"},
        {folder.string(), "--out " + folder.string() + " is a folder, not a file"},
        {(dir / "new").string() + "/", "--out " + (dir / "new").string() + "/ names a folder, not a file"},
        {folder.string() + "/", "--out " + folder.string() + "/ names a folder, not a file"},
    };
    if (root) cases.push_back({device.string(), "--out " + device.string() + " is not a regular file, and is left alone"});
    for (const Case& c : cases) {
        const Result r = RunConvert(Arguments(testing::SampleGame(), c.out), "timeout 60 ");
        EXPECT_EQ(r.status, 2) << c.out << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, "vesk convert: ")) << r.out;
        EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(Contains(r.out, "Converting")) << r.out;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists(dir / "new"));
    if (root) {
        EXPECT_TRUE(fs::is_character_file(device));
    }
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().string().find(".building"), std::string::npos) << entry.path();
}

// A replaced expansion file keeps its mode, extended attributes and owner;
// a link at --out is kept, and its target replaced.
TEST(ConvertCommand, AReplacedOutputKeepsWhatItCarried) {
    testing::ScratchDir dir("cmd");
    const fs::path out = dir / "main.obb";
    core::WriteFile(out.string(), Bytes(5000, 0x5A));
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    const bool attributes = ::setxattr(out.c_str(), "user.origin", "store", 5, 0) == 0;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    }
    const Result r = RunConvert(Arguments(testing::SampleGame(), out), "umask 022 && ");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(core::ZipArchive(out.string()).Entries().back().name, "assets/vesk-game.txt");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(out.c_str(), "user.origin", value, sizeof value), 5);
        EXPECT_STREQ(value, "store");
    }

    const fs::path target = dir / "real.obb", link = dir / "link.obb";
    core::WriteFile(target.string(), Bytes(100, 1));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, link);
    const Result linked = RunConvert(Arguments(testing::SampleGame(), link));
    ASSERT_EQ(linked.status, 0) << linked.out;
    EXPECT_TRUE(Contains(linked.out, "--out " + link.string() + " is a link to " + target.string() + "; writing the target\n"))
        << linked.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(core::ZipArchive(target.string()).Entries().back().name, "assets/vesk-game.txt");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(Building(link)));
    EXPECT_FALSE(fs::exists(Building(target)));
}

// Stopped by the user, a run removes its temporary file and its private
// view of the game folder, and ends by the signal; the output is kept.
TEST(ConvertCommand, AStoppedRunRemovesWhatItMadeAndEndsByTheSignal) {
    testing::ScratchDir dir("cmd");
    const fs::path out = dir / "main.obb", temp = dir / "tmp";
    const Bytes good(5000, 0x5A);
    core::WriteFile(out.string(), good);
    fs::create_directory(temp);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        StalledRun run("env TMPDIR=" + temp.string() + " " + VESK_PROGRAM + " convert " +
                       Arguments(testing::SampleGame(), out));
        ASSERT_TRUE(WaitFor([&] {
            std::error_code ec;
            return fs::file_size(Building(out), ec) > 100000 && !ec;
        }));
        EXPECT_FALSE(fs::is_empty(temp));  // the view
        run->Send(signal);
        EXPECT_EQ(run->Wait(), -1);
        EXPECT_EQ(run->EndedBy(), signal);
        EXPECT_FALSE(fs::exists(Building(out)));
        EXPECT_TRUE(fs::is_empty(temp));
        EXPECT_EQ(core::ReadFile(out.string()), good);
    }
}

// The conversion reads the game folder's top level and Managed: a FIFO or a
// device there is left out with a line, as a link is, and what lies deeper
// is neither read nor looked at (a hard link of the output there is no
// input).
TEST(ConvertCommand, OnlyTheGameFolderPartsThatAreReadAreLookedAt) {
    testing::ScratchDir dir("cmd");
    const fs::path game = CopyGame(dir);
    ASSERT_EQ(::mkfifo((game / "level9").c_str(), 0644), 0);
    const fs::path out = dir / "main.obb";
    core::WriteFile(out.string(), Bytes(100, 1));
    fs::create_directories(game / "deep" / "er");
    fs::create_hard_link(out, game / "deep" / "er" / "copy.obb");
    const Result r = RunConvert(Arguments(game, out), "timeout 120 ");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "Skipping level9: not a regular file (left out like a folder)\n")) << r.out;
    EXPECT_EQ(core::ZipArchive(out.string()).Entries().back().name, "assets/vesk-game.txt");
}

}  // namespace
}  // namespace vesk
