// The fast iterative stepper on a chain of ball-jointed spheres hanging from
// the static environment: time per world step for several chain lengths and
// sub-step counts (cost should grow linearly in both). Also the cost of the
// timing primitives themselves.
#include <benchmark/benchmark.h>

#include <string>

#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

#include "fixtures/hanging_chain.h"

namespace {

void BM_StepFastChain(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    const int substeps = static_cast<int>(state.range(1));
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81);
    zb::makeHangingChain(w, links);
    for (int i = 0; i < 10; ++i)
        dWorldStepFast1(w, 0.01, substeps);

    for (auto _ : state)
        dWorldStepFast1(w, 0.01, substeps);
    state.SetLabel(std::to_string(links) + " joints x " + std::to_string(substeps) + " sub-steps");
    state.counters["joint_solves/s"] =
        benchmark::Counter(double(links) * substeps, benchmark::Counter::kIsIterationInvariantRate);
    dWorldDestroy(w);
}

BENCHMARK(BM_StepFastChain)
    ->Args({10, 10})
    ->Args({200, 1})
    ->Args({200, 10})
    ->Args({200, 40})
    ->Args({2000, 10})
    ->Unit(benchmark::kMillisecond);

void BM_StopwatchStartStop(benchmark::State& state) {
    dStopwatch s;
    dStopwatchReset(&s);
    for (auto _ : state) {
        dStopwatchStart(&s);
        dStopwatchStop(&s);
    }
    benchmark::DoNotOptimize(dStopwatchTime(&s));
}
BENCHMARK(BM_StopwatchStartStop);

void BM_TimerEvent(benchmark::State& state) {
    for (auto _ : state) {
        dTimerStart("start");
        dTimerNow("event");
        dTimerEnd();
    }
}
BENCHMARK(BM_TimerEvent);

} // namespace
