// Ball-and-socket joint.
//
// With a1 = R1 anchor1 and a2 = R2 anchor2 the joint keeps
//     p1 + a1 = p2 + a2                                   (three rows)
// Differentiating, v1 + w1 x a1 - v2 - w2 x a2 = 0, so per row i
//     J1l = e_i,  J1a = -[a1]x row i,  J2l = -e_i,  J2a = [a2]x row i,
//     c   = (fps * erp) * (p2 + a2 - p1 - a1)_i,  cfm = the joint's cfm.
// All three rows are unbounded. The joint's own erp replaces the world's for
// these rows only.
#include "joints/ball.h"

#include <zarvo/joint_types.h>

#include "core/check.h"
#include "joints/group.h"

dxJointBall::dxJointBall(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i)
        anchor1[i] = anchor2[i] = 0;
    erp = w->global_erp;
    cfm = w->global_cfm;
}

void dxJointBall::getInfo1(Info1* info) {
    info->m = 3;
    info->nub = 3;
}

void dxJointBall::getInfo2(Info2* info) {
    info->erp = erp;
    info->cfm[0] = cfm;
    info->cfm[1] = cfm;
    info->cfm[2] = cfm;
    setBall(this, info, anchor1, anchor2);
}

// Keeps the anchor where the first body (as the caller attached it) carries it.
void dxJointBall::setRelativeValues() {
    dVector3 anchor;
    dJointGetBallAnchor(this, anchor);
    setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
}

namespace {
dxJointBall* asBall(dJointID j) {
    return static_cast<dxJointBall*>(j);
}
} // namespace

#define CHECK_BALL(j) ZARVO_UASSERT((j)->type() == dJointTypeBall, "joint type is not Ball")

dJointID dJointCreateBall(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointBall>(w, group);
}

void dJointSetBallAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    setAnchors(b, x, y, z, b->anchor1, b->anchor2);
}

void dJointSetBallAnchor2(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    b->anchor2[0] = x;
    b->anchor2[1] = y;
    b->anchor2[2] = z;
    b->anchor2[3] = 0;
}

void dJointGetBallAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    if (b->flags & dJOINT_REVERSE)
        getAnchor2(b, result, b->anchor2);
    else
        getAnchor(b, result, b->anchor1);
}

void dJointGetBallAnchor2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    if (b->flags & dJOINT_REVERSE)
        getAnchor(b, result, b->anchor1);
    else
        getAnchor2(b, result, b->anchor2);
}

void dJointSetBallParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    dxParamResult result = dxParamRefused;
    switch (parameter) {
    case dParamCFM:
        if (jointParamCFM(value)) {
            b->cfm = value;
            result = dxParamStored;
        }
        break;
    case dParamERP:
        if (jointParamNumber(value)) {
            b->erp = value;
            result = dxParamStored;
        }
        break;
    default:
        result = dxParamUnknown;
        break;
    }
    ZARVO_JOINT_PARAM_REPORT(result, parameter, value);
}

dReal dJointGetBallParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_BALL(j);
    dxJointBall* b = asBall(j);
    switch (parameter) {
    case dParamCFM:
        return b->cfm;
    case dParamERP:
        return b->erp;
    default:
        return 0;
    }
}
