// The full image check that runs before Mono takes any image, on mscorlib
// (the largest assembly Mono ships, 4.8 MB), against peers measured in the
// same run, alternately within each iteration:
//   check                 vs  one plain copy of the image in memory  ("x_copy")
//   check                 vs  reading the image file, which the boot does
//                             for every assembly anyway ("x_read_file")
// A counter is our time divided by the peer's.

#include <benchmark/benchmark.h>

#include "alternate_timing.h"
#include "core/files.h"
#include "platform/il/image_validation.h"

namespace {

using namespace vesk;

const char* kImage = "/usr/lib/mono/4.5/mscorlib.dll";

void BM_ValidateImage_VsCopy(benchmark::State& state) {
    const Bytes image = core::ReadFile(kImage);
    Bytes copy;
    const bench::AlternateTimes times =
        bench::TimeAlternately(state, [&] { il::ValidateImage(image); }, [&] { copy = image; });
    benchmark::DoNotOptimize(copy.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["x_copy"] = times.ours / times.peer;
}
BENCHMARK(BM_ValidateImage_VsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ValidateImage_VsReadFile(benchmark::State& state) {
    const Bytes image = core::ReadFile(kImage);
    Bytes read;
    const bench::AlternateTimes times =
        bench::TimeAlternately(state, [&] { il::ValidateImage(image); }, [&] { read = core::ReadFile(kImage); });
    benchmark::DoNotOptimize(read.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["x_read_file"] = times.ours / times.peer;
}
BENCHMARK(BM_ValidateImage_VsReadFile)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
