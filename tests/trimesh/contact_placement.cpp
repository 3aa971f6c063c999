// Where the mesh colliders put their contacts: every contact of a triangle
// with a box, a capsule or a cylinder lies within its depth of the other
// shape and of the triangle. A capsule or cylinder is pushed out along its
// best axis from the side of it that lies behind the triangle, inside what a
// closed mesh encloses, so its contacts are held to the triangle's bounding
// box (the whole mesh here). The distances come from closed forms written
// here, over random triangles and poses, big shapes around small triangles
// and axes nearly in the triangle's plane included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <zarvo/zarvo.h>

namespace {

struct Library : ::testing::Environment {
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V3& a) { return std::sqrt(dot(a, a)); }

double pointSegment(const V3& p, const V3& a, const V3& b) {
    const V3 ab = sub(b, a);
    const double l2 = dot(ab, ab);
    const double t = l2 > 0 ? std::clamp(dot(sub(p, a), ab) / l2, 0.0, 1.0) : 0.0;
    return norm(sub(p, {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]}));
}

// Over the face when p projects inside it, else to the nearest edge.
double pointTriangle(const V3& p, const V3 v[3]) {
    const V3 n = cross(sub(v[1], v[0]), sub(v[2], v[0]));
    const double nn = norm(n);
    bool inside = nn > 0;
    for (int i = 0; i < 3 && inside; ++i)
        inside = dot(cross(sub(v[(i + 1) % 3], v[i]), sub(p, v[i])), n) >= 0;
    if (inside) return std::fabs(dot(sub(p, v[0]), n)) / nn;
    return std::min({pointSegment(p, v[0], v[1]), pointSegment(p, v[1], v[2]), pointSegment(p, v[2], v[0])});
}

// The distance from p to the bounding box of the triangle.
double pointBox(const V3& p, const V3 v[3]) {
    double sq = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::min({v[0][k], v[1][k], v[2][k]}), hi = std::max({v[0][k], v[1][k], v[2][k]});
        const double x = std::max({lo - p[k], p[k] - hi, 0.0});
        sq += x * x;
    }
    return std::sqrt(sq);
}

// p in the frame of a geom at c with rotation R (body to world).
V3 local(const V3& p, const V3& c, const dReal* R) {
    const V3 d = sub(p, c);
    return {R[0] * d[0] + R[4] * d[1] + R[8] * d[2], R[1] * d[0] + R[5] * d[1] + R[9] * d[2],
            R[2] * d[0] + R[6] * d[1] + R[10] * d[2]};
}

// The distance from p to the solid shape g (0 inside).
double pointShape(dGeomID g, const V3& p) {
    const dReal* c = dGeomGetPosition(g);
    const V3 q = local(p, {c[0], c[1], c[2]}, dGeomGetRotation(g));
    switch (dGeomGetClass(g)) {
    case dBoxClass: {
        dVector3 s;
        dGeomBoxGetLengths(g, s);
        double sq = 0;
        for (int k = 0; k < 3; ++k) {
            const double x = std::max(std::fabs(q[k]) - s[k] / 2, 0.0);
            sq += x * x;
        }
        return std::sqrt(sq);
    }
    case dCapsuleClass: {
        dReal r, l;
        dGeomCapsuleGetParams(g, &r, &l);
        return std::max(pointSegment(q, {0, 0, -l / 2}, {0, 0, l / 2}) - r, 0.0);
    }
    default: {
        dReal r, l;
        dGeomCylinderGetParams(g, &r, &l);
        const double dr = std::max(std::hypot(q[0], q[1]) - r, 0.0);
        const double dz = std::max(std::fabs(q[2]) - l / 2, 0.0);
        return std::hypot(dr, dz);
    }
    }
}

struct Case {
    const char* name;
    int cls;
};

TEST(TrimeshContactPlacement, ContactsLieWithinTheirDepthOfBothShapes) {
    const Case cases[] = {{"box", dBoxClass}, {"capsule", dCapsuleClass}, {"cylinder", dCylinderClass}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::mt19937 rng(16);
        std::uniform_real_distribution<double> unit(-1, 1), logSize(std::log(0.02), std::log(8.0));
        auto size = [&](std::mt19937& g) { return std::exp(logSize(g)); };
        int checked = 0;
        for (int pose = 0; pose < 1000; ++pose) {
            dReal verts[12] = {};
            for (int i = 0; i < 9; ++i) verts[(i / 3) * 4 + i % 3] = unit(rng);
            const dTriIndex idx[3] = {0, 1, 2};
            dTriMeshDataID data = dGeomTriMeshDataCreate();
            dGeomTriMeshDataBuildSimple(data, verts, 3, idx, 3);
            dGeomID mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
            // Shapes from slivers and sticks to several times the triangle,
            // so that some hold it whole.
            const double a = size(rng), b = size(rng), c = size(rng);
            dGeomID shape = tc.cls == dBoxClass       ? dCreateBox(nullptr, a, b, c)
                            : tc.cls == dCapsuleClass ? dCreateCapsule(nullptr, a / 2, b)
                                                      : dCreateCylinder(nullptr, a / 2, b);
            dGeomSetPosition(shape, 1.5 * unit(rng), 1.5 * unit(rng), 1.5 * unit(rng));
            dQuaternion q = {unit(rng), unit(rng), unit(rng), unit(rng)};
            dNormalize4(q);
            dGeomSetQuaternion(shape, q);

            const V3 tri[3] = {{verts[0], verts[1], verts[2]},
                               {verts[4], verts[5], verts[6]},
                               {verts[8], verts[9], verts[10]}};
            const double margin = 1e-6 * (1 + std::max({a, b, c}));
            // A cylinder's cap is clipped by the octagon around its rim,
            // whose corners stand out of the rim by this much.
            const double octagon = tc.cls == dCylinderClass ? a / 2 * (1 / std::cos(M_PI / 8) - 1) : 0.0;
            dContactGeom contacts[16];
            // The cylinder's collider takes the cylinder first.
            const int n = tc.cls == dCylinderClass
                              ? dCollide(shape, mesh, 16, contacts, sizeof(dContactGeom))
                              : dCollide(mesh, shape, 16, contacts, sizeof(dContactGeom));
            for (int i = 0; i < n; ++i) {
                const dContactGeom& k = contacts[i];
                const V3 p = {k.pos[0], k.pos[1], k.pos[2]};
                EXPECT_LE(tc.cls == dBoxClass ? pointTriangle(p, tri) : pointBox(p, tri), k.depth + margin)
                    << "pose " << pose << " contact " << i;
                EXPECT_LE(pointShape(shape, p), k.depth + margin + octagon) << "pose " << pose << " contact " << i;
                ++checked;
            }
            dGeomDestroy(shape);
            dGeomDestroy(mesh);
            dGeomTriMeshDataDestroy(data);
        }
        EXPECT_GT(checked, 100);
    }
}

} // namespace
