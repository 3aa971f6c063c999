// Box-box contacts: the separating-axis search against a brute-force search
// over the 15 candidate axes, the face clipping against the geometry of
// resting boxes, and the contact reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/shapes.h"

namespace {

using fx::dist;
using fx::dot;

struct Result {
    int n = 0;
    dVector3 normal = {0, 0, 0, 0};
    dReal depth = 0;
    int code = 0;
    dContactGeom c[8];
};

Result boxBox(const fx::Box& a, const fx::Box& b, int flags) {
    Result r;
    r.n = dBoxBox(a.pos, a.R, a.side, b.pos, b.R, b.side, r.normal, &r.depth, &r.code, flags, r.c,
                  sizeof(dContactGeom));
    return r;
}

// The brute-force view of a pair: the least overlap over all candidate axes
// (negative: separated), which axis gives it, and the least overlap over
// the six face axes alone with the runner-up (for ties).
struct Brute {
    double least, leastFace, secondFace;
    int leastAxis, faceAxis;
};

Brute brute(const fx::Box& a, const fx::Box& b) {
    dReal axes[15][4];
    const int n = fx::candidateAxes(a, b, axes);
    Brute r{1e300, 1e300, 1e300, -1, -1};
    for (int i = 0; i < n; ++i) {
        const double o = fx::overlapAlong(a, b, axes[i]);
        if (o < r.least) {
            r.least = o;
            r.leastAxis = i;
        }
        if (i < 6) {
            if (o < r.leastFace) {
                r.secondFace = r.leastFace;
                r.leastFace = o;
                r.faceAxis = i;
            } else if (o < r.secondFace) {
                r.secondFace = o;
            }
        }
    }
    return r;
}

fx::Box axisBox(double x, double y, double z, double lx, double ly, double lz) {
    fx::Box b;
    fx::identity(b.R);
    b.pos[0] = x, b.pos[1] = y, b.pos[2] = z, b.pos[3] = 0;
    b.side[0] = lx, b.side[1] = ly, b.side[2] = lz, b.side[3] = 0;
    return b;
}

class BoxBox : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};

} // namespace

TEST_F(BoxBox, ContactExactlyWhenTheBoxesTouch) {
    fx::Rng rng(51);
    int touching = 0, faceSep = 0, edgeSep = 0, sepByB = 0;
    for (int k = 0; k < 5000; ++k) {
        const fx::Box a = fx::randomBox(rng, 1, 0.1, 1.5);
        fx::Box b = fx::randomBox(rng, 1, 0.1, 1.5);
        if (k % 10 == 0) std::copy(a.R, a.R + 12, b.R);
        const Brute br = brute(a, b);
        if (std::fabs(br.least) < 1e-7) continue; // too close to call
        SCOPED_TRACE(k);
        for (int flags : {4, 4 | int(CONTACTS_UNIMPORTANT)}) {
            const Result r = boxBox(a, b, flags);
            ASSERT_EQ(r.n > 0, br.least > 0) << "flags " << flags;
        }
        if (br.least > 0) {
            ++touching;
        } else if (br.leastAxis >= 6) {
            ++edgeSep;
        } else {
            ++faceSep;
            if (br.leastAxis >= 3) ++sepByB;
        }
    }
    // Every kind of separating axis occurred.
    EXPECT_GT(touching, 500);
    EXPECT_GT(faceSep, 500);
    EXPECT_GT(sepByB, 100);
    EXPECT_GT(edgeSep, 50);
}

TEST_F(BoxBox, OverlappingPairsAgainstBruteForceMinimumTranslation) {
    fx::Rng rng(52);
    int faceCases = 0, fullDepth = 0, edgeCases = 0;
    for (int k = 0; k < 3000; ++k) {
        const fx::Box a = fx::randomBox(rng, 0, 0.3, 2);
        fx::Box b = fx::randomBox(rng, 0.9, 0.3, 2);
        const Brute br = brute(a, b);
        if (br.least <= 1e-6) continue;
        SCOPED_TRACE(k);
        const Result r = boxBox(a, b, 8);
        ASSERT_GT(r.n, 0);
        ASSERT_GE(r.code, 1);
        ASSERT_LE(r.code, 15);
        EXPECT_NEAR(dot(r.normal, r.normal), 1, 1e-12);

        // The depth is the overlap along the reported normal, which points
        // from box 1 toward box 2.
        const dVector3 p = {b.pos[0] - a.pos[0], b.pos[1] - a.pos[1], b.pos[2] - a.pos[2], 0};
        EXPECT_GE(dot(r.normal, p), -1e-12);
        EXPECT_NEAR(r.depth, fx::overlapAlong(a, b, r.normal), 1e-9);
        // No axis is much better than the one taken.
        EXPECT_GE(br.least * 1.05 + 1e-9, r.depth);

        double deepest = -1;
        for (int i = 0; i < r.n; ++i) {
            EXPECT_GE(r.c[i].depth, 0);
            EXPECT_LE(r.c[i].depth, r.depth + 1e-9);
            deepest = std::fmax(deepest, r.c[i].depth);
        }

        if (r.code >= 7) {
            // Edge contact: between the two edges, so within the penetration
            // depth of both boxes.
            ++edgeCases;
            EXPECT_LE(a.distance(r.c[0].pos), r.depth + 1e-9);
            EXPECT_LE(b.distance(r.c[0].pos), r.depth + 1e-9);
            continue;
        }
        // Face contact: the face axis of least overlap, and the normal along it.
        ++faceCases;
        const fx::Box& ref = r.code <= 3 ? a : b;
        const fx::Box& inc = r.code <= 3 ? b : a;
        const int refAxis = (r.code - 1) % 3;
        const double toInc = r.code <= 3 ? 1 : -1; // the normal from ref toward inc
        dVector3 axis;
        fx::col(axis, ref.R, refAxis);
        EXPECT_NEAR(std::fabs(dot(axis, r.normal)), 1, 1e-12);

        // Each contact is a point of the incident box's surface over the
        // reference face, at its depth below that face.
        for (int i = 0; i < r.n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(inc.depth(r.c[i].pos), 0, 1e-9);
            double local[3];
            ref.local(r.c[i].pos, local);
            for (int j = 0; j < 3; ++j)
                if (j != refAxis) {
                    EXPECT_LE(std::fabs(local[j]), ref.side[j] / 2 + 1e-9);
                }
            const dVector3 rel = {r.c[i].pos[0] - ref.pos[0], r.c[i].pos[1] - ref.pos[1],
                                  r.c[i].pos[2] - ref.pos[2], 0};
            EXPECT_NEAR(r.c[i].depth, ref.side[refAxis] / 2 - toInc * dot(r.normal, rel), 1e-9);
        }

        if (br.secondFace - br.leastFace < 1e-9) continue; // two faces tie
        EXPECT_NEAR(r.depth, br.leastFace, 1e-9);

        // The incident box's deepest corner, when it lies over the
        // reference face, is a contact at the full penetration depth.
        int deepCorner = 0;
        double lowest = 1e300;
        for (int c = 0; c < 8; ++c) {
            dVector3 q;
            inc.corner(c, q);
            const double h = toInc * dot(r.normal, q);
            if (h < lowest) lowest = h, deepCorner = c;
        }
        dVector3 q;
        inc.corner(deepCorner, q);
        double local[3];
        ref.local(q, local);
        bool over = true;
        for (int i = 0; i < 3; ++i)
            if (i != refAxis && std::fabs(local[i]) > ref.side[i] / 2 - 1e-9) over = false;
        if (over) {
            ++fullDepth;
            EXPECT_NEAR(deepest, r.depth, 1e-9);
        }
    }
    EXPECT_GT(faceCases, 1000);
    EXPECT_GT(fullDepth, 300);
    EXPECT_GT(edgeCases, 20);
}

TEST_F(BoxBox, RestingFaceOnFace) {
    // A unit cube resting on a 4 x 4 x 1 slab, sunk 0.01 into it.
    const fx::Box slab = axisBox(0, 0, 0, 4, 4, 1);
    const fx::Box cube = axisBox(0.7, -0.3, 0.99, 1, 1, 1);
    const Result r = boxBox(slab, cube, 4);
    ASSERT_EQ(r.n, 4);
    EXPECT_NEAR(r.depth, 0.01, 1e-12);
    EXPECT_NEAR(r.normal[2], 1, 1e-15); // from the slab toward the cube
    std::vector<std::pair<double, double>> corners;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.c[i].depth, 0.01, 1e-12);
        EXPECT_GE(r.c[i].pos[2], 0.49 - 1e-12);
        EXPECT_LE(r.c[i].pos[2], 0.5 + 1e-12);
        corners.push_back({r.c[i].pos[0], r.c[i].pos[1]});
    }
    std::sort(corners.begin(), corners.end());
    const std::pair<double, double> want[4] = {{0.2, -0.8}, {0.2, 0.2}, {1.2, -0.8}, {1.2, 0.2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(corners[i].first, want[i].first, 1e-12);
        EXPECT_NEAR(corners[i].second, want[i].second, 1e-12);
    }

    // Through the dispatcher: contacts at a host's stride, normals toward
    // the first geom.
    dGeomID g1 = dCreateBox(nullptr, 4, 4, 1);
    dGeomID g2 = dCreateBox(nullptr, 1, 1, 1);
    dGeomSetPosition(g2, 0.7, -0.3, 0.99);
    struct Wide {
        dContactGeom geom;
        double tail;
    } wide[4];
    for (Wide& w : wide)
        w.tail = 42;
    ASSERT_EQ(dCollide(g1, g2, 4, &wide[0].geom, sizeof(Wide)), 4);
    for (const Wide& w : wide) {
        EXPECT_EQ(w.tail, 42);
        EXPECT_EQ(w.geom.g1, g1);
        EXPECT_EQ(w.geom.g2, g2);
        EXPECT_EQ(w.geom.side1, -1);
        EXPECT_EQ(w.geom.side2, -1);
        EXPECT_NEAR(w.geom.normal[2], -1, 1e-15);
        EXPECT_NEAR(w.geom.depth, 0.01, 1e-12);
    }
    dGeomDestroy(g1);
    dGeomDestroy(g2);
}

TEST_F(BoxBox, ReducedContactsKeepTheDeepestAndSpreadOut) {
    // A cube tilted about x sinks deepest along one edge.
    const fx::Box slab = axisBox(0, 0, 0, 4, 4, 1);
    fx::Box cube = axisBox(0, 0, 0.98, 1, 1, 1);
    fx::axisAngle(cube.R, 1, 0.3, 0, 0.02);
    const Result all = boxBox(slab, cube, 8);
    ASSERT_EQ(all.n, 4);
    int deepest = 0;
    for (int i = 1; i < 4; ++i)
        if (all.c[i].depth > all.c[deepest].depth) deepest = i;

    const Result one = boxBox(slab, cube, 1);
    ASSERT_EQ(one.n, 1);
    EXPECT_NEAR(one.c[0].depth, all.c[deepest].depth, 1e-15);
    EXPECT_LT(dist(one.c[0].pos, all.c[deepest].pos), 1e-15);

    // Two: the deepest and the one across the patch from it.
    const Result two = boxBox(slab, cube, 2);
    ASSERT_EQ(two.n, 2);
    EXPECT_LT(dist(two.c[0].pos, all.c[deepest].pos), 1e-15);
    int farthest = -1;
    double far = 0;
    for (int i = 0; i < 4; ++i) {
        const double d = dist(all.c[i].pos, all.c[deepest].pos);
        if (d > far) far = d, farthest = i;
    }
    EXPECT_LT(dist(two.c[1].pos, all.c[farthest].pos), 1e-15);

    // Any contacts will do: the first ones found, and the same normal and
    // depth as a full search.
    const Result any = boxBox(slab, cube, 2 | int(CONTACTS_UNIMPORTANT));
    ASSERT_EQ(any.n, 2);
    EXPECT_EQ(any.code, all.code);
    EXPECT_EQ(any.depth, all.depth);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(any.normal[i], all.normal[i]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(any.c[i].depth, 0);
        EXPECT_GE(slab.depth(any.c[i].pos), -1e-12);
    }
}

TEST_F(BoxBox, FlatBoxStandingOnItsEdgeReducesWithoutFailing) {
    // A box with no thickness meets the slab along a segment: the clipped
    // patch has no area, yet reducing it to two contacts keeps both ends.
    const fx::Box slab = axisBox(0, 0, 0, 4, 4, 1);
    const fx::Box card = axisBox(0, 0, 0.99, 1, 0, 1);
    const Result r = boxBox(slab, card, 2);
    ASSERT_EQ(r.n, 2);
    std::vector<double> xs = {r.c[0].pos[0], r.c[1].pos[0]};
    std::sort(xs.begin(), xs.end());
    EXPECT_NEAR(xs[0], -0.5, 1e-12);
    EXPECT_NEAR(xs[1], 0.5, 1e-12);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(r.c[i].pos[1], 0, 1e-12);
        EXPECT_NEAR(r.c[i].depth, 0.01, 1e-12);
    }
}

TEST_F(BoxBox, CrossedEdgesGiveOneContactBetweenThem) {
    // A unit cube turned so that one of its edges runs along y and points at
    // the slab cube's edge along x (at y = z = 0.5), sunk 0.01 past it.
    const fx::Box a = axisBox(0, 0, 0, 1, 1, 1);
    fx::Box b = axisBox(0, 0, 0, 1, 1, 1);
    dMatrix3 Ry, Rx;
    fx::axisAngle(Ry, 0, 1, 0, M_PI / 4);
    fx::axisAngle(Rx, 1, 0, 0, -M_PI / 4);
    fx::mul(b.R, Rx, Ry);
    const double s = std::sqrt(0.5), sink = 0.01;
    for (int i = 1; i < 3; ++i)
        b.pos[i] = 0.5 + s * (s - sink);

    const Result r = boxBox(a, b, 4);
    ASSERT_EQ(r.n, 1);
    EXPECT_GE(r.code, 7);
    EXPECT_LE(r.code, 15);
    EXPECT_NEAR(r.depth, sink, 1e-12);
    EXPECT_NEAR(r.normal[0], 0, 1e-12);
    EXPECT_NEAR(r.normal[1], s, 1e-12);
    EXPECT_NEAR(r.normal[2], s, 1e-12);
    // Midway between the two edges' closest points.
    EXPECT_NEAR(r.c[0].pos[0], 0, 1e-12);
    EXPECT_NEAR(r.c[0].pos[1], 0.5 - s * sink / 2, 1e-12);
    EXPECT_NEAR(r.c[0].pos[2], 0.5 - s * sink / 2, 1e-12);
    EXPECT_NEAR(r.c[0].depth, sink, 1e-12);
}

TEST_F(BoxBox, EdgeContactsLieOnBothBoxes) {
    // Pairs where an edge axis wins but the closest points of the two edges'
    // lines are off the edges: a grazing touch of two boxes of a falling pile,
    // a cube against a long bar whose edges are parallel to a hair (the
    // lines then have no closest point at all), and a point (a box of no
    // size) inside a box turned by quarter turns, whose edges' rounding lets
    // an edge axis win (the contact was 2.4 off the point, with depth 1.1).
    // The contact belongs within
    // the penetration depth of both boxes, like any edge contact; the
    // grazing edges only nearly meet, and their contact is allowed 2 mm more
    // (midway between the lines' closest points it was 21 mm off one box).
    struct Case {
        const char* what;
        dReal p1[3], R1[12], s1[3], p2[3], R2[12], s2[3];
        double slack;
    };
    const Case cases[] = {
        {"grazing pile boxes",
         {-1.612280039931465, 4.2301245279574564, 0.86106075479747479},
         {0.99847377972585605, 0.015179315751907067, 0.053100843432723345, 0, -0.015710765107546511,
          0.99983044147143385, 0.0096052156026435725, 0, -0.052946039131347593, -0.010424810806037415,
          0.99854295864522524, 0},
         {0.5, 0.5, 0.5},
         {-2.1271718118112997, 3.7630652801146969, 0.84018869972687871},
         {0.99958186742433575, 0.01952079040059846, 0.021331410141232448, 0, -0.016201711306629396,
          0.98915371356108639, -0.14598779229459155, 0, -0.02394984065112352, 0.14558114469411235,
          0.98905638638165505, 0},
         {0.5, 0.5, 0.5},
         2e-3},
        {"parallel edges of a cube and a long bar",
         {-2.8627450980392153, -2.8627450980392153, -2.8627450980392153},
         {-0.84850896892856098, 0, 0.52918099894817627, 0, 0.52918099894817627, 1.1102230246251565e-16,
          0.8485089689285612, 0, 0, 0.99999999999999978, 1.1102230246251565e-16, 0},
         {3.5686274509803924, 3.5686274509803924, 3.5686274509803924},
         {-4.6127412832837411, 0.86164644846265204, -4.8415655756466007},
         {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0},
         {10000, 3.5686274509803924, 3.5686274509803924},
         1e-9},
        {"a point inside a box",
         {-10, -10, -10},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         {0, 0, 0},
         {-9.9722285801480126, -9.9722285801480126, -10},
         {-1.1102230246251565e-16, 0, 1.0000000000000002, 0, 0.53478250145773887, -0.84498974912989566, 0, 0,
          0.84498974912989555, 0.53478250145773887, -1.3877787807814457e-16, 0},
         {9.3899443045700774, 2.9108110170138097, 3.5547417410543987},
         1e-9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::Box a, b;
        for (int i = 0; i < 3; ++i) {
            a.pos[i] = k.p1[i], a.side[i] = k.s1[i];
            b.pos[i] = k.p2[i], b.side[i] = k.s2[i];
        }
        a.pos[3] = b.pos[3] = a.side[3] = b.side[3] = 0;
        std::copy(k.R1, k.R1 + 12, a.R);
        std::copy(k.R2, k.R2 + 12, b.R);
        const Result r = boxBox(a, b, 4);
        ASSERT_EQ(r.n, 1);
        ASSERT_GE(r.code, 7);
        EXPECT_LE(a.distance(r.c[0].pos), r.depth + k.slack);
        EXPECT_LE(b.distance(r.c[0].pos), r.depth + k.slack);
    }

    // Plates, sticks and points against boxes in random poses: where an edge
    // axis wins, the edges of the flat box have no length or span it whole,
    // and their closest points can lie far apart across the other box.
    fx::Rng rng(16);
    int edgeContacts = 0;
    for (int k = 0; k < 3000; ++k) {
        SCOPED_TRACE(k);
        fx::Box a = fx::randomBox(rng, 0.5, 0.05, 6), b = fx::randomBox(rng, 0.5, 0.05, 6);
        for (int i = 0; i <= k % 3; ++i)
            b.side[(k / 3 + i) % 3] = 0;
        const Result r = k % 2 ? boxBox(a, b, 4) : boxBox(b, a, 4);
        if (r.n == 0 || r.code < 7) continue;
        ++edgeContacts;
        EXPECT_LE(a.distance(r.c[0].pos), r.depth + 1e-9);
        EXPECT_LE(b.distance(r.c[0].pos), r.depth + 1e-9);
    }
    EXPECT_GT(edgeContacts, 50);
}

TEST_F(BoxBox, ArgumentsAreChecked) {
    const fx::Box a = axisBox(0, 0, 0, 1, 1, 1);
    dVector3 n;
    dReal depth;
    int code;
    dContactGeom c;
    EXPECT_BAD_ARGS(
        dBoxBox(a.pos, a.R, a.side, a.pos, a.R, a.side, n, &depth, &code, 0, &c, sizeof c),
        "dBoxBox");
    EXPECT_BAD_ARGS(dBoxBox(a.pos, a.R, a.side, a.pos, a.R, a.side, n, &depth, &code, 1, &c, 8),
                    "dBoxBox");
    EXPECT_BAD_ARGS(
        dBoxBox(a.pos, a.R, a.side, a.pos, a.R, a.side, n, &depth, nullptr, 1, &c, sizeof c),
        "dBoxBox");
}
