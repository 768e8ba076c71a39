#pragma once
// The facilities of the engine's player that the app uses, one interface
// a kind, and Engine, which has them all. The headless player implements
// them here; on a phone the engine does. Every call is for the main thread
// unless it says otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/async_operation.h"
#include "platform/engine/engine_log.h"
#include "platform/engine/frame_time.h"
#include "platform/engine/game_object.h"
#include "platform/engine/gui.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/rendering.h"
#include "platform/engine/scenes.h"

namespace vesk::engine {

// The engine's threaded log event: message, stack trace, type; called on
// the thread that logged.
using LogCallback = std::function<void(const std::string& message, const std::string& stackTrace, LogType type)>;

// Load-time callbacks and the build settings' scenes, set up before the
// player starts.
class Startup {
public:
    virtual ~Startup() = default;
    virtual void AddLoadTimeCallback(LoadType type, std::function<void()> callback) = 0;
    virtual void SetScene(int buildIndex, const std::string& name, SceneContents contents) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual const FrameTime& Time() const = 0;
    virtual void SetTimeScale(double scale) = 0;
};

class Random {
public:
    virtual ~Random() = default;
    // Uniform in [0, 1].
    virtual float RandomValue() = 0;
    // Uniform in [min, maxExclusive); min when the range is empty.
    virtual int RandomRange(int min, int maxExclusive) = 0;
};

// The player loop, read and replaced as a whole.
class PlayerLoop {
public:
    virtual ~PlayerLoop() = default;
    virtual PlayerLoopSystem GetPlayerLoop() const = 0;
    virtual void SetPlayerLoop(const PlayerLoopSystem& loop) = 0;
};

class SceneManager {
public:
    virtual ~SceneManager() = default;
    virtual int SceneCountInBuildSettings() const = 0;
    virtual Scene ActiveScene() const = 0;
    // Null (and an error in the log) for a build index that is not there.
    virtual std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode) = 0;
    // Raised after a scene's objects are made and awake, before their Start.
    // Subscribing and unsubscribing are safe from any thread.
    virtual int SubscribeSceneLoaded(std::function<void(const Scene&, LoadSceneMode)> handler) = 0;
    virtual void UnsubscribeSceneLoaded(int subscription) = 0;
};

// Objects, their components and behaviours' routines.
class ObjectSystem {
public:
    virtual ~ObjectSystem() = default;
    virtual std::shared_ptr<GameObject> CreateGameObject(const std::string& name) = 0;
    // Destroys the object with its children; their behaviours get OnDestroy.
    virtual void Destroy(const std::shared_ptr<GameObject>& object) = 0;
    // Keeps the object's root alive across scene loads.
    virtual void DontDestroyOnLoad(const std::shared_ptr<GameObject>& object) = 0;
    // Every live object, in creation order.
    virtual std::vector<std::shared_ptr<GameObject>> Objects() const = 0;
    virtual std::optional<Shader> FindShader(const std::string& name) const = 0;
    // For GameObject::AddComponent.
    virtual void ComponentAdded(GameObject& owner, const std::shared_ptr<Component>& component) = 0;
    // For Behaviour::StartRoutine.
    virtual void StartRoutine(const std::shared_ptr<Behaviour>& owner, Routine routine) = 0;

    // Components of a type on active objects (all objects with includeInactive).
    template <class T>
    std::vector<std::shared_ptr<T>> FindObjectsOfType(bool includeInactive = false) const {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& object : Objects()) {
            if (!includeInactive && !object->activeInHierarchy()) continue;
            for (const auto& c : object->components())
                if (auto t = std::dynamic_pointer_cast<T>(c)) found.push_back(t);
        }
        return found;
    }
};

// Asynchronous reads of package files by URL ("jar:file://<package>!/<entry>").
class PackageReads {
public:
    virtual ~PackageReads() = default;
    virtual std::shared_ptr<TextRead> ReadText(const std::string& url) = 0;
    // PNG or JPEG, decoded.
    virtual std::shared_ptr<TextureRead> ReadTexture(const std::string& url) = 0;
    // Ogg Vorbis, decoded.
    virtual std::shared_ptr<AudioClipRead> ReadAudioClip(const std::string& url) = 0;
};

// The log's settings and its threaded event; writing goes through
// engine_log.h. Safe from any thread.
class LogEvents {
public:
    virtual ~LogEvents() = default;
    virtual void SetLogEnabled(bool enabled) = 0;
    virtual bool LogEnabled() const = 0;
    virtual int SubscribeLogThreaded(LogCallback callback) = 0;
    virtual void UnsubscribeLogThreaded(int subscription) = 0;
    virtual void SetStackTraceLogType(LogType type, StackTraceLogType trace) = 0;
    virtual StackTraceLogType GetStackTraceLogType(LogType type) const = 0;
};

// The application, the device and what the app asks of the system.
class Platform {
public:
    virtual ~Platform() = default;
    virtual const ApplicationInfo& Application() const = 0;
    virtual const DeviceInfo& Device() const = 0;
    virtual ScreenSize Screen() const = 0;
    virtual void OpenURL(const std::string& url) = 0;
    virtual void Quit() = 0;
    virtual bool HasUserAuthorizedPermission(const std::string& permission) = 0;
    virtual void RequestUserPermission(const std::string& permission) = 0;
};

// All of the player's facilities together, as behaviours reach them.
class Engine : public Startup,
               public Clock,
               public Random,
               public PlayerLoop,
               public SceneManager,
               public ObjectSystem,
               public PackageReads,
               public LogEvents,
               public Platform {
public:
    // The immediate-mode GUI, for OnGUI.
    virtual Gui& GUI() = 0;
};

}  // namespace vesk::engine
