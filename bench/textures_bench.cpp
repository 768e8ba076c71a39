// Transcoding throughput of DXT1, DXT5 and BC7 textures into ETC2, in
// megapixels per second, on one thread and on several.
//
// Textures:
// - distinct/*: 2048x2048, tiled from the fixture image with every block
//   made distinct (a running number mixed into index bits the decoders
//   read), so that the cache of recent blocks never helps;
// - fixture/*: the fixture image itself, with its repeated blocks.
//
// Every row times TextureTranscoder::Transcode (ours) and, alternately in
// the same iterations, the peer: the plain scalar search, block by block,
// over the first 1/64 of the same texture on the same threads. It reports
// both rates, their ratio `vs_plain`, and for more than one thread
// `scaling`, the per-thread rate over the one-thread rate of the same row
// measured earlier in the run. `target` names the instruction set the
// search ran on.

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "alternate_timing.h"
#include "conversion/bc7_decoder.h"
#include "conversion/etc2_encoder.h"
#include "conversion/etc2_search.h"
#include "conversion/texture_transcoder.h"
#include "texture_fixtures.h"

namespace {

using vesk::Bytes;
using vesk::conversion::Bc7Decoder;
using vesk::conversion::Etc2Encoder;
using vesk::conversion::TextureTranscoder;

constexpr int kSize = 2048;
constexpr std::size_t kPeerShare = 64;  // the peer transcodes 1/64 of the blocks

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

struct Texture {
    Bytes blocks;
    int width = 0;
    int height = 0;
};

vesk::testing::DdsImage Fixture(const Format& f) {
    return vesk::testing::LoadDds(vesk::testing::FixturePath(f.file), TextureTranscoder::BytesPerBlock(f.format));
}

// The fixture's blocks repeated over 2048x2048, block n's last three bytes
// (index bits in every mode of all three formats) mixed with n.
Texture Distinct(const Format& f) {
    const vesk::testing::DdsImage image = Fixture(f);
    const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(f.format));
    const int columns = image.width / 4;
    const int rows = image.height / 4;
    constexpr int kBlocks = kSize / 4;
    Texture t{Bytes(static_cast<std::size_t>(kBlocks) * kBlocks * bytes), kSize, kSize};
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            const std::size_t n = static_cast<std::size_t>(by) * kBlocks + static_cast<std::size_t>(bx);
            const std::size_t from = (static_cast<std::size_t>(by % rows) * columns + static_cast<std::size_t>(bx % columns)) * bytes;
            std::uint8_t* block = &t.blocks[n * bytes];
            std::memcpy(block, &image.blocks[from], bytes);
            for (std::size_t i = 0; i < 3; ++i) block[bytes - 3 + i] ^= static_cast<std::uint8_t>(n >> (8 * i));
        }
    }
    return t;
}

const Texture& Source(const Format& f, bool distinct) {
    static std::map<std::pair<std::int32_t, bool>, Texture> cache;
    Texture& t = cache[{f.format, distinct}];
    if (t.blocks.empty()) {
        if (distinct) {
            t = Distinct(f);
        } else {
            vesk::testing::DdsImage image = Fixture(f);
            t = Texture{std::move(image.blocks), image.width, image.height};
        }
    }
    return t;
}

// The peer: the same decoders, the scalar search, block by block.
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

void PlainTranscode(Bytes& data, std::size_t blocks, std::int32_t format) {
    const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(format));
    tbb::enumerable_thread_specific<TextureTranscoder::Scratch> scratches;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 16), [&](const tbb::blocked_range<std::size_t>& range) {
        TextureTranscoder::Scratch& s = scratches.local();
        for (std::size_t n = range.begin(); n < range.end(); ++n) PlainBlock(&data[n * bytes], format, s);
    });
}

std::map<std::string, double>& OneThreadRates() {
    static std::map<std::string, double> rates;
    return rates;
}

void BM_Transcode(benchmark::State& state, const Format& f, bool distinct) {
    const int threads = static_cast<int>(state.range(0));
    const Texture& source = Source(f, distinct);
    const std::size_t bytes = static_cast<std::size_t>(TextureTranscoder::BytesPerBlock(f.format));
    const std::size_t blocks = source.blocks.size() / bytes;
    const std::size_t peerBlocks = std::max<std::size_t>(1, blocks / kPeerShare);
    tbb::task_arena arena(threads);
    Bytes ours;
    Bytes peer;
    const vesk::bench::AlternateTimes times = vesk::bench::TimeAlternately(
        state,
        [&] {
            ours = source.blocks;
            arena.execute([&] {
                TextureTranscoder::Transcode(ours, 0, static_cast<std::int32_t>(ours.size()), source.width,
                                             source.height, 1, f.format);
            });
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            peer.assign(source.blocks.begin(), source.blocks.begin() + static_cast<std::ptrdiff_t>(peerBlocks * bytes));
            arena.execute([&] { PlainTranscode(peer, peerBlocks, f.format); });
            benchmark::DoNotOptimize(peer.data());
        });
    const double iterations = static_cast<double>(state.iterations());
    const double ourRate = static_cast<double>(blocks) * 16e-6 * iterations / times.ours;
    const double peerRate = static_cast<double>(peerBlocks) * 16e-6 * iterations / times.peer;
    state.counters["Mpixel/s"] = ourRate;
    state.counters["plain_Mpixel/s"] = peerRate;
    state.counters["vs_plain"] = ourRate / peerRate;
    const std::string key = std::string(distinct ? "distinct/" : "fixture/") + f.name;
    if (threads == 1) OneThreadRates()[key] = ourRate;
    const auto one = OneThreadRates().find(key);
    if (threads > 1 && one != OneThreadRates().end()) state.counters["scaling"] = ourRate / threads / one->second;
    state.SetLabel(std::string("target ") + vesk::conversion::Etc2SearchTarget());
}

int Register() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const bool distinct : {true, false}) {
        for (const Format& f : kFormats) {
            auto* b = benchmark::RegisterBenchmark((std::string(distinct ? "distinct/" : "fixture/") + f.name).c_str(),
                                                   BM_Transcode, f, distinct)
                          ->UseManualTime()
                          ->Unit(benchmark::kMillisecond)
                          ->ArgName("threads")
                          ->Arg(1);
            if (cores >= 8) b->Arg(8);
            if (cores != 8 && cores > 1) b->Arg(cores);
        }
    }
    return 0;
}

const int registered = Register();

}  // namespace
