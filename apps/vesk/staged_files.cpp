/*
 * Stage writes each file under its temporary name and records it in files_; Commit walks that list
 * and renames the files into place. The destructor unlinks the temporaries whose committed flag is
 * still unset.
 */
#include "staged_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/file_replacement.h"
#include "core/file_stream.h"
#include "core/files.h"

namespace vesk::app {

namespace {

bool SameBytes(const std::string& a, const std::string& b) { return core::ReadFile(a) == core::ReadFile(b); }

}  // namespace

StagedFiles::~StagedFiles() {
    for (const File& file : files_)
        if (!file.committed) ::unlink(file.temporary.c_str());
}

void StagedFiles::Stage(const std::string& path, const std::string& temporary, ByteSpan bytes, bool tellReplaced) {
    struct stat status {};
    // A path with nothing at it passes, and so does a link, since the rename replaces the link
    // itself.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        throw IoError("'" + path + "' is not a regular file, and is left alone");
    // Recorded before the file is created, so a failed write or a signal still finds the temporary
    // name to remove.
    files_.push_back({path, temporary, std::make_unique<SignalCleanup>(temporary), tellReplaced});
    // Whatever is at the temporary name goes first: a link left there is
    // never written through.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        throw IoError("Cannot remove '" + temporary + "': " + std::strerror(errno));
    core::FileStream file(temporary, core::FileMode::CreateNew);
    file.Write(bytes);
    file.Close();
}

void StagedFiles::Commit(const std::function<void(const std::string&)>& replacing) {
    for (File& file : files_) {
        struct stat status {};
        if (file.tellReplaced && ::lstat(file.path.c_str(), &status) == 0) {
            // Checked before the bytes, because reading through the link would compare its target.
            if (S_ISLNK(status.st_mode)) {
                replacing("replacing the link " + file.path + " with a file (what it points to is left alone)");
            } else if (!SameBytes(file.path, file.temporary)) {
                replacing("replacing " + file.path + ", which held other bytes");
            }
        }
        // The comparison above has to come first, as the old bytes are gone from the path
        // afterwards. If the second of three files throws here, the first stays in place and the
        // destructor unlinks the other two temporaries.
        core::CommitReplacement(file.temporary, file.path);
        file.committed = true;
    }
}

}  // namespace vesk::app
