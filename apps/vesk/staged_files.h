#pragma once
// Files that one run writes together and puts in place only when all of
// them are written: each is written whole under a temporary name beside its
// path, and Commit renames them over their paths in the order staged. A run
// that fails before Commit (an error, a full disk, an interrupt) removes the
// temporary files and leaves every path as it was.
//
// A link at a path is replaced, never written through. A path that holds a
// folder or anything else that is not a regular file is refused when staged.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "signal_cleanup.h"

namespace vesk::app {

class StagedFiles {
public:
    StagedFiles() = default;
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // With `tellReplaced`, Commit tells of this path when it held a link or
    // a file of other bytes.
    void Stage(const std::string& path, const std::string& temporary, ByteSpan bytes, bool tellReplaced);

    // Renames each file into place; `replacing` is told a line for each
    // path staged to be told of.
    void Commit(const std::function<void(const std::string&)>& replacing);

private:
    struct File {
        std::string path, temporary;
        std::unique_ptr<SignalCleanup> cleanup;
        bool tellReplaced = false;
        bool committed = false;
    };
    std::vector<File> files_;
};

}  // namespace vesk::app
