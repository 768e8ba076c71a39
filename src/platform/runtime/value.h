#pragma once
// Values that cross between C++ and the interpreter: what static fields,
// properties, invocations and bound functions take and give back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vesk::runtime {

class Object;

// null, System.Boolean, System.Int32 (also smaller integers and enums read
// from the interpreter), System.Int64 (also UInt32), System.Double (also
// Single), System.String (UTF-8 here), System.Byte[] and any other object.
// A byte array is shared so that a function handed an array can give back
// the very same one: the interpreter then sees its own array again.
using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                           SharedBytes, std::shared_ptr<Object>>;

// A C++ function that the interpreter can call through a delegate. It may
// throw: the managed caller then sees an exception of the matching .NET kind
// (InvalidDataError as System.IO.InvalidDataException and so on), or the
// very managed exception when a ManagedError passes through.
using NativeFunction = std::function<Value(const std::vector<Value>& args)>;

}  // namespace vesk::runtime
