// Triangle-mesh data and geoms, and the trimesh colliders against spheres,
// boxes, planes and rays. A closed box mesh is checked against the box geom of
// the same size, rays against brute-force ray-triangle intersection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

constexpr int kMax = 32;

// A closed box mesh: vertex i has coordinate signs from its bits (x = bit 0,
// y = bit 1, z = bit 2); triangles counterclockwise seen from outside, two per
// face in the order -x, +x, -y, +y, -z, +z.
struct BoxMesh {
    dReal h[3];
    std::vector<float> vf;   // packed floats, stride 12
    std::vector<double> vd;  // dVector3 records, stride 32
    std::vector<dTriIndex> idx;

    explicit BoxMesh(dReal hx = 1, dReal hy = 1, dReal hz = 1) : h{hx, hy, hz} {
        for (int i = 0; i < 8; ++i) {
            const dReal p[3] = {(i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz};
            for (int k = 0; k < 3; ++k) {
                vf.push_back(float(p[k]));
                vd.push_back(p[k]);
            }
            vd.push_back(0);
        }
        idx = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
               2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    }
    dTriMeshDataID build() const {
        dTriMeshDataID d = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(d, vd.data(), 8, idx.data(), int(idx.size()));
        return d;
    }
};

dReal dot(const dReal* a, const dReal* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub(dReal* r, const dReal* a, const dReal* b) {
    for (int k = 0; k < 3; ++k) r[k] = a[k] - b[k];
}
void cross(dReal* r, const dReal* a, const dReal* b) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}

class TriMesh : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override {
        for (dGeomID g : geoms_) dGeomDestroy(g);
        for (dTriMeshDataID d : data_) dGeomTriMeshDataDestroy(d);
        dCloseZARVO();
    }
    dGeomID keep(dGeomID g) {
        geoms_.push_back(g);
        return g;
    }
    dTriMeshDataID keep(dTriMeshDataID d) {
        data_.push_back(d);
        return d;
    }
    dGeomID mesh(dTriMeshDataID d, const dReal* pos = nullptr, const dReal* R = nullptr) {
        dGeomID g = keep(dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr));
        if (pos) dGeomSetPosition(g, pos[0], pos[1], pos[2]);
        if (R) dGeomSetRotation(g, R);
        return g;
    }
    dGeomID sphere(dReal x, dReal y, dReal z, dReal r) {
        dGeomID g = keep(dCreateSphere(nullptr, r));
        dGeomSetPosition(g, x, y, z);
        return g;
    }
    dGeomID box(const dReal* pos, const dReal* side, const dReal* R = nullptr) {
        dGeomID g = keep(dCreateBox(nullptr, side[0], side[1], side[2]));
        dGeomSetPosition(g, pos[0], pos[1], pos[2]);
        if (R) dGeomSetRotation(g, R);
        return g;
    }
    int collide(dGeomID a, dGeomID b, int flags = kMax) {
        return dCollide(a, b, flags, contacts_, int(sizeof(dContactGeom)));
    }
    dContactGeom contacts_[kMax];

  private:
    std::vector<dGeomID> geoms_;
    std::vector<dTriMeshDataID> data_;
};

// ---------------------------------------------------------------------------
// Mesh data

TEST_F(TriMesh, FixtureTrianglesFaceOutward) {
    BoxMesh bm(1, 2, 3);
    dGeomID g = mesh(keep(bm.build()));
    ASSERT_EQ(dGeomTriMeshGetTriangleCount(g), 12);
    for (int t = 0; t < 12; ++t) {
        dVector3 v[3], e1, e2, n;
        dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
        sub(e1, v[1], v[0]);
        sub(e2, v[2], v[0]);
        cross(n, e1, e2);
        EXPECT_GT(dot(n, v[0]), 0) << "triangle " << t; // centre at the origin
    }
}

// Every builder, with and without normals and with padded records, describes
// the same mesh: same triangles, same box, same contacts.
TEST_F(TriMesh, BuildersAgree) {
    BoxMesh bm(1, 2, 3);
    struct Padded {
        double x, y, z, pad[2];
    };
    std::vector<Padded> vpad;
    for (int i = 0; i < 8; ++i) vpad.push_back({bm.vd[4 * i], bm.vd[4 * i + 1], bm.vd[4 * i + 2], {7, 7}});
    std::vector<dTriIndex> ipad; // 16-byte triangle records
    for (size_t t = 0; t < bm.idx.size(); t += 3)
        ipad.insert(ipad.end(), {bm.idx[t], bm.idx[t + 1], bm.idx[t + 2], 99u});
    const float normals[12 * 3] = {};

    std::vector<dTriMeshDataID> variants;
    for (int k = 0; k < 6; ++k) variants.push_back(keep(dGeomTriMeshDataCreate()));
    dGeomTriMeshDataBuildSingle(variants[0], bm.vf.data(), 12, 8, bm.idx.data(), 36, 12);
    dGeomTriMeshDataBuildSingle1(variants[1], bm.vf.data(), 12, 8, bm.idx.data(), 36, 12, normals);
    dGeomTriMeshDataBuildDouble(variants[2], vpad.data(), sizeof(Padded), 8, ipad.data(), 36, 16);
    dGeomTriMeshDataBuildDouble1(variants[3], bm.vd.data(), 32, 8, bm.idx.data(), 36, 12, normals);
    dGeomTriMeshDataBuildSimple(variants[4], bm.vd.data(), 8, bm.idx.data(), 36);
    dGeomTriMeshDataBuildSimple1(variants[5], bm.vd.data(), 8, bm.idx.data(), 36, normals);
    EXPECT_EQ(dGeomTriMeshDataGet(variants[1], TRIMESH_FACE_NORMALS), normals);
    EXPECT_EQ(dGeomTriMeshDataGet(variants[1], 1), nullptr);
    EXPECT_EQ(dGeomTriMeshDataGet(variants[0], TRIMESH_FACE_NORMALS), nullptr);

    const dReal pos[3] = {0.5, -1, 2};
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 2, 3, 0.7);
    dGeomID s = sphere(0.3, -0.8, 5.7, 0.9);
    std::vector<dContactGeom> reference;
    for (size_t k = 0; k < variants.size(); ++k) {
        SCOPED_TRACE(k);
        dGeomID g = mesh(variants[k], pos, R);
        ASSERT_EQ(dGeomTriMeshGetTriangleCount(g), 12);
        dReal aabb[6];
        dGeomGetAABB(g, aabb);
        // The box of a box mesh is the extent of its placed corners.
        for (int a = 0; a < 3; ++a) {
            dReal lo = 1e9, hi = -1e9;
            for (int t = 0; t < 12; ++t) {
                dVector3 v[3];
                dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
                for (auto& p : v) {
                    lo = std::min(lo, p[a]);
                    hi = std::max(hi, p[a]);
                }
            }
            EXPECT_NEAR(aabb[2 * a], lo, 1e-12);
            EXPECT_NEAR(aabb[2 * a + 1], hi, 1e-12);
        }
        const int n = collide(g, s);
        ASSERT_GE(n, 1);
        if (reference.empty()) {
            reference.assign(contacts_, contacts_ + n);
            continue;
        }
        ASSERT_EQ(size_t(n), reference.size());
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_DOUBLE_EQ(contacts_[i].pos[c], reference[i].pos[c]);
                EXPECT_DOUBLE_EQ(contacts_[i].normal[c], reference[i].normal[c]);
            }
            EXPECT_DOUBLE_EQ(contacts_[i].depth, reference[i].depth);
            EXPECT_EQ(contacts_[i].side1, reference[i].side1);
        }
    }
}

TEST_F(TriMesh, TriangleCountAndBoxOfFourVertices) {
    const dReal v[4 * 4] = {0, 0, 0, 0, 2, 0, 0, 0, 2, 3, 0, 0, 0, 3, 1, 0};
    const dTriIndex idx[7] = {0, 1, 2, 0, 2, 3, 1};
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple1(d, v, 4, idx, 7, nullptr); // 7 indices: 2 triangles
    dGeomID g = mesh(d);
    EXPECT_EQ(dGeomTriMeshGetTriangleCount(g), 2);
    dReal aabb[6];
    dGeomGetAABB(g, aabb);
    const dReal expect[6] = {0, 2, 0, 3, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(aabb[i], expect[i]);
}

namespace {
int g_pairs;
void countPair(void*, dGeomID, dGeomID) {
    ++g_pairs;
}
} // namespace

// Moving the vertices and calling the update moves the boxes of every geom on
// the data: spaces find the new overlaps without the host touching the geoms.
TEST_F(TriMesh, UpdateMovesTheBoxesOfEveryGeomOnTheData) {
    // A flat grid of 4 x 4 cells over [-2, 2]^2 in z = 0.
    std::vector<dReal> v;
    std::vector<dTriIndex> idx;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            v.insert(v.end(), {dReal(i - 2), dReal(j - 2), 0, 0});
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const dTriIndex a = dTriIndex(5 * j + i);
            idx.insert(idx.end(), {a, a + 1, a + 6, a, a + 6, a + 5});
        }
    dTriMeshDataID d = dGeomTriMeshDataCreate(); // destroyed below, before the geoms
    dGeomTriMeshDataBuildSimple(d, v.data(), 25, idx.data(), int(idx.size()));

    dSpaceID simple = dSimpleSpaceCreate(nullptr);
    dSpaceID hash = dHashSpaceCreate(nullptr);
    dGeomID flat = dCreateTriMesh(simple, d, nullptr, nullptr, nullptr);
    dGeomID turned = dCreateTriMesh(hash, d, nullptr, nullptr, nullptr);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, M_PI / 2);
    dGeomSetRotation(turned, R); // the grid turned onto itself
    dGeomID s1 = dCreateSphere(simple, 0.25);
    dGeomID s2 = dCreateSphere(hash, 0.25);
    dGeomSetPosition(s1, 1.3, 0.2, 3.0);
    dGeomSetPosition(s2, 1.3, 0.2, 3.0);
    const dSpaceID spaces[2] = {simple, hash};
    dGeomID meshes[2] = {flat, turned};
    for (dSpaceID sp : spaces) {
        g_pairs = 0;
        dSpaceCollide(sp, nullptr, countPair);
        EXPECT_EQ(g_pairs, 0);
    }

    for (std::size_t i = 2; i < v.size(); i += 4)
        v[i] += 2.85;
    dGeomTriMeshDataUpdate(d);
    for (int k = 0; k < 2; ++k) {
        dReal aabb[6];
        dGeomGetAABB(meshes[k], aabb);
        EXPECT_NEAR(aabb[0], -2, 1e-12);
        EXPECT_NEAR(aabb[1], 2, 1e-12);
        EXPECT_DOUBLE_EQ(aabb[4], 2.85);
        EXPECT_DOUBLE_EQ(aabb[5], 2.85);
        g_pairs = 0;
        dSpaceCollide(spaces[k], nullptr, countPair);
        EXPECT_EQ(g_pairs, 1);
        EXPECT_EQ(collide(meshes[k], k ? s2 : s1), 1);
        EXPECT_NEAR(contacts_[0].depth, 0.1, 1e-6);
    }

    // A geom whose data goes away first is left without data.
    dGeomTriMeshDataDestroy(d);
    EXPECT_EQ(dGeomTriMeshGetData(flat), nullptr);
    EXPECT_EQ(dGeomTriMeshGetData(turned), nullptr);
    EXPECT_EQ(collide(flat, s1), 0);
    dSpaceDestroy(simple);
    dSpaceDestroy(hash);
}

TEST_F(TriMesh, WorldTriangleAndPointFollowPlacementThroughSinglePrecision) {
    const double v[3 * 3] = {0.1, 0.2, 0.3, 1.1, 0.2, 0.3, 0.1, 1.7, 0.3};
    const dTriIndex idx[3] = {0, 1, 2};
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildDouble(d, v, 24, 3, idx, 3, 12);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, M_PI / 2); // (x, y) -> (-y, x)
    const dReal p[3] = {10, 20, 30};
    dGeomID g = mesh(d, p, R);
    dVector3 w0, w2;
    dGeomTriMeshGetTriangle(g, 0, &w0, nullptr, &w2);
    EXPECT_NEAR(w0[0], 10 - dReal(float(0.2)), 1e-12);
    EXPECT_NEAR(w0[1], 20 + dReal(float(0.1)), 1e-12);
    EXPECT_NEAR(w0[2], 30 + dReal(float(0.3)), 1e-12);
    EXPECT_EQ(w0[3], 0);
    dVector3 q;
    dGeomTriMeshGetPoint(g, 0, 0, 1, q);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(q[k], w2[k]);
    dGeomTriMeshGetPoint(g, 0, 0.25, 0.25, q);
    EXPECT_NEAR(q[0], 10 - (float(0.2) + 0.25 * 1.5), 1e-6);
    EXPECT_NEAR(q[1], 20 + (float(0.1) + 0.25 * 1.0), 1e-6);
}

// Vertices reach the colliders as the floats nearest to them, whatever the
// optimizer does with the double -> float -> double path: a plane contact is
// a vertex itself, a sphere beside a corner touches at that corner, and the
// world triangle is the vertices themselves. The expected values are written
// out, not converted here.
TEST_F(TriMesh, VerticesReachTheCollidersAsTheNearestFloats) {
    const double v[3 * 4] = {0.1, 0.2, 0.3, 0, 1.1, 0.2, 0.3, 0, 0.1, 2.9, 0.3, 0};
    const float vf[3 * 3] = {0.1f, 0.2f, 0.3f, 1.1f, 0.2f, 0.3f, 0.1f, 2.9f, 0.3f};
    const dReal expect[3][3] = {{0x1.99999ap-4, 0x1.99999ap-3, 0x1.333334p-2},
                                {0x1.19999ap+0, 0x1.99999ap-3, 0x1.333334p-2},
                                {0x1.99999ap-4, 0x1.733334p+1, 0x1.333334p-2}};
    const dTriIndex idx[3] = {0, 1, 2};
    dTriMeshDataID dd = keep(dGeomTriMeshDataCreate()), df = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildDouble(dd, v, 32, 3, idx, 3, 12);
    dGeomTriMeshDataBuildSingle(df, vf, 12, 3, idx, 3, 12);
    dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 1));
    dGeomID s = sphere(0.05, 0.15, 0.35, 0.1); // beside corner 0, above the face
    for (dGeomID g : {mesh(dd), mesh(df)}) {
        ASSERT_EQ(collide(g, plane), 3);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(contacts_[i].pos[k], expect[i][k]);
        ASSERT_EQ(collide(g, s), 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(contacts_[0].pos[k], expect[0][k]);
        dVector3 w[3];
        dGeomTriMeshGetTriangle(g, 0, &w[0], &w[1], &w[2]);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(w[i][k], expect[i][k]);
    }
}

// Flags of the two-triangle square: the shared diagonal is flat, so it and
// its two vertices are used by neither triangle.
TEST_F(TriMesh, PreprocessFlatSharedEdge) {
    const dReal v[4 * 4] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0};
    const dTriIndex idx[6] = {0, 1, 2, 0, 2, 3};
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple(d, v, 4, idx, 6);
    unsigned char* buf = reinterpret_cast<unsigned char*>(1);
    int len = -1;
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 2);
    dGeomTriMeshDataPreprocess(d);
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], 1 | 2 | 16); // edges 0-1, 1-2 and vertex 1
    EXPECT_EQ(buf[1], 2 | 4 | 32); // edges 2-3, 3-0 and vertex 3
    unsigned char* first = buf;
    dGeomTriMeshDataPreprocess(d);
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    EXPECT_EQ(buf, first);

    // An installed buffer replaces it; a rebuild discards it.
    unsigned char* mine = new unsigned char[2]{255, 255};
    dGeomTriMeshDataSetBuffer(d, mine);
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    EXPECT_EQ(buf, mine);
    dGeomTriMeshDataBuildSimple(d, v, 4, idx, 6);
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    EXPECT_EQ(buf, nullptr);
}

// On a closed convex mesh every edge is convex and shared by two triangles:
// exactly one of them takes it, and every vertex stays in use somewhere.
TEST_F(TriMesh, PreprocessClosedConvexMeshClaimsEachEdgeOnce) {
    BoxMesh bm;
    dTriMeshDataID d = keep(bm.build());
    dGeomTriMeshDataPreprocess(d);
    unsigned char* buf;
    int len;
    dGeomTriMeshDataGetBuffer(d, &buf, &len);
    ASSERT_EQ(len, 12);
    // Flat face diagonals are concave by the flatness rule and clear their
    // vertices; the twelve box edges are convex.
    std::multiset<std::pair<int, int>> claimed;
    for (int t = 0; t < 12; ++t)
        for (int e = 0; e < 3; ++e)
            if (buf[t] & (1 << e)) {
                int a = int(bm.idx[3 * t + e]), b = int(bm.idx[3 * t + (e + 1) % 3]);
                claimed.insert({std::min(a, b), std::max(a, b)});
            }
    EXPECT_EQ(claimed.size(), 12u);
    const std::set<std::pair<int, int>> distinct(claimed.begin(), claimed.end());
    EXPECT_EQ(distinct.size(), 12u);
    for (const auto& e : claimed) EXPECT_EQ((__builtin_popcount(unsigned(e.first ^ e.second))), 1);
}

TEST_F(TriMesh, GeomSettingsAndMisuse) {
    BoxMesh bm;
    dTriMeshDataID d = keep(bm.build());
    dGeomID g = mesh(d);
    EXPECT_EQ(dGeomGetClass(g), dTriMeshClass);
    EXPECT_EQ(dGeomTriMeshGetData(g), d);
    EXPECT_EQ(dGeomTriMeshGetTriMeshDataID(g), d);

    const dReal* lt = dGeomTriMeshGetLastTransform(g);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(lt[i], 0);
    dMatrix4 m;
    for (int i = 0; i < 16; ++i) m[i] = i + 1;
    dGeomTriMeshSetLastTransform(g, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(lt[i], i + 1);

    struct Case {
        int cls, enable, expect;
    };
    const Case cases[] = {{dSphereClass, 1, 1}, {dSphereClass, 2, 0}, {dBoxClass, 1, 1},
                          {dCapsuleClass, 1, 1}, {dCapsuleClass, 0, 0}, {dCylinderClass, 1, 0}};
    for (const Case& c : cases) {
        dGeomTriMeshEnableTC(g, c.cls, c.enable);
        EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, c.cls), c.expect) << c.cls << " " << c.enable;
    }

    dGeomID s = sphere(0, 0, 0, 1);
    EXPECT_FATAL(dGeomTriMeshDataGet(nullptr, 0), d_ERR_UASSERT,
                 "argument not trimesh data in dGeomTriMeshDataGet()");
    EXPECT_FATAL(dGeomTriMeshDataBuildSimple(nullptr, nullptr, 0, nullptr, 0), d_ERR_UASSERT,
                 "argument not trimesh data in dGeomTriMeshDataBuildSimple()");
    EXPECT_FATAL(dGeomTriMeshSetData(s, d), d_ERR_UASSERT,
                 "argument not a trimesh in dGeomTriMeshSetData()");
    EXPECT_FATAL(dGeomTriMeshGetTriangleCount(s), d_ERR_UASSERT,
                 "argument not a trimesh in dGeomTriMeshGetTriangleCount()");
    EXPECT_BAD_ARGS(dGeomTriMeshGetLastTransform(nullptr), "dGeomTriMeshGetLastTransform");
    EXPECT_FATAL(dGeomTriMeshGetLastTransform(s), d_ERR_UASSERT,
                 "geom not trimesh in dGeomTriMeshGetLastTransform()");
    dVector3 v;
    EXPECT_BAD_ARGS(dGeomTriMeshGetTriangle(g, 12, &v, nullptr, nullptr), "dGeomTriMeshGetTriangle");
    EXPECT_BAD_ARGS(dGeomTriMeshDataBuildSimple(d, nullptr, 8, bm.idx.data(), 36),
                    "dGeomTriMeshDataBuildSimple");
    EXPECT_FATAL(dGeomTriMeshDataDestroy(nullptr), d_ERR_UASSERT,
                 "argument not trimesh data in dGeomTriMeshDataDestroy()");
}

// ---------------------------------------------------------------------------
// Sphere

// Spheres over face interiors touch the box mesh exactly as they touch the
// box geom: same normal and depth, the contact on that face.
TEST_F(TriMesh, SphereOnFacesMatchesBoxGeom) {
    BoxMesh bm(1, 2, 3);
    const dReal pos[3] = {1, -2, 0.5};
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 1, 0, 0.4);
    dGeomID g = mesh(keep(bm.build()), pos, R);
    const dReal side[3] = {2, 4, 6};
    dGeomID b = box(pos, side, R);

    // Local offsets: one face at a time, away from the face diagonals.
    const dReal local[][3] = {{1.6, 0.9, -1.2}, {-1.5, -0.8, 1.9}, {0.3, 2.7, -1.9},
                              {-0.35, -2.5, 1.7}, {0.4, -1.1, 3.3}, {-0.6, 1.5, -3.7}};
    for (const auto& l : local) {
        SCOPED_TRACE(testing::Message() << l[0] << " " << l[1] << " " << l[2]);
        dVector3 w;
        for (int i = 0; i < 3; ++i)
            w[i] = pos[i] + R[4 * i] * l[0] + R[4 * i + 1] * l[1] + R[4 * i + 2] * l[2];
        dGeomID s = sphere(w[0], w[1], w[2], 0.9);
        dContactGeom ref;
        ASSERT_EQ(dCollide(s, b, 1, &ref, sizeof(dContactGeom)), 1);
        ASSERT_EQ(collide(s, g), 1);
        const dContactGeom& c = contacts_[0];
        EXPECT_EQ(c.g1, s);
        EXPECT_EQ(c.g2, g);
        EXPECT_NEAR(c.depth, ref.depth, 1e-6);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.normal[k], ref.normal[k], 1e-6);
        // The contact lies on the touched face: depth-free distance from the
        // box surface along the normal is zero.
        EXPECT_NEAR(dGeomBoxPointDepth(b, c.pos[0], c.pos[1], c.pos[2]), 0, 1e-6);
    }
}

// Over an edge each of the two faces gives its own contact, scaled by the
// cosine between its normal and the direction to the centre; the merged
// contact keeps the box geom's normal (the bisector).
TEST_F(TriMesh, SphereOverEdgeMergesToBisector) {
    BoxMesh bm;
    dGeomID g = mesh(keep(bm.build()));
    const dReal c = 1 + 0.5 / std::sqrt(2.0);
    dGeomID s = sphere(c, 0.3, c, 0.6); // 0.5 from the edge x = z = 1
    ASSERT_EQ(collide(g, s), 1);
    const dReal inv = 1 / std::sqrt(2.0);
    EXPECT_NEAR(contacts_[0].normal[0], -inv, 1e-9);
    EXPECT_NEAR(contacts_[0].normal[1], 0, 1e-9);
    EXPECT_NEAR(contacts_[0].normal[2], -inv, 1e-9);
    EXPECT_NEAR(contacts_[0].depth, 0.1 * inv, 1e-9);
    EXPECT_NEAR(contacts_[0].pos[0], 1, 1e-9);
    EXPECT_NEAR(contacts_[0].pos[2], 1, 1e-9);
    EXPECT_EQ(contacts_[0].side1, -1); // merged, no merge callback
}

int mergeKeepLarger(dGeomID, int a, int b) { return std::max(a, b); }

// A sphere resting on the shared diagonal of two coplanar triangles: two
// contacts, merged into one at the same depth as either.
TEST_F(TriMesh, SphereOnSharedEdgeMerges) {
    const dReal v[4 * 4] = {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0};
    const dTriIndex idx[6] = {0, 1, 2, 0, 2, 3};
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple(d, v, 4, idx, 6);
    dGeomID g = mesh(d);
    dGeomID s = sphere(1, 1, 0.4, 0.5);

    ASSERT_EQ(collide(g, s), 1);
    EXPECT_NEAR(contacts_[0].depth, 0.1, 1e-12);
    EXPECT_NEAR(contacts_[0].normal[2], -1, 1e-12);
    EXPECT_NEAR(contacts_[0].pos[0], 1, 1e-12);
    EXPECT_NEAR(contacts_[0].pos[1], 1, 1e-12);
    EXPECT_EQ(contacts_[0].side1, -1);
    EXPECT_EQ(contacts_[0].g1, g);
    EXPECT_EQ(contacts_[0].side2, -1);

    dGeomTriMeshSetTriMergeCallback(g, mergeKeepLarger);
    EXPECT_EQ(dGeomTriMeshGetTriMergeCallback(g), mergeKeepLarger);
    ASSERT_EQ(collide(g, s), 1);
    EXPECT_EQ(contacts_[0].side1, 1);

    // With any contact good enough, the first triangle's own contact.
    ASSERT_EQ(collide(g, s, kMax | CONTACTS_UNIMPORTANT), 1);
    EXPECT_GE(contacts_[0].side1, 0);
    EXPECT_NEAR(contacts_[0].depth, 0.1, 1e-12);

    // From below, the centre is behind both faces.
    dGeomID under = sphere(1, 1, -0.4, 0.5);
    EXPECT_EQ(collide(g, under), 0);
}

TEST_F(TriMesh, SphereInsideClosedMeshTouchesNothing) {
    BoxMesh bm;
    dGeomID g = mesh(keep(bm.build()));
    EXPECT_EQ(collide(g, sphere(0.1, 0, 0, 0.5)), 0);
    EXPECT_EQ(collide(g, sphere(0, 0, 3, 0.5)), 0); // outside and apart
}

struct CallbackLog {
    std::vector<int> array;
    int arrayCalls = 0;
    std::vector<int> asked;
    int reject = -2; // triangle the filter drops (-1: all)
};
CallbackLog* g_log = nullptr;

void logArray(dGeomID, dGeomID, const int* tris, int n) {
    ++g_log->arrayCalls;
    g_log->array.assign(tris, tris + n);
}
int logFilter(dGeomID, dGeomID, int tri) {
    g_log->asked.push_back(tri);
    return !(g_log->reject == -1 || g_log->reject == tri);
}

// Sphere and box tell the array callback the candidates once, ask the filter
// about each of them in that order, and drop what it refuses.
TEST_F(TriMesh, ArrayAndTriangleCallbacks) {
    BoxMesh bm;
    dTriMeshDataID d = keep(bm.build());
    dGeomID g = keep(dCreateTriMesh(nullptr, d, logFilter, logArray, nullptr));
    EXPECT_EQ(dGeomTriMeshGetCallback(g), logFilter);
    EXPECT_EQ(dGeomTriMeshGetArrayCallback(g), logArray);
    const dReal bpos[3] = {0.5, -0.5, 1.1}, bside[3] = {0.4, 0.4, 0.4};
    dGeomID others[2] = {sphere(0.5, -0.4, 1.5, 0.6), box(bpos, bside)};

    for (dGeomID o : others) {
        SCOPED_TRACE(dGeomGetClass(o));
        CallbackLog log;
        g_log = &log;
        const int n = collide(g, o);
        EXPECT_GE(n, 1);
        EXPECT_EQ(log.arrayCalls, 1);
        EXPECT_EQ(log.asked, log.array);
        std::set<int> sides;
        for (int i = 0; i < n; ++i) sides.insert(contacts_[i].side1);
        if (dGeomGetClass(o) == dBoxClass) {
            // The box sits inside top triangle 10 only.
            EXPECT_EQ(sides, std::set<int>{10});
            log.reject = 10;
            log.asked.clear();
            EXPECT_EQ(collide(g, o), 0);
        }
        log.reject = -1;
        log.asked.clear();
        EXPECT_EQ(collide(g, o), 0);
        EXPECT_FALSE(log.asked.empty());
        g_log = nullptr;
    }
}

// Cached answers are reused while the sphere stays near, replaced when it
// moves, and never trusted past a rebuild of the mesh.
TEST_F(TriMesh, SphereTemporalCoherence) {
    BoxMesh big(1, 1, 1);
    dTriMeshDataID d = keep(big.build());
    dGeomID g = mesh(d);
    dGeomTriMeshEnableTC(g, dSphereClass, 1);
    dGeomID s = sphere(0.3, 0.2, 1.5, 0.6);
    ASSERT_EQ(collide(g, s), 1);
    const dContactGeom first = contacts_[0];
    ASSERT_EQ(collide(g, s), 1);
    EXPECT_DOUBLE_EQ(contacts_[0].depth, first.depth);

    dGeomSetPosition(s, 1.5, 0.2, -0.3); // now over the +x face
    ASSERT_EQ(collide(g, s), 1);
    EXPECT_NEAR(contacts_[0].normal[0], -1, 1e-9);
    EXPECT_NEAR(contacts_[0].depth, 0.1, 1e-9);

    // Rebuild the same data object over a single triangle far away.
    const dReal v[3 * 4] = {10, 0, 0, 0, 11, 0, 0, 0, 10, 1, 0, 0};
    const dTriIndex idx[3] = {0, 1, 2};
    dGeomTriMeshDataBuildSimple(d, v, 3, idx, 3);
    EXPECT_EQ(collide(g, s), 0);
    dGeomTriMeshClearTCCache(g);
    EXPECT_EQ(collide(g, s), 0);
}

// ---------------------------------------------------------------------------
// Box

// A small box sunk into the top face, inside one triangle: the four corners
// of its bottom face, each at the penetration depth, as the box geom says.
TEST_F(TriMesh, BoxFlatOnLargeTriangle) {
    BoxMesh bm(2, 2, 1);
    dGeomID g = mesh(keep(bm.build()));
    const dReal side[3] = {0.4, 0.6, 0.5};
    const dReal bpos[3] = {1.0, -0.8, 1.15}; // bottom at 0.9: 0.1 deep
    dGeomID b = box(bpos, side);
    const int n = collide(g, b);
    ASSERT_EQ(n, 4);
    std::set<std::pair<long, long>> corners;
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = contacts_[i];
        EXPECT_NEAR(c.depth, 0.1, 1e-9);
        EXPECT_NEAR(c.normal[2], -1, 1e-12);
        EXPECT_NEAR(c.pos[2], 0.9, 1e-9);
        EXPECT_EQ(c.g1, g);
        EXPECT_EQ(c.g2, b);
        EXPECT_EQ(c.side2, -1);
        corners.insert({std::lround((c.pos[0] - 1.0) * 10), std::lround((c.pos[1] + 0.8) * 10)});
    }
    EXPECT_EQ(corners, (std::set<std::pair<long, long>>{{-2, -3}, {-2, 3}, {2, -3}, {2, 3}}));

    // The box geom of the same size agrees on normal and depth.
    const dReal mside[3] = {4, 4, 2}, origin[3] = {0, 0, 0};
    dContactGeom ref[8];
    const int nr = dCollide(box(origin, mside), b, 8, ref, sizeof(dContactGeom));
    ASSERT_GE(nr, 1);
    for (int i = 0; i < nr; ++i) {
        EXPECT_NEAR(ref[i].depth, 0.1, 1e-9);
        EXPECT_NEAR(ref[i].normal[2], -1, 1e-12);
    }
}

// Across the face diagonal both triangles clip the box face; the two points
// where the box crosses the diagonal come from both and are kept once.
TEST_F(TriMesh, BoxAcrossDiagonalKeepsSharedPointsOnce) {
    BoxMesh bm(2, 2, 1);
    dGeomID g = mesh(keep(bm.build()));
    const dReal side[3] = {0.4, 0.4, 0.4};
    const dReal bpos[3] = {0.3, 0.2, 1.15}; // corners off the diagonal y = x
    dGeomID b = box(bpos, side);
    const int n = collide(g, b);
    ASSERT_EQ(n, 6);
    std::set<int> sides;
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(contacts_[i].depth, 0.05, 1e-9);
        sides.insert(contacts_[i].side1);
        for (int j = 0; j < i; ++j) {
            dVector3 dpos;
            sub(dpos, contacts_[i].pos, contacts_[j].pos);
            EXPECT_GT(dot(dpos, dpos), 1e-12);
        }
    }
    EXPECT_EQ(sides, (std::set<int>{10, 11}));
    EXPECT_EQ(collide(g, b, 2 | CONTACTS_UNIMPORTANT), 2);
}

namespace {
int g_onlyTriangle = -1;
int onlyTriangle(dGeomID, dGeomID, int t) {
    return t == g_onlyTriangle;
}

// Each triangle's contacts alone, then combined as one surface combines
// them: contacts at one point (within 2^-26) with normals in one direction
// (within 2^-25.5) are one contact at the greatest depth; contacts at one
// point with opposite normals are separate pushes and both stay.
std::vector<dContactGeom> perTriangleContacts(dGeomID g, dGeomID other, int numTris) {
    std::vector<dContactGeom> all;
    dContactGeom c[64];
    dGeomTriMeshSetCallback(g, onlyTriangle);
    for (g_onlyTriangle = 0; g_onlyTriangle < numTris; ++g_onlyTriangle) {
        const int n = dCollide(g, other, 64, c, sizeof(dContactGeom));
        for (int i = 0; i < n; ++i) {
            bool merged = false;
            for (dContactGeom& a : all) {
                dVector3 d;
                sub(d, a.pos, c[i].pos);
                dVector3 dn;
                sub(dn, a.normal, c[i].normal);
                if (dot(d, d) < 0x1p-52 && dot(dn, dn) < 0x1p-51) {
                    a.depth = std::max(a.depth, c[i].depth);
                    merged = true;
                }
            }
            if (!merged) all.push_back(c[i]);
        }
    }
    dGeomTriMeshSetCallback(g, nullptr);
    g_onlyTriangle = -1;
    return all;
}

// Whether every contact of a has one equal to it (position, normal, depth)
// in b, and the counts agree. Merged copies of one contact may keep either
// copy's position and normal, which differ in the last bits.
bool sameContacts(const dContactGeom* a, int na, const std::vector<dContactGeom>& b) {
    if (std::size_t(na) != b.size()) return false;
    for (int i = 0; i < na; ++i) {
        bool found = false;
        for (const dContactGeom& x : b) {
            dVector3 dp, dn;
            sub(dp, a[i].pos, x.pos);
            sub(dn, a[i].normal, x.normal);
            found |= dot(dp, dp) < 1e-28 && dot(dn, dn) < 1e-28 && a[i].depth == x.depth;
        }
        if (!found) return false;
    }
    return true;
}

// An icosphere of radius 1: the icosahedron with each face cut into four,
// counterclockwise seen from outside.
void icosphere(std::vector<dReal>& v, std::vector<dTriIndex>& idx) {
    const dReal t = (1 + std::sqrt(5.0)) / 2;
    const dReal base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                               {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                               {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                              {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                              {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                              {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto add = [&v](const dReal* p) {
        const dReal l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        v.insert(v.end(), {p[0] / l, p[1] / l, p[2] / l, 0});
        return dTriIndex(v.size() / 4 - 1);
    };
    for (const auto& f : faces) {
        dTriIndex c[3], m[3];
        for (int k = 0; k < 3; ++k)
            c[k] = add(base[f[k]]);
        for (int k = 0; k < 3; ++k) {
            const dReal* a = &v[4 * c[k]];
            const dReal* b = &v[4 * c[(k + 1) % 3]];
            const dReal mid[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
            m[k] = add(mid);
        }
        idx.insert(idx.end(),
                   {c[0], m[0], m[2], m[0], c[1], m[1], m[2], m[1], c[2], m[0], m[1], m[2]});
    }
}
} // namespace

// Two triangles meeting at one vertex V inside the box push it at V in
// opposite directions: two contacts there, each as the triangle alone makes
// it, not one merged contact deeper than the box reaches past the first.
TEST_F(TriMesh, BoxOppositePushesAtASharedVertexStayApart) {
    const dReal r = 1 / std::sqrt(2.0);
    const dReal V[3] = {0.1, 0, 0}, w[3] = {0, r, -r}, N[3] = {0, r, r};
    std::vector<dReal> v;
    const dReal sx[2] = {3, -3}, sw[2][2] = {{3, -3}, {-3, 3}};
    v.insert(v.end(), {V[0], V[1], V[2], 0});
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 2; ++k)
            v.insert(v.end(), {V[0] + sx[t] + sw[t][k] * w[0], V[1] + sw[t][k] * w[1],
                               V[2] + sw[t][k] * w[2], 0});
    std::vector<dTriIndex> idx = {0, 1, 2, 0, 3, 4};
    for (int t = 0; t < 2; ++t) { // wind each so that its normal leans along N
        dVector3 e1, e2, n;
        sub(e1, &v[4 * idx[3 * t + 1]], V);
        sub(e2, &v[4 * idx[3 * t + 2]], V);
        cross(n, e1, e2);
        if (dot(n, N) < 0) std::swap(idx[3 * t + 1], idx[3 * t + 2]);
    }
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple(d, v.data(), 5, idx.data(), 6);
    dGeomID g = mesh(d);
    const dReal origin[3] = {0, 0, 0}, unit[3] = {1, 1, 1};
    dGeomID b = box(origin, unit);

    // Each triangle alone: its vertex V, and where its edges leave the box
    // (depth 0).
    const std::vector<dContactGeom> expect = perTriangleContacts(g, b, 2);
    ASSERT_EQ(expect.size(), 6u);
    const int n = collide(g, b);
    ASSERT_EQ(n, 6);
    EXPECT_TRUE(sameContacts(contacts_, n, expect));
    std::set<std::pair<long, long>> pushes; // at V: (normal x, depth) in tenths
    for (int i = 0; i < n; ++i) {
        dVector3 d;
        sub(d, contacts_[i].pos, V);
        if (dot(d, d) > 1e-12) continue;
        pushes.insert(
            {std::lround(contacts_[i].normal[0] * 10), std::lround(contacts_[i].depth * 10)});
    }
    EXPECT_EQ(pushes, (std::set<std::pair<long, long>>{{10, 4}, {-10, 6}}));
}

// Random boxes across an icosphere: the mesh's contacts are exactly its
// triangles' contacts, combined as one surface combines them.
TEST_F(TriMesh, BoxAgainstIcosphereMatchesPerTriangleContacts) {
    std::vector<dReal> v;
    std::vector<dTriIndex> idx;
    icosphere(v, idx);
    const int numTris = int(idx.size() / 3);
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple(d, v.data(), int(v.size() / 4), idx.data(), int(idx.size()));
    dGeomID g = mesh(d);
    const dReal origin[3] = {0, 0, 0}, unit[3] = {1, 1, 1};
    dGeomID b = box(origin, unit);

    fx::Rng rng(3);
    int overlapping = 0, opposite = 0;
    dContactGeom c[256];
    for (int pose = 0; pose < 300; ++pose) {
        dVector3 p, dir;
        dMatrix3 R;
        rng.unit(dir);
        const dReal at = rng.uniform(0.7, 1.2);
        for (int k = 0; k < 3; ++k)
            p[k] = dir[k] * at;
        rng.rotation(R);
        dGeomBoxSetLengths(b, rng.uniform(0.2, 0.7), rng.uniform(0.2, 0.7), rng.uniform(0.2, 0.7));
        dGeomSetPosition(b, p[0], p[1], p[2]);
        dGeomSetRotation(b, R);
        const std::vector<dContactGeom> expect = perTriangleContacts(g, b, numTris);
        const int n = dCollide(g, b, 256, c, sizeof(dContactGeom));
        ASSERT_LT(n, 256);
        EXPECT_TRUE(sameContacts(c, n, expect))
            << "pose " << pose << ": " << n << " contacts, " << expect.size() << " expected";
        if (n > 0) ++overlapping;
        bool opp = false;
        for (std::size_t i = 0; i < expect.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                dVector3 dp;
                sub(dp, expect[i].pos, expect[j].pos);
                opp |= dot(dp, dp) < 1e-20 && dot(expect[i].normal, expect[j].normal) < -0.5;
            }
        opposite += opp;
    }
    EXPECT_GT(overlapping, 100);
    EXPECT_GT(opposite, 10); // the case above is common, not contrived
}

// A box tipped onto a corner: the deepest contact is that corner, at the depth
// and normal the box geom reports.
TEST_F(TriMesh, BoxCornerIntoFaceMatchesBoxGeom) {
    BoxMesh bm(2, 2, 1);
    dGeomID g = mesh(keep(bm.build()));
    dMatrix3 R;
    dRFromEulerAngles(R, 0.6, 0.5, 0.3);
    const dReal side[3] = {0.5, 0.6, 0.7};
    const dReal bpos[3] = {0.5, -0.6, 1.3};
    dGeomID b = box(bpos, side, R);
    // The lowest corner by brute force.
    dReal lowest = 1e9;
    for (int i = 0; i < 8; ++i) {
        dReal z = bpos[2];
        for (int k = 0; k < 3; ++k) z += R[8 + k] * side[k] * 0.5 * ((i >> k) & 1 ? 1 : -1);
        lowest = std::min(lowest, z);
    }
    ASSERT_LT(lowest, 1);
    const int n = collide(g, b);
    ASSERT_GE(n, 1);
    dReal deepest = 0;
    for (int i = 0; i < n; ++i) {
        deepest = std::max(deepest, contacts_[i].depth);
        EXPECT_NEAR(contacts_[i].normal[2], -1, 1e-9);
    }
    EXPECT_NEAR(deepest, 1 - lowest, 1e-9);

    const dReal mside[3] = {4, 4, 2}, origin[3] = {0, 0, 0};
    dContactGeom ref[8];
    const int nr = dCollide(box(origin, mside), b, 8, ref, sizeof(dContactGeom));
    ASSERT_GE(nr, 1);
    dReal refDeepest = 0;
    for (int i = 0; i < nr; ++i) {
        refDeepest = std::max(refDeepest, ref[i].depth);
    }
    EXPECT_NEAR(deepest, refDeepest, 1e-9);

    dGeomSetPosition(b, 0.5, -0.6, 1.8); // lifted clear
    EXPECT_EQ(collide(g, b), 0);
}

// ---------------------------------------------------------------------------
// Plane

TEST_F(TriMesh, PlaneMatchesBoxGeom) {
    BoxMesh bm(1, 2, 3);
    const dReal pos[3] = {0.3, 0.2, 0.1};
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 0.5, 0.2, 0.3);
    dGeomID g = mesh(keep(bm.build()), pos, R);
    const dReal side[3] = {2, 4, 6};
    dGeomID b = box(pos, side, R);
    dGeomID p = keep(dCreatePlane(nullptr, 0.1, 0.2, 1, -1.5));
    dVector4 pl;
    dGeomPlaneGetParams(p, pl);

    const int n = collide(g, p);
    // One contact per (triangle, vertex) below the plane, in triangle order.
    int expect = 0;
    for (int t = 0; t < 12; ++t) {
        dVector3 v[3];
        dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
        for (auto& q : v) {
            const dReal depth = pl[3] - dot(pl, q);
            if (depth <= 0) continue;
            ASSERT_LT(expect, n);
            EXPECT_EQ(contacts_[expect].side1, t);
            EXPECT_NEAR(contacts_[expect].depth, depth, 1e-12);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(contacts_[expect].normal[k], pl[k], 1e-15);
            ++expect;
        }
    }
    EXPECT_EQ(n, expect);
    dContactGeom ref[3];
    ASSERT_GE(dCollide(b, p, 3, ref, sizeof(dContactGeom)), 1);
    dReal deepest = 0;
    for (int i = 0; i < n; ++i) deepest = std::max(deepest, contacts_[i].depth);
    EXPECT_NEAR(deepest, ref[0].depth, 1e-6);
}

TEST_F(TriMesh, MeshBelowPlaneFillsArrayInTriangleOrder) {
    BoxMesh bm;
    dGeomID g = mesh(keep(bm.build()));
    dGeomID p = keep(dCreatePlane(nullptr, 0, 0, 1, 5));
    ASSERT_EQ(collide(g, p, 10), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(contacts_[i].side1, i / 3);
        EXPECT_EQ(contacts_[i].g2, p);
    }
    EXPECT_EQ(collide(g, p), kMax);
    dGeomID above = keep(dCreatePlane(nullptr, 0, 0, 1, -1.5));
    EXPECT_EQ(collide(g, above), 0);
}

// ---------------------------------------------------------------------------
// Ray

// Brute-force ray-triangle hit distance (two-sided), or -1.
dReal rayTriangle(const dReal* o, const dReal* d, const dVector3 v[3]) {
    dVector3 e1, e2, pv, tv, qv;
    sub(e1, v[1], v[0]);
    sub(e2, v[2], v[0]);
    cross(pv, d, e2);
    const dReal det = dot(e1, pv);
    if (std::fabs(det) < 1e-12) return -1;
    sub(tv, o, v[0]);
    const dReal u = dot(tv, pv) / det;
    if (u < 0 || u > 1) return -1;
    cross(qv, tv, e1);
    const dReal w = dot(d, qv) / det;
    if (w < 0 || u + w > 1) return -1;
    const dReal t = dot(e2, qv) / det;
    return t >= 0 ? t : -1;
}

TEST_F(TriMesh, RaysHitAtBruteForceDistance) {
    BoxMesh bm(1, 2, 3);
    const dReal pos[3] = {0.5, 0.5, -0.5};
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0.3, 1, 0.2, 0.8);
    dGeomID g = mesh(keep(bm.build()), pos, R);
    dVector3 tri[12][3];
    for (int t = 0; t < 12; ++t) dGeomTriMeshGetTriangle(g, t, &tri[t][0], &tri[t][1], &tri[t][2]);

    dRandSetSeed(7);
    int hitsSeen = 0;
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        dReal o[3], target[3], d[3];
        for (int k = 0; k < 3; ++k) {
            o[k] = pos[k] + dRandReal() * 16 - 8;
            target[k] = pos[k] + dRandReal() * 4 - 2;
        }
        sub(d, target, o);
        const dReal len = std::sqrt(dot(d, d));
        for (dReal& x : d) x /= len;
        dGeomID r = keep(dCreateRay(nullptr, 20));
        dGeomRaySet(r, o[0], o[1], o[2], d[0], d[1], d[2]);
        dGeomRaySetClosestHit(r, 1);

        dReal best = -1;
        int bestTri = -1;
        for (int t = 0; t < 12; ++t) {
            const dReal h = rayTriangle(o, d, tri[t]);
            if (h >= 0 && (best < 0 || h < best)) {
                best = h;
                bestTri = t;
            }
        }
        const int n = collide(g, r, 1);
        if (best < 0) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ++hitsSeen;
        ASSERT_EQ(n, 1);
        const dContactGeom& c = contacts_[0];
        EXPECT_NEAR(c.depth, best, 1e-4);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.pos[k], o[k] + best * d[k], 1e-4);
        // Diagonal ties aside, the same triangle; its normal faces the ray.
        dVector3 e1, e2, fn;
        sub(e1, tri[c.side1][1], tri[c.side1][0]);
        sub(e2, tri[c.side1][2], tri[c.side1][0]);
        cross(fn, e1, e2);
        if (c.side1 != bestTri) {
            EXPECT_NEAR(rayTriangle(o, d, tri[c.side1]), best, 1e-4);
        }
        EXPECT_NEAR(dot(c.normal, fn) / std::sqrt(dot(fn, fn)), -1, 1e-9);
        EXPECT_EQ(c.g1, g);
        EXPECT_EQ(c.g2, r);
    }
    EXPECT_GT(hitsSeen, 50);
}

int rayRejectLog(dGeomID mesh, dGeomID, int tri, dReal u, dReal v);
std::vector<std::array<dReal, 3>>* g_rayPoints = nullptr;
int g_rayReject = -1;

int rayRejectLog(dGeomID mesh, dGeomID, int tri, dReal u, dReal v) {
    dVector3 p;
    dGeomTriMeshGetPoint(mesh, tri, u, v, p);
    g_rayPoints->push_back({p[0], p[1], p[2]});
    return tri != g_rayReject;
}

// A ray through the box crosses two faces; culling drops the exit, the ray
// callback sees the barycentric point of each hit and can drop it.
TEST_F(TriMesh, RayThroughMeshCullingAndRayCallback) {
    BoxMesh bm;
    dTriMeshDataID d = keep(bm.build());
    dGeomID g = keep(dCreateTriMesh(nullptr, d, nullptr, nullptr, rayRejectLog));
    EXPECT_EQ(dGeomTriMeshGetRayCallback(g), rayRejectLog);
    dGeomID r = keep(dCreateRay(nullptr, 10));
    dGeomRaySet(r, 0.3, -0.2, 5, 0, 0, -1);
    std::vector<std::array<dReal, 3>> points;
    g_rayPoints = &points;

    dContactGeom c[4];
    ASSERT_EQ(dCollideRayTrimesh(r, g, 4, c, sizeof(dContactGeom)), 2);
    std::vector<dReal> depths = {c[0].depth, c[1].depth};
    std::sort(depths.begin(), depths.end());
    EXPECT_NEAR(depths[0], 4, 1e-6);
    EXPECT_NEAR(depths[1], 6, 1e-6);
    EXPECT_EQ(c[0].g1, g); // the exported form keeps the mesh first
    ASSERT_EQ(points.size(), 2u);
    for (const auto& p : points) {
        EXPECT_NEAR(p[0], 0.3, 1e-6);
        EXPECT_NEAR(p[1], -0.2, 1e-6);
    }

    // Room for one: the first hit of the list.
    EXPECT_EQ(dCollideRayTrimesh(r, g, 1, c, sizeof(dContactGeom)), 1);

    dGeomRaySetParams(r, 0, 1); // backface culling
    ASSERT_EQ(dCollideRayTrimesh(r, g, 4, c, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(c[0].depth, 4, 1e-6);
    EXPECT_NEAR(c[0].normal[2], -1, 1e-9);
    g_rayReject = c[0].side1;
    EXPECT_EQ(dCollideRayTrimesh(r, g, 4, c, sizeof(dContactGeom)), 0);
    g_rayReject = -1;

    dGeomRaySetLength(r, 3.9); // stops short of the mesh
    EXPECT_EQ(dCollideRayTrimesh(r, g, 4, c, sizeof(dContactGeom)), 0);
    g_rayPoints = nullptr;
}

// One triangle builds a model without a tree; every tree collider still
// tests it.
TEST_F(TriMesh, SingleTriangleMesh) {
    const dReal v[3 * 4] = {-1, -1, 0, 0, 3, -1, 0, 0, -1, 3, 0, 0};
    const dTriIndex idx[3] = {0, 1, 2};
    dTriMeshDataID d = keep(dGeomTriMeshDataCreate());
    dGeomTriMeshDataBuildSimple(d, v, 3, idx, 3);
    dGeomID g = mesh(d);
    ASSERT_EQ(collide(g, sphere(0, 0, 0.3, 0.5)), 1);
    EXPECT_NEAR(contacts_[0].depth, 0.2, 1e-12);
    EXPECT_EQ(contacts_[0].side1, 0);
    const dReal bpos[3] = {0, 0, 0.2}, bside[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(collide(g, box(bpos, bside)), 4);
    dGeomID r = keep(dCreateRay(nullptr, 5));
    dGeomRaySet(r, 0, 0, 2, 0, 0, -1);
    ASSERT_EQ(collide(g, r), 1);
    EXPECT_NEAR(contacts_[0].depth, 2, 1e-6);
}

// The library can be shut down and started again with trimesh collisions in
// between, the shared lists given back each time.
TEST_F(TriMesh, CollisionsAcrossRestart) {
    BoxMesh bm;
    dGeomID g = mesh(keep(bm.build()));
    dGeomID s = sphere(0, 0, 1.5, 0.6);
    ASSERT_EQ(collide(g, s), 1);
    dCloseZARVO();
    dInitZARVO();
    ASSERT_EQ(collide(g, s), 1);
    EXPECT_NEAR(contacts_[0].depth, 0.1, 1e-9);
}

} // namespace
