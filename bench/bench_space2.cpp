// Broad phase: dSpaceCollide of the sweep-and-prune and quadtree spaces over
// the scattered unit boxes of bench_space (same scene, same seed), next to
// the hash space; static, and with every tenth box moved a little per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

enum Kind { kHash, kSap, kQuadTree };

struct Scene {
    dSpaceID space = nullptr;
    std::vector<dGeomID> boxes;
    std::mt19937 rng{2024};
    double extent = 0;

    Scene(Kind kind, int n, int depth) {
        dInitZARVO();
        // About three overlapping neighbours per box: n (2s)^3 / L^3 = 3, s = 1.
        extent = std::cbrt(8.0 * n / 3.0);
        if (kind == kHash) {
            space = dHashSpaceCreate(nullptr);
        } else if (kind == kSap) {
            space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
        } else {
            const dVector3 c = {extent / 2, extent / 2, extent / 2, 0}, e = {extent / 2, extent / 2, extent / 2, 0};
            space = dQuadTreeSpaceCreate(nullptr, c, e, depth);
        }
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

void countPair(void* data, dGeomID, dGeomID) { ++*static_cast<long long*>(data); }

void run(benchmark::State& state, Kind kind, bool moving) {
    const int n = int(state.range(0));
    const int depth = state.range(1) >= 0 ? int(state.range(1)) : 0;
    Scene scene(kind, n, depth);
    long long pairs = 0;
    dSpaceCollide(scene.space, &pairs, &countPair); // first pass: boxes computed, memory sized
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

void BM_HashSpace(benchmark::State& s) { run(s, kHash, false); }
void BM_HashSpaceMoving(benchmark::State& s) { run(s, kHash, true); }
void BM_SapSpace(benchmark::State& s) { run(s, kSap, false); }
void BM_SapSpaceMoving(benchmark::State& s) { run(s, kSap, true); }
void BM_QuadTreeSpace(benchmark::State& s) { run(s, kQuadTree, false); }
void BM_QuadTreeSpaceMoving(benchmark::State& s) { run(s, kQuadTree, true); }

} // namespace

// Arguments: number of boxes, quadtree depth (-1: not a quadtree). The depths
// give leaves about two boxes wide (the region is 13.9 and 29.9 wide).
BENCHMARK(BM_HashSpace)->Args({1000, -1})->Args({10000, -1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashSpaceMoving)->Args({1000, -1})->Args({10000, -1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SapSpace)->Args({1000, -1})->Args({10000, -1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SapSpaceMoving)->Args({1000, -1})->Args({10000, -1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeSpace)->Args({1000, 3})->Args({10000, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeSpaceMoving)->Args({1000, 3})->Args({10000, 4})->Unit(benchmark::kMillisecond);
