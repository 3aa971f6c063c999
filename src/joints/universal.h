// Universal joint: a shared point, and axis 1 (carried by body 1) held
// perpendicular to axis 2 (carried by body 2). Two rotations stay free, each
// with stops and a motor.
#ifndef ZARVO_JOINTS_UNIVERSAL_H
#define ZARVO_JOINTS_UNIVERSAL_H

#include "joints/base.h"

struct dxJointUniversal : public dxJoint {
    dVector3 anchor1;         // anchor, body-1 frame
    dVector3 anchor2;         // anchor, body-2 frame (a world point without body 2)
    dVector3 axis1;           // axis 1, body-1 frame, unit length
    dVector3 axis2;           // axis 2, body-2 frame (a world axis without body 2)
    dQuaternion qrel1;        // cross frame at angle 1 = 0, body-1 frame
    dQuaternion qrel2;        // cross frame at angle 2 = 0, body-2 frame (world without body 2)
    dxJointLimitMotor limot1; // stops and motor of the caller's axis 1
    dxJointLimitMotor limot2; // stops and motor of the caller's axis 2
    // axis2 was stored while there was no body 2, so it is a world vector
    // even if a body 2 has been attached since (re-attaching must read it
    // as such to keep the joint's world configuration).
    bool axis2_world;

    explicit dxJointUniversal(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeUniversal; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // World directions of the two stored axes (body 1 must be attached).
    void getAxes(dVector3 ax1, dVector3 ax2) const;
    // The cross frames of the current pose become the zero-angle references.
    void computeInitialRelativeRotations();
    // The stored angles: rotation of body 1 relative to body 2 about axis 1
    // and about axis 2; 0 without body 1.
    dReal getAngle1() const;
    dReal getAngle2() const;
    void getAngles(dReal* angle1, dReal* angle2) const;
    // Makes the current pose read the stored angles offset1, offset2.
    void applyOffsets(dReal offset1, dReal offset2);

    // The angles and rates as the caller reads them: for a joint attached to
    // its second body only, the caller's axes are the stored axes exchanged,
    // and its angles measure the (absent) first body against the stored one.
    void callerAngles(dReal* angle1, dReal* angle2) const;
    dReal callerRate(int which) const;
};

#endif
