// The piston joint: its position without bodies is reported and zero, and
// under stepping its motors reach their speeds or accelerate at full force
// and its stops hold under load.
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
class Piston : public PrPuPiston {};
class PistonDynamics : public PrPuPistonDynamics {};
} // namespace

TEST_F(Piston, UnattachedPositionIsReportedAndZero) {
    zt::CatchReports catcher;
    dJointID j = dJointCreatePiston(w, nullptr);
    EXPECT_EQ(dJointGetPistonPosition(j), 0);
    ASSERT_EQ(zt::messages().size(), 1u);
    EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
    const std::string text = zt::messages()[0].text;
    EXPECT_EQ(text.rfind("The function always return 0 since no body are attached in "
                         "dJointGetPistonPosition() File piston.cpp Line ",
                         0),
              0u)
        << text;
    EXPECT_EQ(dJointGetPistonAngle(j), 0);
    EXPECT_EQ(dJointGetPistonPositionRate(j), 0);
    EXPECT_EQ(zt::messages().size(), 1u);
}

TEST_F(PistonDynamics, MotorsReachTheirSpeedsOrAccelerateAtFullForce) {
    // A box on a piston along its own z axis (a principal axis, so spinning
    // about it needs no gyroscopic torque). A saturated motor accelerates at
    // fmax / m or fmax / I; a strong one reaches its speed in one step.
    const dReal mass = 2, lx = 0.4, ly = 0.6;
    const dReal I = mass * (lx * lx + ly * ly) / 12;
    const dReal h = 0.01;
    struct Case {
        const char* name;
        bool reversed;
        dReal mass2; // 0: piston to the world
        dReal slideVel, slideFmax, spinVel, spinFmax;
        int steps;
        dReal slideRate, spinRate;
    } cases[] = {
        {"slide, strong", false, 0, 1.5, 1000, 0, 0, 1, 1.5, 0},
        {"slide, saturated", false, 0, 1.5, 0.6, 0, 0, 100, 0.6 / mass * 1.0, 0},
        {"slide, saturated then at speed", false, 0, 1.5, 0.6, 0, 0, 600, 1.5, 0},
        {"spin, strong", false, 0, 0, 0, 3, 100, 1, 0, 3},
        {"spin, saturated", false, 0, 0, 0, 3, 0.2, 50, 0, 0.2 / I * 0.5},
        {"both, strong", false, 0, -0.7, 1000, 2, 100, 1, -0.7, 2},
        {"both, second body only", true, 0, -0.7, 1000, 2, 100, 1, -0.7, 2},
        {"both, second body only, saturated", true, 0, -0.7, 0.6, 3, 0.2, 50, -0.6 / mass * 0.5,
         0.2 / I * 0.5},
        // Between two free bodies the relative acceleration is
        // fmax (1/m1 + 1/m2), and fmax (1/I1 + 1/I2) for the spin.
        {"two bodies, saturated", false, 3, 1.5, 0.6, 3, 0.2, 50, 0.6 * (1 / mass + 1 / 3.0) * 0.5,
         0.2 * (1 / I + 1 / (3 * (lx * lx + ly * ly) / 12)) * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(mass, {lx, ly, 1.0}, {0, 0, 0});
        dBodyID other = c.mass2 > 0 ? box(c.mass2, {lx, ly, 1.0}, {0, 0, -1.2}) : nullptr;
        dJointID j = dJointCreatePiston(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, other);
        dJointSetPistonAnchor(j, 0, 0, -0.6);
        dJointSetPistonAxis(j, 0, 0, 1);
        dJointSetPistonParam(j, dParamVel, c.slideVel);
        dJointSetPistonParam(j, dParamFMax, c.slideFmax);
        dJointSetPistonParam(j, dParamVel2, c.spinVel);
        dJointSetPistonParam(j, dParamFMax2, c.spinFmax);
        run(c.steps, h);
        EXPECT_NEAR(dJointGetPistonPositionRate(j), c.slideRate,
                    1e-6 * std::max(1.0, std::fabs(c.slideRate)));
        EXPECT_NEAR(dJointGetPistonAngleRate(j), c.spinRate,
                    1e-6 * std::max(1.0, std::fabs(c.spinRate)));
        // Only motion along and about the axis.
        const V3 v = v3(dBodyGetLinearVel(b)), om = v3(dBodyGetAngularVel(b));
        EXPECT_NEAR(std::hypot(v.x, v.y), 0, 1e-9);
        EXPECT_NEAR(std::hypot(om.x, om.y), 0, 1e-9);
        if (other) dBodyDestroy(other);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(PistonDynamics, StopsHoldUnderLoad) {
    // A vertical piston to the world: gravity pulls the box down the axis
    // and a steady torque turns it, each onto a stop that must hold it.
    // Attached as the second body the joint reads both negated, so the
    // stops are the mirror images.
    struct Case {
        const char* name;
        bool reversed;
        dReal slideLo, slideHi, spinLo, spinHi;
        dReal position, angle;
    } cases[] = {
        {"first body", false, -0.3, dInfinity, -dInfinity, 0.5, -0.3, 0.5},
        {"second body only", true, -dInfinity, 0.3, -0.5, dInfinity, 0.3, -0.5},
        // Stops far out of reach on the other side change nothing.
        {"far stop on the other side", false, -0.3, 10, -10, 0.5, -0.3, 0.5},
    };
    dWorldSetGravity(w, 0, 0, -g);
    const dReal load = 0.5, h = 0.005;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, {0.2, 0.3, 0.4}, {0, 0, 1});
        dJointID j = dJointCreatePiston(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetPistonAnchor(j, 0, 0.1, 1); // off the centre, on the line
        dJointSetPistonAxis(j, 0, 0, 1);
        dJointSetPistonParam(j, dParamLoStop, c.slideLo);
        dJointSetPistonParam(j, dParamHiStop, c.slideHi);
        dJointSetPistonParam(j, dParamLoStop2, c.spinLo);
        dJointSetPistonParam(j, dParamHiStop2, c.spinHi);
        dReal worstSlide = 0, worstSpin = 0;
        for (int i = 0; i < 600; ++i) {
            dBodyAddTorque(b, 0, 0, load);
            dWorldStep(w, h);
            worstSlide = std::max(worstSlide, (c.position < 0 ? -1 : 1) *
                                                  (dJointGetPistonPosition(j) - c.position));
            worstSpin =
                std::max(worstSpin, (c.angle < 0 ? -1 : 1) * (dJointGetPistonAngle(j) - c.angle));
        }
        // At most about one step of the impact speed past the stop.
        EXPECT_LT(worstSlide, 0.03);
        EXPECT_LT(worstSpin, 0.03);
        EXPECT_NEAR(dJointGetPistonPosition(j), c.position, 1e-3);
        EXPECT_NEAR(dJointGetPistonAngle(j), c.angle, 1e-3);
        EXPECT_NEAR(dJointGetPistonPositionRate(j), 0, 0.02);
        EXPECT_NEAR(dJointGetPistonAngleRate(j), 0, 0.02);
        // The body's end of the piston stayed on the line.
        const V3 A = getVec(c.reversed ? dJointGetPistonAnchor2 : dJointGetPistonAnchor, j);
        EXPECT_NEAR(std::hypot(A.x, A.y - 0.1), 0, 1e-6);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}
