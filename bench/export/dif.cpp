// Cost of writing a world as interchange text: n bodies, each with a box
// geom, chained by hinges with stops and motors, written to the null device
// so that the figure is the formatting itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <zarvo/zarvo.h>

namespace {

struct ChainWorld {
    dWorldID world;
    dSpaceID space;

    explicit ChainWorld(int n) {
        dInitZARVO();
        world = dWorldCreate();
        space = dHashSpaceCreate(nullptr);
        dWorldSetGravity(world, 0, -9.81, 0);
        dBodyID prev = nullptr;
        for (int i = 0; i < n; ++i) {
            dBodyID b = dBodyCreate(world);
            dBodySetPosition(b, 0.3 * i, 1.0 + 0.01 * i, 0);
            dBodySetLinearVel(b, 0.1 * i, 0, 0.25);
            dGeomID g = dCreateBox(space, 0.25, 0.25, 0.25);
            dGeomSetBody(g, b);
            dJointID j = dJointCreateHinge(world, nullptr);
            dJointAttach(j, b, prev);
            dJointSetHingeAnchor(j, 0.3 * i - 0.15, 1.0, 0);
            dJointSetHingeAxis(j, 0, 0, 1);
            dJointSetHingeParam(j, dParamLoStop, -0.5);
            dJointSetHingeParam(j, dParamHiStop, 0.5);
            prev = b;
        }
    }
    ~ChainWorld() {
        dSpaceDestroy(space);
        dWorldDestroy(world);
        dCloseZARVO();
    }
};

void BM_ExportChain(benchmark::State& state) {
    ChainWorld scene(int(state.range(0)));
    FILE* f = std::fopen("/dev/null", "w");
    for (auto _ : state)
        dWorldExportDIF(scene.world, f, "");
    std::fclose(f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportChain)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
