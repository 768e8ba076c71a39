/*
 * Gives buffered reading, writing and seeking over one file descriptor. A single buffer serves
 * both directions, but holds either bytes read ahead or bytes not yet written, never both: Read
 * writes out pending bytes first, and Write drops what was read ahead. bufferStart_ is the file
 * offset of the buffer's first byte, and all transfers use pread and pwrite at that offset, so the
 * descriptor's own position plays no part. Written bytes reach the kernel when the buffer fills or
 * on Flush, a seek, a read or Close, but only Sync asks for them to be on disk.
 */
#include "core/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace vesk::core {

// At least one byte of buffer is kept, so a size of 0 makes every non-empty transfer count as
// large and bypass the buffer.
FileStream::FileStream(const std::string& path, FileMode mode, std::size_t bufferSize)
    : path_(path), mode_(mode), buffer_(std::max<std::size_t>(bufferSize, 1)) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Read: flags |= O_RDONLY; break;
        case FileMode::ReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
        case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case FileMode::Overwrite: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
        case FileMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
        // O_NONBLOCK: opening a pipe planted at the path must not wait for a writer.
        case FileMode::ReadRegular: flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK; break;
    }
    // The 0644 applies only when the call creates the file, and the process's umask may narrow it.
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        const bool reads = mode == FileMode::Read || mode == FileMode::ReadWrite || mode == FileMode::ReadRegular;
        if (errno == ENOENT && reads) throw FileNotFoundError("Could not find file '" + path + "'.");
        if (errno == ELOOP && mode == FileMode::ReadRegular)
            throw IoError("'" + path + "' is a link, which is not followed.");
        Fail("open");
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // close may change errno, which Fail reads, so it is saved and put back. The descriptor is
        // closed by hand here because the destructor does not run when a constructor throws.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        errno = error;
        Fail("stat");
    }
    const bool regularOnly = mode == FileMode::ReadRegular;
    if (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        throw IoError("'" + path + (S_ISDIR(st.st_mode) ? "' is a directory." : "' is not a regular file."));
    }
    // O_NONBLOCK was wanted only for the open itself; the file is known to be regular by now, so
    // the flag is taken off again.
    if (regularOnly) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

FileStream::~FileStream() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; callers that care call Close first.
    }
}

void FileStream::Fail(const char* action) const {
    throw IoError(std::string("Cannot ") + action + " '" + path_ + "': " + std::strerror(errno));
}

void FileStream::Check() const {
    if (fd_ < 0) throw IoError("Cannot access a closed file: '" + path_ + "'.");
}

void FileStream::FlushWrites() {
    std::size_t done = 0;
    while (done < dirty_) {
        // pwrite may take fewer bytes than asked, so the loop continues from `done`. The members
        // change only after the last byte is out: after a failure the same bytes are still pending
        // at the same offset.
        ssize_t n = ::pwrite(fd_, buffer_.data() + done, dirty_ - done, bufferStart_ + static_cast<std::int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    bufferStart_ += static_cast<std::int64_t>(dirty_);
    dirty_ = 0;
    cursor_ = 0;
}

void FileStream::DropReads() {
    // Moves the start to the logical position before forgetting the buffer. With a start of 4096
    // and 10 of 100 bytes consumed, the next transfer begins at 4106, not at 4196 where the
    // read-ahead ended.
    bufferStart_ += static_cast<std::int64_t>(cursor_);
    cursor_ = 0;
    fill_ = 0;
}

std::size_t FileStream::Read(std::uint8_t* buffer, std::size_t count) {
    Check();
    if (dirty_) FlushWrites();
    if (count == 0) return 0;
    // The file is read only when the buffer is used up, and at most once per call. The result can
    // thus be shorter than `count` before the end of the file; 0 for a non-zero count means the
    // end.
    if (cursor_ == fill_) {
        DropReads();
        // Large reads bypass the buffer.
        std::uint8_t* target = count >= buffer_.size() ? buffer : buffer_.data();
        std::size_t want = count >= buffer_.size() ? count : buffer_.size();
        ssize_t n;
        do {
            n = ::pread(fd_, target, want, bufferStart_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) Fail("read");
        if (target == buffer) {
            bufferStart_ += n;
            return static_cast<std::size_t>(n);
        }
        fill_ = static_cast<std::size_t>(n);
        if (fill_ == 0) return 0;
    }
    std::size_t n = std::min(count, fill_ - cursor_);
    std::memcpy(buffer, buffer_.data() + cursor_, n);
    cursor_ += n;
    return n;
}

void FileStream::Write(const std::uint8_t* buffer, std::size_t count) {
    Check();
    if (!CanWrite()) throw NotSupportedError("Stream does not support writing.");
    // Without this, the write would land at the start of the read-ahead instead of at the position
    // the caller has reached.
    if (fill_) DropReads();
    while (count > 0) {
        if (count >= buffer_.size()) {
            // Write straight through, after what is held: copying a large
            // write into the buffer behind a small one would copy it all.
            if (dirty_) FlushWrites();
            ssize_t n = ::pwrite(fd_, buffer, count, bufferStart_);
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail("write");
            }
            bufferStart_ += n;
            buffer += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        // Takes only what still fits. With a buffer of 8 holding 6, a write of 5 copies 2, flushes
        // the full buffer, then keeps the other 3.
        std::size_t n = std::min(count, buffer_.size() - dirty_);
        std::memcpy(buffer_.data() + dirty_, buffer, n);
        dirty_ += n;
        buffer += n;
        count -= n;
        if (dirty_ == buffer_.size()) FlushWrites();
    }
}

std::int64_t FileStream::Position() const {
    Check();
    // Pending writes end at dirty_ and consumed reads at cursor_; since only one kind is held at a
    // time, one of them gives the distance from bufferStart_.
    return bufferStart_ + static_cast<std::int64_t>(dirty_ ? dirty_ : cursor_);
}

void FileStream::SetPosition(std::int64_t position) {
    Check();
    if (position < 0) throw OutOfRangeError("Stream position must be non-negative.");
    if (dirty_) FlushWrites();
    // A target inside the bytes read ahead only moves the cursor: with a start of 4096 and 100
    // bytes held, 4150 sets it to 54. The end itself, 4196, is allowed too, and the next read then
    // refills.
    if (fill_ && position >= bufferStart_ && position <= bufferStart_ + static_cast<std::int64_t>(fill_)) {
        cursor_ = static_cast<std::size_t>(position - bufferStart_);
        return;
    }
    bufferStart_ = position;
    cursor_ = 0;
    fill_ = 0;
}

std::int64_t FileStream::Length() const {
    Check();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("stat");
    std::int64_t pending = bufferStart_ + static_cast<std::int64_t>(dirty_);
    return std::max<std::int64_t>(st.st_size, pending);
}

void FileStream::Flush() {
    Check();
    if (dirty_) FlushWrites();
}

void FileStream::Sync() {
    // fsync covers only what the kernel has been given, so the held bytes must be written first.
    Flush();
    if (::fsync(fd_) != 0) Fail("flush");
}

void FileStream::Close() {
    if (fd_ < 0) return;
    // A failed last write is kept until the descriptor is closed and marked so, then rethrown. The
    // descriptor therefore does not leak, and a second Close, such as the destructor's, returns at
    // once.
    std::exception_ptr failure;
    try {
        if (dirty_) FlushWrites();
    } catch (...) {
        failure = std::current_exception();
    }
    ::close(fd_);
    fd_ = -1;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vesk::core
