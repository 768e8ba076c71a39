// MobileAssetBundleRetarget::Convert on a file holding any bytes, as the
// bridge and `vesk retarget` call it (LZMA blocks go through the decoder's
// sink form). It must never throw; whenever it answers false the file holds
// exactly what it held, and no temporary file is left either way. When both
// the file conversion and the in-memory Retarget give a new bundle, the two
// are the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bundle_fuzzing.h"
#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/errors.h"
#include "core/files.h"
#include "fuzz_support.h"
#include "platform/engine/engine_log.h"

namespace {
constexpr const char* kName = "convert fuzzer";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using R = vesk::bundles::MobileAssetBundleRetarget;
    static vesk::fuzz::QuietLog quiet;
    static vesk::engine::ScopedLog scope(quiet);
    static const vesk::fuzz::ScratchFile scratch("fuzz.bundle");
    const std::string& path = scratch.Path();
    const vesk::ByteSpan input(data, size);
    if (!vesk::fuzz::AffordableBundle(input)) return 0;
    vesk::core::WriteFile(path, input);

    const bool replaced = R::Convert(path);
    vesk::fuzz::Require(!std::filesystem::exists(path + ".android"), kName, "the temporary file was left behind");
    const vesk::Bytes now = vesk::core::ReadFile(path);
    if (!replaced) {
        vesk::fuzz::Require(now == vesk::Bytes(input.begin(), input.end()), kName, "a false answer changed the file");
        return 0;
    }
    std::optional<vesk::Bytes> inMemory;
    try {
        inMemory = R::Retarget(input, "fuzz.bundle");
    } catch (const vesk::Error&) {
    }
    vesk::fuzz::Require(!inMemory || *inMemory == now, kName, "the file differs from the in-memory retarget");
    return 0;
}
