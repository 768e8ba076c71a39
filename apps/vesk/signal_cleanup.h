#pragma once
// Removal of a run's temporary files when the user stops it. SIGINT,
// SIGTERM and SIGHUP are blocked in every thread and taken by one thread
// of their own, which removes every path registered at that moment and
// then ends the process by the same signal, so that the caller sees the
// signal's status. A file-size limit (SIGXFSZ) is ignored instead: the
// write that crosses it fails with EFBIG, which the run reports and cleans
// up after like any other failed write.
//
// Start must run before the process starts any other thread, so that they
// inherit the blocked signals.

#include <string>

namespace vesk::app {

class SignalCleanup {
public:
    static void Start();

    // Registers a file or folder (removed with what it holds) for as long as
    // the object lives.
    explicit SignalCleanup(std::string path);
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    std::string path_;
};

}  // namespace vesk::app
