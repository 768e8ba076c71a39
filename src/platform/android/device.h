#pragma once
// Android as the app reaches it: the engine's Java bridge, and where the
// file system keeps what Android names by its own paths.

#include <string>

#include "platform/android/java_bridge.h"

namespace vesk::android {

class Device {
public:
    virtual ~Device() = default;
    virtual JavaBridge& Java() = 0;
    // The file-system path of an Android path below shared storage
    // ("/storage/emulated/0/..."); on a phone the path itself.
    virtual std::string LocalPath(const std::string& androidPath) const = 0;
};

}  // namespace vesk::android
