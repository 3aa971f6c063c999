// The built-in colliders, registered in a fixed order. Registration never
// overwrites a filled entry, so where two rows could claim the same pair the
// earlier row wins: the spaces come first (every pair that involves a space is
// handled by the space collider, space first) and the transform comes last
// (it takes only the pairs nobody else claimed).
//
// A row stays commented out until its collider is defined in the library;
// uncomment it (do not move it) when the collider lands.
#include "collision/colliders.h"
#include "core/lifecycle.h"

// clang-format off
void registerBuiltinColliders() {
    for (int i = dFirstSpaceClass; i <= dLastSpaceClass; ++i)
        setAllColliders(i, &dCollideSpaceGeom);

    // sphere
    setCollider(dSphereClass,      dSphereClass,      &dCollideSphereSphere);
    setCollider(dSphereClass,      dBoxClass,         &dCollideSphereBox);
    setCollider(dSphereClass,      dPlaneClass,       &dCollideSpherePlane);
    // box
    setCollider(dBoxClass,         dBoxClass,         &dCollideBoxBox);
    setCollider(dBoxClass,         dPlaneClass,       &dCollideBoxPlane);
    // capsule
    setCollider(dCapsuleClass,     dSphereClass,      &dCollideCapsuleSphere);
    setCollider(dCapsuleClass,     dBoxClass,         &dCollideCapsuleBox);
    setCollider(dCapsuleClass,     dCapsuleClass,     &dCollideCapsuleCapsule);
    setCollider(dCapsuleClass,     dPlaneClass,       &dCollideCapsulePlane);
    // ray
    setCollider(dRayClass,         dSphereClass,      &dCollideRaySphere);
    setCollider(dRayClass,         dBoxClass,         &dCollideRayBox);
    setCollider(dRayClass,         dCapsuleClass,     &dCollideRayCapsule);
    setCollider(dRayClass,         dPlaneClass,       &dCollideRayPlane);
    setCollider(dRayClass,         dCylinderClass,    &dCollideRayCylinder);
    // triangle mesh
    setCollider(dTriMeshClass,     dSphereClass,      &dCollideSTL);
    setCollider(dTriMeshClass,     dBoxClass,         &dCollideBTL);
    setCollider(dTriMeshClass,     dRayClass,         &dCollideRTL);
    setCollider(dTriMeshClass,     dTriMeshClass,     &dCollideTTL);
    setCollider(dTriMeshClass,     dCapsuleClass,     &dCollideCCTL);
    setCollider(dTriMeshClass,     dPlaneClass,       &dCollideTrimeshPlane);
    // cylinder
    setCollider(dCylinderClass,    dTriMeshClass,     &dCollideCylinderTrimesh);
    setCollider(dCylinderClass,    dBoxClass,         &dCollideCylinderBox);
    setCollider(dCylinderClass,    dSphereClass,      &dCollideCylinderSphere);
    setCollider(dCylinderClass,    dPlaneClass,       &dCollideCylinderPlane);
    // convex
    setCollider(dConvexClass,      dPlaneClass,       &dCollideConvexPlane);
    setCollider(dSphereClass,      dConvexClass,      &dCollideSphereConvex);
    setCollider(dConvexClass,      dBoxClass,         &dCollideConvexBox);
    setCollider(dConvexClass,      dCapsuleClass,     &dCollideConvexCapsule);
    setCollider(dConvexClass,      dConvexClass,      &dCollideConvexConvex);
    setCollider(dRayClass,         dConvexClass,      &dCollideRayConvex);
    // heightfield
    setCollider(dHeightfieldClass, dRayClass,         &dCollideHeightfield);
    setCollider(dHeightfieldClass, dSphereClass,      &dCollideHeightfield);
    setCollider(dHeightfieldClass, dBoxClass,         &dCollideHeightfield);
    setCollider(dHeightfieldClass, dCapsuleClass,     &dCollideHeightfield);
    setCollider(dHeightfieldClass, dCylinderClass,    &dCollideHeightfield);
    setCollider(dHeightfieldClass, dConvexClass,      &dCollideHeightfield);
    setCollider(dHeightfieldClass, dTriMeshClass,     &dCollideHeightfield);

    // geom transform: every pair still empty
    setAllColliders(dGeomTransformClass, &dCollideTransform);
}
// clang-format on
