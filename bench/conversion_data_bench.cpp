// The data layer of the game-data conversion, each against a peer measured
// in the same run:
//   serialized file parse + Build   vs  a plain copy of the file's bytes
//   StoredZipWriter::AddFile        vs  a plain 1 MiB-chunk file copy
//   CRC-32 (table, eight-byte form) vs  zlib's crc32
// The "x_peer" counter is our time divided by the peer's.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "alternate_timing.h"
#include "conversion/crc32.h"
#include "conversion/serialized_file.h"
#include "conversion/stored_zip_writer.h"
#include "core/byte_writer.h"
#include "core/file_stream.h"
#include "core/files.h"

namespace {

using namespace vesk;
using namespace vesk::conversion;

// Fills whole 8-byte steps only, so up to seven bytes at the end stay zero: for n = 20, 16 bytes
// are random and 4 are zero. The same seed gives the same bytes.
Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(b.data() + i, &v, 8);
    }
    return b;
}

// A scene-sized file: many objects of mixed sizes, a few externals.
Bytes LargeSerializedFile() {
    const int objects = 40000;
    std::mt19937 rng(1);
    core::ByteWriter m;
    m.CString("2021.1.28f1");
    m.I32LE(5);
    m.U8(0);
    m.U32LE(4);
    // The count written just above must match this list. The entry for 114 is 16 bytes longer than
    // the others.
    for (std::int32_t id : {1, 4, 28, 114}) {
        Bytes r(id == 114 ? 39 : 23, 0);
        std::memcpy(r.data(), &id, 4);
        m.Append(r);
    }
    std::vector<std::uint32_t> sizes(objects);
    std::uint64_t total = 0;
    m.U32LE(objects);
    for (int i = 0; i < objects; ++i) {
        // Every hundredth object may reach 200015 bytes; the others have 16 to 2015.
        sizes[i] = 16 + rng() % (i % 100 == 0 ? 200000 : 2000);
        // An entry is 8 + 8 + 4 + 4 = 24 bytes, so only the first alignment can add padding.
        m.Align(4);
        m.I64LE(i + 1);
        // Offsets count from the start of the data area, not of the file.
        m.U64LE(total);
        m.U32LE(sizes[i]);
        m.I32LE(i % 4);
        // Rounds up to a multiple of 8, so that the next object starts aligned: a size of 17
        // advances the total by 24.
        total += (sizes[i] + 7) & ~7u;
    }
    m.U32LE(0);
    m.U32LE(2);
    for (const char* path : {"sharedassets0.assets", "resources.assets"}) {
        m.U8(0);
        m.Zeros(20);
        m.CString(path);
    }
    m.U32LE(0);
    m.U8(0);
    // Adding 63 and clearing the low four bits rounds the 48-byte header plus the metadata up to a
    // multiple of 16: for 5000 bytes of metadata this is 5056. The data never starts before 4096.
    std::size_t dataOffset = std::max<std::size_t>(4096, (m.Size() + 63) & ~std::size_t{15});
    // Random bytes cover the whole file first; the header and metadata are then laid over its
    // start, which leaves the object data random.
    Bytes file = Random(dataOffset + total, 2);
    std::memset(file.data(), 0, 48);
    file[11] = 22;
    // Stores the data offset big-endian in bytes 36 to 39, unlike the little-endian metadata: 4096
    // becomes 00 00 10 00.
    for (int i = 0; i < 4; ++i) file[36 + i] = static_cast<std::uint8_t>(dataOffset >> (24 - 8 * i));
    std::memcpy(file.data() + 48, m.Data().data(), m.Size());
    return file;
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, std::size_t bytes, Ours&& ours, Peer&& peer) {
    const vesk::bench::AlternateTimes times = vesk::bench::TimeAlternately(state, ours, peer);
    // The benchmarks here use manual timing, and TimeAlternately reports our side as the iteration
    // time, so the framework's bytes per second are ours alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Below 1 means that our code is faster.
    state.counters["x_peer"] = times.ours / times.peer;
    state.counters["peer_MB/s"] = static_cast<double>(bytes) * state.iterations() / times.peer / 1e6;
}

void BM_SerializedFileParseBuild(benchmark::State& state) {
    // Static, because the framework may call this function several times while it settles the
    // iteration count, and the file should be generated once.
    static const Bytes file = LargeSerializedFile();
    Compare(
        state, file.size(),
        [&] {
            SerializedFile parsed(file);
            Bytes rebuilt = parsed.Build("2020.3.48f1", 13);
            benchmark::DoNotOptimize(rebuilt.data());
        },
        [&] {
            // Allocates a new array each time, so the peer pays for memory as a rebuild into a new
            // array does.
            Bytes copy(file.begin(), file.end());
            benchmark::DoNotOptimize(copy.data());
        });
}
BENCHMARK(BM_SerializedFileParseBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AddFileVsCopy(benchmark::State& state) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vesk-bench-zip-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::size_t size = 64u << 20;
    std::string source = (dir / "source.resS").string();
    core::WriteFile(source, Random(size, 3));
    std::string zipPath = (dir / "out.obb").string(), copyPath = (dir / "copy").string();
    Compare(
        state, size,
        [&] {
            core::FileStream out(zipPath, core::FileMode::Create);
            StoredZipWriter zip(out);
            zip.AddFile("assets/bin/Data/source.resS", source);
            // The zip writer works on `out`, so it is disposed while that stream is still open.
            zip.Dispose();
            out.Close();
        },
        [&] {
            core::FileStream in(source, core::FileMode::Read, 1);
            core::FileStream out(copyPath, core::FileMode::Create);
            // Uses the zip writer's own chunk size, so that the two sides do not differ in how
            // much they copy at a time.
            Bytes buffer(StoredZipWriter::ChunkSize);
            while (std::size_t n = in.Read(buffer.data(), buffer.size())) out.Write(buffer.data(), n);
            out.Close();
        });
    fs::remove_all(dir);
}
BENCHMARK(BM_AddFileVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

// Shared by both CRC benchmarks and generated on first use, outside the timed calls.
const Bytes& CrcData() {
    static const Bytes data = Random(16u << 20, 4);
    return data;
}

std::uint32_t Zlib(const Bytes& d) { return static_cast<std::uint32_t>(::crc32(0, d.data(), static_cast<uInt>(d.size()))); }

void BM_Crc32VsZlib(benchmark::State& state) {
    const Bytes& d = CrcData();
    // Checked before timing, so that no speed is reported for a wrong checksum: after
    // SkipWithError the timing loop runs no iterations.
    if (Crc32(d.data(), d.size()) != Zlib(d)) state.SkipWithError("CRC differs from zlib");
    Compare(
        state, d.size(), [&] { benchmark::DoNotOptimize(Crc32(d.data(), d.size())); },
        [&] { benchmark::DoNotOptimize(Zlib(d)); });
}
BENCHMARK(BM_Crc32VsZlib)->UseManualTime()->Unit(benchmark::kMillisecond);

// Calls the bytewise update directly, where the benchmark above goes through Crc32. It therefore
// has to supply the start value and the finishing step itself.
void BM_Crc32TableFormVsZlib(benchmark::State& state) {
    const Bytes& d = CrcData();
    Compare(
        state, d.size(),
        [&] { benchmark::DoNotOptimize(FinishCrc(UpdateCrcBytewise(kCrcStart, d.data(), d.size()))); },
        [&] { benchmark::DoNotOptimize(Zlib(d)); });
}
BENCHMARK(BM_Crc32TableFormVsZlib)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
