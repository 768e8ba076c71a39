#pragma once
// What one app start is given: the engine's player and the Android device.
// The app registers its load-time callbacks and its scenes on the engine
// before the player starts.

#include "platform/android/device.h"
#include "platform/engine/engine.h"

namespace vesk::android {

struct AppPlatform {
    engine::Engine& engine;
    Device& device;
};

}  // namespace vesk::android
