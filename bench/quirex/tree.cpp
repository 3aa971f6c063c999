// The tree library's build-time and refit costs, and the radix sort in its
// cold, coherent and nearly sorted forms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Quirex.h"

using namespace Quirex;

namespace {

// Times tree building, refitting, radix sorting and container refilling, each on data prepared
// outside the timed part. The tree benchmarks share a wavy grid of unit cells, whose mesh
// interface refers to the grid's own vectors; the grid must therefore stay in place, with its
// vectors unresized, as long as a model uses it. The sort benchmarks differ mainly in how the keys
// of one call relate to those of the last, because a RadixSort object keeps its ranks between
// calls.
struct GridMesh {
    std::vector<Point> verts;
    std::vector<IndexedTriangle> tris;
    MeshInterface mesh;

    explicit GridMesh(udword n) {
        for (udword j = 0; j <= n; j++)
            for (udword i = 0; i <= n; i++)
                verts.push_back(Point(float(i), float(j), 0.5f * std::sin(0.3f * i) * std::cos(0.2f * j)));
        for (udword j = 0; j < n; j++)
            for (udword i = 0; i < n; i++) {
                // Lower left corner of the cell in a row of n + 1 vertices. For n = 32, i = 1, j =
                // 2 it is 67, and the triangles are 67, 68, 101 and 67, 101, 100, both
                // counter-clockwise seen from +z.
                const dTriIndex v = j * (n + 1) + i;
                tris.emplace_back(v, v + 1, v + n + 2);
                tris.emplace_back(v, v + n + 2, v + n + 1);
            }
        mesh.SetNbTriangles(udword(tris.size()));
        mesh.SetNbVertices(udword(verts.size()));
        // Set only after both vectors are full, since growing them could move their storage.
        mesh.SetPointers(tris.data(), verts.data());
    }
};

QUIREXCREATE MeshSettings(const MeshInterface& mesh, bool quantized) {
    // The triangle-mesh geom's settings: splatter, best axis, geometric centre.
    QUIREXCREATE c;
    // Only the address is stored, so the mesh must outlive the settings.
    c.mIMesh = &mesh;
    c.mSettings.mRules = SPLIT_SPLATTER_POINTS | SPLIT_BEST_AXIS | SPLIT_GEOM_CENTER;
    c.mNoLeaf = true;
    c.mQuantized = quantized;
    return c;
}

void BM_ModelBuildNoLeaf(benchmark::State& state) {
    GridMesh g(udword(state.range(0)));
    const QUIREXCREATE c = MeshSettings(g.mesh, false);
    for (auto _ : state) {
        // Made anew for each iteration, so the time covers freeing the tree as well as building
        // it.
        Model model;
        benchmark::DoNotOptimize(model.Build(c));
    }
    state.counters["tris"] = double(g.tris.size());
}
BENCHMARK(BM_ModelBuildNoLeaf)->Arg(32)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_ModelBuildQuantizedNoLeaf(benchmark::State& state) {
    GridMesh g(udword(state.range(0)));
    const QUIREXCREATE c = MeshSettings(g.mesh, true);
    for (auto _ : state) {
        Model model;
        benchmark::DoNotOptimize(model.Build(c));
    }
    state.counters["tris"] = double(g.tris.size());
}
BENCHMARK(BM_ModelBuildQuantizedNoLeaf)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_NoLeafRefit(benchmark::State& state) {
    GridMesh g(udword(state.range(0)));
    Model model;
    model.Build(MeshSettings(g.mesh, false));
    float phase = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        phase += 0.1f;
        // Heights change in place and with the clock stopped, so the model reaches the new values
        // through the same pointers and only Refit is timed. The growing phase gives each refit a
        // different shape; the triangles stay as they were.
        for (Point& v : g.verts) v.z = 0.5f * std::sin(0.3f * v.x + phase);
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.Refit());
    }
    state.counters["tris"] = double(g.tris.size());
}
BENCHMARK(BM_NoLeafRefit)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

std::vector<float> RandomKeys(size_t n, unsigned seed) {
    // A fixed seed gives the same keys in every run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    std::vector<float> k(n);
    for (float& f : k) f = d(gen);
    return k;
}

// Two unrelated key sets in turn: every call is a full sort.
void BM_RadixSortFloatsCold(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const std::vector<float> a = RandomKeys(n, 1), b = RandomKeys(n, 2);
    RadixSort rs;
    // Alternating the sets keeps the ranks left by the previous call from fitting the present
    // keys.
    bool flip = false;
    for (auto _ : state) {
        rs.Sort(flip ? a.data() : b.data(), udword(n));
        benchmark::DoNotOptimize(rs.GetRanks());
        flip = !flip;
    }
    // Counted in keys, not calls, so the two sizes can be compared per key.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RadixSortFloatsCold)->Arg(1000)->Arg(100000);

// The same keys every call: one verification pass.
void BM_RadixSortFloatsRepeat(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const std::vector<float> a = RandomKeys(n, 3);
    RadixSort rs;
    // An untimed first sort, so that even the first timed call finds ranks that already fit.
    rs.Sort(a.data(), udword(n));
    for (auto _ : state) {
        rs.Sort(a.data(), udword(n));
        benchmark::DoNotOptimize(rs.GetRanks());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RadixSortFloatsRepeat)->Arg(100000);

// Keys that drift a little between calls, as a sweep axis does.
void BM_RadixSortFloatsDrift(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<float> a = RandomKeys(n, 4);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-0.01f, 0.01f);
    RadixSort rs;
    rs.Sort(a.data(), udword(n));
    for (auto _ : state) {
        state.PauseTiming();
        // 100000 keys over a range of 2000 lie about 0.02 apart on average, so shifts of up to
        // 0.01 make some close neighbours change places while the old ranks stay nearly right. The
        // shifts add up from call to call.
        for (float& f : a) f += d(gen);
        state.ResumeTiming();
        rs.Sort(a.data(), udword(n));
        benchmark::DoNotOptimize(rs.GetRanks());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RadixSortFloatsDrift)->Arg(100000);

void BM_RadixSortSigned(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::mt19937 gen(6);
    std::vector<udword> a(n), b(n);
    for (size_t i = 0; i < n; i++) {
        // The generator fills all 32 bits, so about half the keys have the top bit set and sort as
        // negative numbers.
        a[i] = gen();
        b[i] = gen();
    }
    RadixSort rs;
    bool flip = false;
    for (auto _ : state) {
        rs.Sort(flip ? a.data() : b.data(), udword(n), TuvCore::RADIX_SIGNED);
        benchmark::DoNotOptimize(rs.GetRanks());
        flip = !flip;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RadixSortSigned)->Arg(100000);

// A collider's result list refilled each query: no allocation once grown.
void BM_ContainerRefill(benchmark::State& state) {
    // Lives outside the loop so that its storage carries over from one refill to the next.
    Container c;
    const udword n = udword(state.range(0));
    for (auto _ : state) {
        c.Reset();
        for (udword i = 0; i < n; i++) c.Add(i);
        benchmark::DoNotOptimize(c.GetEntries());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ContainerRefill)->Arg(1000);

} // namespace
