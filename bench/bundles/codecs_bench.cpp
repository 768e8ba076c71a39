// The bundle library's codecs against liblz4 and liblzma on the same data,
// each iteration running both, so that the ratio comes from one run.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lzma.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alternate_timing.h"
#include "bundles/mobile_lz4.h"
#include "bundles/mobile_lzma.h"
#include "../../tests/bundles/test_data.h"

namespace {

using vesk::Bytes;
using vesk::bundles::MobileLz4;
using vesk::bundles::MobileLzma;

// The same generated inputs as the codec tests.
Bytes Data(int kind, std::size_t size) {
    using namespace vesk::bundles::testing;
    return kind == 0 ? TextBytes(size, 1) : kind == 1 ? BinaryBytes(size, 2) : RandomBytes(size, 3);
}
// Must map the numbers as Data does, since this label is all that tells the results apart by
// input.
const char* KindName(int kind) { return kind == 0 ? "text" : kind == 1 ? "binary" : "incompressible"; }

// Times `ours` and `peer` alternately and reports both speeds and their ratio.
template <class Ours, class Peer>
void Compare(benchmark::State& state, std::size_t bytes, const char* peerName, Ours ours, Peer peer) {
    // Both callables are passed as lvalues, so the same two objects, with the buffers they
    // capture, serve every iteration.
    const vesk::bench::AlternateTimes times = vesk::bench::TimeAlternately(state, ours, peer);
    // Bytes over all iterations, to match times that are also summed over all iterations. With
    // 131072 bytes, 1000 iterations and 0.1 s, the speed is 131072000 / 0.1 / 1e6 = 1310.72 MB/s.
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["ours_MB/s"] = total / times.ours / 1e6;
    state.counters[std::string(peerName) + "_MB/s"] = total / times.peer / 1e6;
    // Above 1 means that our code is faster: 2 s for the peer against 1 s for ours gives 2.
    state.counters["ratio"] = times.peer / times.ours;
}

constexpr int kBlock = 131072;

// Both decoders read one block that liblz4 compressed before the timing starts, so the comparison
// covers decoding alone.
void BM_Lz4Decode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(KindName(kind));
    const Bytes input = Data(kind, kBlock);
    // The bound is liblz4's worst case, so the incompressible input fits as well.
    std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(kBlock)));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), block.data(), kBlock,
                                       static_cast<int>(block.size()));
    // Covers only the n bytes that were produced, not the unused tail of the worst-case buffer.
    const vesk::ByteSpan span(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(n));
    std::vector<char> out(kBlock);
    Compare(
        state, kBlock, "liblz4",
        [&] { benchmark::DoNotOptimize(MobileLz4::Decode(span, 0, n, kBlock)); },
        [&] {
            // The peer gets a fresh array each time too, as ours returns one.
            std::vector<char> fresh(kBlock);
            benchmark::DoNotOptimize(LZ4_decompress_safe(block.data(), fresh.data(), n, kBlock));
            benchmark::DoNotOptimize(fresh.data());
        });
}
// The arguments are the kinds that Data takes. Without manual timing the framework's own time
// column covers both sides together; the separate speeds are in the counters.
BENCHMARK(BM_Lz4Decode)->Arg(0)->Arg(1)->Arg(2);

// Our hash table and both output buffers are allocated once, outside the timed calls, so neither
// side is charged for its output allocation.
void BM_Lz4Encode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(KindName(kind));
    const Bytes input = Data(kind, kBlock);
    Bytes out(static_cast<std::size_t>(MobileLz4::MaxEncodedLength(kBlock)));
    std::vector<std::int32_t> table(MobileLz4::HashTableSize);
    std::vector<char> peerOut(static_cast<std::size_t>(LZ4_compressBound(kBlock)));
    // Set inside the timed calls and read after them, so the counters show the sizes from the last
    // iteration. They let a speed difference be weighed against the compression reached.
    int ours = 0, peer = 0;
    Compare(
        state, kBlock, "liblz4",
        [&] { ours = MobileLz4::Encode(input, 0, kBlock, out, table); },
        [&] {
            peer = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), peerOut.data(), kBlock,
                                        static_cast<int>(peerOut.size()));
        });
    state.counters["ours_bytes"] = ours;
    state.counters["liblz4_bytes"] = peer;
}
BENCHMARK(BM_Lz4Encode)->Arg(0)->Arg(1)->Arg(2);

// A raw LZMA1 stream of liblzma's (preset 6, without the end marker), with
// the 5-byte header that our decoder reads.
Bytes LzmaStream(const Bytes& data, lzma_options_lzma& options) {
    // This liblzma call returns true on failure, unlike the calls below that return a status code.
    if (lzma_lzma_preset(&options, 6)) std::abort();
    // With no flags set the encoder writes no end marker, so the decoder has to learn the
    // uncompressed size from the two size fields. The high half can stay 0 because the 4 MiB input
    // fits in the low 32 bits.
    options.ext_flags = 0;
    options.ext_size_low = static_cast<std::uint32_t>(data.size());
    options.ext_size_high = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) std::abort();
    // Half as much again plus 1024 bytes leaves room for input that grows, as random bytes do. The
    // single lzma_code call below must reach the stream's end, which it can do only if the whole
    // output fits.
    Bytes out(data.size() + data.size() / 2 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    // Leaves the first five bytes free for the header, which is filled in after encoding.
    strm.next_out = out.data() + 5;
    strm.avail_out = out.size() - 5;
    if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
    // total_out counts only what the encoder wrote, so the header's five bytes are added.
    out.resize(5 + strm.total_out);
    lzma_end(&strm);
    // Packs the three literal and position settings into one byte. Preset 6 has lc 3, lp 0 and pb
    // 2, which gives (2 * 5 + 0) * 9 + 3 = 93.
    out[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    // The dictionary size goes in little-endian order: the 8 MiB of preset 6 is stored as 00 00 80
    // 00.
    for (int i = 0; i < 4; ++i) out[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(options.dict_size >> (8 * i));
    return out;
}

void BM_LzmaDecode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(KindName(kind));
    const std::size_t size = 4 << 20;
    const Bytes input = Data(kind, size);
    // Filled by LzmaStream and then used again by the peer's decoder, which needs the very
    // settings and size the stream was made with. It has to outlive the timed loop.
    lzma_options_lzma options;
    const Bytes stream = LzmaStream(input, options);
    Bytes peerOut(size);
    Compare(
        state, size, "liblzma",
        [&] { benchmark::DoNotOptimize(MobileLzma::Decode(stream, 0, static_cast<int>(stream.size()), static_cast<int>(size))); },
        [&] {
            // A raw decoder takes its settings from the filter chain and not from the stream, so
            // the input starts after the five header bytes. The decoder is set up and released in
            // each iteration, and that work counts in the peer's time.
            lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
            lzma_stream strm = LZMA_STREAM_INIT;
            if (lzma_raw_decoder(&strm, filters) != LZMA_OK) std::abort();
            strm.next_in = stream.data() + 5;
            strm.avail_in = stream.size() - 5;
            strm.next_out = peerOut.data();
            strm.avail_out = peerOut.size();
            if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
            lzma_end(&strm);
            benchmark::DoNotOptimize(peerOut.data());
        });
    // The length of the compressed stream in bytes, header included.
    state.counters["ratio_stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_LzmaDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
