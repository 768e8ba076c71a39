/*
 * Builds the texts and kind names that callers show for an exception. The free functions take any
 * std::exception and find out by dynamic_cast whether it is an Error; one that is not has only its
 * what() to give. Both multi-line texts come from Chain, which follows the causes from the
 * outermost error inwards.
 */
#include "core/errors.h"

#include <filesystem>
#include <new>

namespace vesk {

Error::Error(std::string kind, const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), kind_(std::move(kind)), message_(message), cause_(std::move(cause)) {}

namespace {

// The error's text and each nested cause's, one a line; with kinds, each
// line starts with its kind name.
std::string Chain(const Error& error, bool kinds) {
    // An IoError "A" caused by an EndOfStreamError "B" gives "IoError: A" and "EndOfStreamError:
    // B" with kinds, and "A" and "B" without.
    auto line = [kinds](const Error& e) { return kinds ? e.Kind() + ": " + e.Message() : e.Message(); };
    std::string text = line(error);
    std::exception_ptr next = error.Cause();
    while (next) {
        try {
            // An exception_ptr cannot be looked into directly, so each cause is rethrown and
            // caught to learn its type. Error must be caught before std::exception, its base, or
            // its kind and further causes would be lost.
            std::rethrow_exception(next);
        } catch (const Error& inner) {
            text += "\n" + line(inner);
            next = inner.Cause();
        } catch (const std::exception& inner) {
            // Only an Error carries a cause, so any other exception ends the chain.
            text += "\n" + std::string(inner.what());
            next = nullptr;
        } catch (...) {
            text += "\nunknown error";
            next = nullptr;
        }
    }
    return text;
}

}  // namespace

std::string Error::FullText() const { return Chain(*this, true); }

std::string FullText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->FullText();
    return error.what();
}

std::string MessageText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return Chain(*ours, false);
    return error.what();
}

std::string ErrorKind(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->Kind();
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "IoError";
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "OutOfMemoryError";
    return "Error";
}

std::string ErrorMessage(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->Message();
    return error.what();
}

}  // namespace vesk
