/*
 * Maps whole-file requests onto FileStream, where the chosen FileMode decides how a link at the
 * path is treated. The readers share one loop, and the text variants only convert between bytes
 * and strings. Writers call Close themselves, because a destructor could not pass a late failure
 * on to the caller. The folder helpers judge each path by lstat or symlink_status, which look at a
 * link itself and not at its target.
 */
#include "core/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/file_stream.h"

namespace vesk::core {

namespace {

Bytes ReadWhole(const std::string& path, FileMode mode) {
    FileStream file(path, mode);
    // The length is only a first estimate. If it says 100 and the file has shrunk to 60, ReadFully
    // returns 60 and the buffer is cut to that, so no zero padding is returned.
    std::int64_t length = file.Length();
    Bytes data(static_cast<std::size_t>(length));
    std::size_t got = file.ReadFully(data.data(), data.size());
    data.resize(got);
    // A file that grew while being read: take the rest too.
    std::uint8_t chunk[65536];
    while (std::size_t n = file.Read(chunk, sizeof chunk)) data.insert(data.end(), chunk, chunk + n);
    return data;
}

}  // namespace

Bytes ReadFile(const std::string& path) { return ReadWhole(path, FileMode::Read); }

std::string ReadTextFile(const std::string& path) {
    Bytes data = ReadFile(path);
    return std::string(data.begin(), data.end());
}

void WriteFile(const std::string& path, ByteSpan data) {
    FileStream file(path, FileMode::Create);
    file.Write(data);
    file.Close();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    WriteFile(path, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes ReadRegularFile(const std::string& path) { return ReadWhole(path, FileMode::ReadRegular); }

bool RemoveLink(const std::string& path) {
    struct stat st {};
    // Any lstat failure, a missing path included, counts as "no link" and does not throw.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // ENOENT means that the link vanished after the lstat; the result is still true, since there
    // was one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw IoError("Cannot remove the link '" + path + "': " + std::strerror(errno));
    return true;
}

void WriteRegularFile(const std::string& path, ByteSpan data) {
    RemoveLink(path);
    FileStream file(path, FileMode::Overwrite);
    file.Write(data);
    file.Close();
}

void WriteRegularTextFile(const std::string& path, const std::string& text) {
    WriteRegularFile(path, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void MakeFoldersWithoutLinks(const std::string& root, const std::string& folder) {
    namespace fs = std::filesystem;
    // Both paths are compared as text, without touching the disk. With root "/a/b", folder
    // "/a/b/c/../d" gives "d", the root itself gives ".", and "/a/x" gives "../x", which is
    // refused below.
    const fs::path top = fs::path(root).lexically_normal(), below = fs::path(folder).lexically_normal().lexically_relative(top);
    if (below.empty() || *below.begin() == "..") throw IoError("'" + folder + "' is not inside '" + root + "'.");
    fs::path current = top;
    auto check = [&] {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) throw IoError("Cannot inspect '" + current.string() + "': " + std::strerror(errno));
            // EEXIST means that something appeared after the first lstat. The second lstat fills
            // `st` with what stands there now, so the tests below also cover an entry made by
            // someone else.
            if (::mkdir(current.c_str(), 0755) == 0 || errno == EEXIST) {
                if (::lstat(current.c_str(), &st) != 0)
                    throw IoError("Cannot inspect '" + current.string() + "': " + std::strerror(errno));
            } else {
                throw IoError("Cannot create the folder '" + current.string() + "': " + std::strerror(errno));
            }
        }
        if (S_ISLNK(st.st_mode)) throw IoError("'" + current.string() + "' is a link, which is not followed.");
        if (!S_ISDIR(st.st_mode)) throw IoError("'" + current.string() + "' is not a folder.");
    };
    // A dangling link counts as existing here, so check() gets to refuse it. Only a missing root
    // is made with its parents; the folders above it are not checked.
    if (!fs::exists(fs::symlink_status(top))) fs::create_directories(top);
    check();
    for (const fs::path& part : below) {
        if (part == ".") continue;
        // One level is checked before the next is made inside it; otherwise mkdir could create a
        // folder through a link.
        current /= part;
        check();
    }
}

std::uint64_t CopyNewFile(const std::string& from, const std::string& to) {
    FileStream source(from, FileMode::ReadRegular);
    // Opened outside the try: if `to` already exists, this throws without reaching the catch,
    // which would delete a file that this call did not create.
    FileStream copy(to, FileMode::CreateNew);
    try {
        std::uint64_t copied = 0;
        Bytes buffer(1 << 20);
        while (std::size_t n = source.Read(buffer.data(), buffer.size())) {
            copy.Write(buffer.data(), n);
            copied += n;
        }
        // On disk before the caller records it as copied (a marker, a
        // stamp, a rename into place): after a power cut, a file that a
        // later step vouches for must not be short or empty.
        copy.Sync();
        copy.Close();
        return copied;
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

void MakeFolder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload keeps a missing path from throwing. Without the removal,
    // create_directories would accept a link to a folder as the folder.
    if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path);
    fs::create_directories(path);
}

}  // namespace vesk::core
