/*
 * Sends each log line to whichever EngineLog is installed at that moment. The free functions look
 * up one atomic pointer per call, and while it is null they fall back to a log that writes to
 * standard error. The pointer owns nothing, so an installed log must outlive any call that may
 * already have loaded it.
 */
#include "platform/engine/engine_log.h"

#include <atomic>
#include <cstdio>

namespace vesk::engine {

namespace {
class StderrLog : public EngineLog {
public:
    void Write(LogType type, const std::string& message) override {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        // Assert and Exception lines also get the error tag.
        const char* tag = type == LogType::Warning ? "warning: " : (type == LogType::Log ? "" : "error: ");
        std::fprintf(stderr, "%s%s\n", tag, message.c_str());
    }
};

StderrLog& DefaultLog() {
    // Built on first use, so code that logs during static initialization already finds it.
    static StderrLog log;
    return log;
}

std::atomic<EngineLog*> active{nullptr};
}  // namespace

EngineLog& ActiveLog() {
    EngineLog* log = active.load(std::memory_order_acquire);
    return log ? *log : DefaultLog();
}

// The result is null when the default was in use, and passing that back restores the default;
// ScopedLog relies on this to nest.
EngineLog* SetActiveLog(EngineLog* log) { return active.exchange(log, std::memory_order_acq_rel); }

void Log(const std::string& message) { ActiveLog().Write(LogType::Log, message); }
void LogWarning(const std::string& message) { ActiveLog().Write(LogType::Warning, message); }
void LogError(const std::string& message) { ActiveLog().Write(LogType::Error, message); }
void LogTraced(LogType type, const std::string& message, const std::string& stackTrace) {
    ActiveLog().WriteTraced(type, message, stackTrace);
}

void CapturingLog::Write(LogType type, const std::string& message) {
    std::lock_guard lock(mutex_);
    lines_.push_back({type, message});
}

std::vector<CapturingLog::Line> CapturingLog::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturingLog::Messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_) out.push_back(l.message);
    return out;
}

void CapturingLog::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace vesk::engine
