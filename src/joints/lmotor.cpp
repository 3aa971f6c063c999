// Linear motor.
//
// Each powered axis contributes one motor row along its world direction a:
// a . (v1 - v2) = vel, with the force bounded by fmax. Between two bodies
// the row acts at the midpoint of their centres, which couples it to their
// rotations (see addLimot). Stops are not enforced: only motors make rows.
#include "joints/lmotor.h"

#include <cmath>
#include <zarvo/joint_types.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/amotor.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointLMotor::dxJointLMotor(dxWorld* w) : dxJoint(w) {
    num = 0;
    for (int i = 0; i < 3; ++i) {
        rel[i] = 0;
        for (int k = 0; k < 4; ++k)
            axis[i][k] = 0;
        limot[i].init(w);
    }
}

void dxJointLMotor::computeGlobalAxes(dVector3 ax[3]) const {
    for (int i = 0; i < num; ++i)
        motorAxisToWorld(this, rel[i], axis[i], ax[i]);
}

void dxJointLMotor::getInfo1(Info1* info) {
    info->m = 0;
    info->nub = 0;
    for (int i = 0; i < num; ++i)
        if (limot[i].fmax > 0) info->m++;
}

void dxJointLMotor::getInfo2(Info2* info) {
    dVector3 ax[3];
    computeGlobalAxes(ax);
    addMotorRows(this, info, limot, ax, num, 0);
}

namespace {

dxJointLMotor* asLMotor(dJointID j) {
    return static_cast<dxJointLMotor*>(j);
}

} // namespace

#define CHECK_LMOTOR(j) ZARVO_UASSERT((j)->type() == dJointTypeLMotor, "joint type is not LMotor")

dJointID dJointCreateLMotor(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointLMotor>(w, group);
}

void dJointSetLMotorNumAxes(dJointID j, int num) {
    ZARVO_ARG(j && num >= 0 && num <= 3);
    CHECK_LMOTOR(j);
    asLMotor(j)->num = num;
}

int dJointGetLMotorNumAxes(dJointID j) {
    ZARVO_ARG(j);
    CHECK_LMOTOR(j);
    return asLMotor(j)->num;
}

void dJointSetLMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2 && rel >= 0 && rel <= 2);
    CHECK_LMOTOR(j);
    dxJointLMotor* m = asLMotor(j);
    // rel names the caller's bodies; store the axis in the frame of the body
    // that plays that part. Attached to its second body only, the joint keeps
    // that body first and the caller's first body is the static world;
    // attached to a first body only, the caller's second body is the world.
    if (m->node[0].body && !m->node[1].body) {
        const bool reversed = (m->flags & dJOINT_REVERSE) != 0;
        if (rel == 2)
            rel = reversed ? 1 : 0;
        else if (rel == 1 && reversed)
            rel = 0;
    }
    m->rel[anum] = rel;
    const dReal v[3] = {x, y, z};
    // Without bodies there is no frame to convert from: the axis is kept as
    // given, in the frame it names.
    motorAxisFromWorld(m, rel, v, m->axis[anum]);
    m->axis[anum][3] = 0;
    // (a body whose state went NaN leaves the axis NaN, like the body)
    if (std::isfinite(m->axis[anum][0]) && std::isfinite(m->axis[anum][1]) && std::isfinite(m->axis[anum][2]))
        dNormalize3(m->axis[anum]);
}

void dJointGetLMotorAxis(dJointID j, int anum, dVector3 result) {
    ZARVO_ARG(j && anum >= 0 && anum <= 2 && result);
    CHECK_LMOTOR(j);
    copy4(result, asLMotor(j)->axis[anum]);
}

void dJointSetLMotorParam(dJointID j, int parameter, dReal value) {
    ZARVO_ARG(j);
    CHECK_LMOTOR(j);
    ZARVO_JOINT_PARAM_REPORT(
        limotForParameter(asLMotor(j)->limot, parameter).set(parameter & 0xff, value), parameter,
        value);
}

dReal dJointGetLMotorParam(dJointID j, int parameter) {
    ZARVO_ARG(j);
    CHECK_LMOTOR(j);
    return limotForParameter(asLMotor(j)->limot, parameter).get(parameter & 0xff);
}
