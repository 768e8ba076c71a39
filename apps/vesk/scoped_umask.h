#pragma once
// The process's file-creation mask, set for as long as the object lives and
// put back when it goes, however the scope is left.

#include <sys/stat.h>

namespace vesk::app {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace vesk::app
