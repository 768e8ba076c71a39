#pragma once
// Putting a new file in place of an old one so that a crash, a kill or a
// power cut at any moment leaves under the path either the old file, whole,
// or the new one, whole, and never a short or empty one.
//
// The new file is written under a temporary name beside the path (in the
// same folder, so that the rename stays on one file system), its bytes are
// flushed to disk, it is renamed over the path, and the folder is flushed so
// that the rename itself is on disk. Without the first flush, f2fs, XFS and
// ext4 without auto_da_alloc may commit the rename before the data, and a
// power cut then leaves a zero-length file under the final name.
//
// Every step that fails is an IoError naming the step and the path. The
// rename replaces whatever entry is at the path (a link included) and never
// writes through it.

#include <functional>
#include <string>

#include "core/bytes.h"
#include "core/file_stream.h"

namespace vesk::core {

// Flushes the finished file at `temporary` to disk, renames it over `path`
// and flushes the folder. For files that another writer made under their
// temporary name (the caller has closed its stream or still holds it open).
void CommitReplacement(const std::string& temporary, const std::string& path);

// Writes a whole new file for `path` under `temporary` and commits it as
// above. Whatever is at `temporary` beforehand (a stale file, a link) is
// removed, and the new file is created exclusively and without following
// links, so nothing is ever written through a link planted at that name. On
// any failure, the temporary file is removed again and `path` is untouched.
void ReplaceFile(const std::string& path, const std::string& temporary,
                 const std::function<void(FileStream&)>& write);
void ReplaceFile(const std::string& path, const std::string& temporary, ByteSpan data);

// Flushes a folder's entries to disk, so that a rename or a removal in it
// survives a power cut.
void SyncFolder(const std::string& folder);

}  // namespace vesk::core
