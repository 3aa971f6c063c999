// Piston joint: the bodies slide along and turn about one common axis.
#ifndef ZARVO_JOINTS_PISTON_H
#define ZARVO_JOINTS_PISTON_H

#include "joints/base.h"

struct dxJointPiston : public dxJoint {
    dVector3 axis1;           // axis, body-1 frame, unit length
    dVector3 axis2;           // axis, body-2 frame (a world axis without body 2)
    dQuaternion qrel;         // relative orientation at angle 0
    dVector3 anchor1;         // anchor, body-1 frame
    dVector3 anchor2;         // anchor, body-2 frame (a world point without body 2)
    dxJointLimitMotor limotP; // stops and motor of the slide (parameter group 1)
    dxJointLimitMotor limotR; // stops and motor of the rotation (parameter group 2)

    explicit dxJointPiston(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypePiston; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // Readings in the caller's sense (sign-corrected for a joint attached to
    // its second body only); body 1 must be attached for position().
    dReal position() const;
    dReal positionRate() const;
    dReal angle() const;
    dReal angleRate() const;
};

#endif
