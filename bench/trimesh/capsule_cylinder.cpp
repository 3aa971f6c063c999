// Capsules and cylinders resting on a rolling terrain mesh (64 x 64 quads,
// 8192 triangles) through dCollide: one iteration is one shape against the
// mesh; items are contacts produced, and candidates/call is the number of
// triangles the tree query hands to the per-triangle tests.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/shapes.h"

namespace {

// Times capsules or cylinders against a wavy triangle mesh with z up, one shape per iteration in
// rotation. The terrain object builds the mesh, then draws shapes near the surface and keeps those
// that touch it. The mesh reports its candidate triangles through a callback into a global
// counter, which the benchmark turns into an average per call.
constexpr int kGrid = 64;
constexpr double kCell = 0.5;

// Candidate triangles handed to the colliders, counted by the array callback.
int64_t g_candidates = 0;
void countCandidates(dGeomID, dGeomID, const int*, int n) { g_candidates += n; }

double terrainHeight(double x, double y) { return 0.4 * std::sin(0.3 * x) * std::cos(0.25 * y); }

struct Terrain {
    std::vector<dReal> verts;
    std::vector<dTriIndex> idx;
    dTriMeshDataID data;
    dGeomID mesh;
    std::vector<dGeomID> shapes;

    Terrain(bool cylinders, int count) {
        dInitZARVO();
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i) {
                // Vertices are centred on the origin, so the mesh spans -16 to 16 in x and y; the
                // fourth value pads each vertex.
                const double x = (i - kGrid / 2) * kCell, y = (j - kGrid / 2) * kCell;
                verts.insert(verts.end(), {x, y, terrainHeight(x, y), 0});
            }
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                // A row has 65 vertices, one more than its quads: at i = 0, j = 1 the corners are
                // a = 65, b = 66, c = 130, d = 131. Both triangles run counter-clockwise seen from
                // above.
                const dTriIndex a = j * (kGrid + 1) + i, b = a + 1, c = a + kGrid + 1, d = c + 1;
                idx.insert(idx.end(), {a, b, d, a, d, c});
            }
        data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(data, verts.data(), int(verts.size() / 4), idx.data(),
                                    int(idx.size()));
        dGeomTriMeshDataPreprocess(data);
        mesh = dCreateTriMesh(nullptr, data, nullptr, countCandidates, nullptr);

        fx::Rng rng(17);
        // This is 14.4, leaving 1.6 to the mesh edge; the longest capsule reaches at most 0.75 +
        // 0.5 = 1.25 from its centre, so no shape hangs over.
        const double half = 0.45 * kGrid * kCell;
        while (int(shapes.size()) < count) {
            const double r = rng.uniform(0.2, 0.5), len = rng.uniform(0.4, 1.5);
            dGeomID g = cylinders ? dCreateCylinder(nullptr, r, len) : dCreateCapsule(nullptr, r, len);
            dMatrix3 R;
            rng.rotation(R);
            const double x = rng.uniform(-half, half), y = rng.uniform(-half, half);
            dGeomSetRotation(g, R);
            dGeomSetPosition(g, x, y, terrainHeight(x, y) + rng.uniform(0.1, 0.5));
            dContactGeom c[16];
            // Only touching shapes are kept, so the loop runs until count of them are found.
            if (dCollide(mesh, g, 16, c, sizeof(dContactGeom)) > 0)
                shapes.push_back(g);
            else
                dGeomDestroy(g);
        }
    }
    ~Terrain() {
        // The shapes and the mesh geom go before the triangle data the mesh refers to, and the
        // library closes last.
        for (dGeomID g : shapes) dGeomDestroy(g);
        dGeomDestroy(mesh);
        dGeomTriMeshDataDestroy(data);
        dCloseZARVO();
    }
};

void run(benchmark::State& state, bool cylinders) {
    Terrain t(cylinders, 256);
    dContactGeom c[16];
    size_t i = 0;
    int64_t contacts = 0;
    // Building the terrain already ran dCollide on the mesh and so fed the counter; without this
    // reset those triangles would inflate the average.
    g_candidates = 0;
    for (auto _ : state) {
        const int n = dCollide(t.mesh, t.shapes[i], 16, c, sizeof(dContactGeom));
        benchmark::DoNotOptimize(c[0].depth);
        contacts += n;
        if (++i == t.shapes.size()) i = 0;
    }
    state.SetItemsProcessed(contacts);
    state.counters["candidates/call"] =
        benchmark::Counter(double(g_candidates), benchmark::Counter::kAvgIterations);
}

void BM_TrimeshCapsuleOnTerrain(benchmark::State& state) { run(state, false); }
void BM_TrimeshCylinderOnTerrain(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_TrimeshCapsuleOnTerrain);
BENCHMARK(BM_TrimeshCylinderOnTerrain);

} // namespace
