#pragma once
// The engine's bridge to Java objects: a class by its fully qualified name,
// static calls and field reads on it, new objects, calls and field reads on
// objects, and the release of every handle. JavaClass and JavaObject hold
// one handle each and release it when they go out of scope.
//
//     JavaClass player(bridge, engine::kPlayerJavaClass);
//     JavaObject activity = player.GetStatic<JavaObject>("currentActivity");
//     std::string apk = activity.Call<std::string>("getPackageCodePath");
//
// A failure on the Java side arrives as JavaException, whose message is the
// Java exception's class name, ": " and its message.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace vesk::android {

class JavaException : public Error {
public:
    explicit JavaException(const std::string& message) : Error("AndroidJavaException", message) {}
};

// A handle on a Java object or class; 0 is Java's null.
struct JavaRef {
    std::uint64_t id = 0;
    bool operator==(const JavaRef&) const = default;
};

// Arguments and results. A JavaRef in a result is a new handle that the
// receiver must release.
using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::string, JavaRef>;

class JavaBridge {
public:
    virtual ~JavaBridge() = default;
    // ClassNotFoundException when there is no such class.
    virtual JavaRef FindClass(const std::string& name) = 0;
    virtual JavaRef NewObject(const std::string& className, const std::vector<JavaValue>& args) = 0;
    virtual JavaValue CallStatic(JavaRef type, const std::string& method, const std::vector<JavaValue>& args) = 0;
    virtual JavaValue GetStatic(JavaRef type, const std::string& field) = 0;
    virtual JavaValue Call(JavaRef object, const std::string& method, const std::vector<JavaValue>& args) = 0;
    virtual JavaValue Get(JavaRef object, const std::string& field) = 0;
    virtual void Release(JavaRef handle) = 0;
    // Handles given out and not yet released.
    virtual std::size_t LiveHandles() const = 0;
};

class JavaObject;

namespace detail {
JavaValue Arg(const JavaObject& object);
inline JavaValue Arg(bool v) { return v; }
inline JavaValue Arg(std::int32_t v) { return v; }
inline JavaValue Arg(std::int64_t v) { return v; }
inline JavaValue Arg(const char* v) { return std::string(v); }
inline JavaValue Arg(std::string v) { return v; }
template <class R>
R Result(JavaBridge& bridge, JavaValue value, const std::string& what);
}  // namespace detail

class JavaObject {
public:
    JavaObject() = default;
    JavaObject(JavaBridge& bridge, JavaRef ref) : bridge_(&bridge), ref_(ref) {}
    // A new object of the class, by its constructor for the arguments.
    template <class... A>
    static JavaObject New(JavaBridge& bridge, const std::string& className, A&&... args) {
        return JavaObject(bridge, bridge.NewObject(className, {detail::Arg(std::forward<A>(args))...}));
    }
    JavaObject(JavaObject&& other) noexcept : bridge_(other.bridge_), ref_(std::exchange(other.ref_, {})) {}
    JavaObject& operator=(JavaObject&& other) noexcept {
        if (this != &other) {
            Reset();
            bridge_ = other.bridge_;
            ref_ = std::exchange(other.ref_, {});
        }
        return *this;
    }
    JavaObject(const JavaObject&) = delete;
    JavaObject& operator=(const JavaObject&) = delete;
    ~JavaObject() { Reset(); }

    bool IsNull() const noexcept { return ref_.id == 0; }
    JavaRef ref() const noexcept { return ref_; }

    template <class R = void, class... A>
    R Call(const std::string& method, A&&... args) {
        return detail::Result<R>(*Bridge(), Bridge()->Call(ref_, method, {detail::Arg(std::forward<A>(args))...}), method);
    }
    template <class R>
    R Get(const std::string& field) {
        return detail::Result<R>(*Bridge(), Bridge()->Get(ref_, field), field);
    }

private:
    JavaBridge* Bridge() const {
        if (!bridge_ || ref_.id == 0) throw JavaException("java.lang.NullPointerException: call on a null object");
        return bridge_;
    }
    void Reset() {
        if (bridge_ && ref_.id != 0) bridge_->Release(ref_);
        ref_ = {};
    }
    JavaBridge* bridge_ = nullptr;
    JavaRef ref_;
};

class JavaClass {
public:
    JavaClass(JavaBridge& bridge, const std::string& name) : handle_(bridge, bridge.FindClass(name)), bridge_(bridge) {}

    template <class R = void, class... A>
    R CallStatic(const std::string& method, A&&... args) {
        return detail::Result<R>(bridge_, bridge_.CallStatic(handle_.ref(), method, {detail::Arg(std::forward<A>(args))...}),
                                 method);
    }
    template <class R>
    R GetStatic(const std::string& field) {
        return detail::Result<R>(bridge_, bridge_.GetStatic(handle_.ref(), field), field);
    }

private:
    JavaObject handle_;
    JavaBridge& bridge_;
};

namespace detail {

inline JavaValue Arg(const JavaObject& object) { return object.ref(); }

// Converts a result; a result of the wrong kind is a Java ClassCastException.
template <class R>
R Result(JavaBridge& bridge, JavaValue value, const std::string& what) {
    // An object handle nobody takes is released at once.
    auto drop = [&] {
        if (auto* ref = std::get_if<JavaRef>(&value); ref && ref->id) bridge.Release(*ref);
    };
    auto mismatch = [&]() -> JavaException {
        drop();
        return JavaException("java.lang.ClassCastException: unexpected result type of " + what);
    };
    if constexpr (std::is_void_v<R>) {
        drop();
    } else if constexpr (std::is_same_v<R, JavaObject>) {
        if (std::holds_alternative<std::monostate>(value)) return JavaObject(bridge, JavaRef{});
        if (auto* ref = std::get_if<JavaRef>(&value)) return JavaObject(bridge, *ref);
        throw mismatch();
    } else if constexpr (std::is_same_v<R, std::optional<std::string>>) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        if (auto* s = std::get_if<std::string>(&value)) return *s;
        throw mismatch();
    } else if constexpr (std::is_same_v<R, std::string>) {
        if (std::holds_alternative<std::monostate>(value)) return std::string();
        if (auto* s = std::get_if<std::string>(&value)) return *s;
        throw mismatch();
    } else if constexpr (std::is_same_v<R, std::int64_t>) {
        if (auto* v = std::get_if<std::int64_t>(&value)) return *v;
        if (auto* v = std::get_if<std::int32_t>(&value)) return *v;
        throw mismatch();
    } else {
        if (auto* v = std::get_if<R>(&value)) return *v;
        throw mismatch();
    }
}

}  // namespace detail

}  // namespace vesk::android
