// Fixed joint: the two bodies (or a body and the world) keep their relative
// pose.
#ifndef ZARVO_JOINTS_FIXED_H
#define ZARVO_JOINTS_FIXED_H

#include "joints/base.h"

struct dxJointFixed : public dxJoint {
    dQuaternion qrel; // relative orientation to keep
    dVector3 offset;  // body 1's centre minus body 2's, body-1 frame (a world point without body 2)
    dReal erp;        // error reduction of the three position rows
    dReal cfm;        // constraint force mixing of the three position rows

    explicit dxJointFixed(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeFixed; }
    std::size_t size() const override { return sizeof(*this); }
    // Kept as it is on attachment: a fixed joint is configured by
    // dJointSetFixed after dJointAttach.
};

#endif
