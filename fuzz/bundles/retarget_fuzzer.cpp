// MobileAssetBundleRetarget::Retarget on any bytes. Only the library's own
// errors may come out. Bundles that declare more than 16 MiB of payload are
// skipped: they are valid requests for that much memory, not faults.

#include <cstddef>
#include <cstdint>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/errors.h"
#include "platform/engine/engine_log.h"

namespace {

class QuietLog : public vesk::engine::EngineLog {
public:
    void Write(vesk::engine::LogType, const std::string&) override {}
};

constexpr std::int64_t kMaxPayload = 16 << 20;

bool Affordable(vesk::ByteSpan input) {
    using R = vesk::bundles::MobileAssetBundleRetarget;
    try {
        R::Header header = R::ReadHeader(input);
        if (header.uncompressedInfoSize > kMaxPayload) return false;
        if (header.infoStart > static_cast<int>(input.size()) ||
            header.compressedInfoSize > input.size() - static_cast<std::size_t>(header.infoStart))
            return true;  // fails on its own before any large allocation
        vesk::Bytes info = R::Decompress(input, header.infoStart, static_cast<int>(header.compressedInfoSize),
                                         static_cast<int>(header.uncompressedInfoSize),
                                         static_cast<int>(header.flags & R::CompressionMask));
        std::int64_t total = 0;
        for (std::uint32_t size : R::ReadBlockTable(info).uncompressed) total += size;
        return total <= kMaxPayload;
    } catch (const vesk::Error&) {
        return true;  // Retarget meets the same error
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QuietLog quiet;
    static vesk::engine::ScopedLog scope(quiet);
    vesk::ByteSpan input(data, size);
    if (!Affordable(input)) return 0;
    try {
        vesk::bundles::MobileAssetBundleRetarget::Retarget(input, "fuzz.bundle");
    } catch (const vesk::Error&) {
    }
    return 0;
}
