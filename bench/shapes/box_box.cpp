// Box-box contact generation through dCollide on random overlapping pairs:
// items are contacts produced, so the rate reads as contacts per second.
#include <benchmark/benchmark.h>

#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/shapes.h"

namespace {

// Times dCollide over 1024 box pairs that are known to touch. The constructor starts the library
// and draws boxes until enough overlapping pairs are stored; each timed iteration then sweeps the
// whole list, and the destructor frees the geoms before closing the library. Entries a[i] and b[i]
// belong together, so both lists must grow in step.
struct Pairs {
    std::vector<dGeomID> a, b;
    explicit Pairs(int n) {
        dInitZARVO();
        fx::Rng rng(77);
        while (int(a.size()) < n) {
            const fx::Box ba = fx::randomBox(rng, 0, 0.5, 1.5);
            const fx::Box bb = fx::randomBox(rng, 0.8, 0.5, 1.5);
            // The overlap test works on the plain box data, before either geom exists, so a
            // rejected pair leaves nothing to destroy.
            if (!dBoxTouchesBox(ba.pos, ba.R, ba.side, bb.pos, bb.R, bb.side)) continue;
            a.push_back(make(ba));
            b.push_back(make(bb));
        }
    }
    ~Pairs() {
        for (dGeomID g : a)
            dGeomDestroy(g);
        for (dGeomID g : b)
            dGeomDestroy(g);
        dCloseZARVO();
    }
    static dGeomID make(const fx::Box& x) {
        dGeomID g = dCreateBox(nullptr, x.side[0], x.side[1], x.side[2]);
        dGeomSetPosition(g, x.pos[0], x.pos[1], x.pos[2]);
        dGeomSetRotation(g, x.R);
        return g;
    }
};

// range(0): room for contacts; range(1): 1 to add CONTACTS_UNIMPORTANT.
void BM_CollideBoxBox(benchmark::State& state) {
    Pairs pairs(1024);
    // The room for contacts and the option share one flags word; the room must not exceed the 8
    // entries of contacts.
    const int flags = int(state.range(0)) | (state.range(1) ? int(CONTACTS_UNIMPORTANT) : 0);
    dContactGeom contacts[8];
    int64_t made = 0, calls = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < pairs.a.size(); ++i) {
            made += dCollide(pairs.a[i], pairs.b[i], flags, contacts, sizeof(dContactGeom));
            benchmark::DoNotOptimize(contacts);
        }
        calls += int64_t(pairs.a.size());
    }
    state.SetItemsProcessed(made);
    state.counters["pairs/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollideBoxBox)->Args({4, 0})->Args({8, 0})->Args({1, 0})->Args({4, 1});

} // namespace
