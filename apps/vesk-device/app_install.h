#pragma once
// The seam between the device runner and the app: the app registers its
// load-time entry points and scene 0's behaviour on the engine. The loader
// provides `vesk::loader::InstallDeviceApp(android::AppPlatform&)` in
// "loader/device_app.h"; until it exists the runner shows the device state.

#include "platform/android/app_platform.h"

namespace vesk::device {

// True when the real app is built into this program.
bool AppBuiltIn();
void InstallApp(android::AppPlatform& platform);

}  // namespace vesk::device
