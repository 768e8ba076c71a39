#pragma once
// The app's own log file, vesk-log.txt: one copy in the app-private folder
// from the first moment of the boot, a second under Logs in the shared
// content folder once that folder can be used (tried at most every 3
// seconds; the lines written until then, up to 4000, are carried over).
// Each start keeps the previous run's file as vesk-log-previous.txt. It
// holds three header lines, the boot's stage texts and a filtered copy of
// the engine's log, with runs of one message folded into a count; a run's
// whole log is capped at Limit characters. No operation throws.
//
// One object holds the whole state; the boot keeps one for the process and
// tests make their own. The engine must outlive the object, which
// unsubscribes from the engine's log when it goes; no thread may still be
// logging then.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "platform/android/java_bridge.h"
#include "platform/engine/engine.h"

namespace vesk::boot {

class PlayerLog {
public:
    static constexpr const char* FileName = "vesk-log.txt";
    static constexpr const char* PreviousFileName = "vesk-log-previous.txt";
    static constexpr const char* SharedLogFolder = "Logs";
    // Characters (UTF-16 code units) of formatted lines, line ends not counted.
    static constexpr std::int64_t Limit = 4194304;
    // Lines held for the shared copy until it opens.
    static constexpr std::size_t EarlyLimit = 4000;
    static constexpr std::chrono::seconds SharedRetry{3};

    // The local wall clock; tests pass a simulated one.
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static std::chrono::system_clock::time_point SystemNow();

    // `java` answers the free-space query; without it the query gives -1.
    explicit PlayerLog(engine::Engine& engine, android::JavaBridge* java = nullptr, Clock now = &SystemNow);
    ~PlayerLog();
    PlayerLog(const PlayerLog&) = delete;
    PlayerLog& operator=(const PlayerLog&) = delete;

    // Opens the app-private log, hooks the engine's log and writes the
    // header lines. Once, before anything else is logged.
    void Start(const std::string& persistentDataPath);
    // From now on each Write whose time has come tries to open the shared copy.
    void UseSharedFolder(const std::string& folder);
    // One line: formatted with its time, counted, written to both copies.
    void Write(const std::string& line);
    // The engine's threaded log callback, on any thread.
    void Received(const std::string& message, const std::string& stackTrace, engine::LogType type);

    // Makes the folder, moves an existing log to vesk-log-previous.txt beside
    // it (a link to a file is moved as it stands) and opens a new one, never
    // through a link (a dangling one is removed first); none on any failure.
    static std::unique_ptr<core::FileStream> Open(const std::string& path);
    // The line and a line feed, flushed; failures (a missing writer too) are
    // swallowed.
    static void Append(core::Stream* writer, const std::string& line);
    // Whole megabytes free at the path, -1 when the query fails.
    std::int64_t FreeMegabytes(const std::string& path);

    // Characters of formatted lines accepted so far.
    std::int64_t Written() const;

private:
    std::string Format(const std::string& line) const;

    engine::Engine& engine_;
    android::JavaBridge* java_;
    Clock now_;

    mutable std::recursive_mutex gate;
    std::vector<std::string> early;
    std::unique_ptr<core::FileStream> appWriter;
    std::unique_ptr<core::FileStream> sharedWriter;
    std::optional<std::string> sharedFolder;
    std::chrono::system_clock::time_point nextSharedTry = std::chrono::system_clock::time_point::min();
    std::int64_t written = 0;
    std::chrono::system_clock::time_point started;
    std::optional<std::string> lastMessage;
    std::int32_t repeats = 0;
    std::optional<int> subscription_;
};

}  // namespace vesk::boot
