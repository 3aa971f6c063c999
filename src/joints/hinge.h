// Hinge joint: a shared point and a shared axis; one rotation stays free,
// with stops and a motor.
#ifndef ZARVO_JOINTS_HINGE_H
#define ZARVO_JOINTS_HINGE_H

#include "joints/base.h"

struct dxJointHinge : public dxJoint {
    dVector3 anchor1;        // anchor, body-1 frame
    dVector3 anchor2;        // anchor, body-2 frame (a world point without body 2)
    dVector3 axis1;          // axis, body-1 frame, unit length
    dVector3 axis2;          // axis, body-2 frame (a world axis without body 2)
    dQuaternion qrel;        // relative orientation at angle 0
    dxJointLimitMotor limot; // stops and motor of the free rotation

    explicit dxJointHinge(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeHinge; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // The angle and its rate as the caller reads them (sign-corrected for a
    // joint attached to its second body only).
    dReal angle() const;
    dReal angleRate() const;
};

#endif
