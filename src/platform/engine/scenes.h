#pragma once
// Scenes by build index and how they are loaded.

#include <functional>
#include <string>

namespace vesk::engine {

class Engine;

struct Scene {
    std::string name;
    int buildIndex = -1;
    bool operator==(const Scene&) const = default;
};

enum class LoadSceneMode { Single = 0, Additive = 1 };

// What a scene holds: a function that makes its objects when it loads.
using SceneContents = std::function<void(Engine&)>;

// The engine's load types of load-time callbacks.
enum class LoadType {
    AfterSceneLoad = 0,
    BeforeSceneLoad = 1,
    AfterAssembliesLoaded = 2,
    BeforeSplashScreen = 3,
    SubsystemRegistration = 4,
};

}  // namespace vesk::engine
