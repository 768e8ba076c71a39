#pragma once
// A buffered stream over a file descriptor. Missing files give
// FileNotFoundError; every other failure of the file system gives IoError
// naming the path.

#include <string>

#include "core/stream.h"

namespace vesk::core {

enum class FileMode {
    Read,       // existing file, read only
    ReadWrite,  // existing file, never a link's target (a link there is refused), read and write
    Create,     // new or truncated file, read and write
    Overwrite,  // new or truncated file, never a link's target (a link there is refused), read and write
    CreateNew,  // a file that must not exist yet (a link there is refused too), read and write
    // An existing regular file, read only, for folders that others can
    // change (shared storage): a link at the path is refused rather than
    // followed, and so is anything the open descriptor shows not to be a
    // regular file, so that every byte read is that of the file opened.
    ReadRegular,
};

class FileStream : public Stream {
public:
    static constexpr std::size_t kDefaultBuffer = 65536;

    FileStream(const std::string& path, FileMode mode, std::size_t bufferSize = kDefaultBuffer);
    ~FileStream() override;

    bool CanRead() const override { return fd_ >= 0; }
    bool CanWrite() const override { return fd_ >= 0 && mode_ != FileMode::Read && mode_ != FileMode::ReadRegular; }
    bool CanSeek() const override { return fd_ >= 0; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    using Stream::Write;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Length() const override;
    void Flush() override;
    // Flush, then have the file's bytes reach the disk (fsync).
    void Sync();
    void Close() override;

    const std::string& Path() const noexcept { return path_; }

private:
    void Check() const;
    void FlushWrites();
    void DropReads();
    [[noreturn]] void Fail(const char* action) const;

    std::string path_;
    FileMode mode_;
    int fd_ = -1;
    Bytes buffer_;
    // The file offset of buffer_[0]; bytes [0, fill_) are valid read-ahead,
    // or bytes [0, dirty_) are pending writes (never both).
    std::int64_t bufferStart_ = 0;
    std::size_t cursor_ = 0;
    std::size_t fill_ = 0;
    std::size_t dirty_ = 0;
};

}  // namespace vesk::core
