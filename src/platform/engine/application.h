#pragma once
// What the app knows about itself and the device it runs on.

#include <string>

namespace vesk::engine {

struct ApplicationInfo {
    std::string identifier;           // the Android package name
    std::string version;              // the version text
    std::string dataPath;             // on Android, the package file
    std::string streamingAssetsPath;  // a jar:file:// URL into the package or the mounted expansion file
    std::string persistentDataPath;   // the app-private data folder
};

struct DeviceInfo {
    std::string deviceModel = "Headless";
    std::string operatingSystem = "Android OS";
    int systemMemorySize = 4096;  // megabytes
    int processorCount = 8;
    std::string graphicsDeviceName = "Headless renderer";
};

struct ScreenSize {
    int width = 1920;
    int height = 1080;
};

// Android runtime permissions; the device answers them.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual bool HasUserAuthorizedPermission(const std::string& permission) = 0;
    // Shows the request; the answer is not awaited.
    virtual void RequestUserPermission(const std::string& permission) = 0;
};

// How much stack trace the log attaches to each type of message.
enum class StackTraceLogType { None = 0, ScriptOnly = 1, Full = 2 };

}  // namespace vesk::engine
