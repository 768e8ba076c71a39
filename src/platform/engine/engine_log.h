#pragma once
// The engine's log as the layer uses it: ordinary, warning and error lines
// (plus the engine's assert and exception kinds), callable from any thread.
// The headless player installs its own log here; tests install a
// CapturingLog to see what was written.

#include <mutex>
#include <string>
#include <vector>

namespace vesk::engine {

// The engine's numbering of log types.
enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

class EngineLog {
public:
    virtual ~EngineLog() = default;
    // Called from any thread.
    virtual void Write(LogType type, const std::string& message) = 0;
    // A line with the script stack trace that goes with it; logs that keep
    // no traces drop it.
    virtual void WriteTraced(LogType type, const std::string& message, const std::string& stackTrace) {
        (void)stackTrace;
        Write(type, message);
    }
};

// The log in use; the default writes each line to standard error.
EngineLog& ActiveLog();
// Installs a log (nullptr restores the default) and returns the previous one.
EngineLog* SetActiveLog(EngineLog* log);

void Log(const std::string& message);
void LogWarning(const std::string& message);
void LogError(const std::string& message);
void LogTraced(LogType type, const std::string& message, const std::string& stackTrace);

// Records every line, for tests; thread-safe.
class CapturingLog : public EngineLog {
public:
    struct Line {
        LogType type;
        std::string message;
    };
    void Write(LogType type, const std::string& message) override;
    std::vector<Line> Lines() const;
    std::vector<std::string> Messages() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Installs a log for the lifetime of a scope.
class ScopedLog {
public:
    explicit ScopedLog(EngineLog& log) : previous_(SetActiveLog(&log)) {}
    ~ScopedLog() { SetActiveLog(previous_); }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

private:
    EngineLog* previous_;
};

}  // namespace vesk::engine
