#pragma once
// Objects of a scene: a game object with its transform and components, and
// the behaviour base whose callbacks the player drives. Objects are made
// through Engine::CreateGameObject; components through AddComponent.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/math_types.h"
#include "platform/engine/routine.h"

namespace vesk::engine {

class Engine;
class GameObject;

class Component : public std::enable_shared_from_this<Component> {
public:
    virtual ~Component() = default;
    // The owning object; null once it is gone.
    std::shared_ptr<GameObject> gameObject() const { return owner_.lock(); }

private:
    friend class GameObject;
    std::weak_ptr<GameObject> owner_;
};

// Placement of an object relative to its parent.
class Transform {
public:
    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale = Vector3::One();

    Vector3 position() const;  // in the world
    void SetPosition(const Vector3& world);

private:
    friend class GameObject;
    explicit Transform(GameObject& owner) : owner_(owner) {}
    GameObject& owner_;
};

class GameObject : public std::enable_shared_from_this<GameObject> {
public:
    GameObject(Engine& engine, std::string name);
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    const std::string& name() const noexcept { return name_; }
    Engine& engine() const noexcept { return engine_; }
    Transform& transform() noexcept { return transform_; }
    const Transform& transform() const noexcept { return transform_; }

    bool activeSelf() const noexcept { return active_; }
    bool activeInHierarchy() const;
    void SetActive(bool active) { active_ = active; }
    bool destroyed() const noexcept { return destroyed_; }

    std::shared_ptr<GameObject> parent() const { return parent_.lock(); }
    // With worldPositionStays false the local placement is kept as it is.
    void SetParent(const std::shared_ptr<GameObject>& parent, bool worldPositionStays);
    std::vector<std::shared_ptr<GameObject>> children() const;
    std::shared_ptr<GameObject> root();

    template <class T, class... Args>
        requires std::is_base_of_v<Component, T>
    std::shared_ptr<T> AddComponent(Args&&... args) {
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        Attach(component);
        return component;
    }
    template <class T>
    std::shared_ptr<T> GetComponent() const {
        for (const auto& c : components_)
            if (auto t = std::dynamic_pointer_cast<T>(c)) return t;
        return nullptr;
    }
    const std::vector<std::shared_ptr<Component>>& components() const noexcept { return components_; }

    // For the player.
    void MarkDestroyed() { destroyed_ = true; }

private:
    void Attach(const std::shared_ptr<Component>& component);

    Engine& engine_;
    std::string name_;
    Transform transform_;
    bool active_ = true;
    bool destroyed_ = false;
    std::weak_ptr<GameObject> parent_;
    std::vector<std::weak_ptr<GameObject>> children_;
    std::vector<std::shared_ptr<Component>> components_;
};

// Script code attached to an object. The player calls, on the main thread:
// Awake when the behaviour is added (or when its object first becomes
// active), Start before its first Update, Update every frame, LateUpdate
// after every behaviour's Update, OnGUI at every GUI pass, OnDestroy when
// its object is destroyed. Only enabled behaviours of active objects get
// the per-frame and GUI calls.
class Behaviour : public Component {
public:
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnGUI() {}
    virtual void OnDestroy() {}

    bool enabled = true;

    Engine& engine() const;
    // Runs the routine up to its first wait now; the player resumes it
    // later. It ends with the behaviour's object.
    void StartRoutine(Routine routine);
};

}  // namespace vesk::engine
