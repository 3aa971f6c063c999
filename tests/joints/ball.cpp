// The ball-and-socket joint: its anchor carried by each body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ball_hinge_slider_fixed.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {
class Ball : public BallHingeSliderFixed {};
} // namespace

TEST_F(Ball, AnchorIsCarriedByEachBody) {
    const V3 P = {0.2, 0.4, -0.3};
    const V3 u = unit({0.3, -1, 0.5});
    const V3 pivot = {1, 2, 3};
    const V3 d = {0.05, -0.1, 0.2};

    // Two bodies: both carry the anchor through a common rigid motion; each
    // carries it on its own when only one moves.
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetBallAnchor(j, P.x, P.y, P.z);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), P, 1e-12);
    rotateAbout(b1, u, 0.8, pivot);
    rotateAbout(b2, u, 0.8, pivot);
    const V3 moved = pivot + rotate(P - pivot, u, 0.8);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor, j), moved, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), moved, 1e-12);
    translate(b2, d);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor, j), moved, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), moved + d, 1e-12);

    // The second anchor set directly is a point in body 2's frame.
    dJointSetBallAnchor2(j, 1, 0, 0);
    dVector3 expect;
    dBodyGetRelPointPos(b2, 1, 0, 0, expect);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), v3(expect), 1e-12);

    // One body: the world end stays where it was set, whichever side the
    // caller put the body on.
    dJointAttach(j, b1, nullptr);
    dJointSetBallAnchor(j, P.x, P.y, P.z);
    translate(b1, d);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor, j), P + d, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), P, 1e-12);

    dJointAttach(j, nullptr, b1);
    dJointSetBallAnchor(j, P.x, P.y, P.z);
    translate(b1, d);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetBallAnchor2, j), P + d, 1e-12);
}
