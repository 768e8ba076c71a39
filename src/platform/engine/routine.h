#pragma once
// Routines: behaviour code that spreads over frames. A routine is a C++
// coroutine returning Routine; the player resumes it once a frame, after a
// real-time wait, or once an asynchronous operation is done:
//
//     engine::Routine Waiting() {
//         while (!ready) co_await engine::NextFrame{};
//         co_await engine::WaitRealtime{0.5};
//         auto text = engine().ReadText(url);
//         co_await text;
//     }
//
// The part before the first wait runs at once, inside StartRoutine. An
// exception that escapes a routine ends it and goes to the engine log.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace vesk::engine {

struct FrameTime;
class AsyncOperation;

// Resume in the next frame.
struct NextFrame {};
// Resume once this much real (unscaled) time has passed.
struct WaitRealtime {
    double seconds = 0;
};

class Routine {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    // What the routine waits for; tested by the player once a frame.
    using Condition = std::function<bool(const FrameTime&)>;

    struct promise_type {
        Condition waitingFor;
        std::exception_ptr failure;
        // Set by the player before the first resume, so that waits can be
        // measured against the player's clock.
        const FrameTime* clock = nullptr;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { failure = std::current_exception(); }

        std::suspend_always await_transform(NextFrame);
        std::suspend_always await_transform(WaitRealtime wait);
        std::suspend_always await_transform(std::shared_ptr<AsyncOperation> operation);
        template <class T>
            requires std::is_base_of_v<AsyncOperation, T>
        std::suspend_always await_transform(const std::shared_ptr<T>& operation) {
            return await_transform(std::static_pointer_cast<AsyncOperation>(operation));
        }
    };

    Routine() = default;
    explicit Routine(Handle handle) : handle_(handle) {}
    Routine(Routine&& other) noexcept : handle_(other.handle_) { other.handle_ = {}; }
    Routine& operator=(Routine&& other) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    bool Valid() const noexcept { return static_cast<bool>(handle_); }
    bool Finished() const noexcept { return !handle_ || handle_.done(); }
    // Runs the routine up to its next wait, when what it waits for is there
    // (or at once for the first step). Returns a failure that escaped it.
    std::exception_ptr Step(const FrameTime& now, bool first);

private:
    Handle handle_;
};

}  // namespace vesk::engine
