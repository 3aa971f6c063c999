// Linear motor: drives the relative linear velocity of two bodies along up
// to three axes.
#ifndef ZARVO_JOINTS_LMOTOR_H
#define ZARVO_JOINTS_LMOTOR_H

#include "joints/base.h"

struct dxJointLMotor : public dxJoint {
    int num;                    // axes in use, 0 to 3
    int rel[3];                 // frame of each axis: 0 world, 1 body 1, 2 body 2
    dReal axis[3][4];           // the axes, unit length, in their frames
    dxJointLimitMotor limot[3]; // motor of each axis

    explicit dxJointLMotor(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeLMotor; }
    std::size_t size() const override { return sizeof(*this); }

    // World directions of the axes in use.
    void computeGlobalAxes(dVector3 ax[3]) const;
};

#endif
