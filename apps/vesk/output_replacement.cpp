#include "output_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.h"

namespace vesk::app {

namespace fs = std::filesystem;

OutputReplacement::OutputReplacement(const std::string& output, const FileLock::Waiting& waiting)
    : output_(output), temp_(TemporaryPathOf(output)) {
    std::error_code ec;
    if (fs::is_symlink(temp_, ec)) fs::remove(temp_);
    lock_ = std::make_unique<FileLock>(temp_, FileLock::Open::CreateIfMissing, waiting);
}

OutputReplacement::~OutputReplacement() {
    // Removed while still locked: a waiting run then creates a fresh one.
    if (!committed_) ::unlink(temp_.c_str());
}

void OutputReplacement::Commit() {
    if (::fsync(lock_->Descriptor()) != 0)
        throw IoError("Cannot flush '" + temp_ + "': " + std::strerror(errno));
    std::error_code ec;
    fs::rename(temp_, output_, ec);
    if (ec) throw IoError("Cannot rename '" + temp_ + "' to '" + output_ + "': " + ec.message());
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    fs::path folder = fs::path(output_).parent_path();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace vesk::app
