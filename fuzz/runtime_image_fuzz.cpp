// Mutated images through the image check into the real Mono adapter. Mono
// ends the process on an image it cannot read, so each input is loaded in
// a child process of its own (load, list types, methods and their
// attributes, as the boot does). The child ends with the probe's own codes
// when the adapter loaded the image or refused it; any other end is a
// finding, reported here by aborting with the way the child ended: a
// signal, and also an exit with another code, such as the 1 that Mono's
// stack-overflow handler exits with.
//
// A forked child would inherit this process's handlers of deadly signals
// (libFuzzer's and the sanitizers'), which turn an abort into an exit with
// their own code, and Mono chains its handlers to those it finds; so every
// child starts with the default handlers and nothing blocked, and a death
// is a death.
//
// The check also runs here in the fuzzer's own process, where its coverage
// steers the mutations (a child's coverage never reaches the fuzzer).
//
// For the test that shows a death is seen, VESK_FUZZ_PLANTED_END set to
// "abort", "stack-overflow" or "exit-1" makes every child end that way as
// soon as its handlers are reset.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tbb/task_arena.h>

#include "core/errors.h"
#include "platform/il/image_validation.h"
#include "support/adapter_load_probe.h"

using namespace vesk;

namespace {

// Recursion that the compiler cannot end or turn into a loop: every frame
// keeps a buffer that the next call's result is added to.
[[gnu::noinline]] int Deeper(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth > 0 ? Deeper(depth + 1) + frame[0] : 0;
}

void PlantedEnd() {
    const char* planted = std::getenv("VESK_FUZZ_PLANTED_END");
    if (!planted) return;
    if (std::strcmp(planted, "abort") == 0) std::abort();
    if (std::strcmp(planted, "stack-overflow") == 0) ::_exit(Deeper(1));
    if (std::strcmp(planted, "exit-1") == 0) ::_exit(1);
}

void StartChildWithDefaultHandlers() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    PlantedEnd();
}

const bool kChildrenStartClean = ::pthread_atfork(nullptr, nullptr, StartChildWithDefaultHandlers) == 0;

// The probe's own ends: the adapter loaded the image, or refused it (its
// check, Mono's bad-image error, or another error it caught).
bool ProbeEnded(const testing::ChildEnd& end) {
    if (!end.exitCode) return false;
    switch (*end.exitCode) {
    case testing::kAdapterLoaded: case testing::kAdapterRefusedDamage: case testing::kAdapterRefusedByMono:
    case testing::kAdapterOtherError:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kChildrenStartClean) {
        std::fprintf(stderr, "the children's signal handlers cannot be reset\n");
        std::abort();
    }
    ByteSpan image(data, size);
    // Checked on this thread alone: the child forked below would inherit
    // the locks of pool workers caught starting or allocating, and hang.
    tbb::task_arena alone(1);
    alone.execute([&] {
        try {
            il::ValidateImage(image);
        } catch (const Error&) {
        }
    });
    testing::ChildEnd end = testing::LoadThroughAdapterInChild(image);
    if (!ProbeEnded(end)) {
        std::fprintf(stderr, "the adapter's child process ended by %s\n", testing::Describe(end).c_str());
        std::abort();
    }
    return 0;
}
