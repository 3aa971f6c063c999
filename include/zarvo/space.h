/* Zarvo: spaces, the broad phase.
 *
 * A space is a geom that holds other geoms (spaces included). Colliding a
 * space calls the host's near-callback once for every pair of its members
 * whose bounding boxes overlap and whose category and collide bits allow
 * contact (either geom's category bits meet the other's collide bits; all
 * bits are set by default); the host then calls dCollide, or dSpaceCollide2
 * for a pair in which one side is a space. Members may not be added, removed
 * or moved from inside the callback of the space being collided. The
 * creators check their arguments and the space the new one is to join
 * before they allocate anything. */
#ifndef ZARVO_SPACE_H
#define ZARVO_SPACE_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

typedef void dNearCallback(void* data, dGeomID o1, dGeomID o2);

/* A space that tests every pair of its members. */
ZARVO_API dSpaceID dSimpleSpaceCreate(dSpaceID space);
/* A multi-resolution hash grid; cells of level L are cubes of edge 2^L. */
ZARVO_API dSpaceID dHashSpaceCreate(dSpaceID space);
/* The smallest and largest cell levels (defaults -3 and 10). Levels the wrong
 * way round (minlevel > maxlevel) are misuse, a fatal report that leaves the
 * space's levels as they were; any other pair is taken. */
ZARVO_API void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel);
ZARVO_API void dHashSpaceGetLevels(dSpaceID space, int* minlevel, int* maxlevel);

/* A fixed quadtree over the x-y rectangle Center +- Extents (z is ignored),
 * with Depth (0 to 15) levels of subdivision below the whole rectangle.
 * Each member lives in the smallest block that holds its box in x and y
 * (members outside the rectangle live in the whole of it) and is paired only
 * with members of its own block and of the blocks above and below it. */
ZARVO_API dSpaceID dQuadTreeSpaceCreate(dSpaceID space, const dVector3 Center, const dVector3 Extents,
                                        int Depth);

/* Sweep-and-prune: members are sorted along one axis and only neighbours in
 * that order are tested on the other two. axisorder packs three axis numbers
 * (0 x, 1 y, 2 z), two bits each: the sweep axis, then the second and third.
 * Members whose box is unbounded above along the sweep axis (a plane, for
 * instance) are offered with every other member without a box test. */
enum {
    dSAP_AXES_XYZ = 0 | (1 << 2) | (2 << 4),
    dSAP_AXES_XZY = 0 | (2 << 2) | (1 << 4),
    dSAP_AXES_YXZ = 1 | (0 << 2) | (2 << 4),
    dSAP_AXES_YZX = 1 | (2 << 2) | (0 << 4),
    dSAP_AXES_ZXY = 2 | (0 << 2) | (1 << 4),
    dSAP_AXES_ZYX = 2 | (1 << 2) | (0 << 4)
};
ZARVO_API dSpaceID dSweepAndPruneSpaceCreate(dSpaceID space, int axisorder);

ZARVO_API void dSpaceDestroy(dSpaceID space);

/* With cleanup set (the default) destroying a space destroys its members. */
ZARVO_API void dSpaceSetCleanup(dSpaceID space, int mode);
ZARVO_API int dSpaceGetCleanup(dSpaceID space);
/* Of two spaces of different sublevel, dSpaceCollide2 visits the members of
 * the one with the greater sublevel and treats the other as one geom. */
ZARVO_API void dSpaceSetSublevel(dSpaceID space, int sublevel);
ZARVO_API int dSpaceGetSublevel(dSpaceID space);
ZARVO_API void dSpaceSetManualCleanup(dSpaceID space, int mode);
ZARVO_API int dSpaceGetManualCleanup(dSpaceID space);

ZARVO_API void dSpaceAdd(dSpaceID space, dGeomID geom);
ZARVO_API void dSpaceRemove(dSpaceID space, dGeomID geom);
ZARVO_API int dSpaceQuery(dSpaceID space, dGeomID geom);
/* Brings the boxes of moved members up to date. */
ZARVO_API void dSpaceClean(dSpaceID space);
ZARVO_API int dSpaceGetNumGeoms(dSpaceID space);
/* Member i; walking i = 0, 1, 2, ... costs one step per call. */
ZARVO_API dGeomID dSpaceGetGeom(dSpaceID space, int i);
ZARVO_API int dSpaceGetClass(dSpaceID space);

ZARVO_API void dSpaceCollide(dSpaceID space, void* data, dNearCallback* callback);
/* Pairs of one geom from o1's side and one from o2's side, in that order;
 * either side may be a space or a plain geom. */
ZARVO_API void dSpaceCollide2(dGeomID o1, dGeomID o2, void* data, dNearCallback* callback);

ZARVO_END_C

#endif
