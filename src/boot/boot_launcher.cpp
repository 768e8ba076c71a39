/*
 * Carries the boot from the finished preload to the menu through a few one-way flags. Install
 * hooks Poll into the frame loop; Poll calls Launch once, and Launch runs or queues the bridge's
 * initialisers, subscribes to scene loads and sets menuPending_. Later polls wait for the import
 * to end before they request the scene, and SceneLoaded then runs the queue and raises the event.
 * The loop step and the scene subscription both capture this object, so the destructor takes them
 * out. Subscribers live in an immutable list that is replaced whole.
 */
#include "boot/boot_launcher.h"

#include <algorithm>

#include "boot/inner_error.h"
#include "core/errors.h"
#include "platform/engine/engine_log.h"
#include "platform/engine/engine_names.h"
#include "platform/runtime/managed_error.h"

namespace vesk::boot {

namespace {

// Compared with the attribute's loadType in Launch: a match waits for SceneLoaded, any other value
// runs at once.
constexpr std::int32_t kAfterSceneLoad = 0;

}  // namespace

BootLauncher::BootLauncher(engine::Engine& engine, BootPreloader& preloader)
    : engine_(engine), preloader_(preloader), menuStarted_(std::make_shared<const Subscribers>()) {}

BootLauncher::~BootLauncher() {
    // Empty unless Launch got past its initialisers, so there may be nothing to unsubscribe.
    if (sceneSubscription_) engine_.UnsubscribeSceneLoaded(*sceneSubscription_);
    if (!installed_) return;
    // The step calls into this object: it leaves the loop with it.
    engine::PlayerLoopSystem loop = engine_.GetPlayerLoop();
    for (auto& phase : loop.subSystemList)
        std::erase_if(phase.subSystemList, [](const engine::PlayerLoopSystem& s) { return s.type == LoopTag; });
    engine_.SetPlayerLoop(loop);
}

void BootLauncher::Install() {
    if (installed_) return;
    installed_ = true;
    // This is a local copy of the loop; the added step takes effect through SetPlayerLoop below.
    engine::PlayerLoopSystem loop = engine_.GetPlayerLoop();
    for (auto& phase : loop.subSystemList) {
        if (phase.type != engine::kUpdatePhase) continue;
        phase.subSystemList.push_back(engine::PlayerLoopSystem{LoopTag, {}, [this] { Poll(); }});
        break;
    }
    engine_.SetPlayerLoop(loop);
}

void BootLauncher::Poll() {
    // Done is asked first, so GameLoaded is not read while the worker may still be setting it.
    if (!started_ && preloader_.Done() && preloader_.GameLoaded) {
        try {
            Launch();
        } catch (const std::exception& e) {
            preloader_.SetProblem("Could not open the menu: " + runtime::FailureText(e));
        }
    }
    // Launch may have set this a few lines up, so the scene can be requested in the same frame.
    // Clearing it first keeps the request to one.
    if (menuPending_ && !ImportBusy()) {
        menuPending_ = false;
        engine::Log("[VESK] loading menu");
        preloader_.SetStage("Opening menu");
        engine_.LoadSceneAsync(1, engine::LoadSceneMode::Single);
    }
}

void BootLauncher::Launch() {
    if (started_) return;
    // Set before anything can throw, so a failed launch is reported once and not tried again every
    // frame.
    started_ = true;
    afterSceneLoad_.clear();
    if (!preloader_.MobileAssembly) throw InvalidDataError("The bridge assembly is not loaded.");
    for (const auto& method : RuntimeInitialisers(*preloader_.MobileAssembly)) {
        auto attribute = method->Attribute(engine::kRunAtLoadAttribute);
        if (!attribute) throw InvalidDataError("Run-at-load attribute of " + method->Name() + " cannot be read.");
        // A loadType of another type makes std::get throw. That ends Launch, and Poll reports it,
        // though methods invoked earlier in the loop have already run.
        if (std::get<std::int32_t>(attribute->Get("loadType")) == kAfterSceneLoad)
            afterSceneLoad_.push_back(method);
        else
            Invoke(*method);
    }
    // Subscribed before the menu is marked pending, so the load event of the menu scene cannot be
    // missed.
    sceneSubscription_ = engine_.SubscribeSceneLoaded(
        [this](const engine::Scene& scene, engine::LoadSceneMode) { SceneLoaded(scene); });
    menuPending_ = true;
}

std::vector<std::shared_ptr<runtime::Method>> BootLauncher::RuntimeInitialisers(const runtime::Assembly& assembly) {
    std::vector<std::shared_ptr<runtime::Method>> found;
    // Types that fail to load are already left out of the list.
    for (const auto& type : assembly.Types()) {
        for (const auto& method : type->Methods()) {
            if (!method->IsStatic() || !method->Parameters().empty()) continue;
            // Matching by name needs no attribute instance; Launch reads the instance later.
            auto names = method->AttributeTypeNames();
            if (std::find(names.begin(), names.end(), engine::kRunAtLoadAttribute) == names.end()) continue;
            found.push_back(method);
        }
    }
    return found;
}

void BootLauncher::Invoke(const runtime::Method& method) {
    // Failures stop here so that one broken hook does not keep the others from running.
    try {
        method.Invoke({});
    } catch (const std::exception& e) {
        std::string text = WithInnerError(e, [](const std::exception& x) { return runtime::FailureText(x); });
        std::string owner;
        // Looking up the owner can fail too. The message then has an empty owner, as in ".Setup",
        // but still carries the first error.
        try {
            owner = method.DeclaringType()->Name();
        } catch (const std::exception&) {
        }
        engine::LogError("[VESK] startup hook " + owner + "." + method.Name() + " failed: " + text);
    }
}

bool BootLauncher::ImportBusy() {
    try {
        if (!preloader_.MobileAssembly) return false;
        // Looked up again on each call until a static field is found, then kept.
        if (!importRunning_) {
            auto type = preloader_.MobileAssembly->GetType("MobileFileSystem");
            auto field = type->FindField("ImportRunning");
            importRunning_ = field && field->IsStatic() ? field : nullptr;
            auto property = type->FindProperty("ImportStatus");
            importStatus_ = property && property->IsStatic() ? property : nullptr;
        }
        if (!importRunning_) return false;
        runtime::Value running = importRunning_->Get();
        const bool* flag = std::get_if<bool>(&running);
        if (!flag) return false;
        if (*flag && importStatus_) {
            runtime::Value status = importStatus_->Get();
            // This runs every frame and SetStage also writes to the player log, so an unchanged
            // text is not set again.
            if (const auto* text = std::get_if<std::string>(&status); text && !text->empty() && *text != preloader_.Stage())
                preloader_.SetStage(*text);
        }
        return *flag;
    } catch (const std::exception&) {
        // A failed lookup or read counts as no import, so it cannot hold the menu back.
        return false;
    }
}

void BootLauncher::SceneLoaded(const engine::Scene& scene) {
    engine::Log("[VESK] scene loaded: " + scene.name);
    // Scene 0 is passed over, the next other scene triggers the start, and later ones are only
    // logged.
    if (menuShown_ || scene.buildIndex == 0) return;
    menuShown_ = true;
    for (const auto& method : afterSceneLoad_) Invoke(*method);
    RaiseMenuStarted();
}

int BootLauncher::SubscribeMenuStarted(std::function<void()> handler) {
    int id = nextSubscriber_.fetch_add(1);
    auto current = menuStarted_.load(std::memory_order_acquire);
    for (;;) {
        auto next = std::make_shared<Subscribers>(*current);
        // The published list is never edited. If another thread replaced it meanwhile, the
        // exchange fails, reloads current and the loop copies again; handler is therefore copied,
        // not moved.
        next->push_back({id, handler});
        if (menuStarted_.compare_exchange_weak(current, std::shared_ptr<const Subscribers>(std::move(next)),
                                               std::memory_order_acq_rel, std::memory_order_acquire))
            return id;
    }
}

void BootLauncher::UnsubscribeMenuStarted(int subscription) {
    auto current = menuStarted_.load(std::memory_order_acquire);
    for (;;) {
        auto next = std::make_shared<Subscribers>(*current);
        // An unknown id removes nothing and is no error.
        std::erase_if(*next, [subscription](const Subscriber& s) { return s.id == subscription; });
        if (menuStarted_.compare_exchange_weak(current, std::shared_ptr<const Subscribers>(std::move(next)),
                                               std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

void BootLauncher::RaiseMenuStarted() {
    // Handlers run over this snapshot: one that subscribes or unsubscribes does not disturb the
    // loop, and its change has no effect on this round.
    auto subscribers = menuStarted_.load(std::memory_order_acquire);
    for (const auto& s : *subscribers) s.handler();
}

}  // namespace vesk::boot
