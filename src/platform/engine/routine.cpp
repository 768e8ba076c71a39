/*
 * Decides when a suspended routine goes on. Each await_transform leaves a condition in the promise
 * and suspends; Step tests it against the current clock and resumes the coroutine up to its next
 * wait. One Routine owns each coroutine frame and destroys it.
 */
#include "platform/engine/routine.h"

#include "platform/engine/async_operation.h"
#include "platform/engine/frame_time.h"

namespace vesk::engine {

std::suspend_always Routine::promise_type::await_transform(NextFrame) {
    // A wait begun in frame 7 passes from frame 8 on, even if Step runs again within frame 7.
    std::int64_t frame = clock ? clock->frameCount : 0;
    waitingFor = [frame](const FrameTime& now) { return now.frameCount > frame; };
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitRealtime wait) {
    double until = (clock ? clock->realtimeSinceStartup : 0) + wait.seconds;
    std::int64_t frame = clock ? clock->frameCount : 0;
    waitingFor = [until, frame](const FrameTime& now) {
        return now.frameCount > frame && now.realtimeSinceStartup >= until;
    };
    return {};
}

std::suspend_always Routine::promise_type::await_transform(std::shared_ptr<AsyncOperation> operation) {
    std::int64_t frame = clock ? clock->frameCount : 0;
    // Even an operation that is done already resumes the routine in the
    // next frame, never within the frame that waited.
    waitingFor = [operation = std::move(operation), frame](const FrameTime& now) {
        return now.frameCount > frame && (!operation || operation->IsDone());
    };
    return {};
}

Routine& Routine::operator=(Routine&& other) noexcept {
    if (this != &other) {
        if (handle_) handle_.destroy();
        handle_ = other.handle_;
        // Emptied so that the frame is not destroyed twice.
        other.handle_ = {};
    }
    return *this;
}

Routine::~Routine() {
    if (handle_) handle_.destroy();
}

std::exception_ptr Routine::Step(const FrameTime& now, bool first) {
    if (Finished()) return nullptr;
    promise_type& promise = handle_.promise();
    // Refreshed on each step, since waits begun during the resume measure from it.
    promise.clock = &now;
    if (!first && promise.waitingFor && !promise.waitingFor(now)) return nullptr;
    // Cleared before the resume; afterwards it would wipe out the condition the routine has just
    // set.
    promise.waitingFor = nullptr;
    handle_.resume();
    std::exception_ptr failure = promise.failure;
    promise.failure = nullptr;
    return failure;
}

}  // namespace vesk::engine
