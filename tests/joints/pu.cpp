// The PU joint: its angles are the turns about each axis, with their rates
// against finite differences, and under load it keeps its constraint.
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
class PU : public PrPuPiston {};
class PUDynamics : public PrPuPistonDynamics {};
} // namespace

TEST_F(PU, AnglesAreTheTurnsAboutEachAxis) {
    const Geometry g = skewGeometry();
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        resetPoses();
        dBodyID first = pick(at.first, b1), second = pick(at.second, b2);
        dJointID j = makeJoint(kPU, w, first, second, g);
        EXPECT_V3_NEAR(getVec(dJointGetPUAxis1, j), g.R1, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetPUAxis2, j), g.R2, 1e-12);
        EXPECT_NEAR(dJointGetPUAngle1(j), 0, 1e-12);
        EXPECT_NEAR(dJointGetPUAngle2(j), 0, 1e-12);

        // Each axis is carried by one side: the caller's first body (or the
        // world) carries axis 1, the second body (or the world) axis 2.
        // Turning a side about its own axis moves only that angle. With two
        // bodies both angles are those of the first body relative to the
        // second; attached to its second body only, the joint reports that
        // body's turns about the two axes.
        const dReal t1 = 0.6, t2 = -0.45;
        if (first && second) {
            rotateAbout(b1, g.R1, t1, g.P);
            rotateAbout(b2, g.R2, -t2, g.P);
        } else if (first) {
            // Turning about the world's axis 2 carries axis 1 along, still
            // perpendicular to it, and leaves angle 1 alone.
            rotateAbout(b1, g.R1, t1, g.P);
            rotateAbout(b1, g.R2, t2, g.P);
        } else {
            rotateAbout(b2, g.R2, t2, g.P); // the body's own axis 2
            rotateAbout(b2, g.R1, t1, g.P); // the world's axis 1
        }
        EXPECT_NEAR(dJointGetPUAngle1(j), t1, 1e-9);
        EXPECT_NEAR(dJointGetPUAngle2(j), t2, 1e-9);
        dReal a1 = 0, a2 = 0;
        dJointGetPUAngles(j, &a1, &a2);
        EXPECT_NEAR(a1, t1, 1e-9);
        EXPECT_NEAR(a2, t2, 1e-9);
        // Sliding changes no angle.
        translate(first ? first : second, 0.3 * slideAxis(kPU, j));
        EXPECT_NEAR(dJointGetPUAngle1(j), t1, 1e-9);
        EXPECT_NEAR(dJointGetPUAngle2(j), t2, 1e-9);

        // Rates: each side spins about its own axis (which the spin leaves
        // in place), under a common turning of the pair.
        const V3 ax1 = getVec(dJointGetPUAxis1, j), ax2 = getVec(dJointGetPUAxis2, j);
        const V3 A = getVec(dJointGetPUAnchor, j);
        const dReal s1 = 0.8, s2 = -0.5;
        std::vector<dBodyID> bodies;
        if (first && second) {
            setVel(b1, cross(s1 * ax1, v3(dBodyGetPosition(b1)) - A), s1 * ax1);
            setVel(b2, cross(-s2 * ax2, v3(dBodyGetPosition(b2)) - A), -s2 * ax2);
            addCommonMotion(b1, {0.1, 0.2, 0.3}, {0.3, -0.2, 0.4}, A);
            addCommonMotion(b2, {0.1, 0.2, 0.3}, {0.3, -0.2, 0.4}, A);
            bodies = {b1, b2};
        } else {
            // One body: it may turn about both axes at once only while the
            // world's axis stays put, so turn it about one at a time.
            bodies = {first ? first : second};
        }
        if (bodies.size() == 2) {
            EXPECT_NEAR(dJointGetPUAngle1Rate(j), s1, 1e-12);
            EXPECT_NEAR(dJointGetPUAngle2Rate(j), s2, 1e-12);
            EXPECT_NEAR(rateOf([&] { return dJointGetPUAngle1(j); }, bodies), s1, 1e-6);
            EXPECT_NEAR(rateOf([&] { return dJointGetPUAngle2(j); }, bodies), s2, 1e-6);
        } else {
            dBodyID b = bodies[0];
            for (int which = 1; which <= 2; ++which) {
                const V3 ax = which == 1 ? ax1 : ax2;
                setVel(b, cross(0.9 * ax, v3(dBodyGetPosition(b)) - A), 0.9 * ax);
                const dReal r1 = dJointGetPUAngle1Rate(j), r2 = dJointGetPUAngle2Rate(j);
                EXPECT_NEAR(rateOf([&] { return dJointGetPUAngle1(j); }, bodies), r1, 1e-6);
                EXPECT_NEAR(rateOf([&] { return dJointGetPUAngle2(j); }, bodies), r2, 1e-6);
                EXPECT_NEAR(std::fabs(which == 1 ? r1 : r2), 0.9, 1e-12);
                EXPECT_NEAR(which == 1 ? r2 : r1, 0, 1e-12);
            }
        }
        dJointDestroy(j);
    }
}

TEST_F(PUDynamics, KeepsItsConstraintUnderLoad) {
    // A pendulum hung from a base by a PU joint: it swings about both
    // universal axes and slides along x between stops, under gravity, for
    // ten seconds. The anchor must stay on the slide line, the axes
    // perpendicular, and the slide between its stops.
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID bs = base({0, 0, 0.2});
    dBodyID arm = box(1.5, {0.1, 0.2, 0.8}, {0, 0, -0.4});
    dJointID j = dJointCreatePU(w, nullptr);
    dJointAttach(j, bs, arm);
    dJointSetPUAnchor(j, 0, 0, 0);
    dJointSetPUAxis1(j, 0, 1, 0);
    dJointSetPUAxis2(j, 1, 0, 0);
    dJointSetPUAxisP(j, 1, 0, 0);
    dJointSetPUParam(j, dParamLoStop3, -0.15);
    dJointSetPUParam(j, dParamHiStop3, 0.15);
    const Carried A1 = Carried::point(bs, {0, 0, 0});
    const V3 om = {2.0, 3.0, 0};
    setVel(arm, cross(om, {0, 0, -0.4}) + V3{0.6, 0, 0}, om);

    const dReal h = 0.0025;
    dReal offLine = 0, skew = 0, past = 0, slid = 0, swung1 = 0, swung2 = 0;
    for (int i = 0; i < 4000; ++i) {
        dWorldStep(w, h);
        const V3 e = getVec(dJointGetPUAnchor, j) - A1.world();
        const V3 aP = getVec(dJointGetPUAxisP, j);
        offLine = std::max(offLine, norm(e - dot(e, aP) * aP));
        skew = std::max(skew,
                        std::fabs(dot(getVec(dJointGetPUAxis1, j), getVec(dJointGetPUAxis2, j))));
        const dReal pos = dJointGetPUPosition(j);
        past = std::max(past, std::fabs(pos) - 0.15);
        slid = std::max(slid, std::fabs(pos));
        swung1 = std::max(swung1, std::fabs(dJointGetPUAngle1(j)));
        swung2 = std::max(swung2, std::fabs(dJointGetPUAngle2(j)));
    }
    // Every degree of freedom was exercised ...
    EXPECT_GT(slid, 0.14);
    EXPECT_GT(swung1, 0.3);
    EXPECT_GT(swung2, 0.3);
    // ... and the constraint held.
    EXPECT_LT(offLine, 1e-3);
    EXPECT_LT(skew, 1e-3);
    EXPECT_LT(past, 0.02);
}
