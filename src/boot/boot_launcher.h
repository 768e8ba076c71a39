#pragma once
// Turns a finished preload into a running game: a step of the engine's
// per-frame update phase waits until the worker is done with the game
// loaded, runs the bridge's run-at-load initialisers, holds while the
// bridge reports an import and then loads scene 1, the game's first scene.
// When the first scene other than scene 0 has loaded it runs the
// initialisers held back for that moment and raises MenuStarted.
//
// Everything runs on the main thread, except MenuStarted's subscription,
// which is safe from any thread. One object holds the launcher's state; the
// engine and the preloader must outlive it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "boot/boot_preloader.h"
#include "platform/engine/engine.h"
#include "platform/runtime/interpreter.h"

namespace vesk::boot {

class BootLauncher {
public:
    // The type tag of the launcher's step in the player loop.
    static constexpr const char* LoopTag = "BootLauncher";

    BootLauncher(engine::Engine& engine, BootPreloader& preloader);
    ~BootLauncher();
    BootLauncher(const BootLauncher&) = delete;
    BootLauncher& operator=(const BootLauncher&) = delete;

    // The load-time entry point: appends Poll, once, at the end of the
    // per-frame update phase.
    void Install();
    // Once a frame.
    void Poll();
    void Launch();
    // The bridge's own static parameterless methods that carry the run-at-load
    // attribute directly, type by type in reflection order.
    static std::vector<std::shared_ptr<runtime::Method>> RuntimeInitialisers(const runtime::Assembly& assembly);
    // Runs a static method without arguments; a failure is logged as an error.
    static void Invoke(const runtime::Method& method);
    // Whether the bridge reports an import; its status text becomes the stage.
    bool ImportBusy();

    bool Started() const noexcept { return started_; }
    bool MenuShown() const noexcept { return menuShown_; }

    // MenuStarted: raised once, on the main thread, after MenuShown is set
    // and the held-back initialisers have run.
    int SubscribeMenuStarted(std::function<void()> handler);
    void UnsubscribeMenuStarted(int subscription);

private:
    struct Subscriber {
        int id;
        std::function<void()> handler;
    };
    using Subscribers = std::vector<Subscriber>;

    void SceneLoaded(const engine::Scene& scene);
    void RaiseMenuStarted();

    engine::Engine& engine_;
    BootPreloader& preloader_;
    bool installed_ = false;
    bool started_ = false;
    bool menuShown_ = false;
    bool menuPending_ = false;
    std::shared_ptr<runtime::Field> importRunning_;
    std::shared_ptr<runtime::Property> importStatus_;
    std::vector<std::shared_ptr<runtime::Method>> afterSceneLoad_;
    std::optional<int> sceneSubscription_;

    std::atomic<std::shared_ptr<const Subscribers>> menuStarted_;
    std::atomic<int> nextSubscriber_{1};
};

}  // namespace vesk::boot
