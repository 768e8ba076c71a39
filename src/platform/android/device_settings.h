#pragma once
// The simulated device's settings file, settings.json in the device folder:
// the installed package's name, version and build id, and what the user
// has granted (shared-storage access, runtime permissions).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::android {

struct DeviceSettings {
    std::string packageName = "com.tovik_64.vesk";
    std::int32_t versionCode = 1;
    std::string versionName = "1.0";
    std::string buildId;
    bool storageAccess = false;
    std::vector<std::string> permissions;  // granted runtime permissions
    // Free bytes that StatFs reports; the real free space when unset.
    std::optional<std::int64_t> freeBytes;

    // InvalidDataError naming the file when it is not a settings object.
    static DeviceSettings Load(const std::string& path);
    // Written beside and moved into place.
    void Save(const std::string& path) const;
};

}  // namespace vesk::android
