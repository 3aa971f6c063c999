// Angular motor.
//
// Each axis in use contributes at most one row, the limit/motor row about
// its world direction a: a . (w1 - w2) = c.
//
// Euler mode. Axis a0 is fixed in body 1 and a2 in body 2; a1 = a2 x a0
// (normalized) is their common normal. The relative angular velocity splits
// as w1 - w2 = r0 a0 + r1 a1 + r2 a2 (r the Euler angle rates), so the
// direction normal to both a1 and a2, a1 x a2, sees r0 alone, a1 sees r1
// alone, and a0 x a1 sees r2 alone: those are the row directions that hold
// each Euler angle. The angles are measured against references recorded at
// configuration: a2 seen from a0's frame (reference1) and a0 seen from a2's
// frame (reference2).
#include "joints/amotor.h"

#include <cmath>
#include <zarvo/joint_types.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

void motorAxisToWorld(const dxJoint* j, int rel, const dReal* v, dReal* out) {
    const dxBody* b = rel == 1 ? j->node[0].body : rel == 2 ? j->node[1].body : nullptr;
    if (b)
        mulMatVec3(out, b->posr.R, v);
    else
        copy3(out, v);
}

void motorAxisFromWorld(const dxJoint* j, int rel, const dReal* v, dReal* out) {
    const dxBody* b = rel == 1 ? j->node[0].body : rel == 2 ? j->node[1].body : nullptr;
    if (b)
        mulMatTVec3(out, b->posr.R, v);
    else
        copy3(out, v);
}

dxJointAMotor::dxJointAMotor(dxWorld* w) : dxJoint(w) {
    num = 0;
    mode = dAMotorUser;
    for (int i = 0; i < 3; ++i) {
        rel[i] = 0;
        for (int k = 0; k < 4; ++k)
            axis[i][k] = 0;
        limot[i].init(w);
        angle[i] = 0;
    }
    for (int k = 0; k < 4; ++k)
        reference1[k] = reference2[k] = 0;
}

// Euler mode reads axis 0 and axis 2 in the frames they were set in: body 1
// and body 2 as a rule (body 2's place is the world without a second body).
void dxJointAMotor::computeGlobalAxes(dVector3 ax[3]) const {
    if (mode == dAMotorEuler) {
        motorAxisToWorld(this, rel[0], axis[0], ax[0]);
        motorAxisToWorld(this, rel[2], axis[2], ax[2]);
        cross3(ax[1], ax[2], ax[0]);
        normalizeAcross(ax[1], ax[0]);
    } else {
        for (int i = 0; i < num; ++i)
            motorAxisToWorld(this, rel[i], axis[i], ax[i]);
    }
}

void dxJointAMotor::computeEulerAngles(const dVector3 ax[3]) {
    dVector3 ref1, ref2, q;
    motorAxisToWorld(this, rel[0], reference1, ref1);
    motorAxisToWorld(this, rel[2], reference2, ref2);

    cross3(q, ax[0], ref1);
    angle[0] = -std::atan2(dot3(ax[2], q), dot3(ax[2], ref1));
    cross3(q, ax[0], ax[1]);
    angle[1] = -std::atan2(dot3(ax[2], ax[0]), dot3(ax[2], q));
    cross3(q, ax[1], ax[2]);
    angle[2] = -std::atan2(dot3(ref2, ax[1]), dot3(ref2, q));
}

void dxJointAMotor::setEulerReferenceVectors() {
    if (!node[0].body) return;
    // Recomputed from the axes every time, so the order in which the axes
    // are set does not matter.
    dVector3 a0, a2;
    motorAxisToWorld(this, rel[0], axis[0], a0);
    motorAxisToWorld(this, rel[2], axis[2], a2);
    motorAxisFromWorld(this, rel[0], a2, reference1);
    motorAxisFromWorld(this, rel[2], a0, reference2);
    reference1[3] = 0;
    reference2[3] = 0;
}

void dxJointAMotor::getInfo1(Info1* info) {
    info->m = 0;
    info->nub = 0;
    if (mode == dAMotorEuler) {
        dVector3 ax[3];
        computeGlobalAxes(ax);
        computeEulerAngles(ax);
    }
    // Whatever the stops: infinite ones are never met.
    for (int i = 0; i < num; ++i) {
        limot[i].testRotationalLimit(angle[i]);
        if (limot[i].limit || limot[i].fmax > 0) info->m++;
    }
}

void dxJointAMotor::getInfo2(Info2* info) {
    dVector3 ax[3];
    computeGlobalAxes(ax);

    dVector3 rowAxis[3];
    if (mode == dAMotorEuler) {
        cross3(rowAxis[0], ax[1], ax[2]);
        copy3(rowAxis[1], ax[1]);
        cross3(rowAxis[2], ax[0], ax[1]);
    } else {
        for (int i = 0; i < num; ++i)
            copy3(rowAxis[i], ax[i]);
    }
    addMotorRows(this, info, limot, rowAxis, num, 1);
}

namespace {

dxJointAMotor* asAMotor(dJointID j) {
    return static_cast<dxJointAMotor*>(j);
}

} // namespace

#define CHECK_AMOTOR(j) ZARVO_UASSERT((j)->type() == dJointTypeAMotor, "joint type is not AMotor")

dJointID dJointCreateAMotor(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointAMotor>(w, group);
}

void dJointSetAMotorNumAxes(dJointID j, int num) {
    ZARVO_ARG(j && num >= 0 && num <= 3);
    CHECK_AMOTOR(j);
    dxJointAMotor* m = asAMotor(j);
    m->num = m->mode == dAMotorEuler ? 3 : num;
}

int dJointGetAMotorNumAxes(dJointID j) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    return asAMotor(j)->num;
}

void dJointSetAMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2 && rel >= 0 && rel <= 2);
    CHECK_AMOTOR(j);
    dxJointAMotor* m = asAMotor(j);
    const dxBody* b1 = m->node[0].body;
    if (!m->node[1].body) {
        const bool reversed = (m->flags & dJOINT_REVERSE) != 0;
        if (rel == 1 && (reversed || !b1))
            dDebug(d_ERR_UASSERT, "no first body, can't set axis rel=1 in %s()", __func__);
        if (rel == 2) {
            // The caller's second body is the one stored first.
            if (reversed && b1)
                rel = 1;
            else
                dDebug(d_ERR_UASSERT, "no second body, can't set axis rel=2 in %s()", __func__);
        }
    }
    m->rel[anum] = rel;
    const dReal v[3] = {x, y, z};
    motorAxisFromWorld(m, rel, v, m->axis[anum]);
    m->axis[anum][3] = 0;
    // (a body whose state went NaN leaves the axis NaN, like the body)
    if (std::isfinite(m->axis[anum][0]) && std::isfinite(m->axis[anum][1]) && std::isfinite(m->axis[anum][2]))
        dNormalize3(m->axis[anum]);
    if (m->mode == dAMotorEuler) m->setEulerReferenceVectors();
}

void dJointGetAMotorAxis(dJointID j, int anum, dVector3 result) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2 && result);
    CHECK_AMOTOR(j);
    const dxJointAMotor* m = asAMotor(j);
    // An axis whose body has gone (the joint was detached) is returned as
    // stored.
    motorAxisToWorld(m, m->rel[anum], m->axis[anum], result);
}

int dJointGetAMotorAxisRel(dJointID j, int anum) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2);
    CHECK_AMOTOR(j);
    return asAMotor(j)->rel[anum];
}

void dJointSetAMotorAngle(dJointID j, int anum, dReal angle) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2);
    CHECK_AMOTOR(j);
    dxJointAMotor* m = asAMotor(j);
    if (m->mode == dAMotorUser) m->angle[anum] = angle;
}

dReal dJointGetAMotorAngle(dJointID j, int anum) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2);
    CHECK_AMOTOR(j);
    return asAMotor(j)->angle[anum];
}

dReal dJointGetAMotorAngleRate(dJointID j) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    dDebug(d_ERR_UNKNOWN, "not yet implemented");
    return 0;
}

void dJointSetAMotorMode(dJointID j, int mode) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    dxJointAMotor* m = asAMotor(j);
    m->mode = mode;
    if (mode == dAMotorEuler) {
        m->num = 3;
        m->setEulerReferenceVectors();
    }
}

int dJointGetAMotorMode(dJointID j) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    return asAMotor(j)->mode;
}

void dJointAddAMotorTorques(dJointID j, dReal torque1, dReal torque2, dReal torque3) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    dxJointAMotor* m = asAMotor(j);
    if (m->num == 0) return;
    dxBody* b1 = m->node[0].body;
    if (!b1) return; // detached: no body to push
    ZARVO_UASSERT(!(m->flags & dJOINT_REVERSE),
                  "dJointAddAMotorTorques not yet implemented for reverse AMotor joints");

    dVector3 ax[3], t;
    m->computeGlobalAxes(ax);
    scaled3(t, ax[0], torque1);
    if (m->num >= 2) addScaled3(t, ax[1], torque2);
    if (m->num >= 3) addScaled3(t, ax[2], torque3);
    dBodyAddTorque(b1, t[0], t[1], t[2]);
    if (dxBody* b2 = m->node[1].body) dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

void dJointSetAMotorParam(dJointID j, int parameter, dReal value) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    ZARVO_JOINT_PARAM_REPORT(
        limotForParameter(asAMotor(j)->limot, parameter).set(parameter & 0xff, value), parameter,
        value);
}

dReal dJointGetAMotorParam(dJointID j, int parameter) {
    ZARVO_ARG(j);
    CHECK_AMOTOR(j);
    return limotForParameter(asAMotor(j)->limot, parameter).get(parameter & 0xff);
}
