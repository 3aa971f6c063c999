// Heightfield collision on a rolling terrain: a small sphere (one or two
// cells, plane pass only), a box spanning several cells (plane and vertex
// passes) and a downward ray. Items are collide calls.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/shapes.h"

namespace {

// Times one shape against a wavy heightfield with y up, moving the shape to another spot on each
// iteration. The scene object fills the samples, builds the field data and wraps it in a geom; its
// destructor undoes this in reverse, the geom before the data it refers to. The timing loop takes
// ownership of the shape passed in and destroys it at the end.
struct Scene {
    std::vector<double> samples;
    dHeightfieldDataID data;
    dGeomID terrain;
    explicit Scene() {
        dInitZARVO();
        const int n = 129;
        samples.resize(n * n);
        // Samples are stored row by row, i running fastest, with heights between -0.5 and 0.5.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                samples[i + j * n] = 0.5 * std::sin(i * 0.3) * std::cos(j * 0.2);
        data = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildDouble(data, samples.data(), 0, 64, 64, n, n, 1, 0, 0, 0);
        terrain = dCreateHeightfield(nullptr, data, 1);
    }
    ~Scene() {
        dGeomDestroy(terrain);
        dGeomHeightfieldDataDestroy(data);
        dCloseZARVO();
    }
};

void run(benchmark::State& state, dGeomID o, double y, bool isRay) {
    Scene scene;
    fx::Rng rng(3);
    // The spots are drawn before timing starts, so random number generation stays out of the
    // measurement.
    std::vector<dReal> xs(256), zs(256);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = rng.uniform(-25, 25);
        zs[i] = rng.uniform(-25, 25);
    }
    dContactGeom c[16];
    size_t i = 0;
    long contacts = 0;
    for (auto _ : state) {
        // Placing the shape is part of the timed work. A ray starts at height 2 and ignores y;
        // with its length of 5 it reaches -3, below the lowest terrain.
        if (isRay)
            dGeomRaySet(o, xs[i], 2, zs[i], 0, -1, 0);
        else
            dGeomSetPosition(o, xs[i], y, zs[i]);
        i = (i + 1) % xs.size();
        contacts += dCollide(scene.terrain, o, 16, c, sizeof(dContactGeom));
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["contacts/call"] = double(contacts) / double(state.iterations());
    dGeomDestroy(o);
}

void BM_HeightfieldSmallSphere(benchmark::State& state) {
    run(state, dCreateSphere(nullptr, 0.3), 0.4, false);
}
void BM_HeightfieldBox(benchmark::State& state) {
    dGeomID box = dCreateBox(nullptr, 2, 0.6, 1.5);
    dReal R[12];
    fx::axisAngle(R, 0.3, 1, 0.2, 0.6);
    dGeomSetRotation(box, R);
    run(state, box, 0.3, false);
}
void BM_HeightfieldRay(benchmark::State& state) {
    run(state, dCreateRay(nullptr, 5), 0, true);
}

BENCHMARK(BM_HeightfieldSmallSphere);
BENCHMARK(BM_HeightfieldBox);
BENCHMARK(BM_HeightfieldRay);

} // namespace
