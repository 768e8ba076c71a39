// MobileAssetBundleRetarget::Retarget on any bytes. Only the library's own
// errors may come out.

#include <cstddef>
#include <cstdint>

#include "bundle_fuzzing.h"
#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/errors.h"
#include "platform/engine/engine_log.h"

// Skips inputs that AffordableBundle turns down, retargets the rest in memory and drops the
// result; a vesk::Error ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Declared before scope, which is built on it: statics are destroyed in reverse order, so the
    // log outlives scope.
    static vesk::fuzz::QuietLog quiet;
    static vesk::engine::ScopedLog scope(quiet);
    vesk::ByteSpan input(data, size);
    if (!vesk::fuzz::AffordableBundle(input)) return 0;
    try {
        vesk::bundles::MobileAssetBundleRetarget::Retarget(input, "fuzz.bundle");
    } catch (const vesk::Error&) {
    }
    return 0;
}
