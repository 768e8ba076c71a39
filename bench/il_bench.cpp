// Read plus write of mscorlib.dll: our reader and writer against Mono.Cecil
// (ReadAssembly, Write) and dnlib (load, write preserving everything), both
// run under mono in the same run. Each peer reports the ratio of its time
// to ours ("x_slower_than_ours" above 1 means we are faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/files.h"
#include "platform/il/module.h"

namespace {

const char* kImage = "/usr/lib/mono/4.5/mscorlib.dll";
double g_oursMs = 0;

void BM_IlReadWrite_Ours(benchmark::State& state) {
    vesk::SharedBytes image = vesk::Share(vesk::core::ReadFile(kImage));
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto module = vesk::il::Module::Read(image);
        vesk::Bytes out = module->Write();
        benchmark::DoNotOptimize(out.data());
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    g_oursMs = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image->size()));
}

// The same with every method body decoded first, so that each is encoded
// again (and found unchanged) instead of copied straight through.
void BM_IlReadDecodeWrite_Ours(benchmark::State& state) {
    vesk::SharedBytes image = vesk::Share(vesk::core::ReadFile(kImage));
    for (auto _ : state) {
        auto module = vesk::il::Module::Read(image);
        for (auto& m : module->MethodStore())
            if (m->HasBody()) m->Body();
        vesk::Bytes out = module->Write();
        benchmark::DoNotOptimize(out.data());
    }
}

double PeerMs(const char* peer) {
    std::string command = std::string("MONO_PATH=") + VESK_IL_PEER_PATH + " mono " + VESK_IL_PEER + " " + peer + " " + kImage + " 3";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[128] = {};
    double ms = 0;
    if (fgets(line, sizeof line, pipe)) ms = std::strtod(line, nullptr);
    pclose(pipe);
    return ms;
}

void BM_IlReadWrite_Peer(benchmark::State& state, const char* peer) {
    double ms = 0;
    for (auto _ : state) {
        ms = PeerMs(peer);
        state.SetIterationTime(ms / 1000.0);
    }
    if (ms <= 0) state.SkipWithError("the peer did not run");
    if (g_oursMs > 0) state.counters["x_slower_than_ours"] = ms / g_oursMs;
}

BENCHMARK(BM_IlReadWrite_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IlReadDecodeWrite_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_IlReadWrite_Peer, cecil, "cecil")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_IlReadWrite_Peer, dnlib, "dnlib")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
