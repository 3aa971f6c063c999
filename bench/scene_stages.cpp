// The collision half of a pile frame, stage by stage, on the pile as it
// stands after 300 steps (5 s) of the standard scene, frozen there:
//   HashPass       every box marked moved (as a world step leaves them), then
//                  dSpaceCollide with a callback that only counts: cleaning
//                  (placements and boxes), the grid and the pair tests;
//   Pairs          dCollide on every pair that pass reports, room for 4
//                  contacts (box-box, and box-ground for the bottom layer);
//   ContactJoints  dJointCreateContact and dJointAttach for every contact
//                  those pairs give, then dJointGroupEmpty;
//   CollisionHalf  all of it as the scene's frame runs it: the pass with the
//                  scene's near callback, then the group emptied.
// The argument is the ground: 0 for the plane, 1 for the static box. Each
// iteration is one whole frame's worth of the stage.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>
#include <zarvo/zarvo.h>

#include "scenes.h"

namespace {

using zscene::kMaxContacts;

// Reads the scene's handles through member pointers named in a derived
// class, which protected access allows.
struct SceneAccess : zscene::Scene {
    static dWorldID world(const zscene::Scene& s) { return s.*(&SceneAccess::world_); }
    static dSpaceID space(const zscene::Scene& s) { return s.*(&SceneAccess::space_); }
    static dJointGroupID group(const zscene::Scene& s) { return s.*(&SceneAccess::contacts_); }
    static const std::vector<dBodyID>& bodies(const zscene::Scene& s) {
        return s.*(&SceneAccess::bodies_);
    }
};

struct Pair {
    dGeomID o1, o2;
};

struct Made {
    dContact contact;
    dBodyID b1, b2;
};

struct Frozen {
    std::unique_ptr<zscene::Scene> scene;
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID group = nullptr;
    std::vector<Pair> pairs;    // in the order the pass reports them
    std::vector<Made> contacts; // what those pairs give, in that order

    explicit Frozen(bool boxGround) {
        dInitZARVO();
        dRandSetSeed(0);
        zscene::Options opt;
        opt.ground = boxGround ? zscene::Ground::Box : zscene::Ground::Plane;
        scene.reset(zscene::makePile(opt));
        for (int i = 0; i < 300; ++i)
            scene->step();
        world = SceneAccess::world(*scene);
        space = SceneAccess::space(*scene);
        group = SceneAccess::group(*scene);
        markMoved();
        dSpaceCollide(space, this, &collect);
        dContact c[kMaxContacts];
        for (const Pair& p : pairs) {
            const int n = dCollide(p.o1, p.o2, kMaxContacts, &c[0].geom, sizeof(dContact));
            for (int i = 0; i < n; ++i) {
                zscene::sceneSurface(c[i]);
                contacts.push_back(Made{c[i], dGeomGetBody(p.o1), dGeomGetBody(p.o2)});
            }
        }
    }
    ~Frozen() {
        scene.reset();
        dCloseZARVO();
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    // What a world step leaves behind: every body's geoms moved.
    void markMoved() {
        for (dBodyID b : SceneAccess::bodies(*scene))
            for (dGeomID g = dBodyGetFirstGeom(b); g; g = dBodyGetNextGeom(g))
                dGeomMoved(g);
    }

    static void collect(void* data, dGeomID o1, dGeomID o2) {
        Frozen* f = static_cast<Frozen*>(data);
        if (!dGeomGetBody(o1) && !dGeomGetBody(o2)) return;
        f->pairs.push_back(Pair{o1, o2});
    }

    // The scene's own near callback.
    static void nearCallback(void* data, dGeomID o1, dGeomID o2) {
        Frozen* f = static_cast<Frozen*>(data);
        dBodyID b1 = dGeomGetBody(o1);
        dBodyID b2 = dGeomGetBody(o2);
        if (!b1 && !b2) return;
        dContact contact[kMaxContacts];
        const int n = dCollide(o1, o2, kMaxContacts, &contact[0].geom, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            zscene::sceneSurface(contact[i]);
            dJointID j = dJointCreateContact(f->world, f->group, &contact[i]);
            dJointAttach(j, b1, b2);
        }
    }
};

Frozen& frozen(bool boxGround) {
    static Frozen plane(false), box(true);
    return boxGround ? box : plane;
}

void countPair(void* data, dGeomID, dGeomID) {
    ++*static_cast<long long*>(data);
}

void BM_PileHashPass(benchmark::State& state) {
    Frozen& f = frozen(state.range(0) != 0);
    long long pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.markMoved();
        state.ResumeTiming();
        pairs = 0;
        dSpaceCollide(f.space, &pairs, &countPair);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = double(pairs);
}

void BM_PilePairs(benchmark::State& state) {
    Frozen& f = frozen(state.range(0) != 0);
    dContact c[kMaxContacts];
    long long made = 0;
    for (auto _ : state) {
        made = 0;
        for (const Pair& p : f.pairs) {
            made += dCollide(p.o1, p.o2, kMaxContacts, &c[0].geom, sizeof(dContact));
            benchmark::DoNotOptimize(c);
        }
    }
    state.counters["pairs"] = double(f.pairs.size());
    state.counters["contacts"] = double(made);
}

void BM_PileContactJoints(benchmark::State& state) {
    Frozen& f = frozen(state.range(0) != 0);
    for (auto _ : state) {
        for (const Made& m : f.contacts) {
            dJointID j = dJointCreateContact(f.world, f.group, &m.contact);
            dJointAttach(j, m.b1, m.b2);
        }
        dJointGroupEmpty(f.group);
    }
    state.counters["contacts"] = double(f.contacts.size());
}

void BM_PileCollisionHalf(benchmark::State& state) {
    Frozen& f = frozen(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.markMoved();
        state.ResumeTiming();
        dSpaceCollide(f.space, &f, &Frozen::nearCallback);
        dJointGroupEmpty(f.group);
    }
}

} // namespace

BENCHMARK(BM_PileHashPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PilePairs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PileContactJoints)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PileCollisionHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
