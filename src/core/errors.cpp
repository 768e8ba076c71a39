#include "core/errors.h"

#include <filesystem>
#include <new>

namespace vesk {

Error::Error(std::string kind, const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), kind_(std::move(kind)), message_(message), cause_(std::move(cause)) {}

std::string Error::FullText() const {
    std::string text = kind_ + ": " + message_;
    std::exception_ptr next = cause_;
    while (next) {
        try {
            std::rethrow_exception(next);
        } catch (const Error& inner) {
            text += "\n" + inner.kind_ + ": " + inner.message_;
            next = inner.cause_;
        } catch (const std::exception& inner) {
            text += "\n" + std::string(inner.what());
            next = nullptr;
        } catch (...) {
            text += "\nunknown error";
            next = nullptr;
        }
    }
    return text;
}

std::string FullText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->FullText();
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
