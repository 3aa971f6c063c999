// Trimesh against trimesh: the triangle-pair geometry and the contact hash
// table on plain arrays, the collider through dCollide on closed box meshes
// (checked against the box-box collider of the same boxes), and the
// squared-distance routines against brute-force sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/reports.h"
#include "trimesh/mesh_mesh.h"

using namespace zarvo::ttl;

namespace {

void setP(dReal* p, dReal x, dReal y, dReal z) {
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = 1;
}

double dist(const dReal* a, const dReal* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// ---------------------------------------------------------------------------
// Triangle pairs

// tri1 lies in z = 0 (normal +z); tri2 stands in the plane x = 0 and dips
// below z = 0 with one or two vertices. tri2's vertices behind tri1 are far
// shallower than tri1's reach behind tri2, so tri1's plane decides.
TEST(TrimeshPairGeometry, CrossingTrianglesGiveDeepestVerticesOfSmallerPenetration) {
    dVector3 tri1[3];
    setP(tri1[0], -2, -2, 0);
    setP(tri1[1], 2, -2, 0);
    setP(tri1[2], 0, 2, 0);

    struct Case {
        const char* name;
        dReal v[3][3];
        int expected; // number of deep points
    };
    const Case cases[] = {
        {"one vertex below", {{0, 0, -0.3}, {0, 1, 1}, {0, -1, 1}}, 1},
        {"two vertices equally deep", {{0, -0.5, -0.3}, {0, 0.5, -0.3}, {0, 0, 1}}, 2},
        {"second within 1e-6 of the first", {{0, -0.5, -0.3}, {0, 0.5, -0.3 + 5e-7}, {0, 0, 1}}, 2},
        {"second 1e-5 shallower", {{0, -0.5, -0.3}, {0, 0.5, -0.3 + 1e-5}, {0, 0, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dVector3 tri2[3];
        for (int i = 0; i < 3; ++i) setP(tri2[i], c.v[i][0], c.v[i][1], c.v[i][2]);
        dVector3 n;
        LineContactSet pts;
        const dReal depth = FindTriangleTriangleCollision(tri1, tri2, n, pts);
        EXPECT_NEAR(depth, 0.3, 1e-12);
        EXPECT_NEAR(n[0], 0, 1e-12);
        EXPECT_NEAR(n[1], 0, 1e-12);
        EXPECT_NEAR(n[2], -1, 1e-12); // tri1 must move down, out of tri2's way
        ASSERT_EQ(pts.Count, c.expected);
        for (int i = 0; i < pts.Count; ++i) EXPECT_LT(dist(pts.Points[i], tri2[i]), 1e-6);
    }
}

TEST(TrimeshPairGeometry, SecondPlaneWinsWhenShallowerAndNormalFollowsIt) {
    // Swapping the roles: now the standing triangle is tri1, so tri2's plane
    // (z = 0, normal +z) holds the smaller penetration and its normal points
    // from tri2's mesh toward tri1's.
    dVector3 flat[3], standing[3];
    setP(flat[0], -2, -2, 0);
    setP(flat[1], 2, -2, 0);
    setP(flat[2], 0, 2, 0);
    setP(standing[0], 0, 0, -0.3);
    setP(standing[1], 0, 1, 1);
    setP(standing[2], 0, -1, 1);
    dVector3 n;
    LineContactSet pts;
    const dReal depth = FindTriangleTriangleCollision(standing, flat, n, pts);
    EXPECT_NEAR(depth, 0.3, 1e-12);
    EXPECT_NEAR(n[2], 1, 1e-12);
    ASSERT_EQ(pts.Count, 1);
    EXPECT_LT(dist(pts.Points[0], standing[0]), 1e-12);
}

TEST(TrimeshPairGeometry, EmptyClippedSetGivesNoContact) {
    // tri2 pierces tri1's plane outside tri1's outline: its vertices all fall
    // outside tri1's prism although tri1's vertices do reach behind tri2.
    dVector3 tri1[3], tri2[3];
    setP(tri1[0], -2, -2, 0);
    setP(tri1[1], 2, -2, 0);
    setP(tri1[2], 0, 2, 0);
    setP(tri2[0], 5, 0, -0.3);
    setP(tri2[1], 5, 1, 1);
    setP(tri2[2], 5, -1, 1);
    dVector3 n;
    LineContactSet pts;
    const dReal depth = FindTriangleTriangleCollision(tri1, tri2, n, pts);
    EXPECT_TRUE(depth < 0);
    EXPECT_EQ(pts.Count, 0);
}

TEST(TrimeshPairGeometry, PolygonClippingKeepsTheInnerSideAndAtMostEightPoints) {
    // Unit square cut by x <= 0.25: a rectangle with the two crossings.
    LineContactSet sq;
    setP(sq.Points[0], 0, 0, 0);
    setP(sq.Points[1], 1, 0, 0);
    setP(sq.Points[2], 1, 1, 0);
    setP(sq.Points[3], 0, 1, 0);
    sq.Count = 4;
    const dVector3 nx = {1, 0, 0, 0};
    ClipConvexPolygonAgainstPlane(nx, 0.25, sq);
    ASSERT_EQ(sq.Count, 4);
    const dReal expect[4][2] = {{0, 0}, {0.25, 0}, {0.25, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(sq.Points[i][0], expect[i][0], 1e-15);
        EXPECT_NEAR(sq.Points[i][1], expect[i][1], 1e-15);
        EXPECT_EQ(sq.Points[i][3], 1);
    }

    // Wholly outside: nothing left.
    ClipConvexPolygonAgainstPlane(nx, -1, sq);
    EXPECT_EQ(sq.Count, 0);

    // Cutting one corner off an octagon would give nine points; the ninth is
    // dropped.
    LineContactSet oct;
    for (int i = 0; i < 8; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / 8;
        setP(oct.Points[i], std::cos(a), std::sin(a), 0);
    }
    oct.Count = 8;
    const dVector3 n2 = {-1, 0, 0, 0};
    ClipConvexPolygonAgainstPlane(n2, 0.99, oct); // cuts off the vertex at x = -1
    EXPECT_EQ(oct.Count, 8);
    for (int i = 0; i < oct.Count; ++i) EXPECT_LE(-oct.Points[i][0], 0.99 + 1e-9);
}

// ---------------------------------------------------------------------------
// The contact hash table on a plain array

dGeomID fakeGeom(int i) {
    static char storage[4];
    return reinterpret_cast<dGeomID>(&storage[i]);
}

int mergeKeepsLarger(dGeomID, int a, int b) { return std::max(a, b); }
dTriTriMergeCallback* mergeForFirst(dGeomID g) { return g == fakeGeom(0) ? &mergeKeepsLarger : nullptr; }

struct TrimeshContactTable : ::testing::Test {
    CONTACT_KEY_HASH_TABLE set;
    dContactGeom contacts[8];
    int count = 0;
    dGeomID g1 = fakeGeom(0), g2 = fakeGeom(1);
    void SetUp() override { ClearContactSet(set); }
    void push(const dReal* p, dReal nx, dReal ny, dReal nz, dReal depth, int t1, int t2, int room = 8,
              int flags = 0) {
        const dVector3 n = {nx, ny, nz, 0};
        PushNewContact(g1, g2, t1, t2, p, n, depth, room | flags, set, contacts, int(sizeof(dContactGeom)),
                       count, &mergeForFirst);
    }
};

TEST_F(TrimeshContactTable, EqualDepthAtOnePointMergesNormalsAndAsksTheMergeCallbacks) {
    dVector4 p;
    setP(p, 0.12341, 0.5, -0.25);
    push(p, 0, 0, 1, 0.1, 3, 7);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(contacts[0].pos[3], 1);
    EXPECT_EQ(contacts[0].normal[3], 1);
    EXPECT_EQ(contacts[0].side1, 3);
    EXPECT_EQ(contacts[0].side2, 7);

    // Same cell of the 1e-4 grid, equal depth, same normal: merged.
    dVector4 q;
    setP(q, 0.12344, 0.5, -0.25);
    push(q, 0, 0, 1, 0.1 + 5e-6, 5, 2);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(contacts[0].normal[2], 1, 1e-15);
    EXPECT_NEAR(contacts[0].normal[3], 2, 1e-15);
    EXPECT_EQ(contacts[0].pos[0], 0.12341); // the first position stays
    EXPECT_EQ(contacts[0].depth, 0.1);
    EXPECT_EQ(contacts[0].side1, 5);  // from g1's merge callback: max(3, 5)
    EXPECT_EQ(contacts[0].side2, -1); // g2 has none

    // Two different normals average, weighted by what was merged before.
    push(p, 1, 0, 0, 0.1, 1, 1);
    ASSERT_EQ(count, 1);
    const double len = std::sqrt(1.0 + 4.0);
    EXPECT_NEAR(contacts[0].normal[0], 1 / len, 1e-15);
    EXPECT_NEAR(contacts[0].normal[2], 2 / len, 1e-15);
    EXPECT_NEAR(contacts[0].normal[3], len, 1e-15);
}

TEST_F(TrimeshContactTable, DeeperReplacesAndShallowerIsIgnored) {
    dVector4 p, q;
    setP(p, 1, 2, 3);
    setP(q, 1.00003, 2, 3);
    push(p, 0, 0, 1, 0.1, 1, 1);
    push(q, 0, 1, 0, 0.2, 4, 6); // deeper: new normal, depth and sides, same pos
    ASSERT_EQ(count, 1);
    EXPECT_EQ(contacts[0].pos[0], 1);
    EXPECT_EQ(contacts[0].normal[1], 1);
    EXPECT_EQ(contacts[0].normal[3], 1);
    EXPECT_EQ(contacts[0].depth, 0.2);
    EXPECT_EQ(contacts[0].side1, 4);
    EXPECT_EQ(contacts[0].side2, 6);
    push(q, 1, 0, 0, 0.05, 9, 9); // shallower: nothing changes
    EXPECT_EQ(count, 1);
    EXPECT_EQ(contacts[0].normal[1], 1);
    EXPECT_EQ(contacts[0].depth, 0.2);
    EXPECT_EQ(contacts[0].side1, 4);
}

TEST_F(TrimeshContactTable, OppositeNormalsCancelAndTheLastContactTakesTheSlot) {
    dVector4 a, b, c;
    setP(a, 0, 0, 0);
    setP(b, 1, 0, 0);
    setP(c, 2, 0, 0);
    push(a, 0, 0, 1, 0.1, 0, 0);
    push(b, 0, 0, 1, 0.1, 1, 1);
    push(c, 0, 0, 1, 0.1, 2, 2);
    ASSERT_EQ(count, 3);
    push(a, 0, 0, -1, 0.1, 0, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(contacts[0].pos[0], 2); // c moved into a's slot
    EXPECT_EQ(contacts[0].side1, 2);
    EXPECT_EQ(contacts[1].pos[0], 1);
    // The moved contact is still found at its position, in its new slot.
    push(c, 0, 0, 1, 0.3, 8, 8);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(contacts[0].depth, 0.3);
    // And a's spot is free again.
    push(a, 0, 1, 0, 0.1, 0, 0);
    EXPECT_EQ(count, 3);
}

TEST_F(TrimeshContactTable, FullArrayDropsNewPointsButStillDeepensExistingOnes) {
    dVector4 a, b, c;
    setP(a, 0, 0, 0);
    setP(b, 1, 0, 0);
    setP(c, 2, 0, 0);
    push(a, 0, 0, 1, 0.1, 0, 0, 2);
    push(b, 0, 0, 1, 0.1, 1, 1, 2);
    push(c, 0, 0, 1, 0.5, 2, 2, 2); // no room
    EXPECT_EQ(count, 2);
    push(b, 0, 0, 1, 0.4, 5, 5, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(contacts[1].depth, 0.4);
    // The dropped point left nothing in the table: later it is new again.
    push(a, 0, 0, -1, 0.1, 0, 0, 2); // cancels a; b moves to slot 0
    ASSERT_EQ(count, 1);
    push(c, 0, 0, 1, 0.5, 2, 2, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(contacts[1].pos[0], 2);
}

TEST_F(TrimeshContactTable, NearbyPointsInDifferentCellsMergeOnlyOnEqualKeys) {
    dVector4 p, q;
    setP(p, 0.99995, 0, 0);
    setP(q, 1.00004, 0, 0); // 9e-5 apart, but across a grid line
    dContactGeom cp, cq;
    setP(cp.pos, p[0], p[1], p[2]);
    setP(cq.pos, q[0], q[1], q[2]);
    CONTACT_KEY kp, kq;
    UpdateContactKey(kp, &cp);
    UpdateContactKey(kq, &cq);
    push(p, 0, 0, 1, 0.1, 0, 0);
    push(q, 0, 0, 1, 0.1, 0, 0);
    EXPECT_EQ(count, kp.m_key == kq.m_key ? 1 : 2);
}

TEST_F(TrimeshContactTable, BucketOverflowIsReportedAndTheKeylessContactCanStillMove) {
    // Five distinct positions whose keys share a bucket.
    std::vector<std::vector<int>> byBucket(256);
    int chosen = -1;
    for (int i = 0; i < 100000 && chosen < 0; ++i) {
        dContactGeom c;
        const dReal x = 0.001 * i;
        setP(c.pos, x, 0, 0);
        CONTACT_KEY k;
        UpdateContactKey(k, &c);
        auto& b = byBucket[BucketOf(k.m_key)];
        b.push_back(i);
        if (b.size() == 5) chosen = int(BucketOf(k.m_key));
    }
    ASSERT_GE(chosen, 0);
    dVector4 pts[5];
    for (int i = 0; i < 5; ++i) setP(pts[i], 0.001 * byBucket[chosen][i], 0, 0);

    zt::CatchReports reports;
    for (int i = 0; i < 5; ++i) push(pts[i], 0, 0, 1, 0.1, i, i);
    ASSERT_EQ(count, 5);
    ASSERT_EQ(zt::messages().size(), 1u);
    EXPECT_EQ(zt::messages()[0].num, 2);
    const std::string prefix =
        "Trimesh-trimesh contach hash table bucket overflow - close contacts might not be culled in ";
    EXPECT_EQ(zt::messages()[0].text.compare(0, prefix.size(), prefix), 0) << zt::messages()[0].text;

    // The fifth contact (the last of the array, without a key) moves into the
    // slot of a cancelled one; the table stays consistent.
    push(pts[1], 0, 0, -1, 0.1, 1, 1);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(contacts[1].pos[0], pts[4][0]);
    for (int i : {0, 2, 3}) {
        push(pts[i], 0, 0, 1, 0.1, i, i); // found: merged, not added
        EXPECT_EQ(count, 4);
    }
}

// ---------------------------------------------------------------------------
// The collider on closed box meshes

// A closed box mesh with outward counter-clockwise triangles.
struct BoxMesh {
    dReal verts[8][4];
    dTriIndex idx[36];
    dTriMeshDataID data;
    BoxMesh(dReal lx, dReal ly, dReal lz) {
        for (int i = 0; i < 8; ++i) {
            verts[i][0] = (i & 1) ? lx / 2 : -lx / 2;
            verts[i][1] = (i & 2) ? ly / 2 : -ly / 2;
            verts[i][2] = (i & 4) ? lz / 2 : -lz / 2;
            verts[i][3] = 0;
        }
        static const dTriIndex t[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                        2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
        std::copy(t, t + 36, idx);
        data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(data, &verts[0][0], 8, idx, 36);
    }
    ~BoxMesh() { dGeomTriMeshDataDestroy(data); }
    BoxMesh(const BoxMesh&) = delete;
    BoxMesh& operator=(const BoxMesh&) = delete;
};

struct TrimeshTrimesh : ::testing::Test {
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};

void place(dGeomID g, const dMatrix3 R, const dVector3 t, const dReal* local) {
    dVector3 w;
    for (int i = 0; i < 3; ++i) w[i] = R[4 * i] * local[0] + R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2] + t[i];
    dGeomSetPosition(g, w[0], w[1], w[2]);
    dGeomSetRotation(g, R);
}

int keepFirst(dGeomID, int a, int) { return a; }

// A 1-cube at the origin and a flat 0.6 x 0.6 x 0.4 box sunk 0.1 into its
// top face, both placed by the same rigid motion: the contacts are the small
// box's four bottom corners, 0.1 deep, with the normal from the second geom
// toward the first, as the box-box collider sees the same boxes. (The small
// box is flat so that no side-face pair ties with the face penetration: a
// tie goes to the first triangle's plane.)
TEST_F(TrimeshTrimesh, FaceOnFaceGivesTheSharedFaceCornersLikeBoxBox) {
    BoxMesh big(1, 1, 1), small(0.6, 0.6, 0.4);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 6; ++trial) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << (reversed ? " reversed" : ""));
            dMatrix3 R;
            dVector3 t = {0, 0, 0, 0};
            if (trial == 0) {
                dRSetIdentity(R);
            } else {
                dRFromAxisAndAngle(R, u(rng), u(rng), u(rng) + 1.5, 3 * u(rng));
                for (int k = 0; k < 3; ++k) t[k] = 5 * u(rng);
            }
            dGeomID a = dCreateTriMesh(nullptr, big.data, nullptr, nullptr, nullptr);
            dGeomID b = dCreateTriMesh(nullptr, small.data, nullptr, nullptr, nullptr);
            dGeomID ba = dCreateBox(nullptr, 1, 1, 1);
            dGeomID bb = dCreateBox(nullptr, 0.6, 0.6, 0.4);
            const dReal ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0.6};
            place(a, R, t, ca);
            place(ba, R, t, ca);
            place(b, R, t, cb);
            place(bb, R, t, cb);
            dGeomTriMeshSetTriMergeCallback(a, &keepFirst);
            dGeomTriMeshSetTriMergeCallback(b, &keepFirst);
            dGeomID g1 = reversed ? b : a, g2 = reversed ? a : b;

            dContactGeom c[16];
            const int n = dCollide(g1, g2, 16, c, sizeof(dContactGeom));
            dContactGeom bc[8];
            const int nb = dCollide(reversed ? bb : ba, reversed ? ba : bb, 8, bc, sizeof(dContactGeom));
            ASSERT_GT(nb, 0);
            ASSERT_EQ(n, 4);

            // The four corners, each once.
            std::vector<bool> seen(4, false);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(c[i].g1, g1);
                EXPECT_EQ(c[i].g2, g2);
                EXPECT_NEAR(c[i].depth, 0.1, 1e-5);
                EXPECT_NEAR(c[i].depth, bc[0].depth, 1e-5);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[i].normal[k], bc[0].normal[k], 1e-5);
                EXPECT_EQ(c[i].pos[3], 1);
                EXPECT_GE(c[i].normal[3], 1); // every corner comes from several pairs
                // Back into the big cube's frame.
                dReal d[3], l[3];
                for (int k = 0; k < 3; ++k) d[k] = c[i].pos[k] - t[k];
                for (int k = 0; k < 3; ++k) l[k] = R[k] * d[0] + R[4 + k] * d[1] + R[8 + k] * d[2];
                EXPECT_NEAR(std::fabs(l[0]), 0.3, 1e-5);
                EXPECT_NEAR(std::fabs(l[1]), 0.3, 1e-5);
                EXPECT_NEAR(l[2], 0.4, 1e-5);
                const int corner = (l[0] > 0 ? 1 : 0) + (l[1] > 0 ? 2 : 0);
                EXPECT_FALSE(seen[corner]);
                seen[corner] = true;

                // side1 is a triangle of g1 and side2 of g2: the big cube's
                // top face (triangles 10, 11) and a triangle of the small
                // cube that holds this corner.
                const int topOfBig[2] = {10, 11};
                const int sideBig = reversed ? c[i].side2 : c[i].side1;
                const int sideSmall = reversed ? c[i].side1 : c[i].side2;
                EXPECT_TRUE(sideBig == topOfBig[0] || sideBig == topOfBig[1]) << sideBig;
                ASSERT_TRUE(sideSmall >= 0 && sideSmall < 12);
                const dReal cornerLocal[3] = {l[0] > 0 ? 0.3 : -0.3, l[1] > 0 ? 0.3 : -0.3, -0.2};
                bool holds = false;
                for (int v = 0; v < 3; ++v) {
                    const dReal* p = small.verts[small.idx[3 * sideSmall + v]];
                    holds |= std::fabs(p[0] - cornerLocal[0]) + std::fabs(p[1] - cornerLocal[1]) +
                                 std::fabs(p[2] - cornerLocal[2]) <
                             1e-9;
                }
                EXPECT_TRUE(holds) << sideSmall;
            }
            dGeomDestroy(a);
            dGeomDestroy(b);
            dGeomDestroy(ba);
            dGeomDestroy(bb);
        }
    }
}

TEST_F(TrimeshTrimesh, MergedContactsWithoutMergeCallbacksHaveNoSides) {
    BoxMesh big(1, 1, 1), small(0.6, 0.6, 0.4);
    dGeomID a = dCreateTriMesh(nullptr, big.data, nullptr, nullptr, nullptr);
    dGeomID b = dCreateTriMesh(nullptr, small.data, nullptr, nullptr, nullptr);
    dGeomSetPosition(b, 0, 0, 0.6);
    dContactGeom c[16];
    const int n = dCollide(a, b, 16, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; ++i) {
        ASSERT_GT(c[i].normal[3], 1.5);
        EXPECT_EQ(c[i].side1, -1);
        EXPECT_EQ(c[i].side2, -1);
    }
    dGeomDestroy(a);
    dGeomDestroy(b);
}

TEST_F(TrimeshTrimesh, SeparatedMeshesDoNotTouch) {
    BoxMesh big(1, 1, 1), small(0.6, 0.6, 0.4);
    dGeomID a = dCreateTriMesh(nullptr, big.data, nullptr, nullptr, nullptr);
    dGeomID b = dCreateTriMesh(nullptr, small.data, nullptr, nullptr, nullptr);
    const dReal where[][3] = {{0, 0, 0.81}, {0.81, 0, 0.2}, {3, 3, 3}, {0, -0.9, 0}};
    for (const auto& w : where) {
        dGeomSetPosition(b, w[0], w[1], w[2]);
        dContactGeom c[8];
        EXPECT_EQ(dCollide(a, b, 8, c, sizeof(dContactGeom)), 0) << w[0] << " " << w[1] << " " << w[2];
    }
    dGeomDestroy(a);
    dGeomDestroy(b);
}

// A one-triangle mesh has no tree; it still touches a mesh with one, in
// either order, and another one-triangle mesh.
TEST_F(TrimeshTrimesh, OneTriangleMeshes) {
    BoxMesh cube(1, 1, 1);
    dReal flat[3][4] = {{-3, -3, 0, 0}, {3, -3, 0, 0}, {0, 4, 0, 0}};
    dReal standing[3][4] = {{0, 0, -0.3, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}};
    const dTriIndex one[3] = {0, 1, 2};
    dTriMeshDataID fd = dGeomTriMeshDataCreate(), sd = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(fd, &flat[0][0], 3, one, 3);
    dGeomTriMeshDataBuildSimple(sd, &standing[0][0], 3, one, 3);
    dGeomID box = dCreateTriMesh(nullptr, cube.data, nullptr, nullptr, nullptr);
    dGeomID f = dCreateTriMesh(nullptr, fd, nullptr, nullptr, nullptr);
    dGeomID s = dCreateTriMesh(nullptr, sd, nullptr, nullptr, nullptr);

    // The cube turned 0.3 about z and sunk 0.1 into the triangle's plane: its
    // four bottom corners, 0.1 deep.
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, 0.3);
    dGeomSetRotation(box, R);
    dGeomSetPosition(box, 0.2, 0.1, 0.4);
    dContactGeom c[8];
    for (int order = 0; order < 2; ++order) {
        const int n = order ? dCollide(f, box, 8, c, sizeof(dContactGeom))
                            : dCollide(box, f, 8, c, sizeof(dContactGeom));
        ASSERT_EQ(n, 4) << order;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
            EXPECT_NEAR(c[i].normal[2], order ? -1 : 1, 1e-6);
            EXPECT_NEAR(c[i].pos[2], -0.1, 1e-6);
        }
    }

    // Moved up by 1: the standing triangle dips 0.3 below the flat one.
    dGeomSetPosition(f, 0, 0, 1);
    dGeomSetPosition(s, 0, 0, 1);
    ASSERT_EQ(dCollide(f, s, 8, c, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(c[0].depth, 0.3, 1e-6);
    EXPECT_NEAR(c[0].normal[2], -1, 1e-6);
    EXPECT_NEAR(c[0].pos[2], 0.7, 1e-6);
    EXPECT_EQ(c[0].side1, 0);
    EXPECT_EQ(c[0].side2, 0);
    dGeomDestroy(box);
    dGeomDestroy(f);
    dGeomDestroy(s);
    dGeomTriMeshDataDestroy(fd);
    dGeomTriMeshDataDestroy(sd);
}

TEST_F(TrimeshTrimesh, RoomStrideAndTheUnimportantFlag) {
    BoxMesh big(1, 1, 1), small(0.6, 0.6, 0.4);
    dGeomID a = dCreateTriMesh(nullptr, big.data, nullptr, nullptr, nullptr);
    dGeomID b = dCreateTriMesh(nullptr, small.data, nullptr, nullptr, nullptr);
    dGeomSetPosition(b, 0, 0, 0.6);

    struct Padded {
        dContactGeom g;
        double guard[3];
    };
    Padded rec[4];
    for (auto& r : rec) {
        r.guard[0] = r.guard[1] = r.guard[2] = -7;
        r.g.depth = -99;
    }
    for (int flags : {2, 2 | int(CONTACTS_UNIMPORTANT)}) {
        const int n = dCollide(a, b, flags, &rec[0].g, sizeof(Padded));
        EXPECT_EQ(n, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(rec[i].g.depth, 0.1, 1e-5);
            EXPECT_NEAR(rec[i].g.normal[2], -1, 1e-5);
        }
        EXPECT_EQ(rec[2].g.depth, -99); // nothing written past the room
        for (auto& r : rec) EXPECT_EQ(r.guard[0], -7);
    }

    zt::CatchReports reports;
    try {
        dCollide(a, b, 4, &rec[0].g, 8);
        ADD_FAILURE() << "no report for a short stride";
    } catch (const zt::FatalReport& r) {
        EXPECT_EQ(r.num, 1);
        EXPECT_EQ(std::string(r.what()),
                  "assertion \"Stride >= (int)sizeof(dContactGeom)\" failed in dCollideTTL() "
                  "[mesh_mesh.cpp]");
    }
    dGeomDestroy(a);
    dGeomDestroy(b);
}

// ---------------------------------------------------------------------------
// Squared distances, against dense sampling of the domains

dReal sampledPointTri(const dReal* p, const dReal* o, const dReal* e0, const dReal* e1) {
    dReal best = dInfinity;
    const int N = 120;
    for (int i = 0; i <= N; ++i)
        for (int j = 0; i + j <= N; ++j) {
            const dReal s = dReal(i) / N, t = dReal(j) / N;
            dReal d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const dReal q = o[k] + s * e0[k] + t * e1[k] - p[k];
                d2 += q * q;
            }
            best = std::min(best, d2);
        }
    return best;
}

struct Rand {
    std::mt19937 rng{12345};
    std::uniform_real_distribution<double> u{-1, 1};
    void vec(dVector3 v, double scale = 1) {
        for (int k = 0; k < 3; ++k) v[k] = scale * u(rng);
        v[3] = 0;
    }
};

double sq(const dReal* a, const dReal* b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
}

TEST(TrimeshSqrDistances, PointTriangleIsTheMinimumAndItsParametersReachIt) {
    Rand r;
    for (int i = 0; i < 200; ++i) {
        dVector3 p, o, e0, e1;
        r.vec(p, 2);
        r.vec(o);
        r.vec(e0);
        r.vec(e1);
        dReal s = -1, t = -1;
        const dReal d = SqrDistancePointTri(p, o, e0, e1, &s, &t);
        const dReal sampled = sampledPointTri(p, o, e0, e1);
        EXPECT_LE(d, sampled + 1e-12);
        EXPECT_GE(d, sampled - 0.05 * (1 + sampled)); // sampling is coarse, not wrong
        ASSERT_GE(s, -1e-7);
        ASSERT_GE(t, -1e-7);
        ASSERT_LE(s + t, 1 + 1e-6);
        dVector3 q;
        for (int k = 0; k < 3; ++k) q[k] = o[k] + s * e0[k] + t * e1[k];
        EXPECT_NEAR(sq(p, q), d, 1e-5);
    }
    // Above the interior: the height squared.
    const dVector3 p = {0.25, 0.25, 0.7, 0}, o = {0, 0, 0, 0}, e0 = {1, 0, 0, 0}, e1 = {0, 1, 0, 0};
    dReal s, t;
    EXPECT_NEAR(SqrDistancePointTri(p, o, e0, e1, &s, &t), 0.49, 1e-15);
    EXPECT_EQ(s, 0.25);
    EXPECT_EQ(t, 0.25);
    // A degenerate (flat) triangle is a segment, not infinitely far.
    const dVector3 f1 = {2, 0, 0, 0};
    EXPECT_NEAR(SqrDistancePointTri(p, o, e0, f1, nullptr, nullptr), 0.25 * 0.25 + 0.49, 1e-12);
}

TEST(TrimeshSqrDistances, SegmentsAndSegmentTriangleAreTheMinimum) {
    Rand r;
    for (int i = 0; i < 200; ++i) {
        dVector3 a, da, b, db;
        r.vec(a);
        r.vec(da);
        r.vec(b);
        r.vec(db);
        if (i % 10 == 0)
            for (int k = 0; k < 3; ++k) db[k] = -0.5 * da[k]; // parallel
        dReal s = -1, t = -1;
        const dReal d = SqrDistanceSegments(a, da, b, db, &s, &t);
        dReal sampled = dInfinity;
        for (int x = 0; x <= 400; ++x)
            for (int y = 0; y <= 400; ++y) {
                dVector3 P, Q;
                for (int k = 0; k < 3; ++k) {
                    P[k] = a[k] + da[k] * x / 400.0;
                    Q[k] = b[k] + db[k] * y / 400.0;
                }
                sampled = std::min(sampled, dReal(sq(P, Q)));
            }
        EXPECT_LE(d, sampled + 1e-12);
        EXPECT_GE(d, sampled - 0.02 * (1 + sampled));
        ASSERT_TRUE(s >= 0 && s <= 1 && t >= 0 && t <= 1);
        dVector3 P, Q;
        for (int k = 0; k < 3; ++k) {
            P[k] = a[k] + s * da[k];
            Q[k] = b[k] + t * db[k];
        }
        EXPECT_NEAR(sq(P, Q), d, 1e-12);
    }

    for (int i = 0; i < 150; ++i) {
        dVector3 s0, s1, o, e0, e1;
        r.vec(s0, 1.5);
        r.vec(s1, 1.5);
        r.vec(o);
        r.vec(e0);
        r.vec(e1);
        if (i % 10 == 0) // parallel to the triangle's plane
            for (int k = 0; k < 3; ++k) s1[k] = s0[k] + 0.7 * e0[k] - 0.2 * e1[k];
        dReal pr = -1, ps = -1, pt = -1;
        const dReal d = SqrDistanceSegTri(s0, s1, o, e0, e1, &pr, &ps, &pt);
        dReal sampled = dInfinity;
        for (int x = 0; x <= 60; ++x) {
            dVector3 P;
            for (int k = 0; k < 3; ++k) P[k] = s0[k] + (s1[k] - s0[k]) * x / 60.0;
            sampled = std::min(sampled, sampledPointTri(P, o, e0, e1));
        }
        EXPECT_LE(d, sampled + 1e-12);
        EXPECT_GE(d, sampled - 0.05 * (1 + sampled));
        ASSERT_TRUE(pr >= 0 && pr <= 1 && ps >= -1e-12 && pt >= -1e-12 && ps + pt <= 1 + 1e-12);
        dVector3 P, Q;
        for (int k = 0; k < 3; ++k) {
            P[k] = s0[k] + pr * (s1[k] - s0[k]);
            Q[k] = o[k] + ps * e0[k] + pt * e1[k];
        }
        EXPECT_NEAR(sq(P, Q), d, 1e-9);
    }

    // A segment through the triangle touches it.
    const dVector3 o = {0, 0, 0, 0}, e0 = {1, 0, 0, 0}, e1 = {0, 1, 0, 0};
    const dVector3 top = {0.2, 0.3, 1, 0}, bottom = {0.2, 0.3, -3, 0};
    dReal pr, ps, pt;
    EXPECT_EQ(SqrDistanceSegTri(top, bottom, o, e0, e1, &pr, &ps, &pt), 0);
    EXPECT_NEAR(pr, 0.25, 1e-15);
    EXPECT_NEAR(ps, 0.2, 1e-15);
    EXPECT_NEAR(pt, 0.3, 1e-15);
    // Parallel above the face: the height squared.
    const dVector3 h0 = {0.1, 0.1, 0.5, 0}, h1 = {0.3, 0.2, 0.5, 0};
    EXPECT_NEAR(SqrDistanceSegTri(h0, h1, o, e0, e1, nullptr, nullptr, nullptr), 0.25, 1e-15);
}

} // namespace
