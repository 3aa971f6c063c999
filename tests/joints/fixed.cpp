// The fixed joint under stepping: it holds the relative pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ball_hinge_slider_fixed.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {
class FixedDynamics : public BallHingeSliderFixedDynamics {};
} // namespace

TEST_F(FixedDynamics, HoldsTheRelativePose) {
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID a = box(1.0, 0.5, 0.3, 0.2, {0, 0, 2});
    dBodyID b = box(2.5, 0.2, 0.6, 0.4, {0.6, -0.3, 2.2});
    setPose(b, {0.6, -0.3, 2.2}, {1, 0, 1}, 0.5);
    dJointID j = dJointCreateFixed(w, nullptr);
    dJointAttach(j, a, b);
    dJointSetFixed(j);
    dBodySetLinearVel(a, 1, 0.5, 3);
    dBodySetAngularVel(a, 0.5, -1, 2);

    // Relative pose: b's centre and axes seen from a.
    auto relative = [&](V3* centre, V3 axes[3]) {
        dVector3 r;
        const dReal* p = dBodyGetPosition(b);
        dBodyGetPosRelPoint(a, p[0], p[1], p[2], r);
        *centre = v3(r);
        const dReal* R = dBodyGetRotation(b);
        for (int k = 0; k < 3; ++k) {
            dBodyVectorFromWorld(a, R[k], R[4 + k], R[8 + k], r);
            axes[k] = v3(r);
        }
    };
    V3 c0, ax0[3];
    relative(&c0, ax0);
    // After the first step the velocities are consistent with the joint.
    dWorldStep(w, 0.005);
    const dReal M = 3.5;
    const V3 p0 = 1.0 * v3(dBodyGetLinearVel(a)) + 2.5 * v3(dBodyGetLinearVel(b));
    for (int i = 1; i <= 400; ++i) {
        dWorldStep(w, 0.005);
        V3 c, ax[3];
        relative(&c, ax);
        ASSERT_LT(std::sqrt(dot(c - c0, c - c0)), 1e-3) << "step " << i;
        for (int k = 0; k < 3; ++k)
            ASSERT_LT(std::sqrt(dot(ax[k] - ax0[k], ax[k] - ax0[k])), 1e-3);
        // Internal forces only: momentum changes by the weight alone.
        const V3 p = 1.0 * v3(dBodyGetLinearVel(a)) + 2.5 * v3(dBodyGetLinearVel(b));
        ASSERT_NEAR(p.z, p0.z - M * g * 0.005 * i, 1e-8);
        ASSERT_NEAR(p.x, p0.x, 1e-8);
        ASSERT_NEAR(p.y, p0.y, 1e-8);
    }

    // A body fixed to the world stays put under its weight.
    dBodyID c = box(3, 0.3, 0.3, 0.3, {1, 2, 3});
    setPose(c, {1, 2, 3}, {0, 1, 1}, 0.3);
    dQuaternion q0;
    dBodyCopyQuaternion(c, q0);
    dJointID k = dJointCreateFixed(w, nullptr);
    dJointAttach(k, c, nullptr);
    dJointSetFixed(k);
    run(400, 0.005);
    EXPECT_V3_NEAR(v3(dBodyGetPosition(c)), (V3{1, 2, 3}), 1e-6);
    const dReal* q = dBodyGetQuaternion(c);
    EXPECT_NEAR(std::fabs(q[0] * q0[0] + q[1] * q0[1] + q[2] * q0[2] + q[3] * q0[3]), 1, 1e-9);
}
