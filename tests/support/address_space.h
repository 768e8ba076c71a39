#pragma once
// Caps the address space of the calling process, for a test's child (a
// death-test statement) that must show that a crafted input cannot make an
// allocation the input does not back: with the cap, such an allocation
// fails instead of taking the machine's memory.

#include <cstddef>

namespace vesk::testing {

// Sets RLIMIT_AS to `bytes` and keeps the allocator to one arena, so that
// worker threads' arena reservations do not count against the cap. Under
// the sanitizers, whose shadow memory alone exceeds any such cap, it does
// nothing and the statement runs uncapped. Returns whether the cap is set.
bool CapAddressSpace(std::size_t bytes);

}  // namespace vesk::testing
