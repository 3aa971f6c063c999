// The PR joint under stepping: its slide holds its stop and its speed while
// the arm turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/joints.h"
#include "fixtures/pr_pu_piston.h"
#include "fixtures/reports.h"

namespace {
class PRDynamics : public PrPuPistonDynamics {};
} // namespace

TEST_F(PRDynamics, SlideHoldsItsStopAndItsSpeedWhileTheArmTurns) {
    // An arm hangs from a base held in the world. The PR joint slides along
    // z and turns about x at the anchor; the base's centre is off the slide
    // line, so a slide row levered about the centres' midpoint would take
    // the arm's turning for sliding.
    const V3 anchor = {0, 0, 0};
    const dReal h = 0.001;
    struct Case {
        const char* name;
        bool gravity;
        dReal spin;   // initial turning rate of the arm about x
        dReal histop; // slide stop, or +inf
        dReal vel;    // slide motor speed (0: motor off)
    } cases[] = {
        // The arm falling moves the base up relative to it: the position
        // grows onto the high stop.
        {"resting on the high stop while swinging", true, 2, 0.2, 0},
        {"motor at speed while spinning", false, 10, dInfinity, -0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dWorldSetGravity(w, 0, 0, c.gravity ? -g : 0);
        dBodyID bs = base({0, 0.4, 0});
        dBodyID arm = box(1, {0.1, 0.1, 1.0}, {0, 0, -0.5});
        dBodySetAngularVel(arm, c.spin, 0, 0);
        dBodySetLinearVel(arm, 0, c.spin * 0.5, 0);
        dJointID j = dJointCreatePR(w, nullptr);
        dJointAttach(j, bs, arm);
        dJointSetPRAnchor(j, anchor.x, anchor.y, anchor.z);
        dJointSetPRAxis1(j, 0, 0, 1);
        dJointSetPRAxis2(j, 1, 0, 0);
        dJointSetPRParam(j, dParamHiStop, c.histop);
        if (c.vel != 0) {
            dJointSetPRParam(j, dParamVel, c.vel);
            dJointSetPRParam(j, dParamFMax, 1000);
        }
        // Two full turns of the spinning arm, about 4.5 swings otherwise.
        const int steps = int(std::lround(4 * kPi / 10 / h));
        dReal past = 0, off = 0, turned = 0;
        for (int i = 0; i < steps; ++i) {
            dWorldStep(w, h);
            const dReal pos = dJointGetPRPosition(j);
            past = std::max(past, pos - c.histop);
            const V3 A = getVec(dJointGetPRAnchor, j);
            off = std::max(off, std::hypot(A.x, A.y));
            turned = std::max(turned, std::fabs(dJointGetPRAngle(j)));
            if (c.vel != 0 && i > 0) {
                // The reading's own rate, sampled after the step, differs
                // from the motor's by the turn of the lever within a step.
                ASSERT_NEAR(dJointGetPRPositionRate(j), c.vel, 10 * 10 * h * 0.5 * 1.2) << i;
            }
        }
        EXPECT_GT(turned, 0.3); // the arm did turn
        EXPECT_LT(off, 1e-3);   // the anchor stayed on the slide line
        if (c.histop < dInfinity) {
            EXPECT_LT(past, 0.02);
            EXPECT_NEAR(dJointGetPRPosition(j), c.histop, 2e-3);
        } else {
            EXPECT_NEAR(dJointGetPRPosition(j), c.vel * steps * h, 0.01);
        }
        dJointDestroy(j);
        dBodyDestroy(arm);
        dBodyDestroy(bs);
    }
}
