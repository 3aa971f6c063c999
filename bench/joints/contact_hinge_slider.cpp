// Stepping cost of the basic joint types and of contact joints, with the
// direct stepper (ms per step are the benchmark's reported times).
#include <benchmark/benchmark.h>

#include <zarvo/zarvo.h>

namespace {

struct World {
    dWorldID w;
    dJointGroupID group;
    World() {
        dInitZARVO();
        w = dWorldCreate();
        group = dJointGroupCreate(0);
        dWorldSetGravity(w, 0, 0, -9.81);
    }
    ~World() {
        dJointGroupDestroy(group);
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

// n boxes resting on the ground, each on four corner contacts made by hand
// every step (pyramid friction): creation, attachment, one step, emptying.
void BM_BoxesOnCornerContacts(benchmark::State& state) {
    const int n = int(state.range(0));
    World s;
    const dReal side = 0.5;
    dBodyID* boxes = new dBodyID[n];
    for (int i = 0; i < n; ++i)
        boxes[i] = makeBox(s.w, 1.0 * i, 0, side / 2, side);
    auto step = [&] {
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 4; ++k) {
                dVector3 corner;
                dBodyGetRelPointPos(boxes[i], (k & 1 ? 0.5 : -0.5) * side,
                                    (k & 2 ? 0.5 : -0.5) * side, -side / 2, corner);
                dContact c = {};
                c.surface.mode = dContactApprox1;
                c.surface.mu = 0.5;
                for (int a = 0; a < 3; ++a)
                    c.geom.pos[a] = corner[a];
                c.geom.normal[2] = 1;
                c.geom.depth = -corner[2];
                dJointAttach(dJointCreateContact(s.w, s.group, &c), boxes[i], nullptr);
            }
        }
        dWorldStep(s.w, 1.0 / 60);
        dJointGroupEmpty(s.group);
    };
    for (int i = 0; i < 60; ++i)
        step();
    for (auto _ : state)
        step();
    state.SetItemsProcessed(state.iterations() * n);
    delete[] boxes;
}
BENCHMARK(BM_BoxesOnCornerContacts)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// A chain of n boxes joined by hinges with stops, hanging from the world,
// swinging under gravity: one island of 5 or 6 rows per joint.
void BM_HingeChain(benchmark::State& state) {
    const int n = int(state.range(0));
    World s;
    const dReal link = 0.3;
    dBodyID prev = nullptr;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeBox(s.w, link * (i + 0.5), 0, 10, 0.1);
        dJointID j = dJointCreateHinge(s.w, nullptr);
        dJointAttach(j, b, prev);
        dJointSetHingeAnchor(j, link * i, 0, 10);
        dJointSetHingeAxis(j, 0, 1, 0);
        dJointSetHingeParam(j, dParamLoStop, -0.6);
        dJointSetHingeParam(j, dParamHiStop, 0.6);
        prev = b;
    }
    for (int i = 0; i < 60; ++i)
        dWorldStep(s.w, 1.0 / 60);
    for (auto _ : state)
        dWorldStep(s.w, 1.0 / 60);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HingeChain)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// n bodies each on a powered slider to the world (independent islands of
// six rows): the cost per joint without any coupling.
void BM_PoweredSliders(benchmark::State& state) {
    const int n = int(state.range(0));
    World s;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeBox(s.w, 1.0 * i, 0, 1, 0.2);
        dJointID j = dJointCreateSlider(s.w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetSliderAxis(j, 0, 0, 1);
        dJointSetSliderParam(j, dParamVel, 0.1);
        dJointSetSliderParam(j, dParamFMax, 100);
    }
    for (int i = 0; i < 60; ++i)
        dWorldStep(s.w, 1.0 / 60);
    for (auto _ : state)
        dWorldStep(s.w, 1.0 / 60);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoweredSliders)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
