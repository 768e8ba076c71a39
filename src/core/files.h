#pragma once
// Whole-file helpers over the file system.

#include <string>

#include "core/bytes.h"

namespace vesk::core {

// The whole file; FileNotFoundError when it is missing, IoError otherwise.
Bytes ReadFile(const std::string& path);
std::string ReadTextFile(const std::string& path);
// Writes the file in place (created or truncated).
void WriteFile(const std::string& path, ByteSpan data);
void WriteTextFile(const std::string& path, const std::string& text);
// Creates the folder with its parents. A link standing at the path itself is
// removed first (its target is left alone), so that what is written there
// lands in a folder of the caller's own and never in a link's target.
void MakeFolder(const std::string& path);

// For folders that other apps can change (shared storage), where a link may
// be planted at any name: these never read or write through one.

// The whole regular file, read without following a link at `path`.
Bytes ReadRegularFile(const std::string& path);
// Removes a symbolic link at `path`, dangling or not; whether there was one.
// Anything else there is left alone.
bool RemoveLink(const std::string& path);
// Writes the file in place like WriteFile, but a link at `path` is removed
// first and the file is then opened without following one, so a link
// planted in between is refused rather than written through.
void WriteRegularFile(const std::string& path, ByteSpan data);
void WriteRegularTextFile(const std::string& path, const std::string& text);
// Creates `folder` and its missing parents from `root` down, `root`
// included, and refuses with IoError any of them that is a link or not a
// folder. `folder` is `root` or lies below it.
void MakeFoldersWithoutLinks(const std::string& root, const std::string& folder);
// Copies the regular file at `from` to `to`, which must not exist yet,
// reading from the descriptor it opened: a link at `from` is refused, and a
// file swapped in after the caller looked at `from` is either the file
// opened or refused. The copy is flushed to disk before it returns; a copy
// that fails is removed. The bytes copied.
std::uint64_t CopyNewFile(const std::string& from, const std::string& to);

}  // namespace vesk::core
