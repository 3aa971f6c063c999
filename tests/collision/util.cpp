// Closest points, box overlap, clipping and contact addressing shared by the
// colliders, checked against brute force and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/kernel.h"
#include "collision/util.h"
#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

using fx::dist;
using fx::dot;

// t is not clamped here, so callers must pass a value in [0, 1] to stay on the segment. The spare
// fourth component is cleared so out is fully written.
void lerp(dReal* out, const dReal* a, const dReal* b, double t) {
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + t * (b[i] - a[i]);
    out[3] = 0;
}

// The point of segment a..b nearest p.
void nearestOnSegment(dReal* out, const dReal* a, const dReal* b, const dReal* p) {
    dVector3 ab = {b[0] - a[0], b[1] - a[1], b[2] - a[2], 0};
    dVector3 ap = {p[0] - a[0], p[1] - a[1], p[2] - a[2], 0};
    const double l = dot(ab, ab);
    // A zero-length segment would give 0/0 here; with t = 0 the result is simply a.
    double t = l > 0 ? dot(ap, ab) / l : 0;
    // Clamping turns the projection on the line into one on the segment. For a = (0,0,0), b =
    // (2,0,0), p = (3,1,0), t is 6/4 = 1.5, which becomes 1 and yields b.
    t = std::fmin(1, std::fmax(0, t));
    lerp(out, a, b, t);
}

// Minimum of a convex function on [0, 1] by ternary search.
template <class F> double minimizeConvex(F f) {
    double lo = 0, hi = 1;
    // Each pass keeps two thirds of the interval, so 200 passes shrink it to about 6e-36, far
    // below double resolution.
    for (int it = 0; it < 200; ++it) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        // For a convex f, f(m1) <= f(m2) means a minimum lies in [lo, m2], so the last third can
        // go. Ties and flat stretches are harmless, but a function with several separate minima
        // could be narrowed to the wrong one.
        if (f(m1) <= f(m2))
            hi = m2;
        else
            lo = m1;
    }
    // Returns the smallest value, not the parameter where it occurs.
    return f(0.5 * (lo + hi));
}

// The distance between two segments: the distance from a point of A to
// segment B is convex along A.
double segmentDistance(const dReal* a1, const dReal* a2, const dReal* b1, const dReal* b2) {
    // Only the position on A is searched; for each candidate the nearest point on B comes from the
    // direct projection. A zero-length A makes the function constant, which the search tolerates.
    return minimizeConvex([&](double s) {
        dVector3 p, q;
        lerp(p, a1, a2, s);
        nearestOnSegment(q, b1, b2, p);
        return dist(p, q);
    });
}

double distanceToSegment(const dReal* p, const dReal* a, const dReal* b) {
    dVector3 q;
    nearestOnSegment(q, a, b, p);
    return dist(p, q);
}

// Requires each returned point to lie on its own segment and their distance to equal the
// brute-force minimum. The points themselves are not compared, because parallel segments can have
// many equally close pairs.
void checkSegmentPoints(const dReal* a1, const dReal* a2, const dReal* b1, const dReal* b2) {
    dVector3 cp1, cp2;
    dClosestLineSegmentPoints(a1, a2, b1, b2, cp1, cp2);
    EXPECT_LT(distanceToSegment(cp1, a1, a2), 1e-9);
    EXPECT_LT(distanceToSegment(cp2, b1, b2), 1e-9);
    EXPECT_NEAR(dist(cp1, cp2), segmentDistance(a1, a2, b1, b2), 1e-8);
}

} // namespace

TEST(ClosestSegmentPoints, RandomSegmentsAgainstBruteForce) {
    fx::Rng rng(11);
    for (int k = 0; k < 2000; ++k) {
        dVector3 a1, a2, b1, b2;
        rng.vec(a1, -2, 2);
        rng.vec(a2, -2, 2);
        rng.vec(b1, -2, 2);
        rng.vec(b2, -2, 2);
        // Applies to k = 1, 5, 9 and so on. A negative s makes B run opposite to A.
        if (k % 4 == 1) {
            // B parallel to A.
            const double s = rng.uniform(-2, 2);
            for (int i = 0; i < 3; ++i)
                b2[i] = b1[i] + s * (a2[i] - a1[i]);
        }
        // Applies to k = 3, 11, 19 and so on, which never coincides with the parallel case above
        // since those k leave remainder 3 modulo 4.
        if (k % 8 == 3)
            for (int i = 0; i < 3; ++i)
                a2[i] = a1[i]; // A is a point
        SCOPED_TRACE(k);
        checkSegmentPoints(a1, a2, b1, b2);
    }
}

TEST(ClosestSegmentPoints, SpecialConfigurations) {
    struct Case {
        const char* name;
        dVector3 a1, a2, b1, b2;
    };
    // Layouts with parallel, touching or zero-length segments that random sampling would hardly
    // ever hit. The expected distances come from the brute-force search, for example 2 for the
    // skew pair and 0.5 for the T.
    const Case cases[] = {
        {"parallel, overlapping", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}},
        {"parallel, opposite directions", {0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}},
        {"collinear, disjoint", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
        {"identical", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}},
        {"skew, inner points", {-1, 0, 0}, {1, 0, 0}, {0.3, -1, 2}, {0.3, 1, 2}},
        {"T, endpoint on the inside", {-1, 0, 0}, {1, 0, 0}, {0.2, 0.5, 0}, {0.2, 3, 0}},
        {"point against inside", {0.5, 1, 0}, {0.5, 1, 0}, {0, 0, 0}, {1, 0, 0}},
        {"point against point", {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}},
        {"zero segment B inside A's span", {0, 0, 0}, {4, 0, 0}, {2, 3, 0}, {2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkSegmentPoints(c.a1, c.a2, c.b1, c.b2);
    }
    // Overlapping parallel segments have many closest pairs; the answer is
    // the one through B's first endpoint.
    dVector3 cp1, cp2;
    // Relies on the overlapping case staying first in the table. A covers x = 0..2 and B covers x
    // = 1..3 one unit above, so every x in 1..2 is equally close; B's first endpoint selects x =
    // 1.
    dClosestLineSegmentPoints(cases[0].a1, cases[0].a2, cases[0].b1, cases[0].b2, cp1, cp2);
    EXPECT_DOUBLE_EQ(cp1[0], 1);
    EXPECT_DOUBLE_EQ(cp1[1], 0);
    EXPECT_DOUBLE_EQ(cp2[0], 1);
    EXPECT_DOUBLE_EQ(cp2[1], 1);
}

TEST(ClosestSegmentPoints, NullArgumentsAreRefused) {
    dVector3 a = {0, 0, 0}, cp;
    // Only the third pointer is null, so the refusal can come from nothing else. Passing a for
    // both ends of a segment is legal, as the point cases above show.
    EXPECT_BAD_ARGS(dClosestLineSegmentPoints(a, a, nullptr, a, cp, cp),
                    "dClosestLineSegmentPoints");
}

TEST(LineClosestApproach, SkewParallelAndRandom) {
    // Closed form: x axis against the line x = 3, z = 2 along y.
    const dVector3 pa = {0, 0, 0}, ua = {1, 0, 0}, pb = {3, 1, 2}, ub = {0, 1, 0};
    // Neither starting value is an expected answer, so a call that left them unwritten would fail.
    dReal alpha = 9, beta = 9;
    dLineClosestApproach(pa, ua, pb, ub, &alpha, &beta);
    // The nearest points are (3,0,0) on the first line, hence alpha = 3, and (3,0,2) on the
    // second, where 1 + beta = 0 gives beta = -1.
    EXPECT_NEAR(alpha, 3, 1e-15);
    EXPECT_NEAR(beta, -1, 1e-15);

    // Parallel lines: no unique answer, both parameters 0.
    const dVector3 ub2 = {-1, 0, 0};
    // Opposite directions count as parallel too. The variables still hold 3 and -1 from the call
    // above, so the zeros must be written by this one.
    dLineClosestApproach(pa, ua, pb, ub2, &alpha, &beta);
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(beta, 0);

    // Random lines: the connecting segment is perpendicular to both.
    fx::Rng rng(5);
    for (int k = 0; k < 200; ++k) {
        dVector3 p1, u1, p2, u2;
        rng.vec(p1, -3, 3);
        rng.vec(p2, -3, 3);
        rng.unit(u1);
        rng.unit(u2);
        // For unit vectors this is the squared sine of the angle between the lines, so pairs
        // within about 6 degrees of parallel are skipped. Their parameters can grow very large,
        // and rounding could then exceed the tolerances below.
        if (1 - dot(u1, u2) * dot(u1, u2) <= 0.01) continue;
        dLineClosestApproach(p1, u1, p2, u2, &alpha, &beta);
        dVector3 d;
        for (int i = 0; i < 3; ++i)
            d[i] = (p2[i] + beta * u2[i]) - (p1[i] + alpha * u1[i]);
        EXPECT_NEAR(dot(d, u1), 0, 1e-9);
        EXPECT_NEAR(dot(d, u2), 0, 1e-9);
    }
}

TEST(ClosestLineBoxPoints, RandomSegmentsAgainstBruteForce) {
    fx::Rng rng(21);
    for (int k = 0; k < 1500; ++k) {
        fx::Box b = fx::randomBox(rng, 0.5, 0.2, 2);
        if (k % 5 == 0) fx::identity(b.R); // directions with zero components
        dVector3 p1, p2;
        rng.vec(p1, -3, 3);
        rng.vec(p2, -3, 3);
        // Happens for every tenth k, where the box is also unrotated, so the segment's direction
        // has two zero components in the box's own frame. It must follow the random fill of p2,
        // which would otherwise overwrite it.
        if (k % 5 == 0 && k % 2 == 0) p2[1] = p1[1], p2[2] = p1[2]; // along the x axis
        SCOPED_TRACE(k);
        dVector3 lret, bret;
        dClosestLineBoxPoints(p1, p2, b.pos, b.R, b.side, lret, bret);
        // The distance to a convex box is convex along a straight segment, so the ternary search
        // applies.
        const double brute = minimizeConvex([&](double t) {
            dVector3 q;
            lerp(q, p1, p2, t);
            return b.distance(q);
        });
        // The first two checks place lret on the segment and bret in the box; without them a pair
        // with the right distance in the wrong place would pass.
        EXPECT_LT(distanceToSegment(lret, p1, p2), 1e-9);
        EXPECT_LT(b.distance(bret), 1e-9);
        EXPECT_NEAR(dist(lret, bret), brute, 1e-8);
        // bret is the box point nearest lret.
        EXPECT_NEAR(dist(lret, bret), b.distance(lret), 1e-9);
    }
}

TEST(ClosestLineBoxPoints, SegmentThroughTheBoxMeetsIt) {
    fx::Box b;
    fx::axisAngle(b.R, 1, 2, 3, 0.7);
    b.pos[0] = 1, b.pos[1] = 2, b.pos[2] = 3;
    b.side[0] = 1, b.side[1] = 2, b.side[2] = 3;
    // The midpoint of these ends is (1, 2, 3), the box centre, so the segment passes through the
    // box whatever its rotation.
    const dVector3 p1 = {-4, 0, 1}, p2 = {6, 4, 5};
    // Confirms that the fixture's distance is 0 for inner points rather than the distance to the
    // surface, which the checks below depend on.
    ASSERT_EQ(b.distance(b.pos), 0);
    dVector3 lret, bret;
    dClosestLineBoxPoints(p1, p2, b.pos, b.R, b.side, lret, bret);
    // Many points are shared by segment and box, so any common point is accepted.
    EXPECT_LT(dist(lret, bret), 1e-12);
    EXPECT_LT(b.distance(lret), 1e-12);
}

namespace {

// Brute-force separating-axis test in world coordinates: the boxes are
// apart when some candidate axis separates their projections. Returns the
// least overlap over the axes (negative: separated).
double leastOverlap(const fx::Box& a, const fx::Box& b) {
    // Room for three face normals of each box plus nine cross products of their edges, 3 + 3 + 9 =
    // 15. The loop reads just the n axes reported as filled.
    dReal axes[15][4];
    const int n = fx::candidateAxes(a, b, axes);
    // Starts above any overlap boxes of this size can have, so the first axis replaces it.
    double least = 1e300;
    for (int i = 0; i < n; ++i)
        least = std::fmin(least, fx::overlapAlong(a, b, axes[i]));
    return least;
}

} // namespace

TEST(BoxTouchesBox, RandomPairsAgainstBruteForce) {
    fx::Rng rng(31);
    int touching = 0, apart = 0;
    for (int k = 0; k < 4000; ++k) {
        const fx::Box a = fx::randomBox(rng, 1.2, 0.1, 1.5);
        fx::Box b = fx::randomBox(rng, 1.2, 0.1, 1.5);
        // Equal rotations make the cross products of matching edges vanish, the degenerate case
        // for the edge axes. All 12 stored entries of the matrix are copied.
        if (k % 10 == 0) std::copy(a.R, a.R + 12, b.R); // parallel edges
        const double least = leastOverlap(a, b);
        // Within this margin rounding may decide either way, so the pair is not counted as
        // touching or apart.
        if (std::fabs(least) < 1e-9) continue; // too close to call
        SCOPED_TRACE(k);
        const int got = dBoxTouchesBox(a.pos, a.R, a.side, b.pos, b.R, b.side);
        EXPECT_EQ(got, least > 0 ? 1 : 0);
        // Swapping the boxes must not change the answer.
        EXPECT_EQ(dBoxTouchesBox(b.pos, b.R, b.side, a.pos, a.R, a.side), got);
        // Independent of axes: a corner inside the other box means contact.
        for (int c = 0; c < 8; ++c) {
            dVector3 p;
            a.corner(c, p);
            // This works in one direction only: boxes can cross edge to edge with no corner of a
            // inside b, so finding none proves nothing.
            if (b.distance(p) == 0) {
                EXPECT_EQ(got, 1);
            }
        }
        (got ? touching : apart)++;
    }
    // The sample exercises both answers.
    EXPECT_GT(touching, 500);
    EXPECT_GT(apart, 500);
}

TEST(BoxTouchesBox, FaceToFaceContactCounts) {
    dMatrix3 I;
    fx::identity(I);
    // The half sides add up to 0.5 + 0.5 = 1, exactly the offset along x, while the offsets of
    // 0.25 in y and z leave the faces overlapping.
    const dVector3 p1 = {0, 0, 0}, p2 = {1, 0.25, -0.25}, side = {1, 1, 1};
    EXPECT_EQ(dBoxTouchesBox(p1, I, side, p2, I, side), 1);
    // A gap of 1e-7 is already enough to be reported as apart.
    const dVector3 p3 = {1.0000001, 0, 0};
    EXPECT_EQ(dBoxTouchesBox(p1, I, side, p3, I, side), 0);
    EXPECT_BAD_ARGS(dBoxTouchesBox(p1, nullptr, side, p2, I, side), "dBoxTouchesBox");
}

TEST(Clipping, PolygonToPlane) {
    const dVector3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        // The side with a*x + b*y + c*z + d >= 0 is kept, so {1, 0, 0, -0.5} keeps x >= 0.5.
        dVector4 plane;
        // Only x and y are listed, as z stays 0. Order matters: the walk begins with the edge from
        // the last vertex to the first, so an uncut square comes out starting at (0, 1).
        std::vector<std::vector<double>> want; // starting from the last input vertex
    };
    const Case cases[] = {
        {"cut in half", {1, 0, 0, -0.5}, {{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}}},
        {"corner kept", {-1, -1, 0, 0.5}, {{0, 0.5}, {0, 0}, {0.5, 0}}},
        {"corner cut off", {1, 1, 0, -0.5}, {{0, 1}, {0, 0.5}, {0.5, 0}, {1, 0}, {1, 1}}},
        {"all in front", {0, 0, 1, 1}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {"all behind", {0, 0, 1, -1}, {}},
        {"edge on the plane is kept", {1, 0, 0, 0}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One plane adds at most one vertex to a convex polygon, so four inputs need room for
        // five, as when a corner is cut off.
        dVector3 out[5];
        // With -1 an unwritten count cannot pass for the empty result.
        int n = -1;
        dClipPolyToPlane(square, 4, out, n, c.plane);
        // Must stop the test on a mismatch, since the loop uses n to index the expected points.
        ASSERT_EQ(n, int(c.want.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(out[i][0], c.want[i][0], 1e-15) << i;
            EXPECT_NEAR(out[i][1], c.want[i][1], 1e-15) << i;
            EXPECT_EQ(out[i][2], 0);
        }
    }
}

TEST(Clipping, PolygonToCircle) {
    // All vertices within the radius: the same as the plane clip.
    const dVector3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const dVector4 plane = {1, 0, 0, 0};
    dVector3 a[5], b[5];
    int na = 0, nb = 0;
    dClipPolyToPlane(square, 4, a, na, plane);
    // The corners are sqrt(2), about 1.414, from the origin, so radius 1.5 drops none and the
    // results must match exactly.
    dClipPolyToCircle(square, 4, b, nb, plane, 1.5);
    ASSERT_EQ(na, nb);
    for (int i = 0; i < na; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a[i][k], b[i][k]);

    // Far vertices are dropped, and so are the crossings of edges that start
    // at them; the crossing of an edge starting near the origin stays.
    const dVector3 strip[4] = {{-1, -0.5, 0}, {2, -0.5, 0}, {2, 0.5, 0}, {-1, 0.5, 0}};
    // The corners at x = 2 are about 2.06 away and beyond the radius; those at x = -1 are within
    // it but behind the plane. The lower edge starts near and leaves its crossing (0, -0.5); the
    // upper edge starts far, so (0, 0.5) is lost.
    dClipPolyToCircle(strip, 4, b, nb, plane, 1.2);
    ASSERT_EQ(nb, 1);
    EXPECT_NEAR(b[0][0], 0, 1e-15);
    EXPECT_NEAR(b[0][1], -0.5, 1e-15);
}

TEST(Clipping, EdgeToPlane) {
    const dVector4 plane = {0, 0, 1, -1}; // front: z >= 1
    struct Case {
        const char* name;
        dVector3 p0, p1;
        // The expected return value; q0 and q1 are the endpoints after the call.
        bool kept;
        dVector3 q0, q1;
    };
    // In the crossing cases z runs between 3 and -1 and meets z = 1 halfway, at x = 1. A rejected
    // edge keeps its endpoints, and so does one that merely touches the plane with its start, even
    // though its other end lies behind.
    const Case cases[] = {
        {"behind", {0, 0, 0}, {1, 0, 0.5}, false, {0, 0, 0}, {1, 0, 0.5}},
        {"in front", {0, 0, 2}, {1, 0, 3}, true, {0, 0, 2}, {1, 0, 3}},
        {"crossing, end behind", {0, 0, 3}, {2, 0, -1}, true, {0, 0, 3}, {1, 0, 1}},
        {"crossing, start behind", {2, 0, -1}, {0, 0, 3}, true, {1, 0, 1}, {0, 0, 3}},
        {"touching, other end behind", {0, 0, 1}, {0, 0, 0}, true, {0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clip rewrites the endpoints in place, so it works on copies of the constant table
        // entries.
        dVector3 p0 = {c.p0[0], c.p0[1], c.p0[2]}, p1 = {c.p1[0], c.p1[1], c.p1[2]};
        EXPECT_EQ(dClipEdgeToPlane(p0, p1, plane), c.kept);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p0[k], c.q0[k], 1e-15);
            EXPECT_NEAR(p1[k], c.q1[k], 1e-15);
        }
    }
}

TEST(CollideSpheres, ClosedForm) {
    fx::Rng rng(41);
    for (int k = 0; k < 500; ++k) {
        dVector3 p1, p2;
        rng.vec(p1, -1, 1);
        rng.vec(p2, -1, 1);
        const double r1 = rng.uniform(0, 1), r2 = rng.uniform(0, 1);
        const double d = dist(p1, p2);
        dContactGeom c;
        const int n = dCollideSpheres(p1, r1, p2, r2, &c);
        SCOPED_TRACE(k);
        ASSERT_EQ(n, d <= r1 + r2 ? 1 : 0);
        // Without a contact c is not filled in, so there is nothing to compare.
        if (!n) continue;
        EXPECT_NEAR(c.depth, r1 + r2 - d, 1e-12);
        for (int i = 0; i < 3; ++i) {
            // The normal points from the second sphere towards the first.
            const double ni = (p1[i] - p2[i]) / d;
            EXPECT_NEAR(c.normal[i], ni, 1e-12);
            // Midway between the surface points on the line of centres.
            EXPECT_NEAR(c.pos[i], 0.5 * ((p1[i] - r1 * ni) + (p2[i] + r2 * ni)), 1e-12);
        }
    }

    dContactGeom c;
    const dVector3 a = {1, 2, 3}, b = {1, 2, 5};
    // Coincident centres give no direction, so the normal falls back to the x axis; the depth is
    // still the sum of the radii, 0.5 + 0.25.
    ASSERT_EQ(dCollideSpheres(a, 0.5, a, 0.25, &c), 1); // same centre
    EXPECT_EQ(c.normal[0], 1);
    EXPECT_EQ(c.normal[1], 0);
    EXPECT_EQ(c.normal[2], 0);
    EXPECT_EQ(c.depth, 0.75);
    // The centres are 2 apart and the radii add up to 2, which counts as a contact of depth 0.
    // Shrinking one radius by 0.0001 below ends it.
    ASSERT_EQ(dCollideSpheres(a, 1.5, b, 0.5, &c), 1); // just touching
    EXPECT_EQ(c.depth, 0);
    EXPECT_EQ(dCollideSpheres(a, 1.5, b, 0.4999, &c), 0);
}

namespace {
// A stand-in collider addressing its contacts the way real ones do.
dContactGeom* fakeCollider(int flags, dContactGeom* contact, int index, int skip) {
    // The failure messages expected below contain this function's name, so renaming it means
    // updating them.
    return SAFECONTACT(flags, contact, index, skip);
}
} // namespace

TEST(SafeContact, StridedAddressingAndRoom) {
    // The extra members make the stride larger than a bare dContactGeom, so plain array indexing
    // would miss the later records. geom comes first, so the stride leads from one geom to the
    // next.
    struct Wide {
        dContactGeom geom;
        double extra[3];
    } records[3];
    const int skip = int(sizeof(Wide));
    EXPECT_EQ(fakeCollider(3, &records[0].geom, 2, skip), &records[2].geom);
    // The added flag must change neither the address nor the room of 3 held in the count bits.
    EXPECT_EQ(fakeCollider(3 | CONTACTS_UNIMPORTANT, &records[0].geom, 1, skip), &records[1].geom);
    // Room for 2 allows indices 0 and 1. Index 2 is refused although the array has a third record,
    // because the limit comes from the flags.
    EXPECT_FATAL(fakeCollider(2, &records[0].geom, 2, skip), d_ERR_IASSERT,
                 "assertion \"Index >= 0 && Index < (Flags & NUMC_MASK)\" failed in fakeCollider() "
                 "[collision_util.h]");
    EXPECT_FATAL(fakeCollider(2, &records[0].geom, -1, skip), d_ERR_IASSERT,
                 "assertion \"Index >= 0 && Index < (Flags & NUMC_MASK)\" failed in fakeCollider() "
                 "[collision_util.h]");
}

TEST(InfiniteAABB, CoversEverything) {
    // Zeros make any bound left unwritten fail the checks.
    dReal aabb[6] = {0, 0, 0, 0, 0, 0};
    dInfiniteAABB(nullptr, aabb);
    for (int i = 0; i < 3; ++i) {
        // Bounds are stored as a minimum and maximum pair per axis, so axis i uses entries 2i and
        // 2i + 1.
        EXPECT_EQ(aabb[2 * i], -dInfinity);
        EXPECT_EQ(aabb[2 * i + 1], dInfinity);
    }
}
