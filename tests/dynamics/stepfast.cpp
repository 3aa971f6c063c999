// The fast iterative stepper: the sub-step integration to the last bit, a
// one-joint island against the direct stepper, closed-form mechanics
// (pendulum period, static load), convergence with the number of sub-steps,
// the auto-enable depth, huge islands on a small stack, and no heap traffic
// once a scene is warm.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zarvo/contact.h>
#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

#include "fixtures/alloc_counter.h"
#include "fixtures/reports.h"
#include "fixtures/steps.h"

namespace {

constexpr dReal kPi = 3.141592653589793;

// Restores the process-wide settings this stepper depends on.
class StepFast : public ::testing::Test {
  protected:
    void SetUp() override {
        seed_ = dRandGetSeed();
        depth_ = dWorldGetAutoEnableDepthSF1(nullptr);
    }
    void TearDown() override {
        dRandSetSeed(seed_);
        dWorldSetAutoEnableDepthSF1(nullptr, depth_);
    }

  private:
    unsigned long seed_ = 0;
    int depth_ = 0;
};

} // namespace

TEST_F(StepFast, BadArgumentsAreRefused) {
    World W;
    EXPECT_FATAL(dWorldStepFast1(nullptr, 0.01, 5), d_ERR_UASSERT,
                 "bad world argument in dWorldStepFast1()");
    for (dReal h : {0.0, -0.01, std::nan("")})
        EXPECT_FATAL(dWorldStepFast1(W.w, h, 5), d_ERR_UASSERT,
                     "stepsize must be > 0 in dWorldStepFast1()");
}

TEST_F(StepFast, AutoEnableDepthIsOneProcessWideValue) {
    EXPECT_EQ(dWorldGetAutoEnableDepthSF1(nullptr), 2); // initial value
    World A, B;
    dWorldSetAutoEnableDepthSF1(A.w, 7);
    EXPECT_EQ(dWorldGetAutoEnableDepthSF1(B.w), 7);
    dWorldSetAutoEnableDepthSF1(nullptr, -5);
    EXPECT_EQ(dWorldGetAutoEnableDepthSF1(A.w), 0);
}

// A free body under gravity and a force renewed every step takes N
// sub-steps of h / N, each the integrator's own recurrence: the force over
// the sub-step changes the velocity, then the body moves with it and the
// orientation takes a first-order quaternion step.
TEST_F(StepFast, FreeBodyFollowsTheSubStepRecurrenceToTheLastBit) {
    for (int N : {1, 3, 10}) {
        SCOPED_TRACE(N);
        World W;
        const dReal g[3] = {0.25, -1.5, -9.81};
        dWorldSetGravity(W.w, g[0], g[1], g[2]);
        const dReal mass = 2.5, h = 0.01;
        dBodyID b = makeSphere(W.w, mass, 0.3, 1, 2, 3);
        dBodySetLinearVel(b, 0.5, -0.25, 4);
        dBodySetAngularVel(b, 0.3, -0.2, 0.7);
        dBodySetGyroscopicMode(b, 0);

        const dReal fext[3] = {1.5, 0, -0.75};
        const dReal invMass = 1 / mass, hs = h / N;
        dReal p[3] = {1, 2, 3}, v[3] = {0.5, -0.25, 4};
        const dReal w[3] = {0.3, -0.2, 0.7};
        dReal q[4] = {1, 0, 0, 0};
        dMatrix3 R;
        for (int step = 0; step < 20; ++step) {
            dBodyAddForce(b, fext[0], fext[1], fext[2]);
            dWorldStepFast1(W.w, h, N);
            for (int s = 0; s < N; ++s) {
                for (int k = 0; k < 3; ++k) {
                    const dReal f = fext[k] + g[k] * mass;
                    v[k] += invMass * (f * hs);
                    p[k] += hs * v[k];
                }
                dReal dq[4];
                dDQfromW(dq, w, q);
                for (int k = 0; k < 4; ++k)
                    q[k] += hs * dq[k];
                dSafeNormalize4(q);
            }
            dRfromQ(R, q);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(dBodyGetPosition(b)[k], p[k]) << "step " << step << " axis " << k;
                ASSERT_EQ(dBodyGetLinearVel(b)[k], v[k]);
                ASSERT_EQ(dBodyGetAngularVel(b)[k], w[k]);
                ASSERT_EQ(dBodyGetForce(b)[k], 0); // consumed by the step
                ASSERT_EQ(dBodyGetTorque(b)[k], 0);
            }
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(dBodyGetQuaternion(b)[k], q[k]);
            for (int k = 0; k < 12; ++k)
                ASSERT_EQ(dBodyGetRotation(b)[k], R[k]);
        }
        // Semi-implicit Euler of uniform acceleration over 20 N sub-steps.
        const dReal n = 20 * N, p0[3] = {1, 2, 3}, v0[3] = {0.5, -0.25, 4};
        for (int k = 0; k < 3; ++k) {
            const dReal a = fext[k] / mass + g[k];
            EXPECT_NEAR(dBodyGetPosition(b)[k],
                        p0[k] + n * hs * v0[k] + a * hs * hs * n * (n + 1) / 2, 1e-12);
        }
    }
}

// No sub-step: nothing moves, joints or not, and the accumulated forces
// are dropped.
TEST_F(StepFast, NoSubStepLeavesTheStateAndClearsTheForces) {
    for (int N : {0, -3}) {
        SCOPED_TRACE(N);
        World W;
        dWorldSetGravity(W.w, 0, 0, -9.81);
        dBodyID a = makeSphere(W.w, 1, 0.1, 1, 0, 0);
        dBodyID b = makeSphere(W.w, 1, 0.1, 2, 0, 0);
        ball(W.w, a, nullptr, 0, 0, 0);
        ball(W.w, a, b, 1.5, 0, 0);
        dBodySetLinearVel(b, 0, 1, 0);
        dBodyAddForce(a, 3, 4, 5);
        dBodyAddTorque(b, 1, 2, 3);
        dWorldStepFast1(W.w, 0.01, N);
        for (dBodyID x : {a, b})
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(dBodyGetForce(x)[k], 0);
                EXPECT_EQ(dBodyGetTorque(x)[k], 0);
            }
        EXPECT_EQ(dBodyGetPosition(a)[0], 1);
        EXPECT_EQ(dBodyGetPosition(b)[0], 2);
        EXPECT_EQ(dBodyGetLinearVel(b)[1], 1);
        EXPECT_EQ(dBodyGetLinearVel(a)[2], 0);
    }
}

// With one joint and one sub-step the stepper solves exactly the system
// the direct stepper solves for that island, so both land on the same
// state (up to rounding in the order of the products).
TEST_F(StepFast, OneJointInOneSubStepIsTheDirectStep) {
    struct Scene {
        World W;
        dBodyID a, b;
        dJointID j;
        dJointFeedback fb;
        explicit Scene(bool twoBodies) {
            dWorldSetGravity(W.w, 0.3, 0, -9.81);
            a = dBodyCreate(W.w);
            dMass m;
            dMassSetBoxTotal(&m, 2, 0.3, 0.5, 0.7);
            dBodySetMass(a, &m);
            dBodySetPosition(a, 0.2, 0.1, -0.9);
            dQuaternion q = {0.9, 0.1, -0.3, 0.2};
            dNormalize4(q);
            dBodySetQuaternion(a, q);
            dBodySetLinearVel(a, 0.4, -0.2, 0.1);
            dBodySetAngularVel(a, 1.5, -0.5, 2.0); // gyroscopic torque matters
            b = nullptr;
            if (twoBodies) {
                b = makeSphere(W.w, 0.7, 0.2, 0.5, -0.3, 0.4);
                dBodySetAngularVel(b, -0.3, 0.2, 0.1);
                dBodyAddForce(b, 1, 2, -3);
            }
            dBodyAddTorque(a, 0.2, 0.1, -0.4);
            j = dJointCreateHinge(W.w, nullptr);
            dJointAttach(j, a, b);
            dJointSetHingeAnchor(j, 0.3, 0, 0);
            dJointSetHingeAxis(j, 0.2, 1, 0.1);
            dJointSetFeedback(j, &fb);
        }
    };
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        Scene direct(two), fast(two);
        dWorldStep(direct.W.w, 0.01);
        dWorldStepFast1(fast.W.w, 0.01, 1);
        auto near = [](const dReal* x, const dReal* y, int n, dReal tol) {
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(x[k], y[k], tol) << k;
        };
        for (int i = 0; i < (two ? 2 : 1); ++i) {
            dBodyID d = i ? direct.b : direct.a, f = i ? fast.b : fast.a;
            near(dBodyGetPosition(d), dBodyGetPosition(f), 3, 1e-13);
            near(dBodyGetQuaternion(d), dBodyGetQuaternion(f), 4, 1e-13);
            near(dBodyGetLinearVel(d), dBodyGetLinearVel(f), 3, 1e-11);
            near(dBodyGetAngularVel(d), dBodyGetAngularVel(f), 3, 1e-11);
        }
        near(direct.fb.f1, fast.fb.f1, 3, 1e-9);
        near(direct.fb.t1, fast.fb.t1, 3, 1e-9);
        if (two) {
            near(direct.fb.f2, fast.fb.f2, 3, 1e-9);
            near(direct.fb.t2, fast.fb.t2, 3, 1e-9);
        }
        // The hinge held: the velocity did change.
        EXPECT_GT(std::fabs(dBodyGetLinearVel(fast.a)[2] - 0.1), 1e-3);
    }
}

// A body hanging at rest from the static environment: the joint carries its
// weight, with no torque about the centre below the anchor. A joint with one
// body leaves the second body's feedback alone. (No constraint force mixing,
// which would let the joint give a little.)
TEST_F(StepFast, HangingBodyFeedbackIsItsWeight) {
    World W;
    const dReal g = 9.81, mass = 1.7;
    dWorldSetGravity(W.w, 0, 0, -g);
    dWorldSetCFM(W.w, 0);
    dBodyID b = makeSphere(W.w, mass, 0.1, 0, 0, -1);
    dJointID j = ball(W.w, b, nullptr, 0, 0, 0);
    dJointFeedback fb;
    for (int k = 0; k < 3; ++k)
        fb.f2[k] = fb.t2[k] = 123;
    dJointSetFeedback(j, &fb);
    for (int i = 0; i < 10; ++i)
        dWorldStepFast1(W.w, 0.01, 4);
    EXPECT_NEAR(fb.f1[0], 0, 1e-9);
    EXPECT_NEAR(fb.f1[1], 0, 1e-9);
    EXPECT_NEAR(fb.f1[2], mass * g, 1e-9);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(fb.t1[k], 0, 1e-9);
        EXPECT_EQ(fb.f2[k], 123);
        EXPECT_EQ(fb.t2[k], 123);
    }
    EXPECT_NEAR(dBodyGetPosition(b)[2], -1, 1e-9);
}

// A small-angle pendulum on a ball joint swings with period 2 pi sqrt(L / g)
// once the step is divided finely enough.
TEST_F(StepFast, BallPendulumHasTheSmallAnglePeriod) {
    World W;
    const dReal g = 9.81, L = 1, theta0 = 0.05, h = 0.01;
    dWorldSetGravity(W.w, 0, 0, -g);
    dBodyID b = makeSphere(W.w, 1, 0.01, L * std::sin(theta0), 0, -L * std::cos(theta0));
    dJointID j = ball(W.w, b, nullptr, 0, 0, 0);

    std::vector<dReal> crossings; // times x goes from negative to positive
    dReal prev = dBodyGetPosition(b)[0];
    dReal worst = 0;
    for (int i = 1; i <= 600; ++i) {
        dWorldStepFast1(W.w, h, 10);
        const dReal x = dBodyGetPosition(b)[0];
        if (prev < 0 && x >= 0) crossings.push_back(h * (i - 1) + h * (-prev / (x - prev)));
        prev = x;
        worst = std::max(worst, ballSeparation(j));
    }
    ASSERT_GE(crossings.size(), 2u);
    const dReal period = crossings[1] - crossings[0];
    const dReal expected = 2 * kPi * std::sqrt(L / g);
    EXPECT_NEAR(period / expected, 1, 0.01) << period << " vs " << expected;
    EXPECT_LT(worst, 1e-3);
}

// A disabled joint is still honoured by this stepper (the direct stepper
// would let the body fall).
TEST_F(StepFast, DisabledJointStillConstrains) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    dBodyID b = makeSphere(W.w, 1, 0.1, 1, 0, 0);
    dJointID j = ball(W.w, b, nullptr, 0, 0, 0);
    dJointDisable(j);
    for (int i = 0; i < 50; ++i)
        dWorldStepFast1(W.w, 0.01, 5);
    EXPECT_LT(ballSeparation(j), 0.02);
    const dReal* p = dBodyGetPosition(b);
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1, 0.02);
    EXPECT_LT(p[2], -0.3); // it swung down
}

// The answer for a swinging chain approaches the exact one (the direct
// stepper at a fine step) as the step is divided into more sub-steps.
TEST_F(StepFast, ChainConvergesWithMoreSubSteps) {
    const int links = 4;
    const dReal T = 0.5;
    auto run = [&](bool direct, dReal h, int N) {
        World W;
        dWorldSetGravity(W.w, 0, 0, -9.81);
        std::vector<dBodyID> bodies;
        std::vector<dJointID> joints;
        makeChain(W.w, links, 0.25, bodies, joints);
        dRandSetSeed(7);
        const int steps = int(std::lround(T / h));
        for (int i = 0; i < steps; ++i) {
            if (direct)
                dWorldStep(W.w, h);
            else
                dWorldStepFast1(W.w, h, N);
        }
        std::vector<dReal> pos;
        for (dBodyID b : bodies)
            for (int k = 0; k < 3; ++k)
                pos.push_back(dBodyGetPosition(b)[k]);
        return pos;
    };
    const std::vector<dReal> exact = run(true, 1e-4, 1);
    auto error = [&](const std::vector<dReal>& p) {
        dReal e = 0;
        for (size_t i = 0; i < p.size(); ++i)
            e = std::max(e, std::fabs(p[i] - exact[i]));
        return e;
    };
    // First order in the sub-step: four times as many sub-steps cut the
    // error by about four (at least by 2.2 here).
    std::vector<dReal> errors;
    for (int N : {1, 4, 16, 64})
        errors.push_back(error(run(false, 0.01, N)));
    for (size_t i = 1; i < errors.size(); ++i)
        EXPECT_LT(errors[i], errors[i - 1] / 2.2) << "N = " << (1 << (2 * i));
    // By 64 sub-steps the answer is closer to the exact one than a direct
    // step of the same size.
    EXPECT_LT(errors.back(), error(run(true, 0.01, 1)));
    EXPECT_LT(errors.back(), 0.01);
}

// A moving body wakes the sleeping bodies jointed to it only within the
// auto-enable depth; each sleeper in a row uses one unit of it, and a
// moving body renews it. A sleeper left out stays put and holds its joints
// like the static environment.
TEST_F(StepFast, AutoEnableDepthLimitsHowManySleepersAnIslandWakes) {
    // A line of bodies jointed in sequence; 'e' marks a moving body, 's' a
    // sleeping one. want: which bodies are awake after one step.
    struct Case {
        int depth;
        const char* chain;
        const char* want;
    } cases[] = {
        {0, "esss", "esss"},
        {1, "esss", "eess"},
        {2, "esss", "eees"},
        {3, "esss", "eeee"},
        {2, "eseesss", "eeeeees"}, // the budget starts afresh after a moving
                                   // body
        {1, "sess", "eees"},       // both directions from the moving body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chain) + " depth " + std::to_string(c.depth));
        World W;
        dWorldSetGravity(W.w, 0, 0, -9.81);
        dWorldSetAutoEnableDepthSF1(W.w, c.depth);
        const int n = int(std::strlen(c.chain));
        std::vector<dBodyID> b;
        std::vector<dJointID> j;
        for (int i = 0; i < n; ++i) {
            b.push_back(makeSphere(W.w, 1, 0.1, i, 0, 0));
            if (i > 0) j.push_back(ball(W.w, b[i - 1], b[i], i - 0.5, 0, 0));
        }
        for (int i = 0; i < n; ++i)
            if (c.chain[i] == 's') dBodyDisable(b[i]);
        dWorldStepFast1(W.w, 0.01, 4);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(dBodyIsEnabled(b[i]) != 0, c.want[i] == 'e') << "body " << i;
            if (c.want[i] == 's') {
                // A sleeper stays exactly where it was.
                EXPECT_EQ(dBodyGetPosition(b[i])[0], i);
                EXPECT_EQ(dBodyGetPosition(b[i])[2], 0);
            } else {
                EXPECT_LT(dBodyGetPosition(b[i])[2], 0); // woken and falling
            }
        }
    }

    // With depth 0 the first body swings about the sleeper's anchor as if it
    // were fixed in space.
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    dWorldSetAutoEnableDepthSF1(W.w, 0);
    dBodyID sleeper = makeSphere(W.w, 1, 0.1, 0, 0, 0);
    dBodyID bob = makeSphere(W.w, 1, 0.1, 1, 0, 0);
    dJointID joint = ball(W.w, sleeper, bob, 0, 0, 0);
    dBodyDisable(sleeper);
    for (int i = 0; i < 40; ++i)
        dWorldStepFast1(W.w, 0.01, 5);
    EXPECT_FALSE(dBodyIsEnabled(sleeper));
    EXPECT_LT(ballSeparation(joint), 0.02);
    EXPECT_LT(dBodyGetPosition(bob)[2], -0.3);
    // The direct stepper, which always wakes it, lets both fall.
    dWorldStep(W.w, 0.01);
    EXPECT_TRUE(dBodyIsEnabled(sleeper));
}

// A flat box on the ground, held by four corner contacts with the friction
// pyramid (each friction bound follows its own contact's normal force),
// pushed sideways: below mu m g it stays, above it slides with
// a = F / m - mu g. The contacts are made anew every step.
TEST_F(StepFast, ContactFrictionFollowsCoulombsLaw) {
    const dReal g = 9.81, mass = 2, mu = 0.5, h = 0.01;
    for (dReal push : {0.3, 0.8}) { // in units of m g
        SCOPED_TRACE(push);
        World W;
        dWorldSetGravity(W.w, 0, 0, -g);
        dBodyID b = dBodyCreate(W.w);
        dMass m;
        dMassSetBoxTotal(&m, mass, 2, 2, 0.2);
        dBodySetMass(b, &m);
        dBodySetPosition(b, 0, 0, 0.1);
        dJointGroupID contacts = dJointGroupCreate(0);
        dReal v50 = 0;
        for (int step = 0; step < 100; ++step) {
            const dReal* p = dBodyGetPosition(b);
            for (int c = 0; c < 4; ++c) {
                dContact ct;
                std::memset(&ct, 0, sizeof ct);
                ct.surface.mode = dContactApprox1;
                ct.surface.mu = mu;
                ct.geom.pos[0] = p[0] + ((c & 1) ? 1 : -1);
                ct.geom.pos[1] = p[1] + ((c & 2) ? 1 : -1);
                ct.geom.normal[2] = 1;
                ct.geom.depth = std::max(dReal(0), dReal(0.1) - p[2]);
                dJointAttach(dJointCreateContact(W.w, contacts, &ct), b, nullptr);
            }
            dBodyAddForce(b, push * mass * g, 0, 0);
            dWorldStepFast1(W.w, h, 10);
            dJointGroupEmpty(contacts);
            if (step == 49) v50 = dBodyGetLinearVel(b)[0];
        }
        const dReal accel = (dBodyGetLinearVel(b)[0] - v50) / (50 * h);
        const dReal expected = push > mu ? (push - mu) * g : 0;
        EXPECT_NEAR(accel, expected, 0.02 * mu * g);
        EXPECT_NEAR(dBodyGetPosition(b)[2], 0.1, 1e-3); // resting on the ground
        dJointGroupDestroy(contacts);
    }
}

// Bodies that cannot move (kinematic) do not need their joints solved, even
// where the joint's system would be singular (no constraint force mixing).
TEST_F(StepFast, JointsOfKinematicBodiesLeaveThemAlone) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    dWorldSetCFM(W.w, 0);
    dBodyID k = makeSphere(W.w, 1, 0.1, 0, 0, 0);
    dBodySetKinematic(k);
    dBodySetLinearVel(k, 1, 0, 0);
    ball(W.w, k, nullptr, 0, 0, 0); // only an immovable body
    dBodyID d = makeSphere(W.w, 1, 0.1, 0, 0, -1);
    dJointID carried = ball(W.w, k, d, 0, 0, 0);
    for (int i = 0; i < 100; ++i)
        dWorldStepFast1(W.w, 0.01, 5);
    EXPECT_EQ(dBodyGetLinearVel(k)[0], 1);
    EXPECT_EQ(dBodyGetLinearVel(k)[2], 0);
    EXPECT_NEAR(dBodyGetPosition(k)[0], 1, 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isfinite(dBodyGetPosition(d)[i]));
    EXPECT_LT(ballSeparation(carried), 0.02);
    EXPECT_GT(dBodyGetPosition(d)[0], 0.5); // dragged along
}

// The visiting order comes from the library's generator: a seed repeats a
// run exactly, another seed gives another (equally valid) run.
TEST_F(StepFast, RunsRepeatFromTheSameSeed) {
    auto run = [](unsigned long seed) {
        World W;
        dWorldSetGravity(W.w, 0, 0, -9.81);
        std::vector<dBodyID> bodies;
        std::vector<dJointID> joints;
        makeChain(W.w, 5, 0.2, bodies, joints);
        dRandSetSeed(seed);
        for (int i = 0; i < 20; ++i)
            dWorldStepFast1(W.w, 0.01, 3);
        std::vector<dReal> out;
        for (dBodyID b : bodies)
            for (int k = 0; k < 3; ++k)
                out.push_back(dBodyGetPosition(b)[k]);
        return out;
    };
    EXPECT_EQ(run(11), run(11));
    EXPECT_NE(run(11), run(12));
}

namespace {

struct BigChainResult {
    int steps = 0;
    dReal worstSeparation = -1;
    bool finite = true;
};

// 2,000 bodies on ball joints in one island, stepped on a thread whose stack
// (256 KiB) is far smaller than the island's arrays (about 1 MB).
void* stepBigChain(void* arg) {
    BigChainResult* r = static_cast<BigChainResult*>(arg);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(w, 2000, 0.05, bodies, joints);
    for (int i = 0; i < 3; ++i) {
        dWorldStepFast1(w, 0.01, 4);
        ++r->steps;
    }
    r->worstSeparation = 0;
    for (dJointID j : joints)
        r->worstSeparation = std::max(r->worstSeparation, ballSeparation(j));
    for (dBodyID b : bodies)
        for (int k = 0; k < 3; ++k)
            r->finite = r->finite && std::isfinite(dBodyGetPosition(b)[k]);
    dWorldDestroy(w);
    return nullptr;
}

} // namespace

TEST_F(StepFast, TwoThousandBodyChainStepsOnASmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256u << 10);
    BigChainResult result;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, stepBigChain, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result.steps, 3);
    EXPECT_TRUE(result.finite);
    EXPECT_LT(result.worstSeparation, 0.01);
}

// Once a scene has been stepped, stepping it again takes and gives back no
// memory: every per-step array comes from memory the world keeps.
TEST_F(StepFast, WarmStepMakesNoAllocation) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(W.w, 12, 0.2, bodies, joints);
    dBodyID arm = makeSphere(W.w, 1, 0.1, 5, 0, 0);
    dJointID hinge = dJointCreateHinge(W.w, nullptr);
    dJointAttach(hinge, arm, nullptr);
    dJointSetHingeAnchor(hinge, 4.5, 0, 0);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    dJointFeedback fb;
    dJointSetFeedback(hinge, &fb);
    makeSphere(W.w, 1, 0.1, -5, 0, 0);
    for (int i = 0; i < 3; ++i)
        dWorldStepFast1(W.w, 0.01, 5);

    g_allocs = g_frees = 0;
    countAllocations(true);
    for (int i = 0; i < 20; ++i)
        dWorldStepFast1(W.w, 0.01, 5);
    countAllocations(false);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(g_frees, 0);
}
