// The angular motor: Euler angles against prescribed rotation, the Euler
// rows holding each angle, user axes, angles and stops, and the motor under
// stepping reaching its speed or saturating and holding angles and stops.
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
#include "joints/amotor.h"

namespace {
class AMotor : public UniversalHinge2Motors {};
class AMotorDynamics : public UniversalHinge2MotorsDynamics {};
} // namespace

TEST_F(AMotor, EulerAnglesFollowPrescribedRotation) {
    // Turning the first body relative to the second by
    //     G = Rot(a2, t2) Rot(n, t1) Rot(a0, t0),   n = a2 x a0,
    // reads the Euler angles (t0, t1, t2).
    const V3 A0 = unit({1, 0.3, -0.2});
    const V3 A2 = unit(cross(A0, {0.2, 1, 0.4}));
    const V3 n = unit(cross(A2, A0));
    const dReal kAngles[][3] = {{0.3, -0.4, 1.2}, {-2.5, 1.2, -0.7}, {3.0, 0.1, -3.0}};
    for (bool two : {true, false}) {
        SCOPED_TRACE(two ? "two bodies" : "first body only");
        for (const auto& t : kAngles) {
            setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
            setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
            dJointID j = makeEuler(w, b1, two ? b2 : nullptr, A0, A2);
            EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(amotorAngle(j, i), 0, 1e-12);
            rotateAbout(b1, A0, t[0], {0, 0, 0});
            rotateAbout(b1, n, t[1], {0, 0, 0});
            rotateAbout(b1, A2, t[2], {0, 0, 0});
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(angleDiff(amotorAngle(j, i), t[i]), 0, 1e-9) << i;
            // A common turn of both bodies reads the same.
            if (two) {
                rotateAbout(b1, unit({0, 1, 1}), -1.1, {0, 0, 0});
                rotateAbout(b2, unit({0, 1, 1}), -1.1, {0, 0, 0});
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(angleDiff(amotorAngle(j, i), t[i]), 0, 1e-9) << i;
            }
            // The caller's angles and axis count do not apply in Euler mode.
            dJointSetAMotorAngle(j, 0, 5);
            dJointSetAMotorNumAxes(j, 1);
            EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
            EXPECT_NEAR(angleDiff(dJointGetAMotorAngle(j, 0), t[0]), 0, 1e-9);
            dJointDestroy(j);
        }
    }

    // The references are recomputed from the axes whenever one is set, so
    // the order of the calls does not matter.
    setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
    setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
    dJointID a = makeEuler(w, b1, b2, A0, A2);
    dJointID b = dJointCreateAMotor(w, nullptr);
    dJointAttach(b, b1, b2);
    dJointSetAMotorAxis(b, 0, 1, A0.x, A0.y, A0.z);
    dJointSetAMotorAxis(b, 2, 2, A2.x, A2.y, A2.z);
    dJointSetAMotorMode(b, dAMotorEuler);
    V3 ra1, ra2, rb1, rb2;
    eulerReferences(a, &ra1, &ra2);
    eulerReferences(b, &rb1, &rb2);
    EXPECT_V3_NEAR(ra1, rb1, 1e-15);
    EXPECT_V3_NEAR(ra2, rb2, 1e-15);
}

TEST_F(AMotor, EulerRowsHoldEachAngle) {
    // The relative angular velocity is t0' a0 + t1' a1 + t2' a2, so the row
    // directions a1 x a2, a1 and a0 x a1 see one Euler rate each:
    //     J0.v = t0' |a2 x a0|,   J1.v = t1',   J2.v = t2' |a2 x a0|.
    const V3 A0 = unit({0.2, -1, 0.3});
    const V3 A2 = unit(cross(A0, {1, 0.5, 0.4}));
    for (bool direct : kLayouts) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(trial);
            const bool two = trial % 2 == 0;
            randomPose(b1);
            randomPose(b2);
            dJointID j = makeEuler(w, b1, two ? b2 : nullptr, A0, A2);
            for (int p : {int(dParamFMax), int(dParamFMax2), int(dParamFMax3)})
                dJointSetAMotorParam(j, p, 1);
            randomPose(b1); // anywhere away from the configuration
            randomVel(b1);
            randomVel(b2);
            std::vector<dBodyID> bodies = {b1};
            if (two) bodies.push_back(b2);

            Rows rows(direct, 100, 0.2, 1e-5);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 3);
            const V3 a0 = amotorAxis(j, 0), a2 = amotorAxis(j, 2);
            const dReal f = norm(cross(a2, a0));
            for (int i = 0; i < 3; ++i) {
                const dReal rate = rateOf(bodies, [&] { return amotorAngle(j, i); });
                EXPECT_NEAR(rows.apply(i, j), (i == 1 ? 1 : f) * rate, 1e-6) << i;
            }
            dJointDestroy(j);
        }
    }
}

TEST_F(AMotor, UserAxesAnglesAndStops) {
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, b1, b2);
    Rows rows(true, 100, 0.2, 1e-5);
    rows.fill(j);
    EXPECT_EQ(rows.counts.m, 0); // no axes, no rows

    // One axis in each frame: the world's, body 1's, body 2's.
    const V3 A[3] = {unit({1, 2, 0}), unit({0, 1, -1}), unit({-1, 0, 2})};
    dJointSetAMotorNumAxes(j, 3);
    for (int i = 0; i < 3; ++i) {
        dJointSetAMotorAxis(j, i, i, 5 * A[i].x, 5 * A[i].y, 5 * A[i].z);
        EXPECT_EQ(dJointGetAMotorAxisRel(j, i), i);
        EXPECT_V3_NEAR(amotorAxis(j, i), A[i], 1e-12);
    }
    const V3 u = unit({1, 1, 1});
    rotateAbout(b1, u, 0.5, {0, 0, 0});
    rotateAbout(b2, u, -0.9, {0, 0, 0});
    const V3 now[3] = {A[0], rotate(A[1], u, 0.5), rotate(A[2], u, -0.9)};
    for (int i = 0; i < 3; ++i)
        EXPECT_V3_NEAR(amotorAxis(j, i), now[i], 1e-12);

    // The caller's angles meet the stops: with stops +-0.5, an angle of 0.7
    // on axis 0 is at the high stop and makes one row pushing it back.
    for (int p : {int(dParamLoStop), int(dParamLoStop2), int(dParamLoStop3)})
        dJointSetAMotorParam(j, p, -0.5);
    for (int p : {int(dParamHiStop), int(dParamHiStop2), int(dParamHiStop3)})
        dJointSetAMotorParam(j, p, 0.5);
    dJointSetAMotorAngle(j, 0, 0.7);
    EXPECT_EQ(dJointGetAMotorAngle(j, 0), 0.7);
    rows.fill(j);
    ASSERT_EQ(rows.counts.m, 1);
    EXPECT_EQ(amotorLimit(j, 0), 2);
    EXPECT_V3_NEAR(rows.j1a(0), now[0], 1e-12);
    EXPECT_V3_NEAR(rows.j2a(0), -now[0], 1e-12);
    EXPECT_EQ(rows.lo[0], -dInfinity);
    EXPECT_EQ(rows.hi[0], 0);
    // A motor on axis 2 comes after it, about body 2's axis.
    dJointSetAMotorParam(j, dParamFMax3, 2);
    dJointSetAMotorParam(j, dParamVel3, 0.25);
    rows.fill(j);
    ASSERT_EQ(rows.counts.m, 2);
    EXPECT_V3_NEAR(rows.j1a(1), now[2], 1e-12);
    EXPECT_EQ(rows.c[1], 0.25);
    EXPECT_EQ(rows.hi[1], 2);
    // Fewer axes in use: only the first counts.
    dJointSetAMotorNumAxes(j, 1);
    rows.fill(j);
    EXPECT_EQ(rows.counts.m, 1);

    // Torques about the axes in use, opposite on the two bodies.
    dJointSetAMotorNumAxes(j, 2);
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    dJointAddAMotorTorques(j, 2, -1, 100);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b1)), 2 * now[0] - now[1], 1e-12);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b2)), now[1] - 2 * now[0], 1e-12);
}

TEST_F(AMotorDynamics, ReachesItsSpeedOrSaturates) {
    // Cubes have the same inertia I = m s^2 / 6 about every axis, so a
    // motor torque fmax turns them up at fmax / I with nothing else
    // coupling in; between two free cubes the relative rate grows at
    // fmax (1/I1 + 1/I2) and the total angular momentum stays zero.
    const V3 A = unit({1, -2, 0.5});
    const dReal s = 0.4, m1 = 2, m2 = 5, h = 0.01, vel = 3;
    const dReal I1 = m1 * s * s / 6, I2 = m2 * s * s / 6;
    struct Case {
        const char* name;
        bool two, reversed;
        dReal fmax;
        int steps;
        dReal expected; // the relative rate of the caller's first body
    } cases[] = {
        {"strong", false, false, 500, 1, vel},
        {"saturated", false, false, 0.2, 50, 0.2 / I1 * 0.5},
        {"second body only", false, true, 500, 1, vel},
        {"second body only, saturated", false, true, 0.2, 50, 0.2 / I1 * 0.5},
        {"two bodies, saturated", true, false, 0.2, 50, 0.2 * (1 / I1 + 1 / I2) * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID a = box(m1, s, s, s, {0, 0, 0});
        setPose(a, {0, 0, 0}, {1, 1, 0}, 0.6);
        dBodyID b = c.two ? box(m2, s, s, s, {1, 0, 0}) : nullptr;
        dJointID j = dJointCreateAMotor(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, a);
        else
            dJointAttach(j, a, b);
        dJointSetAMotorNumAxes(j, 1);
        dJointSetAMotorAxis(j, 0, 0, A.x, A.y, A.z);
        dJointSetAMotorParam(j, dParamVel, vel);
        dJointSetAMotorParam(j, dParamFMax, c.fmax);
        run(c.steps, h);
        // The caller's first body turns relative to its second; without a
        // first body, the world relative to the body.
        V3 rel = c.reversed ? -v3(dBodyGetAngularVel(a)) : v3(dBodyGetAngularVel(a));
        if (b) rel = rel - v3(dBodyGetAngularVel(b));
        EXPECT_V3_NEAR(rel, c.expected * A, 1e-6 * c.expected);
        if (b) {
            const V3 L = I1 * v3(dBodyGetAngularVel(a)) + I2 * v3(dBodyGetAngularVel(b));
            EXPECT_V3_NEAR(L, (V3{0, 0, 0}), 1e-12);
            dBodyDestroy(b);
        }
        dBodyDestroy(a);
        dJointDestroy(j);
    }
}

TEST_F(AMotorDynamics, EulerModeHoldsAnglesAndStops) {
    // A free cube with an Euler-mode motor to the world: axes 0 and 2 held
    // at rest by their motors, axis 1 free up to a stop at 0.3. A steady
    // torque about the middle axis turns the cube onto the stop, which holds.
    dBodyID b = box(1, 0.3, 0.3, 0.3, {0, 0, 0});
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetAMotorMode(j, dAMotorEuler);
    dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
    dJointSetAMotorAxis(j, 2, 0, 0, 0, 1);
    dJointSetAMotorParam(j, dParamFMax, 100);
    dJointSetAMotorParam(j, dParamFMax3, 100);
    dJointSetAMotorParam(j, dParamHiStop2, 0.3);
    const dReal h = 0.01;
    dReal highest = 0, worstOthers = 0;
    for (int i = 0; i < 300; ++i) {
        // About the middle axis (the line of nodes), plus a disturbance
        // about the others that the motors must hold off.
        const V3 a0 = amotorAxis(j, 0), a2 = amotorAxis(j, 2);
        const V3 t = 0.5 * unit(cross(a2, a0)) + 0.2 * a0 - 0.1 * a2;
        dBodyAddTorque(b, t.x, t.y, t.z);
        dWorldStep(w, h);
        highest = std::max(highest, dJointGetAMotorAngle(j, 1));
        worstOthers = std::max({worstOthers, std::fabs(dJointGetAMotorAngle(j, 0)),
                                std::fabs(dJointGetAMotorAngle(j, 2))});
    }
    EXPECT_NEAR(amotorAngle(j, 1), 0.3, 2e-3);
    EXPECT_LT(highest, 0.31);
    EXPECT_LT(worstOthers, 1e-9);
    EXPECT_NEAR(norm(v3(dBodyGetAngularVel(b))), 0, 1e-3);
}
