// The tree library's colliders on a 20 000-triangle bumpy surface built as
// the engine builds it (no leaf nodes, not quantized): sphere, box and ray
// queries at random places, a coherent sphere that moves a little each
// query, and two crossing surfaces against each other. Items are queries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "QuirexColliders.h"

using namespace Quirex;

namespace {

struct Surface {
    std::vector<Point> verts;
    std::vector<IndexedTriangle> tris;
    MeshInterface mi;
    Model model;

    // n x n cells over [-50, 50]^2, two triangles each.
    Surface(int n, bool quantized = false) {
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++) {
                const float x = -50.0f + 100.0f * float(i) / float(n), y = -50.0f + 100.0f * float(j) / float(n);
                verts.push_back(Point(x, y, 3.0f * std::sin(0.2f * x) * std::cos(0.15f * y)));
            }
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const dTriIndex a = dTriIndex(j * (n + 1) + i), b = a + 1, c = a + dTriIndex(n + 1), d = c + 1;
                tris.push_back(IndexedTriangle(a, b, d));
                tris.push_back(IndexedTriangle(a, d, c));
            }
        mi.SetNbTriangles(udword(tris.size()));
        mi.SetNbVertices(udword(verts.size()));
        mi.SetPointers(tris.data(), verts.data());
        QUIREXCREATE c;
        c.mIMesh = &mi;
        c.mSettings.mRules = SPLIT_SPLATTER_POINTS | SPLIT_BEST_AXIS | SPLIT_GEOM_CENTER;
        c.mNoLeaf = true;
        c.mQuantized = quantized;
        model.Build(c);
    }
};

Surface& surface() {
    static Surface s(100);
    return s;
}

std::vector<Point> places(int n) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> xy(-45, 45), z(-2, 2);
    std::vector<Point> p;
    for (int i = 0; i < n; i++) p.push_back(Point(xy(gen), xy(gen), z(gen)));
    return p;
}

// Candidate triangles of a sphere of radius 1.5 from the leaf boxes alone,
// as the trimesh-sphere contact search asks for them.
void BM_SphereQuery(benchmark::State& state) {
    Surface& s = surface();
    const std::vector<Point> at = places(256);
    SphereCollider sc;
    sc.SetPrimitiveTests(state.range(0) != 0);
    SphereCache cache;
    size_t k = 0, found = 0;
    for (auto _ : state) {
        sc.Collide(cache, Sphere(at[k++ & 255], 1.5f), s.model);
        found += sc.GetNbTouchedPrimitives();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["tris/query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_SphereQuery)->Arg(0)->Arg(1);

// An oriented box of half-sizes (2, 1, 1.5) with the exact triangle test,
// as the trimesh-box contact search asks for it.
void BM_OBBQuery(benchmark::State& state) {
    Surface& s = surface();
    const std::vector<Point> at = places(256);
    std::vector<Matrix3x3> rot(256);
    std::mt19937 gen(6);
    std::uniform_real_distribution<float> ang(-3.14159f, 3.14159f);
    for (Matrix3x3& r : rot) {
        const float a = ang(gen), b = ang(gen);
        const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        r.Set(ca, sa, 0, -sa * cb, ca * cb, sb, sa * sb, -ca * sb, cb);
    }
    OBBCollider oc;
    OBBCache cache;
    size_t k = 0, nodes = 0, prims = 0, found = 0;
    for (auto _ : state) {
        const size_t i = k++ & 255;
        oc.Collide(cache, OBB(at[i], Point(2.0f, 1.0f, 1.5f), rot[i]), s.model);
        nodes += oc.GetNbVolumeBVTests();
        prims += oc.GetNbVolumePrimTests();
        found += oc.GetNbTouchedPrimitives();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["nodes/query"] = double(nodes) / double(state.iterations());
    state.counters["tri tests/query"] = double(prims) / double(state.iterations());
    state.counters["tris/query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_OBBQuery);

// A sphere that drifts by 0.01 per query with temporal coherence: most
// queries reuse the cached answer.
void BM_CoherentSphere(benchmark::State& state) {
    Surface& s = surface();
    SphereCollider sc;
    sc.SetTemporalCoherence(true);
    sc.SetPrimitiveTests(false);
    SphereCache cache;
    float x = -40.0f;
    for (auto _ : state) {
        x += 0.01f;
        if (x > 40.0f) x = -40.0f;
        sc.Collide(cache, Sphere(Point(x, 0.3f * x, 0.5f), 1.5f), s.model);
        benchmark::DoNotOptimize(sc.GetNbTouchedPrimitives());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CoherentSphere);

// Rays from above at random places, straight down or slanted, keeping the
// closest hit: range(0) 0 for unbounded rays, 1 for segments of length 20.
void BM_RayQuery(benchmark::State& state) {
    Surface& s = surface();
    const std::vector<Point> at = places(256);
    RayCollider rc;
    CollisionFaces faces;
    rc.SetDestination(&faces);
    rc.SetClosestHit(true);
    rc.SetCulling(false);
    if (state.range(0)) rc.SetMaxDist(20.0f);
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        const size_t i = k++ & 255;
        const Point o(at[i].x, at[i].y, 10.0f);
        Point d(0.3f * at[(i + 1) & 255].x / 45.0f, 0.3f * at[(i + 7) & 255].y / 45.0f, -1.0f);
        d.Normalize();
        rc.Collide(Ray(o, d), s.model);
        hits += faces.GetNbFaces();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RayQuery)->Arg(0)->Arg(1);

// Two 5 000-triangle surfaces, one turned by 90 degrees about x so that
// they cross along a line: all intersecting pairs.
void BM_TreeTree(benchmark::State& state) {
    static Surface a(50), b(50);
    Matrix4x4 w1;
    w1.Identity();
    w1.m[1][1] = 0.0f;
    w1.m[1][2] = 1.0f;
    w1.m[2][1] = -1.0f;
    w1.m[2][2] = 0.0f;
    AABBTreeCollider tc;
    BVTCache cache;
    cache.Model0 = &a.model;
    cache.Model1 = &b.model;
    size_t pairs = 0, boxes = 0, triBoxes = 0, triTris = 0;
    for (auto _ : state) {
        tc.Collide(cache, nullptr, &w1);
        pairs += tc.GetNbPairs();
        boxes += tc.GetNbBVBVTests();
        triBoxes += tc.GetNbBVPrimTests();
        triTris += tc.GetNbPrimPrimTests();
    }
    const double n = double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["pairs/query"] = double(pairs) / n;
    state.counters["box-box/query"] = double(boxes) / n;
    state.counters["tri-box/query"] = double(triBoxes) / n;
    state.counters["tri-tri/query"] = double(triTris) / n;
}
BENCHMARK(BM_TreeTree);

} // namespace
