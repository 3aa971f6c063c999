/* Zarvo: joints in general: their types, parameter numbers and feedback
 * record, attachment to bodies, joint groups and connectivity queries.
 * The operations of each joint type live in their own headers. */
#ifndef ZARVO_JOINT_H
#define ZARVO_JOINT_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Forces and torques a joint applied in the last step (world frame): f1, t1
 * on its first body, f2, t2 on its second. The forces act at the bodies'
 * centres of mass and the torques are about the centres of mass (the
 * bodies' positions), not about the joint's anchor. A joint attached to one
 * body writes that body's in f1, t1, whichever side it was attached on, and
 * leaves f2, t2 alone. The caller owns the record. */
typedef struct dJointFeedback {
    dVector3 f1;
    dVector3 t1;
    dVector3 f2;
    dVector3 t2;
} dJointFeedback;

/* Joint type numbers, as returned by dJointGetType. */
typedef enum {
    dJointTypeNone = 0,
    dJointTypeBall = 1,
    dJointTypeHinge = 2,
    dJointTypeSlider = 3,
    dJointTypeContact = 4,
    dJointTypeUniversal = 5,
    dJointTypeHinge2 = 6,
    dJointTypeFixed = 7,
    dJointTypeNull = 8,
    dJointTypeAMotor = 9,
    dJointTypeLMotor = 10,
    dJointTypePlane2D = 11,
    dJointTypePR = 12,
    dJointTypePU = 13,
    dJointTypePiston = 14
} dJointType;

/* Joint parameter numbers: a group base selecting the joint's first, second
 * or third axis, plus the index of the parameter within the group.
 *
 *  - dParamLoStop, dParamHiStop: bounds on the joint's angle (radians) or
 *    position (metres); -infinity and infinity (none) by default. Angles lie
 *    in [-pi, pi), so an angle stop beyond that range is never reached.
 *    With lo > hi both stops are ignored; equal stops lock the joint.
 *  - dParamVel: the motor's target speed, the rate of the joint's angle or
 *    position, which is the first body's angular velocity about the axis
 *    (or velocity along it) minus the second's; 0 by default.
 *  - dParamFMax: the most torque (N m) or force (N) the motor may use; 0, the
 *    default, switches the motor off.
 *  - dParamFudgeFactor: 0 to 1 (1 by default), scales the motor's push away
 *    from a stop it rests on.
 *  - dParamBounce: the stops' restitution, 0 by default.
 *  - dParamCFM: the motor's softness; dParamStopERP, dParamStopCFM: the
 *    stops'. They start as the world's CFM and ERP when the joint is
 *    created.
 *  - dParamSuspensionERP, dParamSuspensionCFM: the hinge-2 suspension,
 *    starting as the world's ERP and CFM.
 *  - dParamERP: a ball or fixed joint's own error reduction (dParamCFM its
 *    softness), starting as the world's.
 *
 * The dJointSet...Param functions refuse a number the joint type does not
 * have, and a plainly invalid value: NaN, a negative CFM (dParamCFM,
 * dParamStopCFM, dParamSuspensionCFM) or maximum force (dParamFMax), and a
 * fudge factor outside [0, 1]. A refusal is reported through dMessage
 * (number d_ERR_UASSERT, naming the setter and the parameter) and every
 * parameter keeps its value. Other values are stored as given: infinite
 * stops, a low stop above the high one (the stops then do nothing), ERPs
 * outside [0, 1]. The getters return 0 for a number the type does not have. */
#define ZARVO_PARAM_GROUP(g)                                                                       \
    dParamLoStop##g = dParamGroup##g, dParamHiStop##g, dParamVel##g, dParamFMax##g,                \
    dParamFudgeFactor##g, dParamBounce##g, dParamCFM##g, dParamStopERP##g, dParamStopCFM##g,       \
    dParamSuspensionERP##g, dParamSuspensionCFM##g, dParamERP##g

enum {
    dParamLoStop = 0,
    dParamHiStop,
    dParamVel,
    dParamFMax,
    dParamFudgeFactor,
    dParamBounce,
    dParamCFM,
    dParamStopERP,
    dParamStopCFM,
    dParamSuspensionERP,
    dParamSuspensionCFM,
    dParamERP,

    dParamsInGroup = 12,

    dParamGroup1 = 0x000,
    ZARVO_PARAM_GROUP(1),
    dParamGroup2 = 0x100,
    ZARVO_PARAM_GROUP(2),
    dParamGroup3 = 0x200,
    ZARVO_PARAM_GROUP(3),

    dParamGroup = 0x100
};

#undef ZARVO_PARAM_GROUP

/* ---- creation of the placeholder joint type ---- */

/* A joint without constraint rows: it links two bodies for connectivity
 * only. group may be null; otherwise the joint lives in the group. */
ZARVO_API dJointID dJointCreateNull(dWorldID w, dJointGroupID group);

/* ---- life of a joint ---- */

/* Destroys an ungrouped joint; a grouped joint is left alone and dies with
 * its group. */
ZARVO_API void dJointDestroy(dJointID j);
/* Attaches the joint to body1 and body2 (either may be null for the static
 * environment); any previous attachment is undone first. (null, null)
 * detaches. A joint keeps its anchors and axes in its bodies' frames, so
 * set them after attaching: values set before are replaced here (a hinge's
 * anchor becomes body1's position, its axis body1's x axis). Re-attaching a
 * configured joint keeps its anchors and axes where they are in the world.
 * Its angles measure body1 relative to body2. */
ZARVO_API void dJointAttach(dJointID j, dBodyID body1, dBodyID body2);
ZARVO_API void dJointEnable(dJointID j);
ZARVO_API void dJointDisable(dJointID j);
/* 1 unless the joint was disabled with dJointDisable. */
ZARVO_API int dJointIsEnabled(dJointID j);
ZARVO_API dJointType dJointGetType(dJointID j);
/* The body at index 0 or 1 in the order the caller attached them; null for
 * the static environment and for any other index. */
ZARVO_API dBodyID dJointGetBody(dJointID j, int index);
/* 0, 1 or 2. */
ZARVO_API int dJointGetNumBodies(dJointID j);
ZARVO_API void dJointSetData(dJointID j, void* data);
ZARVO_API void* dJointGetData(dJointID j);
/* The record the steppers fill after each step; null stops the reports. */
ZARVO_API void dJointSetFeedback(dJointID j, dJointFeedback* f);
ZARVO_API dJointFeedback* dJointGetFeedback(dJointID j);

/* ---- joint groups ---- */

/* max_size is ignored: the group grows as needed. */
ZARVO_API dJointGroupID dJointGroupCreate(int max_size);
/* Destroys the group's joints, then the group. */
ZARVO_API void dJointGroupDestroy(dJointGroupID group);
/* Destroys every joint of the group, newest first, and keeps the group's
 * memory for the next batch. */
ZARVO_API void dJointGroupEmpty(dJointGroupID group);

/* ---- connectivity ---- */

/* 1 when some joint, enabled or not, connects b1 and b2. */
ZARVO_API int dAreConnected(dBodyID b1, dBodyID b2);
/* 1 when some joint of a type other than joint_type connects b1 and b2. */
ZARVO_API int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_type);
/* The newest joint between the two bodies (one of them may be null for the
 * static environment), or null. */
ZARVO_API dJointID dConnectingJoint(dBodyID b1, dBodyID b2);
/* Writes every joint between the two bodies to out_list, newest first, and
 * returns their number. out_list needs room for every joint of the non-null
 * body (dBodyGetNumJoints). */
ZARVO_API int dConnectingJointList(dBodyID b1, dBodyID b2, dJointID* out_list);

/* Developer stress test of the world's linked structures: random creation,
 * attachment and destruction of bodies and joints, checked after every
 * change. It never returns. */
ZARVO_API void dTestDataStructures(void);

ZARVO_END_C

#endif
