// The chain benchmark scene: ball-jointed spheres (0.1 kg, radius 0.025)
// hanging 0.1 apart from the static environment, its last link set
// swinging so that the solver works on a moving chain.
#pragma once

#include <zarvo/joint_types.h>
#include <zarvo/zarvo.h>

namespace zb {

// Builds the chain in w and returns its last (lowest) link.
inline dBodyID makeHangingChain(dWorldID w, int links) {
    const dReal link = 0.1;
    dBodyID prev = nullptr;
    for (int i = 0; i < links; ++i) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetSphereTotal(&m, 0.1, 0.025);
        dBodySetMass(b, &m);
        dBodySetPosition(b, 0, 0, -(i + 1) * link);
        dJointID j = dJointCreateBall(w, nullptr);
        dJointAttach(j, b, prev);
        dJointSetBallAnchor(j, 0, 0, -(i + 0.5) * link);
        prev = b;
    }
    dBodySetLinearVel(prev, 1, 0.5, 0);
    return prev;
}

} // namespace zb
