// Hinge-2 joint.
//
// Rows 0..2: the anchors coincide, written along the steering axis a1 and
// two directions normal to it (see setBall2); row 0, along a1, uses the
// suspension ERP and CFM, so the wheel hangs from the chassis on a spring of
// stiffness susp_erp / (susp_cfm h) and damping (1 - susp_erp) / susp_cfm.
// Row 3: the angle phi between a1 and the axle a2 stays at its configured
// value phi0. With q the unit direction of a1 x a2,
//     d(cos phi)/dt = (a1 x a2) . (w1 - w2)   so   q . (w1 - w2) = -dphi/dt,
// and c3 = k (c0 sin phi - s0 cos phi) = k sin(phi - phi0) turns phi back.
// Row 4 (optional): steering stops and motor about a1. Last row (optional):
// the axle motor about a2.
//
// The steering angle is measured in body 1's frame: the axle, seen from
// body 1, turns from v1 towards v2 as the wheel steers. Both measured
// rotations grow when body 1 turns positively relative to body 2.
#include "joints/hinge2.h"

#include <cmath>
#include <zarvo/joint_types.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointHinge2::dxJointHinge2(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        anchor1[i] = anchor2[i] = 0;
        axis1[i] = axis2[i] = 0;
        v1[i] = v2[i] = 0;
    }
    axis1[0] = 1;
    axis2[1] = 1;
    c0 = 0;
    s0 = 0;
    v1[0] = 1;
    v2[1] = 1;
    limot1.init(w);
    limot2.init(w);
    susp_erp = w->global_erp;
    susp_cfm = w->global_cfm;
    flags |= dJOINT_TWOBODIES;
}

void dxJointHinge2::getAxisInfo(dVector3 ax1, dVector3 ax2, dVector3 axCross, dReal* sin_angle,
                                dReal* cos_angle) const {
    mulMatVec3(ax1, node[0].body->posr.R, axis1);
    mulMatVec3(ax2, node[1].body->posr.R, axis2);
    cross3(axCross, ax1, ax2);
    *sin_angle = length3(axCross);
    *cos_angle = dot3(ax1, ax2);
}

void dxJointHinge2::makeV1andV2() {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    if (!b1 || !b2) return;
    dVector3 ax1, ax2;
    mulMatVec3(ax1, b1->posr.R, axis1);
    mulMatVec3(ax2, b2->posr.R, axis2);
    // Unset or parallel axes give no reference: keep the old one.
    if (ax1[0] == 0 && ax1[1] == 0 && ax1[2] == 0) return;
    if (ax2[0] == 0 && ax2[1] == 0 && ax2[2] == 0) return;
    if (ax1[0] == ax2[0] && ax1[1] == ax2[1] && ax1[2] == ax2[2]) return;

    // Axes set parallel through the body frames rarely come back bit for bit
    // equal: an axle within 1e-12 rad of the steering axis (or its opposite)
    // has no direction across it to measure from either.
    addScaled3(ax2, ax1, -dot3(ax1, ax2));
    // (not greater: a body gone NaN gives no reference either)
    if (!(lengthSquared3(ax2) > 1e-24)) return;
    dNormalize3(ax2);
    dVector3 v;
    cross3(v, ax1, ax2);
    mulMatTVec3(v1, b1->posr.R, ax2);
    mulMatTVec3(v2, b1->posr.R, v);
    v1[3] = 0;
    v2[3] = 0;
}

dReal dxJointHinge2::measureAngle() const {
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    dVector3 a2w, a2;
    mulMatVec3(a2w, b2->posr.R, axis2);
    mulMatTVec3(a2, b1->posr.R, a2w);
    return -std::atan2(dot3(v2, a2), dot3(v1, a2));
}

void dxJointHinge2::getInfo1(Info1* info) {
    // Attachment never leaves a hinge-2 joint with one body; without two
    // there is nothing to hold.
    if (!node[0].body || !node[1].body) {
        info->m = info->nub = 0;
        return;
    }
    info->m = 4;
    info->nub = 4;

    limot1.limit = 0;
    if (limot1.hasReachableAngleStops())
        limot1.testRotationalLimit(measureAngle());
    if (limot1.limit || limot1.fmax > 0) info->m++;

    limot2.limit = 0; // the axle has no stops
    if (limot2.fmax > 0) info->m++;
}

void dxJointHinge2::getInfo2(Info2* info) {
    dVector3 ax1, ax2, q;
    dReal s, c;
    getAxisInfo(ax1, ax2, q, &s, &c);
    normalizeAcross(q, ax1);

    setBall2(this, info, anchor1, anchor2, ax1, susp_erp);

    const int s3 = 3 * info->rowskip;
    for (int k = 0; k < 3; ++k) {
        info->J1a[s3 + k] = q[k];
        info->J2a[s3 + k] = -q[k];
    }
    info->c[3] = info->fps * info->erp * (c0 * s - s0 * c);

    const int row = 4 + limot1.addLimot(this, info, 4, ax1, 1);
    limot2.addLimot(this, info, row, ax2, 1);

    info->cfm[0] = susp_cfm;
}

namespace {

dxJointHinge2* asHinge2(dJointID j) {
    return static_cast<dxJointHinge2*>(j);
}

// The angle between the axes, recorded once both are known.
void recordAxisAngle(dxJointHinge2* h) {
    if (!h->node[0].body || !h->node[1].body) return;
    dVector3 ax1, ax2, q;
    h->getAxisInfo(ax1, ax2, q, &h->s0, &h->c0);
}

} // namespace

// Keeps the anchor and axes where the bodies carry them.
void dxJointHinge2::setRelativeValues() {
    dVector3 v;
    dJointGetHinge2Anchor(this, v);
    setAnchors(this, v[0], v[1], v[2], anchor1, anchor2);
    if (node[0].body) {
        dVector3 a1, a2;
        dJointGetHinge2Axis1(this, a1);
        copy3(a2, axis2);
        dJointGetHinge2Axis2(this, a2);
        setAxes(this, a1[0], a1[1], a1[2], axis1, nullptr);
        setAxes(this, a2[0], a2[1], a2[2], nullptr, axis2);
    }
    recordAxisAngle(this);
    makeV1andV2();
}

#define CHECK_HINGE2(j) ZARVO_UASSERT((j)->type() == dJointTypeHinge2, "joint type is not Hinge2")

dJointID dJointCreateHinge2(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointHinge2>(w, group);
}

void dJointSetHinge2Anchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    setAnchors(h, x, y, z, h->anchor1, h->anchor2);
    h->makeV1andV2();
}

void dJointSetHinge2Axis1(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (h->node[0].body) {
        setAxes(h, x, y, z, h->axis1, nullptr);
        recordAxisAngle(h);
    }
    h->makeV1andV2();
}

void dJointSetHinge2Axis2(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (h->node[1].body) {
        setAxes(h, x, y, z, nullptr, h->axis2);
        recordAxisAngle(h);
    }
    h->makeV1andV2();
}

void dJointGetHinge2Anchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (h->flags & dJOINT_REVERSE)
        getAnchor2(h, result, h->anchor2);
    else
        getAnchor(h, result, h->anchor1);
}

void dJointGetHinge2Anchor2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (h->flags & dJOINT_REVERSE)
        getAnchor(h, result, h->anchor1);
    else
        getAnchor2(h, result, h->anchor2);
}

void dJointGetHinge2Axis1(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (const dxBody* b1 = h->node[0].body) mulMatVec3(result, b1->posr.R, h->axis1);
}

void dJointGetHinge2Axis2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    if (const dxBody* b2 = h->node[1].body) mulMatVec3(result, b2->posr.R, h->axis2);
}

dReal dJointGetHinge2Angle1(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    const dxJointHinge2* h = asHinge2(j);
    if (!h->node[0].body || !h->node[1].body) return 0;
    return h->measureAngle();
}

dReal dJointGetHinge2Angle1Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    const dxJointHinge2* h = asHinge2(j);
    const dxBody* b1 = h->node[0].body;
    if (!b1) return 0;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, h->axis1);
    dReal rate = dot3(a, b1->avel);
    if (const dxBody* b2 = h->node[1].body) rate -= dot3(a, b2->avel);
    return rate;
}

dReal dJointGetHinge2Angle2Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    const dxJointHinge2* h = asHinge2(j);
    const dxBody* b1 = h->node[0].body;
    const dxBody* b2 = h->node[1].body;
    if (!b1 || !b2) return 0;
    dVector3 a;
    mulMatVec3(a, b2->posr.R, h->axis2);
    return dot3(a, b1->avel) - dot3(a, b2->avel);
}

void dJointAddHinge2Torques(dJointID j, dReal torque1, dReal torque2) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    dxBody* b1 = h->node[0].body;
    dxBody* b2 = h->node[1].body;
    if (!b1 || !b2) return;
    dVector3 a1, a2, t;
    mulMatVec3(a1, b1->posr.R, h->axis1);
    mulMatVec3(a2, b2->posr.R, h->axis2);
    scaled3(t, a1, torque1);
    addScaled3(t, a2, torque2);
    dBodyAddTorque(b1, t[0], t[1], t[2]);
    dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

void dJointSetHinge2Param(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    dxJointHinge2* h = asHinge2(j);
    dxParamResult result = dxParamStored;
    if (parameter == dParamSuspensionERP) {
        if (jointParamNumber(value))
            h->susp_erp = value;
        else
            result = dxParamRefused;
    } else if (parameter == dParamSuspensionCFM) {
        if (jointParamCFM(value))
            h->susp_cfm = value;
        else
            result = dxParamRefused;
    } else if ((parameter & 0xff00) == dParamGroup2) {
        result = h->limot2.set(parameter & 0xff, value);
    } else {
        result = h->limot1.set(parameter, value);
    }
    ZARVO_JOINT_PARAM_REPORT(result, parameter, value);
}

dReal dJointGetHinge2Param(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_HINGE2(j);
    const dxJointHinge2* h = asHinge2(j);
    if (parameter == dParamSuspensionERP) return h->susp_erp;
    if (parameter == dParamSuspensionCFM) return h->susp_cfm;
    if ((parameter & 0xff00) == dParamGroup2) return h->limot2.get(parameter & 0xff);
    return h->limot1.get(parameter);
}
