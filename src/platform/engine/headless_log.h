#pragma once
// The headless player's log: every line is kept, and handed with its stack
// trace (as the per-type setting allows) to the threaded subscribers, on
// the thread that logged. Subscribers are called outside any lock, so they
// may log themselves.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine_log.h"

namespace vesk::engine {

class HeadlessLog : public EngineLog {
public:
    using Callback = std::function<void(const std::string&, const std::string&, LogType)>;
    struct Line {
        LogType type;
        std::string message;
        std::string stackTrace;
    };

    void Write(LogType type, const std::string& message) override;
    void WriteTraced(LogType type, const std::string& message, const std::string& stackTrace) override;

    int Subscribe(Callback callback);
    void Unsubscribe(int subscription);
    void SetStackTraceLogType(LogType type, StackTraceLogType trace);
    StackTraceLogType GetStackTraceLogType(LogType type) const;

    // While off, lines are dropped: neither kept nor handed on.
    void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }
    bool Enabled() const { return enabled_.load(std::memory_order_acquire); }

    std::vector<Line> Lines() const;
    // Lines from `first` on, for readers that follow the log.
    std::vector<Line> LinesFrom(std::size_t first) const;

private:
    std::atomic<bool> enabled_{true};
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int nextId_ = 1;
    // Replaced whole on every change, so that writers can call a snapshot.
    std::shared_ptr<const std::map<int, Callback>> callbacks_ = std::make_shared<std::map<int, Callback>>();
    std::array<StackTraceLogType, 5> traces_{StackTraceLogType::ScriptOnly, StackTraceLogType::ScriptOnly,
                                             StackTraceLogType::ScriptOnly, StackTraceLogType::ScriptOnly,
                                             StackTraceLogType::ScriptOnly};
};

}  // namespace vesk::engine
