#pragma once
// A value that one thread replaces whole while others read it, held under
// a plain mutex: every read returns a complete copy of one stored value,
// and a read that follows a store sees everything written before it.
//
// std::atomic<std::shared_ptr> would say the same, but the standard library
// of GCC 12 releases that type's internal lock with relaxed ordering in
// load(), so the value a reader gets is not ordered after the writer's
// store (ThreadSanitizer reports it). The values held here are small texts
// read once a frame; a mutex costs nothing there.

#include <mutex>
#include <utility>

namespace vesk::core {

template <typename T>
class GuardedValue {
public:
    GuardedValue() = default;
    explicit GuardedValue(T value) : value_(std::move(value)) {}
    GuardedValue(const GuardedValue&) = delete;
    GuardedValue& operator=(const GuardedValue&) = delete;

    T Load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Store(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace vesk::core
