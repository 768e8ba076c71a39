/*
 * Checks that a log installed for a scope catches lines from a worker thread as well as its own,
 * and stops catching once the scope ends.
 */
#include "platform/engine/engine_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk::engine {
namespace {

TEST(EngineLog, CapturesLinesFromAnyThreadWhileInstalled) {
    CapturingLog capture;
    {
        ScopedLog scope(capture);
        std::thread worker([] { LogWarning("from a worker"); });
        // Joining before the next call fixes the order of the two captured lines.
        worker.join();
        Log("ordinary");
    }
    Log("after the scope, to standard error");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, LogType::Warning);
    EXPECT_EQ(lines[0].message, "from a worker");
    EXPECT_EQ(lines[1].type, LogType::Log);
}

}  // namespace
}  // namespace vesk::engine
