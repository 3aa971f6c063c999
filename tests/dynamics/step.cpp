// The direct stepper: integration to the last bit, closed-form mechanics
// (free fall, pendulum period, static loads), conservation over long runs,
// large islands, and no heap traffic once a scene is warm.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <vector>
#include <zarvo/contact.h>
#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

#include "fixtures/alloc_counter.h"
#include "fixtures/reports.h"
#include "fixtures/steps.h"

namespace {

constexpr dReal kPi = 3.141592653589793;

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

// Constraint force mixing makes a joint a spring: a row with ERP e and CFM
// c over steps of h holds like a spring of stiffness e / (h c), so a hanging
// body settles a distance m g h c / e below its anchor.
TEST(DirectStep, SoftJointSagsLikeItsSpring) {
    World W;
    const dReal g = 9.81, m = 2, h = 0.01, erp = 0.2, cfm = 1e-3;
    dWorldSetGravity(W.w, 0, 0, -g);
    dWorldSetERP(W.w, erp);
    dWorldSetCFM(W.w, cfm);  // new joints take the world's softness
    dBodyID b = makeSphere(W.w, m, 0.1, 0, 0, -1);
    dJointID j = ball(W.w, b, nullptr, 0, 0, 0);
    for (int i = 0; i < 500; ++i) dWorldStep(W.w, h);
    const dReal sag = m * g * h * cfm / erp;
    EXPECT_NEAR(dBodyGetPosition(b)[2], -1 - sag, 0.01 * sag);
    EXPECT_NEAR(ballSeparation(j), sag, 0.01 * sag);
}

// A puck held up by two contacts at its centre height, one a quarter of a
// unit behind the centre and one three quarters ahead: statics puts 3/4 of
// the weight on the first and 1/4 on the second. Each contact's friction is
// bounded by its own normal force, so with mu 0.2 and 0.8 the puck resists
// at most 0.2 * 3/4 + 0.8 * 1/4 = 0.35 of its weight: a push of 0.3 of its
// weight leaves it at rest, a push of 0.5 accelerates it at 0.15 g.
TEST(DirectStep, FrictionIsBoundedByItsOwnContactsNormalForce) {
    const dReal g = 9.81, m = 2, h = 0.01;
    for (dReal push : {0.3, 0.5}) {
        World W;
        dWorldSetGravity(W.w, 0, 0, -g);
        dBodyID puck = makeSphere(W.w, m, 0.1, 0, 0, 0);
        dJointGroupID contacts = dJointGroupCreate(0);
        const int steps = 100;
        for (int i = 0; i < steps; ++i) {
            const dReal x = dBodyGetPosition(puck)[0];
            const dReal at[2] = {-0.25, 0.75}, mu[2] = {0.2, 0.8};
            for (int k = 0; k < 2; ++k) {
                dContact c{};
                c.surface.mode = dContactApprox1 | dContactFDir1;
                c.surface.mu = mu[k];
                c.geom.pos[0] = x + at[k];
                c.geom.normal[2] = 1;
                c.fdir1[0] = 1;
                dJointAttach(dJointCreateContact(W.w, contacts, &c), puck, nullptr);
            }
            dBodyAddForce(puck, push * m * g, 0, 0);
            dWorldStep(W.w, h);
            dJointGroupEmpty(contacts);
        }
        const dReal expected = push < 0.35 ? 0 : steps * h * (push - 0.35) * g;
        EXPECT_NEAR(dBodyGetLinearVel(puck)[0], expected, 1e-9) << "push " << push;
        EXPECT_NEAR(dBodyGetLinearVel(puck)[2], 0, 1e-8);  // the rows give by cfm * force
        EXPECT_NEAR(dBodyGetAngularVel(puck)[1], 0, 1e-9);
        dJointGroupDestroy(contacts);
    }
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
    EXPECT_LT(sepmax, 0.01);
    // It really swung: the tip fell more than a free body would in 1 s / 2.
    EXPECT_LT(tipLowest, -0.5 * g * 0.5 * 0.5);
}

namespace {

// Velocity of the point at offset r (world frame, from the centre) of b.
void pointVel(dBodyID b, const dReal* r, dReal* out) {
    const dReal* v = dBodyGetLinearVel(b);
    const dReal* w = dBodyGetAngularVel(b);
    out[0] = v[0] + w[1] * r[2] - w[2] * r[1];
    out[1] = v[1] + w[2] * r[0] - w[0] * r[2];
    out[2] = v[2] + w[0] * r[1] - w[1] * r[0];
}

} // namespace

// The stepper's answer checked by the constraints themselves: with no error
// correction and no softness, after a step every joint's rows hold exactly for the new
// velocities at the step's starting pose. The island mixes branches, a loop,
// joints to the static environment (one attached as the second body only),
// hinges and balls, unequal rotated bodies, forces and torques, so every kind
// of coupling block is exercised.
TEST(DirectStep, NewVelocitiesSatisfyEveryConstraint) {
    World W;
    dWorldSetGravity(W.w, 0.5, -2, -9.81);
    dWorldSetERP(W.w, 0);
    dWorldSetCFM(W.w, 0);  // rigid rows: nothing may give
    const int n = 6;
    dBodyID b[n];
    for (int i = 0; i < n; ++i) {
        b[i] = dBodyCreate(W.w);
        dMass m;
        dMassSetBoxTotal(&m, 0.5 + 0.3 * i, 0.2 + 0.05 * i, 0.3, 0.1 + 0.07 * i);
        dBodySetMass(b[i], &m);
        dBodySetPosition(b[i], 0.4 * i, 0.1 * (i % 3), -0.2 * i);
        dMatrix3 R;
        dRFromAxisAndAngle(R, 1, 0.3 * i, -0.5, 0.4 + 0.2 * i);
        dBodySetRotation(b[i], R);
        dBodySetLinearVel(b[i], 0.3 * i - 0.5, 0.7, -0.2 * i);
        dBodySetAngularVel(b[i], 0.1 * i, -0.4, 0.25 * i);
    }
    struct Link {
        int type;  // 0 ball, 1 hinge
        int a, b;  // body indices, -1 for the static environment
        dReal x, y, z;
    };
    const Link links[] = {
        {1, -1, 0, -0.2, 0, 0},  // hinge to the world, attached as second body only
        {0, 0, 1, 0.2, 0.05, -0.1},
        {0, 2, 0, 0.3, 0.1, -0.2},  // a branch off body 0
        {1, 1, 3, 0.6, 0.1, -0.4},
        {0, 3, 4, 1.4, 0.1, -0.7},
        {0, 4, 2, 1.0, 0.2, -0.5},  // closes the loop 0-1-3-4-2-0
        {0, 5, -1, 2.2, 0.1, -1.0},  // a second joint to the world
        {1, 5, 4, 1.8, 0.0, -0.9},
    };
    std::vector<dJointID> joints;
    for (const Link& l : links) {
        dJointID j = l.type ? dJointCreateHinge(W.w, nullptr) : dJointCreateBall(W.w, nullptr);
        dJointAttach(j, l.a >= 0 ? b[l.a] : nullptr, l.b >= 0 ? b[l.b] : nullptr);
        if (l.type) {
            dJointSetHingeAnchor(j, l.x, l.y, l.z);
            dJointSetHingeAxis(j, 0.2, 1, 0.3 * l.x);
        } else {
            dJointSetBallAnchor(j, l.x, l.y, l.z);
        }
        joints.push_back(j);
    }
    for (int step = 0; step < 5; ++step) {
        for (int i = 0; i < n; ++i) {
            dBodyAddForce(b[i], 1 - i, 0.5 * i, 2);
            dBodyAddTorque(b[i], 0.2, -0.1 * i, 0.3);
        }
        // The anchors' offsets from the body centres and the hinge axes, at
        // the pose the step starts from.
        struct Before {
            dBodyID b1, b2;
            dReal r1[3], r2[3], axis[4];
        };
        std::vector<Before> before;
        for (size_t k = 0; k < joints.size(); ++k) {
            Before s{};
            s.b1 = dJointGetBody(joints[k], 0);
            s.b2 = dJointGetBody(joints[k], 1);
            dVector3 a1, a2;
            if (links[k].type) {
                dJointGetHingeAnchor(joints[k], a1);
                dJointGetHingeAnchor2(joints[k], a2);
                dJointGetHingeAxis(joints[k], s.axis);
            } else {
                dJointGetBallAnchor(joints[k], a1);
                dJointGetBallAnchor2(joints[k], a2);
            }
            for (int c = 0; c < 3; ++c) {
                s.r1[c] = s.b1 ? a1[c] - dBodyGetPosition(s.b1)[c] : 0;
                s.r2[c] = s.b2 ? a2[c] - dBodyGetPosition(s.b2)[c] : 0;
            }
            before.push_back(s);
        }
        dWorldStep(W.w, 0.01);
        for (size_t k = 0; k < joints.size(); ++k) {
            const Before& s = before[k];
            dReal v1[3] = {0, 0, 0}, v2[3] = {0, 0, 0}, w1[3] = {0, 0, 0}, w2[3] = {0, 0, 0};
            if (s.b1) {
                pointVel(s.b1, s.r1, v1);
                for (int c = 0; c < 3; ++c) w1[c] = dBodyGetAngularVel(s.b1)[c];
            }
            if (s.b2) {
                pointVel(s.b2, s.r2, v2);
                for (int c = 0; c < 3; ++c) w2[c] = dBodyGetAngularVel(s.b2)[c];
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(v1[c], v2[c], 1e-10) << "joint " << k << " step " << step;
            if (links[k].type) {
                // A hinge lets the bodies turn relative to each other only
                // about its axis.
                const dReal dw[3] = {w1[0] - w2[0], w1[1] - w2[1], w1[2] - w2[2]};
                const dReal* ax = s.axis;
                const dReal cx[3] = {dw[1] * ax[2] - dw[2] * ax[1], dw[2] * ax[0] - dw[0] * ax[2],
                                     dw[0] * ax[1] - dw[1] * ax[0]};
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(cx[c], 0, 1e-10) << "hinge " << k;
            }
        }
    }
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
    countAllocations(true);
    for (int i = 0; i < 20; ++i) dWorldStep(W.w, 0.01);
    countAllocations(false);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(g_frees, 0);
}

// A world without bodies has nothing to step: not even its scratch memory is
// made.
TEST(DirectStep, EmptyWorldStepDoesNothing) {
    World W;
    dJointCreateBall(W.w, nullptr);  // joints alone are not stepped
    g_allocs = g_frees = 0;
    countAllocations(true);
    dWorldStep(W.w, 0.01);
    countAllocations(false);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(g_frees, 0);
}

// The memory a world keeps for stepping, grown over islands of different
// sizes, goes back with the world, every block with the size it was taken
// with.
TEST(DirectStep, StepMemoryIsReturnedWithTheWorld) {
    g_liveBytes = 0;
    countAllocations(true);
    {
        World W;
        std::vector<dBodyID> bodies;
        std::vector<dJointID> joints;
        for (int n : {3, 40, 120}) {
            makeChain(W.w, n, 0.1, bodies, joints);
            for (int i = 0; i < 3; ++i) dWorldStep(W.w, 0.01);
        }
    }
    countAllocations(false);
    EXPECT_EQ(g_liveBytes, 0);
}
