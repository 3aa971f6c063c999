// Capsule and cylinder contact generation through dCollide on random
// touching pairs: items are contacts produced, so the rate reads as contacts
// per second; pairs/s counts the calls.
#include <benchmark/benchmark.h>

#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/shapes.h"

namespace {

// Times dCollide between two chosen kinds of shape, over 1024 random pairs that give at least one
// contact. The enum values travel through the benchmark arguments as integers and are cast back to
// pick the shapes. The constructor of the pair list makes and tests candidates with the library
// already started, the timed loop sweeps the surviving pairs, and the destructor frees them before
// closing the library.
enum Shape { kCapsule, kCylinder, kSphere, kBox, kPlane, kRay };

dGeomID make(Shape s, fx::Rng& rng, double spread) {
    dGeomID g = nullptr;
    switch (s) {
    case kCapsule: g = dCreateCapsule(nullptr, rng.uniform(0.1, 0.6), rng.uniform(0.2, 1.5)); break;
    case kCylinder: g = dCreateCylinder(nullptr, rng.uniform(0.1, 0.6), rng.uniform(0.2, 1.5)); break;
    case kSphere: g = dCreateSphere(nullptr, rng.uniform(0.1, 0.6)); break;
    case kBox:
        g = dCreateBox(nullptr, rng.uniform(0.3, 1.5), rng.uniform(0.3, 1.5), rng.uniform(0.3, 1.5));
        break;
    case kPlane: {
        dVector3 n;
        rng.unit(n);
        // A plane is fully given by its normal and offset, so it returns before the position and
        // rotation below; spread has no effect on it.
        return dCreatePlane(nullptr, n[0], n[1], n[2], rng.uniform(-0.3, 0.3));
    }
    case kRay: {
        g = dCreateRay(nullptr, 3);
        dVector3 p, d;
        rng.vec(p, -2, 2);
        rng.unit(d);
        // Aim near the origin so that most rays hit.
        dVector3 to;
        rng.vec(to, -0.3, 0.3);
        for (int i = 0; i < 3; ++i)
            d[i] = to[i] - p[i];
        // The ray gets its start and direction here and returns early, because the random pose
        // below would undo the aim.
        dGeomRaySet(g, p[0], p[1], p[2], d[0], d[1], d[2]);
        return g;
    }
    }
    dVector3 p;
    rng.vec(p, -spread, spread);
    dMatrix3 R;
    rng.rotation(R);
    dGeomSetPosition(g, p[0], p[1], p[2]);
    dGeomSetRotation(g, R);
    return g;
}

struct Pairs {
    std::vector<dGeomID> a, b;
    Pairs(Shape s1, Shape s2, int n) {
        dInitZARVO();
        fx::Rng rng(91);
        dContactGeom c[16];
        while (int(a.size()) < n) {
            // The first shape stays close to the origin and the second strays further, which
            // varies the overlap while keeping many candidates in touch.
            dGeomID g1 = make(s1, rng, 0.1), g2 = make(s2, rng, 0.6);
            // The collider itself decides which pairs are kept, so a pair without contacts must
            // have both its geoms destroyed before the next draw.
            if (dCollide(g1, g2, 16, c, sizeof(dContactGeom)) > 0) {
                a.push_back(g1);
                b.push_back(g2);
            } else {
                dGeomDestroy(g1);
                dGeomDestroy(g2);
            }
        }
    }
    ~Pairs() {
        for (dGeomID g : a)
            dGeomDestroy(g);
        for (dGeomID g : b)
            dGeomDestroy(g);
        dCloseZARVO();
    }
};

// range(0), range(1): the two shapes; range(2): room for contacts.
void BM_Collide(benchmark::State& state) {
    Pairs pairs(Shape(state.range(0)), Shape(state.range(1)), 1024);
    // The flags carry only the room for contacts, which must stay within the 16 entries of the
    // array below; the largest registered is 8.
    const int flags = int(state.range(2));
    dContactGeom contacts[16];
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
BENCHMARK(BM_Collide)
    ->ArgNames({"a", "b", "room"})
    ->Args({kCapsule, kSphere, 1})
    ->Args({kCapsule, kBox, 1})
    ->Args({kCapsule, kCapsule, 2})
    ->Args({kCapsule, kPlane, 2})
    ->Args({kCylinder, kSphere, 1})
    ->Args({kCylinder, kPlane, 4})
    ->Args({kCylinder, kBox, 8})
    ->Args({kRay, kCapsule, 1})
    ->Args({kRay, kCylinder, 1});

} // namespace
