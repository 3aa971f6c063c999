// The hinge joint: anchor and axis carried by the bodies, the measured angle
// against prescribed motion, and its stops, motor and pendulum period under
// stepping against closed-form mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ball_hinge_slider_fixed.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {
class Hinge : public BallHingeSliderFixed {};
class HingeDynamics : public BallHingeSliderFixedDynamics {};
} // namespace

TEST_F(Hinge, AnchorAndAxisAreCarriedByTheBodies) {
    const V3 P = {0.1, 0.3, 0.6};
    const V3 A = {0, 2, 1}; // not unit: the joint normalizes it
    const V3 u = unit({1, 1, -0.2});
    const V3 pivot = {-1, 0.5, 2};

    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetHingeAnchor(j, P.x, P.y, P.z);
    dJointSetHingeAxis(j, A.x, A.y, A.z);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), unit(A), 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12);

    rotateAbout(b1, u, -1.3, pivot);
    rotateAbout(b2, u, -1.3, pivot);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), pivot + rotate(P - pivot, u, -1.3), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), pivot + rotate(P - pivot, u, -1.3), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), rotate(unit(A), u, -1.3), 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12); // a common motion turns nothing

    // The anchor delta only matters without a second body: it moves the
    // world point the anchor is held at.
    dJointAttach(j, b1, nullptr);
    dJointSetHingeAnchorDelta(j, P.x, P.y, P.z, 0.5, 0, 0);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), (P + V3{0.5, 0, 0}), 1e-12);

    // Without bodies nothing is stored and nothing can be measured.
    dJointID lone = dJointCreateHinge(w, nullptr);
    dJointSetHingeAxis(lone, 0, 0, 1);
    EXPECT_EQ(dJointGetHingeAngle(lone), 0);
    EXPECT_EQ(dJointGetHingeAngleRate(lone), 0);
}

TEST_F(Hinge, AttachingKeepsTheFirstBodysAnchorAndAxis) {
    // Re-attaching re-expresses the anchor and axis against the new bodies as
    // the first body carries them, and measures angles from the new pose.
    const V3 P = {0.1, 0.3, 0.6};
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, nullptr);
    dJointSetHingeAnchor(j, P.x, P.y, P.z);
    dJointSetHingeAxis(j, 1, 0, 0);
    dJointAttach(j, b1, b2);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), P, 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), (V3{1, 0, 0}), 1e-12);
}

TEST_F(Hinge, AngleFollowsPrescribedRotation) {
    const V3 P = {0.2, -0.1, 0.5};
    const V3 A = unit({1, -2, 0.5});
    const dReal kTurns[] = {0.4, -1.3, 3.0, -3.1, kPi / 2};

    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, first, second);
        dJointSetHingeAnchor(j, P.x, P.y, P.z);
        dJointSetHingeAxis(j, A.x, A.y, A.z);

        // The angle is that of the caller's first body relative to the
        // second (or the world): turning the second body by phi reads -phi,
        // turning the first by phi reads +phi.
        dBodyID turned = second ? second : first;
        const dReal sense = second ? -1 : 1;
        dReal total = 0;
        for (dReal phi : kTurns) {
            rotateAbout(turned, A, phi, P);
            total += phi;
            EXPECT_NEAR(angleDiff(dJointGetHingeAngle(j), wrap(sense * total)), 0, 1e-9) << phi;
        }

        // The rate is the time derivative of that angle: compare with a
        // central difference along a rotation at the given angular velocities.
        const dReal w1 = 0.7, w2 = -0.4, h = 1e-6;
        if (first) dBodySetAngularVel(first, w1 * A.x, w1 * A.y, w1 * A.z);
        if (second) dBodySetAngularVel(second, w2 * A.x, w2 * A.y, w2 * A.z);
        const dReal rate = dJointGetHingeAngleRate(j);
        const dReal expected = (first ? w1 : 0) - (second ? w2 : 0);
        EXPECT_NEAR(rate, expected, 1e-12);
        auto advance = [&](dReal dt) {
            if (first) rotateAbout(first, A, w1 * dt, P);
            if (second) rotateAbout(second, A, w2 * dt, P);
        };
        advance(-h);
        const dReal before = dJointGetHingeAngle(j);
        advance(2 * h);
        const dReal after = dJointGetHingeAngle(j);
        EXPECT_NEAR(angleDiff(after, before) / (2 * h), rate, 1e-6);
        if (first) dBodySetAngularVel(first, 0, 0, 0);
        if (second) dBodySetAngularVel(second, 0, 0, 0);
        dJointDestroy(j);
    }
}

TEST_F(Hinge, AxisOffsetMakesThePoseReadTheOffset) {
    const V3 P = {0, 0, 0};
    const V3 A = unit({0, 1, 1});
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dBodyID turned = second ? second : first;
        const dReal sense = second ? -1 : 1;

        // Configured in one pose, turned until the joint reads a: setting the
        // axis with offset a keeps the reading.
        setPose(b1, {1, 0, 0}, {1, 1, 1}, 0.4);
        setPose(b2, {0, 1, 0}, {1, 1, 1}, 0.4);
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, first, second);
        dJointSetHingeAxis(j, A.x, A.y, A.z);
        rotateAbout(turned, A, 0.9, P);
        const dReal a = dJointGetHingeAngle(j);
        EXPECT_NEAR(a, sense * 0.9, 1e-12);
        dJointSetHingeAxisOffset(j, A.x, A.y, A.z, a);
        EXPECT_NEAR(dJointGetHingeAngle(j), a, 1e-12);

        // In any pose: the offset is read now, and further turns add to it.
        setPose(b1, {1, 0, 0}, {0.2, -1, 0.3}, 1.9);
        setPose(b2, {0, 1, 0}, {3, 1, -1}, -0.6);
        dJointSetHingeAxisOffset(j, A.x, A.y, A.z, -0.5);
        EXPECT_NEAR(dJointGetHingeAngle(j), -0.5, 1e-12);
        rotateAbout(turned, A, 0.7, P);
        EXPECT_NEAR(dJointGetHingeAngle(j), -0.5 + sense * 0.7, 1e-12);
        dJointDestroy(j);
    }
}

TEST_F(HingeDynamics, RestsAtItsStopUnderLoad) {
    // A bar hinged to the world about y at the origin, released horizontally:
    // gravity swings it down against the stop, which must then hold it.
    struct Case {
        const char* name;
        bool reversed;
        dReal x; // start position of the centre along x
        dReal lostop, histop, stop;
    } cases[] = {
        {"high stop", false, 1, -dInfinity, 0.5, 0.5},
        {"low stop", false, -1, -0.5, dInfinity, -0.5},
        // Attached as the second body, the joint reads the bar's turn
        // negated, and its stops apply to that reading.
        {"second body only", true, 1, -0.5, dInfinity, -0.5},
    };
    dWorldSetGravity(w, 0, 0, -g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, 0.2, 0.2, 0.2, {c.x, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 1, 0);
        dJointSetHingeParam(j, dParamLoStop, c.lostop);
        dJointSetHingeParam(j, dParamHiStop, c.histop);

        dReal worst = 0;
        for (int i = 0; i < 600; ++i) {
            dWorldStep(w, 0.005);
            const dReal past =
                c.stop > 0 ? dJointGetHingeAngle(j) - c.stop : c.stop - dJointGetHingeAngle(j);
            worst = std::max(worst, past);
        }
        EXPECT_LT(worst, 0.03); // at most about one step of the impact speed
        EXPECT_NEAR(dJointGetHingeAngle(j), c.stop, 1e-3);
        EXPECT_NEAR(dJointGetHingeAngleRate(j), 0, 0.05);
        // The anchor still holds: the centre stays at distance 1 from it.
        const V3 p = v3(dBodyGetPosition(b));
        EXPECT_NEAR(std::sqrt(dot(p, p)), 1, 1e-3);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(HingeDynamics, StopsOnlyActWhereTheAngleCanReachThem) {
    // A box spinning at -2 rad/s about its hinge in free space, for 3 s: it
    // would turn through -6 rad. The measured angle lies in [-pi, pi), so a
    // low stop below -pi can never be met, and crossed stops hold nothing;
    // a low stop at -3 stops the spin.
    struct Case {
        const char* name;
        dReal lostop, histop;
        bool stopped;
    } cases[] = {
        {"low stop at -3", -3, dInfinity, true},
        {"low stop below -pi", -kPi - 0.1, dInfinity, false},
        {"crossed stops", 0.5, -0.5, false},
        {"no stops", -dInfinity, dInfinity, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, 0.3, 0.4, 0.5, {0, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetHingeAxis(j, 0, 0, 1);
        dJointSetHingeParam(j, dParamLoStop, c.lostop);
        dJointSetHingeParam(j, dParamHiStop, c.histop);
        dBodySetAngularVel(b, 0, 0, -2);
        dReal lowest = 0;
        for (int i = 0; i < 300; ++i) {
            dWorldStep(w, 0.01);
            if (c.stopped) lowest = std::min(lowest, dJointGetHingeAngle(j));
        }
        if (c.stopped) {
            // Stopped within one step's turn past the stop; pushing out that
            // overshoot leaves it drifting off the stop, slower than
            // stop_erp * overshoot / h.
            EXPECT_GT(lowest, -3 - 0.021);
            EXPECT_GE(dJointGetHingeAngleRate(j), 0);
            EXPECT_LE(dJointGetHingeAngleRate(j), 0.2 * 0.021 / 0.01);
        } else {
            EXPECT_NEAR(dJointGetHingeAngleRate(j), -2, 1e-9);
            // (The integrator's own error on the turn is far below this.)
            EXPECT_NEAR(angleDiff(dJointGetHingeAngle(j), wrap(-6)), 0, 1e-3);
        }
        // Once the stops are cleared the body turns freely again.
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, dInfinity);
        dBodySetAngularVel(b, 0, 0, -2);
        run(10, 0.01);
        EXPECT_NEAR(dJointGetHingeAngleRate(j), -2, 1e-9);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(HingeDynamics, MotorReachesItsSpeedOrStalls) {
    // A box spinning about its own z axis (a principal axis, so no
    // gyroscopic torque): a saturated motor accelerates it at fmax / I, a
    // strong one reaches the target speed at once, and a load larger than
    // fmax wins.
    const dReal mass = 2, lx = 0.4, ly = 0.6;
    const dReal I = mass * (lx * lx + ly * ly) / 12;
    const dReal vel = 3, h = 0.01;
    struct Case {
        const char* name;
        bool reversed;
        dReal fmax, load;
        int steps;
        dReal expected;
    } cases[] = {
        {"strong", false, 100, 0, 1, vel},
        {"saturated", false, 0.2, 0, 50, 0.2 / I * 0.5},
        {"saturated, then at speed", false, 0.2, 0, 200, vel},
        {"stalled by a load", false, 0.2, 0.5, 100, (0.2 - 0.5) / I * 1.0},
        {"second body only", true, 100, 0, 1, vel},
        {"second body only, saturated", true, 0.2, 0, 50, 0.2 / I * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(mass, lx, ly, 1.0, {0, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 0, 1);
        dJointSetHingeParam(j, dParamVel, vel);
        dJointSetHingeParam(j, dParamFMax, c.fmax);
        for (int i = 0; i < c.steps; ++i) {
            if (c.load > 0) dJointAddHingeTorque(j, -c.load);
            dWorldStep(w, h);
        }
        EXPECT_NEAR(dJointGetHingeAngleRate(j), c.expected,
                    1e-6 * std::max(1.0, std::fabs(c.expected)));
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(HingeDynamics, PendulumSwingsWithThePhysicalPendulumPeriod) {
    // A bar hanging from a hinge at its top end: small swings have period
    // 2 pi sqrt(I_pivot / (m g d)), I_pivot = I_centre + m d^2.
    const dReal m = 1.5, lx = 0.1, lz = 0.8, d = lz / 2;
    const dReal Ipivot = m * (lx * lx + lz * lz) / 12 + m * d * d;
    const dReal period = 2 * kPi * std::sqrt(Ipivot / (m * g * d));
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = box(m, lx, 0.1, lz, {0, 0, 0});
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetHingeAnchor(j, 0, 0, d);
    dJointSetHingeAxis(j, 0, 1, 0);
    rotateAbout(b, {0, 1, 0}, 0.02, {0, 0, d});
    EXPECT_NEAR(dJointGetHingeAngle(j), 0.02, 1e-12);

    // Times of upward zero crossings, linearly interpolated.
    const dReal h = 0.001;
    std::vector<dReal> crossings;
    dReal prev = dJointGetHingeAngle(j);
    for (int i = 1; i <= int(4.5 * period / h); ++i) {
        dWorldStep(w, h);
        const dReal a = dJointGetHingeAngle(j);
        if (prev < 0 && a >= 0) crossings.push_back(h * (i - 1 + prev / (prev - a)));
        prev = a;
    }
    ASSERT_GE(crossings.size(), 4u);
    const dReal measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    EXPECT_NEAR(measured / period, 1, 0.005);
}
