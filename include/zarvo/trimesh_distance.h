/* Zarvo: squared distances between points, segments and triangles.
 *
 * Triangles are given as an origin and two edge vectors: the triangle is
 * origin + s*edge0 + t*edge1 with s, t >= 0 and s + t <= 1. Each routine
 * returns the smallest squared distance and writes the parameters of the
 * closest points through the pointers that are not null. */
#ifndef ZARVO_TRIMESH_DISTANCE_H
#define ZARVO_TRIMESH_DISTANCE_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Point p against the triangle; s and t of the closest point. */
ZARVO_API dReal SqrDistancePointTri(const dVector3 p, const dVector3 triOrigin, const dVector3 triEdge0,
                                    const dVector3 triEdge1, dReal* pfSParam, dReal* pfTParam);

/* The segments origin + s*direction, s in [0, 1]; s of each closest point. */
ZARVO_API dReal SqrDistanceSegments(const dVector3 seg1Origin, const dVector3 seg1Direction,
                                    const dVector3 seg2Origin, const dVector3 seg2Direction, dReal* pfSegP0,
                                    dReal* pfSegP1);

/* The segment segOrigin..segEnd (parameter r in [0, 1]) against the
 * triangle; r, then s and t of the closest points. */
ZARVO_API dReal SqrDistanceSegTri(const dVector3 segOrigin, const dVector3 segEnd, const dVector3 triOrigin,
                                  const dVector3 triEdge0, const dVector3 triEdge1, dReal* pfSegP, dReal* pfTriP0,
                                  dReal* pfTriP1);

ZARVO_END_C

#endif
