/*
 * Writes a timestamped text log to two places under one lock. Lines arrive either straight through
 * Write or from the engine's log callback, where Received filters them, folds repeats and then
 * calls Write. Write stamps the line, counts it against the limit and appends it to the private
 * file. It also opens the shared file when a try is due, and holds lines in memory until that
 * succeeds. Start must come first, because it sets the time that every stamp is measured from.
 */
#include "boot/player_log.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/files.h"
#include "core/utf8.h"
#include "platform/android/android_names.h"

namespace vesk::boot {

namespace fs = std::filesystem;

namespace {

// Decides which plain messages reach the log; warnings and errors never come through here.
// "[AndroidPort" has no closing bracket, so tags such as "[AndroidPort/bundle]" match as well. The
// comparison is case-sensitive.
bool KeptOrdinary(const std::string& message) {
    static const char* const kPrefixes[] = {"[VESK]", "[AndroidPort", "Loaded mod:", "Started background loading task",
                                            "Mods caused"};
    for (const char* prefix : kPrefixes)
        if (message.starts_with(prefix)) return true;
    return message.ends_with("initialised...");
}

// Cuts only the end, so the indentation at the start of a stack trace stays. Text of nothing but
// whitespace gives an empty string.
std::string TrimEnd(const std::string& text) {
    std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The pattern "0.0": one decimal place, halves rounded away from zero.
std::string OneDecimal(double seconds) {
    // Rounding happens here because "%.1f" alone may round a tie down: 12.25 becomes 122.5, then
    // 123, and prints as "12.3".
    double tenths = std::round(seconds * 10);
    // A clock set back slightly gives -0.04, which rounds to negative zero; it compares equal to 0
    // and is replaced by a plain 0.
    if (tenths == 0) tenths = 0;  // no "-0.0"
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", tenths / 10);
    return text;
}

std::string StartTime(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the caller's own struct, so other threads converting times can't overwrite
    // the result.
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &local);
    return text;
}

void RemoveFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link and not its target, so a link to a folder is removed as a
    // link while a real folder stays. Without the test, remove would also delete an empty folder.
    // Errors end in ec and are dropped.
    if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

}  // namespace

std::chrono::system_clock::time_point PlayerLog::SystemNow() { return std::chrono::system_clock::now(); }

PlayerLog::PlayerLog(engine::Engine& engine, android::JavaBridge* java, Clock now)
    : engine_(engine), java_(java), now_(std::move(now)) {}

PlayerLog::~PlayerLog() {
    // The callback holds a bare pointer to this object, so it has to be unhooked before the
    // members are destroyed.
    if (subscription_) engine_.UnsubscribeLogThreaded(*subscription_);
}

void PlayerLog::Start(const std::string& persistentDataPath) {
    {
        std::lock_guard lock(gate);
        // Both are set before the engine's log is hooked, so the first received line already has a
        // start time and, if Open succeeded, a file.
        started = now_();
        appWriter = Open((fs::path(persistentDataPath) / FileName).string());
    }
    engine_.SetStackTraceLogType(engine::LogType::Log, engine::StackTraceLogType::None);
    engine_.SetStackTraceLogType(engine::LogType::Warning, engine::StackTraceLogType::None);
    // A second call would not subscribe twice, so no message is delivered double.
    if (!subscription_)
        subscription_ = engine_.SubscribeLogThreaded(
            [this](const std::string& message, const std::string& stackTrace, engine::LogType type) {
                Received(message, stackTrace, type);
            });
    const auto& app = engine_.Application();
    const auto& device = engine_.Device();
    Write("vesk " + app.version + " " + StartTime(started));
    Write(device.deviceModel + ", " + device.operatingSystem + ", " + std::to_string(device.systemMemorySize) +
          "mb ram, " + std::to_string(device.processorCount) + " cores, " + device.graphicsDeviceName);
    // When the query fails this line reads "-1mb free".
    Write(std::to_string(FreeMegabytes(persistentDataPath)) + "mb free");
}

void PlayerLog::UseSharedFolder(const std::string& folder) {
    std::lock_guard lock(gate);
    sharedFolder = folder;
    // The earliest possible time makes the very next Write try the folder, even if a failed try
    // had just set a wait.
    nextSharedTry = std::chrono::system_clock::time_point::min();
}

std::string PlayerLog::Format(const std::string& line) const {
    std::chrono::duration<double> since = now_() - started;
    std::string text = "[";
    text += OneDecimal(since.count());
    text += "] ";
    return text + line;
}

void PlayerLog::Write(const std::string& line) {
    // The mutex is recursive because Received calls Write while already holding it.
    std::lock_guard lock(gate);
    // The line that crosses the limit is still written; every later one is not.
    if (written > Limit) return;
    const std::string text = Format(line);
    // Counted once per line, whether or not either file takes it.
    written += static_cast<std::int64_t>(core::Utf16Length(text));
    Append(appWriter.get(), text);

    if (!sharedWriter && sharedFolder && now_() >= nextSharedTry) {
        // Set before the attempt, so a failure of any kind also waits the full interval.
        nextSharedTry = now_() + SharedRetry;
        try {
            std::error_code ec;
            if (fs::is_directory(*sharedFolder, ec)) {
                // Other apps can plant a link there (to the private folder,
                // say): nothing is removed or written unless both folders
                // are folders of their own.
                const fs::path logs = fs::path(*sharedFolder) / SharedLogFolder;
                core::MakeFoldersWithoutLinks(*sharedFolder, logs.string());
                // Logs of earlier versions lay directly in the shared folder.
                RemoveFile(fs::path(*sharedFolder) / FileName);
                RemoveFile(fs::path(*sharedFolder) / PreviousFileName);
                sharedWriter = Open((logs / FileName).string());
                if (sharedWriter) {
                    // Held lines go first and the current one follows below, which keeps the
                    // shared copy in order. The current line is not in the list yet, so it isn't
                    // written twice.
                    for (const auto& held : early) Append(sharedWriter.get(), held);
                    early.clear();
                }
            }
        } catch (...) {
            sharedWriter.reset();
        }
    }

    if (sharedWriter) {
        Append(sharedWriter.get(), text);
    } else if (early.size() < EarlyLimit) {
        // Once the list is full, further lines reach only the private file until the shared one
        // opens.
        early.push_back(text);
    }
}

void PlayerLog::Received(const std::string& message, const std::string& stackTrace, engine::LogType type) {
    // Leaves before the repeat check, so a dropped message does not break a run of equal ones.
    if (type == engine::LogType::Log && !KeptOrdinary(message)) return;
    {
        std::lock_guard lock(gate);
        // Only the text is compared, not the type or the stack trace.
        if (lastMessage && *lastMessage == message) {
            ++repeats;
            return;
        }
        if (repeats > 0) {
            // The count adds the first occurrence, which was written normally: three equal
            // messages give the line once, then "(x3)" when a different message arrives. Widening
            // before adding 1 avoids overflow.
            Write("(x" + std::to_string(static_cast<std::int64_t>(repeats) + 1) + ")");
            repeats = 0;
        }
        lastMessage = message;
    }
    std::string text;
    switch (type) {
        case engine::LogType::Warning: text = "warn: " + message; break;
        case engine::LogType::Log: text = message; break;
        default: text = "error: " + message; break;
    }
    bool traced = type == engine::LogType::Error || type == engine::LogType::Assert ||
                  type == engine::LogType::Exception;
    if (traced && !stackTrace.empty()) {
        text += '\n';
        text += TrimEnd(stackTrace);
    }
    Write(text);
}

std::unique_ptr<core::FileStream> PlayerLog::Open(const std::string& path) {
    try {
        fs::path file(path);
        fs::path folder = file.parent_path();
        if (!folder.empty()) fs::create_directories(folder);
        fs::path previous = folder / PreviousFileName;
        // is_regular_file follows links, so a link to a file also enters this branch.
        if (fs::is_regular_file(file)) {
            // Only a file is rotated away; a folder in the way is left alone.
            // A link to a file is moved aside as it stands, not through.
            if (fs::is_directory(fs::symlink_status(previous))) return nullptr;
            // Removing a missing file is not an error, so the first rotation passes here too.
            fs::remove(previous);
            fs::rename(file, previous);
        }
        // A dangling link is removed, and the new log never opened through one.
        core::RemoveLink(path);
        return std::make_unique<core::FileStream>(path, core::FileMode::Overwrite);
    } catch (...) {
        return nullptr;
    }
}

void PlayerLog::Append(core::Stream* writer, const std::string& line) {
    // A null writer is normal here, since Open returns one on failure.
    if (!writer) return;
    try {
        writer->Write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        const std::uint8_t feed = '\n';
        writer->Write(&feed, 1);
        writer->Flush();
    } catch (...) {
    }
}

std::int64_t PlayerLog::FreeMegabytes(const std::string& path) {
    if (!java_) return -1;
    try {
        auto statFs = android::JavaObject::New(*java_, android::kStatFsClass, path);
        // Shifting by 20 divides by 1,048,576 and drops the rest: 5,000,000 bytes give 4.
        return statFs.Call<std::int64_t>("getAvailableBytes") >> 20;
    } catch (...) {
        return -1;
    }
}

std::int64_t PlayerLog::Written() const {
    // Writers on other threads change the count, so even this read takes the lock.
    std::lock_guard lock(gate);
    return written;
}

}  // namespace vesk::boot
