#pragma once
// Predicates over an instruction list and an index into it that pick the
// sites a patch rewrites. A matcher holds its own parameters and keeps no
// state between calls; it reads tokens through the module that owns the body.

#include <cstddef>
#include <functional>
#include <vector>

namespace vesk::il {
class Module;
struct Instruction;
}  // namespace vesk::il

namespace vesk::patching {

class PatchMatch {
public:
    using Function = std::function<bool(const il::Module&, const std::vector<il::Instruction*>&, std::size_t)>;
    PatchMatch() = default;
    explicit PatchMatch(Function f) : f_(std::move(f)) {}
    bool operator()(const il::Module& module, const std::vector<il::Instruction*>& list, std::size_t i) const {
        return f_ && f_(module, list, i);
    }

private:
    Function f_;
};

struct PatchMatchExtensions {
    // Both hold; `second` is not asked when `first` fails.
    static PatchMatch And(PatchMatch first, PatchMatch second);
};

}  // namespace vesk::patching
