/*
 * Links game objects into a tree, converts positions between an object's local space and the
 * world, and keeps the state of cameras, textures, meshes and audio. Links between objects are
 * weak in both directions, so the tree keeps no object alive and readers skip links that have
 * expired. World positions are not stored: they are worked out from the chain of parents on each
 * call. Audio sources move only when Advance is called with the time that has passed.
 */
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/rendering.h"

#include <algorithm>

#include "core/errors.h"

namespace vesk::engine {

// ---- game objects

GameObject::GameObject(Engine& engine, std::string name) : engine_(engine), name_(std::move(name)), transform_(*this) {}

bool GameObject::activeInHierarchy() const {
    // One inactive or destroyed ancestor is enough to make the whole branch below it inactive.
    if (!active_ || destroyed_) return false;
    auto p = parent_.lock();
    return !p || p->activeInHierarchy();
}

void GameObject::SetParent(const std::shared_ptr<GameObject>& parent, bool worldPositionStays) {
    // Must be read before the links change, because position() walks the current parents.
    Vector3 world = transform_.position();
    if (auto old = parent_.lock()) {
        auto& list = old->children_;
        // Entries whose object is gone are swept out along with this one.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const std::weak_ptr<GameObject>& c) {
                                      auto s = c.lock();
                                      return !s || s.get() == this;
                                  }),
                   list.end());
    }
    for (auto p = parent; p; p = p->parent())
        if (p.get() == this) throw InvalidDataError("An object cannot be its own parent.");
    parent_ = parent;
    if (parent) parent->children_.push_back(weak_from_this());
    // Runs after the new parent is set, so the local position is worked out against the new chain.
    if (worldPositionStays) transform_.SetPosition(world);
}

std::vector<std::shared_ptr<GameObject>> GameObject::children() const {
    std::vector<std::shared_ptr<GameObject>> out;
    for (const auto& c : children_)
        if (auto s = c.lock()) out.push_back(s);
    return out;
}

std::shared_ptr<GameObject> GameObject::root() {
    auto r = shared_from_this();
    while (auto p = r->parent()) r = p;
    return r;
}

void GameObject::Attach(const std::shared_ptr<Component>& component) {
    // The owner and the list entry are in place before the engine hears of the component.
    component->owner_ = weak_from_this();
    components_.push_back(component);
    engine_.ComponentAdded(*this, component);
}

Vector3 Transform::position() const {
    Vector3 p = localPosition;
    // Nearest parent first, each one scaling, then rotating, then moving. Local x 1 under an
    // unrotated parent with scale 2 at x 5 gives 1 * 2 + 5 = 7.
    for (auto parent = owner_.parent(); parent; parent = parent->parent()) {
        const Transform& t = parent->transform();
        p = {p.x * t.localScale.x, p.y * t.localScale.y, p.z * t.localScale.z};
        p = t.localRotation.Rotate(p) + t.localPosition;
    }
    return p;
}

void Transform::SetPosition(const Vector3& world) {
    // Undo each ancestor's placement, from the root down to the parent.
    std::vector<const Transform*> chain;
    for (auto parent = owner_.parent(); parent; parent = parent->parent()) chain.push_back(&parent->transform());
    Vector3 p = world;
    // A zero scale flattens the axis, so no local value can be recovered; 0 stands in and avoids a
    // division by zero.
    auto div = [](float a, float b) { return b == 0 ? 0 : a / b; };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Transform& t = **it;
        const Quaternion& r = t.localRotation;
        // The steps of position() in reverse: move back, rotate by the conjugate, then unscale.
        // World x 7 gives 7 - 5 = 2, then 2 / 2 = 1.
        p = Quaternion{-r.x, -r.y, -r.z, r.w}.Rotate(p - t.localPosition);
        p = {div(p.x, t.localScale.x), div(p.y, t.localScale.y), div(p.z, t.localScale.z)};
    }
    localPosition = p;
}

Engine& Behaviour::engine() const {
    auto owner = gameObject();
    if (!owner) throw InvalidDataError("The behaviour's object has been destroyed.");
    return owner->engine();
}

void Behaviour::StartRoutine(Routine routine) {
    engine().StartRoutine(std::static_pointer_cast<Behaviour>(shared_from_this()), std::move(routine));
}

// ---- rendering

float Camera::aspect() const {
    auto owner = gameObject();
    if (!owner) return 1;
    ScreenSize screen = owner->engine().Screen();
    return screen.height > 0 ? static_cast<float>(screen.width) / static_cast<float>(screen.height) : 1;
}

Texture2D::Texture2D(int width, int height, Bytes rgba) : width_(width), height_(height), rgba_(std::move(rgba)) {
    // Signs are tested first, as a negative side would wrap to a huge number in the cast. A 2x2
    // texture needs 16 bytes.
    if (width < 0 || height < 0 ||
        rgba_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw InvalidDataError("Texture pixels do not match its size.");
}

void Mesh::RecalculateBounds() {
    if (vertices.empty()) {
        bounds = {};
        return;
    }
    // Starting from a real vertex rather than zero keeps the origin out of the box when the mesh
    // lies elsewhere.
    Vector3 lo = vertices[0], hi = vertices[0];
    for (const Vector3& v : vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    bounds.center = (lo + hi) * 0.5f;
    bounds.size = hi - lo;
}

// ---- audio

AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<float> interleaved)
    : name_(std::move(name)), channels_(channels), frequency_(frequency), data_(std::move(interleaved)) {
    // samples() and length() divide by these two without checking again.
    if (channels <= 0 || frequency <= 0) throw InvalidDataError("An audio clip needs channels and a frequency.");
}

// Counts per channel: 88200 floats in 2 channels are 44100 samples, which last one second at 44100
// Hz.
std::int64_t AudioClip::samples() const noexcept { return static_cast<std::int64_t>(data_.size()) / channels_; }

double AudioClip::length() const noexcept { return static_cast<double>(samples()) / frequency_; }

void AudioSource::Play() {
    time_ = 0;
    playing_ = clip != nullptr;
}

void AudioSource::Stop() {
    playing_ = false;
    time_ = 0;
}

void AudioSource::Advance(double seconds) {
    if (!playing_ || !clip) return;
    time_ += seconds;
    double length = clip->length();
    if (time_ < length) return;
    // Overshoot carries into the next round: at 4.5 s in a 2 s clip, play goes on at 0.5 s. The
    // length test keeps an empty clip from looping forever; it stops instead.
    if (loop && length > 0) {
        while (time_ >= length) time_ -= length;
    } else {
        Stop();
    }
}

}  // namespace vesk::engine
