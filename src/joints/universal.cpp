// Universal joint.
//
// Rows 0..2: the ball-and-socket rows at the anchor (see setBall).
// Row 3: the world axes a1 = R1 axis1 and a2 = R2 axis2 stay perpendicular.
// The rate of their dot product is
//     d(a1 . a2)/dt = (a1 x a2) . (w1 - w2),
// so with p the unit direction of a1 x a2 the row is J1a = p, J2a = -p, and
// c3 = -k (a1 . a2) drives the dot product back to zero.
// Rows 4, 5 (optional): stops and motors of the two free rotations.
//
// Angles. The cross frame of axis i is the rotation whose first column is
// axis i and whose second column is the other axis (made orthogonal to it).
// Seen from the body that carries axis i, the cross frame turns about axis i
// exactly when the other body turns about it, so the rotation between the
// cross frame now and the one recorded at configuration (qrel1, qrel2)
// measures angle i. Both angles grow when body 1 turns positively relative
// to body 2, so their rates are a1 . (w1 - w2) and a2 . (w1 - w2).
#include "joints/universal.h"

#include <cmath>
#include <zarvo/joint_types.h>
#include <zarvo/rotation.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

// Quaternion of the cross frame with first column a and second column b
// (made orthogonal to a). Parallel axes are reported by dRFrom2Axes; the
// frame is then the identity rather than undefined.
void crossFrame(dQuaternion q, const dVector3 a, const dVector3 b) {
    dMatrix3 R;
    setIdentity3(R);
    dRFrom2Axes(R, a[0], a[1], a[2], b[0], b[1], b[2]);
    dQfromR(q, R);
}

} // namespace

dxJointUniversal::dxJointUniversal(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        anchor1[i] = anchor2[i] = 0;
        axis1[i] = axis2[i] = 0;
        qrel1[i] = qrel2[i] = 0;
    }
    axis1[0] = 1;
    axis2[1] = 1;
    limot1.init(w);
    limot2.init(w);
    axis2_world = false;
}

void dxJointUniversal::getAxes(dVector3 ax1, dVector3 ax2) const {
    mulMatVec3(ax1, node[0].body->posr.R, axis1);
    if (const dxBody* b2 = node[1].body)
        mulMatVec3(ax2, b2->posr.R, axis2);
    else
        copy3(ax2, axis2);
}

void dxJointUniversal::computeInitialRelativeRotations() {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1) return;
    dVector3 ax1, ax2;
    getAxes(ax1, ax2);

    dQuaternion qcross;
    crossFrame(qcross, ax1, ax2);
    dQMultiply1(qrel1, b1->q, qcross);

    crossFrame(qcross, ax2, ax1);
    if (b2)
        dQMultiply1(qrel2, b2->q, qcross);
    else
        copy4(qrel2, qcross);
}

void dxJointUniversal::applyOffsets(dReal offset1, dReal offset2) {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1) return;
    dVector3 ax1, ax2;
    getAxes(ax1, ax2);

    // Pre-turning the recorded cross frame of axis 1 by offset1 about axis 1
    // makes the current frame read offset1 (angle 1 is the negated rotation
    // from the reference to the current frame).
    dQuaternion qAngle, qcross, qOffset;
    dQFromAxisAndAngle(qAngle, ax1[0], ax1[1], ax1[2], offset1);
    crossFrame(qcross, ax1, ax2);
    dQMultiply0(qOffset, qAngle, qcross);
    dQMultiply1(qrel1, b1->q, qOffset);

    // Angle 2 carries the opposite sign, so its reference turns back.
    dQFromAxisAndAngle(qAngle, ax2[0], ax2[1], ax2[2], offset2);
    crossFrame(qcross, ax2, ax1);
    dQMultiply1(qOffset, qAngle, qcross);
    if (b2)
        dQMultiply1(qrel2, b2->q, qOffset);
    else
        copy4(qrel2, qOffset); // axis 2 is fixed in the world: so is its frame
}

dReal dxJointUniversal::getAngle1() const {
    const dxBody* b1 = node[0].body;
    if (!b1) return 0;
    dVector3 ax1, ax2;
    getAxes(ax1, ax2);
    dQuaternion qcross, qq, qrel;
    crossFrame(qcross, ax1, ax2);
    dQMultiply1(qq, b1->q, qcross);
    dQMultiply2(qrel, qq, qrel1);
    return getHingeAngleFromRelativeQuat(qrel, axis1);
}

dReal dxJointUniversal::getAngle2() const {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1) return 0;
    dVector3 ax1, ax2;
    getAxes(ax1, ax2);
    dQuaternion qcross, qq, qrel;
    crossFrame(qcross, ax2, ax1);
    if (b2)
        dQMultiply1(qq, b2->q, qcross);
    else
        copy4(qq, qcross);
    dQMultiply2(qrel, qq, qrel2);
    return -getHingeAngleFromRelativeQuat(qrel, axis2);
}

void dxJointUniversal::getAngles(dReal* angle1, dReal* angle2) const {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1) {
        *angle1 = *angle2 = 0;
        return;
    }
    dVector3 ax1, ax2;
    getAxes(ax1, ax2);
    dQuaternion qcross, qq, qrel;
    crossFrame(qcross, ax1, ax2);
    dQMultiply1(qq, b1->q, qcross);
    dQMultiply2(qrel, qq, qrel1);
    *angle1 = getHingeAngleFromRelativeQuat(qrel, axis1);

    // The half turn about the bisector of the axes exchanges them, turning
    // the first cross frame into the second without a second matrix.
    dQuaternion h = {0, ax1[0] + ax2[0], ax1[1] + ax2[1], ax1[2] + ax2[2]};
    const dReal l = length3(h + 1);
    if (!(l > 0)) {
        *angle2 = getAngle2(); // opposite axes: no bisector
        return;
    }
    scale3(h + 1, 1 / l);
    dQuaternion qcross2;
    dQMultiply0(qcross2, h, qcross);
    if (b2)
        dQMultiply1(qq, b2->q, qcross2);
    else
        copy4(qq, qcross2);
    dQMultiply2(qrel, qq, qrel2);
    *angle2 = -getHingeAngleFromRelativeQuat(qrel, axis2);
}

// Attached to its second body only, the joint stores that body first, and
// the caller's axis 1 (fixed in the caller's absent first body, the world)
// is the stored axis 2, and the caller's axis 2 the stored axis 1. The
// caller's angles measure the world against the stored body, the opposite
// of what the stored angles measure, so both are negated as well as
// exchanged.
void dxJointUniversal::callerAngles(dReal* angle1, dReal* angle2) const {
    dReal a1, a2;
    getAngles(&a1, &a2);
    if (flags & dJOINT_REVERSE) {
        *angle1 = -a2;
        *angle2 = -a1;
    } else {
        *angle1 = a1;
        *angle2 = a2;
    }
}

dReal dxJointUniversal::callerRate(int which) const {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1) return 0;
    const bool reversed = (flags & dJOINT_REVERSE) != 0;
    // Stored axis 1 for the caller's axis 1, unless reversed.
    const bool storedFirst = (which == 1) != reversed;
    dVector3 a;
    if (storedFirst)
        mulMatVec3(a, b1->posr.R, axis1);
    else
        getAxis2(this, a, axis2);
    dReal rate = dot3(a, b1->avel);
    if (b2) rate -= dot3(a, b2->avel);
    return reversed ? -rate : rate;
}

void dxJointUniversal::getInfo1(Info1* info) {
    info->m = 4;
    info->nub = 4;

    // Both limit states are recomputed every step, so stops that are cleared
    // stop acting at once. The stops bound the angles as the caller reads
    // them.
    limot1.limit = 0;
    limot2.limit = 0;
    const bool test1 = limot1.hasReachableAngleStops();
    const bool test2 = limot2.hasReachableAngleStops();
    if (test1 || test2) {
        dReal a1, a2;
        callerAngles(&a1, &a2);
        if (test1) limot1.testRotationalLimit(a1);
        if (test2) limot2.testRotationalLimit(a2);
    }
    if (limot1.limit || limot1.fmax > 0) info->m++;
    if (limot2.limit || limot2.fmax > 0) info->m++;
}

void dxJointUniversal::getInfo2(Info2* info) {
    setBall(this, info, anchor1, anchor2);

    dVector3 ax1, ax2;
    getAxes(ax1, ax2);
    const dReal kk = dot3(ax1, ax2);
    dVector3 ax2t, p;
    copy3(ax2t, ax2);
    addScaled3(ax2t, ax1, -kk);
    cross3(p, ax1, ax2t);
    normalizeAcross(p, ax1);

    const int s3 = 3 * info->rowskip;
    for (int k = 0; k < 3; ++k)
        info->J1a[s3 + k] = p[k];
    if (node[1].body)
        for (int k = 0; k < 3; ++k)
            info->J2a[s3 + k] = -p[k];
    info->c[3] = -info->fps * info->erp * kk;

    // Each caller axis's row acts on the rate of the caller's angle: for a
    // reversed joint that is the other stored axis, negated (see
    // callerAngles).
    if (flags & dJOINT_REVERSE) {
        negate3(ax1);
        negate3(ax2);
        const int row = 4 + limot1.addLimot(this, info, 4, ax2, 1);
        limot2.addLimot(this, info, row, ax1, 1);
    } else {
        const int row = 4 + limot1.addLimot(this, info, 4, ax1, 1);
        limot2.addLimot(this, info, row, ax2, 1);
    }
}

namespace {

dxJointUniversal* asUniversal(dJointID j) {
    return static_cast<dxJointUniversal*>(j);
}

// The caller's axes live in the stored slots exchanged when reversed.
dReal* callerAxisSlot(dxJointUniversal* u, int which) {
    const bool reversed = (u->flags & dJOINT_REVERSE) != 0;
    return (which == 1) != reversed ? u->axis1 : u->axis2;
}

void setCallerAxis(dxJointUniversal* u, int which, dReal x, dReal y, dReal z) {
    dReal* slot = callerAxisSlot(u, which);
    if (slot == u->axis1) {
        setAxes(u, x, y, z, u->axis1, nullptr);
    } else {
        setAxes(u, x, y, z, nullptr, u->axis2);
        if (u->node[0].body) {
            u->axis2_world = !u->node[1].body;
            // Without body 2 the axis is kept as a world vector exactly as
            // given; the rows, the angle measurement (the bisector of the
            // two axes) and the torques all need it of unit length.
            if (u->axis2_world) dNormalize3(u->axis2);
        }
    }
}

void getCallerAxis(const dxJointUniversal* u, int which, dVector3 result) {
    const bool reversed = (u->flags & dJOINT_REVERSE) != 0;
    if ((which == 1) != reversed)
        getAxis(u, result, u->axis1);
    else
        getAxis2(u, result, u->axis2);
}

// The caller's axis as it was in the world before the bodies changed: the
// stored axis 2 may be a world vector although a body 2 is attached now.
void getCallerAxisBeforeAttach(const dxJointUniversal* u, int which, dVector3 result) {
    const bool reversed = (u->flags & dJOINT_REVERSE) != 0;
    if ((which == 1) == reversed && u->axis2_world)
        copy3(result, u->axis2);
    else
        getCallerAxis(u, which, result);
}

void getCallerAnchor(const dxJointUniversal* u, int which, dVector3 result) {
    const bool reversed = (u->flags & dJOINT_REVERSE) != 0;
    if ((which == 1) != reversed)
        getAnchor(u, result, u->anchor1);
    else
        getAnchor2(u, result, u->anchor2);
}

// The caller's offsets in terms of the stored angles (see callerAngles).
void applyCallerOffsets(dxJointUniversal* u, dReal offset1, dReal offset2) {
    if (u->flags & dJOINT_REVERSE)
        u->applyOffsets(-offset2, -offset1);
    else
        u->applyOffsets(offset1, offset2);
}

} // namespace

// Keeps the anchor and axes where the bodies carry them, and measures the
// angles from the new pose.
void dxJointUniversal::setRelativeValues() {
    dVector3 anchor, a1, a2;
    getCallerAnchor(this, 1, anchor);
    setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
    getCallerAxisBeforeAttach(this, 1, a1);
    getCallerAxisBeforeAttach(this, 2, a2);
    setCallerAxis(this, 1, a1[0], a1[1], a1[2]);
    setCallerAxis(this, 2, a2[0], a2[1], a2[2]);
    computeInitialRelativeRotations();
}

#define CHECK_UNIVERSAL(j)                                                                         \
    ZARVO_UASSERT((j)->type() == dJointTypeUniversal, "joint type is not Universal")

dJointID dJointCreateUniversal(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointUniversal>(w, group);
}

void dJointSetUniversalAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    setAnchors(u, x, y, z, u->anchor1, u->anchor2);
    u->computeInitialRelativeRotations();
}

void dJointSetUniversalAxis1(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    setCallerAxis(u, 1, x, y, z);
    u->computeInitialRelativeRotations();
}

void dJointSetUniversalAxis2(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    setCallerAxis(u, 2, x, y, z);
    u->computeInitialRelativeRotations();
}

void dJointSetUniversalAxis1Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1,
                                   dReal offset2) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    setCallerAxis(u, 1, x, y, z);
    u->computeInitialRelativeRotations();
    applyCallerOffsets(u, offset1, offset2);
}

void dJointSetUniversalAxis2Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1,
                                   dReal offset2) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    setCallerAxis(u, 2, x, y, z);
    u->computeInitialRelativeRotations();
    applyCallerOffsets(u, offset1, offset2);
}

void dJointGetUniversalAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_UNIVERSAL(j);
    getCallerAnchor(asUniversal(j), 1, result);
}

void dJointGetUniversalAnchor2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_UNIVERSAL(j);
    getCallerAnchor(asUniversal(j), 2, result);
}

void dJointGetUniversalAxis1(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_UNIVERSAL(j);
    getCallerAxis(asUniversal(j), 1, result);
}

void dJointGetUniversalAxis2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_UNIVERSAL(j);
    getCallerAxis(asUniversal(j), 2, result);
}

dReal dJointGetUniversalAngle1(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    const dxJointUniversal* u = asUniversal(j);
    return (u->flags & dJOINT_REVERSE) ? -u->getAngle2() : u->getAngle1();
}

dReal dJointGetUniversalAngle2(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    const dxJointUniversal* u = asUniversal(j);
    return (u->flags & dJOINT_REVERSE) ? -u->getAngle1() : u->getAngle2();
}

void dJointGetUniversalAngles(dJointID j, dReal* angle1, dReal* angle2) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(angle1 && angle2, "bad result argument");
    CHECK_UNIVERSAL(j);
    asUniversal(j)->callerAngles(angle1, angle2);
}

dReal dJointGetUniversalAngle1Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    return asUniversal(j)->callerRate(1);
}

dReal dJointGetUniversalAngle2Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    return asUniversal(j)->callerRate(2);
}

void dJointAddUniversalTorques(dJointID j, dReal torque1, dReal torque2) {
    ZARVO_ARG(j);
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    dxBody* b1 = u->node[0].body;
    if (!b1) return; // no body to push: there are no axes either

    // The caller's torques about its own axes, on the stored bodies: for a
    // reversed joint the stored body is the caller's second, which receives
    // the opposite torque.
    if (u->flags & dJOINT_REVERSE) {
        const dReal t1 = torque1;
        torque1 = -torque2;
        torque2 = -t1;
    }
    dVector3 a1, a2, t;
    mulMatVec3(a1, b1->posr.R, u->axis1);
    getAxis2(u, a2, u->axis2);
    scaled3(t, a1, torque1);
    addScaled3(t, a2, torque2);
    dBodyAddTorque(b1, t[0], t[1], t[2]);
    if (dxBody* b2 = u->node[1].body) dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

void dJointSetUniversalParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    dxJointUniversal* u = asUniversal(j);
    ZARVO_JOINT_PARAM_REPORT((parameter & 0xff00) == dParamGroup2
                                 ? u->limot2.set(parameter & 0xff, value)
                                 : u->limot1.set(parameter, value),
                             parameter, value);
}

dReal dJointGetUniversalParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_UNIVERSAL(j);
    const dxJointUniversal* u = asUniversal(j);
    if ((parameter & 0xff00) == dParamGroup2) return u->limot2.get(parameter & 0xff);
    return u->limot1.get(parameter);
}
