// `vesk retarget` as a user runs it, on real files and with real processes:
// two runs on one file, links, permission bits, files that are not regular
// or may not be changed, and files that need nothing.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bundle_test_support.h"
#include "support/command.h"

namespace vesk::bundles {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using vesk::testing::BackgroundCommand;
using vesk::testing::ShellQuote;

struct Outcome {
    int status = -1;
    std::string out;  // stdout and stderr together
};

Outcome Retarget(const std::string& args, const std::string& prefix = "") {
    vesk::testing::CommandResult r =
        vesk::testing::RunCommand(prefix + std::string(VESK_PROGRAM) + " retarget " + args + " 2>&1");
    return {r.exitCode, r.output};
}

// A run's two streams apart: failures go to standard error, the engine's
// log lines to standard output.
struct Streams {
    int status = -1;
    std::string out, err;
};

Streams RetargetApart(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
    const std::string err = dir.File("stderr.txt");
    vesk::testing::CommandResult r = vesk::testing::RunCommand(prefix + std::string(VESK_PROGRAM) + " retarget " + args +
                                                               " 2>" + ShellQuote(err));
    Streams streams{r.exitCode, r.output, ""};
    std::ifstream in(err);
    streams.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(err);
    return streams;
}

// A bundle of one serialized file of the given platform, in stored blocks of
// 1 MiB, which the conversion reads and compresses block by block.
PeerBytes Bundle(std::size_t size, std::int32_t platform = 19) {
    BundleSpec spec;
    spec.payload = SerializedFile(22, false, platform, size, 3);
    spec.nodes = {{0, static_cast<std::int64_t>(size), 4, "CAB-scene"}};
    for (std::size_t at = 0; at < size; at += 1 << 20)
        spec.blocks.push_back({static_cast<std::uint32_t>(std::min<std::size_t>(1 << 20, size - at)), 0});
    return BuildBundle(spec);
}

// The file is a whole bundle whose serialized file targets Android.
void ExpectRetargeted(const std::string& path) {
    const PeerBytes bytes = ReadAll(path);
    const ParsedBundle parsed = ParseBundle(bytes);
    EXPECT_EQ(parsed.totalSize, static_cast<std::int64_t>(bytes.size())) << path;
    EXPECT_EQ(PlatformOf(parsed.payload, 0), 13) << path;
    EXPECT_FALSE(fs::exists(path + ".android")) << path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::string& path) {
    const PeerBytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

// Waits until the file holds the text (a background run printed it).
bool WaitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
        if (fs::exists(path) && Contains(ReadText(path), text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(RetargetCommand, FilesThatNeedNothingGetOneLineEachAndExitZero) {
    TempDir dir;
    BundleSpec infoAtEnd;
    infoAtEnd.payload = SerializedFile(22, false, 19, 5000);
    infoAtEnd.nodes = {{0, 5000, 4, "CAB-end"}};
    infoAtEnd.extraFlags = 0xC0;
    const struct {
        const char* name;
        PeerBytes bytes;
        const char* line;
    } cases[] = {
        {"notes.txt", PeerBytes{'h', 'e', 'l', 'l', 'o', '\n'}, "notes.txt: not an asset bundle, left alone\n"},
        {"empty", PeerBytes{}, "empty: not an asset bundle, left alone\n"},
        {"level0", SerializedFile(22, false, 19, 3000), "level0: not an asset bundle, left alone\n"},
        {"android.bundle", Bundle(5000, 13), "android.bundle: already targets Android\n"},
        {"end.bundle", BuildBundle(infoAtEnd), "end.bundle: its block info lies at the end of the file"},
    };
    std::string args;
    for (const auto& c : cases) {
        WriteAll(dir.File(c.name), c.bytes);
        args += std::string(" ") + c.name;
    }
    const Outcome run = Retarget(args, "cd " + ShellQuote(dir.Path().string()) + " && ");
    EXPECT_EQ(run.status, 0) << run.out;
    for (const auto& c : cases) {
        EXPECT_TRUE(Contains(run.out, c.line)) << run.out;
        EXPECT_EQ(ReadAll(dir.File(c.name)), c.bytes) << c.name;
        EXPECT_FALSE(fs::exists(dir.File(c.name) + ".android")) << c.name;
    }
}

TEST(RetargetCommand, TheNewFileKeepsThePermissionBitsAndTheOwner) {
    TempDir dir;
    const PeerBytes bundle = Bundle(200000);
    for (mode_t mode : {0600, 0640, 0755, 0444, 04750}) {
        const std::string path = dir.File(std::to_string(mode) + ".bundle");
        WriteAll(path, bundle);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const Outcome run = Retarget(path);
        EXPECT_EQ(run.status, 0) << run.out;
        ExpectRetargeted(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    if (::geteuid() != 0) return;
    // Root converting someone else's file leaves it theirs.
    const std::string theirs = dir.File("theirs.bundle");
    WriteAll(theirs, bundle);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    const Outcome run = Retarget(theirs);
    EXPECT_EQ(run.status, 0) << run.out;
    ExpectRetargeted(theirs);
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(RetargetCommand, ALinkMeansItsTargetAndAHardLinkIsRefused) {
    TempDir here, there;
    const PeerBytes bundle = Bundle(200000);
    const std::string target = there.File("scene.bundle");
    WriteAll(target, bundle);
    fs::create_symlink(target, here.File("link.bundle"));
    fs::create_symlink(here.File("link.bundle"), here.File("link-to-link.bundle"));
    const Outcome run = Retarget(here.File("link-to-link.bundle"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "link-to-link.bundle: a link to " + target + "; retargeting the target")) << run.out;
    EXPECT_TRUE(Contains(run.out, "[AndroidPort/bundle] retargeted scene.bundle (")) << run.out;
    ExpectRetargeted(target);
    EXPECT_TRUE(fs::is_symlink(here.File("link.bundle")));
    EXPECT_TRUE(fs::is_symlink(here.File("link-to-link.bundle")));
    EXPECT_EQ(std::distance(fs::directory_iterator(here.Path()), fs::directory_iterator()), 2);

    const std::string shared = there.File("shared.bundle"), other = here.File("other-name.bundle");
    WriteAll(shared, bundle);
    fs::create_hard_link(shared, other);
    const Outcome hard = Retarget(other);
    EXPECT_EQ(hard.status, 1) << hard.out;
    EXPECT_TRUE(Contains(hard.out, "vesk retarget: " + other +
                                       ": has 2 hard links; retargeting would part this name from the others, left alone"))
        << hard.out;
    EXPECT_EQ(ReadAll(shared), bundle);
    EXPECT_EQ(fs::hard_link_count(shared), 2u);
    EXPECT_FALSE(fs::exists(other + ".android"));
}

TEST(RetargetCommand, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.bundle");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir.File("folder.bundle"));
    fs::create_symlink(fifo, dir.File("link-to-pipe.bundle"));
    // Without the refusal the run would wait forever for a writer.
    const Outcome run = Retarget(fifo + " " + dir.File("folder.bundle") + " " + dir.File("link-to-pipe.bundle") + " " +
                                 dir.File("missing.bundle"),
                             "timeout 60 ");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.out, "vesk retarget: " + fifo + ": not a regular file, left alone\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "folder.bundle: not a regular file, left alone\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "link-to-pipe.bundle: not a regular file, left alone\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "vesk retarget: " + dir.File("missing.bundle") + ": No such file or directory\n"))
        << run.out;
    EXPECT_FALSE(fs::exists(fifo + ".android"));
}

// The sanitizers' options may name suppression files in a checkout that the
// other user cannot enter (a private folder, as mktemp -d makes); the
// sanitizer reads them only when it has something to report, so a program
// that starts is no proof. The other user gets copies of its own, in the
// test's folder, through an env prefix.
std::string OtherUsersSanitizerFiles(const TempDir& dir) {
    std::string prefix = "env";
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(variable);
        if (!value) continue;
        std::string options, option;
        std::istringstream parts(value);
        while (std::getline(parts, option, ':')) {
            constexpr std::string_view kKey = "suppressions=";
            if (option.rfind(kKey, 0) == 0) {
                const std::string copy = dir.File(std::string(variable) + ".supp");
                fs::copy_file(option.substr(kKey.size()), copy, fs::copy_options::overwrite_existing);
                fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                option = std::string(kKey) + copy;
            }
            options += (options.empty() ? "" : ":") + option;
        }
        prefix += std::string(" ") + variable + "=" + ShellQuote(options);
    }
    return prefix + " ";
}

// Someone else's file in a folder that anyone may write: the rename alone
// would replace it, so the mode decides. Needs root to make the other user.
TEST(RetargetCommand, AFileTheUserMayNotChangeIsRefused) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string asNobody = OtherUsersSanitizerFiles(dir) + "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The build folder may lie where the other user cannot reach the program.
    if (vesk::testing::RunCommand(asNobody + VESK_PROGRAM + " help >/dev/null 2>&1").exitCode != 0)
        GTEST_SKIP() << "the other user cannot run " << VESK_PROGRAM;
    const PeerBytes bundle = Bundle(200000);
    const std::string rootFile = dir.File("root.bundle"), ownFile = dir.File("own.bundle");
    WriteAll(rootFile, bundle);
    ASSERT_EQ(::chmod(rootFile.c_str(), 0644), 0);
    WriteAll(ownFile, bundle);
    ASSERT_EQ(::chown(ownFile.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(ownFile.c_str(), 0444), 0);

    const Outcome refused = Retarget(rootFile, asNobody);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_TRUE(Contains(refused.out, "vesk retarget: " + rootFile + ": read-only, left alone\n")) << refused.out;
    EXPECT_EQ(ReadAll(rootFile), bundle);
    EXPECT_FALSE(fs::exists(rootFile + ".android"));

    // Their own read-only file: they may change its mode, so it is converted
    // and stays read-only.
    const Outcome own = Retarget(ownFile, asNobody);
    EXPECT_EQ(own.status, 0) << own.out;
    ExpectRetargeted(ownFile);
    struct stat st {};
    ASSERT_EQ(::stat(ownFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, 65534u);
}

// While another run holds the file, a second one touches nothing, not even
// a temporary file left by an earlier run; killed while waiting, it leaves
// everything as it was; let go, it converts.
TEST(RetargetCommand, ASecondRunWaitsForTheFileAndTouchesNothingMeanwhile) {
    TempDir dir;
    const PeerBytes bundle = Bundle(300000);
    const std::string path = dir.File("scene.bundle"), stale = path + ".android";
    WriteAll(path, bundle);
    WriteAll(stale, PeerBytes(100, 7));
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::string command = std::string(VESK_PROGRAM) + " retarget " + ShellQuote(path);
    {
        BackgroundCommand killed(command, dir.File("killed.txt"));
        ASSERT_TRUE(WaitForText(dir.File("killed.txt"), "scene.bundle: another run is retargeting it; waiting"));
        EXPECT_EQ(ReadAll(stale), PeerBytes(100, 7));
        killed.Kill();
        EXPECT_EQ(killed.Wait(), -1);
    }
    EXPECT_EQ(ReadAll(path), bundle);
    EXPECT_EQ(ReadAll(stale), PeerBytes(100, 7));

    BackgroundCommand waiting(command, dir.File("waiting.txt"));
    ASSERT_TRUE(WaitForText(dir.File("waiting.txt"), "another run is retargeting it; waiting"));
    EXPECT_EQ(ReadAll(path), bundle);
    ::close(held);
    EXPECT_EQ(waiting.Wait(), 0) << ReadText(dir.File("waiting.txt"));
    EXPECT_TRUE(Contains(ReadText(dir.File("waiting.txt")), "[AndroidPort/bundle] retargeted scene.bundle ("));
    ExpectRetargeted(path);
}

// Two runs started together on one large file: one converts, the other
// waits and then finds nothing to do; the bundle is whole every time.
TEST(RetargetCommand, TwoRunsAtOnceLeaveOneWholeBundle) {
    TempDir dir;
    const PeerBytes bundle = Bundle(24 << 20);
    const std::string path = dir.File("big.bundle");
    const std::string command = std::string(VESK_PROGRAM) + " retarget " + ShellQuote(path);
    for (int round = 0; round < 3; ++round) {
        WriteAll(path, bundle);
        BackgroundCommand first(command, dir.File("first.txt"));
        BackgroundCommand second(command, dir.File("second.txt"));
        EXPECT_EQ(first.Wait(), 0) << ReadText(dir.File("first.txt"));
        EXPECT_EQ(second.Wait(), 0) << ReadText(dir.File("second.txt"));
        const std::string both = ReadText(dir.File("first.txt")) + ReadText(dir.File("second.txt"));
        EXPECT_EQ(std::count(both.begin(), both.end(), '\n') >= 2, true) << both;
        EXPECT_TRUE(Contains(both, "[AndroidPort/bundle] retargeted big.bundle (")) << both;
        EXPECT_TRUE(Contains(both, "big.bundle: already targets Android\n")) << both;
        ExpectRetargeted(path);
    }
}

// The kernel's form of an access ACL: version 2, then tag, permissions
// and id of each entry.
std::string AccessAcl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string bytes = {2, 0, 0, 0};
    for (const auto& [tag, perm, id] : entries) {
        for (std::uint32_t v : {tag & 0xFF, tag >> 8, perm & 0xFF, perm >> 8})
            bytes.push_back(static_cast<char>(v));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(id >> shift));
    }
    return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// The new file carries the old one's extended attributes and ACL; the ACL's
// mask (rw- here) gives the owning group (r--) nothing more.
TEST(RetargetCommand, ExtendedAttributesAndTheAclAreCarriedOver) {
    TempDir dir;
    const std::string path = dir.File("acl.bundle");
    WriteAll(path, Bundle(200000));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string acl = AccessAcl({{0x01, 6, 0xFFFFFFFF},  // user::rw-
                                       {0x02, 6, 65534},       // user:nobody:rw-
                                       {0x04, 4, 0xFFFFFFFF},  // group::r--
                                       {0x10, 6, 0xFFFFFFFF},  // mask::rw-
                                       {0x20, 4, 0xFFFFFFFF}});  // other::r--
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(path.c_str(), "user.origin", "mod-site", 8, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs or user attributes";
    const Outcome run = Retarget(path);
    EXPECT_EQ(run.status, 0) << run.out;
    ExpectRetargeted(path);
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(path, "user.origin"), "mod-site");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u) << std::oct << st.st_mode;  // the group bits show the mask, as before

}

// A "<file>.android" that an earlier run left is removed, with a line; one
// that is not a regular file is left alone, and the file with it.
TEST(RetargetCommand, ATemporaryFileLeftBehindIsToldOfOrLeftAlone) {
    TempDir dir;
    const PeerBytes bundle = Bundle(200000);
    const std::string stale = dir.File("stale.bundle");
    WriteAll(stale, bundle);
    WriteAll(stale + ".android", PeerBytes(10, 1));
    const Streams run = RetargetApart(dir, stale);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, stale + ": removed " + stale + ".android left by an earlier run\n")) << run.out;
    ExpectRetargeted(stale);

    const std::string folder = dir.File("folder.bundle"), fifo = dir.File("fifo.bundle");
    WriteAll(folder, bundle);
    WriteAll(fifo, bundle);
    fs::create_directory(folder + ".android");
    ASSERT_EQ(::mkfifo((fifo + ".android").c_str(), 0644), 0);
    const Streams refused = RetargetApart(dir, folder + " " + fifo, "timeout 60 ");
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    for (const std::string& path : {folder, fifo}) {
        EXPECT_TRUE(Contains(refused.err, "vesk retarget: " + path + ": " + path +
                                              ".android is in the way and is not a regular file; both are left alone\n"))
            << refused.err;
        EXPECT_EQ(ReadAll(path), bundle);
    }
    EXPECT_TRUE(fs::is_directory(folder + ".android"));
    EXPECT_TRUE(fs::is_fifo(fifo + ".android"));
}

// A file-size limit, a damaged bundle: the failure reaches standard error
// with the program's name, the engine's line stays on standard output, and
// no temporary file is left.
TEST(RetargetCommand, FailuresGoToStandardErrorAndLeaveNoTemporaryFile) {
    TempDir dir;
    const PeerBytes bundle = Bundle(400000);
    const std::string big = dir.File("big.bundle"), cut = dir.File("cut.bundle");
    WriteAll(big, bundle);
    WriteAll(cut, PeerBytes(bundle.begin(), bundle.begin() + 150000));
    const Streams limited = RetargetApart(dir, big, "ulimit -f 200 && ");  // 100 KiB
    EXPECT_EQ(limited.status, 1) << limited.out << limited.err;
    EXPECT_TRUE(Contains(limited.out, "[AndroidPort/bundle] couldn't retarget big.bundle: ")) << limited.out;
    EXPECT_TRUE(Contains(limited.err, "vesk retarget: " + big + ": not retargeted: [AndroidPort/bundle] couldn't retarget "
                                                                "big.bundle: ")) << limited.err;
    EXPECT_TRUE(Contains(limited.err, "File too large")) << limited.err;
    EXPECT_EQ(ReadAll(big), bundle);
    EXPECT_FALSE(fs::exists(big + ".android"));

    const Streams damaged = RetargetApart(dir, cut);
    EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;
    EXPECT_TRUE(Contains(damaged.err, "vesk retarget: " + cut + ": not retargeted: ")) << damaged.err;
    EXPECT_FALSE(fs::exists(cut + ".android"));
}

// Stopped by the user while it writes, a run removes its temporary file and
// ends by the signal; the bundle is as it was.
TEST(RetargetCommand, AStoppedRunRemovesItsTemporaryFile) {
    TempDir dir;
    const PeerBytes bundle = Bundle(300000);
    const std::string path = dir.File("scene.bundle");
    WriteAll(path, bundle);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Its output goes to a pipe that nobody reads, too full for the
        // engine's first line, which comes once the temporary file is made.
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
        const std::string fill(static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)) - 10, 'x');
        ASSERT_EQ(::write(ends[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
        {
            BackgroundCommand run(std::string(VESK_PROGRAM) + " retarget " + ShellQuote(path),
                                  "/dev/fd/" + std::to_string(ends[1]));
            ::close(ends[1]);
            bool started = false;
            for (int i = 0; i < 3000 && !started; ++i) {
                started = fs::exists(path + ".android");
                if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(started);
            run.Send(signal);
            EXPECT_EQ(run.Wait(), -1);
            EXPECT_EQ(run.EndedBy(), signal);
        }
        ::close(ends[0]);
        EXPECT_FALSE(fs::exists(path + ".android"));
        EXPECT_EQ(ReadAll(path), bundle);
    }
}

}  // namespace
}  // namespace vesk::bundles
