// Contact joint: one contact point as a non-penetration row plus up to two
// friction rows, for one step.
#ifndef ZARVO_JOINTS_CONTACT_H
#define ZARVO_JOINTS_CONTACT_H

#include <zarvo/contact.h>

#include "joints/base.h"

struct dxJointContact : public dxJoint {
    int the_m;        // rows reported by the last getInfo1
    dContact contact; // the host's record, copied at creation

    explicit dxJointContact(dxWorld* w) : dxJoint(w), the_m(0) {}
    void getInfo1(Info1* info) override;
    void getInfo2(Info2* info) override;
    // The rows with a surface layer of `layer` (penetration left alone) and
    // the share erpShare of the error reduction; getInfo2 is the world's
    // surface layer and the whole of it.
    void fillRows(Info2* info, dReal layer, dReal erpShare);
    dJointType type() const override { return dJointTypeContact; }
    std::size_t size() const override { return sizeof(*this); }
};

#endif
