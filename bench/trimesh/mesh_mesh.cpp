// Trimesh against trimesh through dCollide: two closed box meshes face on
// face, and two tessellated wavy sheets crossing each other.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

// Times dCollide between two triangle meshes held in fixed poses. The helpers fill a mesh's vertex
// and index arrays and then build the library data from them; each benchmark wraps two such meshes
// in geoms and collides them repeatedly. Geoms are destroyed first, then the mesh data through the
// destructors, and the library closes last.
struct Mesh {
    std::vector<dReal> verts; // four per vertex
    std::vector<dTriIndex> idx;
    dTriMeshDataID data = nullptr;
    void build() {
        data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(data, verts.data(), int(verts.size() / 4), idx.data(), int(idx.size()));
    }
    ~Mesh() {
        if (data) dGeomTriMeshDataDestroy(data);
    }
};

void boxMesh(Mesh& m, dReal lx, dReal ly, dReal lz) {
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 is
        // therefore (+x, -y, +z).
        m.verts.push_back((i & 1) ? lx / 2 : -lx / 2);
        m.verts.push_back((i & 2) ? ly / 2 : -ly / 2);
        m.verts.push_back((i & 4) ? lz / 2 : -lz / 2);
        m.verts.push_back(0);
    }
    // Two triangles per face, in the order -x, +x, -y, +y, -z, +z, wound counter-clockwise seen
    // from outside.
    const dTriIndex t[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                             2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    m.idx.assign(t, t + 36);
    // The build comes last because it passes on the array pointers and sizes as they stand at that
    // moment.
    m.build();
}

// An n x n grid over [-1, 1]^2 with height amp * sin(3x) * cos(3y): 2n^2
// triangles.
void wavySheet(Mesh& m, int n, dReal amp) {
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            // The factor 2.0 keeps the division in floating point: with n = 10 the vertices lie
            // 0.2 apart.
            const dReal x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n;
            m.verts.push_back(x);
            m.verts.push_back(y);
            m.verts.push_back(amp * std::sin(3 * x) * std::cos(3 * y));
            m.verts.push_back(0);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const dTriIndex a = dTriIndex(j * (n + 1) + i), b = a + 1, c = a + dTriIndex(n + 1), d = c + 1;
            const dTriIndex t[6] = {a, b, d, a, d, c};
            m.idx.insert(m.idx.end(), t, t + 6);
        }
    m.build();
}

void BM_BoxMeshesFaceOnFace(benchmark::State& state) {
    dInitZARVO();
    {
        // The inner block makes both meshes release their data before the library is closed below.
        Mesh big, small;
        boxMesh(big, 1, 1, 1);
        boxMesh(small, 0.6, 0.6, 0.4);
        dGeomID a = dCreateTriMesh(nullptr, big.data, nullptr, nullptr, nullptr);
        dGeomID b = dCreateTriMesh(nullptr, small.data, nullptr, nullptr, nullptr);
        // The small box reaches down to 0.6 - 0.2 = 0.4 while the big one ends at 0.5, so they
        // overlap by 0.1, with the small footprint wholly inside the big face.
        dGeomSetPosition(b, 0, 0, 0.6);
        dContactGeom c[16];
        for (auto _ : state) benchmark::DoNotOptimize(dCollide(a, b, 16, c, sizeof(dContactGeom)));
        dGeomDestroy(a);
        dGeomDestroy(b);
    }
    dCloseZARVO();
}
BENCHMARK(BM_BoxMeshesFaceOnFace);

void BM_WavySheetsCrossing(benchmark::State& state) {
    dInitZARVO();
    {
        Mesh s1, s2;
        const int n = int(state.range(0));
        wavySheet(s1, n, 0.2);
        wavySheet(s2, n, 0.2);
        dGeomID a = dCreateTriMesh(nullptr, s1.data, nullptr, nullptr, nullptr);
        dGeomID b = dCreateTriMesh(nullptr, s2.data, nullptr, nullptr, nullptr);
        dMatrix3 R;
        dRFromAxisAndAngle(R, 0, 0, 1, 0.7);
        dGeomSetRotation(b, R);
        // The turn and this small shift keep the two equal sheets from coinciding, so their waves
        // cut through each other.
        dGeomSetPosition(b, 0.05, -0.03, 0.02);
        std::vector<dContactGeom> c(4096);
        int n1 = 0;
        for (auto _ : state) {
            n1 = dCollide(a, b, int(c.size()), c.data(), sizeof(dContactGeom));
            benchmark::DoNotOptimize(n1);
        }
        // The count comes from the last call; the poses do not change between iterations. It
        // cannot exceed the 4096 entries offered.
        state.counters["contacts"] = n1;
        state.counters["triangles"] = 2.0 * n * n;
        dGeomDestroy(a);
        dGeomDestroy(b);
    }
    dCloseZARVO();
}
BENCHMARK(BM_WavySheetsCrossing)->Arg(10)->Arg(30);

} // namespace
