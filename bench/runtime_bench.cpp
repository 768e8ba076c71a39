// An assembly image's road through a delegate that the boot stores in the
// bridge: C++ invokes a C# method, which calls the delegate bound to a C++
// function (the mod patcher's shape: image in, image out, here handed back
// unchanged), against a peer measured in the same run:
//   C++ -> C# -> delegate -> C++ and back   vs  one plain copy of the image
// The "x_peer" counter is our time divided by the peer's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "core/files.h"
#include "platform/runtime/mono_interpreter.h"

namespace {

using namespace vesk;
using namespace vesk::runtime;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Method> BoundTransform() {
    static std::shared_ptr<Method> run = [] {
        Interpreter& runtime = MonoInterpreter::Shared();
        std::string folder = VESK_RUNTIME_FIXTURES;
        runtime.LoadAssembly(core::ReadFile(folder + "/EngineAttributes.dll"));
        auto fixture = runtime.LoadAssembly(core::ReadFile(folder + "/RuntimeFixture.dll"));
        auto binary = fixture->GetType("Binary");
        auto field = binary->FindField("Transform");
        field->Set(runtime.CreateDelegate(*field->FieldType(), [](const std::vector<Value>& args) { return args.at(0); }));
        return binary->FindMethod("RunTransform");
    }();
    return run;
}

void BM_DelegateTransform(benchmark::State& state) {
    auto run = BoundTransform();
    auto size = static_cast<std::size_t>(state.range(0));
    SharedBytes image = Share(Bytes(size, 0x5a));
    double oursTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Value result = run->Invoke({image});
        auto t1 = Clock::now();
        Bytes copy(*image);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(copy.data());
        double a = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += a;
        peerTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["x_peer"] = oursTotal / peerTotal;
}
BENCHMARK(BM_DelegateTransform)->Arg(64 << 10)->Arg(4 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
