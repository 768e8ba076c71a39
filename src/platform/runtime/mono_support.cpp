/*
 * Starts Mono and carries values between C++ and managed code. Enter() is the gate: it has Start()
 * check the folders, start the runtime and let Bind() fill the Runtime record with the classes and
 * methods used later, and it attaches each thread that comes in. FromManaged and ToManaged convert
 * values in the two directions, and Invoke calls managed code and turns its exceptions into
 * ManagedError through ToError. These functions do not enter the runtime themselves, so their
 * callers must have done so. Handle keeps a managed object alive while C++ refers to it.
 */
#include "platform/runtime/mono_support.h"

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/threads.h>

#include <cstring>
#include <filesystem>

#include "core/utf8.h"
#include "platform/runtime/mono_native_thunk.h"

#ifndef VESK_MONO_LIB_DIR
// Used when the build sets no folder; mscorlib.dll is then expected at
// /usr/lib/mono/4.5/mscorlib.dll and, with the default below, the configuration at
// /etc/mono/config.
#define VESK_MONO_LIB_DIR "/usr/lib"
#endif
#ifndef VESK_MONO_CONFIG_DIR
#define VESK_MONO_CONFIG_DIR "/etc"
#endif

namespace vesk::runtime::mono {
namespace {

// Looks a method up by name and parameter count, so that a missing one stops the start-up with its
// full name instead of leaving a null pointer for a later call. A missing class gives the same
// error as a missing method.
MonoMethod* RequireMethod(MonoImage* image, const char* nameSpace, const char* typeName, const char* method,
                          int parameters) {
    MonoClass* klass = mono_class_from_name(image, nameSpace, typeName);
    MonoMethod* found = klass ? mono_class_get_method_from_name(klass, method, parameters) : nullptr;
    if (!found) {
        throw MissingMethodError(std::string("The runtime lacks ") + nameSpace + "." + typeName + "." + method + ".");
    }
    return found;
}

// Everything the adapter needs once Mono runs: framework classes, the
// reflection entry points and our helper assembly.
void Bind(Runtime& runtime) {
    MonoImage* corlibImage = mono_get_corlib();
    runtime.byteArrayClass = mono_array_class_get(mono_get_byte_class(), 1);
    runtime.objectArrayClass = mono_array_class_get(mono_get_object_class(), 1);
    // The counts choose between overloads: FieldInfo.SetValue has a form with 2 parameters, target
    // and value, and a longer one with binding options. The methods are declared on base classes
    // of the reflection objects, and Invoke() finds the override that belongs to the actual
    // object.
    runtime.fieldGetValue = RequireMethod(corlibImage, "System.Reflection", "FieldInfo", "GetValue", 1);
    runtime.fieldSetValue = RequireMethod(corlibImage, "System.Reflection", "FieldInfo", "SetValue", 2);
    runtime.propertyGetValue = RequireMethod(corlibImage, "System.Reflection", "PropertyInfo", "GetValue", 2);
    runtime.propertySetValue = RequireMethod(corlibImage, "System.Reflection", "PropertyInfo", "SetValue", 3);
    runtime.methodInvoke = RequireMethod(corlibImage, "System.Reflection", "MethodBase", "Invoke", 2);
    runtime.getCustomAttributes =
        RequireMethod(corlibImage, "System.Reflection", "MemberInfo", "GetCustomAttributes", 2);

    RegisterNativeThunkCalls();
    ByteSpan thunk = HelperAssemblyImage();
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = mono_image_open_from_data_with_name(
        reinterpret_cast<char*>(const_cast<std::uint8_t*>(thunk.data())), static_cast<std::uint32_t>(thunk.size()),
        true, &status, false, "vesk-runtime-helpers.dll");
    MonoAssembly* assembly = image ? mono_assembly_load_from_full(image, "", &status, false) : nullptr;
    if (image) mono_image_close(image);
    if (!assembly) throw InvalidDataError("The embedded helper assembly could not be loaded.");
    MonoImage* thunkImage = mono_assembly_get_image(assembly);
    // A missing class leaves null here, but the next line looks up the same class and throws in
    // that case.
    runtime.thunkClass = mono_class_from_name(thunkImage, "Vesk.Runtime", "NativeThunk");
    runtime.thunkCreate = RequireMethod(thunkImage, "Vesk.Runtime", "NativeThunk", "Create", 2);
    runtime.loadableTypes = RequireMethod(thunkImage, "Vesk.Runtime", "RuntimeReflection", "LoadableTypes", 1);
    runtime.findType = RequireMethod(thunkImage, "Vesk.Runtime", "RuntimeReflection", "FindType", 2);
}

Runtime Start() {
    // Past mono_jit_init there is no second try: a failure after it is kept
    // and reported again on every later call.
    static std::exception_ptr failedAfterStart;
    // When Start() throws, the static in Enter() stays uninitialised and the next call runs
    // Start() again; this line keeps that call from reaching mono_jit_init a second time. The
    // initialisation of that static lets one thread in at a time, so the pointer needs no lock.
    if (failedAfterStart) std::rethrow_exception(failedAfterStart);
    namespace fs = std::filesystem;
    // Mono finds its framework assemblies and its configuration through
    // these two folders; without them it would abort deep inside start-up.
    const fs::path libDir = VESK_MONO_LIB_DIR;
    const fs::path configDir = VESK_MONO_CONFIG_DIR;
    const fs::path corlib = libDir / "mono" / "4.5" / "mscorlib.dll";
    const fs::path config = configDir / "mono" / "config";
    // With an error code the check does not throw: a path that cannot be examined counts as
    // missing and leads to the FileNotFoundError below.
    std::error_code ignored;
    if (!fs::is_regular_file(corlib, ignored)) {
        throw FileNotFoundError("Mono's framework assemblies are missing: " + corlib.string() +
                                " not found (the mono-runtime package provides it).");
    }
    if (!fs::is_regular_file(config, ignored)) {
        throw FileNotFoundError("Mono's configuration is missing: " + config.string() +
                                " not found (the mono-runtime package provides it).");
    }
    // A crash in native code goes on to the handler that was there before
    // Mono's (the sanitizers' report, a debugger), not only to Mono's own.
    mono_set_signal_chaining(true);
    mono_set_crash_chaining(true);
    // The folders come first because mono_config_parse(nullptr) looks for the default
    // configuration in them, and both have to be settled before the runtime starts.
    mono_set_dirs(libDir.c_str(), configDir.c_str());
    mono_config_parse(nullptr);

    Runtime runtime;
    try {
        runtime.domain = mono_jit_init_version("vesk", "v4.0.30319");
        if (!runtime.domain) throw IoError("The Mono runtime could not be started.");
        Bind(runtime);
    } catch (...) {
        failedAfterStart = std::current_exception();
        throw;
    }
    return runtime;
}

}  // namespace

const Runtime& Enter() {
    // Mono can be started once per process and never again after a
    // shutdown, so the runtime lives until the process ends. A start that
    // failed before Mono ran (missing folders) is tried again on the next call.
    static const Runtime runtime = Start();
    // One flag per thread spares later calls the attach. The thread that started Mono passes
    // through here too; for a thread it already knows, Mono just returns the existing thread
    // object.
    thread_local bool attached = false;
    if (!attached) {
        // Mono detaches a thread it attached this way when the thread ends.
        mono_thread_attach(runtime.domain);
        attached = true;
    }
    return runtime;
}

// The false asks for a handle that is not pinned: the object stays alive, but the collector may
// move it, so Get() asks for its current address each time. A null object takes no handle, and 0
// marks that state for Get() and the destructor.
Handle::Handle(MonoObject* object) : handle_(object ? mono_gchandle_new(object, false) : 0) {}

Handle::~Handle() {
    if (!handle_) return;
    // Handles may die on any thread (inside a released C++ function, at
    // exit); the runtime exists, since the handle does.
    Enter();
    mono_gchandle_free(handle_);
}

MonoObject* Handle::Get() const { return handle_ ? mono_gchandle_get_target(handle_) : nullptr; }

// Uses the length Mono reports rather than a terminator, so a string with zero characters inside
// is converted whole. Null gives an empty string, so callers that must tell the two apart check
// for null first, as FromManaged does.
std::string ToUtf8(MonoString* text) {
    if (!text) return {};
    const auto* chars = reinterpret_cast<const char16_t*>(mono_string_chars(text));
    return core::FromUtf16(std::u16string_view(chars, static_cast<std::size_t>(mono_string_length(text))));
}

MonoString* NewString(const Runtime& runtime, const std::string& text) {
    std::u16string wide = core::ToUtf16(text);
    // The length counts UTF-16 units, not the bytes of text: an accented letter that takes 2 bytes
    // in UTF-8 is 1 unit here.
    return mono_string_new_utf16(runtime.domain, reinterpret_cast<const mono_unichar2*>(wide.data()),
                                 static_cast<std::int32_t>(wide.size()));
}

// Builds names in the form reflection uses, calling itself for element and outer types. An array
// of rank r gets r - 1 commas: rank 1 over System.Byte gives System.Byte[], and rank 2 over
// System.Int32 gives System.Int32[,].
std::string ClassFullName(MonoClass* klass) {
    if (mono_class_get_rank(klass) > 0) {
        std::string rank(static_cast<std::size_t>(mono_class_get_rank(klass)) - 1, ',');
        return ClassFullName(mono_class_get_element_class(klass)) + "[" + rank + "]";
    }
    std::string name = mono_class_get_name(klass);
    // A nested type gets its namespace through the outer type: Inner inside Outer in namespace A.B
    // becomes A.B.Outer+Inner.
    if (MonoClass* outer = mono_class_get_nesting_type(klass)) return ClassFullName(outer) + "+" + name;
    std::string space = mono_class_get_namespace(klass);
    return space.empty() ? name : space + "." + name;
}

std::string TypeFullName(MonoType* type) {
    if (MonoClass* klass = mono_class_from_mono_type(type)) return ClassFullName(klass);
    return {};
}

// Calls a managed method and throws its exception as a ManagedError once the call has returned.
// With a target, the override for the target's own class is looked up first, because the methods
// kept in Runtime are declared on base classes; static helper methods come with a null self and
// are called as they are.
MonoObject* Invoke(MonoMethod* method, MonoObject* self, void** params) {
    if (self) method = mono_object_get_virtual_method(self, method);
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(method, self, params, &exception);
    if (exception) throw ToError(exception);
    return result;
}

namespace {

// Reads a property of an exception, tolerating a getter that fails itself.
MonoObject* ExceptionProperty(MonoObject* exception, const char* name) {
    MonoProperty* property = mono_class_get_property_from_name(mono_object_get_class(exception), name);
    MonoMethod* getter = property ? mono_property_get_get_method(property) : nullptr;
    if (!getter) return nullptr;
    getter = mono_object_get_virtual_method(exception, getter);
    MonoObject* failure = nullptr;
    MonoObject* value = mono_runtime_invoke(getter, exception, nullptr, &failure);
    // A failed getter and a null value look the same to ToError, which then uses empty text or
    // leaves the inner exception out.
    return failure ? nullptr : value;
}

}  // namespace

// Copies an exception's details into C++ strings. It calls itself for InnerException, so a chain
// of three exceptions becomes three ManagedErrors, each holding the next as an exception_ptr.
ManagedError ToError(MonoObject* exception) {
    std::string type = ClassFullName(mono_object_get_class(exception));
    std::string message = ToUtf8(reinterpret_cast<MonoString*>(ExceptionProperty(exception, "Message")));
    std::string stack = ToUtf8(reinterpret_cast<MonoString*>(ExceptionProperty(exception, "StackTrace")));
    MonoObject* failure = nullptr;
    MonoString* rendered = mono_object_to_string(exception, &failure);
    // ToString can be overridden and fail in its turn; the text is then put together as type,
    // colon and message.
    std::string text = !failure && rendered ? ToUtf8(rendered) : type + ": " + message;
    std::exception_ptr inner;
    if (MonoObject* innerException = ExceptionProperty(exception, "InnerException")) {
        inner = std::make_exception_ptr(ToError(innerException));
    }
    // The exception object travels along, so that ThunkCall can give managed code the same object
    // back.
    return ManagedError(std::move(type), message, std::move(stack), std::move(text), std::move(inner),
                        std::make_shared<EmbeddedObject>(exception));
}

// Turns a managed object into a Value: null becomes the empty state, simple values, strings and
// byte[] are copied, and other objects stay in the runtime behind an EmbeddedObject. When identity
// is given, a byte[] is also noted there under index.
Value FromManaged(MonoObject* object, ArrayIdentity* identity, std::uintptr_t index) {
    if (!object) return std::monostate{};
    MonoClass* klass = mono_object_get_class(object);
    MonoType* type = mono_class_get_type(klass);
    int kind = mono_type_get_type(type);
    // An enum is read as its underlying integer: a value of an enum over byte comes out as an
    // int32, and the enum type is not kept.
    if (mono_class_is_enum(klass)) kind = mono_type_get_type(mono_class_enum_basetype(klass));
    // Only value types may be unboxed (Mono asserts otherwise).
    void* data = mono_class_is_valuetype(klass) ? mono_object_unbox(object) : nullptr;
    // Without unboxed data the kind is replaced by one that has no case, so a null pointer is not
    // read. Integers of up to 16 bits widen to int32, and an unsigned 32-bit value goes to int64
    // because 4,000,000,000, for example, does not fit an int32.
    switch (data ? kind : MONO_TYPE_OBJECT) {
        case MONO_TYPE_BOOLEAN: return *static_cast<MonoBoolean*>(data) != 0;
        case MONO_TYPE_I1: return static_cast<std::int32_t>(*static_cast<std::int8_t*>(data));
        case MONO_TYPE_U1: return static_cast<std::int32_t>(*static_cast<std::uint8_t*>(data));
        case MONO_TYPE_I2: return static_cast<std::int32_t>(*static_cast<std::int16_t*>(data));
        case MONO_TYPE_U2:
        case MONO_TYPE_CHAR: return static_cast<std::int32_t>(*static_cast<std::uint16_t*>(data));
        case MONO_TYPE_I4: return *static_cast<std::int32_t*>(data);
        case MONO_TYPE_U4: return static_cast<std::int64_t>(*static_cast<std::uint32_t*>(data));
        case MONO_TYPE_I8: return *static_cast<std::int64_t*>(data);
        // The 64 bits are kept and read as signed, so the largest unsigned value,
        // 18,446,744,073,709,551,615, arrives as -1.
        case MONO_TYPE_U8: return static_cast<std::int64_t>(*static_cast<std::uint64_t*>(data));
        case MONO_TYPE_R4: return static_cast<double>(*static_cast<float*>(data));
        case MONO_TYPE_R8: return *static_cast<double*>(data);
        default: break;
    }
    if (kind == MONO_TYPE_STRING) return ToUtf8(reinterpret_cast<MonoString*>(object));
    // Mono keeps one class per element type and rank, so comparing the pointers is enough to
    // recognise byte[].
    if (klass == mono_array_class_get(mono_get_byte_class(), 1)) {
        auto* array = reinterpret_cast<MonoArray*>(object);
        std::size_t length = mono_array_length(array);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(mono_array_addr_with_size(array, 1, 0));
        // This is a copy: later changes to the managed array do not show in the buffer.
        auto shared = std::make_shared<const Bytes>(bytes, bytes + length);
        // The key is the bare address of the copy and means something just while the buffer lives.
        // ThunkCall keeps its argument vector until the result is converted for that reason.
        if (identity) identity->entries.emplace_back(shared.get(), index);
        return SharedBytes(std::move(shared));
    }
    // Structs without a case above also end here, still boxed.
    return std::make_shared<EmbeddedObject>(object);
}

namespace {

// mono_value_box copies as many bytes as the class has, so T must match its managed size. That is
// why a bool is passed as MonoBoolean.
template <typename T>
MonoObject* Box(const Runtime& runtime, MonoClass* klass, T value) {
    return mono_value_box(runtime.domain, klass, &value);
}

}  // namespace

MonoObject* ToManaged(const Runtime& runtime, const Value& value, const ArrayIdentity* identity) {
    // The cases follow the order of the alternatives in Value, from bool at 1 to SharedBytes at 6.
    // When that order changes, this switch must change with it, or std::get throws.
    switch (value.index()) {
        case 0: return nullptr;
        case 1: return Box<MonoBoolean>(runtime, mono_get_boolean_class(), std::get<bool>(value) ? 1 : 0);
        case 2: return Box(runtime, mono_get_int32_class(), std::get<std::int32_t>(value));
        case 3: return Box(runtime, mono_get_int64_class(), std::get<std::int64_t>(value));
        case 4: return Box(runtime, mono_get_double_class(), std::get<double>(value));
        case 5: return reinterpret_cast<MonoObject*>(NewString(runtime, std::get<std::string>(value)));
        case 6: {
            const SharedBytes& bytes = std::get<SharedBytes>(value);
            if (!bytes) return nullptr;
            if (identity) {
                // Matches by the buffer's address, not its contents: a buffer that came in as
                // argument 2 gives back element 2 of args, while an equal buffer built separately
                // becomes a new array.
                for (const auto& [seen, index] : identity->entries) {
                    if (seen == bytes.get()) return mono_array_get(identity->args, MonoObject*, index);
                }
            }
            MonoArray* array = mono_array_new(runtime.domain, mono_get_byte_class(), bytes->size());
            // An empty vector may give a null data(), which memcpy must not receive even for zero
            // bytes.
            if (!bytes->empty()) std::memcpy(mono_array_addr_with_size(array, 1, 0), bytes->data(), bytes->size());
            return reinterpret_cast<MonoObject*>(array);
        }
        default: {
            const auto& object = std::get<std::shared_ptr<Object>>(value);
            if (!object) return nullptr;
            const auto* embedded = dynamic_cast<const EmbeddedObject*>(object.get());
            if (!embedded) throw NotSupportedError("The object does not belong to this runtime.");
            return embedded->Target();
        }
    }
}

MonoArray* ToObjectArray(const Runtime& runtime, const std::vector<Value>& values) {
    MonoArray* array = mono_array_new(runtime.domain, mono_get_object_class(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        MonoObject* item = ToManaged(runtime, values[i]);
        // Stores through the GC's write barrier, which a plain assignment to the element would
        // bypass. An empty Value leaves a null element.
        mono_array_setref(array, i, item);
    }
    return array;
}

std::string EmbeddedObject::TypeName() const {
    Enter();
    return ClassFullName(mono_object_get_class(Target()));
}

// Looks for a field first and a property second, so a field wins when both have the name. The
// search starts at the object's actual class and includes its base classes; a name found in
// neither way throws KeyNotFoundError.
Value EmbeddedObject::Get(const std::string& member) const {
    const Runtime& runtime = Enter();
    MonoObject* self = Target();
    MonoClass* klass = mono_object_get_class(self);
    if (MonoClassField* field = mono_class_get_field_from_name(klass, member.c_str())) {
        MonoObject* reflected = reinterpret_cast<MonoObject*>(
            mono_field_get_object(runtime.domain, mono_field_get_parent(field), field));
        // The object itself is the target here, so instance members can be read, unlike in
        // EmbeddedField::Get, which passes null.
        void* params[] = {self};
        return FromManaged(Invoke(runtime.fieldGetValue, reflected, params));
    }
    if (MonoProperty* property = mono_class_get_property_from_name(klass, member.c_str())) {
        MonoObject* reflected = reinterpret_cast<MonoObject*>(
            mono_property_get_object(runtime.domain, mono_property_get_parent(property), property));
        void* params[] = {self, nullptr};
        return FromManaged(Invoke(runtime.propertyGetValue, reflected, params));
    }
    throw KeyNotFoundError("The type " + ClassFullName(klass) + " has no member " + member + ".");
}

}  // namespace vesk::runtime::mono
