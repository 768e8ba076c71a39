#pragma once
// Shared pieces of the Mono adapter: the process-wide runtime, thread
// attachment, GC handles, managed exceptions as ManagedError, and Values to
// and from managed objects. Internal to the adapter.
//
// Managed pointers (MonoObject* and the like) are only ever held in locals
// of a thread attached to the runtime, where the collector scans them;
// anything kept longer is held through a GC handle.

#include <mono/metadata/object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/interpreter.h"

namespace vesk::runtime::mono {

struct Runtime {
    MonoDomain* domain = nullptr;
    MonoClass* byteArrayClass = nullptr;
    MonoClass* objectArrayClass = nullptr;
    MonoClass* thunkClass = nullptr;
    MonoMethod* thunkCreate = nullptr;
    // Reflection entry points (virtual; resolved on each object).
    MonoMethod* fieldGetValue = nullptr;
    MonoMethod* fieldSetValue = nullptr;
    MonoMethod* propertyGetValue = nullptr;
    MonoMethod* propertySetValue = nullptr;
    MonoMethod* methodInvoke = nullptr;
    MonoMethod* getCustomAttributes = nullptr;
    // Vesk.Runtime.RuntimeReflection.LoadableTypes(assembly), FindType(assembly, name).
    MonoMethod* loadableTypes = nullptr;
    MonoMethod* findType = nullptr;
};

// Our helper assembly's image (native_thunk.cs, runtime_reflection.cs),
// embedded at build time.
ByteSpan HelperAssemblyImage();

// Starts Mono on first use (once per process) and attaches the calling
// thread; every entry point of the adapter calls it first.
const Runtime& Enter();

// Holds a managed object alive (and follows it when the collector moves it).
class Handle {
public:
    Handle() = default;
    explicit Handle(MonoObject* object);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    MonoObject* Get() const;

private:
    std::uint32_t handle_ = 0;
};

// A managed object behind the Object interface.
class EmbeddedObject final : public Object {
public:
    explicit EmbeddedObject(MonoObject* object) : handle_(object) {}
    MonoObject* Target() const { return handle_.Get(); }
    std::string TypeName() const override;
    Value Get(const std::string& member) const override;

private:
    Handle handle_;
};

std::string ToUtf8(MonoString* text);
MonoString* NewString(const Runtime& runtime, const std::string& text);
// "Namespace.Name", nested "Outer+Inner", arrays with "[]".
std::string ClassFullName(MonoClass* klass);
std::string TypeFullName(MonoType* type);

// The exception object as a ManagedError, inner exceptions as its cause.
ManagedError ToError(MonoObject* exception);

// mono_runtime_invoke with a failure thrown as ManagedError. A virtual
// method is resolved on the object first.
MonoObject* Invoke(MonoMethod* method, MonoObject* self, void** params);

// Identity of byte arrays handed to a C++ function: a SharedBytes that the
// function gives back unchanged maps to the managed array it came from,
// found again by its index in the argument array (the collector may have
// moved the array in the meantime).
struct ArrayIdentity {
    MonoArray* args = nullptr;
    std::vector<std::pair<const Bytes*, std::uintptr_t>> entries;
};

Value FromManaged(MonoObject* object, ArrayIdentity* identity = nullptr, std::uintptr_t index = 0);
MonoObject* ToManaged(const Runtime& runtime, const Value& value, const ArrayIdentity* identity = nullptr);
// A System.Object[] of the values.
MonoArray* ToObjectArray(const Runtime& runtime, const std::vector<Value>& values);

}  // namespace vesk::runtime::mono
