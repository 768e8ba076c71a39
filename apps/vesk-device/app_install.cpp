/*
 * Chooses at compile time which app is put on the engine: the loader's when its header is found,
 * otherwise the device status screen.
 */
#include "app_install.h"

#include "device_status_app.h"

#if __has_include("loader/device_app.h")
#include "loader/device_app.h"
#define VESK_DEVICE_HAS_APP 1
#else
#define VESK_DEVICE_HAS_APP 0
#endif

namespace vesk::device {

bool AppBuiltIn() { return VESK_DEVICE_HAS_APP; }

void InstallApp(android::AppPlatform& platform) {
#if VESK_DEVICE_HAS_APP
    loader::InstallDeviceApp(platform);
#else
    InstallDeviceStatusApp(platform);
#endif
}

}  // namespace vesk::device
