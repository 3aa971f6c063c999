// The null joint: no constraint rows. It only links two bodies, so that
// they count as connected and share an island.
#include <zarvo/joint.h>

#include "core/check.h"
#include "joints/base.h"
#include "joints/group.h"

namespace {

struct dxJointNull : public dxJoint {
    explicit dxJointNull(dxWorld* w) : dxJoint(w) {}

    void getInfo1(Info1* info) override {
        info->m = 0;
        info->nub = 0;
    }

    // Steppers skip joints without rows, so this is never reached.
    void getInfo2(Info2*) override { dDebug(d_ERR_UNKNOWN, "this should never get called"); }

    dJointType type() const override { return dJointTypeNull; }
    std::size_t size() const override { return sizeof(*this); }
};

} // namespace

dJointID dJointCreateNull(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointNull>(w, group);
}
