// Transcoding throughput of 2048x2048 DXT1, DXT5 and BC7 textures (tiled
// from the fixture images) into ETC2, in megapixels per second:
//
// - plain/*/threads:N: the straightforward scalar form of the ETC2/EAC
//   search (the peer), block by block, on one thread and on all cores;
// - simd/*/threads:N: TextureTranscoder::Transcode (SIMD search, parallel
//   loop) inside a task arena of N threads.
//
// Every simd row reports `per_core` (its rate over N), `scaling` (per-core
// rate over the one-thread rate) and, at one thread and at all cores,
// `vs_plain` (its rate over the plain rate of the same format and thread
// count, measured earlier in the same run).

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conversion/bc7_decoder.h"
#include "conversion/etc2_encoder.h"
#include "conversion/texture_transcoder.h"
#include "texture_fixtures.h"

namespace {

using vesk::Bytes;
using vesk::conversion::Bc7Decoder;
using vesk::conversion::Etc2Encoder;
using vesk::conversion::TextureTranscoder;

constexpr int kSize = 2048;
constexpr double kMegapixels = kSize * kSize / 1e6;

struct Format {
    const char* name;
    const char* file;
    std::int32_t format;
};

const Format kFormats[] = {
    {"DXT1", "kodim23_bc1.dds", TextureTranscoder::Dxt1},
    {"DXT5", "dice_bc3.dds", TextureTranscoder::Dxt5},
    {"BC7", "dice_bc7.dds", TextureTranscoder::Bc7},
};

// The fixture image's blocks repeated over a 2048x2048 texture.
const Bytes& Tiled(const Format& f) {
    static std::map<std::int32_t, Bytes> cache;
    Bytes& data = cache[f.format];
    if (!data.empty()) return data;
    const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(f.format));
    const vesk::testing::DdsImage image = vesk::testing::LoadDds(vesk::testing::FixturePath(f.file), static_cast<int>(bytes));
    const int columns = image.width / 4;
    const int rows = image.height / 4;
    constexpr int kBlocks = kSize / 4;
    data.resize(static_cast<std::size_t>(kBlocks) * kBlocks * bytes);
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            const std::size_t from = (static_cast<std::size_t>(by % rows) * columns + static_cast<std::size_t>(bx % columns)) * bytes;
            std::memcpy(&data[(static_cast<std::size_t>(by) * kBlocks + static_cast<std::size_t>(bx)) * bytes], &image.blocks[from], bytes);
        }
    }
    return data;
}

std::map<std::string, double>& Rates() {
    static std::map<std::string, double> rates;
    return rates;
}

// The plain form: the same decoders, the scalar search, block by block.
void PlainBlock(std::uint8_t* block, std::int32_t format, TextureTranscoder::Scratch& s) {
    if (format == TextureTranscoder::Dxt1) {
        TextureTranscoder::DecodeBc1ColourBlock(block, s.Red.data(), s.Green.data(), s.Blue.data(), false);
        Etc2Encoder::EncodeColourScalar(s.Red.data(), s.Green.data(), s.Blue.data(), block);
        return;
    }
    if (format == TextureTranscoder::Bc7) {
        Bc7Decoder::DecodeBlock(block, s.Red.data(), s.Green.data(), s.Blue.data(), s.Alpha.data());
    } else {
        TextureTranscoder::DecodeBc4Block(block, s.Alpha.data());
        TextureTranscoder::DecodeBc1ColourBlock(block + 8, s.Red.data(), s.Green.data(), s.Blue.data(), true);
    }
    Etc2Encoder::EncodeAlphaScalar(s.Alpha.data(), block);
    Etc2Encoder::EncodeColourScalar(s.Red.data(), s.Green.data(), s.Blue.data(), block + 8);
}

void PlainTranscode(Bytes& data, std::int32_t format) {
    const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(format));
    tbb::enumerable_thread_specific<TextureTranscoder::Scratch> scratches;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, data.size() / bytes, 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          TextureTranscoder::Scratch& s = scratches.local();
                          for (std::size_t n = range.begin(); n < range.end(); ++n) PlainBlock(&data[n * bytes], format, s);
                      });
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times `transcode` on a fresh copy of the texture per iteration; returns
// the rate in megapixels per second. `cpu_ms/Mpixel` is the processor time
// of all threads per megapixel: when it stays flat as threads are added
// while the rate does not grow, the machine (shared, here) is the limit.
template <class Transcode>
double Measure(benchmark::State& state, const Bytes& source, Transcode transcode) {
    Bytes data;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        data = source;
        const double cpuBegin = ProcessSeconds();
        const auto begin = std::chrono::steady_clock::now();
        transcode(data);
        const auto end = std::chrono::steady_clock::now();
        cpu += ProcessSeconds() - cpuBegin;
        benchmark::DoNotOptimize(data.data());
        const double elapsed = std::chrono::duration<double>(end - begin).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    const double megapixels = kMegapixels * static_cast<double>(state.iterations());
    const double rate = megapixels / seconds;
    state.counters["Mpixel/s"] = rate;
    state.counters["cpu_ms/Mpixel"] = cpu * 1000 / megapixels;
    return rate;
}

std::string Key(const char* form, const Format& f, int threads) {
    return std::string(form) + "/" + f.name + "/" + std::to_string(threads);
}

void BM_Plain(benchmark::State& state, const Format& f) {
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads);
    Rates()[Key("plain", f, threads)] =
        Measure(state, Tiled(f), [&](Bytes& data) { arena.execute([&] { PlainTranscode(data, f.format); }); });
}

void BM_Simd(benchmark::State& state, const Format& f) {
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads);
    const double rate = Measure(state, Tiled(f), [&](Bytes& data) {
        arena.execute([&] {
            TextureTranscoder::Transcode(data, 0, static_cast<std::int32_t>(data.size()), kSize, kSize, 1, f.format);
        });
    });
    Rates()[Key("simd", f, threads)] = rate;
    state.counters["per_core"] = rate / threads;
    const auto plain = Rates().find(Key("plain", f, threads));
    if (plain != Rates().end()) state.counters["vs_plain"] = rate / plain->second;
    const double one = Rates()[Key("simd", f, 1)];
    if (one > 0) state.counters["scaling"] = rate / threads / one;
}

int Register() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const Format& f : kFormats) {
        benchmark::RegisterBenchmark((std::string("plain/") + f.name).c_str(), BM_Plain, f)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(cores);
        auto* simd = benchmark::RegisterBenchmark((std::string("simd/") + f.name).c_str(), BM_Simd, f)
                         ->UseManualTime()
                         ->Unit(benchmark::kMillisecond)
                         ->ArgName("threads");
        for (int n : {1, 2, 4, 8}) {
            if (n <= cores) simd->Arg(n);
        }
        if (cores > 8) simd->Arg(cores);
    }
    return 0;
}

const int registered = Register();

}  // namespace
