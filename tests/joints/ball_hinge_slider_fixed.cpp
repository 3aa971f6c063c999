// What the ball, hinge, slider and fixed joints share, checked over all of
// them: argument checks, creation, the forces and torques the callers add,
// the limit/motor and softness parameters, and the error each joint removes
// per step. Each joint's own readings and behaviour under stepping are in
// its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ball_hinge_slider_fixed.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

// ---------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------

namespace {
const CallCase kCalls[] = {
    JCALL(dJointSetBallAnchor, dJointTypeBall, false, (j, 0, 0, 0)),
    JCALL(dJointSetBallAnchor2, dJointTypeBall, false, (j, 0, 0, 0)),
    JGET(dJointGetBallAnchor, dJointTypeBall),
    JGET(dJointGetBallAnchor2, dJointTypeBall),
    JCALL(dJointSetBallParam, dJointTypeBall, false, (j, dParamERP, 0.5)),
    JCALL(dJointGetBallParam, dJointTypeBall, false, (j, dParamERP)),
    JCALL(dJointSetHingeAnchor, dJointTypeHinge, false, (j, 0, 0, 0)),
    JCALL(dJointSetHingeAnchorDelta, dJointTypeHinge, false, (j, 0, 0, 0, 1, 1, 1)),
    JCALL(dJointSetHingeAxis, dJointTypeHinge, false, (j, 0, 0, 1)),
    JCALL(dJointSetHingeAxisOffset, dJointTypeHinge, false, (j, 0, 0, 1, 0.5)),
    JGET(dJointGetHingeAnchor, dJointTypeHinge),
    JGET(dJointGetHingeAnchor2, dJointTypeHinge),
    JGET(dJointGetHingeAxis, dJointTypeHinge),
    JCALL(dJointSetHingeParam, dJointTypeHinge, false, (j, dParamVel, 1)),
    JCALL(dJointGetHingeParam, dJointTypeHinge, false, (j, dParamVel)),
    JCALL(dJointGetHingeAngle, dJointTypeHinge, true, (j)),
    JCALL(dJointGetHingeAngleRate, dJointTypeHinge, true, (j)),
    JCALL(dJointAddHingeTorque, dJointTypeHinge, true, (j, 1)),
    JCALL(dJointSetSliderAxis, dJointTypeSlider, false, (j, 0, 0, 1)),
    JCALL(dJointSetSliderAxisDelta, dJointTypeSlider, false, (j, 0, 0, 1, 1, 1, 1)),
    JGET(dJointGetSliderAxis, dJointTypeSlider),
    JCALL(dJointSetSliderParam, dJointTypeSlider, false, (j, dParamVel, 1)),
    JCALL(dJointGetSliderParam, dJointTypeSlider, false, (j, dParamVel)),
    JCALL(dJointGetSliderPosition, dJointTypeSlider, false, (j)),
    JCALL(dJointGetSliderPositionRate, dJointTypeSlider, false, (j)),
    JCALL(dJointAddSliderForce, dJointTypeSlider, false, (j, 1)),
    JCALL(dJointSetFixed, dJointTypeFixed, false, (j)),
    JCALL(dJointSetFixedParam, dJointTypeFixed, false, (j, dParamCFM, 0.1)),
    JCALL(dJointGetFixedParam, dJointTypeFixed, false, (j, dParamCFM)),
};

const char* typeName(dJointType t) {
    switch (t) {
    case dJointTypeBall:
        return "Ball";
    case dJointTypeHinge:
        return "Hinge";
    case dJointTypeSlider:
        return "Slider";
    default:
        return "Fixed";
    }
}
} // namespace

TEST_F(BallHingeSliderFixed, MisuseIsReportedWithTheFunctionName) {
    dJointID ball = dJointCreateBall(w, nullptr);
    dJointID hinge = dJointCreateHinge(w, nullptr);
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.fn);
        const std::string fn = std::string(" in ") + c.fn + "()";
        EXPECT_FATAL(c.call(nullptr), d_ERR_UASSERT,
                     (c.badArgsForNull ? "Bad argument(s)" : "bad joint argument") + fn);
        dJointID other = c.type == dJointTypeBall ? hinge : ball;
        EXPECT_FATAL(c.call(other), d_ERR_UASSERT,
                     std::string("joint type is not ") + typeName(c.type) + fn);
    }

    struct ResultCase {
        const char* fn;
        void (*get)(dJointID, dVector3);
        dJointID j;
    } results[] = {
        {"dJointGetBallAnchor", dJointGetBallAnchor, ball},
        {"dJointGetBallAnchor2", dJointGetBallAnchor2, ball},
        {"dJointGetHingeAnchor", dJointGetHingeAnchor, hinge},
        {"dJointGetHingeAnchor2", dJointGetHingeAnchor2, hinge},
        {"dJointGetHingeAxis", dJointGetHingeAxis, hinge},
    };
    for (const ResultCase& r : results)
        EXPECT_FATAL(r.get(r.j, nullptr), d_ERR_UASSERT,
                     std::string("bad result argument in ") + r.fn + "()");
    dJointID slider = dJointCreateSlider(w, nullptr);
    EXPECT_FATAL(dJointGetSliderAxis(slider, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetSliderAxis()");

    EXPECT_BAD_ARGS(dJointCreateBall(nullptr, nullptr), "dJointCreateBall");
    EXPECT_BAD_ARGS(dJointCreateHinge(nullptr, nullptr), "dJointCreateHinge");
    EXPECT_BAD_ARGS(dJointCreateSlider(nullptr, nullptr), "dJointCreateSlider");
    EXPECT_BAD_ARGS(dJointCreateFixed(nullptr, nullptr), "dJointCreateFixed");
}

TEST_F(BallHingeSliderFixed, CreationGivesTypeAndGroupMembership) {
    dJointGroupID group = dJointGroupCreate(0);
    struct {
        dJointID (*create)(dWorldID, dJointGroupID);
        dJointType type;
    } cases[] = {{dJointCreateBall, dJointTypeBall},
                 {dJointCreateHinge, dJointTypeHinge},
                 {dJointCreateSlider, dJointTypeSlider},
                 {dJointCreateFixed, dJointTypeFixed}};
    for (const auto& c : cases) {
        for (dJointGroupID g : {static_cast<dJointGroupID>(nullptr), group}) {
            dJointID j = c.create(w, g);
            EXPECT_EQ(dJointGetType(j), c.type);
            EXPECT_EQ(dJointGetNumBodies(j), 0);
            // A grouped joint survives dJointDestroy; an ungrouped one is gone.
            dJointAttach(j, b1, b2);
            dJointDestroy(j);
            EXPECT_EQ(dConnectingJoint(b1, b2) == j, g != nullptr);
        }
    }
    dJointGroupDestroy(group);
    EXPECT_EQ(dConnectingJoint(b1, b2), nullptr);
}

// ---------------------------------------------------------------------------
// Forces and torques added by the caller
// ---------------------------------------------------------------------------

TEST_F(BallHingeSliderFixed, AddedTorqueAndForceDriveTheReadingInTheirOwnSense) {
    const V3 A = unit({0.3, 1, -0.4});
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dBodyID bodies[2] = {first, second};

        // Hinge: treat each body's accumulated torque as the angular
        // velocity it produces (unit inertia for one time unit): the angle
        // must then grow at the rate of twice the torque per body pushed.
        dJointID h = dJointCreateHinge(w, nullptr);
        dJointAttach(h, first, second);
        dJointSetHingeAxis(h, A.x, A.y, A.z);
        dJointAddHingeTorque(h, 1.5);
        V3 total = {0, 0, 0};
        for (dBodyID b : bodies) {
            if (!b) continue;
            const V3 t = v3(dBodyGetTorque(b));
            total = total + t;
            dBodySetAngularVel(b, t.x, t.y, t.z);
            dBodySetTorque(b, 0, 0, 0);
        }
        EXPECT_NEAR(dJointGetHingeAngleRate(h), 1.5 * ((first ? 1 : 0) + (second ? 1 : 0)), 1e-12);
        if (first && second) EXPECT_V3_NEAR(total, (V3{0, 0, 0}), 1e-12);
        dJointDestroy(h);

        // Slider: likewise with force and velocity; between two bodies the
        // pair of forces has no net force and no net moment.
        dJointID s = dJointCreateSlider(w, nullptr);
        dJointAttach(s, first, second);
        dJointSetSliderAxis(s, A.x, A.y, A.z);
        dJointAddSliderForce(s, -2);
        V3 force = {0, 0, 0}, moment = {0, 0, 0};
        for (dBodyID b : bodies) {
            if (!b) continue;
            const V3 f = v3(dBodyGetForce(b));
            force = force + f;
            moment = moment + cross(v3(dBodyGetPosition(b)), f) + v3(dBodyGetTorque(b));
            dBodySetLinearVel(b, f.x, f.y, f.z);
            dBodySetForce(b, 0, 0, 0);
            dBodySetTorque(b, 0, 0, 0);
        }
        EXPECT_NEAR(dJointGetSliderPositionRate(s), -2.0 * ((first ? 1 : 0) + (second ? 1 : 0)),
                    1e-12);
        if (first && second) {
            EXPECT_V3_NEAR(force, (V3{0, 0, 0}), 1e-12);
            EXPECT_V3_NEAR(moment, (V3{0, 0, 0}), 1e-12);
        }
        dJointDestroy(s);
        for (dBodyID b : bodies)
            if (b) dBodySetLinearVel(b, 0, 0, 0), dBodySetAngularVel(b, 0, 0, 0);
    }

    // Without bodies there is nothing to push.
    dJointID h = dJointCreateHinge(w, nullptr);
    dJointAddHingeTorque(h, 1);
    dJointID s = dJointCreateSlider(w, nullptr);
    dJointAddSliderForce(s, 1);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST_F(BallHingeSliderFixed, LimitMotorParametersRoundTrip) {
    dWorldSetERP(w, 0.35);
    dWorldSetCFM(w, 2e-5);
    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } kinds[] = {{dJointSetHingeParam, dJointGetHingeParam, dJointCreateHinge(w, nullptr)},
                 {dJointSetSliderParam, dJointGetSliderParam, dJointCreateSlider(w, nullptr)}};
    for (const auto& k : kinds) {
        // Defaults, partly from the world.
        EXPECT_EQ(k.get(k.j, dParamLoStop), -dInfinity);
        EXPECT_EQ(k.get(k.j, dParamHiStop), dInfinity);
        EXPECT_EQ(k.get(k.j, dParamVel), 0);
        EXPECT_EQ(k.get(k.j, dParamFMax), 0);
        EXPECT_EQ(k.get(k.j, dParamFudgeFactor), 1);
        EXPECT_EQ(k.get(k.j, dParamBounce), 0);
        EXPECT_EQ(k.get(k.j, dParamCFM), 2e-5);
        EXPECT_EQ(k.get(k.j, dParamStopERP), 0.35);
        EXPECT_EQ(k.get(k.j, dParamStopCFM), 2e-5);

        for (int p = dParamLoStop; p <= dParamStopCFM; ++p) {
            const dReal v = 0.125 * (p + 1) * (p == dParamLoStop ? -1 : 1);
            k.set(k.j, p, v);
            EXPECT_EQ(k.get(k.j, p), v) << p;
        }
        // Out-of-range values and numbers outside the first group are ignored.
        k.set(k.j, dParamFMax, -1);
        EXPECT_EQ(k.get(k.j, dParamFMax), 0.5);
        k.set(k.j, dParamFudgeFactor, 1.5);
        EXPECT_EQ(k.get(k.j, dParamFudgeFactor), 0.625);
        k.set(k.j, dParamLoStop2, 7);
        EXPECT_EQ(k.get(k.j, dParamLoStop), -0.125);
        EXPECT_EQ(k.get(k.j, dParamLoStop2), 0);
        EXPECT_EQ(k.get(k.j, dParamERP), 0);
    }

    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } soft[] = {{dJointSetBallParam, dJointGetBallParam, dJointCreateBall(w, nullptr)},
                {dJointSetFixedParam, dJointGetFixedParam, dJointCreateFixed(w, nullptr)}};
    for (const auto& k : soft) {
        EXPECT_EQ(k.get(k.j, dParamERP), 0.35);
        EXPECT_EQ(k.get(k.j, dParamCFM), 2e-5);
        k.set(k.j, dParamERP, 0.9);
        k.set(k.j, dParamCFM, 0.01);
        k.set(k.j, dParamVel, 3);
        EXPECT_EQ(k.get(k.j, dParamERP), 0.9);
        EXPECT_EQ(k.get(k.j, dParamCFM), 0.01);
        EXPECT_EQ(k.get(k.j, dParamVel), 0);
        EXPECT_EQ(k.get(k.j, dParamERP2), 0);
    }
}

// ---------------------------------------------------------------------------
// Under stepping
// ---------------------------------------------------------------------------

TEST_F(BallHingeSliderFixedDynamics, JointErrorIsReducedByItsOwnFraction) {
    // One step removes the fraction erp of a joint's error: the correcting
    // velocity is erp * error / h. The fixed joint's own ERP governs its
    // position rows; its orientation rows use the world's.
    const dReal h = 0.01, worldErp = 0.2;
    dWorldSetERP(w, worldErp);

    dBodyID f = box(1, 0.3, 0.4, 0.5, {0, 0, 0});
    dJointID fj = dJointCreateFixed(w, nullptr);
    dJointAttach(fj, f, nullptr);
    dJointSetFixed(fj);
    dJointSetFixedParam(fj, dParamERP, 0.5);
    const V3 dp = {0.01, -0.02, 0.005};
    const V3 u = unit({1, 2, 2});
    const dReal dth = 0.03;
    setPose(f, dp, u, dth);

    // Ball joints with their own ERP next to one using the world's.
    dBodyID b = box(1, 0.3, 0.4, 0.5, {2, 0, 0});
    dJointID bj = dJointCreateBall(w, nullptr);
    dJointAttach(bj, b, nullptr);
    dJointSetBallAnchor(bj, 2.2, 0.1, 0);
    dJointSetBallParam(bj, dParamERP, 0.9);
    dBodyID c = box(1, 0.3, 0.4, 0.5, {4, 0, 0});
    dJointID cj = dJointCreateBall(w, nullptr);
    dJointAttach(cj, c, nullptr);
    dJointSetBallAnchor(cj, 4.2, 0.1, 0);
    const V3 d = {0, 0.01, -0.02};
    translate(b, d);
    translate(c, d);

    dWorldStep(w, h);
    // The position rows pull the centre back by half the offset per step.
    EXPECT_V3_NEAR(v3(dBodyGetLinearVel(f)), (-0.5 / h) * dp, 1e-7);
    // The orientation rows turn the body back by the world's fraction of
    // its error rotation (2 sin(theta/2) about u).
    EXPECT_V3_NEAR(v3(dBodyGetAngularVel(f)), (-2 * std::sin(dth / 2) * worldErp / h) * u, 1e-7);
    // Each anchor point moves back by its joint's own fraction. The anchors
    // sat at (0.2, 0.1, 0) from the centres when the rows were made.
    const V3 r = {0.2, 0.1, 0};
    const V3 vb = v3(dBodyGetLinearVel(b)) + cross(v3(dBodyGetAngularVel(b)), r);
    const V3 vcc = v3(dBodyGetLinearVel(c)) + cross(v3(dBodyGetAngularVel(c)), r);
    EXPECT_V3_NEAR(vb, (-0.9 / h) * d, 1e-6);
    EXPECT_V3_NEAR(vcc, (-worldErp / h) * d, 1e-6);
}
