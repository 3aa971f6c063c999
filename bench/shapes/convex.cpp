// Convex hull colliders on a unit cube hull: a resting hull-hull face contact
// (the usual case in a stack), a crossed-edge pair, a sphere, a ray and a
// plane against the hull.
#include <benchmark/benchmark.h>

#include <cmath>
#include <zarvo/zarvo.h>

namespace {

// Times single collider calls against a cube of side 1 given as a convex hull, each benchmark with
// one fixed pose. Every benchmark starts the library, makes and places two geoms, hands them to
// the shared timing loop, then destroys them before closing the library. The plane table holds a
// normal and a distance per face, and its face order must match that of the polygon table.
const dReal kPlanes[] = {1, 0, 0, 0.5, -1, 0, 0, 0.5, 0, 1, 0, 0.5,
                         0, -1, 0, 0.5, 0, 0, 1, 0.5, 0, 0, -1, 0.5};
const dReal kPoints[] = {0.5,  0.5,  0.5,  -0.5, 0.5,  0.5,  -0.5, -0.5, 0.5,  0.5,  -0.5, 0.5,
                         0.5,  0.5,  -0.5, -0.5, 0.5,  -0.5, -0.5, -0.5, -0.5, 0.5,  -0.5, -0.5};
// Each face is a vertex count followed by that many point indices, counter-clockwise seen from
// outside: 4, 0, 3, 7, 4 is the +x face with corners 0, 3, 7 and 4.
const unsigned int kPolygons[] = {4, 0, 3, 7, 4, 4, 1, 5, 6, 2, 4, 0, 4, 5, 1,
                                  4, 3, 2, 6, 7, 4, 0, 1, 2, 3, 4, 4, 7, 6, 5};

dGeomID cube() { return dCreateConvex(nullptr, kPlanes, 6, kPoints, 8, kPolygons); }

void run(benchmark::State& state, dGeomID a, dGeomID b, int maxc) {
    dContactGeom ct[16];
    for (auto _ : state) {
        int n = dCollide(a, b, maxc, ct, sizeof(dContactGeom));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(ct[0].depth);
    }
}

void BM_HullHullFace(benchmark::State& state) {
    dInitZARVO();
    dGeomID a = cube(), b = cube();
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0.1, 0.2, 1, 0.3);
    dGeomSetRotation(b, R);
    // Untilted cubes would touch at a centre distance of 1, so 0.95 gives about 0.05 of overlap.
    dGeomSetPosition(b, 0.05, -0.02, 0.95);
    run(state, a, b, 8);
    dGeomDestroy(a);
    dGeomDestroy(b);
    dCloseZARVO();
}
BENCHMARK(BM_HullHullFace);

void BM_HullHullEdge(benchmark::State& state) {
    dInitZARVO();
    dGeomID a = cube(), b = cube();
    dMatrix3 Ra, Rb;
    dRFromAxisAndAngle(Ra, 1, 0, 0, M_PI / 4);
    dRFromAxisAndAngle(Rb, 0, 1, 0, M_PI / 4);
    dGeomSetRotation(a, Ra);
    dGeomSetRotation(b, Rb);
    // Each cube stands on an edge with half height sqrt(0.5), about 0.707; the top edge of a runs
    // along x, the bottom edge of b along y, and they overlap by 0.05.
    dGeomSetPosition(b, 0.02, -0.03, 2 * std::sqrt(0.5) - 0.05);
    run(state, a, b, 8);
    dGeomDestroy(a);
    dGeomDestroy(b);
    dCloseZARVO();
}
BENCHMARK(BM_HullHullEdge);

void BM_SphereHull(benchmark::State& state) {
    dInitZARVO();
    dGeomID a = dCreateSphere(nullptr, 0.5), b = cube();
    // The nearest hull point is (0.5, 0.5, 0.3), on an edge; its distance, about 0.224, is below
    // the radius.
    dGeomSetPosition(a, 0.7, 0.6, 0.3);
    run(state, a, b, 1);
    dGeomDestroy(a);
    dGeomDestroy(b);
    dCloseZARVO();
}
BENCHMARK(BM_SphereHull);

void BM_RayHull(benchmark::State& state) {
    dInitZARVO();
    dGeomID a = dCreateRay(nullptr, 10), b = cube();
    // The ray meets the face x = -0.5 at about (-0.5, 0.225, 0.25), well inside it.
    dGeomRaySet(a, -3, 0.1, 0.2, 1, 0.05, 0.02);
    run(state, a, b, 1);
    dGeomDestroy(a);
    dGeomDestroy(b);
    dCloseZARVO();
}
BENCHMARK(BM_RayHull);

void BM_HullPlane(benchmark::State& state) {
    dInitZARVO();
    dGeomID a = cube(), b = dCreatePlane(nullptr, 0, 0, 1, 0);
    // The bottom face lies 0.05 below the plane, so all four corners are under it.
    dGeomSetPosition(a, 0, 0, 0.45);
    run(state, a, b, 4);
    dGeomDestroy(a);
    dGeomDestroy(b);
    dCloseZARVO();
}
BENCHMARK(BM_HullPlane);

} // namespace
