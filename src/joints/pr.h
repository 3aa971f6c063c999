// PR joint: a prismatic joint followed by a rotoide. Body 2 slides along an
// axis fixed in body 1 and turns about a second axis, perpendicular to it.
//
// Also the helpers shared by the joints whose slide is measured between two
// anchor points (PR, PU, piston).
#ifndef ZARVO_JOINTS_PR_H
#define ZARVO_JOINTS_PR_H

#include "joints/base.h"

struct dxJointPR : public dxJoint {
    dVector3 anchor2;         // anchor, body-2 frame (a world point without body 2)
    dVector3 axisR1;          // rotoide axis, body-1 frame, unit length
    dVector3 axisR2;          // rotoide axis, body-2 frame (a world axis without body 2)
    dVector3 axisP1;          // prismatic axis, body-1 frame, unit length
    dQuaternion qrel;         // relative orientation at angle 0
    dVector3 offset;          // anchor, body-1 frame: the body-1 end of the slide
    dxJointLimitMotor limotR; // stops and motor of the rotation (parameter group 2)
    dxJointLimitMotor limotP; // stops and motor of the slide (parameter group 1)

    explicit dxJointPR(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypePR; }
    std::size_t size() const override { return sizeof(*this); }
    void setRelativeValues() override;

    // Readings in the caller's sense (sign-corrected for a joint attached to
    // its second body only).
    dReal position() const;
    dReal positionRate() const;
    dReal angle() const;
    dReal angleRate() const;
};

// ---- slides between two anchor points ----
//
// A slide's position is ax . (A1 - A2), with A1 the anchor point carried by
// body 1, A2 the one carried by body 2 (or a world point) and ax carried by
// body 1. Its exact rate is ax . (u1 - u2), where u1 is the velocity of body
// 1's material point at A2 and u2 that of A2 itself: the turning of ax and
// the motion of A1 relative to A2 cancel in that form.

// ax . (u1 - u2) for the world point A2 (moving with b2; fixed without it).
dReal slideRate(const dxBody* b1, const dxBody* b2, const dVector3 A2, const dVector3 ax);

// The position of joint j's slide, with ax = R1 axis (axis in body 1's
// frame) and the anchors stored as by setAnchors, in the caller's sense (a
// reversed joint negates it). Body 1 must be attached.
dReal slidePosition(const dxJoint* j, const dVector3 axis, const dVector3 anchor1,
                    const dVector3 anchor2);

// The slide's rate in the caller's sense; 0 without body 1.
dReal slidePositionRate(const dxJoint* j, const dVector3 axis, const dVector3 anchor2);

// The stops and motor of a slide along the world unit axis ax, at row `row`.
// The row acts as a force pair along ax through the anchor A2 = p1 + dist,
// wa2 = A2 - p2 (unused without body 2), so that J.v is the slide's exact
// rate; the motor's direct push at a stop acts along the same line. Returns
// 1 if a row was written.
int addSlideLimot(dxJointLimitMotor& limot, dxJoint* joint, dxJoint::Info2* info, int row,
                  const dVector3 ax, const dVector3 dist, const dVector3 wa2);

// Parameter numbers of group 2 (256..511) address the second limit motor
// with the index within the group; every other number goes unchanged to the
// first.
inline bool isParamGroup2(int parameter) {
    return (parameter & 0xff00) == 0x100;
}

#endif
