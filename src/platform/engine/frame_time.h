#pragma once
// The player's clock, as scripts read it. The headless player advances it
// by a fixed step per frame, so that runs are reproducible.

#include <cstdint>

namespace vesk::engine {

struct FrameTime {
    std::int64_t frameCount = 0;        // frames begun since start; 0 before the first
    double deltaTime = 0;               // scaled duration of this frame, seconds
    double unscaledDeltaTime = 0;       // unscaled duration of this frame, seconds
    double time = 0;                    // scaled time since start
    double unscaledTime = 0;            // unscaled time since start
    double realtimeSinceStartup = 0;    // real time since the app started
    double timeScale = 1;
};

}  // namespace vesk::engine
