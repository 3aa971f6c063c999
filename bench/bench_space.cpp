// Broad phase: dSpaceCollide over unit boxes scattered so that each has a few
// neighbours, hash space against simple space.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

struct Scene {
    dSpaceID space = nullptr;
    std::vector<dGeomID> boxes;
    std::mt19937 rng{2024};
    double extent = 0;

    Scene(bool hash, int n) {
        dInitZARVO();
        space = hash ? dHashSpaceCreate(nullptr) : dSimpleSpaceCreate(nullptr);
        // About three overlapping neighbours per box: n (2s)^3 / L^3 = 3, s = 1.
        extent = std::cbrt(8.0 * n / 3.0);
        std::uniform_real_distribution<double> pos(0, extent), side(0.5, 1.5);
        for (int i = 0; i < n; ++i) {
            dGeomID b = dCreateBox(space, side(rng), side(rng), side(rng));
            dGeomSetPosition(b, pos(rng), pos(rng), pos(rng));
            dQuaternion q;
            dQFromAxisAndAngle(q, pos(rng) - extent / 2, pos(rng) - extent / 2, 1, pos(rng));
            dGeomSetQuaternion(b, q);
            boxes.push_back(b);
        }
    }
    ~Scene() {
        dSpaceDestroy(space);
        dCloseZARVO();
    }
    // Moves every tenth box a little, as a step of a simulation would.
    void jiggle(int frame) {
        std::uniform_real_distribution<double> d(-0.05, 0.05);
        for (size_t i = size_t(frame % 10); i < boxes.size(); i += 10) {
            const dReal* p = dGeomGetPosition(boxes[i]);
            dGeomSetPosition(boxes[i], p[0] + d(rng), p[1] + d(rng), p[2] + d(rng));
        }
    }
};

void countPair(void* data, dGeomID, dGeomID) {
    ++*static_cast<long long*>(data);
}

void run(benchmark::State& state, bool hash, bool moving) {
    const int n = int(state.range(0));
    Scene scene(hash, n);
    long long pairs = 0;
    dSpaceCollide(scene.space, &pairs, &countPair); // first pass: boxes computed, scratch sized
    int frame = 0;
    for (auto _ : state) {
        if (moving) {
            state.PauseTiming();
            scene.jiggle(frame++);
            state.ResumeTiming();
        }
        pairs = 0;
        dSpaceCollide(scene.space, &pairs, &countPair);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = double(pairs);
    state.counters["boxes"] = n;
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
