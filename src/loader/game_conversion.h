#pragma once
// The body of the conversion thread: the package's type-tree text, the
// converter into the expansion file plus ".building", the move into place,
// the removal of the other expansion files and the cleaning of the game
// folder down to Managed and Patched. It hands its state back to the main
// thread through four fields: two atomic flags, written with release and
// read with acquire ordering, and two texts, each replaced whole under a
// lock of its own.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded_value.h"

namespace vesk::loader {

class ConversionHandOver {
public:
    std::atomic<bool> converting{false};
    std::atomic<bool> conversionFinished{false};

    std::string Status() const;
    void SetStatus(const std::string& text);
    // The message of a failed conversion; none while there is none.
    std::optional<std::string> Error() const;
    void SetError(std::optional<std::string> message);

private:
    core::GuardedValue<std::string> status_;
    core::GuardedValue<std::optional<std::string>> error_;
};

// The package entry that holds the type-tree text.
inline constexpr const char* TypeTreesEntry = "assets/vesk-shell/patcher/typetrees.txt";

// Converts `gameFolder` into `obb` and installs it; sets conversionFinished
// on success, or logs "[VESK] conversion failed: " with the full text and
// hands the message over. Clears `converting` last, whatever the outcome.
void Convert(ConversionHandOver& state, const std::string& apk, const std::string& obb, const std::string& gameFolder,
             const std::string& buildGuid);

}  // namespace vesk::loader
