// Trimesh against capsule and cylinder.
//
// The strongest oracle is the box geom: a closed 12-triangle mesh of a box and
// the box itself must give the same depth and normal to a capsule or cylinder
// pushed into one of its faces. Flat meshes give closed-form contacts for
// shapes resting on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

struct Library : ::testing::Environment {
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

// A mesh over caller-owned arrays that outlive the data built from them.
struct Mesh {
    std::vector<dReal> verts; // four dReal per vertex
    std::vector<dTriIndex> idx;
    dTriMeshDataID data = nullptr;
    dGeomID geom = nullptr;

    void vertex(double x, double y, double z) {
        verts.insert(verts.end(), {x, y, z, 0});
    }
    void tri(dTriIndex a, dTriIndex b, dTriIndex c) { idx.insert(idx.end(), {a, b, c}); }
    void build(bool preprocess = false) {
        data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildSimple(data, verts.data(), int(verts.size() / 4), idx.data(),
                                    int(idx.size()));
        if (preprocess) dGeomTriMeshDataPreprocess(data);
        geom = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
    }
    ~Mesh() {
        if (geom) dGeomDestroy(geom);
        if (data) dGeomTriMeshDataDestroy(data);
    }
};

// The closed box of half-size a, triangles wound counterclockwise seen from
// outside. Face k (0..5: +x, -x, +y, -y, +z, -z) is triangles 2k and 2k+1.
void boxMesh(Mesh& m, double a) {
    for (int i = 0; i < 8; ++i)
        m.vertex(i & 1 ? a : -a, i & 2 ? a : -a, i & 4 ? a : -a);
    const dTriIndex quads[6][4] = {
        {1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1},
    };
    for (const auto& q : quads) {
        m.tri(q[0], q[1], q[2]);
        m.tri(q[0], q[2], q[3]);
    }
}

// A flat square [-s, s]² in the plane z = 0, facing +z, split along the
// diagonal from (-s, -s) to (s, s): triangle 0 below it (y < x), 1 above.
void flatSquare(Mesh& m, double s) {
    m.vertex(-s, -s, 0);
    m.vertex(s, -s, 0);
    m.vertex(s, s, 0);
    m.vertex(-s, s, 0);
    m.tri(0, 1, 2);
    m.tri(0, 2, 3);
}

void setPose(dGeomID g, const dReal* pos, const dReal* R) {
    dGeomSetPosition(g, pos[0], pos[1], pos[2]);
    dGeomSetRotation(g, R);
}

// Rotation whose third column is the unit vector a.
void rotationWithAxis(dReal* R, const dReal* a) {
    dReal x[3] = {1, 0, 0};
    if (std::fabs(a[0]) > 0.6) x[0] = 0, x[1] = 1;
    // x := x - (x.a) a, normalized; y = a × x
    const double d = x[0] * a[0] + x[1] * a[1] + x[2] * a[2];
    for (int i = 0; i < 3; ++i) x[i] -= d * a[i];
    const double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x) v /= l;
    const dReal y[3] = {a[1] * x[2] - a[2] * x[1], a[2] * x[0] - a[0] * x[2],
                        a[0] * x[1] - a[1] * x[0]};
    for (int i = 0; i < 3; ++i) {
        R[4 * i + 0] = x[i];
        R[4 * i + 1] = y[i];
        R[4 * i + 2] = a[i];
        R[4 * i + 3] = 0;
    }
}

void mulMat(dReal* out, const dReal* A, const dReal* B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out[4 * i + j] = A[4 * i] * B[j] + A[4 * i + 1] * B[4 + j] + A[4 * i + 2] * B[8 + j];
        out[4 * i + 3] = 0;
    }
}
void mulVec(dReal* out, const dReal* R, const dReal* v) {
    for (int i = 0; i < 3; ++i) out[i] = R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2];
    out[3] = 0;
}

constexpr int kRoom = 32;

// A rotation taking +z to the outward normal of face k of boxMesh.
void faceFrame(dReal* Q, int k) {
    const dReal normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    rotationWithAxis(Q, normals[k]);
}

// A pose over face `face` of the box of half-size 1: the axis tilted by
// `tilt` from the face normal, the centre `centreHeight` above the face near
// its middle, in the box's frame and then with the box at (Rb, pb). Callers
// pick the height that sinks the shape's lowest point by a known depth; the
// shapes are small enough that the lowest point lies well inside the face
// and the centre over it, so only that face can be involved.
struct FacePose {
    dReal pos[4], R[12];
    dReal faceNormal[4]; // world outward normal of the face
};

FacePose facePose(fx::Rng& rng, int face, const dReal* Rb, const dReal* pb, double centreHeight,
                  double azimuth, double tilt) {
    // In the face frame (face normal +z, face plane z = 1).
    const dReal A[3] = {std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth),
                        std::cos(tilt)};
    dReal Rl[12];
    rotationWithAxis(Rl, A);
    dReal cl[4];
    cl[0] = rng.uniform(-0.3, 0.3);
    cl[1] = rng.uniform(-0.3, 0.3);
    cl[2] = 1 + centreHeight;
    cl[3] = 0;
    dReal Q[12], Rf[12], cf[4];
    faceFrame(Q, face);
    mulMat(Rf, Q, Rl);
    mulVec(cf, Q, cl);
    FacePose p;
    mulMat(p.R, Rb, Rf);
    mulVec(p.pos, Rb, cf);
    for (int i = 0; i < 3; ++i) p.pos[i] += pb[i];
    const dReal z[3] = {0, 0, 1};
    dReal nf[4];
    mulVec(nf, Q, z);
    mulVec(p.faceNormal, Rb, nf);
    return p;
}

// Checks the trimesh answer against the box geom's in a face case: the
// deepest mesh contact has the box's depth and the opposite normal (the mesh
// is the first geom), no contact is deeper, and every contact comes from a
// triangle of that face.
void expectAgreesWithBox(const dContactGeom* mc, int nm, const dContactGeom& bc, int face,
                         const dReal* faceNormal, double expectedDepth) {
    ASSERT_GT(nm, 0);
    EXPECT_NEAR(bc.depth, expectedDepth, 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(bc.normal[k], faceNormal[k], 1e-9);
    int deepest = 0;
    for (int i = 0; i < nm; ++i) {
        if (mc[i].depth > mc[deepest].depth) deepest = i;
        EXPECT_LE(mc[i].depth, bc.depth + 1e-5);
        EXPECT_TRUE(mc[i].side1 == 2 * face || mc[i].side1 == 2 * face + 1) << mc[i].side1;
        EXPECT_EQ(mc[i].side2, -1);
    }
    EXPECT_NEAR(mc[deepest].depth, bc.depth, 1e-5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mc[deepest].normal[k], -bc.normal[k], 1e-5);
}

struct BoxPair {
    Mesh mesh;
    dGeomID box;
    dReal Rb[12], pb[4];
    explicit BoxPair(fx::Rng& rng, bool preprocess) {
        boxMesh(mesh, 1);
        mesh.build(preprocess);
        box = dCreateBox(nullptr, 2, 2, 2);
        rng.rotation(Rb);
        rng.vec(pb, -3, 3);
        setPose(mesh.geom, pb, Rb);
        setPose(box, pb, Rb);
    }
    ~BoxPair() { dGeomDestroy(box); }
};

TEST(TrimeshCapsule, BoxMeshAgreesWithBoxGeomInFaceContacts) {
    fx::Rng rng(2024);
    for (bool preprocess : {false, true}) {
        BoxPair bp(rng, preprocess);
        dGeomID cap = dCreateCapsule(nullptr, 0.3, 0.5);
        for (int trial = 0; trial < 200; ++trial) {
            const int face = trial % 6;
            const double r = rng.uniform(0.15, 0.35), len = rng.uniform(0.1, 0.8);
            const double depth = rng.uniform(0.005, 0.1);
            const double tilt = rng.uniform(0, 0.9), az = rng.uniform(0, 2 * M_PI);
            dGeomCapsuleSetParams(cap, r, len);
            // The lower cap's centre sits r - depth above the face; the
            // capsule's centre is half the inner segment further along the axis.
            const double height = r - depth + 0.5 * len * std::cos(tilt);
            FacePose p = facePose(rng, face, bp.Rb, bp.pb, height, az, tilt);
            setPose(cap, p.pos, p.R);

            dContactGeom mc[kRoom], bc[kRoom];
            const int nb = dCollide(cap, bp.box, kRoom, bc, sizeof(dContactGeom));
            ASSERT_EQ(nb, 1);
            const int nm = dCollide(bp.mesh.geom, cap, kRoom, mc, sizeof(dContactGeom));
            SCOPED_TRACE(testing::Message() << "trial " << trial << " preprocess " << preprocess);
            expectAgreesWithBox(mc, nm, bc[0], face, p.faceNormal, depth);
            for (int i = 0; i < nm; ++i) {
                EXPECT_EQ(mc[i].g1, bp.mesh.geom);
                EXPECT_EQ(mc[i].g2, cap);
            }
        }
        dGeomDestroy(cap);
    }
}

// Whether the part of a cylinder below the plane of face `face` lies wholly
// on one side of the edge its two triangles share, clear of it by `margin`.
// Across that edge a triangle is a thin plate: a cylinder straddling it may
// leave the triangle sideways with less travel than out of the face, and the
// triangle on its own has no other answer. Sampled over the surface.
bool immersedPartClearOfDiagonal(const BoxPair& bp, int face, const dReal* pos, const dReal* R,
                                 double r, double len, double margin) {
    const dTriIndex* t = &bp.mesh.idx[6 * face];
    dReal e0[4], e1[4], fn[4], loc[4];
    auto worldVertex = [&](dTriIndex i, dReal* out) {
        const dReal* v = &bp.mesh.verts[4 * i];
        mulVec(out, bp.Rb, v);
        for (int k = 0; k < 3; ++k) out[k] += bp.pb[k];
    };
    worldVertex(t[0], e0); // the shared edge runs from the quad's first
    worldVertex(t[2], e1); // corner to its third
    // The outward normal: the face centre's direction from the box centre.
    for (int k = 0; k < 3; ++k) loc[k] = 0.5 * (e0[k] + e1[k]) - bp.pb[k];
    const double ln = std::sqrt(loc[0] * loc[0] + loc[1] * loc[1] + loc[2] * loc[2]);
    for (int k = 0; k < 3; ++k) fn[k] = loc[k] / ln;
    dReal ed[3] = {e1[0] - e0[0], e1[1] - e0[1], e1[2] - e0[2]};
    // In-plane direction across the edge.
    dReal across[3] = {fn[1] * ed[2] - fn[2] * ed[1], fn[2] * ed[0] - fn[0] * ed[2],
                       fn[0] * ed[1] - fn[1] * ed[0]};
    const double la = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
    for (double& a : across) a /= la;
    double lo = 1e9, hi = -1e9;
    const int na = 96, nz = 24, nr = 8;
    for (int i = 0; i < na; ++i) {
        const double th = 2 * M_PI * i / na;
        for (int j = 0; j <= nz; ++j)
            for (int k = 0; k <= nr; ++k) {
                // Side points (k = nr) and cap disk points (j = 0 or nz).
                if (k < nr && j != 0 && j != nz) continue;
                const double rr = r * k / nr;
                const dReal l[3] = {rr * std::cos(th), rr * std::sin(th), len * (double(j) / nz - 0.5)};
                dReal w[4];
                mulVec(w, R, l);
                double below = 0, side = 0;
                for (int c = 0; c < 3; ++c) {
                    w[c] += pos[c];
                    below += (w[c] - e0[c]) * fn[c];
                    side += (w[c] - e0[c]) * across[c];
                }
                if (below > 0) continue;
                lo = std::min(lo, side);
                hi = std::max(hi, side);
            }
    }
    return lo > margin || hi < -margin;
}

TEST(TrimeshCylinder, BoxMeshAgreesWithBoxGeomInFaceContacts) {
    fx::Rng rng(77);
    BoxPair bp(rng, false);
    dGeomID cyl = dCreateCylinder(nullptr, 0.3, 0.5);
    int used = 0;
    // Tilts on both sides of the switch between clipping the side line and
    // clipping the cap (|n·axis| = 0.9 near 0.45 rad).
    for (int trial = 0; trial < 400; ++trial) {
        const int face = trial % 6;
        const double r = rng.uniform(0.15, 0.3), len = rng.uniform(0.2, 0.8);
        const double depth = rng.uniform(0.005, 0.1);
        const double tilt = rng.uniform(0.02, 1.2), az = rng.uniform(0, 2 * M_PI);
        dGeomCylinderSetParams(cyl, r, len);
        // The lowest rim point is r sin(tilt) + (len/2) cos(tilt) below the centre.
        const double height = r * std::sin(tilt) + 0.5 * len * std::cos(tilt) - depth;
        FacePose p = facePose(rng, face, bp.Rb, bp.pb, height, az, tilt);
        setPose(cyl, p.pos, p.R);
        if (!immersedPartClearOfDiagonal(bp, face, p.pos, p.R, r, len, 0.02)) continue;
        ++used;

        dContactGeom mc[kRoom], bc[kRoom];
        const int nb = dCollide(cyl, bp.box, kRoom, bc, sizeof(dContactGeom));
        ASSERT_GT(nb, 0);
        int deepestBox = 0;
        for (int i = 1; i < nb; ++i)
            if (bc[i].depth > bc[deepestBox].depth) deepestBox = i;
        const int nm = dCollide(bp.mesh.geom, cyl, kRoom, mc, sizeof(dContactGeom));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " tilt " << tilt);
        expectAgreesWithBox(mc, nm, bc[deepestBox], face, p.faceNormal, depth);
    }
    EXPECT_GT(used, 150);
    dGeomDestroy(cyl);
}

// Shapes near the box mesh but apart from it touch no triangle, whatever
// their pose. "Apart" is decided by the box geom on slightly fattened copies,
// a margin for the mesh's single-precision vertices.
TEST(TrimeshCapsuleCylinder, SeparatedShapesGiveNoContact) {
    fx::Rng rng(5);
    BoxPair bp(rng, false);
    const double r = 0.3, len = 0.6, margin = 1e-4;
    dGeomID shapes[2] = {dCreateCapsule(nullptr, r, len), dCreateCylinder(nullptr, r, len)};
    dGeomID fat[2] = {dCreateCapsule(nullptr, r + margin, len),
                      dCreateCylinder(nullptr, r + margin, len + 2 * margin)};
    int tested = 0;
    for (int trial = 0; trial < 400; ++trial) {
        dReal R[12], dir[4], pos[4];
        rng.rotation(R);
        rng.unit(dir);
        const double dist = rng.uniform(1.0, 2.5);
        for (int k = 0; k < 3; ++k) pos[k] = bp.pb[k] + dist * dir[k];
        for (int s = 0; s < 2; ++s) {
            setPose(shapes[s], pos, R);
            setPose(fat[s], pos, R);
            dContactGeom c[kRoom];
            if (dCollide(fat[s], bp.box, kRoom, c, sizeof(dContactGeom)) != 0) continue;
            ++tested;
            EXPECT_EQ(dCollide(bp.mesh.geom, shapes[s], kRoom, c, sizeof(dContactGeom)), 0)
                << "trial " << trial << " shape " << s;
        }
    }
    EXPECT_GT(tested, 200);
    for (int s = 0; s < 2; ++s) {
        dGeomDestroy(shapes[s]);
        dGeomDestroy(fat[s]);
    }
}

TEST(TrimeshCapsule, LyingOnFlatMeshGivesBothEnds) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    const double r = 0.5, len = 2, p = 0.05;
    dGeomID cap = dCreateCapsule(nullptr, r, len);
    // Axis along x, over triangle 0 (y < x) and clear of the diagonal.
    dReal R[12];
    const dReal ax[3] = {1, 0, 0};
    rotationWithAxis(R, ax);
    dGeomSetRotation(cap, R);
    dGeomSetPosition(cap, 4, -3, r - p);

    dContactGeom c[kRoom];
    const int n = dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 2);
    std::sort(c, c + n, [](const dContactGeom& a, const dContactGeom& b) { return a.pos[0] < b.pos[0]; });
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(c[i].pos[0], 4 + (i ? 1 : -1) * len / 2, 1e-9);
        EXPECT_NEAR(c[i].pos[1], -3, 1e-9);
        EXPECT_NEAR(c[i].pos[2], -p, 1e-9);
        EXPECT_NEAR(c[i].depth, p, 1e-9);
        EXPECT_NEAR(c[i].normal[0], 0, 1e-12);
        EXPECT_NEAR(c[i].normal[1], 0, 1e-12);
        EXPECT_NEAR(c[i].normal[2], -1, 1e-12);
        EXPECT_EQ(c[i].side1, 0);
        EXPECT_EQ(c[i].side2, -1);
    }

    // The same over triangle 1 names that triangle.
    dGeomSetPosition(cap, -4, 3, r - p);
    ASSERT_EQ(dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom)), 2);
    EXPECT_EQ(c[0].side1, 1);
    EXPECT_EQ(c[1].side1, 1);

    // With room for one, one contact.
    EXPECT_EQ(dCollide(m.geom, cap, 1, c, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(c[0].depth, p, 1e-9);

    // Raised clear of the mesh: nothing.
    dGeomSetPosition(cap, 4, -3, r + 0.01);
    EXPECT_EQ(dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom)), 0);
    dGeomDestroy(cap);
}

// Across the shared edge each triangle gives its piece of the segment; the
// two pieces meet in one point, which is kept once unless the caller has said
// contacts are unimportant.
TEST(TrimeshCapsule, AcrossSharedEdgeTheMeetingPointIsKeptOnce) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    const double r = 0.5, len = 4, p = 0.1;
    dGeomID cap = dCreateCapsule(nullptr, r, len);
    dReal R[12];
    const dReal ax[3] = {1, 0, 0};
    rotationWithAxis(R, ax);
    dGeomSetRotation(cap, R);
    dGeomSetPosition(cap, 1, 1, r - p); // the segment crosses y = x at x = 1

    dContactGeom c[kRoom];
    const int n = dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 3);
    std::vector<double> xs;
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(c[i].depth, p, 1e-9);
        xs.push_back(c[i].pos[0]);
    }
    std::sort(xs.begin(), xs.end());
    EXPECT_NEAR(xs[0], -1, 1e-6);
    EXPECT_NEAR(xs[1], 1, 1e-4);
    EXPECT_NEAR(xs[2], 3, 1e-6);

    EXPECT_EQ(dCollide(m.geom, cap, kRoom | CONTACTS_UNIMPORTANT, c, sizeof(dContactGeom)), 4);
    dGeomDestroy(cap);
}

// Upright on a large triangle: the axis meets the plane at depth 0 (the
// segment is clipped there) and the lowest point carries the penetration.
TEST(TrimeshCapsule, UprightOnLargeTriangle) {
    Mesh m;
    m.vertex(-20, -20, 0);
    m.vertex(20, -20, 0);
    m.vertex(0, 20, 0);
    m.tri(0, 1, 2);
    m.build();
    const double r = 0.4, len = 1.0, p = 0.3; // p < len
    dGeomID cap = dCreateCapsule(nullptr, r, len);
    dGeomSetPosition(cap, 1, 2, len / 2 + r - p);
    dContactGeom c[kRoom];
    const int n = dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 2);
    std::sort(c, c + n, [](const dContactGeom& a, const dContactGeom& b) { return a.depth < b.depth; });
    EXPECT_NEAR(c[0].depth, 0, 1e-9);
    EXPECT_NEAR(c[0].pos[2], 0, 1e-9);
    EXPECT_NEAR(c[1].depth, p, 1e-9);
    EXPECT_NEAR(c[1].pos[2], -p, 1e-9);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(c[i].pos[0], 1, 1e-9);
        EXPECT_NEAR(c[i].pos[1], 2, 1e-9);
        EXPECT_NEAR(c[i].normal[2], -1, 1e-12);
    }
    dGeomDestroy(cap);
}

// A shape whose centre is behind a triangle's plane gets nothing from it,
// even when it cuts through it: triangles are one-sided.
TEST(TrimeshCapsuleCylinder, CentreBehindTheTriangleGivesNoContact) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    dGeomID cap = dCreateCapsule(nullptr, 0.5, 1);
    dGeomID cyl = dCreateCylinder(nullptr, 0.5, 1);
    dContactGeom c[kRoom];
    for (dGeomID g : {cap, cyl}) {
        dGeomSetPosition(g, 2, -1, -0.2);
        EXPECT_EQ(dCollide(m.geom, g, kRoom, c, sizeof(dContactGeom)), 0);
        dGeomSetPosition(g, 2, -1, 0.2);
        EXPECT_GT(dCollide(m.geom, g, kRoom, c, sizeof(dContactGeom)), 0);
    }
    dGeomDestroy(cap);
    dGeomDestroy(cyl);
}

// Upright on a large triangle the cylinder's cap octagon lies wholly inside
// it: its eight corners, at r / cos(pi/8) from the axis, each with the
// penetration.
TEST(TrimeshCylinder, UprightGivesTheCapOctagon) {
    Mesh m;
    m.vertex(-20, -20, 0);
    m.vertex(20, -20, 0);
    m.vertex(0, 20, 0);
    m.tri(0, 1, 2);
    m.build();
    const double r = 0.5, len = 1.2, p = 0.07;
    dGeomID cyl = dCreateCylinder(nullptr, r, len);
    dGeomSetPosition(cyl, 1, -2, len / 2 - p);
    dContactGeom c[kRoom];
    const int n = dCollide(cyl, m.geom, kRoom, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 8);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) {
        const double dx = c[i].pos[0] - 1, dy = c[i].pos[1] + 2;
        EXPECT_NEAR(std::hypot(dx, dy), r / std::cos(M_PI / 8), 1e-9);
        EXPECT_NEAR(c[i].pos[2], 0, 1e-9);
        EXPECT_NEAR(c[i].depth, p, 1e-9);
        EXPECT_NEAR(c[i].normal[2], 1, 1e-12); // from the mesh toward the cylinder
        EXPECT_EQ(c[i].g1, cyl);
        EXPECT_EQ(c[i].g2, m.geom);
        EXPECT_EQ(c[i].side1, -1);
        EXPECT_EQ(c[i].side2, 0);
        angles.push_back(std::atan2(dy, dx));
    }
    // Corners on the cylinder's own x and y axes and the diagonals between.
    for (double a : angles) {
        const double k = a / (M_PI / 4);
        EXPECT_NEAR(k, std::round(k), 1e-9);
    }
    std::sort(angles.begin(), angles.end());
    for (int i = 1; i < n; ++i) EXPECT_NEAR(angles[i] - angles[i - 1], M_PI / 4, 1e-9);

    // Room for three: three of the corners.
    EXPECT_EQ(dCollide(cyl, m.geom, 3, c, sizeof(dContactGeom)), 3);
    dGeomDestroy(cyl);
}

// Lying on its side: the ends of its lowest line.
TEST(TrimeshCylinder, LyingGivesTheEndsOfItsLowestLine) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    const double r = 0.3, len = 2, p = 0.04;
    dGeomID cyl = dCreateCylinder(nullptr, r, len);
    dReal R[12];
    const dReal ax[3] = {0, 1, 0};
    rotationWithAxis(R, ax);
    dGeomSetRotation(cyl, R);
    dGeomSetPosition(cyl, -5, 2, r - p); // over triangle 1
    dContactGeom c[kRoom];
    const int n = dCollide(m.geom, cyl, kRoom, c, sizeof(dContactGeom));
    ASSERT_EQ(n, 2);
    std::sort(c, c + n, [](const dContactGeom& a, const dContactGeom& b) { return a.pos[1] < b.pos[1]; });
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(c[i].pos[0], -5, 1e-9);
        EXPECT_NEAR(c[i].pos[1], 2 + (i ? 1 : -1) * len / 2, 1e-9);
        EXPECT_NEAR(c[i].pos[2], -p, 1e-9);
        EXPECT_NEAR(c[i].depth, p, 1e-9);
        EXPECT_NEAR(c[i].normal[2], -1, 1e-12); // mesh first: toward the mesh
        EXPECT_EQ(c[i].side1, 1);
    }
    dGeomDestroy(cyl);
}

// The host's callbacks: the array callback sees the candidates once, and a
// per-triangle callback that refuses a triangle removes its contacts.
struct CallbackLog {
    int arrayCalls = 0;
    std::vector<int> candidates;
    int refuse = -1;
};
CallbackLog g_log;

void arrayCb(dGeomID, dGeomID, const int* list, int count) {
    ++g_log.arrayCalls;
    g_log.candidates.assign(list, list + count);
}
int triCb(dGeomID, dGeomID, int tri) { return tri != g_log.refuse; }

TEST(TrimeshCapsuleCylinder, CallbacksSeeAndFilterTheCandidates) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    dGeomTriMeshSetArrayCallback(m.geom, arrayCb);
    dGeomTriMeshSetCallback(m.geom, triCb);
    dGeomID cap = dCreateCapsule(nullptr, 0.5, 1);
    dGeomID cyl = dCreateCylinder(nullptr, 0.5, 1);
    dContactGeom c[kRoom];
    for (dGeomID g : {cap, cyl}) {
        SCOPED_TRACE(g == cap ? "capsule" : "cylinder");
        dGeomSetPosition(g, 3, -2, 0.45); // over triangle 0
        g_log = CallbackLog();
        const int n = dCollide(m.geom, g, kRoom, c, sizeof(dContactGeom));
        EXPECT_GT(n, 0);
        EXPECT_EQ(g_log.arrayCalls, 1);
        EXPECT_NE(std::find(g_log.candidates.begin(), g_log.candidates.end(), 0),
                  g_log.candidates.end());
        for (int i = 0; i < n; ++i) EXPECT_EQ(c[i].side1, 0);
        g_log.refuse = 0;
        EXPECT_EQ(dCollide(m.geom, g, kRoom, c, sizeof(dContactGeom)), 0);
    }
    dGeomDestroy(cap);
    dGeomDestroy(cyl);
}

// Contacts go out at the caller's stride, the records between untouched.
TEST(TrimeshCapsuleCylinder, WritesAtTheCallersStride) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    struct Rec {
        dContactGeom g;
        double marker;
    };
    dGeomID cyl = dCreateCylinder(nullptr, 0.5, 1);
    dGeomSetPosition(cyl, 3, -2, 0.45);
    Rec recs[kRoom];
    for (Rec& r : recs) r.marker = 12345;
    const int n = dCollide(cyl, m.geom, kRoom, &recs[0].g, sizeof(Rec));
    ASSERT_EQ(n, 8);
    for (int i = 0; i < kRoom; ++i) EXPECT_EQ(recs[i].marker, 12345);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(recs[i].g.depth, 0.05, 1e-9);
        EXPECT_EQ(recs[i].g.side2, 0);
    }
    dGeomDestroy(cyl);
}

TEST(TrimeshCapsuleCylinder, ReportsAShortStride) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    dGeomID cap = dCreateCapsule(nullptr, 0.5, 1);
    dGeomID cyl = dCreateCylinder(nullptr, 0.5, 1);
    dContactGeom c[4];
    EXPECT_FATAL(dCollide(m.geom, cap, 1, c, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof(dContactGeom)\" failed in dCollideCCTL() "
                 "[capsule.cpp]");
    EXPECT_FATAL(dCollide(cyl, m.geom, 1, c, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof( dContactGeom )\" failed in "
                 "dCollideCylinderTrimesh() [cylinder.cpp]");
    dGeomDestroy(cap);
    dGeomDestroy(cyl);
}

} // namespace

namespace {

// With temporal coherence the box query may answer from its cache; the
// contacts must stay those of a fresh query as the shapes move about.
TEST(TrimeshCapsuleCylinder, TemporalCoherenceKeepsTheAnswer) {
    fx::Rng rng(31);
    Mesh fresh, cached;
    boxMesh(fresh, 1);
    fresh.build();
    boxMesh(cached, 1);
    cached.build();
    dGeomTriMeshEnableTC(cached.geom, dBoxClass, 1);
    dReal R[12], pos[4] = {0.1, -0.2, 0.3, 0}, dir[4];
    rng.rotation(R);
    setPose(fresh.geom, pos, R);
    setPose(cached.geom, pos, R);
    rng.rotation(R);
    dGeomID shapes[2] = {dCreateCapsule(nullptr, 0.3, 0.6), dCreateCylinder(nullptr, 0.3, 0.6)};
    dReal p[4] = {0, 0, 1.5, 0};
    int touching = 0;
    for (int step = 0; step < 300; ++step) {
        // A random walk in small steps, so that the cache is reused.
        rng.vec(dir, -0.05, 0.05);
        for (int k = 0; k < 3; ++k) p[k] = std::fmax(-1.8, std::fmin(1.8, p[k] + dir[k]));
        for (dGeomID g : shapes) {
            setPose(g, p, R);
            dContactGeom a[kRoom], b[kRoom];
            const int na = dCollide(fresh.geom, g, kRoom, a, sizeof(dContactGeom));
            const int nb = dCollide(cached.geom, g, kRoom, b, sizeof(dContactGeom));
            ASSERT_EQ(na, nb) << "step " << step;
            touching += na > 0;
            // The cached list may come in another order.
            auto key = [](const dContactGeom* c, int n) {
                std::vector<std::pair<int, double>> k;
                for (int i = 0; i < n; ++i) k.emplace_back(c[i].side1, c[i].depth);
                std::sort(k.begin(), k.end());
                return k;
            };
            EXPECT_EQ(key(a, na), key(b, nb)) << "step " << step;
        }
    }
    EXPECT_GT(touching, 50);
    dGeomTriMeshClearTCCache(cached.geom);
    for (dGeomID g : shapes) dGeomDestroy(g);
}

} // namespace

namespace {

// A capsule lying along a triangle's edge, just outside it, cuts into the
// edge: pushed off across the edge it needs r - dist(axis, edge), less than
// out of the face, so the edge's axis wins and the contacts point from the
// axis toward the edge. When the use flags give that edge to a neighbour,
// only the face axis remains and its contacts lie outside the triangle.
TEST(TrimeshCapsule, UseFlagsDecideWhetherAnEdgeIsPushed) {
    Mesh m;
    m.vertex(0, 0, 0);
    m.vertex(10, 0, 0);
    m.vertex(0, 10, 0);
    m.tri(0, 1, 2); // edge 0 runs along y = 0
    m.build();
    const double r = 0.5, s = 0.2, z0 = 0.3;
    dGeomID cap = dCreateCapsule(nullptr, r, 2);
    dReal R[12];
    const dReal ax[3] = {1, 0, 0};
    rotationWithAxis(R, ax);
    dGeomSetRotation(cap, R);
    dGeomSetPosition(cap, 5, -s, z0);
    const double dist = std::hypot(s, z0);

    struct Case {
        bool setBuffer;
        unsigned char flags;
        int contacts;
    } cases[] = {
        {false, 0, 2},     // no use flags: every edge and vertex
        {true, 1, 2},      // edge 0 is this triangle's
        {true, 2 | 4, 0},  // only the other two edges
        {true, 0, 0},      // nothing but the face
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " set " << c.setBuffer);
        if (c.setBuffer) {
            unsigned char* buf = new unsigned char[1];
            buf[0] = c.flags;
            dGeomTriMeshDataSetBuffer(m.data, buf);
        }
        dContactGeom g[kRoom];
        const int n = dCollide(m.geom, cap, kRoom, g, sizeof(dContactGeom));
        ASSERT_EQ(n, c.contacts);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(g[i].depth, r - dist, 1e-9);
            EXPECT_NEAR(g[i].normal[0], 0, 1e-12);
            EXPECT_NEAR(g[i].normal[1], s / dist, 1e-9);
            EXPECT_NEAR(g[i].normal[2], -z0 / dist, 1e-9);
        }
    }
    dGeomDestroy(cap);
}

} // namespace

namespace {

// A cylinder tilted by t from upright, sunk by p at its lowest rim point.
// Tilted far, its side faces the mesh: the side line through the lowest rim
// point gives that point (depth p) and its crossing of the plane (depth 0).
// Tilted little, the bottom cap faces it: the plane is clipped to the cap's
// octagonal prism on the cylinder's side of the cap, every point with depth p.
TEST(TrimeshCylinder, TiltedOnItsRim) {
    Mesh m;
    flatSquare(m, 10);
    m.build();
    const double r = 0.3, len = 1.0, p = 0.02;
    dGeomID cyl = dCreateCylinder(nullptr, r, len);
    // Either end of the axis may be the lower one.
    for (double t : {0.2, 0.7, 1.2, -0.2, -0.7, -1.2}) {
        SCOPED_TRACE(testing::Message() << "tilt " << t);
        const bool flipped = t < 0;
        t = std::fabs(t);
        const dReal A[3] = {std::sin(t), 0, std::cos(t)};
        const dReal axis[3] = {flipped ? -A[0] : A[0], 0, flipped ? -A[2] : A[2]};
        dReal R[12];
        rotationWithAxis(R, axis);
        const double cz = 0.5 * len * std::cos(t) + r * std::sin(t) - p;
        const dReal C[3] = {2, -4, cz};
        dGeomSetRotation(cyl, R);
        dGeomSetPosition(cyl, C[0], C[1], C[2]);
        dContactGeom c[kRoom];
        const int n = dCollide(m.geom, cyl, kRoom, c, sizeof(dContactGeom));
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(c[i].normal[2], -1, 1e-12);
        if (std::cos(t) < 0.9) {
            ASSERT_EQ(n, 2);
            std::sort(c, c + n,
                      [](const dContactGeom& a, const dContactGeom& b) { return a.depth < b.depth; });
            // Lowest rim point L = C - A len/2 + r (cos t, 0, -sin t), and
            // the side line L + s A meets z = 0 at s = p / cos t.
            const double L[3] = {C[0] - A[0] * len / 2 + r * std::cos(t), C[1],
                                 C[2] - A[2] * len / 2 - r * std::sin(t)};
            EXPECT_NEAR(c[1].depth, p, 1e-9);
            EXPECT_NEAR(c[1].pos[0], L[0], 1e-9);
            EXPECT_NEAR(c[1].pos[1], L[1], 1e-9);
            EXPECT_NEAR(c[1].pos[2], L[2], 1e-9);
            EXPECT_NEAR(c[0].depth, 0, 1e-9);
            EXPECT_NEAR(c[0].pos[2], 0, 1e-9);
            EXPECT_NEAR(c[0].pos[0], L[0] + A[0] * p / std::cos(t), 1e-9);
            EXPECT_NEAR(c[0].pos[1], L[1], 1e-9);
        } else {
            EXPECT_GE(n, 3);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(c[i].depth, p, 1e-9);
                EXPECT_NEAR(c[i].pos[2], 0, 1e-9);
                dReal d[3];
                for (int k = 0; k < 3; ++k) d[k] = c[i].pos[k] - C[k];
                const double along = d[0] * A[0] + d[1] * A[1] + d[2] * A[2];
                const double radial2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along;
                EXPECT_GE(along, -len / 2 - 1e-9);
                EXPECT_LE(std::sqrt(radial2), r / std::cos(M_PI / 8) + 1e-9);
            }
        }
    }
    dGeomDestroy(cyl);
}

// Near misses: shapes just clear of the box mesh, at most 0.01 away (told by
// the box geom on fattened copies). Now and then the only separating
// direction is one that a cylinder's rim and a triangle edge define, so
// thousands are tried.
TEST(TrimeshCapsuleCylinder, NearMissesGiveNoContact) {
    fx::Rng rng(8);
    BoxPair bp(rng, false);
    const double r = 0.3, len = 0.6;
    auto fattened = [&](bool cylinder, double m) {
        return cylinder ? dCreateCylinder(nullptr, r + m, len + 2 * m)
                        : dCreateCapsule(nullptr, r + m, len);
    };
    int tested[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        dGeomID g = fattened(s == 1, 0), clear = fattened(s == 1, 1e-4), near = fattened(s == 1, 0.01);
        for (int trial = 0; trial < 400000 && tested[s] < 3000; ++trial) {
            dReal R[12], dir[4], pos[4];
            rng.rotation(R);
            rng.unit(dir);
            const double dist = rng.uniform(1.2, 2.0);
            for (int k = 0; k < 3; ++k) pos[k] = bp.pb[k] + dist * dir[k];
            for (dGeomID x : {g, clear, near}) setPose(x, pos, R);
            dContactGeom c[kRoom];
            if (dCollide(clear, bp.box, kRoom, c, sizeof(dContactGeom)) != 0) continue;
            if (dCollide(near, bp.box, kRoom, c, sizeof(dContactGeom)) == 0) continue;
            ++tested[s];
            EXPECT_EQ(dCollide(bp.mesh.geom, g, kRoom, c, sizeof(dContactGeom)), 0)
                << (s ? "cylinder" : "capsule") << " trial " << trial;
        }
        EXPECT_GE(tested[s], 2000);
        for (dGeomID x : {g, clear, near}) dGeomDestroy(x);
    }
}

} // namespace

namespace {

// A triangle's apex against the capsule's side: only the direction from the
// capsule's axis to the apex tells touching (depth r - distance, pushed along
// that direction) from missing.
TEST(TrimeshCapsule, ApexAgainstTheSide) {
    Mesh m;
    m.vertex(0, 0, 0); // the apex, pointing along +y
    m.vertex(-3, -10, 0);
    m.vertex(3, -10, 0);
    m.tri(0, 1, 2);
    m.build();
    const double r = 0.5;
    dGeomID cap = dCreateCapsule(nullptr, r, 2);
    dReal R[12];
    const dReal ax[3] = {1, 0, 0};
    rotationWithAxis(R, ax);
    dGeomSetRotation(cap, R);
    for (double off : {0.3, 0.4}) { // distances 0.42 (touching) and 0.57
        SCOPED_TRACE(testing::Message() << "offset " << off);
        dGeomSetPosition(cap, 0, off, off);
        const double dist = off * std::sqrt(2.0);
        dContactGeom c[kRoom];
        const int n = dCollide(m.geom, cap, kRoom, c, sizeof(dContactGeom));
        if (dist > r) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_GE(n, 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c[i].depth, r - dist, 1e-9);
            EXPECT_NEAR(c[i].normal[0], 0, 1e-12);
            EXPECT_NEAR(c[i].normal[1], -off / dist, 1e-9);
            EXPECT_NEAR(c[i].normal[2], -off / dist, 1e-9);
        }
    }
    dGeomDestroy(cap);
}

} // namespace
