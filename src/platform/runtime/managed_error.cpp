/*
 * Keeps the managed details of a failure beside the base error and picks the text that reports
 * one.
 */
#include "platform/runtime/managed_error.h"

namespace vesk::runtime {

ManagedError::ManagedError(std::string typeName, const std::string& message, std::string stackTrace,
                           std::string text, std::exception_ptr inner, std::shared_ptr<Object> exception)
    : Error(std::move(typeName), message, std::move(inner)),
      stackTrace_(std::move(stackTrace)),
      text_(std::move(text)),
      exception_(std::move(exception)) {}

std::string FailureText(const std::exception& error) {
    // Casting a pointer gives null for other exception types instead of throwing, so they fall
    // through to FullText.
    if (const auto* managed = dynamic_cast<const ManagedError*>(&error)) return managed->Text();
    return FullText(error);
}

}  // namespace vesk::runtime
