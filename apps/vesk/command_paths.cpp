/*
 * Judges paths by the type and identity the file system reports, without opening them. IdOf and
 * NotAnInput answer through optionals, while OutputPath throws for a target it refuses and
 * otherwise returns the path to write.
 */
#include "command_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/errors.h"

namespace vesk::app {

namespace fs = std::filesystem;

std::optional<FileId> IdOf(const fs::path& path, bool followLinks) {
    struct stat st {};
    // With lstat a link reports its own type, which is not regular, so followLinks false gives no
    // identity for links.
    const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<std::string> NotAnInput(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return std::string("a folder, not a file");
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    return std::nullopt;
}

std::string OutputPath(const std::string& out) {
    if (!out.empty() && out.back() == '/') throw InvalidDataError(out + " names a folder, not a file");
    struct stat st {};
    // Using lstat keeps a dangling link from passing as a new file: the link itself is found and
    // then fails in canonical.
    if (::lstat(out.c_str(), &st) != 0) return out;  // a new file; its folder is checked on creation
    std::string path = out;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        path = fs::canonical(out, ec).string();
        if (ec) throw InvalidDataError(out + " is a link that leads nowhere: " + ec.message());
        // Until here st describes the link; it is refilled so that the type checks below judge the
        // target.
        if (::stat(path.c_str(), &st) != 0) throw InvalidDataError(path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw InvalidDataError(out + " is a folder, not a file");
    if (!S_ISREG(st.st_mode)) throw InvalidDataError(out + " is not a regular file, and is left alone");
    return path;
}

}  // namespace vesk::app
