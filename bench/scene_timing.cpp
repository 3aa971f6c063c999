// The benchmark scenes under Google Benchmark. One benchmark iteration is one
// whole 600-frame run of a freshly built scene (construction not timed);
// every frame is timed on its own and the counters report the median and
// 95th percentile in milliseconds per frame, the mean time of each stage,
// with the sanity figures of the run's last state. The standard scenes take
// one step per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <zarvo/zarvo.h>

#include "scenes.h"

namespace {

constexpr int kSteps = 600;

struct LibraryScope {
    LibraryScope() { dInitZARVO(); }
    ~LibraryScope() { dCloseZARVO(); }
};

void runScene(benchmark::State& state, const char* name, zscene::Stepper stepper) {
    static LibraryScope library;
    zscene::Options opt;
    opt.stepper = stepper;
    opt.iterations = int(state.range(0));
    opt.substeps = int(state.range(1));
    opt.warmStart = double(state.range(2));
    zscene::Timing last;
    zscene::Sanity sanity;
    zscene::StageTimes stages;
    for (auto _ : state) {
        state.PauseTiming();
        dRandSetSeed(0);
        std::unique_ptr<zscene::Scene> scene(zscene::makeScene(name, opt));
        state.ResumeTiming();
        last = zscene::run(*scene, kSteps);
        state.PauseTiming();
        sanity = scene->sanity();
        stages = scene->stageTimes();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = last.median();
    state.counters["p95_ms"] = last.p95();
    if (stages.frames > 0) {
        state.counters["collision_ms"] = stages.collision / stages.frames;
        state.counters["step_ms"] = stages.step / stages.frames;
    }
    state.counters["enabled"] = sanity.enabled;
    state.counters["max_y"] = sanity.maxY;
    state.counters["mean_y"] = sanity.meanY;
    state.counters["min_y"] = sanity.minY;
    state.counters["max_speed"] = sanity.maxSpeed;
    if (sanity.stacks >= 0) {
        state.counters["stacks_standing"] = sanity.stacksStanding;
        state.counters["stack_drift"] = sanity.stackDrift;
    }
    if (sanity.topDrift >= 0) state.counters["top_drift"] = sanity.topDrift;
    if (sanity.maxJointGap >= 0) state.counters["joint_gap"] = sanity.maxJointGap;
}

void BM_QuickPile(benchmark::State& s) {
    runScene(s, "pile", zscene::Stepper::Quick);
}
void BM_QuickPyramid(benchmark::State& s) {
    runScene(s, "pyramid", zscene::Stepper::Quick);
}
void BM_QuickChain(benchmark::State& s) {
    runScene(s, "chain", zscene::Stepper::Quick);
}
void BM_DirectChain(benchmark::State& s) {
    runScene(s, "chain", zscene::Stepper::Direct);
}
void BM_QuickHeavy(benchmark::State& s) {
    runScene(s, "heavy", zscene::Stepper::Quick);
}
void BM_DirectHeavy(benchmark::State& s) {
    runScene(s, "heavy", zscene::Stepper::Direct);
}

} // namespace

// The arguments are the iterative stepper's sweep count (ignored by the
// direct stepper), the steps per frame (one for the standard scenes, and the
// fewest with which each scene meets its criteria without warm starting) and
// the warm start ratio (0 or 1): 10 sweeps warm started is the setting of
// the warm start's criteria.
template <int kSubsteps> void frameArgs(benchmark::internal::Benchmark* b) {
    b->Args({10, 1, 0})->Args({20, 1, 0})->Args({20, kSubsteps, 0})->Args({10, 1, 1});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_QuickPile)->Apply(frameArgs<2>);
BENCHMARK(BM_QuickPyramid)->Apply(frameArgs<2>);
BENCHMARK(BM_QuickChain)->Apply(frameArgs<4>);
BENCHMARK(BM_QuickHeavy)
    ->Args({10, 1, 1})
    ->Args({20, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectChain)
    ->Args({20, 1, 0})
    ->Args({20, 4, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectHeavy)->Args({20, 1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
