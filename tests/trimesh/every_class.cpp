// Mesh behaviour that must hold against every class a mesh can meet: the
// sphere, box, capsule, cylinder, plane, ray and another mesh. The oracles are
// the same mesh in another form (its triangles in a bigger mesh) and what a
// triangle that is not there cannot do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

struct Library : ::testing::Environment {
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

constexpr int kRoom = 64;

enum Other { kSphere, kBox, kCapsule, kCylinder, kPlane, kRay, kMesh, kOthers };
const char* const kOtherName[kOthers] = {"sphere", "box", "capsule", "cylinder",
                                         "plane",  "ray", "mesh"};

// The closed cube of half-size 0.2, counterclockwise seen from outside.
struct CubeMesh {
    std::vector<dReal> verts;
    std::vector<dTriIndex> idx;
    dTriMeshDataID data;
    CubeMesh() {
        const dReal a = 0.2;
        for (int i = 0; i < 8; ++i)
            verts.insert(verts.end(), {i & 1 ? a : -a, i & 2 ? a : -a, i & 4 ? a : -a, 0});
        idx = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
               0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};
        data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(data, verts.data(), 8, idx.data(), int(idx.size()));
    }
    ~CubeMesh() { dGeomTriMeshDataDestroy(data); }
};

// One geom of each other class, each about 0.4 across; place() puts its
// centre at p with rotation R (the plane and ray are set from p and R too).
struct Others {
    CubeMesh cube;
    dGeomID g[kOthers];
    Others() {
        g[kSphere] = dCreateSphere(nullptr, 0.2);
        g[kBox] = dCreateBox(nullptr, 0.4, 0.3, 0.35);
        g[kCapsule] = dCreateCapsule(nullptr, 0.15, 0.3);
        g[kCylinder] = dCreateCylinder(nullptr, 0.18, 0.35);
        g[kPlane] = dCreatePlane(nullptr, 0, 0, 1, 0);
        g[kRay] = dCreateRay(nullptr, 2);
        g[kMesh] = dCreateTriMesh(nullptr, cube.data, nullptr, nullptr, nullptr);
    }
    ~Others() {
        for (dGeomID x : g)
            dGeomDestroy(x);
    }
    // The plane goes through p with normal R's third column; the ray starts
    // 1 above p along that column and points back along it.
    void place(const dReal* p, const dReal* R) {
        for (int k = 0; k < kOthers; ++k) {
            if (k == kPlane) {
                const dReal n[3] = {R[2], R[6], R[10]};
                dGeomPlaneSetParams(g[k], n[0], n[1], n[2], fx::dot(n, p));
            } else if (k == kRay) {
                dGeomRaySet(g[k], p[0] + R[2], p[1] + R[6], p[2] + R[10], -R[2], -R[6], -R[10]);
            } else {
                dGeomSetPosition(g[k], p[0], p[1], p[2]);
                dGeomSetRotation(g[k], R);
            }
        }
    }
};

int collide(dGeomID mesh, dGeomID other, dContactGeom* c, int room = kRoom) {
    return dCollide(mesh, other, room, c, int(sizeof(dContactGeom)));
}

// A unit square in z = 0 of four vertices, its lower-right triangle valid and
// the other referring to a vertex that does not exist.
struct HalfBadSquare {
    std::vector<double> vd{-1, -1, 0, 0, 1, -1, 0, 0, 1, 1, 0, 0, -1, 1, 0, 0};
    std::vector<float> vf{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    std::vector<dTriIndex> idx{0, 1, 2, 0, 2, 1000};
};

std::string firstMessage() {
    return zt::messages().empty() ? std::string() : zt::messages()[0].text;
}

// A reference past the vertex count is never followed: the build says which
// triangle is at fault and goes on, and that triangle takes part in no
// collision with any class, while the valid one collides as before.
TEST(MeshAgainstEveryClass, TrianglesReferringPastTheVerticesTakeNoPart) {
    HalfBadSquare sq;
    Others others;
    dContactGeom c[kRoom];
    for (int builder = 0; builder < 3; ++builder) {
        dTriMeshDataID d = dGeomTriMeshDataCreate();
        std::string expected = "triangle 1 refers to vertex 1000 of 4 and takes part in no "
                               "collision in ";
        {
            zt::CatchReports reports;
            if (builder == 0) {
                dGeomTriMeshDataBuildDouble(d, sq.vd.data(), 32, 4, sq.idx.data(), 6, 12);
                expected += "dGeomTriMeshDataBuildDouble()";
            } else if (builder == 1) {
                dGeomTriMeshDataBuildSingle1(d, sq.vf.data(), 12, 4, sq.idx.data(), 6, 12, nullptr);
                expected += "dGeomTriMeshDataBuildSingle1()";
            } else {
                dGeomTriMeshDataBuildSimple(d, sq.vd.data(), 4, sq.idx.data(), 6);
                expected += "dGeomTriMeshDataBuildSimple()";
            }
            ASSERT_EQ(zt::messages().size(), 1u);
            EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
            EXPECT_EQ(firstMessage().substr(0, expected.size()), expected);
            dGeomTriMeshDataPreprocess(d);
        }
        dGeomID m = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);

        dMatrix3 I;
        fx::identity(I);
        for (int k = 0; k < kOthers; ++k) {
            // Over the valid triangle: contacts, all from it (or merged from
            // several pairs with it, where mesh against mesh has no merge
            // callback to name it).
            const dReal over[3] = {0.5, -0.5, 0.1};
            others.place(over, I);
            const int n = collide(m, others.g[k], c);
            EXPECT_GT(n, 0) << kOtherName[k];
            for (int i = 0; i < n; ++i)
                EXPECT_TRUE(c[i].side1 == 0 || (k == kMesh && c[i].side1 == -1)) << kOtherName[k];
            // Over the missing one: nothing, except from the plane, which
            // reaches the valid triangle's three vertices wherever it is.
            const dReal away[3] = {-0.5, 0.5, 0.1};
            others.place(away, I);
            EXPECT_EQ(collide(m, others.g[k], c), k == kPlane ? 3 : 0) << kOtherName[k];
        }
        {
            // An open surface has no volume; what matters is that the
            // missing triangle is not read.
            zt::CatchReports quiet;
            dMass mass;
            dMassSetTrimesh(&mass, 1, m);
            EXPECT_EQ(mass.mass, 0);
        }
        dGeomDestroy(m);
        dGeomTriMeshDataDestroy(d);
    }
}

// Arrays are referenced, not copied: a host may build over indices it fills
// in later and call dGeomTriMeshDataUpdate, or spoil them after the build.
// Neither makes the library read outside the vertices.
TEST(MeshAgainstEveryClass, IndicesChangedAfterTheBuild) {
    HalfBadSquare sq;
    std::vector<dTriIndex> idx(6, 0); // filled in below
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    zt::CatchReports reports;
    dGeomTriMeshDataBuildSimple(d, sq.vd.data(), 4, idx.data(), 6);
    EXPECT_TRUE(zt::messages().empty());
    dGeomID m = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    dGeomID s = dCreateSphere(nullptr, 0.2);
    dContactGeom c[kRoom];
    dGeomSetPosition(s, -0.5, 0.5, 0.1);
    EXPECT_EQ(collide(m, s, c), 0);

    idx = {0, 1, 2, 0, 2, 3};
    dGeomTriMeshDataUpdate(d);
    EXPECT_TRUE(zt::messages().empty());
    ASSERT_EQ(collide(m, s, c), 1);
    EXPECT_EQ(c[0].side1, 1);
    EXPECT_NEAR(c[0].depth, 0.1, 1e-12);

    idx[5] = 4; // one past the last vertex, no update
    EXPECT_EQ(collide(m, s, c), 0);
    dVector3 v[3];
    dGeomTriMeshGetTriangle(m, 1, &v[0], &v[1], &v[2]);
    for (const dVector3& p : v)
        EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0);
    dGeomTriMeshDataUpdate(d);
    const std::string expected = "triangle 1 refers to vertex 4 of 4 and takes part in no "
                                 "collision in dGeomTriMeshDataUpdate()";
    EXPECT_EQ(firstMessage().substr(0, expected.size()), expected);
    dGeomDestroy(s);
    dGeomDestroy(m);
    dGeomTriMeshDataDestroy(d);
}

// Contacts as sets, for colliders whose order of work may differ: each of a
// has an equal one in b (position, normal, depth) and the counts agree.
void expectSameContacts(const dContactGeom* a, int na, const dContactGeom* b, int nb,
                        const char* what) {
    ASSERT_EQ(na, nb) << what;
    for (int i = 0; i < na; ++i) {
        bool found = false;
        for (int j = 0; j < nb && !found; ++j)
            found = fx::dist(a[i].pos, b[j].pos) < 1e-9 &&
                    fx::dist(a[i].normal, b[j].normal) < 1e-9 &&
                    std::fabs(a[i].depth - b[j].depth) < 1e-9;
        EXPECT_TRUE(found) << what << ": contact " << i << " at " << a[i].pos[0] << " "
                           << a[i].pos[1] << " " << a[i].pos[2];
    }
}

// A mesh of one triangle has no tree; it collides with every class exactly
// as the same triangle does inside a mesh of two, whose other triangle is
// far away.
TEST(MeshAgainstEveryClass, OneTriangleCollidesLikeTheSameTriangleInABiggerMesh) {
    const dReal v[4 * 6] = {-3, -3, 0,  0, 3,  -3, 0,  0, 0,  4,  0,  0,
                            50, 50, 50, 0, 51, 50, 50, 0, 50, 51, 50, 0};
    const dTriIndex idx[6] = {0, 1, 2, 3, 4, 5};
    dTriMeshDataID d1 = dGeomTriMeshDataCreate(), d2 = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(d1, v, 3, idx, 3);
    dGeomTriMeshDataBuildSimple(d2, v, 6, idx, 6);
    dGeomID one = dCreateTriMesh(nullptr, d1, nullptr, nullptr, nullptr);
    dGeomID two = dCreateTriMesh(nullptr, d2, nullptr, nullptr, nullptr);
    Others others;
    fx::Rng rng(18);
    int touching[kOthers] = {};
    dContactGeom a[kRoom], b[kRoom];
    for (int pose = 0; pose < 150; ++pose) {
        dVector3 p;
        dMatrix3 R;
        rng.vec(p, -1, 1);
        p[2] = rng.uniform(-0.25, 0.25);
        rng.rotation(R);
        others.place(p, R);
        for (int k = 0; k < kOthers; ++k) {
            for (int order = 0; order < (k == kMesh ? 2 : 1); ++order) {
                dGeomID o = others.g[k];
                const int na =
                    order ? dCollide(o, one, kRoom, a, sizeof(dContactGeom)) : collide(one, o, a);
                int nb =
                    order ? dCollide(o, two, kRoom, b, sizeof(dContactGeom)) : collide(two, o, b);
                // A tilted plane may also reach the far triangle.
                int kept = 0;
                for (int i = 0; i < nb; ++i)
                    if ((order ? b[i].side2 : b[i].side1) != 1) b[kept++] = b[i];
                nb = kept;
                if (na > 0) ++touching[k];
                if (k == kMesh) {
                    expectSameContacts(a, na, b, nb, kOtherName[k]);
                    continue;
                }
                ASSERT_EQ(na, nb) << kOtherName[k] << " pose " << pose;
                for (int i = 0; i < na; ++i) {
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(a[i].pos[c], b[i].pos[c]) << kOtherName[k];
                        EXPECT_EQ(a[i].normal[c], b[i].normal[c]) << kOtherName[k];
                    }
                    EXPECT_EQ(a[i].depth, b[i].depth) << kOtherName[k];
                    EXPECT_EQ(a[i].side1, b[i].side1) << kOtherName[k];
                    EXPECT_EQ(a[i].side2, b[i].side2) << kOtherName[k];
                }
            }
        }
    }
    for (int k = 0; k < kOthers; ++k)
        EXPECT_GT(touching[k], 20) << kOtherName[k];
    dGeomDestroy(one);
    dGeomDestroy(two);
    dGeomTriMeshDataDestroy(d1);
    dGeomTriMeshDataDestroy(d2);
}

void expectIdentical(const dContactGeom* a, int na, const dContactGeom* b, int nb,
                     const std::string& what) {
    ASSERT_EQ(na, nb) << what;
    for (int i = 0; i < na; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a[i].pos[c], b[i].pos[c]) << what;
            EXPECT_EQ(a[i].normal[c], b[i].normal[c]) << what;
        }
        EXPECT_EQ(a[i].depth, b[i].depth) << what;
        EXPECT_EQ(a[i].side1, b[i].side1) << what;
        EXPECT_EQ(a[i].side2, b[i].side2) << what;
    }
}

// A box wholly below a large flat mesh: no contact, with coherence or
// without, on the first query and on the cached one. Then the mesh is raised
// into a sphere and a box that have not moved: the cached answers are of the
// mesh as it was, and the refit drops them.
TEST(MeshAgainstEveryClass, CoherenceOnAFlatMesh) {
    dReal v[4 * 4] = {-20, -20, 0, 0, 20, -20, 0, 0, 20, 20, 0, 0, -20, 20, 0, 0};
    const dTriIndex idx[6] = {0, 1, 2, 0, 2, 3};
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(d, v, 4, idx, 6);
    dGeomID m = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    dGeomID b = dCreateBox(nullptr, 1, 0.8, 0.6);
    dMatrix3 R;
    fx::axisAngle(R, 1, 0.3, 0, 0.5);
    const dReal half[3] = {0.5, 0.4, 0.3};
    const dReal reach =
        std::fabs(R[8]) * half[0] + std::fabs(R[9]) * half[1] + std::fabs(R[10]) * half[2];
    dGeomSetRotation(b, R);
    dGeomSetPosition(b, 0.2, -0.1, -0.02 - reach); // top 0.02 below the mesh
    dContactGeom c[kRoom];
    EXPECT_EQ(collide(m, b, c), 0);
    dGeomTriMeshEnableTC(m, dBoxClass, 1);
    EXPECT_EQ(collide(m, b, c), 0);
    EXPECT_EQ(collide(m, b, c), 0);

    dGeomID s = dCreateSphere(nullptr, 0.2);
    dGeomSetPosition(s, 1, 1, 0.5);
    dGeomSetPosition(b, -1, 1, reach + 0.1); // bottom 0.1 above the mesh
    dGeomSetRotation(b, R);
    dGeomTriMeshEnableTC(m, dSphereClass, 1);
    EXPECT_EQ(collide(m, s, c), 0);
    EXPECT_EQ(collide(m, b, c), 0);
    for (int i = 0; i < 4; ++i)
        v[4 * i + 2] = 0.4;
    dGeomTriMeshDataUpdate(d);
    ASSERT_EQ(collide(m, s, c), 1);
    EXPECT_NEAR(c[0].depth, 0.1, 1e-6);
    EXPECT_GT(collide(m, b, c), 0);

    // The same after the geom moves to a new data where the old one was.
    for (int i = 0; i < 4; ++i)
        v[4 * i + 2] = 0;
    dGeomTriMeshDataUpdate(d);
    EXPECT_EQ(collide(m, s, c), 0);
    dGeomTriMeshDataDestroy(d);
    const dReal raised[4 * 4] = {-20, -20, 0.4, 0, 20,  -20, 0.4, 0,
                                 20,  20,  0.4, 0, -20, 20,  0.4, 0};
    d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(d, raised, 4, idx, 6);
    dGeomTriMeshSetData(m, d);
    EXPECT_EQ(collide(m, s, c), 1);
    dGeomDestroy(s);
    dGeomDestroy(b);
    dGeomDestroy(m);
    dGeomTriMeshDataDestroy(d);
}

// Every class moving over a moving, bumpy mesh, whose vertices are also
// moved and refitted halfway: the mesh with coherence on gives exactly the
// contacts of the same mesh with it off, step by step.
TEST(MeshAgainstEveryClass, CoherenceChangesNoContact) {
    const int n = 13;
    std::vector<dReal> v;
    std::vector<dTriIndex> idx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const dReal x = -3 + 0.5 * i, y = -3 + 0.5 * j;
            v.insert(v.end(), {x, y, 0.3 * std::sin(x) * std::cos(y), 0});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const dTriIndex a = dTriIndex(n * j + i);
            idx.insert(idx.end(),
                       {a, a + 1, a + dTriIndex(n) + 1, a, a + dTriIndex(n) + 1, a + dTriIndex(n)});
        }
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(d, v.data(), n * n, idx.data(), int(idx.size()));
    dGeomID on = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    dGeomID off = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    for (int cls : {dSphereClass, dBoxClass, dCapsuleClass})
        dGeomTriMeshEnableTC(on, cls, 1);

    Others others;
    dContactGeom a[kRoom], b[kRoom];
    int touching[kOthers] = {};
    for (int step = 0; step < 400; ++step) {
        if (step == 200) { // the host moves the vertices and refits
            for (std::size_t i = 2; i < v.size(); i += 4)
                v[i] += 0.1 * std::sin(v[i - 2]);
            dGeomTriMeshDataUpdate(d);
        }
        const double t = step;
        dMatrix3 Rm, Ro;
        fx::axisAngle(Rm, 0.1, 0.2, 1, 0.004 * t);
        for (dGeomID m : {on, off}) {
            dGeomSetPosition(m, 0.003 * t, -0.002 * t, 0.0005 * t);
            dGeomSetRotation(m, Rm);
        }
        fx::axisAngle(Ro, std::cos(0.01 * t), 1, 0.5, 0.02 * t);
        const dReal p[3] = {2.2 * std::cos(0.013 * t), 2.2 * std::sin(0.021 * t),
                            0.15 * std::sin(0.05 * t)};
        others.place(p, Ro);
        for (int k = 0; k < kOthers; ++k) {
            const int na = collide(on, others.g[k], a);
            const int nb = collide(off, others.g[k], b);
            expectIdentical(a, na, b, nb,
                            std::string(kOtherName[k]) + " step " + std::to_string(step));
            if (nb > 0) ++touching[k];
        }
    }
    for (int k = 0; k < kOthers; ++k)
        EXPECT_GT(touching[k], 50) << kOtherName[k];
    dGeomDestroy(on);
    dGeomDestroy(off);
    dGeomTriMeshDataDestroy(d);
}

} // namespace
