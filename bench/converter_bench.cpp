// Conversion of a generated game folder (about half texture data) against a
// plain copy of the same files, measured in the same run:
//   BM_ConvertVsCopy: GameConverter::Build into an expansion file, and a
//     1 MiB-chunk read/write copy of every file the conversion reads;
//     "copy_ratio" is the copy's time over the conversion's (the throughput
//     of the conversion as a fraction of a plain copy's; goal >= 0.3).
//   BM_PeakMemory: `vesk convert` in a child process; its peak resident
//     memory against the budget of 150 MB plus the largest data file
//     ("rss_over_budget" < 1 meets it). It runs first, while this process
//     is still small: a child's peak counts the memory of the process that
//     started it, so the sample is made by the generator program in a child
//     of its own and never held here.
// Each runs on two folders: "textures:1" is the sample as described, and
// "textures:0" the same size without the extra textures (a few MiB of
// texture data remain), which measures the conversion apart from
// transcoding (goal >= 0.7 of a copy).
// VESK_CONVERTER_BENCH_MB sizes the folders (default 256; 1024 for the
// full-size run). Each folder is generated once under the build tree.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "conversion/game_converter.h"
#include "conversion/type_tree_library.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using Clock = std::chrono::steady_clock;

struct Sample {
    fs::path root;
    fs::path game;
    fs::path apk;
    struct {
        std::int64_t totalBytes = 0;
        std::int64_t largestDataFile = 0;
    } summary;
};

std::int64_t SizeMb() {
    const char* env = std::getenv("VESK_CONVERTER_BENCH_MB");
    return env ? std::max<std::int64_t>(1, std::atoll(env)) : 256;
}

// Runs a program to its end; returns its exit status and peak memory.
struct ChildResult {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

ChildResult RunChild(std::vector<std::string> args) {
    ChildResult result;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The peak of a child starts from this process's own: make that the
    // current size, not an earlier high.
    std::ofstream("/proc/self/clear_refs") << "5";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return result;
}

Sample MakeSample(bool textures) {
    Sample s;
    s.root = fs::path(VESK_BUILD_DIR) /
             ("bench_sample_" + std::to_string(SizeMb()) + (textures ? "" : "_without_textures"));
    s.game = s.root / "Ovrasand_Data";
    s.apk = s.root / "shell.apk";
    fs::create_directories(s.root);
    ChildResult made = RunChild({VESK_GENERATOR, "--out", s.root.string(), "--typetrees", VESK_TYPETREES_TEXT,
                                 "--textures", std::string(VESK_SOURCE_DIR) + "/tests/fixtures/textures", "--size-mb",
                                 std::to_string(SizeMb()), "--extra-textures", textures ? "1" : "0"});
    if (!made.ok) throw IoError("generate_sample_game failed");
    for (const auto& e : fs::directory_iterator(s.game)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename().string();
        auto size = static_cast<std::int64_t>(e.file_size());
        s.summary.totalBytes += size;
        bool resource = name.ends_with(".resS") || name.ends_with(".resource");
        if (!resource && (conversion::GameConverter::TargetName(name) || name == "globalgamemanagers"))
            s.summary.largestDataFile = std::max(s.summary.largestDataFile, size);
    }
    return s;
}

const Sample& GetSample(bool textures) {
    static const Sample with = MakeSample(true);
    if (textures) return with;
    static const Sample without = MakeSample(false);
    return without;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The files a conversion reads: the packed ones and the managers file.
std::vector<fs::path> InputFiles(const Sample& s) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(s.game)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename().string();
        if (conversion::GameConverter::TargetName(name) || name == "globalgamemanagers") files.push_back(e.path());
    }
    return files;
}

std::int64_t PlainCopy(const std::vector<fs::path>& files, const fs::path& to) {
    Bytes buffer(1 << 20);
    std::int64_t total = 0;
    core::FileStream out(to.string(), core::FileMode::Create, 1 << 20);
    for (const fs::path& f : files) {
        core::FileStream in(f.string(), core::FileMode::Read);
        while (std::size_t n = in.Read(buffer.data(), buffer.size())) {
            out.Write(buffer.data(), n);
            total += static_cast<std::int64_t>(n);
        }
    }
    out.Flush();
    out.Close();
    return total;
}


void BM_PeakMemory(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0) != 0);
    const fs::path obb = s.root / "bench-child.obb";
    double peakMb = 0;
    for (auto _ : state) {
        ChildResult run = RunChild({VESK_PROGRAM, "convert", "--package", s.apk.string(), "--game", s.game.string(),
                                    "--out", obb.string(), "--build-id", "bench"});
        if (!run.ok) {
            state.SkipWithError("vesk convert failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peakMb = std::max(peakMb, run.peakMiB);
    }
    fs::remove(obb);
    const double largestMb = static_cast<double>(s.summary.largestDataFile) / (1024.0 * 1024.0);
    state.counters["folder_MiB"] = static_cast<double>(s.summary.totalBytes) / (1024.0 * 1024.0);
    state.counters["peak_RSS_MiB"] = peakMb;
    state.counters["largest_data_MiB"] = largestMb;
    state.counters["budget_MiB"] = 150.0 + largestMb;
    state.counters["rss_over_budget"] = peakMb / (150.0 + largestMb);
}
BENCHMARK(BM_PeakMemory)->ArgName("textures")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);


void BM_ConvertVsCopy(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0) != 0);
    const std::string trees = core::ReadTextFile(VESK_TYPETREES_TEXT);
    const conversion::TypeTreeLibrary layouts(trees);
    const std::vector<fs::path> files = InputFiles(s);
    const fs::path obb = s.root / "bench.obb";
    const fs::path copy = s.root / "bench.copy";
    double convertTotal = 0, copyTotal = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Each side starts without the other's output waiting to be
        // written back, which would otherwise slow whichever runs second.
        fs::remove(copy);
        ::sync();
        auto t0 = Clock::now();
        bytes = PlainCopy(files, copy);
        auto t1 = Clock::now();
        fs::remove(obb);
        ::sync();
        auto t2 = Clock::now();
        conversion::GameConverter converter(layouts, [](const std::string&) {});
        converter.Build(s.apk.string(), s.game.string(), obb.string(), "bench");
        auto t3 = Clock::now();
        copyTotal += Seconds(t1 - t0);
        convertTotal += Seconds(t3 - t2);
        state.SetIterationTime(Seconds(t3 - t2));
    }
    fs::remove(obb);
    fs::remove(copy);
    const double n = static_cast<double>(state.iterations());
    state.counters["folder_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["convert_MB/s"] = static_cast<double>(bytes) * n / convertTotal / 1e6;
    state.counters["copy_MB/s"] = static_cast<double>(bytes) * n / copyTotal / 1e6;
    state.counters["copy_ratio"] = copyTotal / convertTotal;
}
BENCHMARK(BM_ConvertVsCopy)->ArgName("textures")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
