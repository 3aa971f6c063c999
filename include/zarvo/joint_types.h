/* Zarvo: the joint types, each with its creation, anchors, axes, readings
 * and parameters:
 *
 *  - the basic joint types: ball-and-socket, hinge, slider and fixed;
 *  - the two-axis joints (universal, hinge-2) and the motor-only joints
 *    (angular motor, linear motor, plane-2D);
 *  - the joints that combine a sliding degree of freedom with rotations
 *    (PR, PU, piston).
 *
 * Joints keep their anchors and axes in the frames of the bodies they are
 * attached to, so set them after dJointAttach: anchors and axes set before
 * attaching are replaced when the joint is attached. Every getter converts
 * back to world coordinates. Angles and positions measure the first body
 * relative to the second, and a motor's dParamVel is the target rate of that
 * reading (see the parameters in zarvo/joint.h). A joint attached to a second body only (first body
 * null) reports its angles, positions and rates, and applies its forces and
 * drives its motors and stops, in the sense the caller attached it. Passing
 * a null joint, a null result pointer or a joint of another type is a fatal
 * misuse report. */
#ifndef ZARVO_JOINT_TYPES_H
#define ZARVO_JOINT_TYPES_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* ==== the basic joint types: ball-and-socket, hinge, slider and fixed ==== */

/* ---- creation (group may be null; otherwise the joint lives in it) ---- */

ZARVO_API dJointID dJointCreateBall(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateHinge(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateSlider(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateFixed(dWorldID w, dJointGroupID group);

/* ---- ball and socket: the two bodies share one point ---- */

/* The shared point, in world coordinates. */
ZARVO_API void dJointSetBallAnchor(dJointID j, dReal x, dReal y, dReal z);
/* The point as fixed in the second body (its frame), or in the world when
 * there is no second body. */
ZARVO_API void dJointSetBallAnchor2(dJointID j, dReal x, dReal y, dReal z);
/* World position of the anchor as carried by the first body. */
ZARVO_API void dJointGetBallAnchor(dJointID j, dVector3 result);
/* World position of the anchor as carried by the second body (equal to the
 * first unless the constraint is violated). */
ZARVO_API void dJointGetBallAnchor2(dJointID j, dVector3 result);
/* dParamERP and dParamCFM of the joint's own rows; other numbers ignored. */
ZARVO_API void dJointSetBallParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetBallParam(dJointID j, int parameter);

/* ---- hinge: a ball joint that also keeps one axis of the bodies aligned ---- */

/* The anchor, world coordinates; the current pose becomes angle 0. */
ZARVO_API void dJointSetHingeAnchor(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetHingeAnchor; without a second body the world point the anchor
 * is held at is (x + dx, y + dy, z + dz). */
ZARVO_API void dJointSetHingeAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                         dReal dz);
/* The axis, world coordinates (need not be unit length, must not be zero);
 * the current pose becomes angle 0. */
ZARVO_API void dJointSetHingeAxis(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetHingeAxis, but the current pose reads angle dangle. */
ZARVO_API void dJointSetHingeAxisOffset(dJointID j, dReal x, dReal y, dReal z, dReal dangle);
ZARVO_API void dJointGetHingeAnchor(dJointID j, dVector3 result);
ZARVO_API void dJointGetHingeAnchor2(dJointID j, dVector3 result);
/* World axis as carried by the first body. */
ZARVO_API void dJointGetHingeAxis(dJointID j, dVector3 result);
/* Stops, motor and their softness: group-1 dParam numbers dParamLoStop to
 * dParamStopCFM; other numbers ignored (get returns 0). dParamVel drives
 * the angle's rate: the first body's angular velocity about the axis minus
 * the second's. Angle stops act within [-pi, pi); with lo > hi they are
 * ignored. */
ZARVO_API void dJointSetHingeParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetHingeParam(dJointID j, int parameter);
/* Rotation of the first body relative to the second about the axis, in
 * radians, in [-pi, pi); 0 without bodies. */
ZARVO_API dReal dJointGetHingeAngle(dJointID j);
/* Time derivative of the angle, radians per second. */
ZARVO_API dReal dJointGetHingeAngleRate(dJointID j);
/* Adds torque about the axis: +torque to the first body, -torque to the
 * second; it acts on the next step. */
ZARVO_API void dJointAddHingeTorque(dJointID j, dReal torque);

/* ---- slider: the bodies keep their relative orientation and may only
 * translate relative to each other along one axis ---- */

/* The axis, world coordinates; the current pose becomes position 0. */
ZARVO_API void dJointSetSliderAxis(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetSliderAxis; without a second body the point the first body
 * slides through is moved by (dx, dy, dz). */
ZARVO_API void dJointSetSliderAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                        dReal dz);
/* World axis as carried by the first body. */
ZARVO_API void dJointGetSliderAxis(dJointID j, dVector3 result);
/* As for the hinge. */
ZARVO_API void dJointSetSliderParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetSliderParam(dJointID j, int parameter);
/* Displacement of the first body relative to the second along the axis,
 * from the configured pose; 0 without bodies. */
ZARVO_API dReal dJointGetSliderPosition(dJointID j);
/* Time derivative of the position. */
ZARVO_API dReal dJointGetSliderPositionRate(dJointID j);
/* Adds force along the axis: +force to the first body, -force to the
 * second; it acts on the next step. */
ZARVO_API void dJointAddSliderForce(dJointID j, dReal force);

/* ---- fixed: the bodies keep their relative pose ---- */

/* Records the current relative pose as the one to keep; call it after
 * dJointAttach. */
ZARVO_API void dJointSetFixed(dJointID j);
/* dParamERP and dParamCFM of the three position rows; other numbers
 * ignored. */
ZARVO_API void dJointSetFixedParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetFixedParam(dJointID j, int parameter);

/* ==== two-axis joints (universal, hinge-2) and the motor-only joints ====
 * (angular motor, linear motor, plane-2D) */

/* Angular motor modes. */
enum {
    /* The caller supplies the axes and the current angles. */
    dAMotorUser = 0,
    /* Three axes: axis 0 fixed in the first body, axis 2 in the second, axis 1
     * their common normal; the joint measures the three Euler angles itself,
     * so stops work without the caller's help. */
    dAMotorEuler = 1
};

/* ---- creation (group may be null; otherwise the joint lives in it) ---- */

ZARVO_API dJointID dJointCreateUniversal(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateHinge2(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateAMotor(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreateLMotor(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID group);

/* ---- universal: a shared point; axis 1 (fixed in the first body) stays
 * perpendicular to axis 2 (fixed in the second), like a cardan joint ---- */

/* The anchor, world coordinates; the current pose reads angles 0, 0. */
ZARVO_API void dJointSetUniversalAnchor(dJointID j, dReal x, dReal y, dReal z);
/* The axes, world coordinates (any non-zero length); the current pose reads
 * angles 0, 0. Until they are set, axis 1 is the first body's x axis and
 * axis 2 the second body's y axis. An axis must never be set parallel to
 * the other one as it stands: the angles then have no reference and the
 * message "zero length vector in dRFrom2Axes()" is printed. So set first the
 * axis that is clear of the other's present direction (axis 2 first when
 * the new axis 1 lies along the second body's y axis), and when the pair
 * wanted swaps the two defaults, set axis 2 to a third direction across
 * both before the other two. */
ZARVO_API void dJointSetUniversalAxis1(dJointID j, dReal x, dReal y, dReal z);
ZARVO_API void dJointSetUniversalAxis2(dJointID j, dReal x, dReal y, dReal z);
/* As the plain axis setters, but the current pose reads angles offset1 and
 * offset2. */
ZARVO_API void dJointSetUniversalAxis1Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1,
                                             dReal offset2);
ZARVO_API void dJointSetUniversalAxis2Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1,
                                             dReal offset2);
/* World anchor as carried by the first body, and as carried by the second. */
ZARVO_API void dJointGetUniversalAnchor(dJointID j, dVector3 result);
ZARVO_API void dJointGetUniversalAnchor2(dJointID j, dVector3 result);
/* World axes: axis 1 as the first body carries it, axis 2 as the second. */
ZARVO_API void dJointGetUniversalAxis1(dJointID j, dVector3 result);
ZARVO_API void dJointGetUniversalAxis2(dJointID j, dVector3 result);
/* Rotation of the first body relative to the second about axis 1 and about
 * axis 2, radians in [-pi, pi); 0 without bodies. */
ZARVO_API dReal dJointGetUniversalAngle1(dJointID j);
ZARVO_API dReal dJointGetUniversalAngle2(dJointID j);
/* Both angles at once (cheaper than the two calls). */
ZARVO_API void dJointGetUniversalAngles(dJointID j, dReal* angle1, dReal* angle2);
/* Time derivatives of the angles, radians per second. */
ZARVO_API dReal dJointGetUniversalAngle1Rate(dJointID j);
ZARVO_API dReal dJointGetUniversalAngle2Rate(dJointID j);
/* Adds torque1 about axis 1 plus torque2 about axis 2 to the first body and
 * the opposite to the second; it acts on the next step. */
ZARVO_API void dJointAddUniversalTorques(dJointID j, dReal torque1, dReal torque2);
/* Stops and motors: group-1 dParam numbers for axis 1, group-2 numbers
 * (dParamLoStop2 ...) for axis 2; other numbers are ignored (get returns 0). */
ZARVO_API void dJointSetUniversalParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetUniversalParam(dJointID j, int parameter);

/* ---- hinge-2: a steered, driven wheel. Axis 1 (steering, fixed in the
 * first body, the chassis) keeps its angle to axis 2 (the axle, fixed in the
 * second body, the wheel). The anchor is held along axis 1 by a spring (the
 * suspension) and rigidly across it. A hinge-2 joint is attached to two
 * bodies or to none; its anchor and axes can be set only once it is
 * attached. A wheel spinning fast needs finite rotation mode with its axle
 * as the axis, set again each step (dBodySetFiniteRotationMode,
 * dBodySetFiniteRotationAxis with dJointGetHinge2Axis2), or the wheel steers
 * by itself. ---- */

ZARVO_API void dJointSetHinge2Anchor(dJointID j, dReal x, dReal y, dReal z);
/* The axes, world coordinates; they must not be parallel. The angle between
 * them when both are set is the one the joint keeps. */
ZARVO_API void dJointSetHinge2Axis1(dJointID j, dReal x, dReal y, dReal z);
ZARVO_API void dJointSetHinge2Axis2(dJointID j, dReal x, dReal y, dReal z);
ZARVO_API void dJointGetHinge2Anchor(dJointID j, dVector3 result);
ZARVO_API void dJointGetHinge2Anchor2(dJointID j, dVector3 result);
/* World axes; result is left untouched while the carrying body is absent. */
ZARVO_API void dJointGetHinge2Axis1(dJointID j, dVector3 result);
ZARVO_API void dJointGetHinge2Axis2(dJointID j, dVector3 result);
/* Steering angle: rotation of the first body (the chassis) relative to the
 * second (the wheel) about axis 1, measured from the pose in which the axes
 * were set; a wheel steered the positive way about axis 1 reads a negative
 * angle. */
ZARVO_API dReal dJointGetHinge2Angle1(dJointID j);
/* Steering rate and wheel spin rate (first body relative to second). */
ZARVO_API dReal dJointGetHinge2Angle1Rate(dJointID j);
ZARVO_API dReal dJointGetHinge2Angle2Rate(dJointID j);
/* torque1 about axis 1 plus torque2 about axis 2 on the first body, the
 * opposite on the second. */
ZARVO_API void dJointAddHinge2Torques(dJointID j, dReal torque1, dReal torque2);
/* Group-1 numbers: steering stops and motor, plus dParamSuspensionERP and
 * dParamSuspensionCFM (the spring: stiffness ERP / (CFM h) and damping
 * (1 - ERP) / CFM for step size h); group-2 numbers: the axle motor (axis 2
 * has no stops), whose dParamVel2 is the chassis's spin relative to the
 * wheel about the axle: with the axle pointing to the car's right,
 * +speed / radius rolls it forward. Equal steering stops lock the steering. */
ZARVO_API void dJointSetHinge2Param(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetHinge2Param(dJointID j, int parameter);

/* ---- angular motor: drives or limits the relative angular velocity of the
 * bodies about up to three axes ---- */

/* Number of axes in use, 0 to 3 (always 3 in Euler mode). */
ZARVO_API void dJointSetAMotorNumAxes(dJointID j, int num);
ZARVO_API int dJointGetAMotorNumAxes(dJointID j);
/* Axis anum (0 to 2), world coordinates, fixed in the frame rel: 0 the
 * world, 1 the first body, 2 the second body. */
ZARVO_API void dJointSetAMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z);
/* World direction of axis anum. */
ZARVO_API void dJointGetAMotorAxis(dJointID j, int anum, dVector3 result);
ZARVO_API int dJointGetAMotorAxisRel(dJointID j, int anum);
/* User mode: the current angle about axis anum, which the stops are tested
 * against. Ignored in Euler mode. */
ZARVO_API void dJointSetAMotorAngle(dJointID j, int anum, dReal angle);
/* The angle about axis anum (in Euler mode as measured in the last step). */
ZARVO_API dReal dJointGetAMotorAngle(dJointID j, int anum);
/* There is no angle rate for the angular motor: calling this is a fatal
 * report. */
ZARVO_API dReal dJointGetAMotorAngleRate(dJointID j);
/* dAMotorUser or dAMotorEuler. */
ZARVO_API void dJointSetAMotorMode(dJointID j, int mode);
ZARVO_API int dJointGetAMotorMode(dJointID j);
/* Torques about the axes in use: on the first body, the opposite on the
 * second. */
ZARVO_API void dJointAddAMotorTorques(dJointID j, dReal torque1, dReal torque2, dReal torque3);
/* Stops and motor of axis 0, 1, 2: dParam numbers of group 1, 2, 3. */
ZARVO_API void dJointSetAMotorParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetAMotorParam(dJointID j, int parameter);

/* ---- linear motor: drives the relative linear velocity of the bodies along
 * up to three axes ---- */

ZARVO_API void dJointSetLMotorNumAxes(dJointID j, int num);
ZARVO_API int dJointGetLMotorNumAxes(dJointID j);
/* Axis anum (0 to 2), world coordinates, fixed in the frame rel: 0 the
 * world, 1 the first body, 2 the second body. */
ZARVO_API void dJointSetLMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z);
/* The axis as stored, in the frame it is fixed in (not converted to world). */
ZARVO_API void dJointGetLMotorAxis(dJointID j, int anum, dVector3 result);
/* Motor of axis 0, 1, 2: dParam numbers of group 1, 2, 3 (the motors make
 * rows; stops are not enforced). */
ZARVO_API void dJointSetLMotorParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetLMotorParam(dJointID j, int parameter);

/* ---- plane-2D: keeps its body in the plane z = 0, turning about z only,
 * with optional motors along x, y and about z (group-1 dParam numbers) ---- */

ZARVO_API void dJointSetPlane2DXParam(dJointID j, int parameter, dReal value);
ZARVO_API void dJointSetPlane2DYParam(dJointID j, int parameter, dReal value);
ZARVO_API void dJointSetPlane2DAngleParam(dJointID j, int parameter, dReal value);

/* ==== joints that combine a sliding degree of freedom with rotations ====
 *
 *  - PR: a prismatic joint followed by a rotoide (hinge): the second body
 *    slides along an axis fixed in the first and turns about a second axis
 *    perpendicular to it.
 *  - PU: a prismatic joint followed by a universal joint: the second body
 *    slides along an axis fixed in the first and turns about the two
 *    perpendicular axes of a universal joint at the anchor.
 *  - Piston: the bodies slide along, and turn about, one common axis.
 *
 * Positions are measured along the sliding axis from the first body's anchor
 * to the second body's, so they grow when the first body moves along the
 * axis relative to the second.
 *
 * Parameter groups: for the PR and piston joints group 1 (dParamLoStop ...)
 * is the slide and group 2 (dParamLoStop2 ...) the rotation; for the PU
 * joint groups 1 and 2 are the two rotations and group 3 (dParamLoStop3 ...)
 * is the slide. */

/* ---- creation (group may be null; otherwise the joint lives in it) ---- */

ZARVO_API dJointID dJointCreatePR(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreatePU(dWorldID w, dJointGroupID group);
ZARVO_API dJointID dJointCreatePiston(dWorldID w, dJointGroupID group);

/* ---- PR: slide along axis 1 (carried by the first body), then turn
 * about axis 2 ---- */

/* The anchor, world coordinates: the point of the second body that slides
 * along the prismatic axis. The current pose becomes position 0. */
ZARVO_API void dJointSetPRAnchor(dJointID j, dReal x, dReal y, dReal z);
/* World position of the anchor as carried by the second body (the stored
 * world point when there is no second body). */
ZARVO_API void dJointGetPRAnchor(dJointID j, dVector3 result);
/* The prismatic axis, world coordinates (must not be zero); the current
 * pose becomes angle 0. */
ZARVO_API void dJointSetPRAxis1(dJointID j, dReal x, dReal y, dReal z);
/* The rotoide axis, world coordinates, perpendicular to the prismatic one;
 * the current pose becomes angle 0. */
ZARVO_API void dJointSetPRAxis2(dJointID j, dReal x, dReal y, dReal z);
/* World prismatic and rotoide axes as carried by the first body. */
ZARVO_API void dJointGetPRAxis1(dJointID j, dVector3 result);
ZARVO_API void dJointGetPRAxis2(dJointID j, dVector3 result);
/* Displacement along the prismatic axis, and its time derivative. */
ZARVO_API dReal dJointGetPRPosition(dJointID j);
ZARVO_API dReal dJointGetPRPositionRate(dJointID j);
/* Rotation about the rotoide axis, radians in [-pi, pi), and its rate. */
ZARVO_API dReal dJointGetPRAngle(dJointID j);
ZARVO_API dReal dJointGetPRAngleRate(dJointID j);
/* Adds torque about the rotoide axis: +torque to the first body, -torque to
 * the second; it acts on the next step. */
ZARVO_API void dJointAddPRTorque(dJointID j, dReal torque);
/* Group 1: the slide; group 2: the rotation. Other numbers are ignored (get
 * returns 0). */
ZARVO_API void dJointSetPRParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetPRParam(dJointID j, int parameter);

/* ---- PU: slide along the prismatic axis (carried by the first body),
 * then a universal joint with axis 1 on the first body and axis 2 on the
 * second ---- */

/* The anchor, world coordinates; the current pose becomes position 0. */
ZARVO_API void dJointSetPUAnchor(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetPUAnchor, but the current pose reads as if the slide were
 * extended by (dx, dy, dz): the first body's end of the slide is recorded
 * at (x + dx, y + dy, z + dz). */
ZARVO_API void dJointSetPUAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                       dReal dz);
/* As dJointSetPUAnchor, with the first body's end of the slide recorded at
 * (x - dx, y - dy, z - dz). */
ZARVO_API void dJointSetPUAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                      dReal dz);
/* The universal axes, world coordinates; the current pose becomes angles
 * 0. Axis 1 is carried by the first body, axis 2 by the second. */
ZARVO_API void dJointSetPUAxis1(dJointID j, dReal x, dReal y, dReal z);
ZARVO_API void dJointSetPUAxis2(dJointID j, dReal x, dReal y, dReal z);
/* The prismatic axis, world coordinates, carried by the first body
 * (dJointSetPUAxis3 and dJointSetPUAxisP are the same operation). */
ZARVO_API void dJointSetPUAxis3(dJointID j, dReal x, dReal y, dReal z);
ZARVO_API void dJointSetPUAxisP(dJointID j, dReal x, dReal y, dReal z);
/* World position of the anchor as carried by the second body. */
ZARVO_API void dJointGetPUAnchor(dJointID j, dVector3 result);
ZARVO_API void dJointGetPUAxis1(dJointID j, dVector3 result);
ZARVO_API void dJointGetPUAxis2(dJointID j, dVector3 result);
ZARVO_API void dJointGetPUAxis3(dJointID j, dVector3 result);
ZARVO_API void dJointGetPUAxisP(dJointID j, dVector3 result);
/* Rotations about axes 1 and 2, radians, and their rates. Both grow when the
 * first body turns positively relative to the second; attached to its second
 * body only, the joint reports that body's own turns about axis 1 (fixed in
 * the world) and axis 2. Stops and motors act on these readings. */
ZARVO_API dReal dJointGetPUAngle1(dJointID j);
ZARVO_API dReal dJointGetPUAngle2(dJointID j);
ZARVO_API void dJointGetPUAngles(dJointID j, dReal* angle1, dReal* angle2);
ZARVO_API dReal dJointGetPUAngle1Rate(dJointID j);
ZARVO_API dReal dJointGetPUAngle2Rate(dJointID j);
/* Displacement along the prismatic axis, and its time derivative. */
ZARVO_API dReal dJointGetPUPosition(dJointID j);
ZARVO_API dReal dJointGetPUPositionRate(dJointID j);
/* Groups 1 and 2: the rotations about axes 1 and 2; group 3: the slide.
 * Other numbers are ignored (get returns 0). */
ZARVO_API void dJointSetPUParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetPUParam(dJointID j, int parameter);

/* ---- piston: slide along and turn about one axis ---- */

/* The anchor, world coordinates: a point of the axis line. The current pose
 * becomes position 0 and angle 0. */
ZARVO_API void dJointSetPistonAnchor(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetPistonAnchor, but the current pose reads as if the piston
 * were extended by (dx, dy, dz): the first body's end is recorded at
 * (x + dx, y + dy, z + dz). */
ZARVO_API void dJointSetPistonAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx,
                                           dReal dy, dReal dz);
/* The axis, world coordinates (must not be zero); the current pose becomes
 * angle 0. */
ZARVO_API void dJointSetPistonAxis(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetPistonAxis; then the first body's end of the piston is moved
 * to the second body's anchor less (dx, dy, dz), so the current pose reads
 * minus the component of (dx, dy, dz) along the axis. */
ZARVO_API void dJointSetPistonAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                        dReal dz);
/* World anchor as carried by the first body, and by the second. */
ZARVO_API void dJointGetPistonAnchor(dJointID j, dVector3 result);
ZARVO_API void dJointGetPistonAnchor2(dJointID j, dVector3 result);
/* World axis as carried by the first body. */
ZARVO_API void dJointGetPistonAxis(dJointID j, dVector3 result);
/* Displacement along the axis, and its rate. Without bodies the position is
 * 0, with a warning through the message handler. */
ZARVO_API dReal dJointGetPistonPosition(dJointID j);
ZARVO_API dReal dJointGetPistonPositionRate(dJointID j);
/* Rotation about the axis, radians in [-pi, pi), and its rate. */
ZARVO_API dReal dJointGetPistonAngle(dJointID j);
ZARVO_API dReal dJointGetPistonAngleRate(dJointID j);
/* Adds a force pair along the axis through the anchors: +force on the first
 * body, -force on the second; it acts on the next step. */
ZARVO_API void dJointAddPistonForce(dJointID j, dReal force);
/* Group 1: the slide; group 2: the rotation. Other numbers are ignored (get
 * returns 0). */
ZARVO_API void dJointSetPistonParam(dJointID j, int parameter, dReal value);
ZARVO_API dReal dJointGetPistonParam(dJointID j, int parameter);

ZARVO_END_C

#endif
