// World stepping around the stepper: argument checks, islands through
// enabled joints, waking and sleeping, and the per-body integration rules
// (angular speed clamp, finite rotation, damping, moved callback).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <zarvo/joint_types.h>
#include <zarvo/shapes.h>
#include <zarvo/zarvo.h>

#include "fixtures/reports.h"
#include "fixtures/steps.h"

namespace {

dBodyID body(dWorldID w, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(w);
    dBodySetPosition(b, x, y, z);
    return b;
}

// A joint that gives a body a joint node without constraining it.
dJointID tether(dWorldID w, dBodyID b) {
    dJointID j = dJointCreateNull(w, nullptr);
    dJointAttach(j, b, nullptr);
    return j;
}

// Rotation angle of a unit quaternion.
dReal angleOf(const dReal* q) {
    const dReal s = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return 2 * std::atan2(s, q[0]);
}

} // namespace

TEST(WorldStep, RejectsBadArguments) {
    EXPECT_FATAL(dWorldStep(nullptr, 0.01), d_ERR_UASSERT, "bad world argument in dWorldStep()");
    World W;
    for (dReal h : {0.0, -0.01, (double)NAN})
        EXPECT_FATAL(dWorldStep(W.w, h), d_ERR_UASSERT, "stepsize must be > 0 in dWorldStep()");
}

// Two bodies and a ball joint between them: body a moves toward b. With the
// joint disabled they are separate islands and b stays at rest; enabled, the
// joint shares a's momentum with b.
TEST(WorldStep, IslandsFollowEnabledJointsOnly) {
    for (int enabled : {0, 1}) {
        World W;
        dBodyID a = body(W.w, 0, 0, 0);
        dBodyID b = body(W.w, 1, 0, 0);
        dJointID j = ball(W.w, a, b, 0.5, 0, 0);
        if (!enabled) dJointDisable(j);
        dBodySetLinearVel(a, 1, 0, 0);
        dWorldStep(W.w, 0.01);
        if (enabled) {
            EXPECT_NEAR(dBodyGetLinearVel(a)[0], 0.5, 1e-6);
            EXPECT_NEAR(dBodyGetLinearVel(b)[0], 0.5, 1e-6);
            EXPECT_NEAR(dBodyGetLinearVel(a)[0] + dBodyGetLinearVel(b)[0], 1, 1e-12);
        } else {
            EXPECT_EQ(dBodyGetLinearVel(a)[0], 1);
            EXPECT_EQ(dBodyGetLinearVel(b)[0], 0);
            EXPECT_EQ(dBodyGetPosition(b)[0], 1);
        }
    }
}

// A sleeping body is woken and stepped when an enabled joint ties it to a
// moving one; a sleeping body that nothing reaches stays asleep and still.
TEST(WorldStep, MovingBodyWakesWhatItIsJointedTo) {
    World W;
    dWorldSetGravity(W.w, 0, 0, -9.81);
    dBodyID a = body(W.w, 0, 0, 0);
    dBodyID b = body(W.w, 1, 0, 0);
    dBodyID alone = body(W.w, 5, 0, 0);
    dBodyDisable(b);
    dBodyDisable(alone);
    dBodySetLinearVel(a, 1, 0, 0);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(b), 0);  // no joint yet
    ball(W.w, a, b, 0.5, 0, 0);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(b), 1);
    EXPECT_GT(dBodyGetLinearVel(b)[0], 0.4);
    EXPECT_EQ(dBodyIsEnabled(alone), 0);
    EXPECT_EQ(dBodyGetPosition(alone)[2], 0);
    EXPECT_EQ(dBodyGetLinearVel(alone)[2], 0);
}

// Auto-disable counts idle steps and idle time, both of which must run out.
TEST(AutoDisable, SleepsAfterItsIdleStepsAndTime) {
    struct Case {
        int steps;
        dReal time;
        dReal h;
        int expectedStep;  // the step (1-based) that puts the body to sleep
    };
    const Case cases[] = {
        {10, 0, 0.01, 10},      // the defaults: ten idle steps
        {1, 0, 0.01, 1},
        {0, 0.25, 0.0625, 4},   // four steps of 1/16 s use up 1/4 s
        {2, 0.25, 0.0625, 4},   // time outlasts steps
        {6, 0.125, 0.0625, 6},  // steps outlast time
    };
    for (const Case& c : cases) {
        World W;
        dWorldSetAutoDisableFlag(W.w, 1);
        dWorldSetAutoDisableSteps(W.w, c.steps);
        dWorldSetAutoDisableTime(W.w, c.time);
        dBodyID b = body(W.w, 0, 0, 0);
        tether(W.w, b);
        int slept = 0;
        for (int i = 1; i <= 20 && !slept; ++i) {
            dWorldStep(W.w, c.h);
            if (!dBodyIsEnabled(b)) slept = i;
        }
        EXPECT_EQ(slept, c.expectedStep) << "steps " << c.steps << " time " << c.time;
    }
}

TEST(AutoDisable, OnlyRestingJointedBodiesSleep) {
    World W;
    dWorldSetAutoDisableFlag(W.w, 1);
    // Free: never sleeps, however still.
    dBodyID free = body(W.w, 0, 0, 0);
    // Slow (under the 0.01 default threshold) and tethered: sleeps.
    dBodyID slow = body(W.w, 2, 0, 0);
    dBodySetLinearVel(slow, 0.005, 0, 0);
    tether(W.w, slow);
    // Tethered but spinning above the angular threshold: stays awake.
    dBodyID spinning = body(W.w, 4, 0, 0);
    dBodySetAngularVel(spinning, 0, 0, 0.02);
    tether(W.w, spinning);
    for (int i = 0; i < 30; ++i) dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(free), 1);
    EXPECT_EQ(dBodyIsEnabled(slow), 0);
    EXPECT_EQ(dBodyIsEnabled(spinning), 1);
    // Going to sleep stops the body.
    EXPECT_EQ(dBodyGetLinearVel(slow)[0], 0);
}

// With several samples averaged, the first steps cannot put a body to sleep:
// the ring is not full yet.
TEST(AutoDisable, WaitsForTheSampleRingToFill) {
    World W;
    dWorldSetAutoDisableFlag(W.w, 1);
    dWorldSetAutoDisableSteps(W.w, 1);
    dWorldSetAutoDisableAverageSamplesCount(W.w, 3);
    dBodyID b = body(W.w, 0, 0, 0);
    tether(W.w, b);
    dWorldStep(W.w, 0.01);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(b), 1);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(b), 0);
}

// The averaged speed decides, not the latest sample: a body that moved fast
// one step ago and now rests is not idle until the fast sample ages out.
TEST(AutoDisable, AveragesTheSamples) {
    World W;
    dWorldSetAutoDisableFlag(W.w, 1);
    dWorldSetAutoDisableSteps(W.w, 1);
    dWorldSetAutoDisableAverageSamplesCount(W.w, 2);
    dBodyID b = body(W.w, 0, 0, 0);
    tether(W.w, b);
    dBodySetLinearVel(b, 0.03, 0, 0);  // average with a resting sample: 0.015 > 0.01
    dWorldStep(W.w, 0.01);
    dBodySetLinearVel(b, 0, 0, 0);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(b), 1);
    dWorldStep(W.w, 0.01);  // two resting samples now
    EXPECT_EQ(dBodyIsEnabled(b), 0);
}

// A sleeping body wakes when a joint ties it to a moving body.
TEST(AutoDisable, SleeperWakesWhenJointedToAMovingBody) {
    World W;
    dWorldSetAutoDisableFlag(W.w, 1);
    dBodyID sleeper = body(W.w, 0, 0, 0);
    tether(W.w, sleeper);
    for (int i = 0; i < 10; ++i) dWorldStep(W.w, 0.01);
    ASSERT_EQ(dBodyIsEnabled(sleeper), 0);
    dBodyID mover = body(W.w, 1, 0, 0);
    dBodySetLinearVel(mover, -1, 0, 0);
    ball(W.w, mover, sleeper, 0.5, 0, 0);
    dWorldStep(W.w, 0.01);
    EXPECT_EQ(dBodyIsEnabled(sleeper), 1);
    EXPECT_LT(dBodyGetLinearVel(sleeper)[0], -0.4);
}

// Damping scales the velocities above the threshold after the step's move.
TEST(BodyIntegration, DampingScalesFastVelocities) {
    struct Case {
        dReal speed, expected;
    };
    const Case cases[] = {{1, 0.9}, {0.005, 0.005}};
    for (const Case& c : cases) {
        World W;
        dBodyID b = body(W.w, 0, 0, 0);
        dBodySetDamping(b, 0.1, 0.1);
        dBodySetLinearDampingThreshold(b, 0.01);
        dBodySetAngularDampingThreshold(b, 0.01);
        dBodySetLinearVel(b, c.speed, 0, 0);
        dBodySetAngularVel(b, 0, c.speed, 0);
        dWorldStep(W.w, 0.5);
        EXPECT_DOUBLE_EQ(dBodyGetLinearVel(b)[0], c.expected);
        EXPECT_DOUBLE_EQ(dBodyGetAngularVel(b)[1], c.expected);
        // The position moved with the undamped speed.
        EXPECT_DOUBLE_EQ(dBodyGetPosition(b)[0], 0.5 * c.speed);
    }
    // Over many steps the speed decays geometrically: v_n = 0.9^n v_0.
    World W;
    dBodyID b = body(W.w, 0, 0, 0);
    dBodySetLinearDamping(b, 0.1);
    dBodySetLinearVel(b, 1, 0, 0);
    for (int i = 0; i < 20; ++i) dWorldStep(W.w, 0.01);
    EXPECT_NEAR(dBodyGetLinearVel(b)[0], std::pow(0.9, 20), 1e-14);
}

// A body spinning faster than its maximum is slowed to exactly the maximum
// before it is integrated, and turns by that speed.
TEST(BodyIntegration, AngularSpeedIsClampedBeforeIntegration) {
    World W;
    dBodyID b = body(W.w, 0, 0, 0);
    dBodySetMaxAngularSpeed(b, 2);
    dBodySetAngularVel(b, 0, 6, 8);  // |w| = 10
    const dReal h = 0.001;
    dWorldStep(W.w, h);
    const dReal* w = dBodyGetAngularVel(b);
    EXPECT_NEAR(w[0], 0, 1e-15);
    EXPECT_NEAR(w[1], 1.2, 1e-15);
    EXPECT_NEAR(w[2], 1.6, 1e-15);
    EXPECT_NEAR(angleOf(dBodyGetQuaternion(b)), 2 * h, 1e-9);
}

// A NaN torque spoils only its own body's orientation: every stepper
// finishes the step, and a body beside it moves on as before.
TEST(BodyIntegration, NaNTorqueStaysInItsBody) {
    for (int stepper = 0; stepper < 3; ++stepper) {
        World W;
        dBodyID bad = body(W.w, 0, 0, 0), good = body(W.w, 5, 0, 0);
        dBodySetAngularVel(good, 0, 0, 1);
        dBodyAddTorque(bad, std::nan(""), 0, 0);
        if (stepper == 0) dWorldStep(W.w, 0.01);
        else if (stepper == 1) dWorldQuickStep(W.w, 0.01);
        else dWorldStepFast1(W.w, 0.01, 5);
        EXPECT_TRUE(std::isnan(dBodyGetQuaternion(bad)[0])) << stepper;
        EXPECT_TRUE(std::isnan(dBodyGetRotation(bad)[0])) << stepper;
        EXPECT_NEAR(angleOf(dBodyGetQuaternion(good)), 0.01, 1e-6) << stepper; // first order
        EXPECT_DOUBLE_EQ(dBodyGetPosition(good)[0], 5) << stepper;
        // Joints attached to the spoilt body afterwards take its NaN (and
        // pass it on through their island), without ending the process.
        dBodyID far = body(W.w, 0, 9, 0);
        dJointID hinge = dJointCreateHinge(W.w, nullptr);
        dJointAttach(hinge, bad, good);
        dJointID hinge2 = dJointCreateHinge2(W.w, nullptr);
        dJointAttach(hinge2, bad, good);
        dJointID lmotor = dJointCreateLMotor(W.w, nullptr);
        dJointAttach(lmotor, bad, good);
        dJointSetLMotorNumAxes(lmotor, 1);
        dJointSetLMotorAxis(lmotor, 0, 1, 0, 0, 1);
        dJointID amotor = dJointCreateAMotor(W.w, nullptr);
        dJointAttach(amotor, bad, good);
        dJointSetAMotorNumAxes(amotor, 1);
        dJointSetAMotorAxis(amotor, 0, 1, 0, 0, 1);
        dVector3 axis;
        dJointGetHingeAxis(hinge, axis);
        EXPECT_TRUE(std::isnan(axis[0])) << stepper;
        dWorldStep(W.w, 0.01);
        EXPECT_DOUBLE_EQ(dBodyGetPosition(far)[1], 9) << stepper;
    }
}

// Finite rotation turns a body by exactly |w| h per step; the first-order
// update lags behind. Tiny angles (the series form of sinc) are exact too.
TEST(BodyIntegration, FiniteRotationIsExact) {
    struct Case {
        dReal w, h;
        int steps;
    };
    const Case cases[] = {{3, 0.1, 10}, {1e-3, 0.1, 10}};
    for (const Case& c : cases) {
        World W;
        dBodyID exact = body(W.w, 0, 0, 0);
        dBodySetFiniteRotationMode(exact, 1);
        dBodySetAngularVel(exact, 0, 0, c.w);
        dBodyID firstOrder = body(W.w, 1, 0, 0);
        dBodySetAngularVel(firstOrder, 0, 0, c.w);
        for (int i = 0; i < c.steps; ++i) dWorldStep(W.w, c.h);
        const dReal angle = c.w * c.h * c.steps;
        const dReal* q = dBodyGetQuaternion(exact);
        EXPECT_NEAR(q[0], std::cos(angle / 2), 1e-14);
        EXPECT_NEAR(q[3], std::sin(angle / 2), 1e-14);
        EXPECT_EQ(q[1], 0);
        EXPECT_EQ(q[2], 0);
        if (c.w > 1) {
            EXPECT_GT(std::fabs(angleOf(dBodyGetQuaternion(firstOrder)) - angle), 1e-3);
        }
    }
}

// With a finite-rotation axis, spin about the axis is exact and the rest of
// the angular velocity turns the body at its full rate, just as without
// finite rotation.
TEST(BodyIntegration, FiniteRotationAxisSplitsTheSpin) {
    World W;
    dBodyID axial = body(W.w, 0, 0, 0);
    dBodySetFiniteRotationMode(axial, 1);
    dBodySetFiniteRotationAxis(axial, 0, 0, 1);
    dBodySetAngularVel(axial, 0, 0, 3);
    dBodyID across = body(W.w, 1, 0, 0);
    dBodySetFiniteRotationMode(across, 1);
    dBodySetFiniteRotationAxis(across, 0, 0, 1);
    dBodySetAngularVel(across, 0.5, 0, 0);
    dBodyID plain = body(W.w, 2, 0, 0);
    dBodySetAngularVel(plain, 0.5, 0, 0);
    for (int i = 0; i < 10; ++i) dWorldStep(W.w, 0.1);
    EXPECT_NEAR(dBodyGetQuaternion(axial)[0], std::cos(1.5), 1e-14);
    EXPECT_NEAR(dBodyGetQuaternion(axial)[3], std::sin(1.5), 1e-14);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(dBodyGetQuaternion(across)[k], dBodyGetQuaternion(plain)[k]);
    EXPECT_NEAR(angleOf(dBodyGetQuaternion(across)), 0.5, 1e-3);
}

namespace {
std::vector<dBodyID> g_moved;
std::vector<dReal> g_movedX;
void recordMove(dBodyID b) {
    g_moved.push_back(b);
    g_movedX.push_back(dBodyGetPosition(b)[0]);
}
} // namespace

// The moved callback runs once per step for each stepped body, after the
// body has its new pose; sleeping bodies are not moved and not reported.
TEST(BodyIntegration, MovedCallbackSeesTheNewPose) {
    World W;
    dBodyID a = body(W.w, 0, 0, 0);
    dBodyID asleep = body(W.w, 1, 0, 0);
    dBodySetLinearVel(a, 2, 0, 0);
    dBodySetMovedCallback(a, recordMove);
    dBodySetMovedCallback(asleep, recordMove);
    dBodyDisable(asleep);
    g_moved.clear();
    g_movedX.clear();
    dWorldStep(W.w, 0.25);
    dWorldStep(W.w, 0.25);
    ASSERT_EQ(g_moved.size(), 2u);
    EXPECT_EQ(g_moved[0], a);
    EXPECT_EQ(g_moved[1], a);
    EXPECT_EQ(g_movedX[0], 0.5);
    EXPECT_EQ(g_movedX[1], 1);
}

// A step marks the geoms of every moved body, so a geom's bounding box
// follows its body without the host touching the geom.
TEST(BodyIntegration, StepMovesTheBodysGeoms) {
    World W;
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dBodyID b = body(W.w, 0, 0, 0);
    dGeomID sphere = dCreateSphere(space, 0.5);
    dGeomSetBody(sphere, b);
    dReal box[6];
    dGeomGetAABB(sphere, box);
    EXPECT_DOUBLE_EQ(box[0], -0.5);
    dBodySetLinearVel(b, 4, 0, 0);
    dWorldStep(W.w, 0.25);
    dGeomGetAABB(sphere, box);
    EXPECT_DOUBLE_EQ(box[0], 0.5);
    EXPECT_DOUBLE_EQ(box[1], 1.5);
    dSpaceDestroy(space);
}
