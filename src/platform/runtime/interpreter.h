#pragma once
// The IL interpreter as the boot and the launcher use it: supplementary
// metadata for ahead-of-time code, assemblies loaded from bytes, reflection
// over what is loaded (types, static fields and properties, methods with
// their attributes and parameters), invocation, and C++ functions bound as
// delegates.
//
// Handles are shared pointers; they keep what they refer to alive and may
// be used from any thread. Every failure inside the interpreter reaches C++
// as a ManagedError carrying the managed exception's full text.

#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "platform/runtime/managed_error.h"
#include "platform/runtime/metadata_error.h"
#include "platform/runtime/value.h"

namespace vesk::runtime {

class Type;

// A managed object (an attribute instance, a delegate, an exception, ...).
class Object {
public:
    virtual ~Object() = default;
    // Full name of the object's type.
    virtual std::string TypeName() const = 0;
    // An instance field or property of the object, public or not, declared by
    // its type or a base type; a missing member is a KeyNotFoundError.
    virtual Value Get(const std::string& member) const = 0;
};

struct Parameter {
    std::string name;
    // Full name of the parameter's type ("System.String", "System.Byte[]").
    std::string typeName;
};

class Method {
public:
    virtual ~Method() = default;
    virtual std::string Name() const = 0;
    virtual std::shared_ptr<Type> DeclaringType() const = 0;
    virtual bool IsStatic() const = 0;
    virtual bool IsPublic() const = 0;
    virtual std::vector<Parameter> Parameters() const = 0;
    // Full names of the custom attributes written on the method itself
    // (attributes of overridden base methods are not included), in metadata
    // order. Nothing is constructed.
    virtual std::vector<std::string> AttributeTypeNames() const = 0;
    // The first attribute of exactly that full type name written on the
    // method, constructed; nullptr when there is none.
    virtual std::shared_ptr<Object> Attribute(const std::string& typeName) const = 0;
    // Calls a static method without an instance, as reflection does: an
    // exception thrown by the method arrives wrapped in a ManagedError of
    // type System.Reflection.TargetInvocationException whose Cause() is the
    // method's own exception. A method without result gives null.
    virtual Value Invoke(const std::vector<Value>& args) const = 0;
};

class Field {
public:
    virtual ~Field() = default;
    virtual std::string Name() const = 0;
    virtual bool IsStatic() const = 0;
    virtual bool IsPublic() const = 0;
    // The field's declared type (for a delegate field, the delegate type to
    // bind a NativeFunction to).
    virtual std::shared_ptr<Type> FieldType() const = 0;
    // Static fields only; the type's static constructor runs first, as with
    // reflection. A value of the wrong type is a ManagedError
    // (System.ArgumentException).
    virtual Value Get() const = 0;
    virtual void Set(const Value& value) const = 0;
};

class Property {
public:
    virtual ~Property() = default;
    virtual std::string Name() const = 0;
    // Whether its accessors are static.
    virtual bool IsStatic() const = 0;
    // Static properties only; a failing accessor arrives as with
    // Method::Invoke.
    virtual Value Get() const = 0;
    virtual void Set(const Value& value) const = 0;
};

class Type {
public:
    virtual ~Type() = default;
    // "Namespace.Name", nested types "Outer+Inner", as reflection names them.
    virtual std::string FullName() const = 0;
    virtual std::string Name() const = 0;
    virtual bool IsDelegate() const = 0;
    // Members by name, public or not, static or not, declared by this type
    // or a base type; nullptr when there is none.
    virtual std::shared_ptr<Field> FindField(const std::string& name) const = 0;
    virtual std::shared_ptr<Property> FindProperty(const std::string& name) const = 0;
    // The methods that the type itself declares (not inherited), in the
    // order reflection reports them, constructors left out.
    virtual std::vector<std::shared_ptr<Method>> Methods() const = 0;
    // The first of Methods() with that name; nullptr when there is none.
    virtual std::shared_ptr<Method> FindMethod(const std::string& name) const = 0;
};

class Assembly {
public:
    virtual ~Assembly() = default;
    // The simple name ("VESKMobile").
    virtual std::string Name() const = 0;
    // The display name ("VESKMobile, Version=0.0.0.0, Culture=neutral, ...").
    virtual std::string FullName() const = 0;
    // Every type that loads, nested ones included, in metadata order; types
    // that fail to load are left out.
    virtual std::vector<std::shared_ptr<Type>> Types() const = 0;
    // A type by full name; nullptr when missing.
    virtual std::shared_ptr<Type> FindType(const std::string& fullName) const = 0;
    // A type by full name; a missing one is a ManagedError of type
    // System.TypeLoadException.
    std::shared_ptr<Type> GetType(const std::string& fullName) const;
};

class Interpreter {
public:
    virtual ~Interpreter() = default;
    // Supplementary metadata for ahead-of-time compiled code, in superset
    // mode (the image may hold more than what was compiled ahead of time).
    virtual MetadataError LoadSupplementaryMetadata(ByteSpan image) = 0;
    // Loads an assembly from its image; a refused image is a ManagedError
    // (System.BadImageFormatException).
    virtual std::shared_ptr<Assembly> LoadAssembly(ByteSpan image) = 0;
    // The assemblies loaded in the process, in the runtime's order.
    virtual std::vector<std::shared_ptr<Assembly>> LoadedAssemblies() = 0;
    // A delegate of the given delegate type whose calls run the function.
    // The function lives as long as the delegate does. Delegate types with up
    // to four parameters passed by value are supported.
    virtual std::shared_ptr<Object> CreateDelegate(const Type& delegateType, NativeFunction function) = 0;
};

// A C++ function bound to a static method: calling it invokes the method
// (failures as with Method::Invoke). A method that is not static is a
// NotSupportedError.
NativeFunction BindStatic(std::shared_ptr<Method> method);

}  // namespace vesk::runtime
