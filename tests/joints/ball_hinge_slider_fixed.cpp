// Ball, hinge, slider and fixed joints: anchors and axes carried by the
// bodies, measured angles and positions against prescribed motion, argument
// checks, and the joints' behaviour under stepping against closed-form
// mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {

// World with two bodies in unrelated poses, and the library initialized.
class Joints : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        w = dWorldCreate();
        b1 = dBodyCreate(w);
        b2 = dBodyCreate(w);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
    }
    void TearDown() override {
        dWorldDestroy(w);
        dCloseZARVO();
    }

    dWorldID w = nullptr;
    dBodyID b1 = nullptr, b2 = nullptr;
};

// The three ways of attaching a one- or two-body joint, with the caller's
// bodies.
struct Attachment {
    const char* name;
    int first, second; // 0: none, 1: b1, 2: b2
};
const Attachment kAttachments[] = {
    {"two bodies", 1, 2}, {"first body only", 1, 0}, {"second body only", 0, 2}};

} // namespace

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

TEST_F(Joints, MisuseIsReportedWithTheFunctionName) {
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

TEST_F(Joints, CreationGivesTypeAndGroupMembership) {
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
// Anchors and axes in body frames
// ---------------------------------------------------------------------------

TEST_F(Joints, BallAnchorIsCarriedByEachBody) {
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

TEST_F(Joints, HingeAnchorAndAxisAreCarriedByTheBodies) {
    const V3 P = {0.1, 0.3, 0.6};
    const V3 A = {0, 2, 1}; // not unit: the joint normalizes it
    const V3 u = unit({1, 1, -0.2});
    const V3 pivot = {-1, 0.5, 2};

    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetHingeAnchor(j, P.x, P.y, P.z);
    dJointSetHingeAxis(j, A.x, A.y, A.z);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), unit(A), 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12);

    rotateAbout(b1, u, -1.3, pivot);
    rotateAbout(b2, u, -1.3, pivot);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), pivot + rotate(P - pivot, u, -1.3), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), pivot + rotate(P - pivot, u, -1.3), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), rotate(unit(A), u, -1.3), 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12); // a common motion turns nothing

    // The anchor delta only matters without a second body: it moves the
    // world point the anchor is held at.
    dJointAttach(j, b1, nullptr);
    dJointSetHingeAnchorDelta(j, P.x, P.y, P.z, 0.5, 0, 0);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), (P + V3{0.5, 0, 0}), 1e-12);

    // Without bodies nothing is stored and nothing can be measured.
    dJointID lone = dJointCreateHinge(w, nullptr);
    dJointSetHingeAxis(lone, 0, 0, 1);
    EXPECT_EQ(dJointGetHingeAngle(lone), 0);
    EXPECT_EQ(dJointGetHingeAngleRate(lone), 0);
}

TEST_F(Joints, AttachingKeepsTheFirstBodysAnchorAndAxis) {
    // Re-attaching re-expresses the anchor and axis against the new bodies as
    // the first body carries them, and measures angles from the new pose.
    const V3 P = {0.1, 0.3, 0.6};
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, nullptr);
    dJointSetHingeAnchor(j, P.x, P.y, P.z);
    dJointSetHingeAxis(j, 1, 0, 0);
    dJointAttach(j, b1, b2);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAnchor2, j), P, 1e-12);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHingeAxis, j), (V3{1, 0, 0}), 1e-12);
}

// ---------------------------------------------------------------------------
// Measured angles, positions and rates
// ---------------------------------------------------------------------------

TEST_F(Joints, HingeAngleFollowsPrescribedRotation) {
    const V3 P = {0.2, -0.1, 0.5};
    const V3 A = unit({1, -2, 0.5});
    const dReal kTurns[] = {0.4, -1.3, 3.0, -3.1, kPi / 2};

    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, first, second);
        dJointSetHingeAnchor(j, P.x, P.y, P.z);
        dJointSetHingeAxis(j, A.x, A.y, A.z);

        // The angle is that of the caller's first body relative to the
        // second (or the world): turning the second body by phi reads -phi,
        // turning the first by phi reads +phi.
        dBodyID turned = second ? second : first;
        const dReal sense = second ? -1 : 1;
        dReal total = 0;
        for (dReal phi : kTurns) {
            rotateAbout(turned, A, phi, P);
            total += phi;
            EXPECT_NEAR(angleDiff(dJointGetHingeAngle(j), wrap(sense * total)), 0, 1e-9) << phi;
        }

        // The rate is the time derivative of that angle: compare with a
        // central difference along a rotation at the given angular velocities.
        const dReal w1 = 0.7, w2 = -0.4, h = 1e-6;
        if (first) dBodySetAngularVel(first, w1 * A.x, w1 * A.y, w1 * A.z);
        if (second) dBodySetAngularVel(second, w2 * A.x, w2 * A.y, w2 * A.z);
        const dReal rate = dJointGetHingeAngleRate(j);
        const dReal expected = (first ? w1 : 0) - (second ? w2 : 0);
        EXPECT_NEAR(rate, expected, 1e-12);
        auto advance = [&](dReal dt) {
            if (first) rotateAbout(first, A, w1 * dt, P);
            if (second) rotateAbout(second, A, w2 * dt, P);
        };
        advance(-h);
        const dReal before = dJointGetHingeAngle(j);
        advance(2 * h);
        const dReal after = dJointGetHingeAngle(j);
        EXPECT_NEAR(angleDiff(after, before) / (2 * h), rate, 1e-6);
        if (first) dBodySetAngularVel(first, 0, 0, 0);
        if (second) dBodySetAngularVel(second, 0, 0, 0);
        dJointDestroy(j);
    }
}

TEST_F(Joints, HingeAxisOffsetMakesThePoseReadTheOffset) {
    const V3 P = {0, 0, 0};
    const V3 A = unit({0, 1, 1});
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        dBodyID first = at.first == 1 ? b1 : nullptr;
        dBodyID second = at.second == 2 ? b2 : nullptr;
        dBodyID turned = second ? second : first;
        const dReal sense = second ? -1 : 1;

        // Configured in one pose, turned until the joint reads a: setting the
        // axis with offset a keeps the reading.
        setPose(b1, {1, 0, 0}, {1, 1, 1}, 0.4);
        setPose(b2, {0, 1, 0}, {1, 1, 1}, 0.4);
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, first, second);
        dJointSetHingeAxis(j, A.x, A.y, A.z);
        rotateAbout(turned, A, 0.9, P);
        const dReal a = dJointGetHingeAngle(j);
        EXPECT_NEAR(a, sense * 0.9, 1e-12);
        dJointSetHingeAxisOffset(j, A.x, A.y, A.z, a);
        EXPECT_NEAR(dJointGetHingeAngle(j), a, 1e-12);

        // In any pose: the offset is read now, and further turns add to it.
        setPose(b1, {1, 0, 0}, {0.2, -1, 0.3}, 1.9);
        setPose(b2, {0, 1, 0}, {3, 1, -1}, -0.6);
        dJointSetHingeAxisOffset(j, A.x, A.y, A.z, -0.5);
        EXPECT_NEAR(dJointGetHingeAngle(j), -0.5, 1e-12);
        rotateAbout(turned, A, 0.7, P);
        EXPECT_NEAR(dJointGetHingeAngle(j), -0.5 + sense * 0.7, 1e-12);
        dJointDestroy(j);
    }
}

TEST_F(Joints, SliderPositionFollowsPrescribedTranslation) {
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

TEST_F(Joints, AddedTorqueAndForceDriveTheReadingInTheirOwnSense) {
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

TEST_F(Joints, LimitMotorParametersRoundTrip) {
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

namespace {

// A world with gravity g along -z and helpers to make boxes.
class JointDynamics : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        w = dWorldCreate();
    }
    void TearDown() override {
        dWorldDestroy(w);
        dCloseZARVO();
    }
    dBodyID box(dReal mass, dReal lx, dReal ly, dReal lz, V3 pos) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetBoxTotal(&m, mass, lx, ly, lz);
        dBodySetMass(b, &m);
        dBodySetPosition(b, pos.x, pos.y, pos.z);
        return b;
    }
    void run(int steps, dReal h) {
        for (int i = 0; i < steps; ++i)
            dWorldStep(w, h);
    }

    dWorldID w = nullptr;
    const dReal g = 9.81;
};

} // namespace

TEST_F(JointDynamics, HingeRestsAtItsStopUnderLoad) {
    // A bar hinged to the world about y at the origin, released horizontally:
    // gravity swings it down against the stop, which must then hold it.
    struct Case {
        const char* name;
        bool reversed;
        dReal x; // start position of the centre along x
        dReal lostop, histop, stop;
    } cases[] = {
        {"high stop", false, 1, -dInfinity, 0.5, 0.5},
        {"low stop", false, -1, -0.5, dInfinity, -0.5},
        // Attached as the second body, the joint reads the bar's turn
        // negated, and its stops apply to that reading.
        {"second body only", true, 1, -0.5, dInfinity, -0.5},
    };
    dWorldSetGravity(w, 0, 0, -g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, 0.2, 0.2, 0.2, {c.x, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 1, 0);
        dJointSetHingeParam(j, dParamLoStop, c.lostop);
        dJointSetHingeParam(j, dParamHiStop, c.histop);

        dReal worst = 0;
        for (int i = 0; i < 600; ++i) {
            dWorldStep(w, 0.005);
            const dReal past =
                c.stop > 0 ? dJointGetHingeAngle(j) - c.stop : c.stop - dJointGetHingeAngle(j);
            worst = std::max(worst, past);
        }
        EXPECT_LT(worst, 0.03); // at most about one step of the impact speed
        EXPECT_NEAR(dJointGetHingeAngle(j), c.stop, 1e-3);
        EXPECT_NEAR(dJointGetHingeAngleRate(j), 0, 0.05);
        // The anchor still holds: the centre stays at distance 1 from it.
        const V3 p = v3(dBodyGetPosition(b));
        EXPECT_NEAR(std::sqrt(dot(p, p)), 1, 1e-3);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(JointDynamics, HingeStopsOnlyActWhereTheAngleCanReachThem) {
    // A box spinning at -2 rad/s about its hinge in free space, for 3 s: it
    // would turn through -6 rad. The measured angle lies in [-pi, pi), so a
    // low stop below -pi can never be met, and crossed stops hold nothing;
    // a low stop at -3 stops the spin.
    struct Case {
        const char* name;
        dReal lostop, histop;
        bool stopped;
    } cases[] = {
        {"low stop at -3", -3, dInfinity, true},
        {"low stop below -pi", -kPi - 0.1, dInfinity, false},
        {"crossed stops", 0.5, -0.5, false},
        {"no stops", -dInfinity, dInfinity, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1, 0.3, 0.4, 0.5, {0, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetHingeAxis(j, 0, 0, 1);
        dJointSetHingeParam(j, dParamLoStop, c.lostop);
        dJointSetHingeParam(j, dParamHiStop, c.histop);
        dBodySetAngularVel(b, 0, 0, -2);
        dReal lowest = 0;
        for (int i = 0; i < 300; ++i) {
            dWorldStep(w, 0.01);
            if (c.stopped) lowest = std::min(lowest, dJointGetHingeAngle(j));
        }
        if (c.stopped) {
            // Stopped within one step's turn past the stop; pushing out that
            // overshoot leaves it drifting off the stop, slower than
            // stop_erp * overshoot / h.
            EXPECT_GT(lowest, -3 - 0.021);
            EXPECT_GE(dJointGetHingeAngleRate(j), 0);
            EXPECT_LE(dJointGetHingeAngleRate(j), 0.2 * 0.021 / 0.01);
        } else {
            EXPECT_NEAR(dJointGetHingeAngleRate(j), -2, 1e-9);
            // (The integrator's own error on the turn is far below this.)
            EXPECT_NEAR(angleDiff(dJointGetHingeAngle(j), wrap(-6)), 0, 1e-3);
        }
        // Once the stops are cleared the body turns freely again.
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, dInfinity);
        dBodySetAngularVel(b, 0, 0, -2);
        run(10, 0.01);
        EXPECT_NEAR(dJointGetHingeAngleRate(j), -2, 1e-9);
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(JointDynamics, HingeMotorReachesItsSpeedOrStalls) {
    // A box spinning about its own z axis (a principal axis, so no
    // gyroscopic torque): a saturated motor accelerates it at fmax / I, a
    // strong one reaches the target speed at once, and a load larger than
    // fmax wins.
    const dReal mass = 2, lx = 0.4, ly = 0.6;
    const dReal I = mass * (lx * lx + ly * ly) / 12;
    const dReal vel = 3, h = 0.01;
    struct Case {
        const char* name;
        bool reversed;
        dReal fmax, load;
        int steps;
        dReal expected;
    } cases[] = {
        {"strong", false, 100, 0, 1, vel},
        {"saturated", false, 0.2, 0, 50, 0.2 / I * 0.5},
        {"saturated, then at speed", false, 0.2, 0, 200, vel},
        {"stalled by a load", false, 0.2, 0.5, 100, (0.2 - 0.5) / I * 1.0},
        {"second body only", true, 100, 0, 1, vel},
        {"second body only, saturated", true, 0.2, 0, 50, 0.2 / I * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(mass, lx, ly, 1.0, {0, 0, 0});
        dJointID j = dJointCreateHinge(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, b);
        else
            dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 0, 1);
        dJointSetHingeParam(j, dParamVel, vel);
        dJointSetHingeParam(j, dParamFMax, c.fmax);
        for (int i = 0; i < c.steps; ++i) {
            if (c.load > 0) dJointAddHingeTorque(j, -c.load);
            dWorldStep(w, h);
        }
        EXPECT_NEAR(dJointGetHingeAngleRate(j), c.expected,
                    1e-6 * std::max(1.0, std::fabs(c.expected)));
        dBodyDestroy(b);
        dJointDestroy(j);
    }
}

TEST_F(JointDynamics, SliderMotorReachesItsSpeedOrStalls) {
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

TEST_F(JointDynamics, SliderRestsAtItsStops) {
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

TEST_F(JointDynamics, FixedJointHoldsTheRelativePose) {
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

TEST_F(JointDynamics, JointErrorIsReducedByItsOwnFraction) {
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

TEST_F(JointDynamics, HingePendulumSwingsWithThePhysicalPendulumPeriod) {
    // A bar hanging from a hinge at its top end: small swings have period
    // 2 pi sqrt(I_pivot / (m g d)), I_pivot = I_centre + m d^2.
    const dReal m = 1.5, lx = 0.1, lz = 0.8, d = lz / 2;
    const dReal Ipivot = m * (lx * lx + lz * lz) / 12 + m * d * d;
    const dReal period = 2 * kPi * std::sqrt(Ipivot / (m * g * d));
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = box(m, lx, 0.1, lz, {0, 0, 0});
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetHingeAnchor(j, 0, 0, d);
    dJointSetHingeAxis(j, 0, 1, 0);
    rotateAbout(b, {0, 1, 0}, 0.02, {0, 0, d});
    EXPECT_NEAR(dJointGetHingeAngle(j), 0.02, 1e-12);

    // Times of upward zero crossings, linearly interpolated.
    const dReal h = 0.001;
    std::vector<dReal> crossings;
    dReal prev = dJointGetHingeAngle(j);
    for (int i = 1; i <= int(4.5 * period / h); ++i) {
        dWorldStep(w, h);
        const dReal a = dJointGetHingeAngle(j);
        if (prev < 0 && a >= 0) crossings.push_back(h * (i - 1 + prev / (prev - a)));
        prev = a;
    }
    ASSERT_GE(crossings.size(), 4u);
    const dReal measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    EXPECT_NEAR(measured / period, 1, 0.005);
}
