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
// - the new file gets the file's permission bits, and its owner when root
//   runs the command; the temporary file is never more open than the file.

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
#include "file_lock.h"
#include "platform/engine/engine_log.h"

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
        if (type != engine::LogType::Log) ++warnings;
    }
    int warnings = 0;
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

// Gives the new file at path the old file's permission bits and owner.
bool KeepModeAndOwner(const std::string& path, const std::string& shown, const struct stat& old) {
    if (::geteuid() == 0 && ::chown(path.c_str(), old.st_uid, old.st_gid) != 0)
        return Refuse(shown, std::string("retargeted, but its owner could not be kept: ") + std::strerror(errno));
    if (::chmod(path.c_str(), old.st_mode & 07777) != 0)
        return Refuse(shown, std::string("retargeted, but its mode could not be kept: ") + std::strerror(errno));
    return true;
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

        const int warningsBefore = log.warnings;
        const mode_t oldMask = ::umask(~locked.st_mode & 0777);
        const bool replaced = Retarget::Convert(path);
        ::umask(oldMask);
        if (replaced) return KeepModeAndOwner(path, shown, locked);
        if (log.warnings != warningsBefore) return false;
        Note(shown, WhyLeftAlone(lock.Descriptor()));
        return true;
    } catch (const std::exception& e) {
        return Refuse(shown, FullText(e));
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
