// The direct stepper: integration to the last bit, closed-form mechanics
// (free fall, pendulum period, static loads), conservation over long runs,
// large islands, and no heap traffic once a scene is warm.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <vector>
#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

#include "support.h"

namespace {

constexpr dReal kPi = 3.141592653589793;

struct World {
    dWorldID w = dWorldCreate();
    World() {}
    ~World() { dWorldDestroy(w); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

dBodyID makeSphere(dWorldID w, dReal mass, dReal radius, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
}

dJointID ball(dWorldID w, dBodyID a, dBodyID b, dReal x, dReal y, dReal z) {
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, a, b);
    dJointSetBallAnchor(j, x, y, z);
    return j;
}

// Kinetic plus potential energy of the listed bodies (gravity g along -z).
dReal energy(const std::vector<dBodyID>& bodies, dReal g) {
    dReal e = 0;
    for (dBodyID b : bodies) {
        dMass m;
        dBodyGetMass(b, &m);
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        const dReal* R = dBodyGetRotation(b);
        // omega in the body frame, then 1/2 w_b . I w_b.
        dReal wb[3];
        for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
        dReal rot = 0;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) rot += wb[i] * m.I[4 * i + k] * wb[k];
        e += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * rot +
             m.mass * g * dBodyGetPosition(b)[2];
    }
    return e;
}

dReal ballSeparation(dJointID j) {
    dVector3 a1, a2;
    dJointGetBallAnchor(j, a1);
    dJointGetBallAnchor2(j, a2);
    return std::sqrt((a1[0] - a2[0]) * (a1[0] - a2[0]) + (a1[1] - a2[1]) * (a1[1] - a2[1]) +
                     (a1[2] - a2[2]) * (a1[2] - a2[2]));
}

// A chain of n touching spheres spaced `link` apart along x, jointed where
// they touch, the first hung from the static environment at the origin.
void makeChain(dWorldID w, int n, dReal link, std::vector<dBodyID>& bodies,
               std::vector<dJointID>& joints) {
    dBodyID prev = nullptr;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeSphere(w, 0.1, 0.5 * link, (i + 1) * link, 0, 0);
        joints.push_back(ball(w, b, prev, (i + 0.5) * link, 0, 0));
        bodies.push_back(b);
        prev = b;
    }
}

} // namespace

// One free body under gravity and a force renewed every step follows the
// integrator's own recurrence exactly: v += h M^-1 f, p += h v, and the
// orientation takes one first-order quaternion step, renormalized.
TEST(DirectStep, FreeBodyFollowsTheIntegratorToTheLastBit) {
    World W;
    const dReal g[3] = {0.25, -1.5, -9.81};
    dWorldSetGravity(W.w, g[0], g[1], g[2]);
    const dReal mass = 2.5, h = 0.01;
    dBodyID b = makeSphere(W.w, mass, 0.3, 1, 2, 3);
    dBodySetLinearVel(b, 0.5, -0.25, 4);
    dBodySetAngularVel(b, 0.3, -0.2, 0.7);
    dBodySetGyroscopicMode(b, 0);

    const dReal fext[3] = {1.5, 0, -0.75};
    const dReal invMass = 1 / mass;
    dReal p[3] = {1, 2, 3}, v[3] = {0.5, -0.25, 4};
    const dReal w[3] = {0.3, -0.2, 0.7};
    dReal q[4] = {1, 0, 0, 0};
    dMatrix3 R;
    for (int step = 0; step < 50; ++step) {
        dBodyAddForce(b, fext[0], fext[1], fext[2]);
        dWorldStep(W.w, h);
        for (int k = 0; k < 3; ++k) {
            const dReal f = fext[k] + g[k] * mass;  // external force plus weight
            v[k] += invMass * (f * h);
            p[k] += h * v[k];
        }
        dReal dq[4];
        dDQfromW(dq, w, q);
        for (int k = 0; k < 4; ++k) q[k] += h * dq[k];
        dSafeNormalize4(q);
        dRfromQ(R, q);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(dBodyGetPosition(b)[k], p[k]) << "step " << step << " axis " << k;
            ASSERT_EQ(dBodyGetLinearVel(b)[k], v[k]);
            ASSERT_EQ(dBodyGetAngularVel(b)[k], w[k]);
        }
        for (int k = 0; k < 4; ++k) ASSERT_EQ(dBodyGetQuaternion(b)[k], q[k]);
        for (int k = 0; k < 12; ++k) ASSERT_EQ(dBodyGetRotation(b)[k], R[k]);
        // The accumulators are consumed by the step.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(dBodyGetForce(b)[k], 0);
    }
    // And the recurrence is the semi-implicit Euler solution of uniform
    // acceleration: p_n = p_0 + n h v_0 + a h^2 n (n + 1) / 2.
    const dReal n = 50, p0[3] = {1, 2, 3}, v0[3] = {0.5, -0.25, 4};
    for (int k = 0; k < 3; ++k) {
        const dReal a = fext[k] / mass + g[k];
        EXPECT_NEAR(dBodyGetPosition(b)[k], p0[k] + n * h * v0[k] + a * h * h * n * (n + 1) / 2,
                    1e-12);
    }
}

// A kinematic body moves with its velocity and ignores gravity and joints;
// the dynamic body jointed to it is carried along.
TEST(DirectStep, KinematicBodyIsNotMovedByForcesOrConstraints) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    dBodyID k = makeSphere(W.w, 1, 0.1, 0, 0, 0);
    dBodySetKinematic(k);
    dBodySetLinearVel(k, 1, 0, 0);
    dBodyID d = makeSphere(W.w, 1, 0.1, 0, 0, -1);
    ball(W.w, k, d, 0, 0, 0);
    for (int i = 0; i < 100; ++i) dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyGetLinearVel(k)[0], 1);
    EXPECT_EQ(dBodyGetLinearVel(k)[2], 0);
    EXPECT_NEAR(dBodyGetPosition(k)[0], 1, 1e-12);
    // The hanging body follows the anchor (it lags and swings a little).
    EXPECT_NEAR(dBodyGetPosition(d)[0], 1, 0.2);
    EXPECT_GT(dBodyGetPosition(d)[0], 0.5);
}

// A small-angle pendulum on a ball joint swings with period 2 pi sqrt(L / g).
TEST(DirectStep, BallPendulumHasTheSmallAnglePeriod) {
    World W;
    const dReal g = 9.81, L = 1, theta0 = 0.05, h = 0.001;
    dWorldSetGravity(W.w, 0, 0, -g);
    // A tiny radius keeps the bob a point mass (inertia correction ~ 4e-5).
    dBodyID b = makeSphere(W.w, 1, 0.01, L * std::sin(theta0), 0, -L * std::cos(theta0));
    ball(W.w, b, nullptr, 0, 0, 0);

    std::vector<dReal> crossings;  // times x goes from negative to positive
    dReal prev = dBodyGetPosition(b)[0];
    for (int i = 1; i <= 6000; ++i) {
        dWorldStep(W.w, h);
        const dReal x = dBodyGetPosition(b)[0];
        if (prev < 0 && x >= 0) crossings.push_back(h * (i - 1) + h * (-prev / (x - prev)));
        prev = x;
    }
    ASSERT_GE(crossings.size(), 2u);
    const dReal period = crossings[1] - crossings[0];
    const dReal expected = 2 * kPi * std::sqrt(L / g);
    EXPECT_NEAR(period / expected, 1, 0.01) << period << " vs " << expected;
}

// Joints holding bodies still report the loads that statics predicts: the
// top joint carries both weights, the lower one the lower body's weight,
// equal and opposite on its two bodies. A joint to the static environment
// leaves f2, t2 as they were.
TEST(DirectStep, FeedbackOfAHangingChainEqualsTheWeights) {
    World W;
    const dReal g = 9.81, mUpper = 2, mLower = 0.5;
    dWorldSetGravity(W.w, 0, 0, -g);
    dBodyID upper = makeSphere(W.w, mUpper, 0.1, 0, 0, -1);
    dBodyID lower = makeSphere(W.w, mLower, 0.1, 0, 0, -2);
    dJointID top = ball(W.w, upper, nullptr, 0, 0, 0);
    dJointID mid = ball(W.w, upper, lower, 0, 0, -1.5);
    dJointFeedback ftop, fmid;
    for (int k = 0; k < 4; ++k) ftop.f2[k] = ftop.t2[k] = 123;
    dJointSetFeedback(top, &ftop);
    dJointSetFeedback(mid, &fmid);

    for (int i = 0; i < 20; ++i) {
        dWorldStep(W.w, 0.01);
        const dReal tol = 1e-6;
        EXPECT_NEAR(ftop.f1[0], 0, tol);
        EXPECT_NEAR(ftop.f1[1], 0, tol);
        EXPECT_NEAR(ftop.f1[2], (mUpper + mLower) * g, tol);
        EXPECT_NEAR(fmid.f1[2], -mLower * g, tol);
        EXPECT_NEAR(fmid.f2[2], mLower * g, tol);
        for (int k = 0; k < 3; ++k) {
            // Loads act through the centres: no torque about them.
            EXPECT_NEAR(ftop.t1[k], 0, tol);
            EXPECT_NEAR(fmid.t1[k], 0, tol);
            EXPECT_NEAR(fmid.t2[k], 0, tol);
            EXPECT_EQ(ftop.f2[k], 123);
            EXPECT_EQ(ftop.t2[k], 123);
        }
    }
    // Held still, nothing moved.
    EXPECT_NEAR(dBodyGetPosition(lower)[2], -2, 1e-9);
}

// A horizontal arm on a hinge locked by its stops, loaded by its weight and
// a torque: the hinge supplies the force m g and exactly the opposite torque
// (the weight acts through the centre, so about the centre only the applied
// torque needs balancing).
TEST(DirectStep, LockedHingeFeedbackBalancesTheLoad) {
    World W;
    const dReal g = 9.81, m = 1.5, d = 0.4;
    const dReal torque[3] = {0.3, 2.0, -0.5};
    dWorldSetGravity(W.w, 0, 0, -g);
    dBodyID arm = makeSphere(W.w, m, 0.05, d, 0, 0);
    dJointID hinge = dJointCreateHinge(W.w, nullptr);
    dJointAttach(hinge, arm, nullptr);
    dJointSetHingeAnchor(hinge, 0, 0, 0);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    dJointSetHingeParam(hinge, dParamLoStop, 0);
    dJointSetHingeParam(hinge, dParamHiStop, 0);
    dJointFeedback fb;
    dJointSetFeedback(hinge, &fb);
    for (int i = 0; i < 50; ++i) {
        dBodyAddTorque(arm, torque[0], torque[1], torque[2]);
        dWorldStep(W.w, 0.01);
    }
    EXPECT_NEAR(fb.f1[0], 0, 1e-6);
    EXPECT_NEAR(fb.f1[1], 0, 1e-6);
    EXPECT_NEAR(fb.f1[2], m * g, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fb.t1[k], -torque[k], 1e-6);
    EXPECT_NEAR(dBodyGetPosition(arm)[0], d, 1e-6);
    EXPECT_NEAR(dBodyGetPosition(arm)[2], 0, 1e-6);
}

// Fifty ball-jointed links released from the horizontal swing down for a
// thousand steps: the chain stays together and its energy is conserved to
// within what the error correction takes out. (At much larger steps a long
// chain under this much tension comes apart: its links' spin about their
// centres is far stiffer than the joints.)
TEST(DirectStep, LongChainStaysTogetherAndKeepsItsEnergy) {
    World W;
    const dReal g = 9.81, link = 0.1, h = 0.001;
    dWorldSetGravity(W.w, 0, 0, -g);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(W.w, 50, link, bodies, joints);
    const dReal e0 = energy(bodies, g);  // 0: all at rest at z = 0
    const dReal scale = 50 * 0.1 * g * 50 * link;  // weight times chain length
    dReal edev = 0, sepmax = 0, tipLowest = 0;
    for (int i = 0; i < 1000; ++i) {
        dWorldStep(W.w, h);
        const dReal e = energy(bodies, g);
        ASSERT_TRUE(std::isfinite(e)) << "step " << i;
        edev = std::max(edev, std::fabs(e - e0));
        for (dJointID j : joints) sepmax = std::max(sepmax, ballSeparation(j));
        tipLowest = std::min(tipLowest, dBodyGetPosition(bodies.back())[2]);
    }
    EXPECT_LT(edev, 0.001 * scale);
    EXPECT_LT(sepmax, 1e-3);
    // It really swung: the tip fell more than a free body would in 1 s / 2.
    EXPECT_LT(tipLowest, -0.5 * g * 0.5 * 0.5);
}

namespace {

// A three-link chain, optionally with joints the stepper must ignore: a
// disabled ball joint between two links that already meet other joints, and
// a null joint (no rows) on the middle link.
std::vector<dReal> runChainWithIgnoredJoints(bool extraJoints) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(W.w, 3, 0.3, bodies, joints);
    if (extraJoints) {
        dJointID off = ball(W.w, bodies[0], bodies[2], 0.45, 0, 0);
        dJointDisable(off);
        dJointID none = dJointCreateNull(W.w, nullptr);
        dJointAttach(none, bodies[1], nullptr);
    }
    std::vector<dReal> out;
    for (int i = 0; i < 30; ++i) dWorldStep(W.w, 0.01);
    for (dBodyID b : bodies)
        for (int k = 0; k < 3; ++k) {
            out.push_back(dBodyGetPosition(b)[k]);
            out.push_back(dBodyGetLinearVel(b)[k]);
            out.push_back(dBodyGetAngularVel(b)[k]);
        }
    return out;
}

} // namespace

// Joints that contribute no rows (disabled ones met through a body's joint
// list, joints reporting zero rows) leave the assembled system untouched.
TEST(DirectStep, IgnoredJointsChangeNothing) {
    const std::vector<dReal> plain = runChainWithIgnoredJoints(false);
    const std::vector<dReal> extra = runChainWithIgnoredJoints(true);
    ASSERT_EQ(plain.size(), extra.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], extra[i]) << i;
}

// A torque-free box spinning about a non-principal axis precesses while its
// angular momentum stays put; without the gyroscopic term its angular
// velocity would not change at all.
TEST(DirectStep, GyroscopicTermConservesAngularMomentum) {
    for (int gyro : {1, 0}) {
        World W;
        dBodyID b = dBodyCreate(W.w);
        dMass m;
        dMassSetBoxTotal(&m, 1, 1, 2, 3);
        dBodySetMass(b, &m);
        dBodySetAngularVel(b, 2, 2, 2);
        dBodySetGyroscopicMode(b, gyro);
        auto momentum = [&](dReal* L) {
            const dReal* R = dBodyGetRotation(b);
            const dReal* w = dBodyGetAngularVel(b);
            dReal wb[3], Lb[3];
            for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
            for (int i = 0; i < 3; ++i)
                Lb[i] = m.I[4 * i] * wb[0] + m.I[4 * i + 1] * wb[1] + m.I[4 * i + 2] * wb[2];
            for (int i = 0; i < 3; ++i) L[i] = R[4 * i] * Lb[0] + R[4 * i + 1] * Lb[1] + R[4 * i + 2] * Lb[2];
        };
        dReal L0[3];
        momentum(L0);
        for (int i = 0; i < 500; ++i) dWorldStep(W.w, 0.001);
        const dReal* w = dBodyGetAngularVel(b);
        if (gyro) {
            dReal L[3];
            momentum(L);
            const dReal n0 = std::sqrt(L0[0] * L0[0] + L0[1] * L0[1] + L0[2] * L0[2]);
            const dReal dl = std::sqrt((L[0] - L0[0]) * (L[0] - L0[0]) + (L[1] - L0[1]) * (L[1] - L0[1]) +
                                       (L[2] - L0[2]) * (L[2] - L0[2]));
            EXPECT_LT(dl / n0, 0.01);
            // The spin axis moved (torque-free precession).
            EXPECT_GT(std::fabs(w[0] - 2) + std::fabs(w[1] - 2) + std::fabs(w[2] - 2), 0.1);
        } else {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], 2);
        }
    }
}

namespace {

struct BigIslandResult {
    int steps = 0;
    dReal worstSeparation = -1;
    bool finite = true;
};

// 667 ball joints: an island of 2,001 rows, stepped on a thread whose stack
// (8 MiB) is far smaller than its dense system (about 32 MB).
void* stepBigIsland(void* arg) {
    BigIslandResult* r = static_cast<BigIslandResult*>(arg);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(w, 667, 0.05, bodies, joints);
    for (int i = 0; i < 2; ++i) {
        dWorldStep(w, 0.01);
        ++r->steps;
    }
    r->worstSeparation = 0;
    for (dJointID j : joints) r->worstSeparation = std::max(r->worstSeparation, ballSeparation(j));
    for (dBodyID b : bodies)
        for (int k = 0; k < 3; ++k) r->finite = r->finite && std::isfinite(dBodyGetPosition(b)[k]);
    dWorldDestroy(w);
    return nullptr;
}

} // namespace

TEST(DirectStep, TwoThousandRowIslandStepsOnAnOrdinaryStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    BigIslandResult result;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, stepBigIsland, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result.steps, 2);
    EXPECT_TRUE(result.finite);
    EXPECT_LT(result.worstSeparation, 1e-3);
}

namespace {

long g_allocs = 0, g_frees = 0;
void* countingAlloc(size_t size) {
    ++g_allocs;
    return std::malloc(size);
}
void* countingRealloc(void* p, size_t, size_t newsize) {
    ++g_allocs;
    return std::realloc(p, newsize);
}
void countingFree(void* p, size_t) {
    ++g_frees;
    std::free(p);
}

} // namespace

// Once a scene has been stepped, stepping it again takes and gives back no
// memory: all per-step arrays come from memory the world keeps.
TEST(DirectStep, WarmStepMakesNoAllocation) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    std::vector<dBodyID> bodies;
    std::vector<dJointID> joints;
    makeChain(W.w, 12, 0.2, bodies, joints);
    // A second island with a hinge, and a lone body.
    dBodyID arm = makeSphere(W.w, 1, 0.1, 5, 0, 0);
    dJointID hinge = dJointCreateHinge(W.w, nullptr);
    dJointAttach(hinge, arm, nullptr);
    dJointSetHingeAnchor(hinge, 4.5, 0, 0);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    dJointFeedback fb;
    dJointSetFeedback(hinge, &fb);
    makeSphere(W.w, 1, 0.1, -5, 0, 0);
    for (int i = 0; i < 3; ++i) dWorldStep(W.w, 0.01);

    g_allocs = g_frees = 0;
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    dSetFreeHandler(countingFree);
    for (int i = 0; i < 20; ++i) dWorldStep(W.w, 0.01);
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(g_frees, 0);
}
