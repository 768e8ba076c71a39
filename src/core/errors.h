#pragma once
// The error kinds of the whole system. Every kind carries a fixed English
// default message (callers pass their own where the behaviour fixes a text)
// and an optional cause, so that "full texts" can list nested failures.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace vesk {

class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message, std::exception_ptr cause = nullptr);

    const std::string& Kind() const noexcept { return kind_; }
    const std::string& Message() const noexcept { return message_; }
    const std::exception_ptr& Cause() const noexcept { return cause_; }

    // Kind name, ": ", message, then each nested cause on a line of its own.
    std::string FullText() const;

private:
    std::string kind_;
    std::string message_;
    std::exception_ptr cause_;
};

// The full text of any exception: ours as Error::FullText, others by what().
std::string FullText(const std::exception& error);
// The same lines without the kind names: what a person reads on the command
// line, where the internal class names say nothing.
std::string MessageText(const std::exception& error);

// The short kind name of any exception, for status and screen texts: ours
// by Kind(), a file-system failure "IoError", an allocation failure
// "OutOfMemoryError", anything else "Error".
std::string ErrorKind(const std::exception& error);
// The message of any exception: ours without the kind, others by what().
std::string ErrorMessage(const std::exception& error);

#define VESK_ERROR_KIND(Name, DefaultMessage)                                              \
    class Name : public Error {                                                           \
    public:                                                                               \
        static constexpr const char* kDefaultMessage = DefaultMessage;                    \
        Name() : Error(#Name, kDefaultMessage) {}                                         \
        explicit Name(const std::string& message, std::exception_ptr cause = nullptr)     \
            : Error(#Name, message, std::move(cause)) {}                                  \
    };

VESK_ERROR_KIND(InvalidDataError, "Found invalid data while decoding.")
VESK_ERROR_KIND(IoError, "I/O error occurred.")
VESK_ERROR_KIND(FileNotFoundError, "Unable to find the specified file.")
VESK_ERROR_KIND(EndOfStreamError, "Unable to read beyond the end of the stream.")
VESK_ERROR_KIND(KeyNotFoundError, "The given key was not present in the dictionary.")
VESK_ERROR_KIND(OutOfRangeError, "Index was out of range. Must be non-negative and less than the size of the collection.")
VESK_ERROR_KIND(CastError, "Specified cast is not valid.")
VESK_ERROR_KIND(MissingMethodError, "Attempted to access a missing method.")
VESK_ERROR_KIND(NotSupportedError, "Specified method is not supported.")

#undef VESK_ERROR_KIND

}  // namespace vesk
