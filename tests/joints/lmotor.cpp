// The linear motor: its rows drive the relative velocity at the midpoint,
// and under stepping it reaches its speed or saturates.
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
#include "joints/lmotor.h"

namespace {
// Adds nothing to the shared fixture, which supplies w, b1 and b2; the separate class gives these
// tests their own suite name.
class LMotor : public UniversalHinge2Motors {};
class LMotorDynamics : public UniversalHinge2MotorsDynamics {};
} // namespace

TEST_F(LMotor, RowsDriveTheRelativeVelocityAtTheMidpoint) {
    // Between two bodies a row drives the relative velocity, along its axis,
    // of the two bodies' material points at the midpoint of their centres;
    // with one body, the body's velocity along the axis.
    const V3 A[3] = {unit({1, 2, 0}), unit({0, 1, -1}), unit({-1, 0, 2})};
    for (bool direct : kLayouts) {
        for (bool two : {true, false}) {
            SCOPED_TRACE(two ? "two bodies" : "one body");
            randomPose(b1);
            randomPose(b2);
            dJointID j = dJointCreateLMotor(w, nullptr);
            dJointAttach(j, b1, two ? b2 : nullptr);
            dJointSetLMotorNumAxes(j, 3);
            for (int i = 0; i < 3; ++i) {
                // The third argument says what the axis is fixed in: 0 the world, 1 the first
                // body, 2 the second. With one body, axis 2 falls back to the first. The vectors
                // have length 2, so the setter must normalise them.
                dJointSetLMotorAxis(j, i, two ? i : std::min(i, 1), 2 * A[i].x, 2 * A[i].y,
                                    2 * A[i].z);
                // Adding 256 * i to a parameter's number addresses the same parameter of axis i.
                dJointSetLMotorParam(j, dParamLoStop + 256 * i, -1);
                dJointSetLMotorParam(j, dParamHiStop + 256 * i, -0.5); // never enforced
            }
            // Body 1's axis is kept in its frame.
            dVector3 stored;
            dJointGetLMotorAxis(j, 1, stored);
            dVector3 expect;
            dBodyVectorFromWorld(b1, A[1].x, A[1].y, A[1].z, expect);
            EXPECT_V3_NEAR(v3(stored), v3(expect), 1e-12);

            Rows rows(direct, 100, 0.2, 1e-5);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 0); // unpowered motors make no rows

            // Powers axes 0 and 2 and leaves axis 1 without force. The rows are packed, so row 1
            // belongs to axis 2, and its target speed must be that of dParamVel3.
            dJointSetLMotorParam(j, dParamFMax, 1);
            dJointSetLMotorParam(j, dParamFMax3, 1);
            dJointSetLMotorParam(j, dParamVel3, -0.3);
            // Body 1 is moved after the axes were set, so a row that used the old world direction
            // of a body-fixed axis would fail.
            randomPose(b1);
            randomVel(b1);
            randomVel(b2);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 2);
            EXPECT_EQ(rows.c[1], -0.3);
            const V3 p1 = v3(dBodyGetPosition(b1)), p2 = v3(dBodyGetPosition(b2));
            const V3 mid = 0.5 * (p1 + p2);
            for (int r = 0; r < 2; ++r) {
                const int axis = r == 0 ? 0 : 2;
                const int rel = two ? axis : std::min(axis, 1);
                dVector3 world;
                dJointGetLMotorAxis(j, axis, stored);
                // The getter returns a body-fixed axis in that body's frame, so it has to be
                // turned into the world before it is compared with the row. A world axis is used
                // as it is.
                if (rel == 0)
                    dJointGetLMotorAxis(j, axis, world);
                else
                    dBodyVectorToWorld(rel == 1 ? b1 : b2, stored[0], stored[1], stored[2], world);
                const V3 a = v3(world);
                EXPECT_V3_NEAR(rows.j1l(r), a, 1e-12);
                dVector3 u1, u2;
                dReal expected;
                if (two) {
                    // Taking both velocities at the same point brings in each body's spin through
                    // its own lever arm from centre to midpoint.
                    dBodyGetPointVel(b1, mid.x, mid.y, mid.z, u1);
                    dBodyGetPointVel(b2, mid.x, mid.y, mid.z, u2);
                    expected = dot(a, v3(u1) - v3(u2));
                } else {
                    // There is no lever arm with one body, so its spin must not enter the row.
                    expected = dot(a, v3(dBodyGetLinearVel(b1)));
                }
                EXPECT_NEAR(rows.apply(r, j), expected, 1e-12);
            }
            dJointDestroy(j);
        }
    }

    // Attached to a first body only, an axis fixed in the caller's second
    // "body" stays fixed in the world.
    dJointID j = dJointCreateLMotor(w, nullptr);
    dJointAttach(j, b1, nullptr);
    dJointSetLMotorNumAxes(j, 1);
    dJointSetLMotorAxis(j, 0, 2, 0, 3, 0);
    dJointSetLMotorParam(j, dParamFMax, 1);
    // An axis wrongly tied to b1 would turn with it by one radian and leave y. The row must still
    // read the unit y axis, though it was set with length 3.
    rotateAbout(b1, {1, 0, 0}, 1.0, {0, 0, 0});
    Rows rows(true, 100, 0.2, 1e-5);
    rows.fill(j);
    EXPECT_V3_NEAR(rows.j1l(0), (V3{0, 1, 0}), 1e-12);
}

TEST_F(LMotorDynamics, ReachesItsSpeedOrSaturates) {
    const V3 A = unit({1, 1, -0.5});
    const dReal m1 = 2, m2 = 3, h = 0.01, vel = 1.5;
    // The run lasts steps * h. Strong: 1000 for one step of 0.01 could give mass 2 a speed of 5,
    // so the target 1.5 is reached at once. Saturated: 0.6 for 1 second gives 0.6 / 2 = 0.3, and
    // with two bodies 0.6 * (1/2 + 1/3) = 0.5, both below the target.
    struct Case {
        const char* name;
        bool two, reversed;
        dReal fmax;
        int steps;
        dReal expected;
    } cases[] = {
        {"strong", false, false, 1000, 1, vel},
        {"saturated", false, false, 0.6, 100, 0.6 / m1 * 1.0},
        {"second body only", false, true, 1000, 1, vel},
        {"two bodies, saturated", true, false, 0.6, 100, 0.6 * (1 / m1 + 1 / m2) * 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID a = box(m1, 0.3, 0.3, 0.3, {0, 0, 0});
        // The second centre lies one unit back along the motor's axis, so the force at the
        // midpoint passes through both centres and turns neither body.
        dBodyID b = c.two ? box(m2, 0.3, 0.3, 0.3, -1.0 * A) : nullptr;
        dJointID j = dJointCreateLMotor(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, a);
        else
            dJointAttach(j, a, b);
        dJointSetLMotorNumAxes(j, 1);
        dJointSetLMotorAxis(j, 0, 0, A.x, A.y, A.z);
        dJointSetLMotorParam(j, dParamVel, vel);
        dJointSetLMotorParam(j, dParamFMax, c.fmax);
        run(c.steps, h);
        // In the reversed case the environment is the caller's first body, so the driven velocity
        // is zero minus the body's, and the body itself moves against A.
        V3 rel = c.reversed ? -v3(dBodyGetLinearVel(a)) : v3(dBodyGetLinearVel(a));
        if (b) rel = rel - v3(dBodyGetLinearVel(b));
        EXPECT_V3_NEAR(rel, c.expected * A, 1e-6 * c.expected);
        if (b) {
            // Internal forces only, acting along the line of the centres.
            const V3 p = m1 * v3(dBodyGetLinearVel(a)) + m2 * v3(dBodyGetLinearVel(b));
            // Both bodies start at rest, so the total momentum has to stay zero.
            EXPECT_V3_NEAR(p, (V3{0, 0, 0}), 1e-12);
            EXPECT_NEAR(norm(v3(dBodyGetAngularVel(a))), 0, 1e-12);
            dBodyDestroy(b);
        }
        dBodyDestroy(a);
        dJointDestroy(j);
    }
}
