#pragma once
// Asserts that a call fails with one error kind and, when given, its exact
// message.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors.h"

namespace vesk::testing {

template <typename E>
void ExpectError(const std::function<void()>& f, const std::string& message = {}) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const E& e) {
        if (!message.empty()) {
            EXPECT_EQ(e.Message(), message);
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << vesk::FullText(e);
    }
}

}  // namespace vesk::testing
