// A user geom class of oriented boxes, defined by the tests themselves, so
// spaces and the dispatcher can be exercised without any built-in shape.
#pragma once

#include <cmath>
#include <zarvo/zarvo.h>

namespace zt {

struct BoxData {
    dReal half[3]; // half extents along the geom's own axes
    int infinite;  // box covers all space (like a plane)
    int reject;    // the finer test rejects every pair with this geom
};

inline BoxData* boxData(dGeomID g) { return static_cast<BoxData*>(dGeomGetClassData(g)); }

inline void boxAABB(dGeomID g, dReal aabb[6]) {
    const BoxData* d = boxData(g);
    if (d->infinite) {
        for (int k = 0; k < 6; k += 2) {
            aabb[k] = -dInfinity;
            aabb[k + 1] = dInfinity;
        }
        return;
    }
    const dReal* p = dGeomGetPosition(g);
    const dReal* R = dGeomGetRotation(g);
    for (int i = 0; i < 3; ++i) {
        dReal e = std::fabs(R[4 * i]) * d->half[0] + std::fabs(R[4 * i + 1]) * d->half[1] +
                  std::fabs(R[4 * i + 2]) * d->half[2];
        aabb[2 * i] = p[i] - e;
        aabb[2 * i + 1] = p[i] + e;
    }
}

inline int boxAABBTest(dGeomID o1, dGeomID, dReal[6]) { return boxData(o1)->reject ? 0 : 1; }

inline dColliderFn* noColliders(int) { return nullptr; }

// Registers the class (after library initialization) and returns its number.
inline int registerBoxClass(dGetColliderFnFn* collider = &noColliders, dGeomDtorFn* dtor = nullptr) {
    dGeomClass c;
    c.bytes = sizeof(BoxData);
    c.collider = collider;
    c.aabb = &boxAABB;
    c.aabb_test = &boxAABBTest;
    c.dtor = dtor;
    return dCreateGeomClass(&c);
}

inline dGeomID makeBox(int cls, dSpaceID space, dReal x, dReal y, dReal z, dReal hx, dReal hy,
                       dReal hz) {
    dGeomID g = dCreateGeom(cls);
    BoxData* d = boxData(g);
    d->half[0] = hx;
    d->half[1] = hy;
    d->half[2] = hz;
    dGeomSetPosition(g, x, y, z);
    if (space) dSpaceAdd(space, g);
    return g;
}

} // namespace zt
