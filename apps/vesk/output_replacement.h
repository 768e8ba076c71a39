#pragma once
// The file that a command writes in place of an output path. It is written
// under "<output>.building" beside the output, and renamed over the output
// only once it is complete and on disk; until then a file already at the
// output is not touched, whatever happens to the run (an error, a full disk,
// a kill). A run that ends without Commit, or is stopped by SIGINT, SIGTERM
// or SIGHUP, removes its temporary file. The
// temporary file is locked for the whole run, so that two runs for the same
// output never write one file; the second one waits.

#include <memory>
#include <string>

#include "file_lock.h"
#include "signal_cleanup.h"

namespace vesk::app {

class OutputReplacement {
public:
    // Creates and locks the temporary file. A link left at the temporary
    // name is removed first, so that nothing is written through it.
    OutputReplacement(const std::string& output, const FileLock::Waiting& waiting);
    ~OutputReplacement();
    OutputReplacement(const OutputReplacement&) = delete;
    OutputReplacement& operator=(const OutputReplacement&) = delete;

    static std::string TemporaryPathOf(const std::string& output) { return output + ".building"; }
    const std::string& TemporaryPath() const { return temp_; }

    // Gives the temporary file what a file already at the output carries
    // (mode, extended attributes, owner), flushes it to disk and renames it
    // over the output.
    void Commit();

private:
    std::string output_;
    std::string temp_;
    std::unique_ptr<FileLock> lock_;
    std::unique_ptr<SignalCleanup> cleanup_;
    bool committed_ = false;
};

}  // namespace vesk::app
