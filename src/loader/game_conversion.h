#pragma once
// The body of the conversion thread: the package's type-tree text, the
// converter into the expansion file plus ".building", the move into place,
// the removal of the other expansion files and the cleaning of the game
// folder down to Managed and Patched. It hands its state back to the main
// thread through four fields: two atomic flags, written with release and
// read with acquire ordering, and two texts, each replaced whole under a
// lock of its own.

#include <atomic>
#include <functional>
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

// Converts `gameFolder` into `obb` + ".building" and installs it; sets
// conversionFinished on success, or logs "[VESK] conversion failed: " with
// the full text and hands the message over. Clears `converting` last,
// whatever the outcome. The expansion file's folder is one that other apps
// may write to: a link planted at ".building" is removed before the
// converter writes its own file there (which never goes through a link),
// and a failed conversion removes its partial file, which would otherwise
// keep up to the whole game's size where the player cannot free it.
void Convert(ConversionHandOver& state, const std::string& apk, const std::string& obb, const std::string& gameFolder,
             const std::string& buildGuid);

// Moves the finished `building` file over `obb`, flushed to disk before and
// after the rename, then removes the other expansion files and cleans the
// game folder down to Managed and Patched. `atStep`, when given, runs after
// the rename and after each removal (tests end the process there).
void InstallExpansionFile(const std::string& building, const std::string& obb, const std::string& gameFolder,
                          const std::function<void()>& atStep = {});

}  // namespace vesk::loader
