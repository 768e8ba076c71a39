/*
 * Keeps every line written while logging is enabled and passes it to the subscribers on the
 * writing thread. The subscriber map is never changed in place: subscribing and unsubscribing swap
 * in an altered copy under the mutex, so a writer can take the current map and walk it after
 * unlocking.
 */
#include "platform/engine/headless_log.h"

namespace vesk::engine {

namespace {
std::size_t Slot(LogType type) {
    auto i = static_cast<std::size_t>(type);
    // A value outside the enum shares slot 0, the one for Error.
    return i < 5 ? i : 0;
}
}  // namespace

void HeadlessLog::Write(LogType type, const std::string& message) { WriteTraced(type, message, ""); }

void HeadlessLog::WriteTraced(LogType type, const std::string& message, const std::string& stackTrace) {
    if (!Enabled()) return;
    std::shared_ptr<const std::map<int, Callback>> callbacks;
    std::string trace;
    {
        std::lock_guard lock(mutex_);
        // Any setting other than None keeps the given trace whole.
        if (traces_[Slot(type)] != StackTraceLogType::None) trace = stackTrace;
        lines_.push_back({type, message, trace});
        callbacks = callbacks_;
    }
    // Runs without the lock, so a callback may subscribe or log itself. One unsubscribed meanwhile
    // can still get this line.
    for (const auto& [id, callback] : *callbacks) callback(message, trace, type);
}

int HeadlessLog::Subscribe(Callback callback) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<std::map<int, Callback>>(*callbacks_);
    int id = nextId_++;
    (*next)[id] = std::move(callback);
    callbacks_ = std::move(next);
    return id;
}

void HeadlessLog::Unsubscribe(int subscription) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<std::map<int, Callback>>(*callbacks_);
    next->erase(subscription);
    callbacks_ = std::move(next);
}

void HeadlessLog::SetStackTraceLogType(LogType type, StackTraceLogType trace) {
    std::lock_guard lock(mutex_);
    traces_[Slot(type)] = trace;
}

StackTraceLogType HeadlessLog::GetStackTraceLogType(LogType type) const {
    std::lock_guard lock(mutex_);
    return traces_[Slot(type)];
}

std::vector<HeadlessLog::Line> HeadlessLog::Lines() const { return LinesFrom(0); }

std::vector<HeadlessLog::Line> HeadlessLog::LinesFrom(std::size_t first) const {
    std::lock_guard lock(mutex_);
    // With five lines stored, 3 returns the last two, and 5 or more returns none.
    if (first >= lines_.size()) return {};
    return std::vector<Line>(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

}  // namespace vesk::engine
