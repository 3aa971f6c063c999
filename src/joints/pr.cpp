// PR joint.
//
// Axes, all carried by body 1: the slide aP = R1 axisP1 and the rotoide
// a1 = R1 axisR1, with q = a1 x aP completing them to a frame (the axes are
// perpendicular). Body 2 carries its copy of the rotoide axis, a2 = R2
// axisR2, and the anchor A2 = p2 + R2 anchor2; body 1 carries the other end
// of the slide, A1 = p1 + R1 offset.
//
// Rows 0..1: the relative rotation is about a1 only:
//     J1a = aP, q;  J2a = -aP, -q;  c = k (b . aP), k (b . q),  b = a1 x a2.
// Rows 2..3: A2 stays on the line through A1 along aP. With d = a1 and q
// (carried by body 1) and dist = A2 - p1, row i is the rate of d . (A1 - A2):
//     J1l = d, J1a = dist x d, J2l = -d, J2a = d x wa2 (wa2 = A2 - p2),
//     c = k d . (A2 - A1).
// Row 4 (optional): stops and motor of the slide, a force pair along aP
// through A2 (see addSlideLimot). Row 4 or 5 (optional): stops and motor of
// the rotation about a1.
//
// The position aP . (A1 - A2) grows when body 1 moves along aP relative to
// body 2; the angle grows when body 1 turns positively about a1 relative to
// body 2.
#include "joints/pr.h"

#include <zarvo/joint_types.h>
#include <zarvo/world.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

// ---- slides between two anchor points (shared with the PU and piston) ----

dReal slideRate(const dxBody* b1, const dxBody* b2, const dVector3 A2, const dVector3 ax) {
    dVector3 r, u1;
    sub3(r, A2, b1->posr.pos);
    cross3(u1, b1->avel, r);
    add3(u1, u1, b1->lvel);
    dReal rate = dot3(ax, u1);
    if (b2) {
        dVector3 u2;
        sub3(r, A2, b2->posr.pos);
        cross3(u2, b2->avel, r);
        add3(u2, u2, b2->lvel);
        rate -= dot3(ax, u2);
    }
    return rate;
}

dReal slidePosition(const dxJoint* j, const dVector3 axis, const dVector3 anchor1,
                    const dVector3 anchor2) {
    dVector3 ax, A1, A2, q;
    mulMatVec3(ax, j->node[0].body->posr.R, axis);
    getAnchor(j, A1, anchor1);
    getAnchor2(j, A2, anchor2);
    sub3(q, A1, A2);
    const dReal pos = dot3(ax, q);
    return (j->flags & dJOINT_REVERSE) ? -pos : pos;
}

dReal slidePositionRate(const dxJoint* j, const dVector3 axis, const dVector3 anchor2) {
    const dxBody* b1 = j->node[0].body;
    if (!b1) return 0;
    dVector3 ax, A2;
    mulMatVec3(ax, b1->posr.R, axis);
    getAnchor2(j, A2, anchor2);
    const dReal rate = slideRate(b1, j->node[1].body, A2, ax);
    return (j->flags & dJOINT_REVERSE) ? -rate : rate;
}

int addSlideLimot(dxJointLimitMotor& limot, dxJoint* joint, dxJoint::Info2* info, int row,
                  const dVector3 ax, const dVector3 dist, const dVector3 wa2) {
    dxBody* b1 = joint->node[0].body;
    dxBody* b2 = joint->node[1].body;
    dVector3 f1;
    copy3(f1, b1->facc);
    if (!limot.addLimot(joint, info, row, ax, 0)) return 0;

    // The limit/motor component levers a linear row about the midpoint of
    // the centres. These joints have an anchor: put the row's lever arms
    // there, so that J.v is the rate the joint reports.
    const int srow = row * info->rowskip;
    cross3(info->J1a + srow, dist, ax);
    if (b2) cross3(info->J2a + srow, ax, wa2);

    // At a stop the motor pushed the bodies directly (along ax, through the
    // midpoint when there are two): move that push onto the same line.
    dVector3 df;
    sub3(df, b1->facc, f1);
    if (df[0] != 0 || df[1] != 0 || df[2] != 0) {
        dVector3 t;
        cross3(t, dist, df);
        add3(b1->tacc, b1->tacc, t);
        if (b2) {
            dVector3 cvec, mid;
            sub3(cvec, b2->posr.pos, b1->posr.pos);
            scale3(cvec, dReal(0.5));
            cross3(mid, cvec, df); // the torque the component gave each body
            sub3(b1->tacc, b1->tacc, mid);
            cross3(t, df, wa2); // -df at A2 on body 2
            add3(b2->tacc, b2->tacc, t);
            sub3(b2->tacc, b2->tacc, mid);
        }
    }
    return 1;
}

// ---- the PR joint ----

dxJointPR::dxJointPR(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        anchor2[i] = 0;
        axisR1[i] = axisR2[i] = axisP1[i] = 0;
        qrel[i] = 0;
        offset[i] = 0;
    }
    axisR1[0] = 1;
    axisR2[0] = 1;
    axisP1[1] = 1;
    limotR.init(w);
    limotP.init(w);
}

// The slide's first anchor is the offset body 1 carries.
dReal dxJointPR::position() const {
    if (!node[0].body) return 0;
    return slidePosition(this, axisP1, offset, anchor2);
}

dReal dxJointPR::positionRate() const {
    return slidePositionRate(this, axisP1, anchor2);
}

dReal dxJointPR::angle() const {
    return jointHingeAngle(this, axisR1, qrel);
}

dReal dxJointPR::angleRate() const {
    return jointHingeAngleRate(this, axisR1);
}

void dxJointPR::getInfo1(Info1* info) {
    info->m = 4;
    info->nub = 4;

    // Stops are tested on the readings in the caller's sense, and the rows
    // of getInfo2 act on those readings.
    limotP.limit = 0;
    if (limotP.hasStops())
        limotP.testRotationalLimit(position());
    if (limotP.limit || limotP.fmax > 0) info->m++;

    // The angle lies in [-pi, pi): stops outside that range on both sides
    // can never be met, and crossed stops can never hold.
    limotR.limit = 0;
    if (limotR.hasReachableAngleStops())
        limotR.testRotationalLimit(angle());
    if (limotR.limit || limotR.fmax > 0) info->m++;
}

void dxJointPR::getInfo2(Info2* info) {
    const int s = info->rowskip;
    const dReal k = info->fps * info->erp;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    dVector3 axP, ax1, q;
    mulMatVec3(axP, b1->posr.R, axisP1);
    mulMatVec3(ax1, b1->posr.R, axisR1);
    cross3(q, ax1, axP);

    dVector3 wa2 = {0, 0, 0, 0}, dist, ax2;
    if (b2) {
        mulMatVec3(wa2, b2->posr.R, anchor2);
        add3(dist, wa2, b2->posr.pos);
        sub3(dist, dist, b1->posr.pos);
        mulMatVec3(ax2, b2->posr.R, axisR2);
    } else {
        sub3(dist, anchor2, b1->posr.pos);
        copy3(ax2, axisR2);
    }

    // Rows 0..1: only the rotation about ax1 is free.
    copy3(info->J1a, axP);
    copy3(info->J1a + s, q);
    if (b2) {
        scaled3(info->J2a, axP, -1);
        scaled3(info->J2a + s, q, -1);
    }
    dVector3 b;
    cross3(b, ax1, ax2);
    info->c[0] = k * dot3(b, axP);
    info->c[1] = k * dot3(b, q);

    // Rows 2..3: the anchor stays on the slide line.
    dVector3 ofs, err;
    mulMatVec3(ofs, b1->posr.R, offset);
    sub3(err, dist, ofs);
    const dReal* dirs[2] = {ax1, q};
    for (int r = 0; r < 2; ++r) {
        const int row = 2 + r;
        copy3(info->J1l + row * s, dirs[r]);
        cross3(info->J1a + row * s, dist, dirs[r]);
        if (b2) {
            scaled3(info->J2l + row * s, dirs[r], -1);
            cross3(info->J2a + row * s, dirs[r], wa2);
        }
        info->c[row] = k * dot3(dirs[r], err);
    }

    // The stops and motors act on the readings in the caller's sense.
    if (flags & dJOINT_REVERSE) {
        negate3(axP);
        negate3(ax1);
    }
    const int row = 4 + addSlideLimot(limotP, this, info, 4, axP, dist, wa2);
    limotR.addLimot(this, info, row, ax1, 1);
}

void dxJointPR::setRelativeValues() {
    dVector3 v;
    dJointGetPRAnchor(this, v);
    setAnchors(this, v[0], v[1], v[2], offset, anchor2);
    dJointGetPRAxis1(this, v);
    setAxes(this, v[0], v[1], v[2], axisP1, nullptr);
    dJointGetPRAxis2(this, v);
    setAxes(this, v[0], v[1], v[2], axisR1, axisR2);
    computeRelativeRotation(this, qrel);
}

// ---- public interface ----

namespace {
dxJointPR* asPR(dJointID j) {
    return static_cast<dxJointPR*>(j);
}
} // namespace

#define CHECK_PR(j) ZARVO_UASSERT((j)->type() == dJointTypePR, "joint type is not PR")

dJointID dJointCreatePR(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointPR>(w, group);
}

void dJointSetPRAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    setAnchors(pr, x, y, z, pr->offset, pr->anchor2);
}

void dJointGetPRAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    getAnchor2(pr, result, pr->anchor2);
}

void dJointSetPRAxis1(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    setAxes(pr, x, y, z, pr->axisP1, nullptr);
    computeRelativeRotation(pr, pr->qrel);
}

void dJointSetPRAxis2(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    setAxes(pr, x, y, z, pr->axisR1, pr->axisR2);
    computeRelativeRotation(pr, pr->qrel);
}

void dJointGetPRAxis1(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    getAxis(pr, result, pr->axisP1);
}

void dJointGetPRAxis2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    getAxis(pr, result, pr->axisR1);
}

dReal dJointGetPRPosition(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    return asPR(j)->position();
}

dReal dJointGetPRPositionRate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    return asPR(j)->positionRate();
}

dReal dJointGetPRAngle(dJointID j) {
    ZARVO_ARG(j);
    CHECK_PR(j);
    return asPR(j)->angle();
}

dReal dJointGetPRAngleRate(dJointID j) {
    ZARVO_ARG(j);
    CHECK_PR(j);
    return asPR(j)->angleRate();
}

void dJointAddPRTorque(dJointID j, dReal torque) {
    ZARVO_ARG(j);
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    dxBody* b1 = pr->node[0].body;
    if (!b1) return; // no body to push: there is no axis either

    if (pr->flags & dJOINT_REVERSE) torque = -torque;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, pr->axisR1);
    scale3(a, torque);
    dBodyAddTorque(b1, a[0], a[1], a[2]);
    if (dxBody* b2 = pr->node[1].body) dBodyAddTorque(b2, -a[0], -a[1], -a[2]);
}

void dJointSetPRParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    ZARVO_JOINT_PARAM_REPORT(isParamGroup2(parameter) ? pr->limotR.set(parameter & 0xff, value)
                                                      : pr->limotP.set(parameter, value),
                             parameter, value);
}

dReal dJointGetPRParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PR(j);
    dxJointPR* pr = asPR(j);
    if (isParamGroup2(parameter)) return pr->limotR.get(parameter & 0xff);
    return pr->limotP.get(parameter);
}
