// The world-side bookkeeping of a frame: contact joints created in a group,
// attached to bodies and emptied again; joints re-attached; bodies created
// and destroyed. None of these should allocate in steady state except body
// creation itself.
#include <benchmark/benchmark.h>

#include <vector>
#include <zarvo/zarvo.h>

namespace {

struct Bodies {
    dWorldID w = dWorldCreate();
    std::vector<dBodyID> b;
    explicit Bodies(int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(dBodyCreate(w));
    }
    ~Bodies() { dWorldDestroy(w); }
};

// One frame's contacts: range(0) joints over 1000 bodies, half of them
// against the static environment, then the group emptied.
void BM_ContactGroupFrame(benchmark::State& state) {
    const int n = int(state.range(0));
    Bodies s(1000);
    dJointGroupID group = dJointGroupCreate(0);
    dContact c{};
    c.surface.mode = dContactApprox1;
    c.surface.mu = 0.5;
    c.geom.normal[1] = 1;
    auto frame = [&] {
        for (int i = 0; i < n; ++i) {
            dJointID j = dJointCreateContact(s.w, group, &c);
            dBodyID b1 = s.b[(i * 7) % 1000];
            dBodyID b2 = (i & 1) ? s.b[(i * 13 + 1) % 1000] : nullptr;
            if (b1 == b2) b2 = nullptr;
            dJointAttach(j, b1, b2);
        }
        dJointGroupEmpty(group);
    };
    for (int i = 0; i < 10; ++i)
        frame();
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(state.iterations() * n);
    dJointGroupDestroy(group);
}
BENCHMARK(BM_ContactGroupFrame)->Arg(1000)->Arg(10000);

// Re-attaching one joint among a body's many: detach walks the lists.
void BM_JointReattach(benchmark::State& state) {
    const int perBody = int(state.range(0));
    Bodies s(3);
    std::vector<dJointID> js;
    for (int i = 0; i < perBody; ++i) {
        js.push_back(dJointCreateNull(s.w, nullptr));
        dJointAttach(js.back(), s.b[0], s.b[1]);
    }
    size_t k = 0;
    for (auto _ : state) {
        dJointID j = js[k];
        k = (k + 1) % js.size();
        dJointAttach(j, s.b[(k & 1) ? 0 : 2], s.b[1]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JointReattach)->Arg(4)->Arg(64);

// A body's whole life: creation with its defaults (two sample rings), one
// force, destruction.
void BM_BodyCreateDestroy(benchmark::State& state) {
    Bodies s(100);
    for (auto _ : state) {
        dBodyID b = dBodyCreate(s.w);
        dBodyAddForceAtRelPos(b, 1, 2, 3, 0.1, 0.2, 0.3);
        benchmark::DoNotOptimize(dBodyGetTorque(b));
        dBodyDestroy(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BodyCreateDestroy);

} // namespace
