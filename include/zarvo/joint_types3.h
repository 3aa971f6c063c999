/* Zarvo: joints that combine a sliding degree of freedom with rotations.
 *
 *  - PR: a prismatic joint followed by a rotoide (hinge): the second body
 *    slides along an axis fixed in the first and turns about a second axis
 *    perpendicular to it.
 *  - PU: a prismatic joint followed by a universal joint: the second body
 *    slides along an axis fixed in the first and turns about the two
 *    perpendicular axes of a universal joint at the anchor.
 *  - Piston: the bodies slide along, and turn about, one common axis.
 *
 * As for the other joint types, set anchors and axes after dJointAttach;
 * they are kept in the frames of the attached bodies and every getter
 * converts back to world coordinates. Positions are measured along the
 * sliding axis from the first body's anchor to the second body's, so they
 * grow when the first body moves along the axis relative to the second.
 * Passing a null joint, a null result pointer or a joint of another type is
 * a fatal misuse report.
 *
 * Parameter groups: for the PR and piston joints group 1 (dParamLoStop ...)
 * is the slide and group 2 (dParamLoStop2 ...) the rotation; for the PU
 * joint groups 1 and 2 are the two rotations and group 3 (dParamLoStop3 ...)
 * is the slide. */
#ifndef ZARVO_JOINT_TYPES3_H
#define ZARVO_JOINT_TYPES3_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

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
