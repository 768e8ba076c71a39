/*
 * Thin wrappers that put Mono's assembly, class, field, property and method pointers behind the
 * interpreter's abstract types. Each holds one raw pointer and caches nothing, so a question goes
 * to Mono again each time it is asked. Control runs downwards: an assembly gives types, a type
 * gives its members, and members give or take values.
 */
#pragma once
// Reflection over assemblies loaded in Mono, behind the interpreter
// interface. Classes, methods and fields are runtime metadata that live for
// the process; only managed objects need GC handles.

#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>

#include "platform/runtime/mono_support.h"

namespace vesk::runtime::mono {

class EmbeddedAssembly final : public Assembly {
public:
    // Stores the pointer without taking a reference on the assembly, and nothing is closed when
    // the wrapper dies.
    explicit EmbeddedAssembly(MonoAssembly* assembly) : assembly_(assembly) {}
    std::string Name() const override;
    std::string FullName() const override;
    std::vector<std::shared_ptr<Type>> Types() const override;
    std::shared_ptr<Type> FindType(const std::string& fullName) const override;

private:
    MonoAssembly* assembly_;
};

class EmbeddedType final : public Type {
public:
    explicit EmbeddedType(MonoClass* klass) : class_(klass) {}
    // For callers that need the raw class, such as CreateDelegate after its cast. Separate lookups
    // make separate wrappers for one class, so compare this pointer, not the wrappers' addresses.
    MonoClass* Class() const { return class_; }
    std::string FullName() const override;
    std::string Name() const override;
    bool IsDelegate() const override;
    std::shared_ptr<Field> FindField(const std::string& name) const override;
    std::shared_ptr<Property> FindProperty(const std::string& name) const override;
    std::vector<std::shared_ptr<Method>> Methods() const override;
    std::shared_ptr<Method> FindMethod(const std::string& name) const override;

private:
    MonoClass* class_;
};

class EmbeddedField final : public Field {
public:
    explicit EmbeddedField(MonoClassField* field) : field_(field) {}
    std::string Name() const override;
    bool IsStatic() const override;
    bool IsPublic() const override;
    std::shared_ptr<Type> FieldType() const override;
    Value Get() const override;
    // Const because the wrapper stays as it is; the write goes to the static field inside the
    // runtime.
    void Set(const Value& value) const override;

private:
    // Call it after Enter(), since it does not attach the thread itself. It throws
    // NotSupportedError for an instance field.
    MonoObject* Reflected(const Runtime& runtime) const;
    MonoClassField* field_;
};

class EmbeddedProperty final : public Property {
public:
    explicit EmbeddedProperty(MonoProperty* property) : property_(property) {}
    std::string Name() const override;
    bool IsStatic() const override;
    Value Get() const override;
    void Set(const Value& value) const override;

private:
    MonoObject* Reflected(const Runtime& runtime) const;
    MonoProperty* property_;
};

class EmbeddedMethod final : public Method {
public:
    explicit EmbeddedMethod(MonoMethod* method) : method_(method) {}
    std::string Name() const override;
    std::shared_ptr<Type> DeclaringType() const override;
    bool IsStatic() const override;
    bool IsPublic() const override;
    std::vector<Parameter> Parameters() const override;
    std::vector<std::string> AttributeTypeNames() const override;
    std::shared_ptr<Object> Attribute(const std::string& typeName) const override;
    Value Invoke(const std::vector<Value>& args) const override;

private:
    // Has no static check, unlike the field and property versions, because Attribute() uses it for
    // instance methods too; Invoke() makes that check itself.
    MonoObject* Reflected(const Runtime& runtime) const;
    MonoMethod* method_;
};

}  // namespace vesk::runtime::mono
