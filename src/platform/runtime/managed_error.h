#pragma once
// An exception raised inside the interpreter, as C++ sees it: Kind() is the
// managed type's full name ("System.InvalidOperationException"), Message()
// its message, Cause() its inner exception (another ManagedError), and
// Text() the runtime's own rendering of it: type, message, the inner
// exceptions and the stack traces, as Exception.ToString() gives them.

#include <memory>
#include <string>

#include "core/errors.h"

namespace vesk::runtime {

class Object;

class ManagedError : public Error {
public:
    ManagedError(std::string typeName, const std::string& message, std::string stackTrace, std::string text,
                 std::exception_ptr inner = nullptr, std::shared_ptr<Object> exception = nullptr);

    const std::string& TypeName() const noexcept { return Kind(); }
    const std::string& StackTrace() const noexcept { return stackTrace_; }
    const std::string& Text() const noexcept { return text_; }
    // The managed exception object itself, when it still exists; a function
    // bound as a delegate that lets this error escape rethrows that object.
    const std::shared_ptr<Object>& Exception() const noexcept { return exception_; }

private:
    std::string stackTrace_;
    std::string text_;
    std::shared_ptr<Object> exception_;
};

// The text that reports a failure in full: the runtime's rendering for a
// ManagedError, vesk::FullText for every other exception.
std::string FailureText(const std::exception& error);

}  // namespace vesk::runtime
