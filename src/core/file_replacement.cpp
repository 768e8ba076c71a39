#include "core/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/errors.h"

namespace vesk::core {

namespace {

[[noreturn]] void Fail(const std::string& action, const std::string& path, int error) {
    throw IoError("Cannot " + action + " '" + path + "': " + std::strerror(error));
}

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Opens `path` with `flags` and flushes it to disk; a refusal names it as a
// file or as a folder.
void Flush(const std::string& path, int flags, bool folder) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) Fail(folder ? "open folder" : "open", path, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // EINVAL on a folder: the file system cannot flush one (some network
    // and FUSE ones); its renames are then as durable as it makes them.
    if (result != 0 && !(folder && error == EINVAL)) Fail(folder ? "flush folder" : "flush", path, error);
}

void SyncFile(const std::string& path) {
    // Read-only is enough for fsync; O_NOFOLLOW so that a link swapped in
    // for the temporary file is refused rather than its target flushed.
    Flush(path, O_RDONLY | O_NOFOLLOW, false);
}

// rename(2) replaces the entry at `path`, a link included, without
// following it.
void RenameOver(const std::string& temporary, const std::string& path) {
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw IoError("Cannot rename '" + temporary + "' to '" + path + "': " + std::strerror(errno));
}

}  // namespace

void SyncFolder(const std::string& folder) { Flush(folder, O_RDONLY | O_DIRECTORY, true); }

void CommitReplacement(const std::string& temporary, const std::string& path) {
    SyncFile(temporary);
    RenameOver(temporary, path);
    SyncFolder(FolderOf(path));
}

void ReplaceFile(const std::string& path, const std::string& temporary,
                 const std::function<void(FileStream&)>& write) {
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) Fail("remove", temporary, errno);
    try {
        FileStream file(temporary, FileMode::CreateNew);
        write(file);
        file.Sync();
        file.Close();
        RenameOver(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    SyncFolder(FolderOf(path));
}

void ReplaceFile(const std::string& path, const std::string& temporary, ByteSpan data) {
    ReplaceFile(path, temporary, [&](FileStream& file) { file.Write(data); });
}

}  // namespace vesk::core
