/*
 * Runs the app in a single-threaded frame loop, with one extra thread that reads and decodes
 * package files. RunFrame advances a simulated clock, wakes new behaviours and walks the player
 * loop tree, whose systems publish finished reads, load scenes, run behaviours and routines,
 * advance audio and record the GUI. Objects are held in objects_, while behaviours and routines
 * sit in slots that refer to them weakly and are emptied or marked first, then swept at a frame
 * boundary. The reader thread shares only the job queue, the finished list and their counters,
 * under readsMutex_. App callbacks go through CallSafely, so one that throws is logged and the
 * frame goes on.
 */
#include "platform/engine/headless_player.h"

#include <algorithm>

#include "core/errors.h"
#include "platform/engine/audio.h"
#include "platform/engine/package_reader.h"

namespace vesk::engine {

// The seed comes from options_, not from the moved-from parameter; this relies on options_ being
// declared before random_.
HeadlessPlayer::HeadlessPlayer(HeadlessPlayerOptions options)
    : options_(std::move(options)), random_(options_.seed) {
    log_.SetEnabled(options_.logEnabled);
    previousLog_ = SetActiveLog(&log_);
    BuildDefaultLoop();
    // Started last, because ReaderLoop begins at once and uses the mutex, queue and flags of this
    // object.
    reader_ = std::thread([this] { ReaderLoop(); });
}

// Shuts down in dependency order: first the reader, then routines, then objects, and the log last,
// so that an OnDestroy that throws is still logged here.
HeadlessPlayer::~HeadlessPlayer() {
    {
        std::lock_guard lock(readsMutex_);
        stopping_ = true;
    }
    readsWake_.notify_all();
    // Joined outside the lock, since ReaderLoop must take readsMutex_ again to finish its current
    // job. Jobs still queued are dropped and their requests never complete.
    reader_.join();
    routines_.clear();
    // The app ends: every object is destroyed, its behaviours told so.
    for (auto& object : Objects())
        if (!object->parent()) DestroyNow(object);
    objects_.clear();
    behaviours_.clear();
    SetActiveLog(previousLog_);
}

// ---------------------------------------------------------------- loop

void HeadlessPlayer::BuildDefaultLoop() {
    // A leaf system is named phase, dot, system, and has a delegate but no children; a phase is
    // the reverse. The delegates capture this, so a copy from GetPlayerLoop must not be run after
    // the player is gone.
    auto system = [](std::string type, std::function<void()> update) {
        return PlayerLoopSystem{std::move(type), {}, std::move(update)};
    };
    auto phase = [](const char* type, std::vector<PlayerLoopSystem> systems) {
        return PlayerLoopSystem{type, std::move(systems), nullptr};
    };
    std::string early = kEarlyUpdatePhase, update = kUpdatePhase, late = kPreLateUpdatePhase,
                post = kPostLateUpdatePhase;
    // The order here is the order within a frame: reads and scenes arrive before Update, routines
    // step after it, LateUpdate sees the results of both, and the GUI is drawn last.
    loop_ = PlayerLoopSystem{
        "",
        {phase(kEarlyUpdatePhase, {system(early + ".UpdatePreloading", [this] { FinishPreloading(); })}),
         phase(kUpdatePhase, {system(update + ".ScriptRunBehaviourUpdate", [this] { RunStartAndUpdate(); }),
                              system(update + ".ScriptRunDelayedDynamicFrameRate", [this] { RunRoutines(); })}),
         phase(kPreLateUpdatePhase, {system(late + ".ScriptRunBehaviourLateUpdate", [this] { RunLateUpdate(); })}),
         phase(kPostLateUpdatePhase, {system(post + ".UpdateAudio", [this] { UpdateAudio(); }),
                                      system(post + ".PlayerRenderGUI", [this] { RenderGui(); })})},
        nullptr};
}

// Depth first, a system's own delegate before its children. Each delegate is guarded separately,
// so a failing one does not stop its siblings.
void HeadlessPlayer::RunSystem(const PlayerLoopSystem& system) {
    if (system.updateDelegate) CallSafely("player loop system", system.updateDelegate);
    for (const PlayerLoopSystem& sub : system.subSystemList) RunSystem(sub);
}

// A multimap keeps equal keys in insertion order, so callbacks of one phase run in the order they
// were added. Those added after their phase has run in Start are not called.
void HeadlessPlayer::AddLoadTimeCallback(LoadType type, std::function<void()> callback) {
    loadTime_.emplace(static_cast<int>(type), std::move(callback));
}

// Sets started_ before anything runs, so a callback that reaches Start again, directly or through
// RunFrame, does not repeat the launch.
void HeadlessPlayer::Start() {
    if (started_) return;
    started_ = true;
    auto run = [this](LoadType type) {
        auto [first, last] = loadTime_.equal_range(static_cast<int>(type));
        // The phase's callbacks are copied out first. One that adds to its own phase does not
        // extend this run, but additions to a later phase are still picked up.
        std::vector<std::function<void()>> calls;
        for (auto it = first; it != last; ++it) calls.push_back(it->second);
        for (auto& call : calls) CallSafely("load-time callback", call);
    };
    run(LoadType::SubsystemRegistration);
    run(LoadType::AfterAssembliesLoaded);
    run(LoadType::BeforeSplashScreen);
    run(LoadType::BeforeSceneLoad);
    // Looked up only now, so a callback of an earlier phase can still register scene 0. It loads
    // at once, without passing through pendingScenes_.
    if (scenes_.count(0)) LoadSceneNow(0, LoadSceneMode::Single);
    run(LoadType::AfterSceneLoad);
}

bool HeadlessPlayer::RunFrame() {
    if (!started_) Start();
    // A quit requested during Start ends the app before its first frame; one requested during a
    // frame lets that frame finish and shows in the return value.
    if (quit_) return false;
    time_.frameCount += 1;
    time_.unscaledDeltaTime = options_.frameSeconds;
    // Only deltaTime and time follow the time scale. With frames of 0.02 s and a scale of 0.5,
    // time gains 0.01 while unscaledTime and realtimeSinceStartup gain 0.02; at scale 0 time
    // stands still.
    time_.deltaTime = options_.frameSeconds * time_.timeScale;
    time_.unscaledTime += time_.unscaledDeltaTime;
    time_.time += time_.deltaTime;
    time_.realtimeSinceStartup += time_.unscaledDeltaTime;
    WakeBehaviours();
    // Taken whole, so that a loop set during the frame runs from the next.
    PlayerLoopSystem loop = loop_;
    RunSystem(loop);
    // Routines of objects gone this frame end with them.
    routines_.erase(std::remove_if(routines_.begin(), routines_.end(),
                                   [](const std::unique_ptr<RoutineSlot>& r) {
                                       return r->dead || r->owner.expired() || r->routine.Finished();
                                   }),
                    routines_.end());
    return !quit_;
}

// Turns an exception into an Exception log entry whose trace names the callback kind, for example
// "  in Update", and returns normally. Callers get no sign of the failure.
void HeadlessPlayer::CallSafely(const char* what, const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        LogTraced(LogType::Exception, FullText(e), std::string("  in ") + what);
    } catch (...) {
        LogTraced(LogType::Exception, "unknown exception", std::string("  in ") + what);
    }
}

float HeadlessPlayer::RandomValue() {
    // 2^24 + 1 steps so that both ends can come up.
    std::uniform_int_distribution<std::uint32_t> steps(0, 1u << 24);
    // Floats hold every integer up to 2^24 exactly and the divisor is a power of two, so no step
    // is rounded: 0 gives 0.0 and 16777216 gives exactly 1.0.
    return static_cast<float>(steps(random_)) / static_cast<float>(1u << 24);
}

// The upper end is excluded: (0, 3) gives 0, 1 or 2. An empty or reversed range gives min and
// leaves the generator untouched, so later values do not shift.
int HeadlessPlayer::RandomRange(int min, int maxExclusive) {
    if (maxExclusive <= min) return min;
    std::uniform_int_distribution<int> pick(min, maxExclusive - 1);
    return pick(random_);
}

// ---------------------------------------------------------------- scenes

void HeadlessPlayer::SetScene(int buildIndex, const std::string& name, SceneContents contents) {
    scenes_[buildIndex] = SceneEntry{name, std::move(contents)};
}

// Counts the unbroken run of indices from 0: scenes 0, 1 and 3 give 2.
int HeadlessPlayer::SceneCountInBuildSettings() const {
    int count = 0;
    while (scenes_.count(count)) ++count;
    return count;
}

// Only queues the load; FinishPreloading performs it, so a request made in Update takes effect in
// the next frame. An unknown index is logged and gives null, which callers must check.
std::shared_ptr<AsyncOperation> HeadlessPlayer::LoadSceneAsync(int buildIndex, LoadSceneMode mode) {
    if (!scenes_.count(buildIndex)) {
        LogError("Scene with build index: " + std::to_string(buildIndex) +
                 " couldn't be loaded because it has not been added to the build settings.");
        return nullptr;
    }
    auto operation = std::make_shared<AsyncOperation>();
    pendingScenes_.push_back({buildIndex, mode, operation});
    return operation;
}

int HeadlessPlayer::SubscribeSceneLoaded(std::function<void(const Scene&, LoadSceneMode)> handler) {
    std::lock_guard lock(sceneHandlersMutex_);
    int id = nextSceneHandler_++;
    sceneHandlers_[id] = std::move(handler);
    return id;
}

void HeadlessPlayer::UnsubscribeSceneLoaded(int subscription) {
    std::lock_guard lock(sceneHandlersMutex_);
    sceneHandlers_.erase(subscription);
}

// Loads synchronously: destroys the old objects, sets the active scene, builds the contents, then
// tells the subscribers. The index must exist, as at() throws otherwise.
void HeadlessPlayer::LoadSceneNow(int buildIndex, LoadSceneMode mode) {
    const SceneEntry& entry = scenes_.at(buildIndex);
    if (mode == LoadSceneMode::Single) {
        // Objects() returns a copy, so DestroyNow may erase from objects_ during the loop. Only
        // roots are tested, since children go or stay with their root.
        for (auto& object : Objects())
            if (!object->parent() && !persistent_.count(object.get())) DestroyNow(object);
    }
    Scene scene{entry.name, buildIndex};
    activeScene_ = scene;
    if (entry.contents) {
        // Copied because the contents get the player and may call SetScene for this very index,
        // which would replace the function while it runs.
        SceneContents contents = entry.contents;
        CallSafely("scene contents", [&] { contents(*this); });
    }
    // Handlers are called from a copy with the mutex released, so they may subscribe or
    // unsubscribe without deadlock. One removed by an earlier handler is still called this time.
    std::vector<std::function<void(const Scene&, LoadSceneMode)>> handlers;
    {
        std::lock_guard lock(sceneHandlersMutex_);
        for (auto& [id, handler] : sceneHandlers_) handlers.push_back(handler);
    }
    for (auto& handler : handlers) CallSafely("scene-loaded handler", [&] { handler(scene, mode); });
}

// Hands the reader's results to the main thread, then performs the queued scene loads, so contents
// built now can already see reads completed this frame.
void HeadlessPlayer::FinishPreloading() {
    std::vector<std::function<void()>> finished;
    {
        std::lock_guard lock(readsMutex_);
        // Swapped out so that the reader is not held up while the publish steps run.
        finished.swap(finished_);
    }
    for (auto& publish : finished) publish();
    std::vector<PendingScene> pending;
    // Loads requested while these run go into the emptied list and wait for the next frame.
    pending.swap(pendingScenes_);
    for (PendingScene& p : pending) {
        LoadSceneNow(p.buildIndex, p.mode);
        // Finished only after the load, so whoever waits on the operation finds the scene built
        // and its handlers called.
        p.operation->Finish();
    }
}

// ---------------------------------------------------------------- objects

std::shared_ptr<GameObject> HeadlessPlayer::CreateGameObject(const std::string& name) {
    auto object = std::make_shared<GameObject>(*this, name);
    objects_.push_back(object);
    return object;
}

void HeadlessPlayer::Destroy(const std::shared_ptr<GameObject>& object) {
    if (object && !object->destroyed()) DestroyNow(object);
}

// Destroys the children before the object. The object is marked destroyed before OnDestroy runs,
// so Objects() no longer lists it by then.
void HeadlessPlayer::DestroyNow(const std::shared_ptr<GameObject>& object) {
    for (auto& child : object->children()) DestroyNow(child);
    object->MarkDestroyed();
    for (const auto& component : object->components()) {
        auto behaviour = std::dynamic_pointer_cast<Behaviour>(component);
        if (!behaviour) continue;
        for (auto& slot : behaviours_) {
            auto b = slot.behaviour.lock();
            if (b != behaviour) continue;
            // A behaviour that never had Awake gets no OnDestroy either.
            if (slot.awake) CallSafely("OnDestroy", [&] { behaviour->OnDestroy(); });
            // The slot is emptied, not erased, because this may run inside a loop that walks
            // behaviours_ by index; WakeBehaviours removes it at the next frame.
            slot.behaviour.reset();
        }
        for (auto& r : routines_)
            if (r->owner.lock() == behaviour) r->dead = true;
    }
    // The set holds raw addresses, so a stale entry could keep a later object created at the same
    // address.
    persistent_.erase(object.get());
    objects_.erase(std::remove(objects_.begin(), objects_.end(), object), objects_.end());
    if (auto parent = object->parent()) object->SetParent(nullptr, false);
}

void HeadlessPlayer::DontDestroyOnLoad(const std::shared_ptr<GameObject>& object) {
    // Records the root as it is now, because LoadSceneNow tests roots only. The whole tree is
    // thereby kept.
    if (object && !object->destroyed()) persistent_.insert(object->root().get());
}

std::vector<std::shared_ptr<GameObject>> HeadlessPlayer::Objects() const {
    std::vector<std::shared_ptr<GameObject>> live;
    for (const auto& o : objects_)
        if (!o->destroyed()) live.push_back(o);
    return live;
}

std::optional<Shader> HeadlessPlayer::FindShader(const std::string& name) const {
    for (const auto& s : options_.shaders)
        if (s == name) return Shader{name};
    return std::nullopt;
}

// On an active object Awake runs before this returns; on an inactive one it waits until
// WakeBehaviours finds the object active. Start comes later in both cases.
void HeadlessPlayer::ComponentAdded(GameObject& owner, const std::shared_ptr<Component>& component) {
    auto behaviour = std::dynamic_pointer_cast<Behaviour>(component);
    if (!behaviour) return;
    behaviours_.push_back({behaviour, false, false});
    if (owner.activeInHierarchy()) {
        // Set before the call, as Awake may add components and so reallocate behaviours_.
        behaviours_.back().awake = true;
        CallSafely("Awake", [&] { behaviour->Awake(); });
    }
}

// Locks the slot's behaviour into out, which keeps it alive during the caller's callback even if
// that destroys the object. False when it is gone or its object is inactive; enabled is left to
// the caller.
bool HeadlessPlayer::Live(const BehaviourSlot& slot, std::shared_ptr<Behaviour>& out) const {
    out = slot.behaviour.lock();
    if (!out) return false;
    auto owner = out->gameObject();
    return owner && owner->activeInHierarchy();
}

void HeadlessPlayer::WakeBehaviours() {
    behaviours_.erase(std::remove_if(behaviours_.begin(), behaviours_.end(),
                                     [](const BehaviourSlot& s) { return s.behaviour.expired(); }),
                      behaviours_.end());
    // The size is read anew each time, so behaviours added by an Awake are visited in the same
    // pass.
    for (std::size_t i = 0; i < behaviours_.size(); ++i) {
        std::shared_ptr<Behaviour> b;
        if (behaviours_[i].awake || !Live(behaviours_[i], b)) continue;
        behaviours_[i].awake = true;
        CallSafely("Awake", [&] { b->Awake(); });
    }
}

void HeadlessPlayer::RunStartAndUpdate() {
    // Behaviours added during this step wait for the next frame.
    std::size_t count = behaviours_.size();
    for (std::size_t i = 0; i < count && i < behaviours_.size(); ++i) {
        std::shared_ptr<Behaviour> b;
        if (!behaviours_[i].awake || !Live(behaviours_[i], b) || !b->enabled || behaviours_[i].started) continue;
        behaviours_[i].started = true;
        CallSafely("Start", [&] { b->Start(); });
    }
    // A second loop, so that every Start of this step comes before the first Update. State is
    // tested again because a Start may have disabled or destroyed others.
    for (std::size_t i = 0; i < count && i < behaviours_.size(); ++i) {
        std::shared_ptr<Behaviour> b;
        if (!behaviours_[i].started || !Live(behaviours_[i], b) || !b->enabled) continue;
        CallSafely("Update", [&] { b->Update(); });
    }
}

void HeadlessPlayer::RunLateUpdate() {
    std::size_t count = behaviours_.size();
    for (std::size_t i = 0; i < count && i < behaviours_.size(); ++i) {
        std::shared_ptr<Behaviour> b;
        // A behaviour added during Update has not started yet, so its first LateUpdate comes in
        // the next frame, after its Start.
        if (!behaviours_[i].started || !Live(behaviours_[i], b) || !b->enabled) continue;
        CallSafely("LateUpdate", [&] { b->LateUpdate(); });
    }
}

// ---------------------------------------------------------------- routines

void HeadlessPlayer::StartRoutine(const std::shared_ptr<Behaviour>& owner, Routine routine) {
    if (!routine.Valid()) return;
    auto slot = std::make_unique<RoutineSlot>(RoutineSlot{owner, std::move(routine), false});
    // The slot lives on the heap, so this pointer stays valid if the first step starts further
    // routines and routines_ reallocates.
    RoutineSlot* raw = slot.get();
    routines_.push_back(std::move(slot));
    // The first step runs at once, inside the caller's call, not at the next RunRoutines.
    std::exception_ptr failure = raw->routine.Step(time_, true);
    if (failure) {
        raw->dead = true;
        CallSafely("routine", [&] { std::rethrow_exception(failure); });
    }
}

void HeadlessPlayer::RunRoutines() {
    // Routines started during this pass already had their first step, so they are left for the
    // next frame.
    std::size_t count = routines_.size();
    for (std::size_t i = 0; i < count && i < routines_.size(); ++i) {
        RoutineSlot* slot = routines_[i].get();
        if (slot->dead || slot->routine.Finished()) continue;
        auto owner = slot->owner.lock();
        auto object = owner ? owner->gameObject() : nullptr;
        // A routine ends with its object, and when its object is switched off.
        if (!object || !object->activeInHierarchy()) {
            // Final: switching the object on again does not resume the routine. Disabling only the
            // behaviour does not end it, as enabled is not tested.
            slot->dead = true;
            continue;
        }
        std::exception_ptr failure = slot->routine.Step(time_, false);
        if (failure) {
            slot->dead = true;
            // Step returns the exception instead of throwing it; rethrowing inside CallSafely logs
            // it like any other callback failure.
            CallSafely("routine", [&] { std::rethrow_exception(failure); });
        }
    }
}

// ---------------------------------------------------------------- audio and GUI

void HeadlessPlayer::UpdateAudio() {
    // Uses unscaled time, so clips keep playing when the time scale is 0.
    for (auto& source : FindObjectsOfType<AudioSource>())
        if (source->enabled) source->Advance(time_.unscaledDeltaTime);
}

void HeadlessPlayer::Tap(const std::string& caption) { taps_.push_back(caption); }

// Runs OnGUI for a layout pass, a mouse-up pass if a tap is due, and a repaint pass. At most one
// tap is tried per frame: with "A" and "B" queued and both visible, "B" comes a frame after "A" at
// the earliest.
void HeadlessPlayer::RenderGui() {
    auto pass = [this](GuiEvent event, std::optional<std::string> tap) {
        gui_.BeginPass(event, std::move(tap));
        std::size_t count = behaviours_.size();
        for (std::size_t i = 0; i < count && i < behaviours_.size(); ++i) {
            std::shared_ptr<Behaviour> b;
            // Asks for awake, not started, so a behaviour added during Update can get OnGUI before
            // its Start.
            if (!behaviours_[i].awake || !Live(behaviours_[i], b) || !b->enabled) continue;
            gui_.BeginBehaviour();
            CallSafely("OnGUI", [&] { b->OnGUI(); });
        }
        bool delivered = gui_.TapDelivered();
        passes_.push_back(gui_.EndPass());
        return delivered;
    };
    passes_.clear();
    pass(GuiEvent::Layout, std::nullopt);
    // screen_ is still the previous frame's repaint here. A front tap whose button is not shown
    // stays queued and holds back those behind it.
    if (!taps_.empty() && ShowsEnabledButton(screen_, taps_.front())) {
        if (pass(GuiEvent::MouseUp, taps_.front())) {
            delivered_.push_back(taps_.front());
            taps_.pop_front();
        }
    }
    pass(GuiEvent::Repaint, std::nullopt);
    // The repaint pass was pushed last, so back() is what the next frame's tap is tested against.
    screen_ = passes_.back();
}

// ---------------------------------------------------------------- permissions

bool HeadlessPlayer::HasUserAuthorizedPermission(const std::string& permission) {
    return options_.permissions && options_.permissions->HasUserAuthorizedPermission(permission);
}

void HeadlessPlayer::RequestUserPermission(const std::string& permission) {
    if (options_.permissions) options_.permissions->RequestUserPermission(permission);
}

// ---------------------------------------------------------------- package reads

std::size_t HeadlessPlayer::ReadsInFlight() const {
    std::lock_guard lock(readsMutex_);
    return inFlight_ + finished_.size();
}

void HeadlessPlayer::Enqueue(std::function<std::function<void()>()> work) {
    {
        std::lock_guard lock(readsMutex_);
        jobs_.push_back(std::move(work));
    }
    // Notified after the lock is released; no wake-up is lost, because the reader tests the queue
    // under the same mutex before it sleeps.
    readsWake_.notify_one();
}

void HeadlessPlayer::ReaderLoop() {
    for (;;) {
        std::function<std::function<void()>()> job;
        {
            std::unique_lock lock(readsMutex_);
            readsWake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tested before the queue, so shutdown does not wait for jobs not yet begun.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++inFlight_;
        }
        // Run without the lock, so Enqueue and FinishPreloading do not wait for file reading or
        // decoding.
        std::function<void()> publish = job();
        std::lock_guard lock(readsMutex_);
        --inFlight_;
        finished_.push_back(std::move(publish));
    }
}

namespace {

// Runs `decode` over the URL's bytes on the reader thread and hands back a
// step that completes or fails the request on the main thread.
template <class T, class Decode>
std::function<std::function<void()>()> ReadJob(std::shared_ptr<AsyncRead<T>> request, Decode decode) {
    // Both closures share ownership of the request, so it survives a caller that drops it. A read
    // or decode error is carried over as text and reported by Fail on the main thread.
    return [request, decode]() -> std::function<void()> {
        try {
            T value = decode(ReadUrl(request->Url()));
            return [request, value = std::move(value)]() mutable { request->Complete(std::move(value)); };
        } catch (const std::exception& e) {
            std::string error = FullText(e);
            return [request, error] { request->Fail(error); };
        }
    };
}

// Cuts at the last slash or exclamation mark, then at the last dot: "pack!ui/logo.v2.png" gives
// "logo.v2". A name without a dot is kept whole.
std::string FileName(const std::string& url) {
    std::size_t slash = url.find_last_of("/!");
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::shared_ptr<TextRead> HeadlessPlayer::ReadText(const std::string& url) {
    auto request = std::make_shared<TextRead>(url);
    // The bytes become the string unchanged, with no check of their encoding.
    Enqueue(ReadJob(request, [](Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }));
    return request;
}

std::shared_ptr<TextureRead> HeadlessPlayer::ReadTexture(const std::string& url) {
    auto request = std::make_shared<TextureRead>(url);
    std::string name = FileName(url);
    Enqueue(ReadJob(request, [name](Bytes bytes) {
        auto texture = DecodeTexture(bytes);
        // Set on the reader thread before the texture is handed over, so the main thread never
        // sees it unnamed.
        texture->name = name;
        return texture;
    }));
    return request;
}

std::shared_ptr<AudioClipRead> HeadlessPlayer::ReadAudioClip(const std::string& url) {
    auto request = std::make_shared<AudioClipRead>(url);
    std::string name = FileName(url);
    Enqueue(ReadJob(request, [name](Bytes bytes) { return DecodeOggVorbis(bytes, name); }));
    return request;
}

}  // namespace vesk::engine
