// Convert of a generated LZ4 bundle (VESK_BENCH_BUNDLE_MB, 64 MiB unless
// set; the figure that matters is 1024) against a plain copy of the same
// file. Each conversion runs in a fresh child process of this program, so
// that its peak resident memory is its own.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bundles/mobile_asset_bundle_retarget.h"
#include "platform/engine/engine_log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Appends the low bytes of v, highest first: 0x1000 in 4 bytes becomes 00 00 10 00.
void PutBE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A serialized file every 4 MiB (format 22, platform 19), object-like data
// between; source blocks of 128 KiB in LZ4, as the engine writes them.
void GenerateBundle(const std::string& path, std::int64_t megabytes) {
    constexpr std::int64_t kBlock = 131072, kFile = 4 << 20;
    const std::int64_t total = megabytes << 20;
    // The block list stands before the blocks in the bundle but needs their packed sizes, so the
    // blocks go to a side file first and memory holds just one at a time.
    const std::string blocksPath = path + ".blocks";
    std::vector<std::uint32_t> stored;
    {
        // The inner scope closes this stream, which flushes it before the side file is measured
        // and read back below.
        std::ofstream blocks(blocksPath, std::ios::binary | std::ios::trunc);
        // The fixed seed gives the same data on every run.
        std::mt19937 rng(7);
        std::vector<char> raw(kBlock), packed(static_cast<std::size_t>(LZ4_compressBound(kBlock)));
        for (std::int64_t at = 0; at < total; at += kBlock) {
            for (std::int64_t i = 0; i < kBlock; i += 16) {
                // One 16-byte record: its own offset, a number from 0 to 63, the bits of a float
                // at or just above 1.0, and zero. The repetition leaves LZ4 something to compress.
                std::uint32_t fields[4] = {static_cast<std::uint32_t>(at + i), static_cast<std::uint32_t>(rng() % 64),
                                           static_cast<std::uint32_t>(0x3F800000u + rng() % 4096), 0};
                std::memcpy(raw.data() + i, fields, 16);
            }
            // The header replaces the first 63 bytes of this block's records before packing. The
            // next pass refills the whole of raw, so nothing of it carries over.
            if (at % kFile == 0) {
                std::string header;
                PutBE(header, 0x1000, 4);
                PutBE(header, kFile, 4);
                PutBE(header, 22, 4);
                PutBE(header, 0x1000, 4);
                header.append(4, '\0');
                header.append(28, '\x01');
                header.append("2021.3.0f1");
                header.push_back('\0');
                // Platform 19 in little-endian order, unlike the numbers before it. The explicit
                // length keeps the zero bytes, which would otherwise end the literal.
                header.append("\x13\0\0\0", 4);
                std::memcpy(raw.data(), header.data(), header.size());
            }
            // The output buffer has the size LZ4_compressBound gives, so even a block that does
            // not shrink fits.
            int n = LZ4_compress_default(raw.data(), packed.data(), kBlock, static_cast<int>(packed.size()));
            blocks.write(packed.data(), n);
            stored.push_back(static_cast<std::uint32_t>(n));
        }
    }
    std::string info(16, '\x11');
    PutBE(info, stored.size(), 4);
    // One entry per block, in file order: unpacked size, packed size, and flags, where 2 means
    // LZ4.
    for (std::uint32_t s : stored) {
        PutBE(info, kBlock, 4);
        PutBE(info, s, 4);
        PutBE(info, 2, 2);
    }
    // Rounded up, so a remainder gets an entry of its own: 65 MiB makes 17 entries, the last of 1
    // MiB.
    const std::int64_t files = (total + kFile - 1) / kFile;
    PutBE(info, static_cast<std::uint64_t>(files), 4);
    for (std::int64_t i = 0; i < files; ++i) {
        // Offsets count in the unpacked data, not in the packed blocks.
        PutBE(info, static_cast<std::uint64_t>(i * kFile), 8);
        PutBE(info, static_cast<std::uint64_t>(std::min(kFile, total - i * kFile)), 8);
        PutBE(info, 4, 4);
        std::string name = "CAB-" + std::to_string(i);
        info.append(name);
        info.push_back('\0');
    }
    // Length 8 takes in the literal's terminating zero.
    std::string header("UnityFS", 8);
    PutBE(header, 7, 4);
    header.append("5.x.x");
    header.push_back('\0');
    header.append("2021.3.0f1");
    header.push_back('\0');
    const std::size_t sizePos = header.size();
    // Holds the place of the bundle's total size, which is known only after the padding below; the
    // replacement has the same 8 bytes, so nothing shifts.
    PutBE(header, 0, 8);
    // The block list is stored unpacked, so its packed and unpacked sizes are the same number.
    PutBE(header, info.size(), 4);
    PutBE(header, info.size(), 4);
    PutBE(header, 0x40, 4);
    // Pads with zeros to a multiple of 16; the 49 bytes written so far become 64.
    header.resize((header.size() + 15) & ~std::size_t(15), '\0');
    std::string size;
    PutBE(size, header.size() + info.size() + fs::file_size(blocksPath), 8);
    header.replace(sizePos, 8, size);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header << info;
    std::ifstream blocks(blocksPath, std::ios::binary);
    // Streams the side file across without loading it whole.
    out << blocks.rdbuf();
    out.close();
    fs::remove(blocksPath);
}

// The link is resolved here because the command runs through a shell, where /proc/self would be
// another process. readlink adds no terminating zero, so the length comes from its result.
std::string Self() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) std::abort();
    return std::string(buffer, static_cast<std::size_t>(n));
}

// VmHWM is the kernel's high-water mark of resident memory, in KiB. strtol skips the blanks after
// the 6-character label and stops at the unit; -1 means the line was not found.
long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Drops every message: the child's standard output is what the parent parses.
class QuietLog : public vesk::engine::EngineLog {
public:
    void Write(vesk::engine::LogType, const std::string&) override {}
};

// In the child: copy (or not) and convert; prints seconds and peak KiB.
int Child(const std::string& mode, const std::string& source, const std::string& work) {
    // Both modes start with this copy, before the clock, so neither timing includes it and each
    // conversion gets a fresh file instead of the last run's result.
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    auto t0 = Clock::now();
    bool ok = true;
    if (mode == "convert") {
        QuietLog quiet;
        vesk::engine::ScopedLog scope(quiet);
        ok = vesk::bundles::MobileAssetBundleRetarget::Convert(work);
    } else {
        fs::copy_file(source, work + ".copy", fs::copy_options::overwrite_existing);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // A refused conversion is reported in the first field, not by the exit status. RunChild scans
    // these three fields in this order, so the two formats must change together.
    std::printf("%d %.6f %ld\n", ok ? 1 : 0, seconds, PeakKilobytes());
    return 0;
}

struct ChildResult {
    bool ok;
    double seconds;
    long peakKb;
};

// Aborts the whole benchmark if the child cannot be started or does not print its three fields; a
// conversion that returned false comes back as ok = false instead.
ChildResult RunChild(const std::string& mode, const std::string& source, const std::string& work) {
    std::string command = "'";
    command += Self() + "' --bundle-child " + mode + " '" + source + "' '" + work + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ChildResult r{false, 0, 0};
    int ok = 0;
    if (!pipe || std::fscanf(pipe, "%d %lf %ld", &ok, &r.seconds, &r.peakKb) != 3) std::abort();
    pclose(pipe);
    r.ok = ok == 1;
    return r;
}

// The bundle is generated once, outside the timed loop. The time the framework reports covers
// whole child processes, start-up and preparatory copy included, so the counters are built from
// the seconds the children measured themselves.
void BM_ConvertLz4Bundle(benchmark::State& state) {
    const char* env = std::getenv("VESK_BENCH_BUNDLE_MB");
    const std::int64_t megabytes = env ? std::atoll(env) : 64;
    // The process id keeps runs at the same time in separate folders.
    const fs::path dir = fs::temp_directory_path() / ("vesk-bench-bundle-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string source = (dir / "source.bundle").string(), work = (dir / "work.bundle").string();
    GenerateBundle(source, megabytes);
    const double bytes = static_cast<double>(fs::file_size(source));
    double convertSeconds = 0, copySeconds = 0;
    long peak = 0, copyPeak = 0;
    for (auto _ : state) {
        ChildResult c = RunChild("convert", source, work);
        if (!c.ok) state.SkipWithError("Convert did not retarget the bundle");
        ChildResult p = RunChild("copy", source, work);
        convertSeconds += c.seconds;
        copySeconds += p.seconds;
        peak = std::max(peak, c.peakKb);
        copyPeak = std::max(copyPeak, p.peakKb);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bundle_MB"] = bytes / 1e6;
    state.counters["convert_MB/s"] = bytes * n / convertSeconds / 1e6;
    state.counters["copy_MB/s"] = bytes * n / copySeconds / 1e6;
    // Above 1 the conversion beats the copy; 2 s of converting against 1 s of copying gives 0.5.
    state.counters["ratio_vs_copy"] = copySeconds / convertSeconds;
    // KiB to MiB, while the size and speed counters above use units of 10^6 bytes.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["copy_peak_MB"] = static_cast<double>(copyPeak) / 1024.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_ConvertLz4Bundle)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the framework starts, so that a child does its one job and exits without
    // running benchmarks, and so without starting children of its own.
    if (argc == 5 && std::strcmp(argv[1], "--bundle-child") == 0) return Child(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
