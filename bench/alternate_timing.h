#pragma once
// Times our code and its peer one after the other within every iteration,
// so that both see the same machine load, however busy the machine is.

#include <benchmark/benchmark.h>

#include <chrono>

namespace vesk::bench {

struct AlternateTimes {
    double ours = 0;  // seconds over all iterations
    double peer = 0;
};

// Our time is also handed to the framework as the iteration time, which it
// uses when the benchmark asks for manual timing.
template <class Ours, class Peer>
AlternateTimes TimeAlternately(benchmark::State& state, Ours&& ours, Peer&& peer) {
    using Clock = std::chrono::steady_clock;
    AlternateTimes times;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        peer();
        auto t2 = Clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        times.ours += a;
        times.peer += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    return times;
}

}  // namespace vesk::bench
