/* Zarvo: the sphere, box, plane and ray geoms, and the geometric queries on
 * raw positions, rotations and sizes that colliders and hosts share.
 *
 * Rotations are dMatrix3 whose columns are the shape's axes in world
 * coordinates. Box sides are full lengths. Planes are (a, b, c, d) with the
 * solid side a·x + b·y + c·z < d and a unit normal (a, b, c).
 *
 * Every dCreate... function of this file (and dCreateHeightfield) checks its
 * arguments and the space the geom is to join before it allocates anything,
 * so that a fatal report caught by the host's handler leaves no geom behind
 * (the reports name the shape's constructor, or dSpaceAdd). */
#ifndef ZARVO_SHAPES_H
#define ZARVO_SHAPES_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Sphere ----------------------------------------------------------------- */

/* A placeable sphere of the given radius (>= 0) at the origin, added to space
 * if space is not null. The caller owns the geom. */
ZARVO_API dGeomID dCreateSphere(dSpaceID space, dReal radius);
/* Sets the radius (>= 0); a zero radius marks the geom zero-sized. */
ZARVO_API void dGeomSphereSetRadius(dGeomID sphere, dReal radius);
ZARVO_API dReal dGeomSphereGetRadius(dGeomID sphere);
/* Depth of the world point (x, y, z) in the sphere: radius minus its distance
 * from the centre; negative outside. */
ZARVO_API dReal dGeomSpherePointDepth(dGeomID sphere, dReal x, dReal y, dReal z);

/* Box -------------------------------------------------------------------- */

/* A placeable box with full side lengths lx, ly, lz (each >= 0), centred at
 * the origin, added to space if space is not null. The caller owns the geom. */
ZARVO_API dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
/* Sets the full side lengths (each >= 0); a zero side marks it zero-sized. */
ZARVO_API void dGeomBoxSetLengths(dGeomID box, dReal lx, dReal ly, dReal lz);
/* Copies the three full side lengths into result. */
ZARVO_API void dGeomBoxGetLengths(dGeomID box, dVector3 result);
/* Depth of the world point (x, y, z) in the box: inside, its distance to the
 * nearest face; outside, minus its distance to the box. */
ZARVO_API dReal dGeomBoxPointDepth(dGeomID box, dReal x, dReal y, dReal z);

/* Plane ------------------------------------------------------------------ */

/* A non-placeable half-space a·x + b·y + c·z < d; (a, b, c) is normalized and
 * d scaled with it (a zero normal becomes (1, 0, 0, 0)). */
ZARVO_API dGeomID dCreatePlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d);
/* Sets and normalizes the parameters as dCreatePlane does. */
ZARVO_API void dGeomPlaneSetParams(dGeomID plane, dReal a, dReal b, dReal c, dReal d);
/* Copies the four stored (normalized) parameters into result. */
ZARVO_API void dGeomPlaneGetParams(dGeomID plane, dVector4 result);
/* Depth of the world point: d - (a·x + b·y + c·z), positive inside. */
ZARVO_API dReal dGeomPlanePointDepth(dGeomID plane, dReal x, dReal y, dReal z);

/* Ray -------------------------------------------------------------------- */

/* A placeable ray of the given length starting at the origin along +z (the
 * third column of its rotation). The caller owns the geom. */
ZARVO_API dGeomID dCreateRay(dSpaceID space, dReal length);
ZARVO_API void dGeomRaySetLength(dGeomID ray, dReal length);
ZARVO_API dReal dGeomRayGetLength(dGeomID ray);
/* Places the ray at (px, py, pz) pointing along (dx, dy, dz), normalized; the
 * direction must not be zero. A ray on a body is placed through its offset, so
 * the body itself does not move. */
ZARVO_API void dGeomRaySet(dGeomID ray, dReal px, dReal py, dReal pz, dReal dx, dReal dy, dReal dz);
/* Copies the world start point and unit direction. */
ZARVO_API void dGeomRayGet(dGeomID ray, dVector3 start, dVector3 dir);
/* Ray options read by the colliders that can report several hits. */
ZARVO_API void dGeomRaySetParams(dGeomID g, int FirstContact, int BackfaceCull);
ZARVO_API void dGeomRayGetParams(dGeomID g, int* FirstContact, int* BackfaceCull);
ZARVO_API void dGeomRaySetClosestHit(dGeomID g, int closestHit);
ZARVO_API int dGeomRayGetClosestHit(dGeomID g);

/* Capsule and cylinder ------------------------------------------------------ */

/* A placeable capsule at the origin: every point within radius of the segment
 * of the given length (the cylindrical part, without the caps) along the
 * geom's local z axis. Both sizes must be >= 0; a zero radius marks it
 * zero-sized. Added to space if space is not null; the caller owns the geom. */
ZARVO_API dGeomID dCreateCapsule(dSpaceID space, dReal radius, dReal length);
ZARVO_API void dGeomCapsuleSetParams(dGeomID capsule, dReal radius, dReal length);
ZARVO_API void dGeomCapsuleGetParams(dGeomID capsule, dReal* radius, dReal* length);
/* Depth of the world point (x, y, z) in the capsule: radius minus its distance
 * from the segment; negative outside. */
ZARVO_API dReal dGeomCapsulePointDepth(dGeomID capsule, dReal x, dReal y, dReal z);

/* A placeable flat-ended cylinder of the given radius and full length along
 * the geom's local z axis, centred at the origin. Both sizes must be >= 0; a
 * zero radius or length marks it zero-sized. Added to space if space is not
 * null; the caller owns the geom. */
ZARVO_API dGeomID dCreateCylinder(dSpaceID space, dReal radius, dReal length);
ZARVO_API void dGeomCylinderSetParams(dGeomID cylinder, dReal radius, dReal length);
ZARVO_API void dGeomCylinderGetParams(dGeomID cylinder, dReal* radius, dReal* length);

/* Queries on raw shapes --------------------------------------------------- */

/* Sets aabb to the whole space (-inf, +inf on every axis); geom is ignored.
 * Meant as the bounding-box function of unbounded user geom classes. */
ZARVO_API void dInfiniteAABB(dGeomID geom, dReal aabb[6]);

/* The closest points cp1 on segment a1..a2 and cp2 on segment b1..b2. */
ZARVO_API void dClosestLineSegmentPoints(const dVector3 a1, const dVector3 a2, const dVector3 b1,
                                         const dVector3 b2, dVector3 cp1, dVector3 cp2);

/* 1 if the two oriented boxes (centre, rotation, full sides) touch or overlap,
 * else 0. */
ZARVO_API int dBoxTouchesBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1,
                             const dVector3 p2, const dMatrix3 R2, const dVector3 side2);

/* Contacts between two oriented boxes. Writes at most flags & 0xffff contacts
 * (at least 1 must be asked for) `skip` bytes apart, setting only their pos and
 * depth; returns how many. On contact, normal receives the unit normal pointing
 * from box 1 toward box 2, *depth the penetration and *return_code the axis
 * that was used (1-3 box 1's faces, 4-6 box 2's faces, 7-15 edge pairs). */
ZARVO_API int dBoxBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
                      const dMatrix3 R2, const dVector3 side2, dVector3 normal, dReal* depth,
                      int* return_code, int flags, dContactGeom* contact, int skip);

/* Geom transform ------------------------------------------------------------ */

/* A placeable geom that wraps one other geom, whose own position and rotation
 * are read relative to the transform. The wrapped geom must be in no space and
 * on no body; the transform is what goes into a space or onto a body. Added to
 * space if space is not null; the caller owns the geom. */
ZARVO_API dGeomID dCreateGeomTransform(dSpaceID space);
/* Wraps obj (null: nothing). With cleanup set, the geom wrapped before is
 * destroyed; setting the geom already wrapped changes nothing. A transform
 * cannot wrap itself, directly or through other transforms. */
ZARVO_API void dGeomTransformSetGeom(dGeomID g, dGeomID obj);
ZARVO_API dGeomID dGeomTransformGetGeom(dGeomID g);
/* Nonzero: the wrapped geom is destroyed when replaced or with the transform.
 * Default 0. */
ZARVO_API void dGeomTransformSetCleanup(dGeomID g, int mode);
ZARVO_API int dGeomTransformGetCleanup(dGeomID g);
/* Nonzero: contacts name the transform as g1; zero (the default): they name
 * the wrapped geom. */
ZARVO_API void dGeomTransformSetInfo(dGeomID g, int mode);
ZARVO_API int dGeomTransformGetInfo(dGeomID g);

/* Convex hull ------------------------------------------------------------- */

/* A placeable convex polyhedron described in the geom's own frame by three
 * arrays that stay the caller's (they are referenced, not copied, and must
 * outlive the geom and stay unchanged while it is used):
 *   planes    planecount planes (nx, ny, nz, d): outward unit normal and
 *             offset; a point x lies on the plane when n·x = d;
 *   points    pointcount vertices (x, y, z);
 *   polygons  one polygon per plane, in plane order: its vertex count (at
 *             least 3) followed by that many indices into points,
 *             counterclockwise seen from outside.
 * Set-up oddities (a clockwise polygon, a plane that does not contain the
 * origin) are printed as warnings on standard output. Added to space if space
 * is not null; the caller owns the geom. */
ZARVO_API dGeomID dCreateConvex(dSpaceID space, const dReal* planes, unsigned int planecount,
                                const dReal* points, unsigned int pointcount,
                                const unsigned int* polygons);
/* Replaces the three arrays of a convex geom (same rules as dCreateConvex). */
ZARVO_API void dGeomSetConvex(dGeomID g, const dReal* planes, unsigned int planecount,
                              const dReal* points, unsigned int pointcount,
                              const unsigned int* polygons);

ZARVO_END_C

#endif
