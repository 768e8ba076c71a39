/*
 * Answers the interpreter's questions about Mono assemblies, types and members. Names, flags and
 * signatures are read straight from Mono's metadata, while type lookup, values, calls and
 * attribute objects go through the managed methods held in Runtime, so that a failure there comes
 * back as an exception from mono::Invoke. Public methods enter the runtime first, directly or
 * through another method; the private Reflected helpers rely on their caller having done so.
 * Values pass through ToManaged on the way in and FromManaged on the way out. Reading, writing and
 * calling work on static members, and instance members are refused with NotSupportedError.
 */
#include "platform/runtime/mono_reflection.h"

#include <mono/metadata/attrdefs.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/reflection.h>

namespace vesk::runtime::mono {
namespace {

// Owns a string that Mono allocated and gives it back through mono_free, also when copying it into
// a std::string throws.
struct MonoText {
    char* text;
    ~MonoText() { mono_free(text); }
};

// Types are listed and looked up through managed reflection: the plain
// embedding calls stop the process on a type that fails to load.
MonoClass* ClassOf(MonoReflectionType* type) {
    // Null passes through, so a lookup that found nothing needs no check before this call.
    return type ? mono_class_from_mono_type(mono_reflection_type_get_type(type)) : nullptr;
}

// The metadata has no static flag on the property itself, so an accessor's flag decides. The
// setter is asked when there is no getter, as in a write-only property; with neither accessor the
// answer is false.
bool IsStaticProperty(MonoProperty* property) {
    MonoMethod* accessor = mono_property_get_get_method(property);
    if (!accessor) accessor = mono_property_get_set_method(property);
    std::uint32_t implementation = 0;
    return accessor && (mono_method_get_flags(accessor, &implementation) & MONO_METHOD_ATTR_STATIC);
}

}  // namespace

std::string EmbeddedAssembly::Name() const {
    Enter();
    return mono_assembly_name_get_name(mono_assembly_get_name(assembly_));
}

std::string EmbeddedAssembly::FullName() const {
    Enter();
    MonoText text{mono_stringify_assembly_name(mono_assembly_get_name(assembly_))};
    return text.text ? text.text : "";
}

std::vector<std::shared_ptr<Type>> EmbeddedAssembly::Types() const {
    const Runtime& runtime = Enter();
    void* params[] = {mono_assembly_get_object(runtime.domain, assembly_)};
    auto* found = reinterpret_cast<MonoArray*>(Invoke(runtime.loadableTypes, nullptr, params));
    std::vector<std::shared_ptr<Type>> types;
    // A null result gives an empty list, and an entry without a class is skipped, so callers get
    // no null Type.
    for (std::uintptr_t i = 0; found && i < mono_array_length(found); ++i) {
        MonoClass* klass = ClassOf(mono_array_get(found, MonoReflectionType*, i));
        if (klass) types.push_back(std::make_shared<EmbeddedType>(klass));
    }
    return types;
}

std::shared_ptr<Type> EmbeddedAssembly::FindType(const std::string& fullName) const {
    const Runtime& runtime = Enter();
    MonoObject* assembly = reinterpret_cast<MonoObject*>(mono_assembly_get_object(runtime.domain, assembly_));
    MonoString* name = NewString(runtime, fullName);
    void* params[] = {assembly, name};
    MonoClass* klass = ClassOf(reinterpret_cast<MonoReflectionType*>(Invoke(runtime.findType, nullptr, params)));
    // Reflection hands out a type before its base types are resolved; one
    // that then fails to initialise is as absent as in Types().
    return klass && mono_class_init(klass) ? std::make_shared<EmbeddedType>(klass) : nullptr;
}

std::string EmbeddedType::FullName() const {
    Enter();
    return ClassFullName(class_);
}

std::string EmbeddedType::Name() const {
    Enter();
    return mono_class_get_name(class_);
}

bool EmbeddedType::IsDelegate() const {
    Enter();
    return mono_class_is_delegate(class_);
}

std::shared_ptr<Field> EmbeddedType::FindField(const std::string& name) const {
    Enter();
    // Mono searches the base classes too, so the field may be declared by a parent of class_. That
    // is why Reflected() asks the field for its own parent.
    MonoClassField* field = mono_class_get_field_from_name(class_, name.c_str());
    return field ? std::make_shared<EmbeddedField>(field) : nullptr;
}

std::shared_ptr<Property> EmbeddedType::FindProperty(const std::string& name) const {
    Enter();
    MonoProperty* property = mono_class_get_property_from_name(class_, name.c_str());
    return property ? std::make_shared<EmbeddedProperty>(property) : nullptr;
}

// Lists the methods this class declares itself; unlike the field and property lookups,
// mono_class_get_methods does not go on to the base classes. The iterator is Mono's cursor: it
// starts as null, is advanced by each call, and the loop ends when a null method comes back.
std::vector<std::shared_ptr<Method>> EmbeddedType::Methods() const {
    Enter();
    std::vector<std::shared_ptr<Method>> methods;
    void* iterator = nullptr;
    while (MonoMethod* method = mono_class_get_methods(class_, &iterator)) {
        std::string name = mono_method_get_name(method);
        // These are the metadata names of instance and static constructors. Property accessors
        // such as get_X are ordinary methods here and stay in the list.
        if (name == ".ctor" || name == ".cctor") continue;
        methods.push_back(std::make_shared<EmbeddedMethod>(method));
    }
    return methods;
}

// Compares names alone, so among overloads the one Mono lists first is returned. Each call builds
// the whole list again; keep the result when the method is needed repeatedly.
std::shared_ptr<Method> EmbeddedType::FindMethod(const std::string& name) const {
    for (auto& method : Methods()) {
        if (method->Name() == name) return method;
    }
    return nullptr;
}

std::string EmbeddedField::Name() const {
    Enter();
    return mono_field_get_name(field_);
}

bool EmbeddedField::IsStatic() const {
    Enter();
    return mono_field_get_flags(field_) & MONO_FIELD_ATTR_STATIC;
}

bool EmbeddedField::IsPublic() const {
    Enter();
    // Access is a number held in several bits, not one flag, so the whole masked value is
    // compared. Public is 6 and protected is 4: 4 & 6 is not zero, and a plain bit test would
    // accept a protected field as public.
    return (mono_field_get_flags(field_) & MONO_FIELD_ATTR_FIELD_ACCESS_MASK) == MONO_FIELD_ATTR_PUBLIC;
}

std::shared_ptr<Type> EmbeddedField::FieldType() const {
    Enter();
    MonoClass* klass = mono_class_from_mono_type(mono_field_get_type(field_));
    if (!klass) throw NotSupportedError("The type of field " + Name() + " does not load.");
    return std::make_shared<EmbeddedType>(klass);
}

// Builds the FieldInfo object on which GetValue and SetValue are called. The static check sits
// here because Get and Set both pass a null target, which fits a static field but not an instance
// field.
MonoObject* EmbeddedField::Reflected(const Runtime& runtime) const {
    if (!(mono_field_get_flags(field_) & MONO_FIELD_ATTR_STATIC)) {
        throw NotSupportedError("The field " + std::string(mono_field_get_name(field_)) +
                                " is an instance field.");
    }
    return reinterpret_cast<MonoObject*>(mono_field_get_object(runtime.domain, mono_field_get_parent(field_), field_));
}

Value EmbeddedField::Get() const {
    const Runtime& runtime = Enter();
    MonoObject* reflected = Reflected(runtime);
    void* params[] = {nullptr};
    return FromManaged(Invoke(runtime.fieldGetValue, reflected, params));
}

void EmbeddedField::Set(const Value& value) const {
    const Runtime& runtime = Enter();
    MonoObject* reflected = Reflected(runtime);
    MonoObject* boxed = ToManaged(runtime, value);
    // SetValue declares its value parameter as object, so the boxed object is passed as it is, not
    // a pointer to its contents. An empty Value arrives as null.
    void* params[] = {nullptr, boxed};
    Invoke(runtime.fieldSetValue, reflected, params);
}

std::string EmbeddedProperty::Name() const {
    Enter();
    return mono_property_get_name(property_);
}

bool EmbeddedProperty::IsStatic() const {
    Enter();
    return IsStaticProperty(property_);
}

MonoObject* EmbeddedProperty::Reflected(const Runtime& runtime) const {
    if (!IsStaticProperty(property_)) {
        throw NotSupportedError("The property " + std::string(mono_property_get_name(property_)) +
                                " is an instance property.");
    }
    return reinterpret_cast<MonoObject*>(
        mono_property_get_object(runtime.domain, mono_property_get_parent(property_), property_));
}

Value EmbeddedProperty::Get() const {
    const Runtime& runtime = Enter();
    MonoObject* reflected = Reflected(runtime);
    // The target object and the index arguments; both are null for a static property without an
    // index.
    void* params[] = {nullptr, nullptr};
    return FromManaged(Invoke(runtime.propertyGetValue, reflected, params));
}

void EmbeddedProperty::Set(const Value& value) const {
    const Runtime& runtime = Enter();
    MonoObject* reflected = Reflected(runtime);
    MonoObject* boxed = ToManaged(runtime, value);
    // Target, value, index arguments: the order of PropertyInfo.SetValue, where the index comes
    // last.
    void* params[] = {nullptr, boxed, nullptr};
    Invoke(runtime.propertySetValue, reflected, params);
}

std::string EmbeddedMethod::Name() const {
    Enter();
    return mono_method_get_name(method_);
}

std::shared_ptr<Type> EmbeddedMethod::DeclaringType() const {
    Enter();
    return std::make_shared<EmbeddedType>(mono_method_get_class(method_));
}

bool EmbeddedMethod::IsStatic() const {
    Enter();
    // Mono writes the implementation flags here as a second result; the answer uses just the
    // returned flags.
    std::uint32_t implementation = 0;
    return mono_method_get_flags(method_, &implementation) & MONO_METHOD_ATTR_STATIC;
}

bool EmbeddedMethod::IsPublic() const {
    Enter();
    std::uint32_t implementation = 0;
    return (mono_method_get_flags(method_, &implementation) & MONO_METHOD_ATTR_ACCESS_MASK) ==
           MONO_METHOD_ATTR_PUBLIC;
}

std::vector<Parameter> EmbeddedMethod::Parameters() const {
    Enter();
    MonoMethodSignature* signature = mono_method_signature(method_);
    if (!signature) throw NotSupportedError("The signature of " + Name() + " does not load.");
    std::uint32_t count = mono_signature_get_param_count(signature);
    // The slots start as null, and a slot still null after the call becomes an empty name below
    // instead of being read as text.
    std::vector<const char*> names(count, nullptr);
    if (count) mono_method_get_param_names(method_, names.data());
    std::vector<Parameter> parameters;
    void* iterator = nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each call moves the iterator on by one type, so it has to be called exactly once per i
        // for names[i] and the type to belong together.
        MonoType* type = mono_signature_get_params(signature, &iterator);
        parameters.push_back({names[i] ? names[i] : "", type ? TypeFullName(type) : ""});
    }
    return parameters;
}

// Takes the type names from the constructors recorded in the metadata and creates no attribute
// objects, so no attribute code runs. An entry without a constructor is left out, and a method
// without attributes gives an empty list.
std::vector<std::string> EmbeddedMethod::AttributeTypeNames() const {
    Enter();
    std::vector<std::string> names;
    MonoCustomAttrInfo* info = mono_custom_attrs_from_method(method_);
    if (!info) return names;
    for (int i = 0; i < info->num_attrs; ++i) {
        if (MonoMethod* constructor = info->attrs[i].ctor) {
            names.push_back(ClassFullName(mono_method_get_class(constructor)));
        }
    }
    // A cached info still belongs to Mono, so it is freed here just when Mono did not cache it.
    // The names were copied into strings before that.
    if (!info->cached) mono_custom_attrs_free(info);
    return names;
}

MonoObject* EmbeddedMethod::Reflected(const Runtime& runtime) const {
    return reinterpret_cast<MonoObject*>(mono_method_get_object(runtime.domain, method_, nullptr));
}

// Works in two steps. The metadata is searched by full type name first, so an absent attribute
// gives nullptr without running managed code; then reflection creates the attributes of the class
// that was found, and the first one of that class is returned.
std::shared_ptr<Object> EmbeddedMethod::Attribute(const std::string& typeName) const {
    const Runtime& runtime = Enter();
    MonoClass* attributeClass = nullptr;
    MonoCustomAttrInfo* info = mono_custom_attrs_from_method(method_);
    if (!info) return nullptr;
    for (int i = 0; i < info->num_attrs && !attributeClass; ++i) {
        MonoMethod* constructor = info->attrs[i].ctor;
        if (constructor && ClassFullName(mono_method_get_class(constructor)) == typeName) {
            attributeClass = mono_method_get_class(constructor);
        }
    }
    if (!info->cached) mono_custom_attrs_free(info);
    if (!attributeClass) return nullptr;
    // Constructed through reflection, so that a failing attribute
    // constructor reaches the caller as an exception.
    MonoObject* type = reinterpret_cast<MonoObject*>(mono_type_get_object(runtime.domain, mono_class_get_type(attributeClass)));
    // A bool is a value type, so its address goes into params. Zero keeps the search to this
    // method and leaves out the methods it overrides.
    MonoBoolean inherit = 0;
    void* params[] = {type, &inherit};
    // The mono:: prefix is needed because the member function Invoke hides the free one inside
    // this class.
    auto* attributes = reinterpret_cast<MonoArray*>(mono::Invoke(runtime.getCustomAttributes, Reflected(runtime), params));
    for (std::uintptr_t i = 0; attributes && i < mono_array_length(attributes); ++i) {
        MonoObject* attribute = mono_array_get(attributes, MonoObject*, i);
        // Asking for an attribute type also returns attributes of classes derived from it, so the
        // exact class is compared.
        if (attribute && mono_object_get_class(attribute) == attributeClass) {
            return std::make_shared<EmbeddedObject>(attribute);
        }
    }
    return nullptr;
}

// Calls through MethodBase.Invoke, which checks the arguments against the parameters and wraps an
// exception of the called method in a TargetInvocationException. The caller therefore finds the
// method's own exception as the inner one of the ManagedError.
Value EmbeddedMethod::Invoke(const std::vector<Value>& args) const {
    const Runtime& runtime = Enter();
    std::uint32_t implementation = 0;
    if (!(mono_method_get_flags(method_, &implementation) & MONO_METHOD_ATTR_STATIC)) {
        throw NotSupportedError("The method " + Name() + " is an instance method.");
    }
    MonoArray* arguments = ToObjectArray(runtime, args);
    void* params[] = {nullptr, arguments};
    return FromManaged(mono::Invoke(runtime.methodInvoke, Reflected(runtime), params));
}

}  // namespace vesk::runtime::mono
