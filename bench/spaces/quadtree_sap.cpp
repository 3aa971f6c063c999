// Broad phase: dSpaceCollide of the sweep-and-prune and quadtree spaces over
// the scattered unit boxes of simple_hash.cpp (same scene, same seed), next
// to the hash space; static, and with every tenth box moved a little per
// call.
#include <benchmark/benchmark.h>

#include <zarvo/zarvo.h>

#include "fixtures/box_scatter.h"

namespace {

enum Kind { kHash, kSap, kQuadTree };

void run(benchmark::State& state, Kind kind, bool moving) {
    const int n = int(state.range(0));
    const int depth = state.range(1) >= 0 ? int(state.range(1)) : 0;
    zb::BoxScatter scene(n);
    const double extent = scene.extent;
    if (kind == kHash) {
        scene.space = dHashSpaceCreate(nullptr);
    } else if (kind == kSap) {
        scene.space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    } else {
        const dVector3 c = {extent / 2, extent / 2, extent / 2, 0}, e = {extent / 2, extent / 2, extent / 2, 0};
        scene.space = dQuadTreeSpaceCreate(nullptr, c, e, depth);
    }
    scene.fill(n);
    zb::collideLoop(state, scene, moving);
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
