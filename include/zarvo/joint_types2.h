/* Zarvo: two-axis joints (universal, hinge-2) and the motor-only joints
 * (angular motor, linear motor, plane-2D).
 *
 * As with the basic joint types, anchors and axes are kept in the frames of
 * the attached bodies: attach first, then set them. A joint attached to its
 * second body only (first body null) reads its angles and rates, and drives
 * its motors and stops, in the sense the caller attached it. Passing a null
 * joint, a null result pointer or a joint of another type is a fatal misuse
 * report. */
#ifndef ZARVO_JOINT_TYPES2_H
#define ZARVO_JOINT_TYPES2_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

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
 * angles 0, 0. */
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
 * bodies or to none. ---- */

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
/* Steering angle: rotation of the first body relative to the second about
 * axis 1, measured from the pose in which the axes were set. */
ZARVO_API dReal dJointGetHinge2Angle1(dJointID j);
/* Steering rate and wheel spin rate (first body relative to second). */
ZARVO_API dReal dJointGetHinge2Angle1Rate(dJointID j);
ZARVO_API dReal dJointGetHinge2Angle2Rate(dJointID j);
/* torque1 about axis 1 plus torque2 about axis 2 on the first body, the
 * opposite on the second. */
ZARVO_API void dJointAddHinge2Torques(dJointID j, dReal torque1, dReal torque2);
/* Group-1 numbers: steering stops and motor, plus dParamSuspensionERP and
 * dParamSuspensionCFM (the spring: stiffness ERP / (CFM h) for step size h);
 * group-2 numbers: the axle motor (axis 2 has no stops). */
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

ZARVO_END_C

#endif
