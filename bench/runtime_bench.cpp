// An assembly image's road through a delegate that the boot stores in the
// bridge: C++ invokes a C# method, which calls the delegate bound to a C++
// function (the mod patcher's shape: image in, image out, here handed back
// unchanged), against a peer measured in the same run:
//   C++ -> C# -> delegate -> C++ and back   vs  one plain copy of the image
// The "x_peer" counter is our time divided by the peer's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "alternate_timing.h"
#include "core/files.h"
#include "platform/runtime/mono_interpreter.h"

namespace {

using namespace vesk;
using namespace vesk::runtime;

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
    Value result;
    Bytes copy;
    const vesk::bench::AlternateTimes times = vesk::bench::TimeAlternately(
        state, [&] { result = run->Invoke({image}); }, [&] { copy = *image; });
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(copy.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["x_peer"] = times.ours / times.peer;
}
BENCHMARK(BM_DelegateTransform)->Arg(64 << 10)->Arg(4 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
