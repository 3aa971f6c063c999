// What the universal, hinge-2, angular motor, linear motor and plane-2D
// joints share, checked over all of them: argument checks, motor indices
// and frames, creation, the parameters reaching their axes, and joints
// attached the other way round against a static body in the world's place.
// Each joint's own readings, rows and behaviour under stepping are in its
// own file.
//
// The rows are reached through the joints' records (internal headers); the
// calls go through the library's own virtual functions.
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
#include "joints/amotor.h"
#include "joints/hinge2.h"
#include "joints/lmotor.h"
#include "joints/plane2d.h"
#include "joints/universal.h"

// ---------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------

namespace {
// One row per library call: its name, the joint type it accepts, which of two wordings a null
// joint gets (true for "Bad argument(s)", false for "bad joint argument"), and a callable taking
// only the joint. The flag follows what each function reports, not its family:
// dJointAddUniversalTorques is true while the other universal calls are false. The remaining
// arguments are in range, so the joint itself is the only thing that can be refused. A new
// function of these joints needs a row here to be covered.
const CallCase kCalls[] = {
    JCALL(dJointSetUniversalAnchor, dJointTypeUniversal, false, (j, 0, 0, 0)),
    JCALL(dJointSetUniversalAxis1, dJointTypeUniversal, false, (j, 0, 0, 1)),
    JCALL(dJointSetUniversalAxis2, dJointTypeUniversal, false, (j, 0, 0, 1)),
    JCALL(dJointSetUniversalAxis1Offset, dJointTypeUniversal, false, (j, 0, 0, 1, 0.1, 0.2)),
    JCALL(dJointSetUniversalAxis2Offset, dJointTypeUniversal, false, (j, 0, 0, 1, 0.1, 0.2)),
    JGET(dJointGetUniversalAnchor, dJointTypeUniversal),
    JGET(dJointGetUniversalAnchor2, dJointTypeUniversal),
    JGET(dJointGetUniversalAxis1, dJointTypeUniversal),
    JGET(dJointGetUniversalAxis2, dJointTypeUniversal),
    JCALL(dJointGetUniversalAngle1, dJointTypeUniversal, false, (j)),
    JCALL(dJointGetUniversalAngle2, dJointTypeUniversal, false, (j)),
    {"dJointGetUniversalAngles", dJointTypeUniversal, false,
     [](dJointID j) {
         // Real output variables keep the result-pointer check from firing, so a failure can come
         // only from the joint argument.
         dReal a, b;
         dJointGetUniversalAngles(j, &a, &b);
     }},
    JCALL(dJointGetUniversalAngle1Rate, dJointTypeUniversal, false, (j)),
    JCALL(dJointGetUniversalAngle2Rate, dJointTypeUniversal, false, (j)),
    JCALL(dJointAddUniversalTorques, dJointTypeUniversal, true, (j, 1, 2)),
    JCALL(dJointSetUniversalParam, dJointTypeUniversal, false, (j, dParamVel, 1)),
    JCALL(dJointGetUniversalParam, dJointTypeUniversal, false, (j, dParamVel)),

    JCALL(dJointSetHinge2Anchor, dJointTypeHinge2, false, (j, 0, 0, 0)),
    JCALL(dJointSetHinge2Axis1, dJointTypeHinge2, false, (j, 0, 0, 1)),
    JCALL(dJointSetHinge2Axis2, dJointTypeHinge2, false, (j, 0, 1, 0)),
    JGET(dJointGetHinge2Anchor, dJointTypeHinge2),
    JGET(dJointGetHinge2Anchor2, dJointTypeHinge2),
    JGET(dJointGetHinge2Axis1, dJointTypeHinge2),
    JGET(dJointGetHinge2Axis2, dJointTypeHinge2),
    JCALL(dJointGetHinge2Angle1, dJointTypeHinge2, false, (j)),
    JCALL(dJointGetHinge2Angle1Rate, dJointTypeHinge2, false, (j)),
    JCALL(dJointGetHinge2Angle2Rate, dJointTypeHinge2, false, (j)),
    JCALL(dJointAddHinge2Torques, dJointTypeHinge2, false, (j, 1, 2)),
    JCALL(dJointSetHinge2Param, dJointTypeHinge2, false, (j, dParamVel, 1)),
    JCALL(dJointGetHinge2Param, dJointTypeHinge2, false, (j, dParamVel)),

    JCALL(dJointSetAMotorNumAxes, dJointTypeAMotor, true, (j, 1)),
    JCALL(dJointGetAMotorNumAxes, dJointTypeAMotor, true, (j)),
    JCALL(dJointSetAMotorAxis, dJointTypeAMotor, true, (j, 0, 0, 1, 0, 0)),
    {"dJointGetAMotorAxis", dJointTypeAMotor, true,
     [](dJointID j) {
         // Written out as a lambda because the call needs a local vector to write into as well as
         // an axis index.
         dVector3 r;
         dJointGetAMotorAxis(j, 0, r);
     }},
    JCALL(dJointGetAMotorAxisRel, dJointTypeAMotor, true, (j, 0)),
    JCALL(dJointSetAMotorAngle, dJointTypeAMotor, true, (j, 0, 0.5)),
    JCALL(dJointGetAMotorAngle, dJointTypeAMotor, true, (j, 0)),
    JCALL(dJointGetAMotorAngleRate, dJointTypeAMotor, true, (j)),
    JCALL(dJointSetAMotorMode, dJointTypeAMotor, true, (j, dAMotorUser)),
    JCALL(dJointGetAMotorMode, dJointTypeAMotor, true, (j)),
    JCALL(dJointAddAMotorTorques, dJointTypeAMotor, true, (j, 1, 2, 3)),
    JCALL(dJointSetAMotorParam, dJointTypeAMotor, true, (j, dParamVel, 1)),
    JCALL(dJointGetAMotorParam, dJointTypeAMotor, true, (j, dParamVel)),

    JCALL(dJointSetLMotorNumAxes, dJointTypeLMotor, true, (j, 1)),
    JCALL(dJointGetLMotorNumAxes, dJointTypeLMotor, true, (j)),
    JCALL(dJointSetLMotorAxis, dJointTypeLMotor, true, (j, 0, 0, 1, 0, 0)),
    {"dJointGetLMotorAxis", dJointTypeLMotor, true,
     [](dJointID j) {
         dVector3 r;
         dJointGetLMotorAxis(j, 0, r);
     }},
    JCALL(dJointSetLMotorParam, dJointTypeLMotor, true, (j, dParamVel, 1)),
    JCALL(dJointGetLMotorParam, dJointTypeLMotor, true, (j, dParamVel)),

    JCALL(dJointSetPlane2DXParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
    JCALL(dJointSetPlane2DYParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
    JCALL(dJointSetPlane2DAngleParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
};

// Gives the type's spelling inside the "joint type is not ..." message. The default branch stands
// for plane-2D, so a table row of some sixth type would be expected to report "Plane2D" until it
// gets its own case.
const char* typeName(dJointType t) {
    switch (t) {
    case dJointTypeUniversal:
        return "Universal";
    case dJointTypeHinge2:
        return "Hinge2";
    case dJointTypeAMotor:
        return "AMotor";
    case dJointTypeLMotor:
        return "LMotor";
    default:
        return "Plane2D";
    }
}
} // namespace

// Runs each row of kCalls twice, with a null joint and with a joint of the wrong type, then checks
// null result pointers, null worlds and the hinge-2 attachment rule. Each expected message ends in
// the name of the called function, so a check copied from a sibling with the wrong name fails
// here.
TEST_F(UniversalHinge2Motors, MisuseIsReportedWithTheFunctionName) {
    dJointID universal = dJointCreateUniversal(w, nullptr);
    dJointID hinge2 = dJointCreateHinge2(w, nullptr);
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.fn);
        // For the first row this gives " in dJointSetUniversalAnchor()", which is appended to
        // whichever message is expected.
        const std::string fn = std::string(" in ") + c.fn + "()";
        EXPECT_FATAL(c.call(nullptr), d_ERR_UASSERT,
                     (c.badArgsForNull ? "Bad argument(s)" : "bad joint argument") + fn);
        // Universal rows get the hinge-2 joint and the rest get the universal one, so the joint
        // passed is valid but of the wrong type for each row.
        dJointID other = c.type == dJointTypeUniversal ? hinge2 : universal;
        EXPECT_FATAL(c.call(other), d_ERR_UASSERT,
                     std::string("joint type is not ") + typeName(c.type) + fn);
    }

    // These getters are called with the right joint and a null vector, so the joint checks pass
    // and the result check is the one reached.
    struct {
        const char* fn;
        void (*get)(dJointID, dVector3);
        dJointID j;
    } results[] = {
        {"dJointGetUniversalAnchor", dJointGetUniversalAnchor, universal},
        {"dJointGetUniversalAnchor2", dJointGetUniversalAnchor2, universal},
        {"dJointGetUniversalAxis1", dJointGetUniversalAxis1, universal},
        {"dJointGetUniversalAxis2", dJointGetUniversalAxis2, universal},
        {"dJointGetHinge2Anchor", dJointGetHinge2Anchor, hinge2},
        {"dJointGetHinge2Anchor2", dJointGetHinge2Anchor2, hinge2},
        {"dJointGetHinge2Axis1", dJointGetHinge2Axis1, hinge2},
        {"dJointGetHinge2Axis2", dJointGetHinge2Axis2, hinge2},
    };
    for (const auto& r : results)
        EXPECT_FATAL(r.get(r.j, nullptr), d_ERR_UASSERT,
                     std::string("bad result argument in ") + r.fn + "()");
    // Passing one good pointer beside one null pointer, in both orders, shows that each output of
    // the two-result getter is checked by itself.
    dReal a = 0;
    EXPECT_FATAL(dJointGetUniversalAngles(universal, nullptr, &a), d_ERR_UASSERT,
                 "bad result argument in dJointGetUniversalAngles()");
    EXPECT_FATAL(dJointGetUniversalAngles(universal, &a, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetUniversalAngles()");

    // The first null is the world. The second is the joint group, where null is a legal value
    // meaning no group, as the other calls in this test show.
    EXPECT_BAD_ARGS(dJointCreateUniversal(nullptr, nullptr), "dJointCreateUniversal");
    EXPECT_BAD_ARGS(dJointCreateHinge2(nullptr, nullptr), "dJointCreateHinge2");
    EXPECT_BAD_ARGS(dJointCreateAMotor(nullptr, nullptr), "dJointCreateAMotor");
    EXPECT_BAD_ARGS(dJointCreateLMotor(nullptr, nullptr), "dJointCreateLMotor");
    EXPECT_BAD_ARGS(dJointCreatePlane2D(nullptr, nullptr), "dJointCreatePlane2D");

    // A hinge-2 joint is attached to two bodies or to none.
    const char* oneBody = "joint can not be attached to just one body in dJointAttach()";
    // Both sides are tried, because a check that looked at one body pointer alone would let the
    // other order through.
    EXPECT_FATAL(dJointAttach(hinge2, b1, nullptr), d_ERR_UASSERT, oneBody);
    EXPECT_FATAL(dJointAttach(hinge2, nullptr, b1), d_ERR_UASSERT, oneBody);
    dJointAttach(hinge2, b1, b2);
    // Two nulls after a proper attachment are a detach, not a one-body attachment, so nothing is
    // reported and the body count falls to zero.
    dJointAttach(hinge2, nullptr, nullptr);
    EXPECT_EQ(dJointGetNumBodies(hinge2), 0);
}

// Checks the ranges of the motors' arguments, then which frames an axis can be fixed in. An axis
// count runs from 0 to 3, an axis index from 0 to 2, and a frame (rel) from 0 to 2: 0 for the
// world, 1 for the first body, 2 for the second. Each range is probed just outside its ends.
TEST_F(UniversalHinge2Motors, MotorIndicesAndFramesAreChecked) {
    dJointID am = dJointCreateAMotor(w, nullptr);
    dJointID lm = dJointCreateLMotor(w, nullptr);
    dVector3 r;
    EXPECT_BAD_ARGS(dJointSetAMotorNumAxes(am, 4), "dJointSetAMotorNumAxes");
    EXPECT_BAD_ARGS(dJointSetAMotorNumAxes(am, -1), "dJointSetAMotorNumAxes");
    // A refused count must not be stored part way: the joint still has the zero axes it was
    // created with, not 4 or -1.
    EXPECT_EQ(dJointGetAMotorNumAxes(am), 0); // unchanged
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, 3, 0, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, 0, 3, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, -1, 0, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxis(am, 3, r), "dJointGetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxis(am, 0, nullptr), "dJointGetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxisRel(am, -1), "dJointGetAMotorAxisRel");
    EXPECT_BAD_ARGS(dJointSetAMotorAngle(am, 3, 0), "dJointSetAMotorAngle");
    EXPECT_BAD_ARGS(dJointGetAMotorAngle(am, 3), "dJointGetAMotorAngle");
    EXPECT_BAD_ARGS(dJointSetLMotorNumAxes(lm, 4), "dJointSetLMotorNumAxes");
    EXPECT_BAD_ARGS(dJointSetLMotorAxis(lm, 3, 0, 1, 0, 0), "dJointSetLMotorAxis");
    EXPECT_BAD_ARGS(dJointSetLMotorAxis(lm, 0, -1, 1, 0, 0), "dJointSetLMotorAxis");
    EXPECT_BAD_ARGS(dJointGetLMotorAxis(lm, 3, r), "dJointGetLMotorAxis");
    EXPECT_BAD_ARGS(dJointGetLMotorAxis(lm, 0, nullptr), "dJointGetLMotorAxis");

    // Axes fixed in a body the joint does not have.
    const char* noFirst = "no first body, can't set axis rel=1 in dJointSetAMotorAxis()";
    const char* noSecond = "no second body, can't set axis rel=2 in dJointSetAMotorAxis()";
    // The joint has just been created and has no bodies, so both body frames are refused, each
    // with its own message.
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 1, 1, 0, 0), d_ERR_UASSERT, noFirst);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);
    dJointAttach(am, b1, nullptr);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);
    // Now the body is in the second place. Frames are named in the caller's order, so rel=1 is the
    // one without a body, although the joint keeps its single body in its first slot.
    dJointAttach(am, nullptr, b1);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 1, 1, 0, 0), d_ERR_UASSERT, noFirst);
    // ... while the reversed joint's second body is its stored first.
    dJointSetAMotorAxis(am, 0, 2, 0, 0, 3);
    // The getter answers in stored order: an axis set with rel=2 on this reversed joint reads back
    // as rel=1. Code that copies an axis from one joint to another has to allow for that.
    EXPECT_EQ(dJointGetAMotorAxisRel(am, 0), 1);
    // The axis was given with length 3 and comes back with length 1, so setting it normalizes it.
    EXPECT_V3_NEAR(getVec([](dJointID j, dVector3 v) { dJointGetAMotorAxis(j, 0, v); }, am),
                   (V3{0, 0, 1}), 1e-12);
    dJointAttach(am, nullptr, nullptr); // detached: nothing to fix the axis in
    // The joint was attached reversed before the detach. The missing body must still be described
    // in the caller's terms, as the second one for rel=2.
    EXPECT_FATAL(dJointSetAMotorAxis(am, 1, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);

    // Features the angular motor does not have.
    EXPECT_FATAL(dJointGetAMotorAngleRate(am), d_ERR_UNKNOWN, "not yet implemented");
    dJointAttach(am, nullptr, b1);
    // One axis is needed to reach the report about reversed joints; with none, the call returns
    // quietly, as the last lines of this test show.
    dJointSetAMotorNumAxes(am, 1);
    EXPECT_FATAL(dJointAddAMotorTorques(am, 1, 0, 0), d_ERR_UASSERT,
                 "dJointAddAMotorTorques not yet implemented for reverse AMotor joints in "
                 "dJointAddAMotorTorques()");
    dJointSetAMotorNumAxes(am, 0);
    dJointAddAMotorTorques(am, 1, 0, 0); // no axes: nothing to do, nothing reported
}

// Creates each of the five types once without a group and once in a shared group, and uses
// dConnectingJoint to tell whether the joint outlived dJointDestroy.
TEST_F(UniversalHinge2Motors, CreationGivesTypeAndGroupMembership) {
    dJointGroupID group = dJointGroupCreate(0);
    struct {
        dJointID (*create)(dWorldID, dJointGroupID);
        dJointType type;
    } cases[] = {{dJointCreateUniversal, dJointTypeUniversal},
                 {dJointCreateHinge2, dJointTypeHinge2},
                 {dJointCreateAMotor, dJointTypeAMotor},
                 {dJointCreateLMotor, dJointTypeLMotor},
                 {dJointCreatePlane2D, dJointTypePlane2D}};
    for (const auto& c : cases) {
        // The cast gives both list elements the same type; a bare nullptr would keep the loop's
        // list type from being deduced.
        for (dJointGroupID g : {static_cast<dJointGroupID>(nullptr), group}) {
            dJointID j = c.create(w, g);
            EXPECT_EQ(dJointGetType(j), c.type);
            EXPECT_EQ(dJointGetNumBodies(j), 0);
            dJointAttach(j, b1, b2);
            dJointDestroy(j); // a grouped joint survives this; an ungrouped one is gone
            // For an ungrouped joint j is already freed here, so it is compared as an address and
            // must not be dereferenced. The comparison is with j, not with null, because from the
            // second type on the grouped joints of earlier rounds still connect b1 and b2.
            EXPECT_EQ(dConnectingJoint(b1, b2) == j, g != nullptr);
        }
    }
    // Destroying the group is what finally removes the grouped joints, so afterwards nothing may
    // connect the two bodies.
    dJointGroupDestroy(group);
    EXPECT_EQ(dConnectingJoint(b1, b2), nullptr);
}

TEST_F(UniversalHinge2Motors, ParametersReachTheirAxes) {
    // These must be set before the joints are created: new joints are expected to start from the
    // world's values, and the unusual numbers distinguish them from built-in defaults.
    dWorldSetERP(w, 0.35);
    dWorldSetCFM(w, 2e-5);

    // Universal and hinge-2: group 2 addresses the second axis, anything else
    // goes to the first unchanged (so group 3 has no effect).
    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } twoAxis[] = {
        {dJointSetUniversalParam, dJointGetUniversalParam, dJointCreateUniversal(w, nullptr)},
        {dJointSetHinge2Param, dJointGetHinge2Param, dJointCreateHinge2(w, nullptr)}};
    for (const auto& k : twoAxis) {
        // Both axes are read before anything is set, to show that each has its own limit motor
        // with no lower stop and the world's CFM and ERP.
        for (int base : {int(dParamGroup1), int(dParamGroup2)}) {
            EXPECT_EQ(k.get(k.j, base + dParamLoStop), -dInfinity);
            EXPECT_EQ(k.get(k.j, base + dParamCFM), 2e-5);
            EXPECT_EQ(k.get(k.j, base + dParamStopERP), 0.35);
        }
        k.set(k.j, dParamVel, 1.5);
        k.set(k.j, dParamVel2, -2.5);
        k.set(k.j, dParamFMax2, 4);
        // Group 3 is passed on to the first axis with its number unchanged, and no parameter
        // matches it there. So the first velocity stays 1.5 and dParamVel3 reads back as 0, not 9.
        k.set(k.j, dParamVel3, 9);
        k.set(k.j, dParamFMax2, -1); // ignored, as for any limit motor
        EXPECT_EQ(k.get(k.j, dParamVel), 1.5);
        EXPECT_EQ(k.get(k.j, dParamVel2), -2.5);
        // The refused -1 leaves the first axis at its default of 0, while the 4 given to the
        // second axis is untouched.
        EXPECT_EQ(k.get(k.j, dParamFMax), 0);
        EXPECT_EQ(k.get(k.j, dParamFMax2), 4);
        EXPECT_EQ(k.get(k.j, dParamVel3), 0);
    }
    // Only the hinge-2 joint has a suspension, defaulting to the world's.
    dJointID h = twoAxis[1].j;
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionERP), 0.35);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionCFM), 2e-5);
    dJointSetHinge2Param(h, dParamSuspensionERP, 0.4);
    dJointSetHinge2Param(h, dParamSuspensionCFM, 0.01);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionERP), 0.4);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionCFM), 0.01);
    // The suspension ERP is kept apart from the stop ERP: setting the first to 0.4 leaves the
    // second at the world's 0.35.
    EXPECT_EQ(dJointGetHinge2Param(h, dParamStopERP), 0.35);
    dJointID u = twoAxis[0].j;
    dJointSetUniversalParam(u, dParamSuspensionERP, 0.4);
    // The universal joint ignores the suspension parameter and reads it back as 0, neither the 0.4
    // just given nor the world's 0.35.
    EXPECT_EQ(dJointGetUniversalParam(u, dParamSuspensionERP), 0);

    // The motors: groups 1, 2, 3 are axes 0, 1, 2; numbers below group 1
    // count as group 1 and numbers past group 3 as group 3.
    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } motors[] = {{dJointSetAMotorParam, dJointGetAMotorParam, dJointCreateAMotor(w, nullptr)},
                  {dJointSetLMotorParam, dJointGetLMotorParam, dJointCreateLMotor(w, nullptr)}};
    for (const auto& k : motors) {
        k.set(k.j, dParamVel, 1);
        k.set(k.j, dParamVel2, 2);
        k.set(k.j, dParamVel3, 3);
        EXPECT_EQ(k.get(k.j, dParamVel), 1);
        EXPECT_EQ(k.get(k.j, dParamVel2), 2);
        EXPECT_EQ(k.get(k.j, dParamVel3), 3);
        // This number lies one group past the third and is clamped to it, so the 7 replaces the 3
        // stored through dParamVel3. Reading with 0x700 is clamped the same way and finds the same
        // 7.
        k.set(k.j, 0x300 + dParamVel, 7);
        EXPECT_EQ(k.get(k.j, dParamVel3), 7);
        EXPECT_EQ(k.get(k.j, 0x700 + dParamVel), 7);
        EXPECT_EQ(k.get(k.j, dParamStopCFM2), 2e-5);
        // A number below group 1 is looked up on the first axis, where -1 names no parameter, so
        // the result is 0 and no error is raised.
        EXPECT_EQ(k.get(k.j, -1), 0);
    }

    // Plane-2D: one limit motor per direction, group-1 numbers.
    dJointID p = dJointCreatePlane2D(w, nullptr);
    // The three directions get different velocities, so a setter writing to another direction's
    // motor would show up in the reads below.
    dJointSetPlane2DXParam(p, dParamVel, 1);
    dJointSetPlane2DYParam(p, dParamVel, 2);
    dJointSetPlane2DAngleParam(p, dParamVel, 3);
    dJointSetPlane2DAngleParam(p, dParamVel2, 9); // not a group-1 number: ignored
    // Slots 0, 1 and 2 are x, y and angle. The last one still holds 3 because the 9 sent through a
    // group-2 number was dropped.
    EXPECT_EQ(plane2DMotorVel(p, 0), 1);
    EXPECT_EQ(plane2DMotorVel(p, 1), 2);
    EXPECT_EQ(plane2DMotorVel(p, 2), 3);
}

// ---------------------------------------------------------------------------
// Joints attached the other way round
// ---------------------------------------------------------------------------

TEST_F(UniversalHinge2Motors, JointsAttachedTheOtherWayReadLikeAStaticBodyInTheWorldsPlace) {
    // A joint attached to one body sees the world where the other body would
    // be. Put a body that never moves there instead: every reading, and the
    // constraint each row puts on the moving body, must be the same. Rows of
    // equalities may differ in sign; bounded rows (stops, motors) may not.
    dBodyID still = dBodyCreate(w);
    // The body is off the origin and turned, so a mistake in converting anchors or axes to its
    // frame cannot cancel out. It is given no velocity and this test does not step the world, so
    // it stays at rest.
    setPose(still, {0.4, 0.4, -0.3}, {0, 1, 0.5}, 0.9);
    dBodyID mover = b2;
    const V3 P = {0.2, 0.1, 0.3};
    // The cross product makes A2 perpendicular to A1, which the universal joint and the Euler mode
    // below both rely on.
    const V3 A1 = unit({1, 0.5, 0}), A2 = unit(cross(A1, {0, 0.2, 1}));

    // The joint with the moving body on either side.
    for (bool moverSecond : {true, false}) {
        SCOPED_TRACE(moverSecond ? "(null, body)" : "(body, null)");
        // The pose is set again in each pass because the previous pass turned and moved the body
        // after its joints were made.
        setPose(mover, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        // f1 and f2 are the ends of the joint attached to one body; s1 and s2 are the same ends
        // with the still body in place of null. The moving body is on the same side in both.
        dBodyID f1 = moverSecond ? nullptr : mover, f2 = moverSecond ? mover : nullptr;
        dBodyID s1 = moverSecond ? still : mover, s2 = moverSecond ? mover : still;

        // Two joints given the same settings, which must agree: one attached to the moving body
        // alone, the other also to the still body.
        struct Pair {
            const char* name;
            dJointID alone, withStill;
        };
        std::vector<Pair> pairs;
        {
            dJointID a = makeUniversal(w, f1, f2, P, A1, A2);
            dJointID b = makeUniversal(w, s1, s2, P, A1, A2);
            for (dJointID j : {a, b}) {
                dJointSetUniversalAxis1Offset(j, A1.x, A1.y, A1.z, 0.25, -0.5);
                // The stop on the first axis and the motor on the second can add bounded rows to
                // the joint's equality rows, so both ways of comparing rows below can come into
                // play.
                dJointSetUniversalParam(j, dParamHiStop, 0.5);
                dJointSetUniversalParam(j, dParamFMax2, 2);
                dJointSetUniversalParam(j, dParamVel2, 0.7);
            }
            pairs.push_back({"universal", a, b});
        }
        for (int k = 0; k < 2; ++k) {
            const bool lmotor = k == 1;
            dJointID a = lmotor ? dJointCreateLMotor(w, nullptr) : dJointCreateAMotor(w, nullptr);
            dJointID b = lmotor ? dJointCreateLMotor(w, nullptr) : dJointCreateAMotor(w, nullptr);
            dJointAttach(a, f1, f2);
            dJointAttach(b, s1, s2);
            for (dJointID j : {a, b}) {
                if (lmotor) {
                    dJointSetLMotorNumAxes(j, 2);
                    dJointSetLMotorAxis(j, 0, 0, A1.x, A1.y, A1.z);
                    // Axis 0 is fixed in the world and axis 1 in the moving body, whose frame
                    // number depends on the side it is on. Neither names the still body, so both
                    // joints accept the same call.
                    dJointSetLMotorAxis(j, 1, moverSecond ? 2 : 1, A2.x, A2.y, A2.z);
                    dJointSetLMotorParam(j, dParamFMax, 3);
                    dJointSetLMotorParam(j, dParamVel, -0.4);
                    dJointSetLMotorParam(j, dParamFMax2, 3);
                    dJointSetLMotorParam(j, dParamVel2, 0.9);
                } else {
                    dJointSetAMotorNumAxes(j, 2);
                    dJointSetAMotorAxis(j, 0, 0, A1.x, A1.y, A1.z);
                    dJointSetAMotorAxis(j, 1, moverSecond ? 2 : 1, A2.x, A2.y, A2.z);
                    // In this mode the angle is whatever the caller last supplied. At 0.3 it is
                    // past the 0.2 stop, so axis 0 gives a stop row without a motor force; axis 1
                    // gives its row through dParamFMax2. That makes the two rows counted below.
                    dJointSetAMotorAngle(j, 0, 0.3);
                    dJointSetAMotorParam(j, dParamHiStop, 0.2);
                    dJointSetAMotorParam(j, dParamFMax2, 3);
                    dJointSetAMotorParam(j, dParamVel2, 0.9);
                }
            }
            pairs.push_back({lmotor ? "linear motor" : "angular motor", a, b});
        }
        {
            // Euler mode: axis 0 in the caller's first body (the world or the
            // still body), axis 2 in its second, a stop on the middle angle.
            dJointID a = dJointCreateAMotor(w, nullptr);
            dJointID b = dJointCreateAMotor(w, nullptr);
            dJointAttach(a, f1, f2);
            dJointAttach(b, s1, s2);
            for (dJointID j : {a, b}) {
                // Only the joint without the still body has the world on one side. There the axis
                // must use rel=0, since naming the missing body would be refused.
                const bool firstIsWorld = j == a && moverSecond;
                const bool secondIsWorld = j == a && !moverSecond;
                dJointSetAMotorMode(j, dAMotorEuler);
                dJointSetAMotorAxis(j, 0, firstIsWorld ? 0 : 1, A1.x, A1.y, A1.z);
                dJointSetAMotorAxis(j, 2, secondIsWorld ? 0 : 2, A2.x, A2.y, A2.z);
                // The middle axis gets a stop but no motor force, so its row appears only once the
                // body has been turned past 0.1. With the motor on axis 2 this again makes two
                // rows.
                dJointSetAMotorParam(j, dParamHiStop2, 0.1);
                dJointSetAMotorParam(j, dParamFMax3, 3);
                dJointSetAMotorParam(j, dParamVel3, -0.6);
            }
            pairs.push_back({"Euler angular motor", a, b});
        }

        // Move the body, away from the joint's configuration too.
        cardanTurn(f1, f2, P, A1, A2, 0.6, -0.3);
        // Turns the body about the direction across both axes, which carries the middle Euler
        // angle past its stop. The sign changes with the side because turning the second body one
        // way has the same relative effect as turning the first the other way.
        rotateAbout(mover, unit(cross(A2, A1)), moverSecond ? -0.4 : 0.4, P);
        // Pulls the anchors apart so that the positional rows have nonzero right-hand sides to
        // compare.
        translate(mover, {0.01, -0.02, 0.03});
        randomVel(mover);

        for (const Pair& p : pairs) {
            SCOPED_TRACE(p.name);
            if (dJointGetType(p.alone) == dJointTypeUniversal) {
                EXPECT_NEAR(angle1(p.alone), angle1(p.withStill), 1e-9);
                EXPECT_NEAR(angle2(p.alone), angle2(p.withStill), 1e-9);
                dReal a[2], b[2];
                dJointGetUniversalAngles(p.alone, &a[0], &a[1]);
                dJointGetUniversalAngles(p.withStill, &b[0], &b[1]);
                EXPECT_NEAR(a[0], b[0], 1e-9);
                EXPECT_NEAR(a[1], b[1], 1e-9);
                EXPECT_NEAR(dJointGetUniversalAngle1Rate(p.alone),
                            dJointGetUniversalAngle1Rate(p.withStill), 1e-12);
                EXPECT_NEAR(dJointGetUniversalAngle2Rate(p.alone),
                            dJointGetUniversalAngle2Rate(p.withStill), 1e-12);
                for (auto fn : {dJointGetUniversalAnchor, dJointGetUniversalAnchor2,
                                dJointGetUniversalAxis1, dJointGetUniversalAxis2})
                    EXPECT_V3_NEAR(getVec(fn, p.alone), getVec(fn, p.withStill), 1e-12);
            }

            // Both sets of rows are built with the same arguments, so any difference comes from
            // the joints alone.
            Rows ra(true, 100, 0.2, 1e-5), rb(true, 100, 0.2, 1e-5);
            ra.fill(p.alone);
            rb.fill(p.withStill);
            if (dJointGetType(p.alone) == dJointTypeAMotor) {
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(dJointGetAMotorAngle(p.alone, i),
                                dJointGetAMotorAngle(p.withStill, i), 1e-9);
                EXPECT_EQ(ra.counts.m, 2); // a stop or motor row, and a motor row
            }
            // These two are assertions because the loop below indexes both sets by one count, and
            // with no rows it would pass without checking anything.
            ASSERT_EQ(ra.counts.m, rb.counts.m);
            ASSERT_GT(ra.counts.m, 0);
            for (int i = 0; i < ra.counts.m; ++i) {
                SCOPED_TRACE(i);
                // The moving body's blocks in the joint with the still body.
                const bool moverIs1 = !moverSecond;
                // A joint with one body keeps it in its first slot whichever side it was attached
                // on, so ra is read through j1 throughout. With the still body present, the moving
                // body's block is the first or second according to the side.
                const V3 l = moverIs1 ? rb.j1l(i) : rb.j2l(i);
                const V3 a = moverIs1 ? rb.j1a(i) : rb.j2a(i);
                const bool bounded = rb.lo[i] != -dInfinity || rb.hi[i] != dInfinity;
                // An equality row and its negation are the same constraint, so the sign is taken
                // from whether the two rows point the same way. If one is (1, 0, 0) with c = 0.3
                // and the other (-1, 0, 0) with c = -0.3, the dot product is -1, s is -1 and they
                // match. Negating a bounded row would also swap and negate its limits, so there s
                // stays 1 and a flipped row fails.
                const dReal s = bounded || dot(ra.j1l(i), l) + dot(ra.j1a(i), a) >= 0 ? 1 : -1;
                EXPECT_V3_NEAR(ra.j1l(i), s * l, 1e-9);
                if (dJointGetType(p.alone) != dJointTypeLMotor)
                    EXPECT_V3_NEAR(ra.j1a(i), s * a, 1e-9);
                EXPECT_NEAR(ra.c[i], s * rb.c[i], 1e-9);
                // Compared exactly and without s: a row that may be flipped is unbounded on both
                // sides, so its limits are the same either way.
                EXPECT_EQ(ra.lo[i], rb.lo[i]);
                EXPECT_EQ(ra.hi[i], rb.hi[i]);
            }
        }
        for (const Pair& p : pairs) {
            dJointDestroy(p.alone);
            dJointDestroy(p.withStill);
        }
    }
}

// ---------------------------------------------------------------------------
// Parallel axes
// ---------------------------------------------------------------------------

// Axes given parallel leave no direction across them; the step still runs
// (the rows act across the first axis instead) and the bodies stay finite
// and, for the joints with a ball part, near each other at the anchor.
TEST_F(UniversalHinge2Motors, ParallelAxesLeaveTheStepRunning) {
    // Covers three joints (universal, hinge-2, Euler angular motor) under each of three steppers,
    // since each stepper solves the rows in its own way.
    for (int kind = 0; kind < 3; ++kind)
        for (int stepper = 0; stepper < 3; ++stepper) {
            setPose(b1, {0, 0, 0}, {0, 0, 1}, 0);
            setPose(b2, {1, 0, 0}, {0, 0, 1}, 0);
            // The spin about y tilts the second body's z axis away from the first's, so the rows
            // have real motion to resist and do not just solve for zero.
            dBodySetAngularVel(b2, 0, 0.5, 0);
            dJointID j = nullptr;
            if (kind == 0) {
                j = dJointCreateUniversal(w, nullptr);
                dJointAttach(j, b1, b2);
                dJointSetUniversalAnchor(j, 0.5, 0, 0);
                dJointSetUniversalAxis1(j, 0, 0, 1);
                // The same direction as axis 1, so the cross product of the two axes is zero and
                // normalizing it would divide by zero.
                dJointSetUniversalAxis2(j, 0, 0, 1);
            } else if (kind == 1) {
                j = dJointCreateHinge2(w, nullptr);
                dJointAttach(j, b1, b2);
                dJointSetHinge2Anchor(j, 0.5, 0, 0);
                dJointSetHinge2Axis1(j, 0, 0, 1);
                dJointSetHinge2Axis2(j, 0, 0, 1);
            } else {
                j = dJointCreateAMotor(w, nullptr);
                dJointAttach(j, b1, b2);
                dJointSetAMotorMode(j, dAMotorEuler);
                // Euler mode derives the middle axis from the cross product of axes 0 and 2, so
                // only those two are set. Both being z leaves the middle one without a direction.
                dJointSetAMotorAxis(j, 0, 1, 0, 0, 1);
                dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);
                // Gives the first axis a motor force, so the joint has a row to solve even though
                // no stops are set.
                dJointSetAMotorParam(j, dParamFMax, 1);
            }
            for (int s = 0; s < 10; ++s) {
                if (stepper == 0) dWorldStep(w, 0.01);
                else if (stepper == 1) dWorldQuickStep(w, 0.01);
                else dWorldStepFast1(w, 0.01, 10);
            }
            for (dBodyID b : {b1, b2})
                for (int k = 0; k < 3; ++k) {
                    // A division by a zero length would spread through the solver as NaN or
                    // infinity and end up in the positions or velocities read here.
                    EXPECT_TRUE(std::isfinite(dBodyGetPosition(b)[k])) << kind << " " << stepper;
                    EXPECT_TRUE(std::isfinite(dBodyGetAngularVel(b)[k])) << kind << " " << stepper;
                }
            // The angular motor holds no point of one body to the other, so it has no anchors to
            // compare.
            if (kind < 2) {
                dVector3 a1, a2;
                if (kind == 0) {
                    dJointGetUniversalAnchor(j, a1);
                    dJointGetUniversalAnchor2(j, a2);
                } else {
                    dJointGetHinge2Anchor(j, a1);
                    dJointGetHinge2Anchor2(j, a2);
                }
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(a1[k], a2[k], 0.05) << kind << " " << stepper;
            }
            // Removed before the next round, which puts the same two bodies back in their starting
            // poses for another joint.
            dJointDestroy(j);
        }
}
