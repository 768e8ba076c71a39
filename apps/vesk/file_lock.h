#pragma once
// An exclusive advisory lock (flock) on the file that a path names, held for
// as long as the object lives. Runs of `vesk` that would replace the same
// file take it before they touch the file or its temporary name, so that two
// runs never write one temporary file or rename each other's half-written
// output into place.
//
// Whoever held the lock may have renamed a new file over the path before
// letting go; a lock on the replaced file would guard nothing. So once the
// lock is granted the path is checked to still name the locked file, and the
// open and the lock are repeated when it does not.

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vesk::app {

class FileLock {
public:
    enum class Open { Existing, CreateIfMissing };
    // Called once, before waiting, when another run holds the lock.
    using Waiting = std::function<void()>;

    // Follows no link at the last step of path and never blocks in open: a
    // FIFO opens at once and is refused by its type, like every file that
    // is not a regular one. Throws IoError when the file cannot be opened,
    // is not a regular file or cannot be locked.
    FileLock(const std::string& path, Open open, const Waiting& waiting);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    int Descriptor() const { return fd_; }
    // The locked file's status, as it was when the lock was granted.
    const struct stat& Status() const { return status_; }

private:
    int fd_ = -1;
    struct stat status_ {};
};

}  // namespace vesk::app
