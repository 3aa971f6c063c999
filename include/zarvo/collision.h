/* Zarvo: geoms, geom classes and the collision dispatcher.
 *
 * A geom is a piece of collision geometry. Placeable geoms have a position and
 * rotation of their own, or follow a body they are attached to (optionally
 * through a body-relative offset). Placement and bounding boxes are computed
 * lazily: setters only mark the geom moved. dCollide finds the contacts of one
 * pair of geoms through the collider registered for their two classes. */
#ifndef ZARVO_COLLISION_H
#define ZARVO_COLLISION_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Geom class numbers. */
enum {
    dSphereClass = 0,
    dBoxClass,
    dCapsuleClass,
    dCylinderClass,
    dPlaneClass,
    dRayClass,
    dConvexClass,
    dGeomTransformClass,
    dTriMeshClass,
    dHeightfieldClass,

    dFirstSpaceClass,
    dSimpleSpaceClass = dFirstSpaceClass,
    dHashSpaceClass,
    dSweepAndPruneSpaceClass,
    dQuadTreeSpaceClass,
    dLastSpaceClass = dQuadTreeSpaceClass,

    dFirstUserClass,
    dLastUserClass = dFirstUserClass + 4 - 1,
    dGeomNumClasses
};

/* The most user geom classes that can be registered at a time. */
enum { dMaxUserClasses = 4 };

/* Bit 31 of the contact flags word: any contacts will do, so a collider may
 * stop as soon as it has the maximum number. The low 16 bits hold the maximum
 * number of contacts the caller has room for. */
#define CONTACTS_UNIMPORTANT 0x80000000

/* A collider: writes at most (flags & 0xffff) contacts, contact i at byte
 * offset i * skip from contact, and returns how many it wrote. Normals point
 * from o2 toward o1. */
typedef int dColliderFn(dGeomID o1, dGeomID o2, int flags, dContactGeom* contact, int skip);

/* User geom classes. */
typedef dColliderFn* dGetColliderFnFn(int num);
typedef void dGetAABBFn(dGeomID g, dReal aabb[6]);
typedef int dAABBTestFn(dGeomID o1, dGeomID o2, dReal aabb[6]);
typedef void dGeomDtorFn(dGeomID o);

typedef struct dGeomClass {
    int bytes;                  /* size of the zero-filled per-geom user block */
    dGetColliderFnFn* collider; /* collider against another class, or null */
    dGetAABBFn* aabb;           /* bounding box of a geom of this class */
    dAABBTestFn* aabb_test;     /* finer rejection test after the box test, may be null */
    dGeomDtorFn* dtor;          /* called before the geom is freed, may be null */
} dGeomClass;

ZARVO_API int dCreateGeomClass(const dGeomClass* classptr);
ZARVO_API dGeomID dCreateGeom(int classnum);
ZARVO_API void* dGeomGetClassData(dGeomID g);

/* The dispatcher. */
ZARVO_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom* contact, int skip);
/* Replaces the collider of classes (i, j); (j, i) then calls it reversed. */
ZARVO_API void dSetColliderOverride(int i, int j, dColliderFn* fn);

/* Identity and bookkeeping. */
ZARVO_API void dGeomDestroy(dGeomID geom);
ZARVO_API void dGeomSetData(dGeomID geom, void* data);
ZARVO_API void* dGeomGetData(dGeomID geom);
ZARVO_API int dGeomGetClass(dGeomID geom);
ZARVO_API int dGeomIsSpace(dGeomID geom);
/* Extension: nonzero when the geom has a placement of its own, so that
 * dGeomGetPosition and its kind may be called on it: every class but planes,
 * heightfields created non-placeable and spaces. */
ZARVO_API int dGeomIsPlaceable(dGeomID geom);
ZARVO_API dSpaceID dGeomGetSpace(dGeomID geom);
ZARVO_API dBodyID dGeomGetBody(dGeomID geom);
ZARVO_API dGeomID dGeomGetBodyNext(dGeomID geom);
ZARVO_API void dGeomSetCategoryBits(dGeomID geom, unsigned int bits);
ZARVO_API void dGeomSetCollideBits(dGeomID geom, unsigned int bits);
ZARVO_API unsigned int dGeomGetCategoryBits(dGeomID geom);
ZARVO_API unsigned int dGeomGetCollideBits(dGeomID geom);
ZARVO_API void dGeomEnable(dGeomID geom);
ZARVO_API void dGeomDisable(dGeomID geom);
ZARVO_API int dGeomIsEnabled(dGeomID geom);
/* aabb = (minx, maxx, miny, maxy, minz, maxz). */
ZARVO_API void dGeomGetAABB(dGeomID geom, dReal aabb[6]);
/* Marks the geom (and every space holding it) as moved. */
ZARVO_API void dGeomMoved(dGeomID geom);

/* Placement. */
ZARVO_API void dGeomSetBody(dGeomID geom, dBodyID body);
ZARVO_API void dGeomSetPosition(dGeomID geom, dReal x, dReal y, dReal z);
/* Any matrix is taken as the rotation and kept as given (on a body, the body
 * makes it a rotation). One that is not a rotation (the squared entries of
 * R R^T - I summing to more than 1e-8) is reported through dMessage, and
 * collisions use it made orthonormal (its rows in order, the third their
 * cross product), or find no contact when its first two rows do not span a
 * plane. A ray needs only a direction of unit length (collisions make it so),
 * a sphere no rotation at all. Collisions treat the offset rotations below
 * the same way (their two matrix setters report too), and the rotation of a
 * quaternion that is not of unit length. */
ZARVO_API void dGeomSetRotation(dGeomID geom, const dMatrix3 R);
ZARVO_API void dGeomSetQuaternion(dGeomID geom, const dQuaternion q);
ZARVO_API const dReal* dGeomGetPosition(dGeomID geom);
ZARVO_API void dGeomCopyPosition(dGeomID geom, dVector3 pos);
ZARVO_API const dReal* dGeomGetRotation(dGeomID geom);
ZARVO_API void dGeomCopyRotation(dGeomID geom, dMatrix3 R);
ZARVO_API void dGeomGetQuaternion(dGeomID geom, dQuaternion result);

/* Offsets from the body a geom is attached to. */
ZARVO_API void dGeomSetOffsetPosition(dGeomID geom, dReal x, dReal y, dReal z);
ZARVO_API void dGeomSetOffsetRotation(dGeomID geom, const dMatrix3 R);
ZARVO_API void dGeomSetOffsetQuaternion(dGeomID geom, const dQuaternion Q);
ZARVO_API void dGeomSetOffsetWorldPosition(dGeomID geom, dReal x, dReal y, dReal z);
ZARVO_API void dGeomSetOffsetWorldRotation(dGeomID geom, const dMatrix3 R);
ZARVO_API void dGeomSetOffsetWorldQuaternion(dGeomID geom, const dQuaternion Q);
ZARVO_API void dGeomClearOffset(dGeomID geom);
ZARVO_API int dGeomIsOffset(dGeomID geom);
ZARVO_API const dReal* dGeomGetOffsetPosition(dGeomID geom);
ZARVO_API void dGeomCopyOffsetPosition(dGeomID geom, dVector3 pos);
ZARVO_API const dReal* dGeomGetOffsetRotation(dGeomID geom);
ZARVO_API void dGeomCopyOffsetRotation(dGeomID geom, dMatrix3 R);
ZARVO_API void dGeomGetOffsetQuaternion(dGeomID geom, dQuaternion result);

ZARVO_END_C

#endif
