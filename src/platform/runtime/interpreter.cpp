/*
 * Adds two helpers to the abstract runtime interface: a type lookup that throws where FindType
 * returns null, and a wrapper that makes a static method callable as a function.
 */
#include "platform/runtime/interpreter.h"

namespace vesk::runtime {

std::shared_ptr<Type> Assembly::GetType(const std::string& fullName) const {
    if (auto type = FindType(fullName)) return type;
    std::string message = "Could not load type '" + fullName + "' from assembly '" + FullName() + "'.";
    throw ManagedError("System.TypeLoadException", message, "", "System.TypeLoadException: " + message);
}

NativeFunction BindStatic(std::shared_ptr<Method> method) {
    if (!method->IsStatic()) {
        throw NotSupportedError("Cannot bind the instance method " + method->DeclaringType()->FullName() + "." +
                                method->Name() + " without a target.");
    }
    // The lambda owns the shared pointer, so the method stays alive as long as the function does.
    return [method = std::move(method)](const std::vector<Value>& args) { return method->Invoke(args); };
}

}  // namespace vesk::runtime
