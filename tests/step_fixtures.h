// Shared helpers of the stepping tests: a world that cleans up after itself,
// spheres of a given mass, ball joints, the separation of a ball joint's two
// anchors, and a hanging chain of spheres.
//
// Everything is inline so that a test that uses only part of it compiles
// without unused-function warnings.
#pragma once

#include <cmath>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

struct World {
    dWorldID w = dWorldCreate();
    World() {}
    ~World() { dWorldDestroy(w); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

inline dBodyID makeSphere(dWorldID w, dReal mass, dReal radius, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
}

inline dJointID ball(dWorldID w, dBodyID a, dBodyID b, dReal x, dReal y, dReal z) {
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, a, b);
    dJointSetBallAnchor(j, x, y, z);
    return j;
}

inline dReal ballSeparation(dJointID j) {
    dVector3 a1, a2;
    dJointGetBallAnchor(j, a1);
    dJointGetBallAnchor2(j, a2);
    return std::sqrt((a1[0] - a2[0]) * (a1[0] - a2[0]) + (a1[1] - a2[1]) * (a1[1] - a2[1]) +
                     (a1[2] - a2[2]) * (a1[2] - a2[2]));
}

// A chain of n touching spheres spaced `link` apart along x, jointed where
// they touch, the first hung from the static environment at the origin.
inline void makeChain(dWorldID w, int n, dReal link, std::vector<dBodyID>& bodies,
                      std::vector<dJointID>& joints) {
    dBodyID prev = nullptr;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeSphere(w, 0.1, 0.5 * link, (i + 1) * link, 0, 0);
        joints.push_back(ball(w, b, prev, (i + 0.5) * link, 0, 0));
        bodies.push_back(b);
        prev = b;
    }
}

} // namespace
