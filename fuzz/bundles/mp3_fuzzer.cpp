// Mp3Audio::Decode on a file holding any bytes: a result or one of the
// library's errors, never a crash, and a result that keeps the entry's own
// promises (a whole number of frames of one or two channels, within the
// sample limit).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bundles/mp3_audio.h"
#include "core/errors.h"
#include "core/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::bundles::Mp3Audio;
    static const vesk::fuzz::ScratchFile scratch("fuzz.mp3");
    const std::string& path = scratch.Path();
    vesk::core::WriteFile(path, vesk::ByteSpan(data, size));
    int channels = 0, rate = 0;
    try {
        const std::vector<float> samples = Mp3Audio::Decode(path, channels, rate);
        const bool sound = (channels == 1 || channels == 2) && rate > 0 && !samples.empty() &&
                           samples.size() % static_cast<std::size_t>(channels) == 0 &&
                           static_cast<std::int64_t>(samples.size()) <= Mp3Audio::MaxSamples;
        vesk::fuzz::Require(sound, "mp3 fuzzer", "a result breaks the entry's promises");
    } catch (const vesk::Error&) {
    }
    return 0;
}
