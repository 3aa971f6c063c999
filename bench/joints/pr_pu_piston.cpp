// Stepping cost of the PR, PU and piston joints with the direct stepper, and
// the cost of their readings.
#include <benchmark/benchmark.h>

#include <zarvo/zarvo.h>

namespace {

struct World {
    dWorldID w;
    World() {
        dInitZARVO();
        w = dWorldCreate();
        dWorldSetGravity(w, 0, 0, -9.81);
    }
    ~World() {
        dWorldDestroy(w);
        dCloseZARVO();
    }
};

dBodyID makeBox(dWorldID w, dReal x, dReal y, dReal z, dReal side) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, 1, side, side, side);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
}

enum Kind { kPR, kPU, kPiston };

// A chain of n boxes hanging from the world, each link joined to the one
// above by a joint of the given kind with stops and a weak motor on its
// slide, swinging and sliding under gravity: one island.
void chain(benchmark::State& state, Kind kind) {
    const int n = int(state.range(0));
    World s;
    const dReal link = 0.3;
    dBodyID prev = nullptr;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeBox(s.w, link * (i + 0.5), 0, 10, 0.1);
        const dReal ax = link * i;
        dJointID j = nullptr;
        switch (kind) {
        case kPR:
            j = dJointCreatePR(s.w, nullptr);
            dJointAttach(j, b, prev);
            dJointSetPRAnchor(j, ax, 0, 10);
            dJointSetPRAxis1(j, 1, 0, 0);
            dJointSetPRAxis2(j, 0, 1, 0);
            dJointSetPRParam(j, dParamLoStop, -0.05);
            dJointSetPRParam(j, dParamHiStop, 0.05);
            dJointSetPRParam(j, dParamFMax, 0.5);
            break;
        case kPU:
            j = dJointCreatePU(s.w, nullptr);
            dJointAttach(j, b, prev);
            dJointSetPUAnchor(j, ax, 0, 10);
            dJointSetPUAxis1(j, 0, 1, 0);
            dJointSetPUAxis2(j, 0, 0, 1);
            dJointSetPUAxisP(j, 1, 0, 0);
            dJointSetPUParam(j, dParamLoStop3, -0.05);
            dJointSetPUParam(j, dParamHiStop3, 0.05);
            dJointSetPUParam(j, dParamFMax3, 0.5);
            break;
        case kPiston:
            // Alternate the axis so that the chain can still fold.
            j = dJointCreatePiston(s.w, nullptr);
            dJointAttach(j, b, prev);
            dJointSetPistonAnchor(j, ax, 0, 10);
            if (i % 2)
                dJointSetPistonAxis(j, 0, 1, 0);
            else
                dJointSetPistonAxis(j, 1, 0, 0);
            dJointSetPistonParam(j, dParamLoStop, -0.05);
            dJointSetPistonParam(j, dParamHiStop, 0.05);
            dJointSetPistonParam(j, dParamFMax, 0.5);
            break;
        }
        prev = b;
    }
    for (int i = 0; i < 30; ++i)
        dWorldStep(s.w, 1.0 / 240);
    for (auto _ : state)
        dWorldStep(s.w, 1.0 / 240);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PRChain(benchmark::State& state) {
    chain(state, kPR);
}
void BM_PUChain(benchmark::State& state) {
    chain(state, kPU);
}
void BM_PistonChain(benchmark::State& state) {
    chain(state, kPiston);
}
BENCHMARK(BM_PRChain)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PUChain)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PistonChain)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// The readings a controller takes every frame: both PU angles and the
// position and its rate.
void BM_PUReadings(benchmark::State& state) {
    World s;
    dBodyID a = makeBox(s.w, 0, 0, 0, 0.2);
    dBodyID b = makeBox(s.w, 0.3, 0.1, -0.2, 0.2);
    dJointID j = dJointCreatePU(s.w, nullptr);
    dJointAttach(j, a, b);
    dJointSetPUAnchor(j, 0.1, 0, 0);
    dBodySetAngularVel(b, 0.3, -0.2, 0.5);
    for (auto _ : state) {
        dReal a1, a2;
        dJointGetPUAngles(j, &a1, &a2);
        benchmark::DoNotOptimize(a1 + a2 + dJointGetPUPosition(j) + dJointGetPUPositionRate(j));
    }
}
BENCHMARK(BM_PUReadings);

} // namespace
