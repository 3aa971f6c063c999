/* Zarvo: the scalar, the small vector and matrix types, the handle types and
 * the export macro shared by every public header. */
#ifndef ZARVO_COMMON_H
#define ZARVO_COMMON_H

#include <stddef.h>
#include <math.h>

#if defined(ZARVO_BUILDING_LIBRARY)
#define ZARVO_API __attribute__((visibility("default")))
#else
#define ZARVO_API
#endif

#ifdef __cplusplus
#define ZARVO_BEGIN_C extern "C" {
#define ZARVO_END_C }
#else
#define ZARVO_BEGIN_C
#define ZARVO_END_C
#endif

ZARVO_BEGIN_C

/* The scalar: a 64-bit IEEE float. */
typedef double dReal;
#define dDOUBLE 1

/* Unbounded values (stops, bounds, maximum speeds) are IEEE infinities. */
#define dInfinity ((dReal)INFINITY)

/* Row stride of padded dense matrices: m for m <= 1, else m rounded up to 4. */
#define dPAD(a) (((a) > 1) ? ((((a) - 1) | 3) + 1) : (a))

/* A dVector3 uses its first three elements. A dMatrix3 is three rows of
 * four (element (r, c) at 4 r + c); as a rotation it maps body coordinates
 * to world coordinates, its columns being the body's axes. A dQuaternion is
 * (w, x, y, z). */
typedef dReal dVector3[4];
typedef dReal dVector4[4];
typedef dReal dMatrix3[4 * 3];
typedef dReal dMatrix4[4 * 4];
typedef dReal dMatrix6[8 * 6];
typedef dReal dQuaternion[4];

typedef struct dxWorld* dWorldID;
typedef struct dxSpace* dSpaceID;
typedef struct dxBody* dBodyID;
typedef struct dxGeom* dGeomID;
typedef struct dxJoint* dJointID;
typedef struct dxJointGroup* dJointGroupID;
typedef struct dxTriMeshData* dTriMeshDataID;
typedef struct dxHeightfieldData* dHeightfieldDataID;

/* One contact point between two geoms. The normal points from g2 toward g1;
 * depth is positive when the geoms interpenetrate. */
typedef struct dContactGeom {
    dVector3 pos;
    dVector3 normal;
    dReal depth;
    dGeomID g1, g2;
    int side1, side2;
} dContactGeom;

ZARVO_END_C

#endif
