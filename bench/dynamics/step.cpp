// A chain of ball-jointed spheres hanging from the static environment,
// advanced with the direct stepper: time per world step for 10, 50 and 200
// links (one island of 3 rows per link).
#include <benchmark/benchmark.h>

#include <string>

#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

#include "fixtures/hanging_chain.h"

namespace {

void BM_HangingChain(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81);
    zb::makeHangingChain(w, links);
    for (int i = 0; i < 10; ++i)
        dWorldStep(w, 0.01);

    for (auto _ : state)
        dWorldStep(w, 0.01);
    state.SetLabel(std::to_string(3 * links) + " rows");
    dWorldDestroy(w);
}

BENCHMARK(BM_HangingChain)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
