#pragma once
// The checks every `vesk` command makes on the paths a user typed, before it
// reads or writes anything: files it reads must be regular files (a FIFO
// would block the read, a folder or device is no input), and the file it
// writes must not be one it reads, compared by device and inode so that a
// link or a second hard link to an input is caught too.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vesk::app {

using FileId = std::pair<dev_t, ino_t>;

// The identity of the regular file at path; none for anything else.
std::optional<FileId> IdOf(const std::filesystem::path& path, bool followLinks);

// Why the file at path (a link is followed) cannot be read as an input, or
// none when it is a regular file.
std::optional<std::string> NotAnInput(const std::string& path);

// The path to write an output named `out` to: a link is replaced by what it
// names (the target is written, the link kept). Throws InvalidDataError when
// `out` names a folder (or ends in "/") or something other than a regular
// file, or is a link that leads nowhere.
std::string OutputPath(const std::string& out);

}  // namespace vesk::app
