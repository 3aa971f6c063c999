// Broad phase: dSpaceCollide over unit boxes scattered so that each has a few
// neighbours, hash space against simple space.
#include <benchmark/benchmark.h>

#include <zarvo/zarvo.h>

#include "fixtures/box_scatter.h"

namespace {

void run(benchmark::State& state, bool hash, bool moving) {
    const int n = int(state.range(0));
    zb::BoxScatter scene(n);
    scene.space = hash ? dHashSpaceCreate(nullptr) : dSimpleSpaceCreate(nullptr);
    scene.fill(n);
    zb::collideLoop(state, scene, moving);
}

void BM_HashSpace(benchmark::State& s) {
    run(s, true, false);
}
void BM_HashSpaceMoving(benchmark::State& s) {
    run(s, true, true);
}
void BM_SimpleSpace(benchmark::State& s) {
    run(s, false, false);
}

} // namespace

BENCHMARK(BM_HashSpace)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashSpaceMoving)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// All pairs: 100,000 boxes would be 5e9 box tests per call.
BENCHMARK(BM_SimpleSpace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
