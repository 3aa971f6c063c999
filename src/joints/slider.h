// Slider joint: fixed relative orientation; one translation stays free,
// with stops and a motor.
#ifndef ZARVO_JOINTS_SLIDER_H
#define ZARVO_JOINTS_SLIDER_H

#include "joints/base.h"

struct dxJointSlider : public dxJoint {
    dVector3 axis1;          // axis, body-1 frame, unit length
    dQuaternion qrel;        // relative orientation to keep
    dVector3 offset;         // body 1's centre in body 2's frame (a world point without body 2)
    dxJointLimitMotor limot; // stops and motor of the free translation

    explicit dxJointSlider(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeSlider; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // Position and rate as the caller reads them (sign-corrected for a joint
    // attached to its second body only).
    dReal position() const;
    dReal positionRate() const;
    // Records offset from the current pose.
    void computeOffset();
};

#endif
