/*
 * Takes an exclusive flock in a loop: open, check the type, lock, then compare the path with the
 * locked descriptor. A mismatch closes the descriptor and starts over, so the constructor returns
 * only with a lock on the file the path named at that check.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace vesk::app {

namespace {

// Saves errno first because close may change it. Closing here matters: the destructor does not run
// for an object whose constructor throws.
[[noreturn]] void Fail(int& fd, const char* action, const std::string& path) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fd = -1;
    throw IoError(std::string("Cannot ") + action + " '" + path + "': " + std::strerror(error));
}

}  // namespace

FileLock::FileLock(const std::string& path, Open open, const Waiting& waiting) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    flags |= open == Open::CreateIfMissing ? O_RDWR | O_CREAT : O_RDONLY;
    const char* opening = open == Open::CreateIfMissing ? "create" : "open";
    bool announced = false;
    for (;;) {
        fd_ = ::open(path.c_str(), flags, 0644);  // as every file the project writes
        if (fd_ < 0) Fail(fd_, opening, path);
        if (::fstat(fd_, &status_) != 0) Fail(fd_, "inspect", path);
        if (!S_ISREG(status_.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            throw IoError("'" + path + "' is not a regular file.");
        }
        // The non-blocking try tells whether someone else holds the lock, so waiting is called
        // only then; announced keeps it to one call across repeats. The blocking call is retried
        // when a signal interrupts it.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) Fail(fd_, "lock", path);
            if (!announced && waiting) waiting();
            announced = true;
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) Fail(fd_, "lock", path);
        }
        struct stat now {};
        // A path that is gone counts as a mismatch too: the next open creates the file with
        // CreateIfMissing and throws with Existing.
        const bool same = ::lstat(path.c_str(), &now) == 0 && now.st_dev == status_.st_dev &&
                          now.st_ino == status_.st_ino;
        // Fresh status: the file may have changed while this run waited.
        if (same) {
            if (::fstat(fd_, &status_) != 0) Fail(fd_, "inspect", path);
            return;
        }
        // The run before replaced or removed the file: lock what is there now.
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vesk::app
