#pragma once
// C++ functions as managed delegates: each function is registered under an
// id, and a Vesk.Runtime.NativeThunk (our own small C# class, compiled with
// the library's helper assembly) stands in for it inside
// the runtime. The thunk's internal calls land here.

#include <mono/metadata/object.h>

#include "platform/runtime/mono_support.h"

namespace vesk::runtime::mono {

// Registers the internal calls; before the thunk assembly loads.
void RegisterNativeThunkCalls();
std::shared_ptr<Object> CreateNativeDelegate(const Runtime& runtime, MonoClass* delegateClass, NativeFunction function);

}  // namespace vesk::runtime::mono
