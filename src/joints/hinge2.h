// Hinge-2 joint: a steered and driven wheel. Axis 1 (steering, carried by
// body 1, the chassis) keeps a fixed angle to axis 2 (the axle, carried by
// body 2, the wheel). The anchor is held by a ball constraint whose
// component along axis 1 is soft (the suspension).
#ifndef ZARVO_JOINTS_HINGE2_H
#define ZARVO_JOINTS_HINGE2_H

#include "joints/base.h"

struct dxJointHinge2 : public dxJoint {
    dVector3 anchor1;         // anchor, body-1 frame
    dVector3 anchor2;         // anchor, body-2 frame
    dVector3 axis1;           // steering axis, body-1 frame, unit length
    dVector3 axis2;           // axle, body-2 frame, unit length
    dReal c0, s0;             // cosine and sine of the configured angle between the axes
    dVector3 v1, v2;          // body-1 frame: the axle and axis1 x axle at steering angle 0
    dxJointLimitMotor limot1; // steering stops and motor
    dxJointLimitMotor limot2; // axle motor (no stops)
    dReal susp_erp;           // ERP of the anchor along axis 1
    dReal susp_cfm;           // CFM of the anchor along axis 1

    explicit dxJointHinge2(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeHinge2; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // World axes, their cross product, and the sine and cosine of the angle
    // between them (both bodies must be attached).
    void getAxisInfo(dVector3 ax1, dVector3 ax2, dVector3 axCross, dReal* sin_angle,
                     dReal* cos_angle) const;
    // Records the steering references v1, v2 from the current pose.
    void makeV1andV2();
    // The steering angle (both bodies must be attached).
    dReal measureAngle() const;
};

#endif
