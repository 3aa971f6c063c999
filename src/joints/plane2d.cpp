// Plane-2D joint.
//
// Row 0: the body's centre stays at z = 0: J1l = (0, 0, 1), and
// c0 = -k z pulls it back (k = fps * erp). Rows 1, 2: no angular velocity
// about x or y (the tilt is stopped, not corrected back). Then one row per
// powered motor, in the order x, y, angle, along the world axes.
#include "joints/plane2d.h"

#include <zarvo/joint_types.h>

#include "core/check.h"
#include "joints/group.h"

namespace {

// The motor axes x, y, z.
const dReal Midentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

dxJointPlane2D* asPlane2D(dJointID j) {
    return static_cast<dxJointPlane2D*>(j);
}

} // namespace

dxJointPlane2D::dxJointPlane2D(dxWorld* w) : dxJoint(w) {
    row_motor_x = 0;
    row_motor_y = 0;
    row_motor_angle = 0;
    motor_x.init(w);
    motor_y.init(w);
    motor_angle.init(w);
}

void dxJointPlane2D::getInfo1(Info1* info) {
    info->nub = 3;
    info->m = 3;
    // The motors never test stops, so a motor makes a row exactly when it is
    // powered.
    row_motor_x = row_motor_y = row_motor_angle = 0;
    if (motor_x.fmax > 0) row_motor_x = info->m++;
    if (motor_y.fmax > 0) row_motor_y = info->m++;
    if (motor_angle.fmax > 0) row_motor_angle = info->m++;
}

void dxJointPlane2D::getInfo2(Info2* info) {
    const int s = info->rowskip;
    const dxBody* b1 = node[0].body;

    info->J1l[2] = 1;
    info->c[0] = -info->fps * info->erp * b1->posr.pos[2];
    info->J1a[s + 0] = 1;
    info->J1a[2 * s + 1] = 1;

    if (row_motor_x > 0) motor_x.addLimot(this, info, row_motor_x, Midentity[0], 0);
    if (row_motor_y > 0) motor_y.addLimot(this, info, row_motor_y, Midentity[1], 0);
    if (row_motor_angle > 0) motor_angle.addLimot(this, info, row_motor_angle, Midentity[2], 1);
}

#define CHECK_PLANE2D(j)                                                                           \
    ZARVO_UASSERT((j)->type() == dJointTypePlane2D, "joint type is not Plane2D")

dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointPlane2D>(w, group);
}

void dJointSetPlane2DXParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PLANE2D(j);
    ZARVO_JOINT_PARAM_REPORT(asPlane2D(j)->motor_x.set(parameter, value), parameter, value);
}

void dJointSetPlane2DYParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PLANE2D(j);
    ZARVO_JOINT_PARAM_REPORT(asPlane2D(j)->motor_y.set(parameter, value), parameter, value);
}

void dJointSetPlane2DAngleParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PLANE2D(j);
    ZARVO_JOINT_PARAM_REPORT(asPlane2D(j)->motor_angle.set(parameter, value), parameter, value);
}
