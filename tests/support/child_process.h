#pragma once
// Runs a piece of a test in a child process that may be ended at a chosen
// moment, to see what an interrupted run leaves on disk.

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::testing {

// How the child ended: its exit code, or the signal that ended it.
struct ChildEnd {
    std::optional<int> exitCode;
    std::optional<int> signal;
};

// Runs `body` in a forked child, which exits with 0 when `body` returns and
// with 1 when it throws. With `fileSizeLimit` set, a write past that many
// bytes of any one file ends the child with SIGXFSZ, in the middle of that
// write.
ChildEnd RunInChild(const std::function<void()>& body, std::optional<std::uint64_t> fileSizeLimit = std::nullopt);

// Ends the calling process at once, as a kill does: no unwinding, no exit
// handlers, no flushing.
[[noreturn]] void KillThisProcess();

}  // namespace vesk::testing
