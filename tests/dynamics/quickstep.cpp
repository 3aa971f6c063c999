// The iterative stepper: argument checks, convergence towards the exact
// stepper, friction bounded by the normal force, feedback, repeatability
// under the random seed, and no heap traffic once warm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures/host_loop.h"
#include "fixtures/reports.h"
#include "fixtures/steps.h"

namespace {

constexpr dReal kG = dReal(9.81);

class QuickStep : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        dRandSetSeed(0);
    }
    void TearDown() override { dCloseZARVO(); }
};

dBodyID makeBox(dWorldID w, dReal mass, dReal side, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, mass, side, side, side);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
}

// A frictional contact of body b against the static ground, made by hand.
dJointID groundContact(dWorldID w, dJointGroupID g, dBodyID b, const dReal* pos, dReal depth,
                       dReal mu, int extraMode = 0) {
    dContact c;
    std::memset(&c, 0, sizeof(c));
    c.surface.mode = dContactApprox1 | extraMode;
    c.surface.mu = mu;
    c.geom.pos[0] = pos[0];
    c.geom.pos[1] = pos[1];
    c.geom.pos[2] = pos[2];
    c.geom.normal[1] = 1;
    c.geom.depth = depth;
    c.fdir1[0] = 1;
    dJointID j = dJointCreateContact(w, g, &c);
    dJointAttach(j, b, nullptr);
    return j;
}

// Contacts at the corners of a box body (side s) that are at or just above
// the plane y = 0: what a box-plane collider would report.
int boxGroundContacts(dWorldID w, dJointGroupID g, dBodyID b, dReal s, dReal mu) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        const dReal h = s / 2;
        dVector3 p;
        dBodyGetRelPointPos(b, (i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h, p);
        if (p[1] < dReal(0.005)) {
            groundContact(w, g, b, p, -p[1], mu, dContactFDir1);
            ++n;
        }
    }
    return n;
}

double maxAbsDiff(const dReal* a, const dReal* b, int n) {
    double d = 0;
    for (int i = 0; i < n; ++i)
        d = std::fmax(d, std::fabs(double(a[i] - b[i])));
    return d;
}

// Feedback of contacts: a box resting on its four bottom corners is held by
// its weight, and each corner's torque on the box is its lever arm times its
// force, with and without warm starting.
TEST_F(QuickStep, ContactFeedbackCarriesTheWeightAtTheCorners) {
    for (dReal warm : {dReal(0), dReal(1)}) {
        SCOPED_TRACE(warm > 0 ? "warm start" : "no warm start");
        dWorldID w = dWorldCreate();
        dWorldSetGravity(w, 0, -kG, 0);
        dWorldSetQuickStepNumIterations(w, 100);
        dWorldSetQuickStepWarmStart(w, warm);
        dJointGroupID g = dJointGroupCreate(0);
        const dReal m = 4, side = dReal(0.4), h = side / 2;
        dBodyID b = makeBox(w, m, side, dReal(0.3), h, dReal(-0.2));
        dJointFeedback fb[4];
        dVector3 corner[4], centre;
        for (int i = 0; i < 200; ++i) {
            const dReal* c = dBodyGetPosition(b);
            for (int a = 0; a < 3; ++a)
                centre[a] = c[a];
            for (int k = 0; k < 4; ++k) {
                dBodyGetRelPointPos(b, (k & 1) ? h : -h, -h, (k & 2) ? h : -h, corner[k]);
                dJointSetFeedback(groundContact(w, g, b, corner[k], -corner[k][1], 1), &fb[k]);
            }
            dWorldQuickStep(w, dReal(0.01));
            dJointGroupEmpty(g);
        }
        dReal force[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            for (int a = 0; a < 3; ++a)
                force[a] += fb[k].f1[a];
            EXPECT_GT(fb[k].f1[1], 0);
            // t1 = (corner - centre) x f1, whatever the rows' directions.
            const dReal r[3] = {corner[k][0] - centre[0], corner[k][1] - centre[1],
                                corner[k][2] - centre[2]};
            const dReal* f = fb[k].f1;
            const dReal t[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2],
                                r[0] * f[1] - r[1] * f[0]};
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(fb[k].t1[a], t[a], 1e-9);
        }
        EXPECT_NEAR(force[0], 0, 1e-6);
        EXPECT_NEAR(force[1], m * kG, 1e-4 * m * kG);
        EXPECT_NEAR(force[2], 0, 1e-6);
        dJointGroupDestroy(g);
        dWorldDestroy(w);
    }
}

// ---- small scenes stepped from identical states by both steppers ----

// A world with bodies, their joints and a contact group.
struct Small {
    dWorldID w;
    dJointGroupID g;
    std::vector<dBodyID> b;
    std::vector<dJointID> balls; // ball joints, for the joint error
    explicit Small(int iterations) {
        w = dWorldCreate();
        dWorldSetGravity(w, 0, -kG, 0);
        dWorldSetQuickStepNumIterations(w, iterations);
        g = dJointGroupCreate(0);
    }
    ~Small() {
        dJointGroupDestroy(g);
        dWorldDestroy(w);
    }
    Small(const Small&) = delete;
    Small& operator=(const Small&) = delete;

    std::vector<dReal> state() const {
        std::vector<dReal> v;
        for (dBodyID body : b) {
            const dReal* l = dBodyGetLinearVel(body);
            const dReal* a = dBodyGetAngularVel(body);
            const dReal* p = dBodyGetPosition(body);
            v.insert(v.end(), {l[0], l[1], l[2], a[0], a[1], a[2], p[0], p[1], p[2]});
        }
        return v;
    }
    double velocityDiff(const Small& o) const {
        double d = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            d = std::fmax(d, maxAbsDiff(dBodyGetLinearVel(b[i]), dBodyGetLinearVel(o.b[i]), 3));
            d = std::fmax(d, maxAbsDiff(dBodyGetAngularVel(b[i]), dBodyGetAngularVel(o.b[i]), 3));
        }
        return d;
    }
    double jointError() const {
        double e = 0;
        for (dJointID joint : balls) {
            dVector3 a1, a2;
            dJointGetBallAnchor(joint, a1);
            dJointGetBallAnchor2(joint, a2);
            for (int k = 0; k < 3; ++k)
                e = std::fmax(e, std::fabs(double(a1[k] - a2[k])));
        }
        return e;
    }
};

// A swinging chain of four boxes on ball joints, the first tied to the
// world, moving and turning so that every row matters.
void buildChain(Small& s) {
    for (int i = 0; i < 4; ++i) {
        dBodyID body = makeBox(s.w, 1 + i, dReal(0.2), dReal(0.3) * (i + 1), dReal(-0.1) * i, 0);
        dBodySetLinearVel(body, 0, dReal(-0.5) * i, dReal(0.3));
        dBodySetAngularVel(body, dReal(0.2) * i, 1, dReal(-0.4));
        s.b.push_back(body);
    }
    for (int i = 0; i < 4; ++i) {
        dJointID joint = dJointCreateBall(s.w, nullptr);
        dJointAttach(joint, s.b[std::size_t(i)], i == 0 ? nullptr : s.b[std::size_t(i - 1)]);
        dJointSetBallAnchor(joint, dReal(0.3) * i + dReal(0.15), dReal(-0.1) * i + dReal(0.05), 0);
        s.balls.push_back(joint);
    }
}

// Two spheres stacked on the ground, sliding and spinning in different
// directions: one contact with the ground, one between them, friction rows
// at their normal-scaled bounds. Each contact has its own three rows, so the
// exact answer is unique.
void buildStackedSpheres(Small& s) {
    const dReal r = dReal(0.5);
    dBodyID lower = makeSphere(s.w, 2, r, 0, r - dReal(0.001), 0);
    dBodyID upper = makeSphere(s.w, 1, r, dReal(0.1), 3 * r - dReal(0.003), 0);
    dBodySetLinearVel(lower, 1, dReal(-0.2), dReal(0.3));
    dBodySetAngularVel(lower, dReal(0.5), dReal(0.4), -1);
    dBodySetLinearVel(upper, dReal(-0.4), dReal(-0.5), 0);
    dBodySetAngularVel(upper, 0, 2, dReal(0.7));
    s.b = {lower, upper};

    const dReal ground[3] = {0, 0, 0};
    groundContact(s.w, s.g, lower, ground, dReal(0.001), dReal(0.5));

    // Between the spheres: the normal points from the lower one (second
    // body) to the upper one (first body).
    const dReal* pl = dBodyGetPosition(lower);
    const dReal* pu = dBodyGetPosition(upper);
    dReal n[3] = {pu[0] - pl[0], pu[1] - pl[1], pu[2] - pl[2]};
    const dReal d = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    dContact c;
    std::memset(&c, 0, sizeof(c));
    c.surface.mode = dContactApprox1;
    c.surface.mu = dReal(0.8);
    for (int k = 0; k < 3; ++k) {
        n[k] /= d;
        c.geom.normal[k] = n[k];
        c.geom.pos[k] = pl[k] + n[k] * r;
    }
    c.geom.depth = 2 * r - d;
    dJointAttach(dJointCreateContact(s.w, s.g, &c), upper, lower);
}

} // namespace

TEST_F(QuickStep, RefusesBadArguments) {
    EXPECT_FATAL(dWorldQuickStep(nullptr, dReal(0.01)), d_ERR_UASSERT,
                 "bad world argument in dWorldQuickStep()");
    dWorldID w = dWorldCreate();
    for (dReal h : {dReal(0), dReal(-0.01), dReal(NAN)}) {
        SCOPED_TRACE(h);
        EXPECT_FATAL(dWorldQuickStep(w, h), d_ERR_UASSERT,
                     "stepsize must be > 0 in dWorldQuickStep()");
    }
    dWorldDestroy(w);
}

// One step from the same state: the iterative answer approaches the exact
// one as the sweeps grow, for equality rows (ball joints) and for contacts
// whose friction rows sit at their normal-scaled bounds.
TEST_F(QuickStep, ApproachesTheDirectStepper) {
    struct Case {
        const char* name;
        void (*build)(Small&);
    } cases[] = {{"ball-joint chain", buildChain}, {"stacked spheres", buildStackedSpheres}};
    const int sweeps[] = {10, 40, 160, 2000};
    const dReal h = dReal(0.01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Small exact(20);
        c.build(exact);
        dWorldStep(exact.w, h);
        std::vector<double> velErr, jointErr;
        for (int n : sweeps) {
            Small s(n);
            c.build(s);
            dWorldQuickStep(s.w, h);
            velErr.push_back(s.velocityDiff(exact));
            jointErr.push_back(std::fabs(s.jointError() - exact.jointError()));
        }
        for (std::size_t i = 1; i < velErr.size(); ++i) // until rounding is all that is left
            EXPECT_TRUE(velErr[i] < velErr[i - 1] || velErr[i] < 1e-12)
                << sweeps[i] << " sweeps: " << velErr[i] << " after " << velErr[i - 1];
        EXPECT_GT(velErr[0], 1e-6); // few sweeps are visibly approximate
        EXPECT_LT(velErr.back(), 1e-9);
        EXPECT_LE(jointErr.back(), jointErr.front());
        EXPECT_LT(jointErr.back(), 1e-12);
    }
}

// A block on a plane under gravity tilted by theta slides with acceleration
// g (sin theta - mu cos theta) when tan theta > mu and sticks otherwise: the
// friction rows are bounded by mu times their normal force, not by mu.
TEST_F(QuickStep, FrictionFollowsTheNormalForce) {
    struct Case {
        const char* name;
        double tanTheta, mu;
    } cases[] = {{"slides", 0.7, 0.5}, {"sticks", 0.3, 0.5}, {"slides fast", 0.9, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double theta = std::atan(c.tanTheta);
        const double a = c.tanTheta > c.mu ? kG * (std::sin(theta) - c.mu * std::cos(theta)) : 0;
        dWorldID w = dWorldCreate();
        dWorldSetGravity(w, dReal(kG * std::sin(theta)), dReal(-kG * std::cos(theta)), 0);
        dJointGroupID g = dJointGroupCreate(0);
        dBodyID b = makeBox(w, 5, 1, 0, dReal(0.5), 0);
        const dReal h = dReal(1) / 60;
        for (int i = 0; i < 60; ++i) {
            boxGroundContacts(w, g, b, 1, dReal(c.mu));
            dWorldQuickStep(w, h);
            dJointGroupEmpty(g);
        }
        const dReal* v = dBodyGetLinearVel(b);
        EXPECT_NEAR(v[0], a * 1.0, 0.02 + 0.02 * a);
        EXPECT_NEAR(v[1], 0, 0.01);
        EXPECT_NEAR(dBodyGetPosition(b)[1], 0.5, 0.01);
        dJointGroupDestroy(g);
        dWorldDestroy(w);
    }
}

// A contact whose normal row ends with a zero multiplier (the body leaves the
// surface) cannot transmit friction, however large mu is.
TEST_F(QuickStep, SeparatingContactHasNoFriction) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    dJointGroupID g = dJointGroupCreate(0);
    dBodyID b = makeBox(w, 1, 1, 0, dReal(0.5), 0);
    dBodySetLinearVel(b, 1, 5, 0);
    boxGroundContacts(w, g, b, 1, 10);
    const dReal h = dReal(0.01);
    dWorldQuickStep(w, h);
    const dReal* v = dBodyGetLinearVel(b);
    EXPECT_EQ(v[0], 1);
    EXPECT_DOUBLE_EQ(v[1], 5 - kG * h);
    EXPECT_EQ(v[2], 0);
    dJointGroupDestroy(g);
    dWorldDestroy(w);
}

// A thin rod hanging from a ball joint at one end swings, for small angles,
// with the compound pendulum's period 2 pi sqrt(I / (m g d)): I = m (L^2 +
// w^2) / 12 + m d^2 about the pivot, d = L / 2. The rod's own inertia and the
// angular part of the joint rows decide the period.
TEST_F(QuickStep, CompoundPendulumPeriod) {
    const double L = 1, w = 0.02, angle = 0.05;
    dWorldID world = dWorldCreate();
    dWorldSetGravity(world, 0, -kG, 0);
    dBodyID rod = dBodyCreate(world);
    dMass m;
    dMassSetBox(&m, 1000, dReal(w), dReal(L), dReal(w));
    dBodySetMass(rod, &m);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, dReal(angle));
    dBodySetRotation(rod, R);
    dBodySetPosition(rod, dReal(L / 2 * std::sin(angle)), dReal(-L / 2 * std::cos(angle)), 0);
    dJointID j = dJointCreateBall(world, nullptr);
    dJointAttach(j, rod, nullptr);
    dJointSetBallAnchor(j, 0, 0, 0);

    const double h = 1.0 / 600;
    std::vector<double> crossings; // times the centre passes x = 0 going left
    double prevX = dBodyGetPosition(rod)[0];
    for (int i = 1; i <= 6000 && crossings.size() < 4; ++i) {
        dWorldQuickStep(world, dReal(h));
        const double x = dBodyGetPosition(rod)[0];
        if (prevX > 0 && x <= 0) crossings.push_back((i - 1) * h + h * prevX / (prevX - x));
        prevX = x;
    }
    ASSERT_EQ(crossings.size(), 4u);
    const double measured = (crossings.back() - crossings.front()) / 3;
    const double d = L / 2;
    const double I = (L * L + w * w) / 12 + d * d; // per unit mass
    const double expected = 2 * M_PI * std::sqrt(I / (kG * d));
    EXPECT_NEAR(measured, expected, 0.002 * expected);
    dWorldDestroy(world);
}

// Joint rows only exchange forces inside the island: a free-floating,
// spinning chain keeps its total linear momentum to rounding, and its angular
// momentum up to the small drift of the anchors between steps.
TEST_F(QuickStep, FreeChainConservesMomentum) {
    dWorldID w = dWorldCreate();
    std::vector<dBodyID> b;
    for (int i = 0; i < 5; ++i) {
        dBodyID x = makeSphere(w, 1 + i, dReal(0.1), dReal(0.2) * i, dReal(0.05) * i * i, 0);
        dBodySetLinearVel(x, dReal(0.3) * i, dReal(-0.2) * i * i, dReal(0.5));
        dBodySetAngularVel(x, 1, dReal(2 - i), 3);
        b.push_back(x);
    }
    for (std::size_t k = 1; k < b.size(); ++k) {
        dJointID j = dJointCreateBall(w, nullptr);
        dJointAttach(j, b[k - 1], b[k]);
        const dReal* p = dBodyGetPosition(b[k - 1]);
        const dReal* q = dBodyGetPosition(b[k]);
        dJointSetBallAnchor(j, (p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2);
    }
    // Spheres: the spin part of the angular momentum is I w with a scalar I.
    auto momenta = [&](double P[3], double L[3]) {
        for (int k = 0; k < 3; ++k)
            P[k] = L[k] = 0;
        for (dBodyID x : b) {
            dMass m;
            dBodyGetMass(x, &m);
            const dReal* p = dBodyGetPosition(x);
            const dReal* v = dBodyGetLinearVel(x);
            const dReal* a = dBodyGetAngularVel(x);
            for (int k = 0; k < 3; ++k) {
                const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                P[k] += m.mass * v[k];
                L[k] += m.mass * (p[k1] * v[k2] - p[k2] * v[k1]) + m.I[0] * a[k];
            }
        }
    };
    double P0[3], L0[3], P[3], L[3];
    momenta(P0, L0);
    for (int i = 0; i < 100; ++i)
        dWorldQuickStep(w, dReal(0.01));
    momenta(P, L);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(P[k], P0[k], 1e-12);
        EXPECT_NEAR(L[k], L0[k], 1e-3 * std::fabs(L0[2]));
    }
    dWorldDestroy(w);
}

// Feedback: a body hanging still from the world on a ball joint at its
// centre is held by exactly its weight; between two bodies the joint carries
// the lower one's weight, opposite on each. A joint with one body leaves f2
// and t2 alone.
TEST_F(QuickStep, FeedbackCarriesTheWeight) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    const dReal m1 = 3, m2 = 2;
    dBodyID upper = makeSphere(w, m1, dReal(0.1), 0, 0, 0);
    dBodyID lower = makeSphere(w, m2, dReal(0.1), 0, -1, 0);
    dJointID top = dJointCreateBall(w, nullptr);
    dJointAttach(top, upper, nullptr);
    dJointSetBallAnchor(top, 0, 0, 0);
    dJointID link = dJointCreateBall(w, nullptr);
    dJointAttach(link, upper, lower);
    dJointSetBallAnchor(link, 0, -1, 0);

    dJointFeedback fbTop, fbLink;
    std::memset(&fbTop, 0, sizeof(fbTop));
    std::memset(&fbLink, 0, sizeof(fbLink));
    for (int k = 0; k < 3; ++k)
        fbTop.f2[k] = fbTop.t2[k] = 77;
    dJointSetFeedback(top, &fbTop);
    dJointSetFeedback(link, &fbLink);

    dWorldSetQuickStepNumIterations(w, 200);
    for (int i = 0; i < 10; ++i)
        dWorldQuickStep(w, dReal(0.01));

    const double tol = 1e-6;
    EXPECT_NEAR(fbTop.f1[1], (m1 + m2) * kG, tol);
    EXPECT_NEAR(fbLink.f1[1], -m2 * kG, tol);
    EXPECT_NEAR(fbLink.f2[1], m2 * kG, tol);
    for (int k : {0, 2}) {
        EXPECT_NEAR(fbTop.f1[k], 0, tol);
        EXPECT_NEAR(fbLink.f1[k], 0, tol);
        EXPECT_NEAR(fbLink.f2[k], 0, tol);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(fbTop.t1[k], 0, tol);
        EXPECT_EQ(fbTop.f2[k], 77);
        EXPECT_EQ(fbTop.t2[k], 77);
    }
    dWorldDestroy(w);
}

// Without sweeps the multipliers stay zero: a jointed body moves exactly as
// an unconstrained one.
TEST_F(QuickStep, ZeroIterationsLeaveBodiesUnconstrained) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    dWorldSetQuickStepNumIterations(w, 0);
    dBodyID held = makeBox(w, 2, dReal(0.3), 1, 0, 0);
    dBodyID free = makeBox(w, 2, dReal(0.3), 1, 0, 0);
    for (dBodyID b : {held, free}) {
        dBodySetLinearVel(b, dReal(0.1), dReal(0.2), dReal(0.3));
        dBodySetAngularVel(b, dReal(0.5), dReal(-0.1), dReal(0.2));
    }
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, held, nullptr);
    dJointSetBallAnchor(j, 0, 0, 0);
    for (int i = 0; i < 5; ++i)
        dWorldQuickStep(w, dReal(0.02));
    EXPECT_EQ(maxAbsDiff(dBodyGetPosition(held), dBodyGetPosition(free), 3), 0);
    EXPECT_EQ(maxAbsDiff(dBodyGetLinearVel(held), dBodyGetLinearVel(free), 3), 0);
    EXPECT_EQ(maxAbsDiff(dBodyGetQuaternion(held), dBodyGetQuaternion(free), 4), 0);
    dWorldDestroy(w);
}

// Rows are reshuffled with the library's generator: the same seed repeats a
// run to the last bit, another seed changes it; a single row is never
// shuffled and leaves the generator alone.
TEST_F(QuickStep, RepeatsExactlyForTheSameSeed) {
    auto run = [](unsigned long seed) {
        dRandSetSeed(seed);
        Small s(20);
        buildChain(s);
        for (int i = 0; i < 50; ++i)
            dWorldQuickStep(s.w, dReal(0.01));
        return s.state();
    };
    const std::vector<dReal> a = run(7), b = run(7), c = run(8);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(dReal) * a.size()), 0);
    EXPECT_NE(std::memcmp(a.data(), c.data(), sizeof(dReal) * a.size()), 0);

    dWorldID w = dWorldCreate();
    dJointGroupID g = dJointGroupCreate(0);
    dBodyID body = makeBox(w, 1, 1, 0, dReal(0.5), 0);
    const dReal p[3] = {0, 0, 0};
    groundContact(w, g, body, p, 0, 0); // frictionless: one row
    dRandSetSeed(123);
    dWorldQuickStep(w, dReal(0.01));
    EXPECT_EQ(dRandGetSeed(), 123u);
    dJointGroupEmpty(g);
    groundContact(w, g, body, p, 0, 1); // with friction: three rows
    dWorldQuickStep(w, dReal(0.01));
    EXPECT_NE(dRandGetSeed(), 123u);
    dJointGroupDestroy(g);
    dWorldDestroy(w);
}

// A row whose Jacobian is zero (a degenerate contact normal) with no mixing
// has a zero diagonal; it must stay inert rather than fill the island with
// NaN.
TEST_F(QuickStep, DegenerateRowStaysInert) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    dWorldSetCFM(w, 0);
    dJointGroupID g = dJointGroupCreate(0);
    dBodyID b = makeBox(w, 1, 1, 0, dReal(0.5), 0);
    dContact c;
    std::memset(&c, 0, sizeof(c));
    c.geom.pos[0] = c.geom.pos[1] = c.geom.pos[2] = 0; // normal left zero
    c.geom.pos[1] = dBodyGetPosition(b)[1];            // at the centre: no angular part
    dJointAttach(dJointCreateContact(w, g, &c), b, nullptr);
    {
        zt::CatchReports reports; // a NaN orientation would be a fatal report
        EXPECT_NO_THROW(dWorldQuickStep(w, dReal(0.01)));
    }
    const dReal* v = dBodyGetLinearVel(b);
    EXPECT_EQ(v[0], 0);
    EXPECT_DOUBLE_EQ(v[1], -kG * 0.01);
    EXPECT_EQ(v[2], 0);
    dJointGroupDestroy(g);
    dWorldDestroy(w);
}

// Three capsules lying in a hinged row on the ground, at the defaults: nothing
// pushes them, so they must stay put. A contact lost for a single frame
// drops a capsule end at g h = 0.16 m/s, and the energy that used to appear
// from the solver set the row moving at over 0.1 m/s; resting, the speeds
// stay at rounding level. The bounds (1 mm/s, 0.01 rad/s, i.e. 2 mm/s at a
// capsule's end) sit far between the two. Several seeds: the rows are
// reshuffled with the generator.
TEST_F(QuickStep, RestingHingedChainStaysStill) {
    for (unsigned long seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(seed);
        dRandSetSeed(seed);
        HostLoop h;
        restingHingedChain(h);
        dReal speed = 0, spin = 0;
        for (int i = 0; i < 20 * 60; ++i) {
            h.frame();
            speed = std::fmax(speed, h.maxSpeed());
            spin = std::fmax(spin, h.maxSpin());
        }
        EXPECT_LT(speed, 1e-3);
        EXPECT_LT(spin, 1e-2);
        EXPECT_EQ(h.lastContacts, 6); // both caps of every capsule still touch
        EXPECT_NEAR(dBodyGetPosition(h.bodies.back())[0], 0.8, 1e-4);
    }
}

namespace {
long gAllocs = 0;
void* countingAlloc(size_t n) {
    ++gAllocs;
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t, size_t n) {
    ++gAllocs;
    return std::realloc(p, n);
}
} // namespace

// Once the world's scratch has grown, stepping the same scene takes nothing
// from the allocator.
TEST_F(QuickStep, NoAllocationOnceWarm) {
    Small s(20);
    buildChain(s);
    for (int i = 0; i < 3; ++i)
        dWorldQuickStep(s.w, dReal(0.01));
    dAllocFunction* oldAlloc = dGetAllocHandler();
    dReallocFunction* oldRealloc = dGetReallocHandler();
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    gAllocs = 0;
    for (int i = 0; i < 20; ++i)
        dWorldQuickStep(s.w, dReal(0.01));
    const long n = gAllocs;
    dSetAllocHandler(oldAlloc);
    dSetReallocHandler(oldRealloc);
    EXPECT_EQ(n, 0);
}

// A motor driving a hinge into its stop pushes the bodies while the joint
// writes its rows (the motor is not a row at a stop); the rows, written
// before and after, must see that push: the stop holds the hinge still, as
// under the direct stepper.
TEST_F(QuickStep, MotorPushAtAStopIsSeenByEveryRow) {
    for (bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "iterative" : "direct");
        dWorldID w = dWorldCreate();
        dWorldSetQuickStepNumIterations(w, 200);
        dBodyID a = makeBox(w, 1, dReal(0.2), 0, 0, 0);
        dBodyID b = makeBox(w, 2, dReal(0.2), dReal(0.5), 0, 0);
        // A ball joint written before the hinge shares the pushed body.
        dJointID ball = dJointCreateBall(w, nullptr);
        dJointAttach(ball, a, nullptr);
        dJointSetBallAnchor(ball, 0, 0, 0);
        dJointID h = dJointCreateHinge(w, nullptr);
        dJointAttach(h, b, a);
        dJointSetHingeAnchor(h, dReal(0.25), 0, 0);
        dJointSetHingeAxis(h, 0, 0, 1);
        dJointSetHingeParam(h, dParamLoStop, 0);
        dJointSetHingeParam(h, dParamHiStop, 1);
        dJointSetHingeParam(h, dParamVel, -1); // into the low stop
        dJointSetHingeParam(h, dParamFMax, 50);
        for (int i = 0; i < 5; ++i) {
            if (quick)
                dWorldQuickStep(w, dReal(0.01));
            else
                dWorldStep(w, dReal(0.01));
        }
        EXPECT_NEAR(dJointGetHingeAngleRate(h), 0, 1e-6);
        EXPECT_NEAR(dJointGetHingeAngle(h), 0, 1e-6);
        dWorldDestroy(w);
    }
}
