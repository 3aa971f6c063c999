// Capsule geoms: parameters, bounding boxes and point depth, and the contacts
// against spheres, boxes, capsules, planes and rays, checked over many random
// poses against distances found by search in the test (a capsule is every
// point within its radius of a segment, so its contacts follow from segment
// distances) and against sphere tracing for rays.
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

struct Seg {
    dVector3 a, b;
};

// A capsule's pose in the test's own terms.
struct Cap {
    dVector3 pos;
    dMatrix3 R;
    double r, lz;

    void axis(dReal* out) const { fx::col(out, R, 2); }
    Seg seg() const {
        Seg s;
        dVector3 ax;
        axis(ax);
        for (int i = 0; i < 3; ++i) {
            s.a[i] = pos[i] + 0.5 * lz * ax[i];
            s.b[i] = pos[i] - 0.5 * lz * ax[i];
        }
        s.a[3] = s.b[3] = 0;
        return s;
    }
};

Cap randomCap(fx::Rng& rng, double spread, double rMin, double rMax, double lMax) {
    Cap c;
    rng.vec(c.pos, -spread, spread);
    rng.rotation(c.R);
    c.r = rng.uniform(rMin, rMax);
    c.lz = rng.uniform(0, lMax);
    return c;
}

void lerp(dReal* out, const Seg& s, double t) {
    for (int i = 0; i < 3; ++i)
        out[i] = s.a[i] + t * (s.b[i] - s.a[i]);
    out[3] = 0;
}

// The minimum of a convex function on [0, 1], by ternary search.
template <class F> double minimize01(F f, double* at = nullptr) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 100; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1) < f(m2))
            hi = m2;
        else
            lo = m1;
    }
    const double t = 0.5 * (lo + hi);
    double best = f(t), bt = t;
    // The ends themselves, where a flat function leaves the search anywhere.
    if (f(0) <= best) best = f(0), bt = 0;
    if (f(1) <= best) best = f(1), bt = 1;
    if (at) *at = bt;
    return best;
}

double pointSegment(const dReal* p, const Seg& s) {
    return minimize01([&](double t) {
        dVector3 q;
        lerp(q, s, t);
        return dist(p, q);
    });
}

// Distance between two segments: the distance from a point of one to the
// other is convex along the first.
double segmentSegment(const Seg& s1, const Seg& s2) {
    return minimize01([&](double t) {
        dVector3 q;
        lerp(q, s1, t);
        return pointSegment(q, s2);
    });
}

double segmentBox(const Seg& s, const fx::Box& b) {
    return minimize01([&](double t) {
        dVector3 q;
        lerp(q, s, t);
        return b.distance(q);
    });
}

Seg shifted(const Seg& s, const dReal* n, double by) {
    Seg o = s;
    for (int i = 0; i < 3; ++i) {
        o.a[i] += by * n[i];
        o.b[i] += by * n[i];
    }
    return o;
}

// Points spread evenly over the unit sphere.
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

// The point `by` along the contact's normal from its position. A contact
// placed midway between two surfaces lies half its depth from each, so
// stepping from it along the normal by (radius - depth/2) reaches the core
// (centre or segment) of the shape the normal points into, and by
// (depth/2 - radius) the core of the other.
const dReal* along(const dContactGeom& c, double by) {
    static thread_local dVector3 p;
    for (int i = 0; i < 3; ++i)
        p[i] = c.pos[i] + by * c.normal[i];
    p[3] = 0;
    return p;
}

class Capsule : public fx::GeomTest {
  protected:
    dGeomID capsule(const Cap& c) {
        dGeomID g = keep(dCreateCapsule(nullptr, c.r, c.lz));
        dGeomSetPosition(g, c.pos[0], c.pos[1], c.pos[2]);
        dGeomSetRotation(g, c.R);
        return g;
    }
};

Cap upright(double x, double y, double z, double r, double lz) {
    Cap c;
    c.pos[0] = x, c.pos[1] = y, c.pos[2] = z, c.pos[3] = 0;
    fx::identity(c.R);
    c.r = r;
    c.lz = lz;
    return c;
}

// Lying along world x.
Cap alongX(double x, double y, double z, double r, double lz) {
    Cap c = upright(x, y, z, r, lz);
    fx::axisAngle(c.R, 0, 1, 0, M_PI / 2);
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// The geom

TEST_F(Capsule, ParametersAndArguments) {
    dGeomID g = keep(dCreateCapsule(nullptr, 0.5, 2));
    EXPECT_EQ(dGeomGetClass(g), dCapsuleClass);
    dReal r = 0, l = 0;
    dGeomCapsuleGetParams(g, &r, &l);
    EXPECT_EQ(r, 0.5);
    EXPECT_EQ(l, 2);
    dGeomCapsuleSetParams(g, 1.5, 0);
    dGeomCapsuleGetParams(g, &r, &l);
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(l, 0);

    dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
    EXPECT_FATAL(dGeomCapsuleSetParams(b, 1, 1), d_ERR_UASSERT,
                 "argument not a ccylinder in dGeomCapsuleSetParams()");
    EXPECT_FATAL(dGeomCapsuleGetParams(nullptr, &r, &l), d_ERR_UASSERT,
                 "argument not a ccylinder in dGeomCapsuleGetParams()");
    EXPECT_FATAL(dGeomCapsulePointDepth(b, 0, 0, 0), d_ERR_UASSERT,
                 "argument not a ccylinder in dGeomCapsulePointDepth()");
    EXPECT_BAD_ARGS(dCreateCapsule(nullptr, -1, 1), "dxCapsule");
    EXPECT_BAD_ARGS(dCreateCapsule(nullptr, 1, -1), "dxCapsule");
    EXPECT_BAD_ARGS(dGeomCapsuleSetParams(g, 1, -0.1), "dGeomCapsuleSetParams");
    EXPECT_BAD_ARGS(dGeomCapsuleGetParams(g, &r, nullptr), "dGeomCapsuleGetParams");
    dGeomCapsuleGetParams(g, &r, &l); // a refused change changes nothing
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(l, 0);
}

TEST_F(Capsule, ZeroRadiusIsSkippedBySpacesButStillCollides) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dSpaceSetCleanup(space, 0);
    dGeomID c = keep(dCreateCapsule(nullptr, 0, 1));
    dGeomID line = keep(dCreateCapsule(nullptr, 0.5, 0)); // a sphere: not zero-sized
    const dVector3 o = {0, 0, 0};
    dGeomID s = sphere(o, 1);
    dSpaceAdd(space, c);
    dSpaceAdd(space, s);
    auto count = [&] {
        int pairs = 0;
        dSpaceCollide(space, &pairs,
                      [](void* data, dGeomID, dGeomID) { ++*static_cast<int*>(data); });
        return pairs;
    };
    EXPECT_EQ(count(), 0);
    dContactGeom ct;
    EXPECT_EQ(dCollide(c, s, 1, &ct, sizeof ct), 1);
    dSpaceAdd(space, line);
    EXPECT_EQ(count(), 1);
    dGeomCapsuleSetParams(c, 0.25, 1);
    EXPECT_EQ(count(), 3);
    dSpaceDestroy(space);
}

TEST_F(Capsule, BoundingBoxAndPointDepth) {
    fx::Rng rng(11);
    for (int k = 0; k < 100; ++k) {
        SCOPED_TRACE(k);
        const Cap c = randomCap(rng, 3, 0.05, 1.5, 3);
        dGeomID g = capsule(c);
        // The box of the two end spheres.
        const Seg s = c.seg();
        dReal aabb[6];
        dGeomGetAABB(g, aabb);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(aabb[2 * i], std::fmin(s.a[i], s.b[i]) - c.r, 1e-12);
            EXPECT_NEAR(aabb[2 * i + 1], std::fmax(s.a[i], s.b[i]) + c.r, 1e-12);
        }
        for (int j = 0; j < 10; ++j) {
            dVector3 p;
            rng.vec(p, -5, 5);
            EXPECT_NEAR(dGeomCapsulePointDepth(g, p[0], p[1], p[2]), c.r - pointSegment(p, s),
                        1e-9);
        }
    }
}

// ---------------------------------------------------------------------------
// Capsule against sphere and capsule

TEST_F(Capsule, SphereAgainstSegmentDistance) {
    fx::Rng rng(12);
    int hits = 0;
    for (int k = 0; k < 500; ++k) {
        SCOPED_TRACE(k);
        const Cap c = randomCap(rng, 0.5, 0.05, 1, 2);
        dVector3 centre;
        rng.vec(centre, -1.8, 1.8);
        const double rs = rng.uniform(0.05, 1);
        dGeomID gc = capsule(c), gs = sphere(centre, rs);
        dContactGeom ct[2];
        const int n = dCollide(gc, gs, 2, ct, sizeof(dContactGeom));
        const Seg seg = c.seg();
        const double d = pointSegment(centre, seg);
        if (std::fabs(d - (c.r + rs)) < 1e-9) continue; // grazing
        ASSERT_EQ(n, d < c.r + rs ? 1 : 0);
        if (!n) continue;
        ++hits;
        expectOwners(ct[0], gc, gs);
        EXPECT_NEAR(ct[0].depth, c.r + rs - d, 1e-9);
        EXPECT_NEAR(unitLength(ct[0].normal), 1, 1e-12);
        // Moving the capsule out by the depth along the normal leaves the two
        // just touching; the contact sits midway between the surfaces.
        EXPECT_NEAR(pointSegment(centre, shifted(seg, ct[0].normal, ct[0].depth)), c.r + rs, 1e-8);
        EXPECT_NEAR(pointSegment(along(ct[0], c.r - ct[0].depth / 2), seg), 0, 1e-8);
        EXPECT_NEAR(dist(along(ct[0], ct[0].depth / 2 - rs), centre), 0, 1e-8);

        // Asked the other way round: the same contact seen from the sphere.
        dContactGeom rev;
        ASSERT_EQ(dCollide(gs, gc, 1, &rev, sizeof rev), 1);
        expectOwners(rev, gs, gc);
        EXPECT_EQ(rev.depth, ct[0].depth);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rev.normal[i], -ct[0].normal[i]);
    }
    EXPECT_GT(hits, 80);
}

TEST_F(Capsule, CapsuleAgainstSegmentDistance) {
    fx::Rng rng(13);
    int hits = 0;
    for (int k = 0; k < 400; ++k) {
        SCOPED_TRACE(k);
        const Cap c1 = randomCap(rng, 0.8, 0.05, 0.8, 2.5);
        const Cap c2 = randomCap(rng, 0.8, 0.05, 0.8, 2.5);
        dGeomID g1 = capsule(c1), g2 = capsule(c2);
        dContactGeom ct[2];
        const int n = dCollide(g1, g2, 1, ct, sizeof(dContactGeom));
        const Seg s1 = c1.seg(), s2 = c2.seg();
        const double d = segmentSegment(s1, s2);
        const double rsum = c1.r + c2.r;
        if (std::fabs(d - rsum) < 1e-9) continue; // grazing
        ASSERT_EQ(n, d < rsum ? 1 : 0);
        if (!n) continue;
        ++hits;
        expectOwners(ct[0], g1, g2);
        EXPECT_NEAR(ct[0].depth, rsum - d, 1e-8);
        EXPECT_NEAR(unitLength(ct[0].normal), 1, 1e-12);
        EXPECT_NEAR(segmentSegment(shifted(s1, ct[0].normal, ct[0].depth), s2), rsum, 1e-7);
        EXPECT_NEAR(pointSegment(along(ct[0], c1.r - ct[0].depth / 2), s1), 0, 1e-7);
        EXPECT_NEAR(pointSegment(along(ct[0], ct[0].depth / 2 - c2.r), s2), 0, 1e-7);
    }
    EXPECT_GT(hits, 100);
}

TEST_F(Capsule, ParallelCapsulesTouchAtBothEndsOfTheirOverlap) {
    // Side by side along x, 0.9 apart with radii 0.5: overlapping over
    // x in [0, 1] (capsule 1 spans [-1, 1], capsule 2 [0, 3]).
    struct Case {
        const char* name;
        bool flip; // capsule 2 pointing the other way
        int room;
    };
    const Case cases[] = {{"same way", false, 4}, {"opposite", true, 2}, {"room for one", false, 1}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Cap a = alongX(0, 0, 0, 0.5, 2), b = alongX(1.5, 0, 0.9, 0.5, 3);
        if (cs.flip) fx::axisAngle(b.R, 0, 1, 0, -M_PI / 2);
        dGeomID g1 = capsule(a), g2 = capsule(b);
        dContactGeom ct[4];
        const int n = dCollide(g1, g2, cs.room, ct, sizeof(dContactGeom));
        const dVector3 down = {0, 0, -1};
        if (cs.room == 1) {
            ASSERT_EQ(n, 1);
            const dVector3 mid = {0.5, 0, 0.45};
            expectVec(ct[0].pos, mid, 1e-9);
        } else {
            ASSERT_EQ(n, 2);
            std::vector<double> xs = {ct[0].pos[0], ct[1].pos[0]};
            std::sort(xs.begin(), xs.end());
            EXPECT_NEAR(xs[0], 0, 1e-9);
            EXPECT_NEAR(xs[1], 1, 1e-9);
        }
        for (int i = 0; i < n; ++i) {
            expectOwners(ct[i], g1, g2);
            EXPECT_NEAR(ct[i].depth, 0.1, 1e-9);
            expectVec(ct[i].normal, down, 1e-9);
            EXPECT_NEAR(ct[i].pos[2], 0.45, 1e-9);
        }
    }
}

TEST_F(Capsule, CoincidentAxesPushApartAcrossTheAxes) {
    // Segments that cross exactly, and a sphere centred on a segment: the
    // separating direction runs across the axes, not along one.
    dGeomID x = capsule(alongX(0, 0, 0, 0.3, 2));
    Cap yc = upright(0, 0, 0, 0.2, 2);
    fx::axisAngle(yc.R, 1, 0, 0, M_PI / 2); // along y
    dGeomID y = capsule(yc);
    dContactGeom ct;
    ASSERT_EQ(dCollide(x, y, 1, &ct, sizeof ct), 1);
    EXPECT_NEAR(std::fabs(ct.normal[2]), 1, 1e-12);
    EXPECT_NEAR(ct.depth, 0.5, 1e-12);

    const dVector3 onAxis = {0.4, 0, 0};
    ASSERT_EQ(dCollide(x, sphere(onAxis, 0.1), 1, &ct, sizeof ct), 1);
    EXPECT_NEAR(ct.normal[0], 0, 1e-12);
    EXPECT_NEAR(unitLength(ct.normal), 1, 1e-12);
    EXPECT_NEAR(ct.depth, 0.4, 1e-12);
}

// ---------------------------------------------------------------------------
// Capsule against plane

TEST_F(Capsule, PlaneDepthsAgainstSupportPoints) {
    fx::Rng rng(14);
    int two = 0;
    for (int k = 0; k < 500; ++k) {
        SCOPED_TRACE(k);
        const Cap c = randomCap(rng, 1, 0.05, 1, 2);
        dVector3 n;
        rng.unit(n);
        const double d = rng.uniform(-1, 1);
        dGeomID gc = capsule(c), gp = plane(n, d);
        dContactGeom ct[3];
        const int got = dCollide(gc, gp, 3, ct, sizeof(dContactGeom));

        // The deepest point: the lowest of points spread along the segment,
        // pushed down by the radius.
        const Seg s = c.seg();
        double lowest = 1e300, highest = -1e300;
        for (int i = 0; i <= 100; ++i) {
            dVector3 p;
            lerp(p, s, i / 100.0);
            lowest = std::fmin(lowest, dot(n, p));
            highest = std::fmax(highest, dot(n, p));
        }
        const double deepest = d - lowest + c.r;
        ASSERT_EQ(got > 0, deepest >= 0);
        if (!got) continue;
        ASSERT_LE(got, 2);
        EXPECT_NEAR(ct[0].depth, deepest, 1e-12);
        // The second contact is under the other end, when it is in too.
        const double other = d - highest + c.r;
        EXPECT_EQ(got, other >= 0 ? 2 : 1);
        if (got == 2) {
            ++two;
            EXPECT_NEAR(ct[1].depth, other, 1e-12);
        }
        for (int i = 0; i < got; ++i) {
            expectOwners(ct[i], gc, gp);
            expectVec(ct[i].normal, n, 1e-15);
            // Straight below an end by the radius, at its own depth.
            const dVector3 end = {ct[i].pos[0] + c.r * n[0], ct[i].pos[1] + c.r * n[1],
                                  ct[i].pos[2] + c.r * n[2], 0};
            EXPECT_NEAR(std::fmin(dist(end, s.a), dist(end, s.b)), 0, 1e-9);
            EXPECT_NEAR(d - dot(n, ct[i].pos), ct[i].depth, 1e-9);
        }
    }
    EXPECT_GT(two, 20);
}

TEST_F(Capsule, LyingAndStandingOnAPlane) {
    const dReal up[3] = {0, 0, 1};
    dGeomID ground = plane(up, 0);
    dContactGeom ct[2];
    dGeomID lying = capsule(alongX(1, 2, 0.4, 0.5, 3));
    ASSERT_EQ(dCollide(lying, ground, 2, ct, sizeof(dContactGeom)), 2);
    EXPECT_NEAR(ct[0].depth, 0.1, 1e-12);
    EXPECT_NEAR(ct[1].depth, 0.1, 1e-12);
    EXPECT_NEAR(std::fabs(ct[0].pos[0] - ct[1].pos[0]), 3, 1e-12);
    EXPECT_EQ(dCollide(lying, ground, 1, ct, sizeof(dContactGeom)), 1);

    dGeomID standing = capsule(upright(0, 0, 1.9, 0.5, 3));
    ASSERT_EQ(dCollide(standing, ground, 2, ct, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(ct[0].depth, 0.1, 1e-12);
    const dVector3 bottom = {0, 0, -0.1};
    expectVec(ct[0].pos, bottom, 1e-12);
}

// ---------------------------------------------------------------------------
// Capsule against box

TEST_F(Capsule, BoxAgainstSegmentBoxDistance) {
    // The segment outside the box: the contact is that of the segment's and
    // the box's closest points.
    fx::Rng rng(15);
    int hits = 0;
    for (int k = 0; k < 600; ++k) {
        SCOPED_TRACE(k);
        const fx::Box b = fx::randomBox(rng, 0.3, 0.3, 2);
        const Cap c = randomCap(rng, 1.6, 0.05, 0.8, 2);
        const Seg s = c.seg();
        const double d = segmentBox(s, b);
        if (d < 1e-6 || std::fabs(d - c.r) < 1e-9) continue; // reaching in, or grazing
        dGeomID gc = capsule(c), gb = box(b);
        dContactGeom ct[2];
        const int n = dCollide(gc, gb, 2, ct, sizeof(dContactGeom));
        ASSERT_EQ(n, d < c.r ? 1 : 0);
        if (!n) continue;
        ++hits;
        expectOwners(ct[0], gc, gb);
        EXPECT_NEAR(ct[0].depth, c.r - d, 1e-8);
        EXPECT_NEAR(unitLength(ct[0].normal), 1, 1e-12);
        EXPECT_NEAR(segmentBox(shifted(s, ct[0].normal, ct[0].depth), b), c.r, 1e-7);
        // Midway between the box's surface and the capsule's deepest point.
        EXPECT_NEAR(b.depth(along(ct[0], ct[0].depth / 2)), 0, 1e-7);
        EXPECT_NEAR(pointSegment(along(ct[0], c.r - ct[0].depth / 2), s), 0, 1e-7);
    }
    EXPECT_GT(hits, 100);
}

TEST_F(Capsule, SegmentReachingIntoABoxTakesTheLeastTranslation) {
    // Once the segment itself is in the box there are no closest points to
    // follow; the depth must still be the least translation that frees the
    // capsule. Checked against the overlap along many directions and by
    // moving the capsule out along the normal.
    fx::Rng rng(16);
    const auto dirs = sphereDirections(4000);
    int deep = 0;
    for (int k = 0; k < 300 && deep < 100; ++k) {
        SCOPED_TRACE(k);
        const fx::Box b = fx::randomBox(rng, 0.2, 0.5, 2);
        const Cap c = randomCap(rng, 0.6, 0.05, 0.5, 2);
        const Seg s = c.seg();
        if (segmentBox(s, b) > 0) continue;
        ++deep;
        dGeomID gc = capsule(c), gb = box(b);
        dContactGeom ct;
        ASSERT_EQ(dCollide(gc, gb, 1, &ct, sizeof ct), 1);
        expectOwners(ct, gc, gb);
        EXPECT_NEAR(unitLength(ct.normal), 1, 1e-12);
        EXPECT_NEAR(segmentBox(shifted(s, ct.normal, ct.depth), b), c.r, 1e-7);
        dVector3 ax;
        c.axis(ax);
        for (const auto& u : dirs) {
            const dReal n[3] = {u[0], u[1], u[2]};
            const double need = dot(n, b.pos) + b.radius(n) - dot(n, c.pos) +
                                0.5 * c.lz * std::fabs(dot(ax, n)) + c.r;
            ASSERT_GE(need, ct.depth - 1e-9);
        }
        EXPECT_LE(b.distance(ct.pos), 1e-9); // the contact is in the box
    }
    EXPECT_GE(deep, 50);
}

TEST_F(Capsule, SegmentThroughABoxFace) {
    // A capsule sunk into a box's top deeper than its radius is pushed up,
    // not sideways; a thin capsule piercing a slab leaves along the slab's
    // normal.
    struct Case {
        const char* name;
        Cap cap;
        double box[3];
        double depth;
        double normal[3];
    };
    const Case cases[] = {
        {"sunk lying", alongX(0, 0, 0.9, 0.2, 1), {2, 2, 2}, 0.3, {0, 0, 1}},
        {"piercing slab", upright(0.5, 0.3, 0.05, 0.1, 2), {4, 4, 0.2}, 1.15, {0, 0, 1}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        fx::Box b;
        b.pos[0] = b.pos[1] = b.pos[2] = b.pos[3] = 0;
        fx::identity(b.R);
        for (int i = 0; i < 3; ++i)
            b.side[i] = cs.box[i];
        dGeomID gc = capsule(cs.cap), gb = box(b);
        dContactGeom ct;
        ASSERT_EQ(dCollide(gc, gb, 1, &ct, sizeof ct), 1);
        EXPECT_NEAR(ct.depth, cs.depth, 1e-12);
        expectVec(ct.normal, cs.normal, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Rays

namespace {

// Sphere tracing along the ray on the capsule's exact signed distance: from
// outside, steps by the distance to the surface until it is reached; from
// inside, by the distance to the surface until the ray leaves. Returns the
// hit distance, or a negative value for a miss (or a grazing ray that does
// not settle).
double traceCapsule(const Cap& c, const dReal* start, const dReal* dir, double length) {
    const Seg s = c.seg();
    auto sdf = [&](double t) {
        dVector3 p;
        for (int i = 0; i < 3; ++i)
            p[i] = start[i] + t * dir[i];
        return pointSegment(p, s) - c.r;
    };
    const bool inside = sdf(0) < 0;
    double t = 0;
    for (int it = 0; it < 2000 && t <= length; ++it) {
        const double d = sdf(t);
        if (inside ? d >= -1e-12 : d <= 1e-12) return t;
        t += std::fabs(d);
    }
    return -1;
}

} // namespace

TEST_F(Capsule, RaysAgainstSphereTracing) {
    fx::Rng rng(17);
    int hits = 0, insideHits = 0;
    for (int k = 0; k < 600; ++k) {
        SCOPED_TRACE(k);
        const Cap c = randomCap(rng, 0.3, 0.2, 1, 2);
        dVector3 start, dir, toward;
        rng.vec(start, -2.5, 2.5);
        if (k % 4 == 0) // often from inside
            for (int i = 0; i < 3; ++i)
                start[i] = c.pos[i] + 0.2 * start[i];
        rng.vec(toward, -1, 1); // aim roughly at the capsule, often
        for (int i = 0; i < 3; ++i)
            dir[i] = c.pos[i] + toward[i] - start[i];
        const double l = std::sqrt(dot(dir, dir));
        for (int i = 0; i < 3; ++i)
            dir[i] /= l;
        const double length = rng.uniform(0.5, 5);
        const double want = traceCapsule(c, start, dir, length);
        // Rays that just graze the surface or just reach it are left out.
        const double longer = traceCapsule(c, start, dir, length + 1e-6);
        const double shorter = traceCapsule(c, start, dir, length - 1e-6);
        if ((want < 0) != (longer < 0) || (want < 0) != (shorter < 0)) continue;

        dGeomID gc = capsule(c), gr = ray(start, dir, length);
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
        // The surface normal there, facing back toward the start: outward
        // for a ray from outside, inward for one from inside.
        const bool inside = dGeomCapsulePointDepth(gc, start[0], start[1], start[2]) > 0;
        if (inside) ++insideHits;
        dVector3 g;
        const double e = 1e-6;
        for (int i = 0; i < 3; ++i) {
            dVector3 p = {at[0], at[1], at[2], 0}, q = {at[0], at[1], at[2], 0};
            p[i] += e;
            q[i] -= e;
            g[i] = (dGeomCapsulePointDepth(gc, q[0], q[1], q[2]) -
                    dGeomCapsulePointDepth(gc, p[0], p[1], p[2])) /
                   (2 * e); // outward
            if (inside) g[i] = -g[i];
        }
        expectVec(ct.normal, g, 1e-6);
        EXPECT_LT(dot(ct.normal, dir), 1e-12);
    }
    EXPECT_GT(hits, 150);
    EXPECT_GT(insideHits, 10);
}

TEST_F(Capsule, RaysAlongTheAxis) {
    // Exactly parallel to the axis, where the side gives no crossing at all:
    // from inside the ray leaves through the cap ahead of it; from beyond an
    // end it enters through that cap; beside the capsule it misses.
    const Cap c = upright(0, 0, 0, 0.5, 2); // caps reach z = +-1.5
    dGeomID gc = capsule(c);
    struct Case {
        const char* name;
        double start[3], dir[3];
        double length;
        int hits;
        double depth, normal[3];
    };
    const Case cases[] = {
        {"inside, down", {0, 0, 0.5}, {0, 0, -1}, 5, 1, 2.0, {0, 0, 1}},
        {"inside, up, off axis", {0.3, 0, 0}, {0, 0, 1}, 5, 1, 1.4, {-0.3, 0, -0.4}},
        {"from above", {0, 0, 4}, {0, 0, -1}, 5, 1, 2.5, {0, 0, 1}},
        {"from above, too short", {0, 0, 4}, {0, 0, -1}, 2, 0, 0, {0, 0, 0}},
        {"beside", {0.6, 0, 4}, {0, 0, -1}, 10, 0, 0, {0, 0, 0}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        dGeomID gr = ray(cs.start, cs.dir, cs.length);
        dContactGeom ct;
        ASSERT_EQ(dCollide(gr, gc, 1, &ct, sizeof ct), cs.hits);
        if (!cs.hits) continue;
        EXPECT_NEAR(ct.depth, cs.depth, 1e-12);
        dVector3 n = {cs.normal[0], cs.normal[1], cs.normal[2], 0};
        const double l = unitLength(n);
        for (int i = 0; i < 3; ++i)
            n[i] /= l;
        expectVec(ct.normal, n, 1e-12);
    }
}

TEST_F(Capsule, CollidersCheckTheirPreconditions) {
    dGeomID gc = capsule(upright(0, 0, 0, 0.5, 1));
    const dVector3 o = {0, 0, 0};
    dGeomID gs = sphere(o, 1);
    dContactGeom ct[2];
    // A stride too small for a contact is refused by the collider itself.
    EXPECT_FATAL(dCollide(gc, gs, 1, ct, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof(dContactGeom)\" failed in "
                 "dCollideCapsuleSphere() [capsule.cpp]");
}
