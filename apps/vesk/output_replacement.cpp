#include "output_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/file_replacement.h"
#include "kept_attributes.h"

namespace vesk::app {

namespace fs = std::filesystem;

OutputReplacement::OutputReplacement(const std::string& output, const FileLock::Waiting& waiting)
    : output_(output), temp_(TemporaryPathOf(output)) {
    std::error_code ec;
    if (fs::is_symlink(temp_, ec)) fs::remove(temp_);
    lock_ = std::make_unique<FileLock>(temp_, FileLock::Open::CreateIfMissing, waiting);
    // Only once it is this run's: a run still waiting leaves the file alone.
    cleanup_ = std::make_unique<SignalCleanup>(temp_);
}

OutputReplacement::~OutputReplacement() {
    // Removed while still locked: a waiting run then creates a fresh one.
    if (!committed_) ::unlink(temp_.c_str());
}

void OutputReplacement::Commit() {
    // O_NONBLOCK: the output was checked to be a regular file, but a FIFO
    // put there since must not stop the run.
    const int old = ::open(output_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old >= 0) {
        struct stat status {};
        try {
            if (::fstat(old, &status) == 0 && S_ISREG(status.st_mode)) KeepAttributes(old, status, temp_);
        } catch (...) {
            ::close(old);
            throw;
        }
        ::close(old);
    }
    core::CommitReplacement(temp_, output_);
    committed_ = true;
}

}  // namespace vesk::app
