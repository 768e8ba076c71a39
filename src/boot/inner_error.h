#pragma once
// Reflective calls wrap the called method's own error; the boot reports
// that one.

#include <exception>
#include <string>

#include "core/errors.h"

namespace vesk::boot {

// Calls `use` with the error's inner error when it has one, else with the
// error itself, and returns what `use` gives.
template <class Use>
std::string WithInnerError(const std::exception& error, Use use) {
    if (const auto* ours = dynamic_cast<const Error*>(&error); ours && ours->Cause()) {
        try {
            std::rethrow_exception(ours->Cause());
        } catch (const std::exception& inner) {
            return use(inner);
        } catch (...) {
        }
    }
    return use(error);
}

}  // namespace vesk::boot
