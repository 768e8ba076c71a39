#pragma once
// Runs a check on a crafted input in a death-test child whose address space
// is capped: an input that makes the code under test take memory it does
// not back fails the check there instead of taking the machine's memory.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

#include "support/address_space.h"

namespace vesk::testing {

// Whether `f` fails with an error of kind E (any other error escapes).
template <typename E>
bool FailsWith(const std::function<void()>& f) {
    try {
        f();
    } catch (const E&) {
        return true;
    }
    return false;
}

// Expects `check` to hold in a child capped at `bytes` of address space.
// The caller sets the death-test style ("threadsafe" where threads run).
inline void ExpectInCappedChild(std::size_t bytes, const std::function<bool()>& check) {
    EXPECT_EXIT(
        {
            CapAddressSpace(bytes);
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace vesk::testing
