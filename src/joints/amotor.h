// Angular motor: drives or limits the relative angular velocity of two
// bodies about up to three axes. In user mode the caller supplies the axes
// and the current angles; in Euler mode the joint measures three Euler
// angles between an axis fixed in body 1 and one fixed in body 2.
#ifndef ZARVO_JOINTS_AMOTOR_H
#define ZARVO_JOINTS_AMOTOR_H

#include "joints/base.h"

struct dxJointAMotor : public dxJoint {
    int num;                    // axes in use, 0 to 3
    int mode;                   // dAMotorUser or dAMotorEuler
    int rel[3];                 // frame of each axis: 0 world, 1 body 1, 2 body 2
    dReal axis[3][4];           // the axes, unit length, in their frames
    dxJointLimitMotor limot[3]; // stops and motor of each axis
    dReal angle[3];             // current angles (the caller's in user mode)
    dVector3 reference1;        // Euler mode: axis 2 at configuration, in axis 0's frame
    dVector3 reference2;        // Euler mode: axis 0 at configuration, in axis 2's frame

    explicit dxJointAMotor(dxWorld* w);
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    dJointType type() const override { return dJointTypeAMotor; }
    std::size_t size() const override { return sizeof(*this); }

    // World directions of the axes in use (all three in Euler mode, the
    // middle one being the common normal of the outer two).
    void computeGlobalAxes(dVector3 ax[3]) const;
    // Euler mode: the three angles from the world axes.
    void computeEulerAngles(const dVector3 ax[3]);
    // Euler mode: records each outer axis in the other's frame.
    void setEulerReferenceVectors();
};

// Frames of motor axes (rel): 0 the world, 1 body 1, 2 body 2. A frame
// whose body is absent is taken as the world, so no missing body is read.
void motorAxisToWorld(const dxJoint* j, int rel, const dReal* v, dReal* out);
void motorAxisFromWorld(const dxJoint* j, int rel, const dReal* v, dReal* out);

#endif
