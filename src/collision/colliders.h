// The built-in colliders, one per pair of shape classes, each following the
// collider contract of dColliderFn (collision.h): o1 of the row class, o2 of
// the column class, at most (flags & NUMC_MASK) contacts at stride `skip`,
// normals from o2 toward o1. Each is defined with its shape class and enters
// the table through the grid in collider_table.cpp.
#ifndef ZARVO_COLLISION_COLLIDERS_H
#define ZARVO_COLLISION_COLLIDERS_H

#include "collision/kernel.h"

#define ZARVO_COLLIDER(name) int name(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip)

ZARVO_COLLIDER(dCollideSphereSphere);
ZARVO_COLLIDER(dCollideSphereBox);
ZARVO_COLLIDER(dCollideSpherePlane);
ZARVO_COLLIDER(dCollideBoxBox);
ZARVO_COLLIDER(dCollideBoxPlane);
ZARVO_COLLIDER(dCollideCapsuleSphere);
ZARVO_COLLIDER(dCollideCapsuleBox);
ZARVO_COLLIDER(dCollideCapsuleCapsule);
ZARVO_COLLIDER(dCollideCapsulePlane);
ZARVO_COLLIDER(dCollideRaySphere);
ZARVO_COLLIDER(dCollideRayBox);
ZARVO_COLLIDER(dCollideRayCapsule);
ZARVO_COLLIDER(dCollideRayPlane);
ZARVO_COLLIDER(dCollideRayCylinder);
ZARVO_COLLIDER(dCollideSTL);
ZARVO_COLLIDER(dCollideBTL);
ZARVO_COLLIDER(dCollideRTL);
ZARVO_COLLIDER(dCollideTTL);
ZARVO_COLLIDER(dCollideCCTL);
ZARVO_COLLIDER(dCollideTrimeshPlane);
ZARVO_COLLIDER(dCollideCylinderTrimesh);
ZARVO_COLLIDER(dCollideCylinderBox);
ZARVO_COLLIDER(dCollideCylinderSphere);
ZARVO_COLLIDER(dCollideCylinderPlane);
ZARVO_COLLIDER(dCollideConvexPlane);
ZARVO_COLLIDER(dCollideSphereConvex);
ZARVO_COLLIDER(dCollideConvexBox);
ZARVO_COLLIDER(dCollideConvexCapsule);
ZARVO_COLLIDER(dCollideConvexConvex);
ZARVO_COLLIDER(dCollideRayConvex);
ZARVO_COLLIDER(dCollideHeightfield);
ZARVO_COLLIDER(dCollideTransform);

#endif
