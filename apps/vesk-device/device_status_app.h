#pragma once
// The app that shows the simulated device's state: what the Java calls
// answer, with buttons that ask for storage access, restart and quit. It
// runs where the real app is not built in, and on request.

#include "platform/android/app_platform.h"

namespace vesk::device {

void InstallDeviceStatusApp(android::AppPlatform& platform);

}  // namespace vesk::device
