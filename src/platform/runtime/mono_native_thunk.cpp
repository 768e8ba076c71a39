/*
 * Lets managed code call C++ functions through delegates. CreateNativeDelegate stores a function
 * in a process-wide table under a fresh id and has the managed helper build a delegate for that
 * id. When the delegate is called, ThunkCall looks the id up, converts the arguments, runs the
 * function and converts the result or the failure back; ThunkRelease drops the entry. One mutex
 * guards the table, and it is let go before a function that was looked up runs.
 */
#include "platform/runtime/mono_native_thunk.h"

#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/reflection.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vesk::runtime::mono {
namespace {

struct FunctionTable {
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::shared_ptr<const NativeFunction>> functions;
    // Ids start at 1 and count upwards without reuse, so a late call with a released id finds
    // nothing rather than some other function.
    std::int64_t next = 1;
};

// Never destroyed: the runtime's finalizer thread may release functions
// while the process is already running its static destructors.
FunctionTable& Functions() {
    static auto* table = new FunctionTable;
    return *table;
}

std::int64_t Register(NativeFunction function) {
    FunctionTable& table = Functions();
    std::lock_guard lock(table.mutex);
    std::int64_t id = table.next++;
    table.functions.emplace(id, std::make_shared<const NativeFunction>(std::move(function)));
    return id;
}

void Release(std::int64_t id) {
    std::shared_ptr<const NativeFunction> released;
    {
        FunctionTable& table = Functions();
        std::lock_guard lock(table.mutex);
        auto found = table.functions.find(id);
        if (found == table.functions.end()) return;
        // Moving the owner out first keeps the function alive past the erase. A capture whose
        // destructor releases another function would otherwise wait for the mutex its own thread
        // holds.
        released = std::move(found->second);
        table.functions.erase(found);
    }
    // The function's captures are destroyed here, outside the lock.
}

// Returns a shared owner, so a Release on another thread during a call does not destroy the
// function while it runs.
std::shared_ptr<const NativeFunction> Find(std::int64_t id) {
    FunctionTable& table = Functions();
    std::lock_guard lock(table.mutex);
    auto found = table.functions.find(id);
    return found == table.functions.end() ? nullptr : found->second;
}

// Packs a failure as a string array of two, kind then message, for errors that have no managed
// exception object to pass on.
MonoObject* FailureOf(const Runtime& runtime, const std::string& kind, const std::string& message) {
    MonoArray* parts = mono_array_new(runtime.domain, mono_get_string_class(), 2);
    mono_array_setref(parts, 0, NewString(runtime, kind));
    mono_array_setref(parts, 1, NewString(runtime, message));
    return reinterpret_cast<MonoObject*>(parts);
}

// Vesk.Runtime.NativeThunk.Call(long id, object[] args, out object failure).
// No C++ exception may leave here: the caller is managed code.
MonoObject* ThunkCall(std::int64_t id, MonoArray* args, MonoObject** failure) {
    const Runtime& runtime = Enter();
    MonoObject* reported = nullptr;
    MonoObject* result = nullptr;
    try {
        std::shared_ptr<const NativeFunction> function = Find(id);
        if (!function) throw NotSupportedError("The native function behind this delegate was released.");
        // Remembers which argument each byte[] copy was made from, so that a function returning a
        // buffer it was given hands the managed caller the same array object, not a new one.
        ArrayIdentity identity;
        identity.args = args;
        std::vector<Value> values;
        std::uintptr_t count = args ? mono_array_length(args) : 0;
        values.reserve(count);
        for (std::uintptr_t i = 0; i < count; ++i) {
            values.push_back(FromManaged(mono_array_get(args, MonoObject*, i), &identity, i));
        }
        Value value = (*function)(values);
        result = ToManaged(runtime, value, &identity);
    } catch (const ManagedError& error) {
        // A managed exception that passed through C++ goes back as the same object; the kind and
        // message stand in when there is none.
        MonoObject* original = error.Exception() ? ToManaged(runtime, Value(error.Exception())) : nullptr;
        reported = original ? original : FailureOf(runtime, error.Kind(), error.Message());
    } catch (const Error& error) {
        reported = FailureOf(runtime, error.Kind(), error.Message());
    } catch (const std::exception& error) {
        reported = FailureOf(runtime, "", error.what());
    } catch (...) {
        reported = FailureOf(runtime, "", "An unknown C++ exception was thrown.");
    }
    // The slot belongs to the managed caller, so the reference is stored through the GC's write
    // barrier. On success this writes null, which clears the slot.
    mono_gc_wbarrier_generic_store(failure, reported);
    return reported ? nullptr : result;
}

void ThunkRelease(std::int64_t id) { Release(id); }

}  // namespace

void RegisterNativeThunkCalls() {
    mono_add_internal_call("Vesk.Runtime.NativeThunk::Call", reinterpret_cast<const void*>(&ThunkCall));
    mono_add_internal_call("Vesk.Runtime.NativeThunk::Release", reinterpret_cast<const void*>(&ThunkRelease));
}

std::shared_ptr<Object> CreateNativeDelegate(const Runtime& runtime, MonoClass* delegateClass,
                                             NativeFunction function) {
    std::int64_t id = Register(std::move(function));
    MonoObject* type = reinterpret_cast<MonoObject*>(mono_type_get_object(runtime.domain, mono_class_get_type(delegateClass)));
    // mono_runtime_invoke takes a reference argument as the object itself, but a value type such
    // as the id by its address.
    void* params[] = {type, &id};
    MonoObject* failure = nullptr;
    MonoObject* created = mono_runtime_invoke(runtime.thunkCreate, nullptr, params, &failure);
    if (failure || !created) {
        // No delegate exists that could release the id later, so the entry is dropped here before
        // the throw.
        Release(id);
        if (failure) throw ToError(failure);
        throw NotSupportedError("The delegate could not be created.");
    }
    return std::make_shared<EmbeddedObject>(created);
}

}  // namespace vesk::runtime::mono
