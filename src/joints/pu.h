// PU joint: a prismatic joint followed by a universal joint. The universal
// part (anchor, axes, angle references, two limit motors) is that of the
// universal joint; the anchor point of body 2 may in addition slide along an
// axis carried by body 1.
#ifndef ZARVO_JOINTS_PU_H
#define ZARVO_JOINTS_PU_H

#include "joints/universal.h"

struct dxJointPU : public dxJointUniversal {
    dVector3 axisP1;          // prismatic axis, body-1 frame, unit length
    dxJointLimitMotor limotP; // stops and motor of the slide (parameter group 3)

    explicit dxJointPU(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypePU; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // Readings as the caller gets them. Attached to its second body only, the
    // joint reports the stored angles exchanged (the caller's axis 1 is the
    // stored axis 2) and the position negated.
    dReal position() const;
    dReal positionRate() const;
    void readAngles(dReal* angle1, dReal* angle2) const;
    // World axis whose rate the caller's angle `which` (1 or 2) follows.
    void callerAxis(int which, dVector3 result) const;
    dReal angleRate(int which) const;
};

#endif
