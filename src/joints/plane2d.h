// Plane-2D joint: keeps body 1 in the plane z = 0, turning about z only, with
// optional motors along x, y and about z.
#ifndef ZARVO_JOINTS_PLANE2D_H
#define ZARVO_JOINTS_PLANE2D_H

#include "joints/base.h"

struct dxJointPlane2D : public dxJoint {
    int row_motor_x; // row of each motor this step, 0 for none
    int row_motor_y;
    int row_motor_angle;
    dxJointLimitMotor motor_x;     // along x
    dxJointLimitMotor motor_y;     // along y
    dxJointLimitMotor motor_angle; // about z

    explicit dxJointPlane2D(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypePlane2D; }
    std::size_t size() const override { return sizeof(*this); }
};

#endif
