// vesk retarget FILE...: rewrites asset bundles in place for the Android
// player, printing the engine's log lines of each conversion and one line
// for each file that is left alone, saying why.
//
// The conversion writes "<file>.android" beside the file and renames it over
// the file. Around it the command keeps what the user owns:
// - the file is locked (flock) for the whole conversion, so a second run on
//   it waits instead of sharing the temporary file, and finds it done;
// - a link is followed: its target is converted beside itself;
// - a file with other hard links is refused: the rename would give this name
//   a new file and leave the other names with the old one, and rewriting the
//   shared file in place could not survive a kill;
// - FIFOs, devices and folders are refused before anything opens them;
// - a file that the user may neither write nor change the mode of is
//   refused (the folder's permission alone would let the rename replace it);
// - the new file gets what the old one carried: its permission bits, its
//   extended attributes and ACL, and its owner where the user may set it;
//   the temporary file is never more open than the file (an ACL's mask is
//   not taken for the group's bits);
// - a "<file>.android" left by an earlier run is removed, as the conversion
//   does, with a line saying so; one that is not a regular file is left
//   alone, and the file with it;
// - a file-size limit fails the conversion with a message, and SIGINT,
//   SIGTERM or SIGHUP remove the temporary file before the process ends;
// - every failure goes to standard error; the engine's log lines, which
//   say how each conversion went, stay on standard output.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "command.h"
#include "core/errors.h"
#include "core/file_attributes.h"
#include "file_lock.h"
#include "kept_attributes.h"
#include "platform/engine/engine_log.h"
#include "scoped_umask.h"
#include "signal_cleanup.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using Retarget = bundles::MobileAssetBundleRetarget;

// Prints every line as it arrives and remembers whether one was a warning
// or an error, which is how a failed conversion shows itself.
class PrintingLog : public engine::EngineLog {
public:
    void Write(engine::LogType type, const std::string& message) override {
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
        if (type != engine::LogType::Log) {
            ++warnings;
            lastWarning = message;
        }
    }
    int warnings = 0;
    std::string lastWarning;
};

void Note(const std::string& path, const std::string& text) {
    std::printf("%s: %s\n", path.c_str(), text.c_str());
    std::fflush(stdout);
}

bool Refuse(const std::string& path, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "vesk retarget: %s: %s\n", path.c_str(), text.c_str());
    return false;
}

// Why a file that Convert left without a warning needed nothing; read from
// the same first bytes that Convert reads.
std::string WhyLeftAlone(int fd) {
    std::uint8_t head[4096];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    const ByteSpan bytes(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!Retarget::LooksLikeBundle(bytes)) return "not an asset bundle, left alone";
    try {
        if (Retarget::ReadHeader(bytes).flags & Retarget::InfoAtEndFlag)
            return "its block info lies at the end of the file, which is not retargeted; left alone";
    } catch (const Error&) {
    }
    return "already targets Android";
}

// The user may write the file, or may change its mode to do so.
bool MayRewrite(const std::string& path, const struct stat& status) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || status.st_uid == ::geteuid();
}

// What is at the temporary name before the run: nothing, a regular file
// that an earlier run left (the conversion removes it), or something else.
enum class Leftover { None, File, Other };

Leftover LeftoverAt(const std::string& temporary) {
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) != 0) return Leftover::None;
    return S_ISREG(st.st_mode) ? Leftover::File : Leftover::Other;
}

// Returns false when the file was refused or could not be converted.
bool RetargetOne(const std::string& shown, PrintingLog& log) {
    std::error_code ec;
    const fs::path given(shown);
    const std::string path = fs::canonical(given, ec).string();
    if (ec) return Refuse(shown, ec.message());
    if (fs::is_symlink(given, ec)) Note(shown, "a link to " + path + "; retargeting the target");

    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return Refuse(shown, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return Refuse(shown, "not a regular file, left alone");
    try {
        const FileLock lock(path, FileLock::Open::Existing,
                            [&] { Note(shown, "another run is retargeting it; waiting"); });
        const struct stat& locked = lock.Status();
        if (locked.st_nlink > 1)
            return Refuse(shown, "has " + std::to_string(locked.st_nlink) +
                                     " hard links; retargeting would part this name from the others, left alone");
        if (!MayRewrite(path, locked)) return Refuse(shown, "read-only, left alone");

        const std::string temporary = path + ".android";
        const Leftover leftover = LeftoverAt(temporary);
        if (leftover == Leftover::Other)
            return Refuse(shown, temporary + " is in the way and is not a regular file; both are left alone");

        const int warningsBefore = log.warnings;
        bool replaced = false;
        {
            const SignalCleanup cleanup(temporary);
            const ScopedUmask mask(~core::GrantedMode(lock.Descriptor(), locked.st_mode) & 0777);
            replaced = Retarget::Convert(path);
        }
        if (leftover == Leftover::File && LeftoverAt(temporary) == Leftover::None)
            Note(shown, "removed " + temporary + " left by an earlier run");
        if (replaced) {
            try {
                KeepAttributes(lock.Descriptor(), locked, path);
            } catch (const Error& e) {
                return Refuse(shown, "retargeted, but not all it carried could be kept: " + e.Message());
            }
            return true;
        }
        if (log.warnings != warningsBefore) return Refuse(shown, "not retargeted: " + log.lastWarning);
        Note(shown, WhyLeftAlone(lock.Descriptor()));
        return true;
    } catch (const std::exception& e) {
        return Refuse(shown, MessageText(e));
    }
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: vesk retarget FILE...\n");
        return 2;
    }
    PrintingLog log;
    engine::ScopedLog scope(log);
    bool allDone = true;
    for (const std::string& path : args) allDone = RetargetOne(path, log) && allDone;
    return allDone ? 0 : 1;
}

CommandRegistrar reg({"retarget", "FILE...  (rewrite asset bundles in place for Android)", &Run});

}  // namespace
}  // namespace vesk::app
