// Cylinder geoms: parameters and bounding boxes, and the contacts against
// spheres, planes, boxes and rays, checked over many random poses against the
// cylinder's exact signed distance, brute-force support points, the overlap
// along many directions, and sphere tracing for rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fixtures/geom.h"
#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

using fx::dist;
using fx::dot;

// A cylinder's pose in the test's own terms.
struct Cyl {
    dVector3 pos;
    dMatrix3 R;
    double r, lz;

    void axis(dReal* out) const { fx::col(out, R, 2); }
    // p in the cylinder's frame.
    void local(const dReal* p, double q[3]) const {
        const double d[3] = {p[0] - pos[0], p[1] - pos[1], p[2] - pos[2]};
        for (int i = 0; i < 3; ++i)
            q[i] = d[0] * R[i] + d[1] * R[4 + i] + d[2] * R[8 + i];
    }
    // Exact signed distance: negative inside.
    double sdf(const dReal* p) const {
        double q[3];
        local(p, q);
        const double dr = std::sqrt(q[0] * q[0] + q[1] * q[1]) - r;
        const double dz = std::fabs(q[2]) - lz / 2;
        const double out = std::hypot(std::fmax(dr, 0.0), std::fmax(dz, 0.0));
        return std::fmin(std::fmax(dr, dz), 0.0) + out;
    }
    // The rim point at `angle` on the cap at height z (+-lz/2).
    void rim(dReal* out, double angle, double z) const {
        const double l[3] = {r * std::cos(angle), r * std::sin(angle), z};
        for (int i = 0; i < 3; ++i)
            out[i] = pos[i] + R[4 * i] * l[0] + R[4 * i + 1] * l[1] + R[4 * i + 2] * l[2];
        out[3] = 0;
    }
    // Half the extent along the unit direction n, from the rims sampled
    // finely (the cylinder is the hull of its two rims).
    double sampledRadius(const dReal* n) const {
        double m = 0;
        for (int k = 0; k < 720; ++k)
            for (double z : {-lz / 2, lz / 2}) {
                dVector3 p;
                rim(p, k * M_PI / 360, z);
                m = std::fmax(m, dot(n, p) - dot(n, pos));
            }
        return m;
    }
    // The same in closed form.
    double radius(const dReal* n) const {
        dVector3 a;
        axis(a);
        const double f = dot(a, n);
        return std::fabs(f) * lz / 2 + r * std::sqrt(std::fmax(0.0, 1 - f * f));
    }
};

Cyl randomCyl(fx::Rng& rng, double spread, double rMin, double rMax, double lMin, double lMax) {
    Cyl c;
    rng.vec(c.pos, -spread, spread);
    rng.rotation(c.R);
    c.r = rng.uniform(rMin, rMax);
    c.lz = rng.uniform(lMin, lMax);
    return c;
}

Cyl uprightCyl(double x, double y, double z, double r, double lz) {
    Cyl c;
    c.pos[0] = x, c.pos[1] = y, c.pos[2] = z, c.pos[3] = 0;
    fx::identity(c.R);
    c.r = r;
    c.lz = lz;
    return c;
}

std::vector<std::array<double, 3>> sphereDirections(int n) {
    std::vector<std::array<double, 3>> dirs;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n, rad = std::sqrt(1 - z * z);
        dirs.push_back({rad * std::cos(golden * i), rad * std::sin(golden * i), z});
    }
    return dirs;
}

void expectVec(const dReal* got, const dReal* want, double tol) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

void expectOwners(const dContactGeom& c, dGeomID g1, dGeomID g2) {
    EXPECT_EQ(c.g1, g1);
    EXPECT_EQ(c.g2, g2);
    EXPECT_EQ(c.side1, -1);
    EXPECT_EQ(c.side2, -1);
}

double unitLength(const dReal* n) { return std::sqrt(dot(n, n)); }

// The outward gradient of the signed distance, by central differences.
void gradient(const Cyl& c, const dReal* p, dReal* g) {
    const double e = 1e-7;
    for (int i = 0; i < 3; ++i) {
        dVector3 a = {p[0], p[1], p[2], 0}, b = {p[0], p[1], p[2], 0};
        a[i] += e;
        b[i] -= e;
        g[i] = (c.sdf(a) - c.sdf(b)) / (2 * e);
    }
    g[3] = 0;
}

class Cylinder : public fx::GeomTest {
  protected:
    dGeomID cylinder(const Cyl& c) {
        dGeomID g = keep(dCreateCylinder(nullptr, c.r, c.lz));
        dGeomSetPosition(g, c.pos[0], c.pos[1], c.pos[2]);
        dGeomSetRotation(g, c.R);
        return g;
    }
};

fx::Box axisBox(double x, double y, double z, double lx, double ly, double lz) {
    fx::Box b;
    b.pos[0] = x, b.pos[1] = y, b.pos[2] = z, b.pos[3] = 0;
    fx::identity(b.R);
    b.side[0] = lx, b.side[1] = ly, b.side[2] = lz, b.side[3] = 0;
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// The geom

TEST_F(Cylinder, ParametersAndArguments) {
    dGeomID g = keep(dCreateCylinder(nullptr, 0.5, 2));
    EXPECT_EQ(dGeomGetClass(g), dCylinderClass);
    dReal r = 0, l = 0;
    dGeomCylinderGetParams(g, &r, &l);
    EXPECT_EQ(r, 0.5);
    EXPECT_EQ(l, 2);
    dGeomCylinderSetParams(g, 1.5, 3);
    dGeomCylinderGetParams(g, &r, &l);
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(l, 3);

    dGeomID cap = keep(dCreateCapsule(nullptr, 1, 1));
    EXPECT_FATAL(dGeomCylinderSetParams(cap, 1, 1), d_ERR_UASSERT,
                 "argument not a ccylinder in dGeomCylinderSetParams()");
    EXPECT_FATAL(dGeomCylinderGetParams(nullptr, &r, &l), d_ERR_UASSERT,
                 "argument not a ccylinder in dGeomCylinderGetParams()");
    EXPECT_BAD_ARGS(dCreateCylinder(nullptr, -1, 1), "dxCylinder");
    EXPECT_BAD_ARGS(dCreateCylinder(nullptr, 1, -1), "dxCylinder");
    EXPECT_BAD_ARGS(dGeomCylinderSetParams(g, -0.1, 1), "dGeomCylinderSetParams");
    EXPECT_BAD_ARGS(dGeomCylinderGetParams(g, nullptr, &l), "dGeomCylinderGetParams");
    dGeomCylinderGetParams(g, &r, &l); // a refused change changes nothing
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(l, 3);
}

TEST_F(Cylinder, ZeroRadiusOrLengthIsSkippedBySpaces) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dSpaceSetCleanup(space, 0);
    dGeomID flat = keep(dCreateCylinder(nullptr, 1, 0));
    dGeomID thin = keep(dCreateCylinder(nullptr, 0, 1));
    const dVector3 o = {0, 0, 0};
    dGeomID s = sphere(o, 1);
    dSpaceAdd(space, flat);
    dSpaceAdd(space, thin);
    dSpaceAdd(space, s);
    auto count = [&] {
        int pairs = 0;
        dSpaceCollide(space, &pairs,
                      [](void* data, dGeomID, dGeomID) { ++*static_cast<int*>(data); });
        return pairs;
    };
    EXPECT_EQ(count(), 0);
    dContactGeom ct;
    EXPECT_EQ(dCollide(flat, s, 1, &ct, sizeof ct), 1);
    dGeomCylinderSetParams(flat, 1, 0.5);
    EXPECT_EQ(count(), 1);
    dGeomCylinderSetParams(thin, 0.5, 1);
    EXPECT_EQ(count(), 3);
    dSpaceDestroy(space);
}

TEST_F(Cylinder, BoundingBoxHoldsTheSquarePrismAroundIt) {
    fx::Rng rng(21);
    for (int k = 0; k < 100; ++k) {
        SCOPED_TRACE(k);
        const Cyl c = randomCyl(rng, 3, 0.05, 1.5, 0, 3);
        dReal aabb[6];
        dGeomGetAABB(cylinder(c), aabb);
        // The extremes of the prism's corners, pos +- r x +- r y +- lz/2 z.
        for (int i = 0; i < 3; ++i) {
            double lo = 1e300, hi = -1e300;
            for (int corner = 0; corner < 8; ++corner) {
                double v = c.pos[i];
                for (int j = 0; j < 3; ++j) {
                    const double half = j < 2 ? c.r : c.lz / 2;
                    v += ((corner >> j) & 1 ? half : -half) * c.R[4 * i + j];
                }
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
            EXPECT_NEAR(aabb[2 * i], lo, 1e-12);
            EXPECT_NEAR(aabb[2 * i + 1], hi, 1e-12);
        }
    }
}

// ---------------------------------------------------------------------------
// Cylinder against sphere

TEST_F(Cylinder, SphereAgainstSignedDistance) {
    // The deepest contact of a sphere with a convex shape is the shape's
    // signed distance at the centre, less the radius, along the distance's
    // gradient; moving the cylinder out by the depth along the normal leaves
    // the two just touching.
    fx::Rng rng(22);
    int hits = 0, insideCentre = 0;
    for (int k = 0; k < 1500; ++k) {
        SCOPED_TRACE(k);
        const Cyl c = randomCyl(rng, 0.3, 0.2, 1, 0.2, 2);
        dVector3 S;
        rng.vec(S, -1.8, 1.8);
        const double rs = rng.uniform(0.05, 0.8);
        const double d = c.sdf(S);
        if (std::fabs(d - rs) < 1e-9) continue; // grazing
        dGeomID gc = cylinder(c), gs = sphere(S, rs);
        dContactGeom ct[2];
        const int n = dCollide(gc, gs, 2, ct, sizeof(dContactGeom));
        ASSERT_EQ(n, d < rs ? 1 : 0) << "distance " << d;
        if (!n) continue;
        ++hits;
        if (d < 0) ++insideCentre;
        expectOwners(ct[0], gc, gs);
        EXPECT_NEAR(ct[0].depth, rs - d, 1e-9);
        EXPECT_NEAR(unitLength(ct[0].normal), 1, 1e-9);
        dVector3 back;
        for (int i = 0; i < 3; ++i)
            back[i] = S[i] - ct[0].depth * ct[0].normal[i];
        EXPECT_NEAR(c.sdf(back), rs, 1e-8);
        dVector3 g;
        gradient(c, S, g);
        if (std::fabs(unitLength(g) - 1) < 1e-4) { // away from the ridges inside
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(ct[0].normal[i], -g[i], 1e-5);
        }
        // The contact is in the sphere, on its line of push from the centre.
        dVector3 rel, off;
        for (int i = 0; i < 3; ++i)
            rel[i] = ct[0].pos[i] - S[i];
        const double lambda = dot(rel, ct[0].normal);
        for (int i = 0; i < 3; ++i)
            off[i] = rel[i] - lambda * ct[0].normal[i];
        EXPECT_NEAR(unitLength(off), 0, 1e-9);
        EXPECT_GE(lambda, -1e-9);
        EXPECT_LE(lambda, rs + 1e-9);

        dContactGeom rev;
        ASSERT_EQ(dCollide(gs, gc, 1, &rev, sizeof rev), 1);
        expectOwners(rev, gs, gc);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rev.normal[i], -ct[0].normal[i]);
    }
    EXPECT_GT(hits, 150);
    EXPECT_GT(insideCentre, 30);
}

TEST_F(Cylinder, SphereOnACapOnARimAndOnTheAxis) {
    const Cyl c = uprightCyl(0, 0, 0, 1, 2); // caps at z = +-1
    dGeomID gc = cylinder(c);
    dContactGeom ct;

    // Resting on the top cap: pushed down into the cylinder's axis
    // direction, the contact at the sphere's lowest point.
    const dVector3 top = {0.3, 0.2, 1.4};
    ASSERT_EQ(dCollide(gc, sphere(top, 0.5), 1, &ct, sizeof ct), 1);
    const dVector3 down = {0, 0, -1}, lowest = {0.3, 0.2, 0.9};
    expectVec(ct.normal, down, 1e-15);
    expectVec(ct.pos, lowest, 1e-15);
    EXPECT_NEAR(ct.depth, 0.1, 1e-15);

    // Over the rim: the normal runs from the sphere's centre to the rim point.
    const dVector3 rimSide = {1.3, 0, 1.4};
    ASSERT_EQ(dCollide(gc, sphere(rimSide, 0.6), 1, &ct, sizeof ct), 1);
    const dVector3 rimNormal = {-0.6, 0, -0.8}, rimPoint = {1, 0, 1};
    expectVec(ct.normal, rimNormal, 1e-12);
    expectVec(ct.pos, rimPoint, 1e-12);
    EXPECT_NEAR(ct.depth, 0.1, 1e-12);

    // Centred on the axis of a long cylinder: any direction across the axis
    // is as good, but it must be across it.
    const Cyl tall = uprightCyl(5, 0, 0, 0.5, 6);
    const dVector3 mid = {5, 0, 0.5};
    ASSERT_EQ(dCollide(cylinder(tall), sphere(mid, 0.25), 1, &ct, sizeof ct), 1);
    EXPECT_NEAR(ct.depth, 0.75, 1e-15);
    EXPECT_NEAR(ct.normal[2], 0, 1e-15);
    EXPECT_NEAR(unitLength(ct.normal), 1, 1e-15);
}

// ---------------------------------------------------------------------------
// Cylinder against plane

TEST_F(Cylinder, PlaneDepthsAgainstSupportPoints) {
    fx::Rng rng(23);
    int hits = 0, two = 0;
    for (int k = 0; k < 500; ++k) {
        SCOPED_TRACE(k);
        const Cyl c = randomCyl(rng, 1, 0.1, 1, 0.1, 2);
        dVector3 n;
        rng.unit(n);
        const double d = rng.uniform(-1, 1);
        // The deepest point: the lowest of finely spread rim points.
        double lowest = 1e300;
        for (int i = 0; i < 3600; ++i)
            for (double z : {-c.lz / 2, c.lz / 2}) {
                dVector3 p;
                c.rim(p, i * M_PI / 1800, z);
                lowest = std::fmin(lowest, dot(n, p));
            }
        const double deepest = d - lowest;
        if (std::fabs(deepest) < 1e-5) continue;
        dGeomID gc = cylinder(c), gp = plane(n, d);
        dContactGeom ct[4];
        const int got = dCollide(gc, gp, 4, ct, sizeof(dContactGeom));
        ASSERT_EQ(got > 0, deepest > 0);
        if (!got) continue;
        ++hits;
        if (got == 2) ++two;
        double best = -1;
        for (int i = 0; i < got; ++i) {
            expectOwners(ct[i], gc, gp);
            expectVec(ct[i].normal, n, 1e-15);
            EXPECT_NEAR(d - dot(n, ct[i].pos), ct[i].depth, 1e-12);
            EXPECT_GE(ct[i].depth, 0);
            // On a rim.
            double q[3];
            c.local(ct[i].pos, q);
            EXPECT_NEAR(std::hypot(q[0], q[1]), c.r, 1e-9);
            EXPECT_NEAR(std::fabs(q[2]), c.lz / 2, 1e-9);
            best = std::fmax(best, ct[i].depth);
        }
        EXPECT_NEAR(best, deepest, 1e-6);
    }
    EXPECT_GT(hits, 150);
    EXPECT_GT(two, 20);
}

TEST_F(Cylinder, StandingAndLyingOnAPlane) {
    const dReal up[3] = {0, 0, 1};
    dGeomID ground = plane(up, 0);
    dContactGeom ct[4];

    // Upright: four points spread around the lower rim, as deep as the cap.
    dGeomID standing = cylinder(uprightCyl(1, 2, 0.95, 0.5, 2));
    ASSERT_EQ(dCollide(standing, ground, 4, ct, sizeof(dContactGeom)), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ct[i].depth, 0.05, 1e-12);
        EXPECT_NEAR(ct[i].pos[2], -0.05, 1e-12);
        EXPECT_NEAR(std::hypot(ct[i].pos[0] - 1, ct[i].pos[1] - 2), 0.5, 1e-12);
        for (int j = 0; j < i; ++j)
            EXPECT_GT(dist(ct[i].pos, ct[j].pos), 0.7); // at least a quarter turn apart
    }
    EXPECT_EQ(dCollide(standing, ground, 2, ct, sizeof(dContactGeom)), 2);

    // On its side: the two ends of the lowest line.
    Cyl side = uprightCyl(0, 0, 0.45, 0.5, 3);
    fx::axisAngle(side.R, 1, 0, 0, M_PI / 2);
    ASSERT_EQ(dCollide(cylinder(side), ground, 4, ct, sizeof(dContactGeom)), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(ct[i].depth, 0.05, 1e-12);
        EXPECT_NEAR(ct[i].pos[2], -0.05, 1e-12);
        EXPECT_NEAR(std::fabs(ct[i].pos[1]), 1.5, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Cylinder against box

TEST_F(Cylinder, BoxFaceContactsAgainstBruteForce) {
    // A cylinder pressed into a box face by delta, posed so that its deepest
    // part lies well inside the face: the least translation then is delta
    // along the face normal, and the collider must find that normal and that
    // depth, with no contact deeper than it.
    fx::Rng rng(24);
    int capCases = 0, sideCases = 0;
    for (int k = 0; k < 1500 && (capCases < 60 || sideCases < 60); ++k) {
        SCOPED_TRACE(k);
        const fx::Box b = fx::randomBox(rng, 1, 1.5, 4);
        Cyl c = randomCyl(rng, 0, 0.1, 0.6, 0.1, 1.2);
        const int face = int(rng.uniform(0, 3)) % 3;
        const double sgn = rng.uniform(-1, 1) < 0 ? -1 : 1;
        dVector3 f, a, bb;
        fx::col(f, b.R, face);
        for (int i = 0; i < 3; ++i)
            f[i] *= sgn;
        const int j1 = (face + 1) % 3, j2 = (face + 2) % 3;
        fx::col(a, b.R, j1);
        fx::col(bb, b.R, j2);
        const double delta = rng.uniform(0.01, 0.2);

        // The lowest point of the cylinder along f: on the lower cap, out
        // across the axis against f.
        dVector3 ax, across, low;
        c.axis(ax);
        const double fa = dot(f, ax);
        for (int i = 0; i < 3; ++i)
            across[i] = f[i] - fa * ax[i];
        const double al = unitLength(across);
        for (int i = 0; i < 3; ++i)
            low[i] = c.pos[i] - (fa > 0 ? 1 : -1) * c.lz / 2 * ax[i] -
                     (al > 1e-12 ? c.r * across[i] / al : 0);
        // Place it over a random point of the face, delta deep.
        const double u = rng.uniform(-0.5, 0.5) * b.side[j1] / 2;
        const double v = rng.uniform(-0.5, 0.5) * b.side[j2] / 2;
        dVector3 target;
        for (int i = 0; i < 3; ++i)
            target[i] = b.pos[i] + b.side[face] / 2 * f[i] + u * a[i] + v * bb[i] - delta * f[i];
        for (int i = 0; i < 3; ++i)
            c.pos[i] += target[i] - low[i];

        // Every part of the cylinder below the face level must lie over the
        // face, farther than delta from its edges.
        const double level = dot(f, b.pos) + b.side[face] / 2;
        bool clear = true;
        for (int i = 0; i < 720 && clear; ++i)
            for (double z : {-c.lz / 2, c.lz / 2}) {
                dVector3 p, rel;
                c.rim(p, i * M_PI / 360, z);
                if (dot(f, p) > level) continue;
                for (int m = 0; m < 3; ++m)
                    rel[m] = p[m] - b.pos[m];
                if (std::fabs(dot(rel, a)) > b.side[j1] / 2 - 2 * delta ||
                    std::fabs(dot(rel, bb)) > b.side[j2] / 2 - 2 * delta)
                    clear = false;
            }
        if (!clear) continue;

        dGeomID gc = cylinder(c), gb = box(b);
        dContactGeom ct[16];
        const int n = dCollide(gc, gb, 16, ct, sizeof(dContactGeom));
        ASSERT_GE(n, 1);
        const bool capFacing = std::fabs(dot(ax, f)) >= 0.9;
        (capFacing ? capCases : sideCases)++;
        ASSERT_LE(n, capFacing ? 16 : 2);
        double deepest = -1;
        for (int i = 0; i < n; ++i) {
            expectOwners(ct[i], gc, gb);
            expectVec(ct[i].normal, f, 1e-9);
            EXPECT_GE(ct[i].depth, 0);
            EXPECT_LE(ct[i].depth, delta + 1e-9);
            deepest = std::fmax(deepest, ct[i].depth);
            // Every contact is within reach of both shapes.
            EXPECT_LE(b.distance(ct[i].pos), 1e-9);
            EXPECT_LE(c.sdf(ct[i].pos), delta + 1e-9);
        }
        EXPECT_NEAR(deepest, delta, 1e-9);
    }
    EXPECT_GE(capCases, 20);
    EXPECT_GE(sideCases, 20);
}

TEST_F(Cylinder, StandingOnABoxFaceGivesItsRimContacts) {
    dGeomID table = box(axisBox(0, 0, 0, 4, 4, 1)); // top at z = 0.5
    dContactGeom ct[16];

    // Fully on the face: the corners of the octagon inscribed in the lower
    // rim, all as deep as the cap went in.
    dGeomID on = cylinder(uprightCyl(0.3, -0.2, 0.95, 0.5, 1));
    ASSERT_EQ(dCollide(on, table, 16, ct, sizeof(dContactGeom)), 8);
    const dVector3 up = {0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        expectVec(ct[i].normal, up, 1e-12);
        EXPECT_NEAR(ct[i].depth, 0.05, 1e-12);
        EXPECT_NEAR(ct[i].pos[2], 0.5, 1e-12);
        EXPECT_NEAR(std::hypot(ct[i].pos[0] - 0.3, ct[i].pos[1] + 0.2), 0.5, 1e-12);
    }
    EXPECT_EQ(dCollide(on, table, 4, ct, sizeof(dContactGeom)), 4);
    EXPECT_EQ(dCollide(on, table, 1, ct, sizeof(dContactGeom)), 1);

    // Overhanging the edge x = 2: only the part over the face, cut at the
    // edge (five octagon corners and two points on the edge), and all of it
    // under the cap.
    dGeomID over = cylinder(uprightCyl(1.9, 0, 0.95, 0.5, 1));
    const int n = dCollide(over, table, 16, ct, sizeof(dContactGeom));
    ASSERT_EQ(n, 7);
    int onEdge = 0;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ct[i].depth, 0.05, 1e-12);
        EXPECT_LE(ct[i].pos[0], 2 + 1e-12);
        EXPECT_LE(std::hypot(ct[i].pos[0] - 1.9, ct[i].pos[1]), 0.5 + 1e-12);
        if (std::fabs(ct[i].pos[0] - 2) < 1e-12) ++onEdge;
    }
    EXPECT_EQ(onEdge, 2);
}

TEST_F(Cylinder, LyingOnABoxFace) {
    // The lowest line of the side, cut to the box: a 6 long cylinder across a
    // 4 wide box touches it from x = -2 to 2.
    dGeomID table = box(axisBox(0, 0, 0, 4, 4, 1));
    Cyl c = uprightCyl(0, 0.5, 0.95, 0.5, 6);
    fx::axisAngle(c.R, 0, 1, 0, M_PI / 2);
    dGeomID g = cylinder(c);
    dContactGeom ct[4];
    ASSERT_EQ(dCollide(g, table, 4, ct, sizeof(dContactGeom)), 2);
    std::vector<double> xs;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(ct[i].depth, 0.05, 1e-12);
        EXPECT_NEAR(ct[i].pos[1], 0.5, 1e-12);
        EXPECT_NEAR(ct[i].pos[2], 0.45, 1e-12);
        xs.push_back(ct[i].pos[0]);
    }
    std::sort(xs.begin(), xs.end());
    EXPECT_NEAR(xs[0], -2, 1e-12);
    EXPECT_NEAR(xs[1], 2, 1e-12);
    EXPECT_EQ(dCollide(g, table, 1, ct, sizeof(dContactGeom)), 1);
}

TEST_F(Cylinder, SeparatedFromABoxGivesNoContact) {
    // Any direction along which the two projections do not meet proves the
    // shapes apart; the collider must then report nothing. Poses are drawn
    // close, so that many are apart only along axes between a rim and an
    // edge or a corner.
    fx::Rng rng(25);
    const auto dirs = sphereDirections(3000);
    int apart = 0, touching = 0;
    for (int k = 0; k < 800; ++k) {
        SCOPED_TRACE(k);
        const fx::Box b = fx::randomBox(rng, 0, 0.4, 1.5);
        const Cyl c = randomCyl(rng, 1.3, 0.1, 0.7, 0.1, 1.5);
        bool separated = false;
        for (const auto& u : dirs) {
            const dReal n[3] = {u[0], u[1], u[2]};
            const double gap = std::fabs(dot(n, c.pos) - dot(n, b.pos)) - b.radius(n) - c.radius(n);
            if (gap > 1e-9) {
                separated = true;
                break;
            }
        }
        dContactGeom ct[8];
        const int got = dCollide(cylinder(c), box(b), 8, ct, sizeof(dContactGeom));
        if (separated) {
            ++apart;
            EXPECT_EQ(got, 0);
            continue;
        }
        // A cylinder point deep inside the box: the pair must touch.
        bool deep = false;
        for (int i = 0; i < 360 && !deep; ++i)
            for (double z : {-c.lz / 2, 0.0, c.lz / 2}) {
                dVector3 p;
                c.rim(p, i * M_PI / 180, z);
                if (b.depth(p) > 0.02) deep = true;
            }
        if (deep) {
            ++touching;
            EXPECT_GE(got, 1);
        }
    }
    EXPECT_GT(apart, 200);
    EXPECT_GT(touching, 50);
}

namespace {

// How far the cylinder must move along the unit n before it leaves the box:
// the largest t with t n in the set of differences box - cylinder, which for
// convex shapes is the least over u with u.n = 1 of the sum of the box's
// support along u and the cylinder's along -u. That sum is convex in u, so a
// pattern search over the plane u.n = 1 closes in on the least value; every
// value it sees is an upper bound, so an unfinished search only weakens the
// test.
double penetrationAlong(const Cyl& c, const fx::Box& b, const dReal* n) {
    dVector3 a;
    c.axis(a);
    auto support = [&](const double* u) {
        const dReal v[3] = {u[0], u[1], u[2]}, w[3] = {-u[0], -u[1], -u[2]};
        double hb = dot(v, b.pos), hc = dot(w, c.pos);
        for (int i = 0; i < 3; ++i) {
            dVector3 e;
            fx::col(e, b.R, i);
            hb += b.side[i] / 2 * std::fabs(dot(v, e));
        }
        const double f = dot(w, a), ww = dot(w, w);
        hc += c.lz / 2 * std::fabs(f) + c.r * std::sqrt(std::fmax(0.0, ww - f * f));
        return hb + hc;
    };
    // Two directions across n.
    dVector3 e1, e2;
    const dReal t[3] = {std::fabs(n[0]) < 0.6 ? 1.0 : 0.0, std::fabs(n[0]) < 0.6 ? 0.0 : 1.0, 0};
    e1[0] = n[1] * t[2] - n[2] * t[1], e1[1] = n[2] * t[0] - n[0] * t[2],
    e1[2] = n[0] * t[1] - n[1] * t[0];
    const double l = std::sqrt(dot(e1, e1));
    for (int i = 0; i < 3; ++i)
        e1[i] /= l;
    e2[0] = n[1] * e1[2] - n[2] * e1[1], e2[1] = n[2] * e1[0] - n[0] * e1[2],
    e2[2] = n[0] * e1[1] - n[1] * e1[0];
    auto f = [&](double x, double y) {
        const double u[3] = {n[0] + x * e1[0] + y * e2[0], n[1] + x * e1[1] + y * e2[1],
                             n[2] + x * e1[2] + y * e2[2]};
        return support(u);
    };
    double x = 0, y = 0, best = f(0, 0);
    for (double step = 1; step > 1e-13;) {
        bool moved = false;
        for (int k = 0; k < 16; ++k) {
            const double nx = x + step * std::cos(k * M_PI / 8),
                         ny = y + step * std::sin(k * M_PI / 8);
            const double v = f(nx, ny);
            if (v < best) best = v, x = nx, y = ny, moved = true;
        }
        if (!moved) step /= 2;
    }
    return best;
}

} // namespace

// Every contact lies in both shapes, checked against the exact distance to
// each, and is no deeper than the cylinder can be pushed along its normal
// before it leaves the box, checked against the supports of both. The depth
// is the overlap of the two shapes' projections on the chosen axis; that is
// the push needed along the axis when the axis is the direction of least
// penetration, and more otherwise: the candidate axes only sample the
// directions between the rims and the box's edges and corners. Over 20000
// random poses the excess stayed under 2% of the cylinder's radius plus half
// length; the test allows 3%. Two poses where contacts once lay outside both
// shapes come first, then two with boxes of a side of zero, then random
// ones, boxes with sides of zero among them.
TEST_F(Cylinder, BoxContactsLieInBothShapes) {
    const double tol = 1e-9;
    struct Pose {
        Cyl c;
        fx::Box b;
    };
    std::vector<Pose> poses;
    for (double angle : {M_PI / 6, M_PI / 4}) {
        Pose p = {uprightCyl(0, 0, 0, 0.5, 1), axisBox(-0.885, 0.442, -0.442, 2, 0.4, 0.4)};
        if (angle == M_PI / 4) p.b.pos[0] = 0.662, p.b.pos[1] = 0.662, p.b.pos[2] = -1.324;
        fx::axisAngle(p.b.R, 0, 1, 0, angle);
        poses.push_back(p);
    }
    // Boxes with a side of zero, whose first plane of that side moves the
    // side line's end exactly onto the second: a plate the side line runs
    // into, and a point on the cylinder's side.
    const size_t firstFlat = poses.size();
    poses.push_back({uprightCyl(0, 0, 0, 0.5, 2), axisBox(0.6, 0, 0.5, 1, 1, 0)});
    poses.push_back({uprightCyl(0, 0, 0, 0.5, 2), axisBox(0.5, 0, 0.25, 0, 0, 0)});
    fx::Rng rng(27);
    for (int k = 0; k < 600; ++k)
        poses.push_back({randomCyl(rng, 0.8, 0.1, 0.8, 0.1, 1.5), fx::randomBox(rng, 0, 0.2, 2)});
    // Plates, sticks and points in random poses.
    for (int k = 0; k < 200; ++k) {
        Pose p = {randomCyl(rng, 0.8, 0.1, 0.8, 0.1, 1.5), fx::randomBox(rng, 0, 0.2, 2)};
        for (int i = 0; i <= k % 3; ++i)
            p.b.side[(k + i) % 3] = 0;
        poses.push_back(p);
    }
    int touching = 0, capFacing = 0;
    for (size_t k = 0; k < poses.size(); ++k) {
        SCOPED_TRACE(k);
        const Pose& p = poses[k];
        dGeomID gc = cylinder(p.c), gb = box(p.b);
        dContactGeom ct[16];
        const int room = 1 + int(k % 16);
        const int n = dCollide(gc, gb, room, ct, sizeof(dContactGeom));
        ASSERT_LE(n, room);
        if (n) ++touching;
        if (k == firstFlat || k == firstFlat + 1) {
            EXPECT_GT(n, 0);
        }
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            expectOwners(ct[i], gc, gb);
            for (int j = 0; j < 3; ++j) {
                ASSERT_TRUE(std::isfinite(ct[i].pos[j]));
                ASSERT_TRUE(std::isfinite(ct[i].normal[j]));
            }
            EXPECT_NEAR(unitLength(ct[i].normal), 1, 1e-12);
            EXPECT_LE(p.c.sdf(ct[i].pos), tol) << "outside the cylinder";
            EXPECT_LE(p.b.distance(ct[i].pos), tol) << "outside the box";
            EXPECT_GE(ct[i].depth, 0);
            EXPECT_LE(ct[i].depth,
                      penetrationAlong(p.c, p.b, ct[i].normal) + 0.03 * (p.c.r + p.c.lz / 2));
            dVector3 ax;
            p.c.axis(ax);
            if (std::fabs(dot(ax, ct[i].normal)) >= 0.9) ++capFacing;
        }
    }
    EXPECT_GT(touching, 200);
    EXPECT_GT(capFacing, 50);
}

// ---------------------------------------------------------------------------
// Rays

namespace {

// Sphere tracing along the ray on the exact signed distance (see the capsule
// tests): the hit distance, or a negative value for a miss.
double traceCylinder(const Cyl& c, const dReal* start, const dReal* dir, double length) {
    auto sdf = [&](double t) {
        dVector3 p;
        for (int i = 0; i < 3; ++i)
            p[i] = start[i] + t * dir[i];
        return c.sdf(p);
    };
    const bool inside = sdf(0) < 0;
    double t = 0;
    for (int it = 0; it < 5000 && t <= length; ++it) {
        const double d = sdf(t);
        if (inside ? d >= -1e-12 : d <= 1e-12) return t;
        t += std::fabs(d);
    }
    return -1;
}

} // namespace

TEST_F(Cylinder, RaysAgainstSphereTracing) {
    fx::Rng rng(26);
    int hits = 0, capHits = 0, insideHits = 0;
    for (int k = 0; k < 800; ++k) {
        SCOPED_TRACE(k);
        const Cyl c = randomCyl(rng, 0.3, 0.2, 1, 0.2, 2);
        dVector3 start, dir, toward;
        rng.vec(start, -2.5, 2.5);
        if (k % 4 == 0)
            for (int i = 0; i < 3; ++i)
                start[i] = c.pos[i] + 0.2 * start[i];
        rng.vec(toward, -1, 1);
        for (int i = 0; i < 3; ++i)
            dir[i] = c.pos[i] + toward[i] - start[i];
        const double l = std::sqrt(dot(dir, dir));
        for (int i = 0; i < 3; ++i)
            dir[i] /= l;
        const double length = rng.uniform(0.5, 5);
        const double want = traceCylinder(c, start, dir, length);
        const double longer = traceCylinder(c, start, dir, length + 1e-6);
        const double shorter = traceCylinder(c, start, dir, length - 1e-6);
        if ((want < 0) != (longer < 0) || (want < 0) != (shorter < 0)) continue;

        dGeomID gc = cylinder(c), gr = ray(start, dir, length);
        dContactGeom ct;
        const int n = dCollide(gr, gc, 1, &ct, sizeof ct);
        ASSERT_EQ(n, want >= 0 ? 1 : 0) << "traced " << want;
        if (!n) continue;
        ++hits;
        expectOwners(ct, gr, gc);
        EXPECT_NEAR(ct.depth, want, 1e-8);
        dVector3 at;
        for (int i = 0; i < 3; ++i)
            at[i] = start[i] + want * dir[i];
        expectVec(ct.pos, at, 1e-8);
        // The surface normal there, facing back toward the start (outward
        // from outside, inward from inside); the rim has none to compare.
        double q[3];
        c.local(at, q);
        const bool onCap = std::fabs(std::fabs(q[2]) - c.lz / 2) < 1e-6;
        const bool onSide = std::fabs(std::hypot(q[0], q[1]) - c.r) < 1e-6;
        if (onCap && onSide) continue;
        if (onCap) ++capHits;
        const bool inside = c.sdf(start) < 0;
        if (inside) ++insideHits;
        dVector3 g;
        gradient(c, at, g);
        if (inside)
            for (int i = 0; i < 3; ++i)
                g[i] = -g[i];
        expectVec(ct.normal, g, 1e-5);
        EXPECT_LT(dot(ct.normal, dir), 1e-12);
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(capHits, 40);
    EXPECT_GT(insideHits, 20);
}

TEST_F(Cylinder, RaysThroughTheCapsAndAlongTheAxis) {
    const Cyl c = uprightCyl(0, 0, 0, 1, 2); // caps at z = +-1
    dGeomID gc = cylinder(c);
    struct Case {
        const char* name;
        double start[3], dir[3];
        double length;
        int hits;
        double depth, normal[3];
    };
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        {"axis from the centre, up", {0, 0, 0}, {0, 0, 1}, 5, 1, 1, {0, 0, -1}},
        {"axis from the centre, too short", {0, 0, 0}, {0, 0, 1}, 0.5, 0, 0, {0, 0, 0}},
        {"parallel from below", {0.5, 0.5, -3}, {0, 0, 1}, 5, 1, 2, {0, 0, -1}},
        {"parallel beside", {1.2, 0, -3}, {0, 0, 1}, 10, 0, 0, {0, 0, 0}},
        {"slanted onto the top", {-1, 0, 2}, {s, 0, -s}, 5, 1, std::sqrt(2.0), {0, 0, 1}},
        {"slanted out through the bottom", {0, 0, 0}, {0.6, 0, -0.8}, 5, 1, 1.25, {0, 0, 1}},
        {"across, from inside", {0, 0, 0.5}, {1, 0, 0}, 5, 1, 1, {-1, 0, 0}},
        {"across, from outside", {-3, 0, 0.5}, {1, 0, 0}, 5, 1, 2, {-1, 0, 0}},
        {"across, above the top", {-3, 0, 1.5}, {1, 0, 0}, 5, 0, 0, {0, 0, 0}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        dGeomID gr = ray(cs.start, cs.dir, cs.length);
        dContactGeom ct;
        ASSERT_EQ(dCollide(gr, gc, 1, &ct, sizeof ct), cs.hits);
        if (!cs.hits) continue;
        EXPECT_NEAR(ct.depth, cs.depth, 1e-12);
        expectVec(ct.normal, cs.normal, 1e-12);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ct.pos[i], cs.start[i] + cs.depth * cs.dir[i], 1e-12);
    }
}

TEST_F(Cylinder, CollidersCheckTheirPreconditions) {
    dGeomID gc = cylinder(uprightCyl(0, 0, 0, 0.5, 1));
    dGeomID gb = box(axisBox(0, 0, 0, 1, 1, 1));
    dContactGeom ct[2];
    EXPECT_FATAL(dCollide(gc, gb, 1, ct, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof(dContactGeom)\" failed in "
                 "dCollideCylinderBox() [collision_cylinder_box.cpp]");
}
