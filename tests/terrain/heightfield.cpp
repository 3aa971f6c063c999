// Heightfield terrain: sample formats, bounds, the geom's box and the
// collider, checked against planes, closed forms and brute-force triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/alloc_ledger.h"
#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

class Heightfield : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};

using HeightFn = std::function<double(double x, double z)>;

// A terrain of n × m samples over width × depth, sample (i, j) at the centred
// coordinates (i * w - width / 2, j * d - depth / 2), heights from f.
struct Terrain {
    int n, m;
    double width, depth;
    std::vector<double> samples;
    dHeightfieldDataID data = nullptr;

    Terrain(int n_, int m_, double width_, double depth_, const HeightFn& f, int wrap = 0)
        : n(n_), m(m_), width(width_), depth(depth_), samples(size_t(n_) * m_) {
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i)
                samples[i + size_t(j) * n] = f(x(i), z(j));
        data = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildDouble(data, samples.data(), 0, width, depth, n, m, 1, 0, 0, wrap);
    }
    ~Terrain() { dGeomHeightfieldDataDestroy(data); }
    double x(int i) const { return i * width / (n - 1) - width / 2; }
    double z(int j) const { return j * depth / (m - 1) - depth / 2; }
    double h(int i, int j) const { return samples[i + size_t(j) * n]; }

    // Height of the triangulated surface at centred (px, pz): each cell is
    // split along the diagonal from (i + 1, j) to (i, j + 1).
    double surface(double px, double pz) const {
        const double w = width / (n - 1), d = depth / (m - 1);
        const double u = (px + width / 2) / w, v = (pz + depth / 2) / d;
        // Clamped on both sides: a point on the grid's edge may round past it.
        const int i = std::max(0, std::min(int(std::floor(u)), n - 2));
        const int j = std::max(0, std::min(int(std::floor(v)), m - 2));
        const double fx = u - i, fz = v - j;
        if (fx + fz <= 1) return h(i, j) + fx * (h(i + 1, j) - h(i, j)) + fz * (h(i, j + 1) - h(i, j));
        return h(i + 1, j + 1) + (1 - fz) * (h(i + 1, j) - h(i + 1, j + 1)) +
               (1 - fx) * (h(i, j + 1) - h(i + 1, j + 1));
    }
};

std::vector<dContactGeom> collide(dGeomID a, dGeomID b, int max = 16) {
    std::vector<dContactGeom> c(max);
    const int k = dCollide(a, b, max, c.data(), sizeof(dContactGeom));
    c.resize(k);
    return c;
}

void expectVec(const dReal* a, const dReal* b, double tol, const char* what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << what << " component " << i;
}

double aabbY(dGeomID g, int k) {
    dReal box[6];
    dGeomGetAABB(g, box);
    return box[k];
}

// ---------------------------------------------------------------------------
// Data and the geom's box

TEST_F(Heightfield, SampleFormatsScaleOffsetAndThickness) {
    // 2 × 2 grids of one raw value: the box's y range is the height, the
    // lower bound lowered by the thickness.
    const unsigned char b[4] = {200, 200, 200, 200};
    const short s[4] = {-5, -5, -5, -5};
    const float f[4] = {1.5f, 1.5f, 1.5f, 1.5f};
    const double d[4] = {-2.25, -2.25, -2.25, -2.25};
    struct Case {
        const char* name;
        std::function<void(dHeightfieldDataID)> build;
        double height;
    } cases[] = {
        {"byte", [&](dHeightfieldDataID h) { dGeomHeightfieldDataBuildByte(h, b, 1, 4, 4, 2, 2, 0.5, -10, 3, 0); }, 90},
        {"short", [&](dHeightfieldDataID h) { dGeomHeightfieldDataBuildShort(h, s, 0, 4, 4, 2, 2, 1, 0, 3, 0); }, -5},
        {"single", [&](dHeightfieldDataID h) { dGeomHeightfieldDataBuildSingle(h, f, 1, 4, 4, 2, 2, 2, 1, 3, 0); }, 4},
        {"double", [&](dHeightfieldDataID h) { dGeomHeightfieldDataBuildDouble(h, d, 0, 4, 4, 2, 2, -1, 0, 3, 0); }, 2.25},
    };
    for (const Case& c : cases) {
        dHeightfieldDataID data = dGeomHeightfieldDataCreate();
        c.build(data);
        dGeomID g = dCreateHeightfield(nullptr, data, 0);
        EXPECT_DOUBLE_EQ(aabbY(g, 3), c.height) << c.name;
        EXPECT_DOUBLE_EQ(aabbY(g, 2), c.height - 3) << c.name;
        EXPECT_DOUBLE_EQ(aabbY(g, 0), -2) << c.name;
        EXPECT_DOUBLE_EQ(aabbY(g, 5), 2) << c.name;
        dGeomDestroy(g);
        dGeomHeightfieldDataDestroy(data);
    }
}

// The five ways of giving the same samples give the same contacts.
TEST_F(Heightfield, SampleFormatsAgree) {
    const int n = 9, m = 7;
    std::vector<unsigned char> b(n * m);
    std::vector<short> s(n * m);
    std::vector<float> f(n * m);
    std::vector<double> d(n * m);
    fx::Rng rng(7);
    for (int i = 0; i < n * m; ++i) {
        b[i] = (unsigned char)rng.uniform(0, 255);
        s[i] = b[i];
        f[i] = b[i];
        d[i] = b[i];
    }
    struct Ctx {
        const unsigned char* b;
        int n;
    } ctx{b.data(), n};
    auto cb = [](void* u, int x, int z) -> dReal {
        const Ctx* c = static_cast<const Ctx*>(u);
        return c->b[x + z * c->n];
    };
    const double scale = 1.0 / 64, offset = -1;
    dHeightfieldDataID data[5];
    for (auto& h : data)
        h = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildByte(data[0], b.data(), 0, 8, 6, n, m, scale, offset, 0, 0);
    dGeomHeightfieldDataBuildShort(data[1], s.data(), 1, 8, 6, n, m, scale, offset, 0, 0);
    dGeomHeightfieldDataBuildSingle(data[2], f.data(), 0, 8, 6, n, m, scale, offset, 0, 0);
    dGeomHeightfieldDataBuildDouble(data[3], d.data(), 1, 8, 6, n, m, scale, offset, 0, 0);
    dGeomHeightfieldDataBuildCallback(data[4], &ctx, cb, 8, 6, n, m, scale, offset, 0, 0);

    dGeomID sphere = dCreateSphere(nullptr, 0.7);
    dGeomID box = dCreateBox(nullptr, 2.5, 0.6, 1.3);
    dGeomID ray = dCreateRay(nullptr, 10);
    dReal R[12];
    for (int trial = 0; trial < 40; ++trial) {
        const double px = rng.uniform(-3, 3), pz = rng.uniform(-2, 2), py = rng.uniform(0, 3.5);
        dGeomSetPosition(sphere, px, py, pz);
        dGeomSetPosition(box, px, py, pz);
        rng.rotation(R);
        dGeomSetRotation(box, R);
        dGeomRaySet(ray, px, 5, pz, rng.uniform(-0.5, 0.5), -1, rng.uniform(-0.5, 0.5));
        for (dGeomID o : {sphere, box, ray}) {
            std::vector<dContactGeom> ref;
            for (int k = 0; k < 5; ++k) {
                dGeomID g = dCreateHeightfield(nullptr, data[k], 0);
                std::vector<dContactGeom> c = collide(g, o);
                if (k == 0) ref = c;
                ASSERT_EQ(c.size(), ref.size()) << "format " << k;
                for (size_t i = 0; i < c.size(); ++i) {
                    expectVec(c[i].pos, ref[i].pos, 0, "pos");
                    expectVec(c[i].normal, ref[i].normal, 0, "normal");
                    EXPECT_EQ(c[i].depth, ref[i].depth);
                }
                dGeomDestroy(g);
            }
        }
    }
    dGeomDestroy(sphere);
    dGeomDestroy(box);
    dGeomDestroy(ray);
    for (auto& h : data)
        dGeomHeightfieldDataDestroy(h);
}

TEST_F(Heightfield, CopiedSamplesAreOwnedReferencedOnesAreRead) {
    std::vector<float> s(9, 1.0f);
    dHeightfieldDataID copied = dGeomHeightfieldDataCreate();
    dHeightfieldDataID shared = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildSingle(copied, s.data(), 1, 2, 2, 3, 3, 1, 0, 0, 0);
    dGeomHeightfieldDataBuildSingle(shared, s.data(), 0, 2, 2, 3, 3, 1, 0, 0, 0);
    std::fill(s.begin(), s.end(), 3.0f);
    dGeomID gc = dCreateHeightfield(nullptr, copied, 0);
    dGeomID gs = dCreateHeightfield(nullptr, shared, 0);
    dGeomID ray = dCreateRay(nullptr, 10);
    dGeomRaySet(ray, 0.1, 5, 0.2, 0, -1, 0);
    EXPECT_NEAR(collide(gc, ray).at(0).pos[1], 1, 1e-12);
    EXPECT_NEAR(collide(gs, ray).at(0).pos[1], 3, 1e-12);

    EXPECT_EQ(dGeomHeightfieldGetHeightfieldData(gc), copied);
    dGeomHeightfieldSetHeightfieldData(gc, shared);
    EXPECT_EQ(dGeomHeightfieldGetHeightfieldData(gc), shared);
    EXPECT_NEAR(collide(gc, ray).at(0).pos[1], 3, 1e-12);
    dGeomDestroy(gc);
    dGeomDestroy(gs);
    dGeomDestroy(ray);
    dGeomHeightfieldDataDestroy(copied);
    dGeomHeightfieldDataDestroy(shared);
}

// Every block comes back: copies (also when a data object is rebuilt) and the
// scratch buffers that grow while colliding.
TEST_F(Heightfield, NoLeaksAcrossRebuildsAndCollisions) {
    zt::AllocLedger ledger;
    {
        zt::LedgerScope scope(ledger);
        std::vector<short> s(12 * 10);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = short((i * 37) % 11);
        dHeightfieldDataID data = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildShort(data, s.data(), 1, 11, 9, 12, 10, 0.2, 0, 1, 0);
        dGeomHeightfieldDataBuildShort(data, s.data(), 1, 11, 9, 12, 10, 0.3, 0, 1, 0);
        dGeomHeightfieldDataBuildShort(data, s.data(), 1, 8, 9, 6, 10, 0.3, 0, 1, 0);
        dSpaceID space = dSimpleSpaceCreate(nullptr);
        dGeomID g = dCreateHeightfield(space, data, 1);
        dGeomID box = dCreateBox(nullptr, 0.5, 0.5, 0.5);
        dGeomID big = dCreateSphere(nullptr, 3);
        dGeomSetPosition(box, 0.2, 0.3, 0.1);
        dGeomSetPosition(big, -0.5, 1, 0.4);
        collide(g, box);
        collide(g, big);
        collide(g, box);
        dGeomDestroy(box);
        dGeomDestroy(big);
        dSpaceDestroy(space); // destroys the heightfield, not its data
        dGeomHeightfieldDataDestroy(data);
    }
    EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks still live";
    EXPECT_EQ(ledger.mismatches, 0);
}

TEST_F(Heightfield, BoundingBoxes) {
    Terrain t(5, 4, 4, 3, [](double x, double z) { return 0.5 * x - z; });
    const double lo = -1 - 1.5, hi = 1 + 1.5; // heights at the corners
    dGeomID plain = dCreateHeightfield(nullptr, t.data, 0);
    dReal box[6];
    dGeomGetAABB(plain, box);
    const double expected[6] = {-2, 2, lo, hi, -1.5, 1.5};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(box[i], expected[i]) << i;

    // Rotated 30 degrees about y and moved: the box is the tight box of the
    // eight rotated corners.
    dGeomID placed = dCreateHeightfield(nullptr, t.data, 1);
    dReal R[12];
    fx::axisAngle(R, 0, 1, 0, M_PI / 6);
    dGeomSetRotation(placed, R);
    dGeomSetPosition(placed, 1, 2, 3);
    dGeomGetAABB(placed, box);
    double mn[3] = {1e9, 1e9, 1e9}, mx[3] = {-1e9, -1e9, -1e9};
    for (double cx : {-2.0, 2.0})
        for (double cy : {lo, hi})
            for (double cz : {-1.5, 1.5}) {
                const dReal local[3] = {cx, cy, cz};
                for (int i = 0; i < 3; ++i) {
                    const double w = (i == 0 ? 1 : i == 1 ? 2 : 3) + R[4 * i] * local[0] +
                                     R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2];
                    mn[i] = std::min(mn[i], w);
                    mx[i] = std::max(mx[i], w);
                }
            }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box[2 * i], mn[i], 1e-12) << i;
        EXPECT_NEAR(box[2 * i + 1], mx[i], 1e-12) << i;
    }

    // A callback terrain has unbounded heights until bounds are set; a
    // rotation by a right angle must not turn them into NaN.
    auto flat = [](void*, int, int) -> dReal { return 0; };
    dHeightfieldDataID cbdata = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildCallback(cbdata, nullptr, flat, 4, 4, 3, 3, 2, 1, 0.5, 0);
    dGeomID cb = dCreateHeightfield(nullptr, cbdata, 1);
    fx::axisAngle(R, 0, 1, 0, M_PI / 2);
    for (int i = 0; i < 12; ++i)
        R[i] = std::round(R[i]);
    dGeomSetRotation(cb, R);
    dGeomGetAABB(cb, box);
    EXPECT_EQ(box[2], -dInfinity);
    EXPECT_EQ(box[3], dInfinity);
    EXPECT_DOUBLE_EQ(box[0], -2);
    EXPECT_DOUBLE_EQ(box[5], 2);
    dGeomHeightfieldDataSetBounds(cbdata, -1, 3);
    dGeomSetPosition(cb, 0, 0, 0); // marks the box stale
    dGeomGetAABB(cb, box);
    EXPECT_DOUBLE_EQ(box[2], -1 * 2 + 1 - 0.5);
    EXPECT_DOUBLE_EQ(box[3], 3 * 2 + 1);

    // Wrapping: unbounded across, still bounded in height when not placeable.
    Terrain w(3, 3, 2, 2, [](double, double) { return 1; }, 1);
    dGeomID wrapPlain = dCreateHeightfield(nullptr, w.data, 0);
    dGeomID wrapPlaced = dCreateHeightfield(nullptr, w.data, 1);
    dGeomGetAABB(wrapPlain, box);
    EXPECT_EQ(box[0], -dInfinity);
    EXPECT_EQ(box[5], dInfinity);
    EXPECT_DOUBLE_EQ(box[2], 1);
    EXPECT_DOUBLE_EQ(box[3], 1);
    dGeomGetAABB(wrapPlaced, box);
    EXPECT_EQ(box[2], -dInfinity);
    EXPECT_EQ(box[3], dInfinity);

    for (dGeomID g : {plain, placed, cb, wrapPlain, wrapPlaced})
        dGeomDestroy(g);
    dGeomHeightfieldDataDestroy(cbdata);
}

// A negative scale turns the terrain upside down; the box still holds the
// highest and lowest heights, with the thickness below the lowest, both
// for bounds taken from the samples and for bounds set by hand.
TEST_F(Heightfield, NegativeScaleKeepsTheBoxAroundTheSamples) {
    const unsigned char samples[9] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    dHeightfieldDataID data = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildByte(data, samples, 1, 2, 2, 3, 3, -0.5, 1, 2, 0);
    dGeomID g = dCreateHeightfield(nullptr, data, 0);
    // Heights run from 80 * -0.5 + 1 = -39 to 0 * -0.5 + 1 = 1.
    EXPECT_DOUBLE_EQ(aabbY(g, 2), -39 - 2);
    EXPECT_DOUBLE_EQ(aabbY(g, 3), 1);
    dGeomHeightfieldDataSetBounds(data, 0, 80);
    dGeomDestroy(g); // a new geom computes its box afresh
    g = dCreateHeightfield(nullptr, data, 0);
    EXPECT_DOUBLE_EQ(aabbY(g, 2), -39 - 2);
    EXPECT_DOUBLE_EQ(aabbY(g, 3), 1);
    // So a space offers the pair of the terrain and a sphere near its top.
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dSpaceAdd(space, g);
    dGeomID s = dCreateSphere(space, 0.5);
    dGeomSetPosition(s, 0, 0.8, 0);
    int pairs = 0;
    dSpaceCollide(space, &pairs, [](void* n, dGeomID, dGeomID) { ++*static_cast<int*>(n); });
    EXPECT_EQ(pairs, 1);
    dSpaceDestroy(space);
    dGeomHeightfieldDataDestroy(data);
}

TEST_F(Heightfield, Misuse) {
    const short s[4] = {0, 0, 0, 0};
    auto cb = [](void*, int, int) -> dReal { return 0; };
    EXPECT_FATAL(dGeomHeightfieldDataBuildByte(nullptr, (const unsigned char*)s, 0, 1, 1, 2, 2, 1, 0, 0, 0),
                 d_ERR_UASSERT, "Argument not Heightfield data in dGeomHeightfieldDataBuildByte()");
    EXPECT_FATAL(dGeomHeightfieldDataBuildShort(nullptr, s, 0, 1, 1, 2, 2, 1, 0, 0, 0), d_ERR_UASSERT,
                 "Argument not Heightfield data in dGeomHeightfieldDataBuildShort()");
    EXPECT_FATAL(dGeomHeightfieldDataSetBounds(nullptr, 0, 1), d_ERR_UASSERT,
                 "Argument not Heightfield data in dGeomHeightfieldDataSetBounds()");
    EXPECT_FATAL(dGeomHeightfieldDataBuildCallback(nullptr, nullptr, cb, 1, 1, 2, 2, 1, 0, 0, 0),
                 d_ERR_UASSERT, "argument not Heightfield data in dGeomHeightfieldDataBuildCallback()");
    EXPECT_FATAL(dGeomHeightfieldDataDestroy(nullptr), d_ERR_UASSERT,
                 "argument not Heightfield data in dGeomHeightfieldDataDestroy()");

    dHeightfieldDataID d = dGeomHeightfieldDataCreate();
    EXPECT_FATAL(dGeomHeightfieldDataBuildShort(d, nullptr, 0, 1, 1, 2, 2, 1, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"pHeightData\" failed in dGeomHeightfieldDataBuildShort() [heightfield.cpp]");
    EXPECT_FATAL(dGeomHeightfieldDataBuildShort(d, s, 0, 1, 1, 1, 4, 1, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"widthSamples >= 2\" failed in dGeomHeightfieldDataBuildShort() [heightfield.cpp]");
    EXPECT_FATAL(dGeomHeightfieldDataBuildCallback(d, nullptr, cb, 1, 1, 2, 1, 1, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"depthSamples >= 2\" failed in dGeomHeightfieldDataBuildCallback() [heightfield.cpp]");
    EXPECT_FATAL(dGeomHeightfieldDataBuildCallback(d, nullptr, nullptr, 1, 1, 2, 2, 1, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"pCallback\" failed in dGeomHeightfieldDataBuildCallback() [heightfield.cpp]");
    EXPECT_FATAL(dGeomHeightfieldDataBuildShort(d, s, 0, 0, 1, 2, 2, 1, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"fWidth > REAL( 0.0 )\" failed in SetData() [heightfield.cpp]");
    EXPECT_BAD_ARGS(dGeomHeightfieldGetHeightfieldData(nullptr), "dGeomHeightfieldGetHeightfieldData");
    dGeomID sphere = dCreateSphere(nullptr, 1);
    EXPECT_BAD_ARGS(dGeomHeightfieldSetHeightfieldData(sphere, d), "dGeomHeightfieldSetHeightfieldData");
    dGeomDestroy(sphere);
    dGeomHeightfieldDataDestroy(d);
}

// ---------------------------------------------------------------------------
// The collider

// A flat terrain is a plane: the other geom's contacts agree with its own
// plane collider's, for a centred and for a tilted, moved heightfield.
TEST_F(Heightfield, FlatTerrainBehavesLikeAPlane) {
    const double height = 0.75;
    Terrain t(21, 17, 20, 16, [&](double, double) { return height; });
    // An octahedron of half-diagonal 0.7 for the convex hull.
    const double a = 0.7, k = 1 / std::sqrt(3.0);
    std::vector<dReal> planes, points = {a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a};
    std::vector<unsigned> polys;
    for (int sx : {1, -1})
        for (int sy : {1, -1})
            for (int sz : {1, -1}) {
                planes.insert(planes.end(), {sx * k, sy * k, sz * k, a * k});
                const unsigned X = sx > 0 ? 0 : 1, Y = sy > 0 ? 2 : 3, Z = sz > 0 ? 4 : 5;
                if (sx * sy * sz > 0)
                    polys.insert(polys.end(), {3, X, Y, Z});
                else
                    polys.insert(polys.end(), {3, X, Z, Y});
            }
    // A closed box mesh of 1.2 x 0.7 x 1.9 for the triangle mesh.
    const double mx = 0.6, my = 0.35, mz = 0.95;
    const double meshVerts[8 * 3] = {-mx, -my, -mz, mx, -my, -mz, mx, my, -mz, -mx, my, -mz,
                                     -mx, -my, mz,  mx, -my, mz,  mx, my, mz,  -mx, my, mz};
    const dTriIndex meshTris[12 * 3] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                        3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    dTriMeshDataID meshData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildDouble(meshData, meshVerts, 3 * sizeof(double), 8, meshTris, 36,
                                3 * sizeof(dTriIndex));
    dGeomID shapes[] = {dCreateSphere(nullptr, 0.8), dCreateBox(nullptr, 1.2, 0.7, 1.9),
                        dCreateCapsule(nullptr, 0.4, 1.5), dCreateCylinder(nullptr, 0.6, 1.1),
                        dCreateConvex(nullptr, planes.data(), 8, points.data(), 6, polys.data()),
                        dCreateTriMesh(nullptr, meshData, nullptr, nullptr, nullptr)};
    const int nShapes = int(sizeof(shapes) / sizeof(shapes[0]));
    int touching[sizeof(shapes) / sizeof(shapes[0])] = {}; // trials with contacts, per shape
    fx::Rng rng(3);
    for (int placed = 0; placed < 2; ++placed) {
        dGeomID g = dCreateHeightfield(nullptr, t.data, placed);
        dReal R[12], up[3] = {0, 1, 0}, org[3] = {0, 0, 0};
        fx::identity(R);
        if (placed) {
            fx::axisAngle(R, 1, 0.3, -0.5, 0.7);
            org[0] = 2;
            org[1] = -1;
            org[2] = 0.5;
            dGeomSetRotation(g, R);
            dGeomSetPosition(g, org[0], org[1], org[2]);
            for (int i = 0; i < 3; ++i)
                up[i] = R[4 * i + 1];
        }
        dGeomID plane = dCreatePlane(nullptr, up[0], up[1], up[2], fx::dot(up, org) + height);
        for (int trial = 0; trial < 60; ++trial) {
            dGeomID o = shapes[trial % nShapes];
            dReal local[3] = {rng.uniform(-6, 6), height + rng.uniform(-0.3, 0.9), rng.uniform(-5, 5)}, pos[3];
            for (int i = 0; i < 3; ++i)
                pos[i] = org[i] + R[4 * i] * local[0] + R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2];
            dReal Ro[12], Rw[12];
            rng.rotation(Ro);
            fx::mul(Rw, R, Ro);
            dGeomSetPosition(o, pos[0], pos[1], pos[2]);
            dGeomSetRotation(o, Rw);
            std::vector<dContactGeom> got = collide(g, o, 8), want = collide(plane, o, 8);
            if (!want.empty()) ++touching[trial % nShapes];
            ASSERT_EQ(got.size(), want.size()) << "trial " << trial << " placed " << placed << " last depth " << want.back().depth;
            for (size_t i = 0; i < got.size(); ++i) {
                expectVec(got[i].pos, want[i].pos, 1e-9, "pos");
                expectVec(got[i].normal, want[i].normal, 1e-12, "normal");
                EXPECT_NEAR(got[i].depth, want[i].depth, 1e-9);
                EXPECT_EQ(got[i].g1, g);
                EXPECT_EQ(got[i].g2, o);
            }
        }
        dGeomDestroy(plane);
        dGeomDestroy(g);
    }
    for (int k = 0; k < nShapes; ++k)
        EXPECT_GT(touching[k], 0) << "shape " << k << " never touched the terrain";
    for (dGeomID o : shapes)
        dGeomDestroy(o);
    dGeomTriMeshDataDestroy(meshData);
}

// A plane sampled exactly: small spheres anywhere on it get the plane's
// normal and the distance-based depth.
TEST_F(Heightfield, SlopedTerrainGivesThePlanesDepthAndNormal) {
    const double a = 0.4, b = -0.7, c = 1.2;
    Terrain t(13, 11, 12, 10, [&](double x, double z) { return a * x + b * z + c; });
    dGeomID g = dCreateHeightfield(nullptr, t.data, 0);
    double n[3] = {-a, 1, -b};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n)
        v /= len;
    const double r = 0.3;
    dGeomID s = dCreateSphere(nullptr, r);
    fx::Rng rng(11);
    int touching = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const double x = rng.uniform(-5, 5), z = rng.uniform(-4, 4);
        const double y = a * x + b * z + c + rng.uniform(-0.2, 0.6);
        dGeomSetPosition(s, x, y, z);
        // Signed distance of the centre above the plane.
        const double dist = (y - (a * x + b * z + c)) / len;
        std::vector<dContactGeom> got = collide(g, s, 4);
        if (dist >= r + 1e-9) {
            EXPECT_TRUE(got.empty()) << trial;
            continue;
        }
        if (dist < r - 1e-9) {
            ASSERT_FALSE(got.empty()) << trial;
        }
        ++touching;
        for (const dContactGeom& k : got) {
            EXPECT_NEAR(k.depth, r - dist, 1e-9);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(k.normal[i], -n[i], 1e-9);
            const dReal deepest[3] = {x - r * n[0], y - r * n[1], z - r * n[2]};
            expectVec(k.pos, deepest, 1e-9, "pos");
        }
    }
    EXPECT_GT(touching, 100);
    dGeomDestroy(s);
    dGeomDestroy(g);
}

// A round hill sampled finely: a large sphere over its top penetrates it by
// the closed-form depth, within the sampling error.
TEST_F(Heightfield, SphereOnABumpMatchesTheClosedForm) {
    // h = H - k (x² + z²); its curvature radius 1 / (2k) exceeds the sphere's,
    // so the sphere is deepest over the top: depth = r - (y0 - H).
    const double H = 1, k = 0.1, r = 1;
    Terrain t(81, 81, 8, 8, [&](double x, double z) { return H - k * (x * x + z * z); });
    for (int placed = 0; placed < 2; ++placed) {
        dGeomID g = dCreateHeightfield(nullptr, t.data, placed);
        dReal R[12];
        fx::axisAngle(R, 0.2, 1, -0.4, 1.1);
        if (placed) {
            dGeomSetRotation(g, R);
            dGeomSetPosition(g, -3, 4, 1);
        }
        dGeomID s = dCreateSphere(nullptr, r);
        for (double y0 : {1.95, 1.8, 1.6}) {
            dReal p[3] = {0, y0, 0};
            if (placed)
                for (int i = 0; i < 3; ++i)
                    p[i] = (i == 0 ? -3 : i == 1 ? 4 : 1) + R[4 * i + 1] * y0;
            dGeomSetPosition(s, p[0], p[1], p[2]);
            // Room for every vertex inside: the vertex pass reports them in grid
            // order, not deepest first.
            std::vector<dContactGeom> got = collide(g, s, 1024);
            ASSERT_FALSE(got.empty()) << y0;
            double deepest = 0;
            for (const dContactGeom& c : got) {
                deepest = std::max(deepest, double(c.depth));
                // Normals point from the sphere down into the hill.
                const double down = placed ? -(c.normal[0] * R[1] + c.normal[1] * R[5] + c.normal[2] * R[9])
                                           : -c.normal[1];
                EXPECT_GT(down, 0.9);
            }
            EXPECT_NEAR(deepest, r - (y0 - H), 0.01) << y0;
        }
        dGeomDestroy(s);
        dGeomDestroy(g);
    }
}

// The point of triangle (a, b, c) closest to p, by its Voronoi regions.
void closestOnTriangle(const double* p, const double* a, const double* b, const double* c,
                       double* out) {
    auto sub = [](const double* u, const double* v, double* w) {
        for (int i = 0; i < 3; ++i)
            w[i] = u[i] - v[i];
    };
    auto dot3 = [](const double* u, const double* v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    auto at = [&](double v, double w) {
        for (int i = 0; i < 3; ++i)
            out[i] = a[i] + v * (b[i] - a[i]) + w * (c[i] - a[i]);
    };
    double ab[3], ac[3], ap[3], bp[3], cp[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) return at(0, 0);
    sub(p, b, bp);
    const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) return at(1, 0);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
    sub(p, c, cp);
    const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) return at(0, 1);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1 - w, w);
    }
    const double denom = 1 / (va + vb + vc);
    at(vb * denom, vc * denom);
}

// Distance from p to the triangulated surface: every triangle of the grid.
// The nearest point goes to nearest, if given.
double distanceToSurface(const Terrain& t, const double* p, double* nearest = nullptr) {
    double best = 1e300;
    for (int i = 0; i + 1 < t.n; ++i)
        for (int j = 0; j + 1 < t.m; ++j) {
            const double A[3] = {t.x(i), t.h(i, j), t.z(j)},
                         B[3] = {t.x(i + 1), t.h(i + 1, j), t.z(j)},
                         C[3] = {t.x(i), t.h(i, j + 1), t.z(j + 1)},
                         D[3] = {t.x(i + 1), t.h(i + 1, j + 1), t.z(j + 1)};
            const double* tris[2][3] = {{A, B, C}, {D, B, C}};
            for (auto& tri : tris) {
                double q[3];
                closestOnTriangle(p, tri[0], tri[1], tri[2], q);
                const double dq =
                    std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                              (p[2] - q[2]) * (p[2] - q[2]));
                if (dq < best && nearest)
                    for (int k = 0; k < 3; ++k)
                        nearest[k] = q[k];
                best = std::min(best, dq);
            }
        }
    return best;
}

// A sphere whose centre lies above a random terrain, against brute force:
// each triangle of the grid collided on its own (closest point, depth r minus
// the distance). The collider must find the deepest of those, report nothing
// when none touches, and keep every contact inside the sphere and within its
// depth of the surface, and with room for one contact keep the deepest.
// Poses include the peaks and ridges between cells and the grid's edges;
// radii run from a tenth of a cell to two cells, so both the plane pass alone
// and the vertex pass are covered.
TEST_F(Heightfield, SphereAgainstEveryTriangle) {
    // Coordinates are of order 1 to 10 and every quantity is a few products
    // away from the samples: 1e-9 leaves a margin of six orders of magnitude
    // over the rounding while any missed feature is off by far more.
    const double tol = 1e-9;
    fx::Rng rng(41);
    int touching = 0, apart = 0, atEdges = 0;
    for (int field = 0; field < 30; ++field) {
        const int n = 3 + int(rng.uniform(0, 5)), m = 3 + int(rng.uniform(0, 5));
        const double width = rng.uniform(2, 8), depth = rng.uniform(2, 8);
        const double rough = rng.uniform(0.05, 1);
        Terrain t(n, m, width, depth, [&](double, double) { return rng.uniform(-rough, rough); });
        const double cell = std::min(width / (n - 1), depth / (m - 1));
        const int placed = field % 2;
        dGeomID g = dCreateHeightfield(nullptr, t.data, placed);
        dReal R[12], org[3] = {0.4, -1.2, 2};
        fx::identity(R);
        if (placed) {
            fx::axisAngle(R, 0.3, 1, -0.2, 0.9);
            dGeomSetRotation(g, R);
            dGeomSetPosition(g, org[0], org[1], org[2]);
        }
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << "field " << field << " trial " << trial);
            const double r = cell * rng.uniform(0.1, 2);
            // Over a random point, a sample, or the middle of an edge of the
            // grid; now and then on the grid's border.
            double x = rng.uniform(-width / 2, width / 2), z = rng.uniform(-depth / 2, depth / 2);
            const int kind = trial % 4;
            const int i = int(rng.uniform(0, n)), j = int(rng.uniform(0, m));
            if (kind == 1) x = t.x(i), z = t.z(j);
            if (kind == 2) x = t.x(i) + rng.uniform(-0.3, 0.3) * cell, z = t.z(j);
            if (trial % 5 == 0) {
                x = (trial % 10 ? 1 : -1) * width / 2;
                ++atEdges;
            }
            if (trial % 7 == 0) z = (trial % 14 ? 1 : -1) * depth / 2;
            const double local[3] = {x, t.surface(x, z) + rng.uniform(0.02, 1.2) * r, z};

            // Brute force, in the terrain's own frame.
            const double want = r - distanceToSurface(t, local);

            dReal pos[3];
            for (int k = 0; k < 3; ++k)
                pos[k] = org[k] * placed + R[4 * k] * local[0] + R[4 * k + 1] * local[1] +
                         R[4 * k + 2] * local[2];
            dGeomID s = dCreateSphere(nullptr, r);
            dGeomSetPosition(s, pos[0], pos[1], pos[2]);
            std::vector<dContactGeom> got = collide(g, s, 64), one = collide(g, s, 1);
            dGeomDestroy(s);
            if (want < -tol) {
                ++apart;
                EXPECT_TRUE(got.empty()) << "touches nothing, " << -want << " apart";
                continue;
            }
            if (want < tol) continue; // grazing
            ++touching;
            ASSERT_FALSE(got.empty()) << "misses a contact " << want << " deep, r " << r;
            double deepest = -1;
            for (const dContactGeom& c : got) {
                deepest = std::max(deepest, double(c.depth));
                EXPECT_GE(c.depth, -tol);
                EXPECT_NEAR(std::sqrt(fx::dot(c.normal, c.normal)), 1, 1e-12);
                // Back in the terrain's frame.
                double p[3], rel[3] = {c.pos[0] - org[0] * placed, c.pos[1] - org[1] * placed,
                                       c.pos[2] - org[2] * placed};
                for (int k = 0; k < 3; ++k)
                    p[k] = R[k] * rel[0] + R[4 + k] * rel[1] + R[8 + k] * rel[2];
                const double fromCentre = std::sqrt((p[0] - local[0]) * (p[0] - local[0]) +
                                                    (p[1] - local[1]) * (p[1] - local[1]) +
                                                    (p[2] - local[2]) * (p[2] - local[2]));
                EXPECT_LE(fromCentre, r + tol) << "contact outside the sphere";
                EXPECT_LE(distanceToSurface(t, p), c.depth + tol)
                    << "contact too far from the surface";
            }
            EXPECT_NEAR(deepest, want, tol) << "r " << r << " contacts " << got.size();
            // With room for one, that one is the deepest.
            ASSERT_EQ(one.size(), 1u);
            EXPECT_NEAR(one[0].depth, want, tol);
        }
        dGeomDestroy(g);
    }
    EXPECT_GT(touching, 600);
    EXPECT_GT(apart, 100);
    EXPECT_GT(atEdges, 100);
}

// A terrain flat but for one raised sample, 0.1 high on cells of 1 m, and a
// sphere of radius 0.35 beside the top: it rests on the ridge that runs from
// the top along x, where neither triangle beside the ridge holds the point
// nearest its centre. Lowered from touching to 0.3 deep, it must meet the
// terrain as deep as brute force finds, pushed out along the same line.
TEST_F(Heightfield, SphereOnTheRidgeOfASingleRaisedSample) {
    auto bump = [](void*, int x, int z) -> dReal { return x == 2 && z == 2 ? 0.1 : 0.0; };
    dHeightfieldDataID d = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildCallback(d, nullptr, bump, 4, 4, 5, 5, 1, 0, 1, 0);
    dGeomID g = dCreateHeightfield(nullptr, d, 1);
    const Terrain t(5, 5, 4, 4, [](double x, double z) { return x == 0 && z == 0 ? 0.1 : 0.0; });
    const double r = 0.35, cx = 0.33, cz = 0.01;
    // The height of the centre at which the sphere is `deep` into the terrain.
    auto heightFor = [&](double deep) {
        double lo = 0, hi = 1;
        for (int it = 0; it < 200; ++it) {
            const double mid = (lo + hi) / 2, p[3] = {cx, mid, cz};
            (r - distanceToSurface(t, p) > deep ? lo : hi) = mid;
        }
        return lo;
    };
    dGeomID s = dCreateSphere(nullptr, r);
    for (double deep : {1e-4, 0.01, 0.1, 0.2, 0.3}) {
        SCOPED_TRACE(deep);
        const double c[3] = {cx, heightFor(deep), cz};
        double q[3] = {0, 0, 0};
        const double want = r - distanceToSurface(t, c, q);
        dGeomSetPosition(s, c[0], c[1], c[2]);
        std::vector<dContactGeom> got = collide(s, g, 8);
        ASSERT_FALSE(got.empty());
        const dContactGeom* deepest = &got[0];
        for (const dContactGeom& k : got)
            if (k.depth > deepest->depth) deepest = &k;
        EXPECT_NEAR(deepest->depth, want, 1e-9);
        // From the terrain toward the centre, the heightfield being the
        // second geom; at the sphere's point nearest the terrain.
        const dReal u[3] = {(c[0] - q[0]) / (r - want), (c[1] - q[1]) / (r - want),
                            (c[2] - q[2]) / (r - want)};
        expectVec(deepest->normal, u, 1e-9, "normal");
        const dReal at[3] = {c[0] - r * u[0], c[1] - r * u[1], c[2] - r * u[2]};
        expectVec(deepest->pos, at, 1e-9, "pos");
    }
    // Grazing the ridge, the ridge is all it touches.
    const double c[3] = {cx, heightFor(1e-4), cz};
    dGeomSetPosition(s, c[0], c[1], c[2]);
    EXPECT_EQ(collide(s, g, 8).size(), 1u);
    dGeomDestroy(s);
    dGeomDestroy(g);
    dGeomHeightfieldDataDestroy(d);
}

// Rays against a random terrain report every crossing a brute-force test of
// all triangles finds; a vertical ray hits at the interpolated height.
TEST_F(Heightfield, RaysHitAtTheBruteForceHeight) {
    fx::Rng rng(5);
    Terrain t(9, 8, 8, 7, [&](double, double) { return rng.uniform(0, 2); });
    dGeomID g = dCreateHeightfield(nullptr, t.data, 0);
    dGeomID ray = dCreateRay(nullptr, 1);

    for (int trial = 0; trial < 100; ++trial) {
        const double x = rng.uniform(-3.9, 3.9), z = rng.uniform(-3.4, 3.4);
        dGeomRaySet(ray, x, 3, z, 0, -1, 0);
        dGeomRaySetLength(ray, 5);
        std::vector<dContactGeom> got = collide(g, ray, 4);
        ASSERT_EQ(got.size(), 1u) << trial;
        EXPECT_NEAR(got[0].pos[1], t.surface(x, z), 1e-12);
        EXPECT_NEAR(got[0].depth, 3 - t.surface(x, z), 1e-12);
        EXPECT_LT(got[0].normal[1], 0);
    }

    // Slanted rays: all crossings, against a ray-triangle test of every
    // triangle of the grid.
    for (int trial = 0; trial < 100; ++trial) {
        dReal s[3] = {rng.uniform(-3.5, 3.5), rng.uniform(0.5, 2.5), rng.uniform(-3, 3)}, dir[4];
        rng.unit(dir);
        dir[1] = -std::fabs(dir[1]) * 0.3;
        const double l = std::sqrt(fx::dot(dir, dir));
        for (double& v : dir)
            v /= l;
        const double length = 3;
        dGeomRaySet(ray, s[0], s[1], s[2], dir[0], dir[1], dir[2]);
        dGeomRaySetLength(ray, length);
        std::vector<double> want;
        for (int i = 0; i + 1 < t.n; ++i)
            for (int j = 0; j + 1 < t.m; ++j) {
                const double A[3] = {t.x(i), t.h(i, j), t.z(j)}, B[3] = {t.x(i + 1), t.h(i + 1, j), t.z(j)},
                             C[3] = {t.x(i), t.h(i, j + 1), t.z(j + 1)},
                             D[3] = {t.x(i + 1), t.h(i + 1, j + 1), t.z(j + 1)};
                const double* tris[2][3] = {{A, B, C}, {D, B, C}};
                for (auto& T : tris) {
                    // Moller-Trumbore.
                    double e1[3], e2[3], p[3], q[3], tv[3];
                    for (int k = 0; k < 3; ++k) {
                        e1[k] = T[1][k] - T[0][k];
                        e2[k] = T[2][k] - T[0][k];
                        tv[k] = s[k] - T[0][k];
                    }
                    p[0] = dir[1] * e2[2] - dir[2] * e2[1];
                    p[1] = dir[2] * e2[0] - dir[0] * e2[2];
                    p[2] = dir[0] * e2[1] - dir[1] * e2[0];
                    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
                    if (std::fabs(det) < 1e-14) continue;
                    const double u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
                    q[0] = tv[1] * e1[2] - tv[2] * e1[1];
                    q[1] = tv[2] * e1[0] - tv[0] * e1[2];
                    q[2] = tv[0] * e1[1] - tv[1] * e1[0];
                    const double v = (dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2]) / det;
                    const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
                    if (u >= 0 && v >= 0 && u + v <= 1 && tt >= 0 && tt <= length) want.push_back(tt);
                }
            }
        std::vector<dContactGeom> got = collide(g, ray, 32);
        std::vector<double> have;
        for (const dContactGeom& c : got) {
            have.push_back(c.depth);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.pos[k], s[k] + c.depth * dir[k], 1e-9);
        }
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        ASSERT_EQ(have.size(), want.size()) << "trial " << trial;
        for (size_t i = 0; i < have.size(); ++i)
            EXPECT_NEAR(have[i], want[i], 1e-9);
    }
    dGeomDestroy(ray);
    dGeomDestroy(g);
}

// With wrapping the terrain repeats with the period of its extent; without,
// nothing lies beyond the grid.
TEST_F(Heightfield, WrapModeRepeats) {
    fx::Rng rng(9);
    const int n = 7, m = 6;
    std::vector<double> h(n * m);
    for (double& v : h)
        v = rng.uniform(0, 1);
    for (int j = 0; j < m; ++j)
        h[n - 1 + j * n] = h[j * n]; // last column repeats the first
    for (int i = 0; i < n; ++i)
        h[i + (m - 1) * n] = h[i];
    const double W = 6, D = 5;
    dHeightfieldDataID wrapped = dGeomHeightfieldDataCreate(), clipped = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildDouble(wrapped, h.data(), 0, W, D, n, m, 1, 0, 0, 1);
    dGeomHeightfieldDataBuildDouble(clipped, h.data(), 0, W, D, n, m, 1, 0, 0, 0);
    dGeomID gw = dCreateHeightfield(nullptr, wrapped, 0);
    dGeomID gc = dCreateHeightfield(nullptr, clipped, 0);
    // Boxes, and spheres, which also meet the terrain's edges and corners.
    dGeomID shapes[2] = {dCreateBox(nullptr, 0.9, 0.5, 0.7), dCreateSphere(nullptr, 0.6)};
    dReal R[12];
    for (int trial = 0; trial < 80; ++trial) {
        dGeomID box = shapes[trial % 2];
        // Within the grid, so that both terrains hold what it touches.
        const double x = rng.uniform(-2.3, 2.3), y = rng.uniform(0, 1.2),
                     z = rng.uniform(-1.8, 1.8);
        rng.rotation(R);
        dGeomSetRotation(box, R);
        dGeomSetPosition(box, x, y, z);
        std::vector<dContactGeom> home = collide(gw, box), inGrid = collide(gc, box);
        ASSERT_EQ(home.size(), inGrid.size());
        const int sx = trial % 3 - 1 + (trial % 2 ? 2 : 0), sz = (trial / 3) % 3 - 1;
        if (sx == 0 && sz == 0) continue;
        dGeomSetPosition(box, x + sx * W, y, z + sz * D);
        std::vector<dContactGeom> away = collide(gw, box);
        ASSERT_EQ(away.size(), home.size()) << trial;
        for (size_t i = 0; i < away.size(); ++i) {
            const dReal shifted[3] = {home[i].pos[0] + sx * W, home[i].pos[1], home[i].pos[2] + sz * D};
            expectVec(away[i].pos, shifted, 1e-9, "pos");
            expectVec(away[i].normal, home[i].normal, 1e-9, "normal");
            EXPECT_NEAR(away[i].depth, home[i].depth, 1e-9);
        }
        EXPECT_TRUE(collide(gc, box).empty()) << "beyond a clipped grid";
    }
    for (dGeomID g : shapes)
        dGeomDestroy(g);
    dGeomDestroy(gw);
    dGeomDestroy(gc);
    dGeomHeightfieldDataDestroy(wrapped);
    dGeomHeightfieldDataDestroy(clipped);
}

// One collision with a wrapped terrain visits at most 4096 cells, however
// large the other geom: a geom covering more is tested on a window around its
// position, with a message, and the scratch memory stays small.
TEST_F(Heightfield, WrappedZoneIsCapped) {
    const std::string capText = "wrapped heightfield: the geom covers more than 4096 cells, only "
                                "those around its position are tested in dCollideHeightfield() "
                                "File heightfield.cpp Line ";
    auto liveBytes = [](const zt::AllocLedger& l) {
        size_t n = 0;
        for (const auto& b : l.live)
            n += b.second;
        return n;
    };

    // 2 x 2 samples 0.01 apart, wrapped: a sphere of radius 100 covers
    // 4 * 10^8 cells. The period is one cell, so the terrain is the plane
    // y = 0 and a window spanning whole periods gives the exact answer.
    {
        zt::AllocLedger ledger;
        zt::LedgerScope scope(ledger);
        zt::CatchReports reports;
        const double s[4] = {0, 0, 0, 0};
        dHeightfieldDataID d = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildDouble(d, s, 1, 0.01, 0.01, 2, 2, 1, 0, 1, 1);
        dGeomID hf = dCreateHeightfield(nullptr, d, 1);
        dGeomID sphere = dCreateSphere(nullptr, 100);
        std::vector<dContactGeom> c = collide(hf, sphere, 4);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_NEAR(c[0].depth, 100, 1e-9);
        const dReal down[3] = {0, -1, 0};
        expectVec(c[0].normal, down, 0, "normal");
        EXPECT_TRUE(zt::messages().empty());
        EXPECT_LT(liveBytes(ledger), size_t(1) << 20);
        dGeomDestroy(sphere);
        dGeomDestroy(hf);
        dGeomHeightfieldDataDestroy(d);
    }

    // A bumpy terrain of 1 m cells repeating every 8 cells, boxes sunk into
    // it: 64 x 64 cells are tested whole; 65 x 64 and far more are cut to
    // the cap, reported once per collision.
    fx::Rng rng(31);
    const int n = 9;
    std::vector<double> h(n * n);
    for (double& v : h)
        v = rng.uniform(0, 1);
    for (int j = 0; j < n; ++j)
        h[n - 1 + j * n] = h[j * n];
    for (int i = 0; i < n; ++i)
        h[i + (n - 1) * n] = h[i];
    zt::AllocLedger ledger;
    zt::LedgerScope scope(ledger);
    dHeightfieldDataID d = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildDouble(d, h.data(), 0, 8, 8, n, n, 1, 0, 0, 1);
    dGeomID hf = dCreateHeightfield(nullptr, d, 0);
    struct Case {
        const char* name;
        double x, z, sx, sz; // centre and sides; the grid's origin is at (-4, -4)
        bool capped;
        double reachX, reachZ; // how far from the centre contacts may lie
    };
    const Case cases[] = {
        {"64 x 64 cells", 28, 28, 63, 63, false, 31.5, 31.5},
        {"65 x 64 cells", 28.5, 28, 64, 63, true, 32, 31.5},
        {"1365 x 3 cells", 678.5, 0.5, 1364, 2, false, 682, 1},
        {"1366 x 3 cells", 679, 0.5, 1365, 2, true, 683.5, 1},
        {"10^6 x 10^6 m", 3, -2, 1e6, 1e6, true, 33, 33},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        zt::CatchReports reports;
        dGeomID box = dCreateBox(nullptr, cs.sx, 1, cs.sz);
        dGeomSetPosition(box, cs.x, 0.5, cs.z);
        std::vector<dContactGeom> c = collide(hf, box, 16);
        ASSERT_FALSE(c.empty());
        for (const dContactGeom& k : c) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(std::isfinite(k.pos[i]));
                EXPECT_TRUE(std::isfinite(k.normal[i]));
            }
            // Within the window around the box's position.
            EXPECT_LE(std::fabs(k.pos[0] - cs.x), cs.reachX + 1e-9);
            EXPECT_LE(std::fabs(k.pos[2] - cs.z), cs.reachZ + 1e-9);
        }
        if (cs.capped) {
            ASSERT_EQ(zt::messages().size(), 1u);
            EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
            EXPECT_EQ(zt::messages()[0].text.compare(0, capText.size(), capText), 0)
                << zt::messages()[0].text;
        } else {
            EXPECT_TRUE(zt::messages().empty());
        }
        dGeomDestroy(box);
    }
    // The scratch of 4096 cells: vertices, triangles and planes.
    EXPECT_LT(liveBytes(ledger), size_t(4) << 20);
    dGeomDestroy(hf);
    dGeomHeightfieldDataDestroy(d);
}

TEST_F(Heightfield, AboveBelowAndAtTheBorder) {
    Terrain t(5, 5, 4, 4, [](double x, double z) { return 1 + 0.1 * x + 0.05 * z * z; });
    dGeomID g = dCreateHeightfield(nullptr, t.data, 0);
    dGeomID box = dCreateBox(nullptr, 1, 0.5, 1);

    dGeomSetPosition(box, 0.3, 2, 0.2); // bottom at 1.75, above every sample
    EXPECT_TRUE(collide(g, box).empty());

    // Wholly below: one contact pushing straight down, depth from the lowest
    // sample of the zone to the top of the box.
    dGeomSetPosition(box, 0.5, -3, 0.5);
    std::vector<dContactGeom> c = collide(g, box);
    ASSERT_EQ(c.size(), 1u);
    double lowest = 1e9;
    for (int i = 2; i <= 4; ++i)
        for (int j = 2; j <= 4; ++j)
            lowest = std::min(lowest, t.h(i, j));
    EXPECT_NEAR(c[0].depth, lowest - (-3 + 0.25), 1e-12);
    const dReal down[3] = {0, -1, 0}, where[3] = {0.5, lowest, 0.5};
    expectVec(c[0].normal, down, 0, "normal");
    expectVec(c[0].pos, where, 1e-12, "pos");

    // A mesh built in world coordinates keeps its geom at the origin; wholly
    // below the terrain, it is pushed from the centre of its own box, not
    // from its far-away origin.
    const dReal verts[4][4] = {{1, -3, 0.5, 0}, {1.5, -3, 0.5, 0}, {1, -3, 1.2, 0}, {1, -2.5, 0.5, 0}};
    const dTriIndex tris[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    dTriMeshDataID md = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(md, &verts[0][0], 4, tris, 12);
    dGeomID mesh = dCreateTriMesh(nullptr, md, nullptr, nullptr, nullptr);
    c = collide(g, mesh);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(c[0].pos[0], 1.25, 1e-6);
    EXPECT_NEAR(c[0].pos[2], 0.85, 1e-6);
    dGeomDestroy(mesh);
    dGeomTriMeshDataDestroy(md);

    // Beyond the grid, and exactly at its far border.
    dGeomSetPosition(box, 2.6, 1, 0);
    EXPECT_TRUE(collide(g, box).empty());
    dGeomSetPosition(box, 2.5, 1, 0); // min x on the border x = 2
    EXPECT_TRUE(collide(g, box).empty());
    dGeomSetPosition(box, 0, 1, 2.5);
    EXPECT_TRUE(collide(g, box).empty());
    dGeomDestroy(box);
    dGeomDestroy(g);
}

// A vertex inside a cylinder that no plane accounts for gets a contact whose
// depth is the distance along its triangle's normal to where it leaves the
// cylinder; a vertex under the curved side but outside gets none.
TEST_F(Heightfield, SpikeInsideACylinder) {
    // Flat at 0 except one raised sample at the centre.
    const double spike = 0.5;
    Terrain t(21, 21, 4, 4, [&](double x, double z) {
        return (std::fabs(x) < 1e-9 && std::fabs(z) < 1e-9) ? spike : 0.0;
    });
    dGeomID g = dCreateHeightfield(nullptr, t.data, 0);
    // Upright cylinder whose bottom cap is just above the flat ground.
    dGeomID cyl = dCreateCylinder(nullptr, 0.6, 1);
    dReal R[12];
    fx::axisAngle(R, 1, 0, 0, M_PI / 2); // its axis along world y
    dGeomSetRotation(cyl, R);
    dGeomSetPosition(cyl, 0.05, 0.51, 0.03);
    std::vector<dContactGeom> c = collide(g, cyl, 16);
    ASSERT_FALSE(c.empty());
    // Brute force: walk out of the cylinder from the tip along -normal.
    auto inside = [](const double* p) {
        const double dx = p[0] - 0.05, dz = p[2] - 0.03;
        return std::fabs(p[1] - 0.51) <= 0.5 && dx * dx + dz * dz <= 0.36;
    };
    bool atTip = false;
    for (const dContactGeom& k : c) {
        EXPECT_GT(k.depth, 0);
        EXPECT_LT(k.normal[1], 0);
        if (std::fabs(k.pos[0]) < 1e-12 && std::fabs(k.pos[2]) < 1e-12 && std::fabs(k.pos[1] - spike) < 1e-12) {
            atTip = true;
            double lo = 0, hi = 5;
            for (int it = 0; it < 100; ++it) {
                const double mid = (lo + hi) / 2;
                const double p[3] = {-k.normal[0] * mid, spike - k.normal[1] * mid, -k.normal[2] * mid};
                (inside(p) ? lo : hi) = mid;
            }
            EXPECT_NEAR(k.depth, lo, 1e-9);
        }
    }
    EXPECT_TRUE(atTip);

    // Lying on its side along x, its axis at height 0.62 and 0.6 to the side:
    // the tip is under the curved side, above the cylinder's lowest point,
    // but outside it.
    dReal Rx[12];
    fx::axisAngle(Rx, 0, 1, 0, M_PI / 2); // axis along world x
    dGeomSetRotation(cyl, Rx);
    const double cz = 0.6, cy = 0.62;
    ASSERT_GT(cz * cz + (cy - spike) * (cy - spike), 0.36); // the tip is outside
    ASSERT_LT(cy - 0.6, spike);                             // but above the box's bottom
    dGeomSetPosition(cyl, 0, cy, cz);
    for (const dContactGeom& k : collide(g, cyl, 16))
        EXPECT_FALSE(std::fabs(k.pos[0]) < 1e-12 && std::fabs(k.pos[2]) < 1e-12 && k.pos[1] > 0.1)
            << "contact at a tip outside the cylinder, depth " << k.depth;
    dGeomDestroy(cyl);
    dGeomDestroy(g);
}

} // namespace
