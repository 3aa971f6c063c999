// Hinge joint.
//
// Rows 0..2: the ball-and-socket rows at the anchor (see setBall).
// Rows 3..4: the axis carried by body 1, a1 = R1 axis1, stays parallel to
// the axis carried by body 2, a2 = R2 axis2. With (p, q) spanning the plane
// normal to a1, the relative angular velocity may have no component along
// p or q:
//     row 3: J1a = p, J2a = -p;   row 4: J1a = q, J2a = -q,
// and the misalignment b = a1 x a2 (the rotation that would carry a1 onto
// a2) is corrected through c3 = k (b . p), c4 = k (b . q), k = fps * erp.
// Row 5 (optional): the stops and motor of the rotation about a1.
//
// The angle grows when body 1 turns positively about a1 relative to body 2,
// so its rate is a1 . (w1 - w2).
#include "joints/hinge.h"

#include <zarvo/joint_types.h>
#include <zarvo/rotation.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointHinge::dxJointHinge(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        anchor1[i] = anchor2[i] = 0;
        axis1[i] = axis2[i] = 0;
        qrel[i] = 0;
    }
    axis1[0] = 1;
    axis2[0] = 1;
    limot.init(w);
}

dReal dxJointHinge::angle() const {
    return jointHingeAngle(this, axis1, qrel);
}

dReal dxJointHinge::angleRate() const {
    return jointHingeAngleRate(this, axis1);
}

void dxJointHinge::getInfo1(Info1* info) {
    info->nub = 5;
    info->m = limot.fmax > 0 ? 6 : 5;

    // Stops outside [-pi, pi] on both sides can never be reached by the
    // measured angle, and crossed stops can never hold: skip the test.
    // The stops are on the angle as the caller reads it, so a joint attached
    // to its second body only measures with the caller's sign.
    if (limot.hasReachableAngleStops()) {
        if (limot.testRotationalLimit(angle())) info->m = 6;
    } else {
        limot.limit = 0;
    }
}

void dxJointHinge::getInfo2(Info2* info) {
    setBall(this, info, anchor1, anchor2);

    const int s = info->rowskip;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    dVector3 ax1, p, q;
    mulMatVec3(ax1, b1->posr.R, axis1);
    dPlaneSpace(ax1, p, q);

    const int s3 = 3 * s, s4 = 4 * s;
    for (int k = 0; k < 3; ++k) {
        info->J1a[s3 + k] = p[k];
        info->J1a[s4 + k] = q[k];
    }
    if (b2) {
        for (int k = 0; k < 3; ++k) {
            info->J2a[s3 + k] = -p[k];
            info->J2a[s4 + k] = -q[k];
        }
    }

    dVector3 ax2, b;
    if (b2)
        mulMatVec3(ax2, b2->posr.R, axis2);
    else
        copy3(ax2, axis2);
    cross3(b, ax1, ax2);
    const dReal k = info->fps * info->erp;
    info->c[3] = k * dot3(b, p);
    info->c[4] = k * dot3(b, q);

    // The stop and motor act on the angle in the caller's sense (see
    // getInfo1), so a reversed joint drives about the opposite direction.
    if (flags & dJOINT_REVERSE) negate3(ax1);
    limot.addLimot(this, info, 5, ax1, 1);
}

// Keeps the anchor and axis where the first body carries them, and measures
// angles from the new relative orientation.
void dxJointHinge::setRelativeValues() {
    dVector3 v;
    dJointGetHingeAnchor(this, v);
    setAnchors(this, v[0], v[1], v[2], anchor1, anchor2);
    dJointGetHingeAxis(this, v);
    setAxes(this, v[0], v[1], v[2], axis1, axis2);
    computeRelativeRotation(this, qrel);
}

namespace {
dxJointHinge* asHinge(dJointID j) {
    return static_cast<dxJointHinge*>(j);
}
} // namespace

#define CHECK_HINGE(j) ZARVO_UASSERT((j)->type() == dJointTypeHinge, "joint type is not Hinge")

dJointID dJointCreateHinge(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointHinge>(w, group);
}

void dJointSetHingeAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    setAnchors(h, x, y, z, h->anchor1, h->anchor2);
    computeRelativeRotation(h, h->qrel);
}

void dJointSetHingeAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                               dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    if (const dxBody* b1 = h->node[0].body) {
        const dVector3 p = {x, y, z, 0};
        dVector3 d;
        sub3(d, p, b1->posr.pos);
        mulMatTVec3(h->anchor1, b1->posr.R, d);
        if (const dxBody* b2 = h->node[1].body) {
            sub3(d, p, b2->posr.pos);
            mulMatTVec3(h->anchor2, b2->posr.R, d);
        } else {
            set3(h->anchor2, x + dx, y + dy, z + dz);
        }
    }
    h->anchor1[3] = 0;
    h->anchor2[3] = 0;
    computeRelativeRotation(h, h->qrel);
}

void dJointSetHingeAxis(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    setAxes(h, x, y, z, h->axis1, h->axis2);
    computeRelativeRotation(h, h->qrel);
}

void dJointSetHingeAxisOffset(dJointID j, dReal x, dReal y, dReal z, dReal dangle) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    setAxes(h, x, y, z, h->axis1, h->axis2);
    computeRelativeRotation(h, h->qrel);
    if (!h->node[0].body) return; // nothing to measure from until attached

    // Pre-rotating the reference by dangle about the axis (in body 1's frame,
    // where the angle is measured) makes the current pose read dangle, and
    // every other pose read its rotation from here plus dangle.
    if (h->flags & dJOINT_REVERSE) dangle = -dangle;
    dQuaternion qAngle, q;
    dQFromAxisAndAngle(qAngle, h->axis1[0], h->axis1[1], h->axis1[2], dangle);
    dQMultiply0(q, qAngle, h->qrel);
    copy4(h->qrel, q);
}

void dJointGetHingeAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    if (h->flags & dJOINT_REVERSE)
        getAnchor2(h, result, h->anchor2);
    else
        getAnchor(h, result, h->anchor1);
}

void dJointGetHingeAnchor2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    if (h->flags & dJOINT_REVERSE)
        getAnchor(h, result, h->anchor1);
    else
        getAnchor2(h, result, h->anchor2);
}

void dJointGetHingeAxis(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    getAxis(h, result, h->axis1);
}

void dJointSetHingeParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    ZARVO_JOINT_PARAM_REPORT(asHinge(j)->limot.set(parameter, value), parameter, value);
}

dReal dJointGetHingeParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE(j);
    return asHinge(j)->limot.get(parameter);
}

dReal dJointGetHingeAngle(dJointID j) {
    ZARVO_ARG(j);
    CHECK_HINGE(j);
    return asHinge(j)->angle();
}

dReal dJointGetHingeAngleRate(dJointID j) {
    ZARVO_ARG(j);
    CHECK_HINGE(j);
    return asHinge(j)->angleRate();
}

void dJointAddHingeTorque(dJointID j, dReal torque) {
    ZARVO_ARG(j);
    CHECK_HINGE(j);
    dxJointHinge* h = asHinge(j);
    dxBody* b1 = h->node[0].body;
    if (!b1) return; // no body to push: there is no axis either

    if (h->flags & dJOINT_REVERSE) torque = -torque;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, h->axis1);
    scale3(a, torque);
    dBodyAddTorque(b1, a[0], a[1], a[2]);
    if (dxBody* b2 = h->node[1].body) dBodyAddTorque(b2, -a[0], -a[1], -a[2]);
}
