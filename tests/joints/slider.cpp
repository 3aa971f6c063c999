// The slider joint: the measured position against prescribed translation,
// and its motor and stops under stepping against closed-form mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ball_hinge_slider_fixed.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {
class Slider : public BallHingeSliderFixed {};
class SliderDynamics : public BallHingeSliderFixedDynamics {};
} // namespace

TEST_F(Slider, PositionFollowsPrescribedTranslation) {
    const V3 A = unit({2, -1, 0.5});
    const V3 perp = unit(cross(A, {0, 0, 1}));
    const V3 u = unit({0.1, 0.7, -1});

    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dJointID j = dJointCreateSlider(w, nullptr);
        dJointAttach(j, first, second);
        dJointSetSliderAxis(j, A.x, A.y, A.z);
        EXPECT_V3_NEAR(getVec(dJointGetSliderAxis, j), A, 1e-12);
        EXPECT_NEAR(dJointGetSliderPosition(j), 0, 1e-12);

        // The position is the caller's first body's displacement along the
        // axis relative to the second (or the world); sideways moves do not
        // count.
        dBodyID moved = first ? first : second;
        const dReal sense = first ? 1 : -1;
        translate(moved, 0.35 * A + 0.2 * perp);
        EXPECT_NEAR(dJointGetSliderPosition(j), sense * 0.35, 1e-12);

        // A common rigid motion of both bodies changes nothing but the axis.
        if (first && second) {
            rotateAbout(b1, u, 1.1, {1, 1, 1});
            rotateAbout(b2, u, 1.1, {1, 1, 1});
            EXPECT_NEAR(dJointGetSliderPosition(j), 0.35, 1e-12);
            EXPECT_V3_NEAR(getVec(dJointGetSliderAxis, j), rotate(A, u, 1.1), 1e-12);
        }

        // The rate is the derivative of the position.
        const V3 ax = getVec(dJointGetSliderAxis, j);
        const V3 side = unit(cross(ax, {0, 0, 1}));
        const V3 vel1 = 0.8 * ax + 0.3 * side, vel2 = -0.25 * ax;
        if (first) dBodySetLinearVel(first, vel1.x, vel1.y, vel1.z);
        if (second) dBodySetLinearVel(second, vel2.x, vel2.y, vel2.z);
        const dReal rate = dJointGetSliderPositionRate(j);
        EXPECT_NEAR(rate, (first ? 0.8 : 0) - (second ? -0.25 : 0), 1e-12);
        const dReal h = 1e-6;
        auto advance = [&](dReal dt) {
            if (first) translate(first, dt * vel1);
            if (second) translate(second, dt * vel2);
        };
        advance(-h);
        const dReal before = dJointGetSliderPosition(j);
        advance(2 * h);
        EXPECT_NEAR((dJointGetSliderPosition(j) - before) / (2 * h), rate, 1e-6);
        if (first) dBodySetLinearVel(first, 0, 0, 0);
        if (second) dBodySetLinearVel(second, 0, 0, 0);
        dJointDestroy(j);
    }

    // With one body the delta moves the reference point: the body then sits
    // at minus the delta's component along the axis.
    dJointID j = dJointCreateSlider(w, nullptr);
    dJointAttach(j, b1, nullptr);
    const V3 d = {0.3, 0.1, -0.2};
    dJointSetSliderAxisDelta(j, A.x, A.y, A.z, d.x, d.y, d.z);
    EXPECT_NEAR(dJointGetSliderPosition(j), -dot(A, d), 1e-12);

    dJointID lone = dJointCreateSlider(w, nullptr);
    EXPECT_EQ(dJointGetSliderPosition(lone), 0);
    EXPECT_EQ(dJointGetSliderPositionRate(lone), 0);
}

TEST_F(SliderDynamics, MotorReachesItsSpeedOrStalls) {
    const V3 A = unit({1, 1, 0});
    const dReal vel = 1.5, h = 0.01;
    struct Case {
        const char* name;
        bool reversed;
        dReal mass2; // 0: slider to the world
        dReal fmax, load;
        int steps;
        dReal expected;
    } cases[] = {
        {"strong", false, 0, 1000, 0, 1, vel},
        {"saturated", false, 0, 0.6, 0, 100, 0.6 / 2 * 1.0},
        {"saturated, then at speed", false, 0, 0.6, 0, 600, vel},
        {"stalled by a load", false, 0, 0.6, 1.0, 100, (0.6 - 1.0) / 2 * 1.0},
        {"second body only", true, 0, 1000, 0, 1, vel},
        // Between two free bodies the motor accelerates them apart with the
        // reduced mass: relative acceleration fmax (1/m1 + 1/m2).
        {"two bodies, saturated", false, 3, 0.6, 0, 100, 0.6 * (1 / 2.0 + 1 / 3.0) * 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(2, 0.3, 0.3, 0.3, {0, 0, 0});
        dBodyID other = c.mass2 > 0 ? box(c.mass2, 0.3, 0.3, 0.3, -1.0 * A) : nullptr;
        dJointID j = dJointCreateSlider(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, other);
        dJointSetSliderAxis(j, A.x, A.y, A.z);
        dJointSetSliderParam(j, dParamVel, vel);
        dJointSetSliderParam(j, dParamFMax, c.fmax);
        for (int i = 0; i < c.steps; ++i) {
            if (c.load > 0) dJointAddSliderForce(j, -c.load);
            dWorldStep(w, h);
        }
        EXPECT_NEAR(dJointGetSliderPositionRate(j), c.expected,
                    1e-6 * std::max(1.0, std::fabs(c.expected)));
        if (other) {
            // Internal forces only: the total momentum stays zero.
            const V3 p = 2 * v3(dBodyGetLinearVel(b)) + c.mass2 * v3(dBodyGetLinearVel(other));
            EXPECT_V3_NEAR(p, (V3{0, 0, 0}), 1e-9);
            dBodyDestroy(other);
        }
        // Only motion along the axis.
        EXPECT_NEAR(dot(v3(dBodyGetLinearVel(b)), {A.y, -A.x, 0}), 0, 1e-9);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(SliderDynamics, RestsAtItsStops) {
    // A vertical slider to the world: gravity pulls the body onto a stop.
    // Locked stops (lo == hi) hold both ways.
    struct Case {
        const char* name;
        bool reversed;
        dReal lostop, histop, expected;
        dReal pushUp; // extra upward force for the first half of the run
    } cases[] = {
        {"low stop", false, -0.3, dInfinity, -0.3, 0},
        {"second body only: the reading is negated", true, -dInfinity, 0.3, 0.3, 0},
        {"locked, pushed up then pulled down", false, 0, 0, 0, 40},
    };
    dWorldSetGravity(w, 0, 0, -g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, 0.2, 0.2, 0.2, {0, 0, 1});
        dJointID j = dJointCreateSlider(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetSliderAxis(j, 0, 0, 1);
        dJointSetSliderParam(j, dParamLoStop, c.lostop);
        dJointSetSliderParam(j, dParamHiStop, c.histop);
        dReal worst = 0;
        for (int i = 0; i < 400; ++i) {
            if (i < 200 && c.pushUp > 0) dBodyAddForce(b, 0, 0, c.pushUp);
            dWorldStep(w, 0.005);
            if (c.lostop == c.histop)
                worst = std::max(worst, std::fabs(dJointGetSliderPosition(j)));
        }
        EXPECT_NEAR(dJointGetSliderPosition(j), c.expected, 1e-3);
        EXPECT_LT(worst, 1e-3);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}
