// The hinge-2 joint: the steering angle and rates against prescribed
// motion, the constraint rows checked by what they mean, and its suspension,
// motors and steering stop under stepping against closed-form mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/joints.h"
#include "fixtures/reports.h"
#include "fixtures/universal_hinge2_motors.h"
#include "joints/hinge2.h"

namespace {
class Hinge2 : public UniversalHinge2Motors {};
class Hinge2Dynamics : public UniversalHinge2MotorsDynamics {};
} // namespace

TEST_F(Hinge2, SteeringAngleAndRatesFollowPrescribedMotion) {
    const V3 P = {0.2, -0.1, 0.5};
    const V3 A1 = unit({0.2, 0.1, 1});
    const V3 A2 =
        unit(rotate(unit(cross(A1, {1, 0, 0})), unit(cross(A1, cross(A1, {1, 0, 0}))), 0.2));
    dJointID j = makeHinge2(w, b1, b2, P, 3 * A1, A2); // axes need not be unit
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Anchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Anchor2, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Axis1, j), A1, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Axis2, j), A2, 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0, 1e-12);

    // Steering the wheel by theta about the steering axis reads -theta (the
    // angle is the chassis's relative to the wheel); spinning the wheel about
    // its axle changes nothing.
    dReal total = 0;
    for (dReal theta : {0.3, -1.0, 2.5, 0.9}) {
        rotateAbout(b2, A1, theta, P);
        total += theta;
        EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);
        const V3 axle = getVec(dJointGetHinge2Axis2, j);
        EXPECT_V3_NEAR(axle, rotate(A2, A1, total), 1e-9);
        rotateAbout(b2, axle, 1.2, P);
        EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);
    }
    // A common motion of chassis and wheel changes nothing either.
    rotateAbout(b1, unit({1, -1, 0.3}), 0.8, {0, 0, 0});
    rotateAbout(b2, unit({1, -1, 0.3}), 0.8, {0, 0, 0});
    EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);

    // Rates: steering at s and spinning at r (the chassis relative to the
    // wheel) on top of any common turn.
    const V3 a1 = getVec(dJointGetHinge2Axis1, j), a2 = getVec(dJointGetHinge2Axis2, j);
    const dReal s = 0.7, r = -3;
    const V3 common = {0.4, -0.9, 0.2};
    setVel(b1, {0.1, 0.2, 0.3}, common + s * a1 + r * a2);
    setVel(b2, {-0.3, 0, 0.1}, common);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), s + r * dot(a1, a2), 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), s * dot(a1, a2) + r, 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j) - r * dot(a1, a2),
                rateOf({b1, b2}, [&] { return dJointGetHinge2Angle1(j); }), 1e-6);

    // Torques: steering torque about a1 and drive torque about a2, equal and
    // opposite on the two bodies.
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    dJointAddHinge2Torques(j, 1.5, -2);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b1)), 1.5 * a1 - 2 * a2, 1e-12);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b2)), -1.5 * a1 + 2 * a2, 1e-12);

    // Identical axes give no steering reference: the old one is kept.
    V3 v1, v2, v1after, v2after;
    hinge2References(j, &v1, &v2);
    dJointSetHinge2Axis2(j, a1.x, a1.y, a1.z);
    hinge2References(j, &v1after, &v2after);
    EXPECT_V3_NEAR(v1after, v1, 0);
    EXPECT_V3_NEAR(v2after, v2, 0);

    // Without bodies there is nothing to measure or push.
    dJointID lone = dJointCreateHinge2(w, nullptr);
    dVector3 untouched = {7, 7, 7, 0};
    dJointGetHinge2Axis1(lone, untouched);
    dJointGetHinge2Axis2(lone, untouched);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(dJointGetHinge2Angle1(lone), 0);
    EXPECT_EQ(dJointGetHinge2Angle1Rate(lone), 0);
    EXPECT_EQ(dJointGetHinge2Angle2Rate(lone), 0);
    dJointAddHinge2Torques(lone, 1, 1);
}

TEST_F(Hinge2, RowsMatchTheirConditions) {
    // Rows 0..2 hold the anchors together along the steering axis (with the
    // suspension's ERP and CFM) and two directions across it; row 3 holds
    // the angle phi between the axes at its configured value: J.v = -dphi/dt
    // and c = k sin(phi - phi0).
    const dReal fps = 50, erp = 0.3, cfm = 1e-5;
    for (bool direct : kLayouts) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(trial);
            randomPose(b1);
            randomPose(b2);
            const V3 A1 = unit(randomVec(1) + V3{0, 0, 0.1});
            const V3 A2 = unit(randomVec(1) + V3{0.1, 0, 0});
            const dReal phi0 = std::acos(dot(A1, A2));
            dJointID j = makeHinge2(w, b1, b2, randomVec(1), A1, A2);
            dJointSetHinge2Param(j, dParamSuspensionERP, 0.6);
            dJointSetHinge2Param(j, dParamSuspensionCFM, 0.02);

            translate(b1, randomVec(0.1));
            rotateAbout(b1, unit(randomVec(1) + V3{0, 0.1, 0}), 0.2, v3(dBodyGetPosition(b1)));
            randomVel(b1);
            randomVel(b2);
            Rows rows(direct, fps, erp, cfm);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 4);
            EXPECT_EQ(rows.counts.nub, 4);

            const V3 a1 = getVec(dJointGetHinge2Axis1, j);
            EXPECT_V3_NEAR(rows.j1l(0), a1, 1e-12);
            const V3 err = getVec(dJointGetHinge2Anchor2, j) - getVec(dJointGetHinge2Anchor, j);
            for (int k = 0; k < 3; ++k) {
                const V3 dir = rows.j1l(k);
                auto along = [&] {
                    return dot(dir, getVec(dJointGetHinge2Anchor, j) -
                                        getVec(dJointGetHinge2Anchor2, j));
                };
                EXPECT_NEAR(rows.apply(k, j), rateOf({b1, b2}, along), 1e-6);
                EXPECT_NEAR(rows.c[k], fps * (k == 0 ? 0.6 : erp) * dot(dir, err), 1e-12);
                EXPECT_EQ(rows.cfm[k], k == 0 ? 0.02 : cfm);
            }
            auto phi = [&] {
                return std::acos(
                    dot(getVec(dJointGetHinge2Axis1, j), getVec(dJointGetHinge2Axis2, j)));
            };
            EXPECT_NEAR(rows.apply(3, j), -rateOf({b1, b2}, phi), 1e-6);
            EXPECT_NEAR(rows.c[3], fps * erp * std::sin(phi() - phi0), 1e-12);

            // Motors: the axle's alone adds one row; a steering stop and both
            // motors make six.
            dJointSetHinge2Param(j, dParamFMax2, 1);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 5);
            EXPECT_V3_NEAR(rows.j1a(4), getVec(dJointGetHinge2Axis2, j), 1e-12);
            dJointSetHinge2Param(j, dParamFMax, 1);
            const dReal steer = dJointGetHinge2Angle1(j);
            dJointSetHinge2Param(j, dParamHiStop, steer - 0.05);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 6);
            EXPECT_V3_NEAR(rows.j1a(4), a1, 1e-12);
            EXPECT_EQ(rows.hi[4], 0);
            EXPECT_V3_NEAR(rows.j1a(5), getVec(dJointGetHinge2Axis2, j), 1e-12);
            dJointDestroy(j);
        }
    }
}

TEST_F(Hinge2Dynamics, SuspensionIsASpringOfStiffnessErpOverCfmH) {
    // A wheel hanging from a chassis that does not move: at rest, the
    // suspension row's force k e balances the weight, with the stiffness
    // k = erp / (cfm h) of a soft row. Across the steering axis the anchor
    // stays rigid.
    struct Case {
        dReal erp, cfm, h, mass;
    } cases[] = {{0.4, 0.01, 0.01, 2}, {0.8, 1e-3, 0.005, 5}, {0.2, 2e-3, 0.01, 1}};
    dWorldSetGravity(w, 0, 0, -g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.erp);
        dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
        dBodySetKinematic(chassis);
        dBodyID wheel = box(c.mass, 0.5, 0.2, 0.5, {0.3, 0, -0.5});
        dJointID j = makeHinge2(w, chassis, wheel, {0.3, 0, -0.5}, {0, 0, 1}, {0, 1, 0});
        dJointSetHinge2Param(j, dParamSuspensionERP, c.erp);
        dJointSetHinge2Param(j, dParamSuspensionCFM, c.cfm);
        dJointSetHinge2Param(j, dParamLoStop, 0);
        dJointSetHinge2Param(j, dParamHiStop, 0);
        run(int(6 / c.h), c.h);
        const V3 e = getVec(dJointGetHinge2Anchor, j) - getVec(dJointGetHinge2Anchor2, j);
        const dReal k = c.erp / (c.cfm * c.h);
        EXPECT_NEAR(e.z / (c.mass * g / k), 1, 1e-6);
        EXPECT_NEAR(e.x, 0, 1e-9);
        EXPECT_NEAR(e.y, 0, 1e-9);
        EXPECT_NEAR(dBodyGetLinearVel(wheel)[2], 0, 1e-9);
        dBodyDestroy(wheel);
        dBodyDestroy(chassis);
        dJointDestroy(j);
    }
}

TEST_F(Hinge2Dynamics, MotorsReachTheirSpeedsAndTheSteeringStopHolds) {
    // A wheel on a chassis that does not move, no gravity. The axle (y) is
    // a principal axis of the wheel, so a saturated drive accelerates it at
    // fmax / I; a strong one reaches the speed in one step.
    const dReal m = 3, lx = 0.6, ly = 0.2, lz = 0.6, h = 0.01;
    const dReal Iaxle = m * (lx * lx + lz * lz) / 12;
    struct Case {
        const char* name;
        dReal fmax;
        int steps;
        dReal expected;
    } cases[] = {{"strong", 500, 1, 8}, {"saturated", 0.5, 40, 0.5 / Iaxle * 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
        dBodySetKinematic(chassis);
        dBodyID wheel = box(m, lx, ly, lz, {0, 0.8, 0});
        dJointID j = makeHinge2(w, chassis, wheel, {0, 0.8, 0}, {0, 0, 1}, {0, 1, 0});
        dJointSetHinge2Param(j, dParamVel2, 8);
        dJointSetHinge2Param(j, dParamFMax2, c.fmax);
        run(c.steps, h);
        EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), c.expected, 1e-6 * c.expected);
        // The wheel spins about its axle and nothing else.
        EXPECT_V3_NEAR(v3(dBodyGetAngularVel(wheel)), (V3{0, -c.expected, 0}), 1e-6 * c.expected);
        dBodyDestroy(wheel);
        dBodyDestroy(chassis);
        dJointDestroy(j);
    }

    // Steering driven at 0.5 rad/s into a stop at 0.3 (the angle is the
    // chassis's relative to the wheel, so the wheel turns the other way).
    dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
    dBodySetKinematic(chassis);
    dBodyID wheel = box(m, lx, ly, lz, {0, 0.8, 0});
    dJointID j = makeHinge2(w, chassis, wheel, {0, 0.8, 0}, {0, 0, 1}, {0, 1, 0});
    dJointSetHinge2Param(j, dParamVel, 0.5);
    dJointSetHinge2Param(j, dParamFMax, 50);
    dJointSetHinge2Param(j, dParamHiStop, 0.3);
    run(20, h);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0.5, 1e-6);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0.1, 0.006);
    dReal highest = 0;
    for (int i = 0; i < 200; ++i) {
        dWorldStep(w, h);
        highest = std::max(highest, dJointGetHinge2Angle1(j));
    }
    EXPECT_LT(highest, 0.3 + 0.5 * h + 1e-3);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0.3, 2e-3);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0, 1e-3);
}
