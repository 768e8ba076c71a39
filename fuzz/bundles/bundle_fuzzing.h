#pragma once
// What the bundle fuzzers share: a log that keeps nothing, and whether an
// input can be retargeted within the fuzzers' memory. Bundles that declare
// more than 16 MiB of payload are skipped: they are valid requests for that
// much memory, not faults.

#include <cstdint>
#include <string>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "core/errors.h"
#include "platform/engine/engine_log.h"

namespace vesk::fuzz {

class QuietLog : public vesk::engine::EngineLog {
public:
    void Write(vesk::engine::LogType, const std::string&) override {}
};

constexpr std::int64_t kMaxBundlePayload = 16 << 20;

inline bool AffordableBundle(vesk::ByteSpan input) {
    using R = vesk::bundles::MobileAssetBundleRetarget;
    try {
        R::Header header = R::ReadHeader(input);
        if (header.uncompressedInfoSize > kMaxBundlePayload) return false;
        if (header.infoStart > static_cast<int>(input.size()) ||
            header.compressedInfoSize > input.size() - static_cast<std::size_t>(header.infoStart))
            return true;  // fails on its own before any large allocation
        vesk::Bytes info = R::Decompress(input, header.infoStart, static_cast<int>(header.compressedInfoSize),
                                         static_cast<int>(header.uncompressedInfoSize),
                                         static_cast<int>(header.flags & R::CompressionMask));
        std::int64_t total = 0;
        for (std::uint32_t size : R::ReadBlockTable(info).uncompressed) total += size;
        return total <= kMaxBundlePayload;
    } catch (const vesk::Error&) {
        return true;  // the conversion meets the same error
    }
}

}  // namespace vesk::fuzz
