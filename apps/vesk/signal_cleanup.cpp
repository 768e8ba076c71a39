/*
 * Keeps one process-wide set of paths, filled and emptied by SignalCleanup objects, and a detached
 * thread that waits for a stopping signal. Both sides take the same mutex, and the thread never
 * gives it back once a signal has arrived.
 */
#include "signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace vesk::app {

namespace {

std::mutex& Guard() {
    static std::mutex guard;
    return guard;
}

// A multiset, so a path registered by two objects stays until both are gone.
std::multiset<std::string>& Paths() {
    static std::multiset<std::string> paths;
    return paths;
}

sigset_t Stopping() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

[[noreturn]] void Watch(sigset_t set) {
    int caught = 0;
    while (sigwait(&set, &caught) != 0) {
    }
    // Held until the process ends: nothing is registered or unregistered
    // meanwhile, so nothing is created after its removal.
    Guard().lock();
    for (const std::string& path : Paths()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ::signal(caught, SIG_DFL);
    // The signal is still blocked in this thread, and raise would only leave it pending.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, caught);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(caught);
    ::_exit(128 + caught);  // not reached: the default action ends the process
}

}  // namespace

void SignalCleanup::Start() {
    ::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = Stopping();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
}

SignalCleanup::SignalCleanup(std::string path) : path_(std::move(path)) {
    const std::lock_guard<std::mutex> lock(Guard());
    Paths().insert(path_);
}

SignalCleanup::~SignalCleanup() {
    const std::lock_guard<std::mutex> lock(Guard());
    // Erases one entry through its iterator; erasing by value would drop the other registrations
    // of the same path too.
    Paths().erase(Paths().find(path_));
}

}  // namespace vesk::app
