/* Zarvo: the basic joint types: ball-and-socket, hinge, slider and fixed.
 *
 * Joints keep their anchors and axes in the frames of the bodies they are
 * attached to, so set them after dJointAttach; every getter converts back to
 * world coordinates. A joint attached to a second body only (first body
 * null) reports its angles, positions and rates, and applies its forces, in
 * the sense the caller attached it. Passing a null joint, a null result
 * pointer or a joint of another type is a fatal misuse report. */
#ifndef ZARVO_JOINT_TYPES_H
#define ZARVO_JOINT_TYPES_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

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
 * dParamStopCFM; other numbers ignored (get returns 0). */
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

ZARVO_END_C

#endif
