// Sphere, plane, ray and box geoms: parameters, bounding boxes, point depths,
// and the sphere, ray and box-plane contacts checked against closed forms and
// brute force over many random poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures/geom.h"
#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

using fx::dist;
using fx::dot;

// Geoms handed to keep are destroyed by the fixture, which is why the tests below create them
// freely and leave none of them to a dGeomDestroy of their own.
class Primitives : public fx::GeomTest {};

// The fields every primitive collider fills besides the geometry.
void expectOwners(const dContactGeom& c, dGeomID g1, dGeomID g2) {
    EXPECT_EQ(c.g1, g1);
    EXPECT_EQ(c.g2, g2);
    // The contacts passed in are uninitialized locals, so a collider that forgets to write its
    // sides is likely to show up here as a stray number instead of -1.
    EXPECT_EQ(c.side1, -1);
    EXPECT_EQ(c.side2, -1);
}

// Compares the three coordinates only and ignores the padding element of dVector3. A tolerance of
// 0 asks for exact equality, which callers use where a value must be handed through unchanged.
void expectVec(const dReal* got, const dReal* want, double tol) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

} // namespace

// ---------------------------------------------------------------------------
// Parameters, bounding boxes and point depths

TEST_F(Primitives, PlaneParametersAreNormalized) {
    struct Case {
        const char* name;
        dReal in[4], want[4];
    };
    // The plane is n . p = d, so normal and offset are divided by the same length: (0, 3, 4, 10)
    // has length 5 and becomes (0, 0.6, 0.8, 2). A zero normal cannot be scaled and falls back to
    // the plane x = 0, dropping the given offset 5 as well.
    const Case cases[] = {
        {"scaled normal", {0, 3, 4, 10}, {0, 0.6, 0.8, 2}},
        {"unit normal", {1, 0, 0, -2}, {1, 0, 0, -2}},
        {"zero normal", {0, 0, 0, 5}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dGeomID p = keep(dCreatePlane(nullptr, c.in[0], c.in[1], c.in[2], c.in[3]));
        dVector4 got;
        dGeomPlaneGetParams(p, got);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-15);
        // Doubling all four numbers describes the same plane, so the setter must arrive at the
        // same expected values as the constructor. The zero normal stays zero and takes the same
        // fallback.
        dGeomPlaneSetParams(p, 2 * c.in[0], 2 * c.in[1], 2 * c.in[2], 2 * c.in[3]);
        dGeomPlaneGetParams(p, got);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-15);
    }
}

TEST_F(Primitives, PlaneBoundingBoxes) {
    const double inf = dInfinity;
    struct Case {
        const char* name;
        dReal p[4];
        double want[6];
    };
    // The solid side is n . p <= d, and the box order is min, max for x, then y, then z. A normal
    // along one axis bounds one side: (-1, 0, 0, 3) means -x <= 3, so x starts at -3, and (0, 2,
    // 0, 2) is first normalized to y <= 1. With two non-zero components the half-space reaches
    // infinitely far along all axes.
    const Case cases[] = {
        {"+x", {1, 0, 0, 3}, {-inf, 3, -inf, inf, -inf, inf}},
        {"-x", {-1, 0, 0, 3}, {-3, inf, -inf, inf, -inf, inf}},
        {"+y", {0, 2, 0, 2}, {-inf, inf, -inf, 1, -inf, inf}},
        {"-z", {0, 0, -1, 2}, {-inf, inf, -inf, inf, -2, inf}},
        {"tilted", {1, 1, 0, 0}, {-inf, inf, -inf, inf, -inf, inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dGeomID p = keep(dCreatePlane(nullptr, c.p[0], c.p[1], c.p[2], c.p[3]));
        dReal aabb[6];
        dGeomGetAABB(p, aabb);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(aabb[i], c.want[i]) << i;
    }
}

TEST_F(Primitives, BoundingBoxesEncloseTheShapesTightly) {
    fx::Rng rng(3);
    for (int k = 0; k < 50; ++k) {
        SCOPED_TRACE(k);
        // Box: the extremes of its corners.
        const fx::Box b = fx::randomBox(rng, 3, 0.1, 2);
        dReal aabb[6];
        dGeomGetAABB(box(b), aabb);
        for (int axis = 0; axis < 3; ++axis) {
            // The starting values lie far beyond any corner, so the first corner replaces both.
            double lo = 1e300, hi = -1e300;
            for (int c = 0; c < 8; ++c) {
                dVector3 p;
                b.corner(c, p);
                lo = std::fmin(lo, p[axis]);
                hi = std::fmax(hi, p[axis]);
            }
            // The eight corners are turned and added up one by one, while the library may reach
            // the extent by another route, so 1e-12 leaves room for different rounding.
            EXPECT_NEAR(aabb[2 * axis], lo, 1e-12);
            EXPECT_NEAR(aabb[2 * axis + 1], hi, 1e-12);
        }
        // Sphere: centre +- radius.
        dVector3 c;
        rng.vec(c, -3, 3);
        const double r = rng.uniform(0, 2);
        dGeomGetAABB(sphere(c, r), aabb);
        for (int axis = 0; axis < 3; ++axis) {
            // Coordinates here stay within 5, where neighbouring doubles are up to 8.9e-16 apart.
            // The tolerance therefore allows hardly more than one rounding step.
            EXPECT_NEAR(aabb[2 * axis], c[axis] - r, 1e-15);
            EXPECT_NEAR(aabb[2 * axis + 1], c[axis] + r, 1e-15);
        }
        // Ray: its two end points.
        dVector3 s, d;
        rng.vec(s, -3, 3);
        rng.unit(d);
        const double len = rng.uniform(0, 4);
        dGeomGetAABB(ray(s, d, len), aabb);
        for (int axis = 0; axis < 3; ++axis) {
            // The direction may point either way along each axis, so the start can be the lower or
            // the upper bound; fmin and fmax sort the two ends.
            const double e = s[axis] + len * d[axis];
            EXPECT_NEAR(aabb[2 * axis], std::fmin(s[axis], e), 1e-12);
            EXPECT_NEAR(aabb[2 * axis + 1], std::fmax(s[axis], e), 1e-12);
        }
    }
}

TEST_F(Primitives, PointDepths) {
    fx::Rng rng(4);
    fx::Box b = fx::randomBox(rng, 1, 0.5, 3);
    dGeomID gb = box(b);
    dVector3 c = {1, -2, 0.5};
    dGeomID gs = sphere(c, 1.5);
    const dReal n[3] = {0, 0.6, 0.8};
    dGeomID gp = plane(n, 2);
    for (int k = 0; k < 500; ++k) {
        dVector3 p;
        rng.vec(p, -4, 4);
        SCOPED_TRACE(k);
        // Depth is positive inside, 0 on the surface and negative outside. A point 2 away from
        // this sphere's centre has depth 1.5 - 2 = -0.5.
        EXPECT_NEAR(dGeomSpherePointDepth(gs, p[0], p[1], p[2]), 1.5 - dist(p, c), 1e-12);
        EXPECT_NEAR(dGeomPlanePointDepth(gp, p[0], p[1], p[2]), 2 - dot(n, p), 1e-12);
        EXPECT_NEAR(dGeomBoxPointDepth(gb, p[0], p[1], p[2]), b.depth(p), 1e-12);
    }

    // A 2 x 4 x 6 box: its centre is 1 from the nearest faces; a point 1
    // outside a face is at depth -1, and the depth is continuous across the
    // surface.
    dGeomID g = keep(dCreateBox(nullptr, 2, 4, 6));
    // The half sides are 1, 2 and 3, so after the move the x faces lie at 9 and 11, and x = 12 is
    // 1 outside.
    dGeomSetPosition(g, 10, 0, 0);
    EXPECT_DOUBLE_EQ(dGeomBoxPointDepth(g, 10, 0, 0), 1);
    EXPECT_DOUBLE_EQ(dGeomBoxPointDepth(g, 12, 0, 0), -1);
    EXPECT_DOUBLE_EQ(dGeomBoxPointDepth(g, 11, 0, 0), 0);
    // Near 11 neighbouring doubles are about 1.8e-15 apart, so 11 + 1e-9 already carries an error
    // of up to half that. The tolerance admits this error; a relative comparison at the size of
    // 1e-9 would not.
    EXPECT_NEAR(dGeomBoxPointDepth(g, 11 + 1e-9, 0, 0), -1e-9, 1e-15);
    // The nearest box point is the corner (11, 2, 3), which is off by (1, 1, 1), hence the
    // distance sqrt(3). Beyond a corner the depth is the true distance and not the largest
    // single-axis excess, which would be 1.
    EXPECT_NEAR(dGeomBoxPointDepth(g, 12, 3, 4), -std::sqrt(3.0), 1e-15); // off a corner
}

TEST_F(Primitives, ZeroSizedShapesAreSkippedBySpacesButStillCollide) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    // With cleanup off, dSpaceDestroy at the end leaves the members alive. They belong to the
    // fixture, and destroying them in both places would free them twice.
    dSpaceSetCleanup(space, 0);
    const dVector3 o = {0, 0, 0};
    dGeomID a = sphere(o, 0);
    dGeomID b = sphere(o, 1);
    dGeomID flat = keep(dCreateBox(nullptr, 1, 0, 1));
    dSpaceAdd(space, a);
    dSpaceAdd(space, b);
    dSpaceAdd(space, flat);
    int pairs = 0;
    // The space pairs only geoms that have a size. The point sphere and the flat box drop out,
    // which leaves b without a partner.
    dSpaceCollide(space, &pairs, [](void* data, dGeomID, dGeomID) { ++*static_cast<int*>(data); });
    EXPECT_EQ(pairs, 0);

    dContactGeom c[3];
    // Calling dCollide directly bypasses the space and its filter, so the degenerate shapes must
    // still be handled by the colliders themselves. Both sit at b's centre and give one contact
    // each.
    EXPECT_EQ(dCollide(a, b, 1, c, sizeof(dContactGeom)), 1);
    EXPECT_EQ(dCollide(flat, b, 1, c, sizeof(dContactGeom)), 1);

    // Growing them makes them count again.
    dGeomSphereSetRadius(a, 0.5);
    dGeomBoxSetLengths(flat, 1, 1, 1);
    dSpaceCollide(space, &pairs, [](void* data, dGeomID, dGeomID) { ++*static_cast<int*>(data); });
    // The counter is not reset between the two passes; it is still 0 from the first, so 3 counts
    // exactly the pairs a-b, a-flat and b-flat.
    EXPECT_EQ(pairs, 3);
    dSpaceDestroy(space);
}

TEST_F(Primitives, AccessorsCheckTheirArguments) {
    const dVector3 o = {0, 0, 0};
    dGeomID s = sphere(o, 1);
    dGeomID b = keep(dCreateBox(nullptr, 1, 2, 3));
    dGeomID r = keep(dCreateRay(nullptr, 1));
    dGeomID p = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
    dVector4 v;
    int i1, i2;
    // Each call passes a geom of the wrong class or a null one. The message must name the function
    // that was called, so a check copied from a sibling accessor with the old name would fail
    // here.
    EXPECT_FATAL(dGeomSphereGetRadius(b), d_ERR_UASSERT,
                 "argument not a sphere in dGeomSphereGetRadius()");
    EXPECT_FATAL(dGeomSphereSetRadius(nullptr, 1), d_ERR_UASSERT,
                 "argument not a sphere in dGeomSphereSetRadius()");
    EXPECT_FATAL(dGeomBoxGetLengths(s, v), d_ERR_UASSERT,
                 "argument not a box in dGeomBoxGetLengths()");
    EXPECT_FATAL(dGeomBoxPointDepth(r, 0, 0, 0), d_ERR_UASSERT,
                 "argument not a box in dGeomBoxPointDepth()");
    EXPECT_FATAL(dGeomPlaneGetParams(s, v), d_ERR_UASSERT,
                 "argument not a plane in dGeomPlaneGetParams()");
    EXPECT_FATAL(dGeomRayGetLength(p), d_ERR_UASSERT, "argument not a ray in dGeomRayGetLength()");
    EXPECT_FATAL(dGeomRayGetParams(b, &i1, &i2), d_ERR_UASSERT,
                 "argument not a ray in dGeomRayGetParams()");

    // Only negative sizes are refused. Zero has to remain legal, since the test above creates
    // geoms of radius and side 0.
    EXPECT_BAD_ARGS(dCreateSphere(nullptr, -1), "dxSphere");
    EXPECT_BAD_ARGS(dGeomSphereSetRadius(s, -0.5), "dGeomSphereSetRadius");
    EXPECT_BAD_ARGS(dCreateBox(nullptr, 1, -1, 1), "dxBox");
    EXPECT_BAD_ARGS(dGeomBoxSetLengths(b, 1, 1, -2), "dGeomBoxSetLengths");
    // The radius is still 1 after the refused -0.5 and the lengths are still 1, 2, 3 after the
    // refused -2, so the check has to run before anything is stored.
    EXPECT_EQ(dGeomSphereGetRadius(s), 1); // refused changes change nothing
    dGeomBoxGetLengths(b, v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);

    // A zero direction has no unit vector. This surfaces as a failed internal assertion and not as
    // an argument error, so the expected text contains the name of the variable and of the source
    // file; renaming either one changes the message.
    EXPECT_FATAL(dGeomRaySet(r, 0, 0, 0, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"bNormalizationResult\" failed in dGeomRaySet() [ray.cpp]");
}

// ---------------------------------------------------------------------------
// Ray geoms

TEST_F(Primitives, RayPlacementAndOptions) {
    dGeomID r = keep(dCreateRay(nullptr, 2.5));
    dVector3 s, d;
    dGeomRayGet(r, s, d);
    const dVector3 origin = {0, 0, 0}, z = {0, 0, 1};
    // A new ray starts at the origin and points along +z. The tolerance of 0 requires these
    // defaults to be exact.
    expectVec(s, origin, 0);
    expectVec(d, z, 0);
    EXPECT_EQ(dGeomRayGetLength(r), 2.5);
    dGeomRaySetLength(r, 4);
    EXPECT_EQ(dGeomRayGetLength(r), 4);

    // (0, 3, -4) has length 5, which gives the direction (0, 0.6, -0.8).
    dGeomRaySet(r, 1, 2, 3, 0, 3, -4); // the direction is normalized
    dGeomRayGet(r, s, d);
    const dVector3 ws = {1, 2, 3}, wd = {0, 0.6, -0.8};
    expectVec(s, ws, 0);
    expectVec(d, wd, 1e-15);

    // The options are independent bits.
    int first = -1, cull = -1;
    // Both variables start at -1, so a getter that writes nothing cannot pass for one that reports
    // 0.
    dGeomRayGetParams(r, &first, &cull);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(cull, 0);
    EXPECT_EQ(dGeomRayGetClosestHit(r), 0);
    // The steps below set one option at a time and read all three back, so a setter that disturbs
    // a neighbouring bit is noticed. Any non-zero value counts as on and reads back as 1, as with
    // the 7 and the 2.
    dGeomRaySetParams(r, 1, 0);
    dGeomRaySetClosestHit(r, 7);
    dGeomRayGetParams(r, &first, &cull);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(cull, 0);
    EXPECT_EQ(dGeomRayGetClosestHit(r), 1);
    dGeomRaySetParams(r, 0, 2);
    dGeomRayGetParams(r, &first, &cull);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(cull, 1);
    EXPECT_EQ(dGeomRayGetClosestHit(r), 1);
    dGeomRaySetClosestHit(r, 0);
    EXPECT_EQ(dGeomRayGetClosestHit(r), 0);
}

TEST_F(Primitives, RayOnABodyIsPlacedWithoutMovingTheBody) {
    dWorldID world = dWorldCreate();
    dBodyID body = dBodyCreate(world);
    dMatrix3 R;
    fx::axisAngle(R, 0, 0, 1, 0.5);
    dBodySetPosition(body, 1, 1, 1);
    dBodySetRotation(body, R);
    dGeomID r = keep(dCreateRay(nullptr, 1));
    dGeomSetBody(r, body);

    // The placement given is in world coordinates although the geom is attached. It has to end up
    // in the geom's offset from the body: writing it to the body's own pose would move the body,
    // which the checks below rule out.
    dGeomRaySet(r, 5, 6, 7, 1, 0, 0);
    const dReal* bp = dBodyGetPosition(body);
    const dReal* bR = dBodyGetRotation(body);
    EXPECT_EQ(bp[0], 1);
    EXPECT_EQ(bp[1], 1);
    EXPECT_EQ(bp[2], 1);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(bR[i], R[i], 1e-15) << i;

    dVector3 s, d;
    dGeomRayGet(r, s, d);
    const dVector3 ws = {5, 6, 7}, wd = {1, 0, 0};
    expectVec(s, ws, 1e-12);
    expectVec(d, wd, 1e-12);

    // The ray now rides on the body: a translation of the body carries it.
    dBodySetPosition(body, 2, 1, 1);
    // The body moved by 1 in x without turning, so the start goes from (5, 6, 7) to (6, 6, 7) and
    // the direction stays.
    dGeomRayGet(r, s, d);
    const dVector3 moved = {6, 6, 7};
    expectVec(s, moved, 1e-12);
    expectVec(d, wd, 1e-12);
    dWorldDestroy(world); // detaches the ray; the fixture destroys it
}

// ---------------------------------------------------------------------------
// Sphere contacts

TEST_F(Primitives, SphereSphereClosedForm) {
    fx::Rng rng(7);
    int hits = 0;
    for (int k = 0; k < 500; ++k) {
        dVector3 c1, c2;
        rng.vec(c1, -1, 1);
        rng.vec(c2, -1, 1);
        const double r1 = rng.uniform(0.05, 1), r2 = rng.uniform(0.05, 1);
        dGeomID a = sphere(c1, r1), b = sphere(c2, r2);
        dContactGeom c;
        const int n = dCollide(a, b, 1, &c, sizeof c);
        const double d = dist(c1, c2);
        SCOPED_TRACE(k);
        // Touching counts as contact, so the comparison includes equality.
        ASSERT_EQ(n, d <= r1 + r2 ? 1 : 0);
        if (!n) continue;
        ++hits;
        expectOwners(c, a, b);
        EXPECT_NEAR(c.depth, r1 + r2 - d, 1e-12);
        dVector3 nrm, mid;
        for (int i = 0; i < 3; ++i) {
            // The normal points from the second centre to the first, into g1. The division relies
            // on the two random centres being distinct.
            nrm[i] = (c1[i] - c2[i]) / d;
            // The contact position is halfway between the two surface points on the line of
            // centres. With radii of 1 and centres at x = 0 and x = 1.5 the normal is -1, the
            // surface points are 1 and 0.5, the position is 0.75 and the depth 0.5.
            mid[i] = 0.5 * ((c1[i] - r1 * nrm[i]) + (c2[i] + r2 * nrm[i]));
        }
        expectVec(c.normal, nrm, 1e-12);
        expectVec(c.pos, mid, 1e-12);
    }
    // Without a minimum number of hits, the loop could skip every geometric check and still
    // succeed. The other random tests end in the same way.
    EXPECT_GT(hits, 100);
}

TEST_F(Primitives, SpherePlaneClosedForm) {
    fx::Rng rng(8);
    int hits = 0;
    for (int k = 0; k < 500; ++k) {
        dVector3 n, c;
        rng.unit(n);
        rng.vec(c, -1, 1);
        const double d = rng.uniform(-1, 1), r = rng.uniform(0, 1);
        dGeomID s = sphere(c, r), p = plane(n, d);
        dContactGeom ct[2];
        const int got = dCollide(s, p, 2, ct, sizeof(dContactGeom));
        // The centre's own depth plus the radius. For the plane z = 0, a centre at height 0.5 and
        // radius 1, this is 0 - 0.5 + 1 = 0.5. There is room for two contacts, yet one is
        // expected.
        const double depth = d - dot(n, c) + r;
        SCOPED_TRACE(k);
        ASSERT_EQ(got, depth >= 0 ? 1 : 0);
        if (!got) continue;
        ++hits;
        expectOwners(ct[0], s, p);
        EXPECT_NEAR(ct[0].depth, depth, 1e-12);
        expectVec(ct[0].normal, n, 1e-15);
        dVector3 deepest;
        for (int i = 0; i < 3; ++i)
            deepest[i] = c[i] - r * n[i];
        expectVec(ct[0].pos, deepest, 1e-12);

        // Asked the other way round: the same contact seen from the plane.
        dContactGeom rev;
        // Swapping the arguments must swap the owners and negate the normal while the depth stays
        // the same to the last bit. The exact comparisons leave no room for a separately rounded
        // calculation.
        ASSERT_EQ(dCollide(p, s, 1, &rev, sizeof rev), 1);
        expectOwners(rev, p, s);
        EXPECT_EQ(rev.depth, ct[0].depth);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rev.normal[i], -ct[0].normal[i]);
    }
    EXPECT_GT(hits, 100);

    // Resting exactly on the plane still counts, at depth 0.
    const dReal up[3] = {0, 0, 1};
    const dVector3 c = {3, 4, 0.75};
    dContactGeom ct;
    // The height and the radius are both 0.75, which a double holds exactly, so the depth is a
    // true 0 and tests the inclusive boundary.
    ASSERT_EQ(dCollide(sphere(c, 0.75), plane(up, 0), 1, &ct, sizeof ct), 1);
    EXPECT_EQ(ct.depth, 0);
}

TEST_F(Primitives, SphereBoxAgainstBruteForce) {
    fx::Rng rng(9);
    int outside = 0, inside = 0;
    for (int k = 0; k < 1000; ++k) {
        const fx::Box b = fx::randomBox(rng, 0.3, 0.2, 2);
        dVector3 c;
        rng.vec(c, -1.8, 1.8);
        const double r = rng.uniform(0.05, 1);
        dGeomID s = sphere(c, r), g = box(b);
        dContactGeom ct;
        const int n = dCollide(s, g, 1, &ct, sizeof ct);
        const double away = b.distance(c);
        SCOPED_TRACE(k);
        ASSERT_EQ(n, away <= r ? 1 : 0);
        if (!n) continue;
        expectOwners(ct, s, g);
        if (away > 0) {
            // Outside: the contact is the box point nearest the centre.
            ++outside;
            // These two checks together fix the point: it lies on the surface, and its distance to
            // the centre is the smallest one possible. A convex box has only one such point.
            EXPECT_NEAR(b.depth(ct.pos), 0, 1e-12);
            EXPECT_NEAR(dist(ct.pos, c), away, 1e-12);
            EXPECT_NEAR(ct.depth, r - away, 1e-12);
            dVector3 nrm;
            for (int i = 0; i < 3; ++i)
                nrm[i] = (c[i] - ct.pos[i]) / away;
            // Dividing by the gap magnifies rounding errors when the centre is very close to the
            // surface, hence the looser tolerance.
            expectVec(ct.normal, nrm, 1e-9);
        } else {
            // Inside: the sphere leaves through the nearest face, along that
            // face's outward normal.
            ++inside;
            const double face = b.depth(c);
            // To get free, the sphere has to travel the distance to the nearest face and then its
            // whole radius.
            EXPECT_NEAR(ct.depth, r + face, 1e-12);
            expectVec(ct.pos, c, 0);
            dVector3 out;
            for (int i = 0; i < 3; ++i)
                out[i] = c[i] + face * ct.normal[i];
            // Walking the face distance along the normal must land on the surface. That rules out
            // a normal that points to a farther face or back into the box.
            EXPECT_NEAR(b.depth(out), 0, 1e-12);
            double best = 0;
            for (int a = 0; a < 3; ++a) {
                dVector3 axis;
                fx::col(axis, b.R, a);
                // The largest dot product with a box axis reaches 1 only if the unit normal is
                // parallel to that axis. The absolute value accepts both faces of a pair.
                best = std::fmax(best, std::fabs(dot(axis, ct.normal)));
            }
            EXPECT_NEAR(best, 1, 1e-12); // a face normal
        }
    }
    EXPECT_GT(outside, 100);
    EXPECT_GT(inside, 20);

    // Centre equally far from the x and y faces: the lower axis wins, and
    // with the centre on that axis' middle the normal is its negative.
    fx::Box eq;
    fx::identity(eq.R);
    eq.pos[0] = eq.pos[1] = eq.pos[2] = 0;
    // From the centre the x and y faces are both 1 away and the z faces 2, so x and y tie. The
    // depth is then 1 + 0.5 = 1.5.
    eq.side[0] = 2, eq.side[1] = 2, eq.side[2] = 4;
    const dVector3 o = {0, 0, 0};
    dContactGeom ct;
    ASSERT_EQ(dCollide(sphere(o, 0.5), box(eq), 1, &ct, sizeof ct), 1);
    EXPECT_EQ(ct.normal[0], -1);
    EXPECT_EQ(ct.normal[1], 0);
    EXPECT_EQ(ct.normal[2], 0);
    EXPECT_EQ(ct.depth, 1.5);
}

// ---------------------------------------------------------------------------
// Ray contacts

TEST_F(Primitives, RaySphereClosedForm) {
    fx::Rng rng(12);
    int hits = 0, fromInside = 0;
    for (int k = 0; k < 1000; ++k) {
        dVector3 c, s, target, d;
        rng.vec(c, -1, 1);
        const double r = rng.uniform(0.2, 1.5);
        rng.vec(s, -3, 3);
        // Every fourth ray starts at most 0.1 * sqrt(3) = 0.173 from the centre, less than the
        // smallest radius of 0.2, so these starts do lie inside.
        if (k % 4 == 0)
            for (int i = 0; i < 3; ++i)
                s[i] = c[i] + rng.uniform(-0.1, 0.1); // inside
        // Aim near the sphere so that most rays hit.
        rng.vec(target, -1.5, 1.5);
        for (int i = 0; i < 3; ++i)
            d[i] = c[i] + target[i] - s[i];
        const double dl = std::sqrt(dot(d, d));
        // With a unit direction the ray parameter t is a distance, so it can be compared with the
        // length and with the reported depth.
        for (int i = 0; i < 3; ++i)
            d[i] /= dl;
        const double len = rng.uniform(0, 6);
        dGeomID ry = ray(s, d, len), sp = sphere(c, r);

        // |s + t d - c| = r.
        dVector3 q = {s[0] - c[0], s[1] - c[1], s[2] - c[2]};
        // Squaring the equation gives t^2 + 2Bt + G = 0, with roots -B - sqrt(disc) and -B +
        // sqrt(disc). For a start 3 before the centre and radius 0.75, B = -3, G = 8.4375 and disc
        // = 0.5625, so the nearer root is 3 - 0.75 = 2.25.
        const double B = dot(q, d), G = dot(q, q) - r * r, disc = B * B - G;
        double t = -1;
        // G < 0 means that the start is inside. The roots then have opposite signs, and the
        // crossing ahead is the larger one. From outside the smaller root is the entry; if it is
        // negative, the sphere lies behind the start.
        if (disc >= 0) t = G < 0 ? -B + std::sqrt(disc) : -B - std::sqrt(disc);
        const bool hit = disc >= 0 && t >= 0 && t <= len;

        dContactGeom ct;
        const int n = dCollide(ry, sp, 1, &ct, sizeof ct);
        SCOPED_TRACE(k);
        ASSERT_EQ(n, hit ? 1 : 0);
        if (!n) continue;
        ++hits;
        if (G < 0) ++fromInside;
        expectOwners(ct, ry, sp);
        EXPECT_NEAR(ct.depth, t, 1e-9);
        dVector3 p, nrm;
        for (int i = 0; i < 3; ++i) {
            p[i] = s[i] + t * d[i];
            // Outward at an entry, toward the centre for a ray from inside.
            nrm[i] = (G < 0 ? -1 : 1) * (p[i] - c[i]) / r;
        }
        expectVec(ct.pos, p, 1e-9);
        expectVec(ct.normal, nrm, 1e-9);
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(fromInside, 20);
}

TEST_F(Primitives, RayPlaneClosedForm) {
    fx::Rng rng(13);
    int hits = 0;
    for (int k = 0; k < 500; ++k) {
        dVector3 n, s, d;
        rng.unit(n);
        rng.vec(s, -2, 2);
        rng.unit(d);
        const double off = rng.uniform(-1, 1), len = rng.uniform(0, 5);
        dGeomID ry = ray(s, d, len), p = plane(n, off);
        // For the plane z = 0, a start at z = 2 and the direction -z, this is (0 - 2) / -1 = 2. A
        // negative t means that the plane lies behind the start.
        const double t = (off - dot(n, s)) / dot(n, d);
        const bool inside = dot(n, s) < off;
        dContactGeom ct;
        const int got = dCollide(ry, p, 1, &ct, sizeof ct);
        SCOPED_TRACE(k);
        ASSERT_EQ(got, (t >= 0 && t <= len) ? 1 : 0);
        if (!got) continue;
        ++hits;
        expectOwners(ct, ry, p);
        EXPECT_NEAR(ct.depth, t, 1e-9);
        dVector3 pos, nrm;
        for (int i = 0; i < 3; ++i) {
            pos[i] = s[i] + t * d[i];
            nrm[i] = (inside ? -1 : 1) * n[i]; // facing the start's side
        }
        expectVec(ct.pos, pos, 1e-9);
        expectVec(ct.normal, nrm, 1e-15);
    }
    EXPECT_GT(hits, 100);

    // Parallel rays never hit, not even from inside the half-space.
    const dReal up[3] = {0, 0, 1};
    const dVector3 s = {0, 0, -1}, along = {1, 0, 0};
    dContactGeom ct;
    // Here dot(n, d) is 0 and the formula above has no answer, so this case is tested apart from
    // the random rays.
    EXPECT_EQ(dCollide(ray(s, along, 100), plane(up, 0), 1, &ct, sizeof ct), 0);
}

namespace {

// The first crossing of the ray with the box surface by brute force over the
// six faces: for each face plane the crossing parameter, kept when the
// crossing lies within the face. Returns false when there is none at t >= 0;
// `outward` receives the face's outward normal. `margin` reports how close the
// crossing came to the face's border (small values are ambiguous).
bool firstFaceCrossing(const fx::Box& b, const dReal* s, const dReal* d, double* tHit,
                       dReal* outward, double* margin) {
    double ls[3], ld[3];
    b.local(s, ls);
    // local() takes a point and removes the box position, so the direction is passed as position
    // plus direction. The position cancels and only the rotation is left.
    const dVector3 dd = {b.pos[0] + d[0], b.pos[1] + d[1], b.pos[2] + d[2], 0};
    b.local(dd, ld);
    bool found = false;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this pair of faces cannot cross them, and dividing by zero would give
        // an infinite or undefined t.
        if (ld[axis] == 0) continue;
        for (int sign = -1; sign <= 1; sign += 2) {
            const double h = b.side[axis] / 2;
            // With side 1 and a start at the centre moving along +axis, the two faces give t =
            // -0.5 and t = 0.5; the first lies behind the start and is skipped.
            const double t = (sign * h - ls[axis]) / ld[axis];
            if (t < 0) continue;
            double m = 1e300;
            bool within = true;
            for (int j = 0; j < 3; ++j) {
                if (j == axis) continue;
                const double x = ls[j] + t * ld[j], hj = b.side[j] / 2;
                // The margin is the smaller gap to the face's border along the other two axes, and
                // it turns negative when the crossing misses the face.
                m = std::fmin(m, hj - std::fabs(x));
                // The small slack keeps a crossing right on an edge from being lost by rounding on
                // both adjoining faces. The caller drops such cases by their margin.
                if (std::fabs(x) > hj + 1e-12) within = false;
            }
            // Keeps the smallest t seen so far; on a tie the face tested first stays. *tHit is
            // read only once found is set, so the caller need not initialize it.
            if (!within || (found && t >= *tHit)) continue;
            found = true;
            *tHit = t;
            *margin = m;
            // Column `axis` of the rotation is that box axis in world coordinates. Rows are four
            // elements apart, hence the index 4 * i + axis.
            for (int i = 0; i < 3; ++i)
                outward[i] = sign * b.R[4 * i + axis];
        }
    }
    return found;
}

} // namespace

TEST_F(Primitives, RayBoxAgainstBruteForce) {
    fx::Rng rng(14);
    int entries = 0, exits = 0;
    for (int k = 0; k < 1500; ++k) {
        const fx::Box b = fx::randomBox(rng, 0.5, 0.3, 2);
        dVector3 s, target, d;
        rng.vec(s, -2.5, 2.5);
        if (k % 4 == 0)
            for (int i = 0; i < 3; ++i)
                s[i] = b.pos[i] + rng.uniform(-0.1, 0.1); // inside
        rng.vec(target, -1, 1);
        for (int i = 0; i < 3; ++i)
            d[i] = b.pos[i] + target[i] - s[i];
        const double dl = std::sqrt(dot(d, d));
        for (int i = 0; i < 3; ++i)
            d[i] /= dl;
        const double len = rng.uniform(0, 5);

        double t = 0, margin = 0;
        dVector3 outward = {0, 0, 0, 0};
        const bool crosses = firstFaceCrossing(b, s, d, &t, outward, &margin);
        if (crosses && margin < 1e-9) continue; // through an edge: either face will do
        // Decided from the position and not from k, since a freely drawn start can land in the box
        // as well.
        const bool inside = b.distance(s) == 0;

        dGeomID ry = ray(s, d, len), g = box(b);
        dContactGeom ct;
        const int n = dCollide(ry, g, 1, &ct, sizeof ct);
        SCOPED_TRACE(k);
        // The brute force ignores the ray's length, so a crossing beyond the end must be reported
        // as no contact.
        ASSERT_EQ(n, (crosses && t <= len) ? 1 : 0);
        if (!n) continue;
        (inside ? exits : entries)++;
        expectOwners(ct, ry, g);
        EXPECT_NEAR(ct.depth, t, 1e-9);
        dVector3 pos, nrm;
        for (int i = 0; i < 3; ++i) {
            pos[i] = s[i] + t * d[i];
            // An entry faces outward; an exit faces back inside.
            nrm[i] = (inside ? -1 : 1) * outward[i];
        }
        expectVec(ct.pos, pos, 1e-9);
        expectVec(ct.normal, nrm, 1e-12);
    }
    EXPECT_GT(entries, 300);
    EXPECT_GT(exits, 50);
}

TEST_F(Primitives, RaysStartingInsideOrFallingShort) {
    // From the centre of a unit cube along +x: the exit face at 0.5, normal
    // pointing back in.
    fx::Box b;
    fx::identity(b.R);
    b.pos[0] = b.pos[1] = b.pos[2] = 0;
    b.side[0] = b.side[1] = b.side[2] = 1;
    const dVector3 o = {0, 0, 0}, x = {1, 0, 0};
    dContactGeom ct;
    ASSERT_EQ(dCollide(ray(o, x, 2), box(b), 1, &ct, sizeof ct), 1);
    EXPECT_EQ(ct.depth, 0.5);
    EXPECT_EQ(ct.normal[0], -1);

    // From the centre of a sphere: the far crossing, normal toward the centre.
    ASSERT_EQ(dCollide(ray(o, x, 2), sphere(o, 0.75), 1, &ct, sizeof ct), 1);
    EXPECT_EQ(ct.depth, 0.75);
    EXPECT_EQ(ct.normal[0], -1);

    // Rays too short to reach any surface report nothing.
    const dVector3 far = {-3, 0, 0};
    // From x = -3 the cube's near face at -0.5 is 2.5 away and the sphere's surface at -0.75 is
    // 2.25 away, so 2.4 and 2.2 just miss. From the cube's centre the exit is at 0.5, beyond 0.4.
    EXPECT_EQ(dCollide(ray(far, x, 2.4), box(b), 1, &ct, sizeof ct), 0);
    EXPECT_EQ(dCollide(ray(far, x, 2.2), sphere(o, 0.75), 1, &ct, sizeof ct), 0);
    EXPECT_EQ(dCollide(ray(o, x, 0.4), box(b), 1, &ct, sizeof ct), 0);
    ASSERT_EQ(dCollide(ray(far, x, 2.5), box(b), 1, &ct, sizeof ct), 1); // exactly reaching
    EXPECT_EQ(ct.depth, 2.5);
}

// ---------------------------------------------------------------------------
// Box against plane

TEST_F(Primitives, BoxPlaneAgainstBruteForce) {
    fx::Rng rng(15);
    int multi = 0;
    for (int k = 0; k < 1000; ++k) {
        const fx::Box b = fx::randomBox(rng, 1, 0.2, 2);
        dVector3 n;
        rng.unit(n);
        const double off = rng.uniform(-1, 1);
        // The room for contacts cycles through 1 to 4, so both the caller's limit and the
        // collider's own limit of three are exercised.
        const int room = 1 + k % 4;
        dGeomID g = box(b), p = plane(n, off);
        dContactGeom ct[4];
        const int got = dCollide(g, p, room, ct, sizeof(dContactGeom));

        // Corner depths by brute force.
        double depth[8];
        dVector3 corner[8];
        int deepest = 0;
        for (int c = 0; c < 8; ++c) {
            b.corner(c, corner[c]);
            depth[c] = off - dot(n, corner[c]);
            if (depth[c] > depth[deepest]) deepest = c;
        }
        SCOPED_TRACE(k);
        // The deepest corner alone decides whether there is contact: if it is above the plane, the
        // other seven are too.
        ASSERT_EQ(got > 0, depth[deepest] >= 0);
        if (!got) continue;
        ASSERT_LE(got, std::min(room, 3));
        EXPECT_NEAR(ct[0].depth, depth[deepest], 1e-12);

        // Every contact is a distinct corner at its own depth; the first is
        // the deepest and the others are its neighbours.
        int used[4];
        for (int i = 0; i < got; ++i) {
            expectOwners(ct[i], g, p);
            expectVec(ct[i].normal, n, 1e-15);
            int which = -1;
            // The contact does not say which corner it came from, so the corner is recovered by
            // position. Corners of one box lie much farther apart than 1e-12, which leaves one
            // match at most.
            for (int c = 0; c < 8; ++c)
                if (dist(corner[c], ct[i].pos) < 1e-12) which = c;
            ASSERT_GE(which, 0) << "contact " << i << " is not a corner";
            used[i] = which;
            EXPECT_NEAR(ct[i].depth, depth[which], 1e-12) << "contact " << i;
            EXPECT_GE(ct[i].depth, 0);
            for (int j = 0; j < i; ++j)
                EXPECT_NE(used[j], which);
            if (i > 0) {
                // Each bit of a corner number selects the side along one axis, so corners joined
                // by an edge differ in a single bit. For 5 and 4 the difference is 1, an edge; for
                // 5 and 6 it is 3, a face diagonal.
                const int diff = used[0] ^ which;
                EXPECT_TRUE(diff == 1 || diff == 2 || diff == 4) << "not a neighbour";
            }
        }
        // With room for three: the penetrating ones among the two
        // neighbours that are deepest.
        if (room >= 3) {
            double nb[3];
            for (int a = 0; a < 3; ++a)
                nb[a] = depth[deepest ^ (1 << a)];
            std::sort(nb, nb + 3);
            // After sorting, nb[2] and nb[1] are the two deepest neighbours. Depths of -0.3, 0.1
            // and 0.2 give three contacts, and -0.3, -0.1 and 0.2 give two. nb[0] is left out even
            // if it penetrates, because three is the limit.
            const int want = 1 + (nb[2] >= 0) + (nb[1] >= 0);
            EXPECT_EQ(got, want);
        }
        if (got > 1) ++multi;
    }
    EXPECT_GT(multi, 50);
}

TEST_F(Primitives, BoxPlaneRestingFlatAndOnACorner) {
    const dReal up[3] = {0, 0, 1};
    fx::Box b;
    fx::identity(b.R);
    b.side[0] = 1, b.side[1] = 2, b.side[2] = 3;
    // Half the height is 1.5, so a centre at 1.49 puts the underside at z = -0.01. All four lower
    // corners are equally deep, yet at most three are reported.
    b.pos[0] = 0.5, b.pos[1] = 0.25, b.pos[2] = 1.49;
    dGeomID g = box(b), p = plane(up, 0);
    dContactGeom ct[4];
    for (int room : {1, 2, 3, 4}) {
        SCOPED_TRACE(room);
        const int got = dCollide(g, p, room, ct, sizeof(dContactGeom));
        ASSERT_EQ(got, std::min(room, 3));
        for (int i = 0; i < got; ++i) {
            EXPECT_NEAR(ct[i].depth, 0.01, 1e-12);
            EXPECT_NEAR(ct[i].pos[2], -0.01, 1e-12);
        }
    }

    // Reversed: the plane first, normals pointing down into it.
    ASSERT_EQ(dCollide(p, g, 3, ct, sizeof(dContactGeom)), 3);
    for (int i = 0; i < 3; ++i) {
        expectOwners(ct[i], p, g);
        EXPECT_EQ(ct[i].normal[2], -1);
    }

    // A cube balanced on a corner touches with that corner only.
    fx::Box c;
    // This turn takes the cube's diagonal (1, 1, 1) onto the z axis, so the corner opposite ends
    // up straight below the centre at a distance of sqrt(3) / 2. Lowering the centre by 0.01 from
    // that height gives the expected depth.
    fx::axisAngle(c.R, 1, -1, 0, std::acos(1 / std::sqrt(3.0)));
    c.side[0] = c.side[1] = c.side[2] = 1;
    c.pos[0] = c.pos[1] = 0;
    c.pos[2] = std::sqrt(3.0) / 2 - 0.01;
    // The three neighbouring corners are 1 / sqrt(3) = 0.577 higher than the lowest one and so
    // clear of the plane. One contact is expected although there is room for three.
    ASSERT_EQ(dCollide(box(c), p, 3, ct, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(ct[0].depth, 0.01, 1e-12);
    EXPECT_NEAR(ct[0].pos[0], 0, 1e-12);
    EXPECT_NEAR(ct[0].pos[1], 0, 1e-12);
}
