// Ball-and-socket joint: the two bodies share one point.
#ifndef ZARVO_JOINTS_BALL_H
#define ZARVO_JOINTS_BALL_H

#include "joints/base.h"

struct dxJointBall : public dxJoint {
    dVector3 anchor1; // anchor, body-1 frame
    dVector3 anchor2; // anchor, body-2 frame (a world point without body 2)
    dReal erp;        // error reduction of the three rows
    dReal cfm;        // constraint force mixing of the three rows

    explicit dxJointBall(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeBall; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;
};

#endif
