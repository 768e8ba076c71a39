#pragma once
// A command that replaces a user's file keeps what the old file carried:
// its permission bits (as the old file granted them, never wider), its
// extended attributes with the ACL among them, and its owner and group
// where this process may set them (root may set any; a user may give a
// file a group of their own).

#include <sys/stat.h>

#include <string>

namespace vesk::app {

// Gives the file at `path` what the old file (open as `oldFd`, with status
// `old`) carried. Throws IoError naming what could not be kept.
void KeepAttributes(int oldFd, const struct stat& old, const std::string& path);

}  // namespace vesk::app
