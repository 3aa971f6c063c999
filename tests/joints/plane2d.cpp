// The plane-2D joint: its rows hold the body in the plane, and under
// stepping the body stays there.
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
#include "joints/plane2d.h"

namespace {
class Plane2D : public UniversalHinge2Motors {};
class Plane2DDynamics : public UniversalHinge2MotorsDynamics {};
} // namespace

TEST_F(Plane2D, RowsHoldTheBodyInThePlane) {
    dJointID j = dJointCreatePlane2D(w, nullptr);
    dJointAttach(j, b1, nullptr);
    setPose(b1, {0.5, -0.3, 0.1}, {0, 0, 1}, 0.4);
    randomVel(b1);
    const V3 v = v3(dBodyGetLinearVel(b1)), av = v3(dBodyGetAngularVel(b1));
    for (bool direct : kLayouts) {
        Rows rows(direct, 100, 0.2, 1e-5);
        rows.fill(j);
        EXPECT_EQ(rows.counts.m, 3);
        EXPECT_EQ(rows.counts.nub, 3);
        // Height out of the plane, and turning about x and y.
        EXPECT_NEAR(rows.apply(0, j), v.z, 1e-15);
        EXPECT_NEAR(rows.apply(1, j), av.x, 1e-15);
        EXPECT_NEAR(rows.apply(2, j), av.y, 1e-15);
        EXPECT_NEAR(rows.c[0], -0.1 * 100 * 0.2, 1e-12);
        EXPECT_EQ(rows.c[1], 0);
        EXPECT_EQ(rows.c[2], 0);

        // The y and angle motors on: rows 3 and 4, in that order.
        dJointSetPlane2DYParam(j, dParamFMax, 2);
        dJointSetPlane2DYParam(j, dParamVel, 0.5);
        dJointSetPlane2DAngleParam(j, dParamFMax, 3);
        dJointSetPlane2DAngleParam(j, dParamVel, -1);
        rows.fill(j);
        ASSERT_EQ(rows.counts.m, 5);
        EXPECT_NEAR(rows.apply(3, j), v.y, 1e-15);
        EXPECT_NEAR(rows.apply(4, j), av.z, 1e-15);
        EXPECT_EQ(rows.c[3], 0.5);
        EXPECT_EQ(rows.c[4], -1);
        EXPECT_EQ(rows.hi[3], 2);
        EXPECT_EQ(rows.lo[4], -3);
        // All three: x first.
        dJointSetPlane2DXParam(j, dParamFMax, 1);
        rows.fill(j);
        ASSERT_EQ(rows.counts.m, 6);
        EXPECT_NEAR(rows.apply(3, j), v.x, 1e-15);
        EXPECT_NEAR(rows.apply(5, j), av.z, 1e-15);
        for (auto set :
             {dJointSetPlane2DXParam, dJointSetPlane2DYParam, dJointSetPlane2DAngleParam})
            set(j, dParamFMax, 0);
    }
}

TEST_F(Plane2DDynamics, BodyStaysInItsPlane) {
    // Gravity and a tumbling push try to take the body out of z = 0 and to
    // tilt it; the joint only lets it slide and turn in the plane, where its
    // motors drive it.
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = box(2, 0.5, 0.3, 0.2, {0.4, -0.2, 0});
    setPose(b, {0.4, -0.2, 0}, {0, 0, 1}, 0.3);
    dBodySetLinearVel(b, 0.5, 0.2, 0);
    dJointID j = dJointCreatePlane2D(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetPlane2DXParam(j, dParamVel, -1);
    dJointSetPlane2DXParam(j, dParamFMax, 100);
    dJointSetPlane2DAngleParam(j, dParamVel, 2);
    dJointSetPlane2DAngleParam(j, dParamFMax, 100);
    dReal worstZ = 0, worstTilt = 0;
    for (int i = 0; i < 500; ++i) {
        dBodyAddForce(b, 3 * std::sin(0.1 * i), 2, 15);
        dBodyAddTorque(b, 1, -2 * std::cos(0.05 * i), 0.5);
        dWorldStep(w, 0.005);
        worstZ = std::max(worstZ, std::fabs(dBodyGetPosition(b)[2]));
        const dReal* R = dBodyGetRotation(b);
        worstTilt = std::max(worstTilt, std::fabs(R[10] - 1));
    }
    EXPECT_LT(worstZ, 1e-9);
    EXPECT_LT(worstTilt, 1e-9);
    EXPECT_NEAR(dBodyGetLinearVel(b)[0], -1, 1e-9);
    EXPECT_NEAR(dBodyGetAngularVel(b)[2], 2, 1e-9);
    // The y direction is free: the steady push of 2 accelerates the body.
    EXPECT_NEAR(dBodyGetLinearVel(b)[1], 0.2 + 2.0 / 2 * 500 * 0.005, 1e-9);
}
