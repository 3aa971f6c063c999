// Geometry shared by the colliders: closest points of lines, segments and
// boxes, polygon clipping, the sphere-sphere contact, and the one safe way to
// address a contact in a caller's array.
//
// Contact arrays are addressed by byte stride, never by element size: a host
// may embed each dContactGeom at the start of a larger record and pass that
// record's size as the stride.
#ifndef ZARVO_COLLISION_UTIL_H
#define ZARVO_COLLISION_UTIL_H

#include <cstddef>
#include <zarvo/common.h>
#include <zarvo/error.h>

#include "core/check.h"

namespace zarvo {

// Address of contact `index` in an array of records `stride` bytes apart.
inline dContactGeom* contactAt(dContactGeom* first, int index, int stride) {
    return reinterpret_cast<dContactGeom*>(reinterpret_cast<char*>(first) +
                                           std::ptrdiff_t(index) * stride);
}

// contactAt, after checking that the caller has room for the index; the
// report names the collider that asked (`fn`).
inline dContactGeom* checkedContactAt(dContactGeom* first, int index, int stride, bool inRoom,
                                      const char* fn) {
    if (__builtin_expect(!inRoom, 0))
        dDebug(d_ERR_IASSERT, "assertion \"%s\" failed in %s() [%s]",
               "Index >= 0 && Index < (Flags & NUMC_MASK)", fn, ZARVO_FILE_NAME);
    return contactAt(first, index, stride);
}

// Completes a contact that a kernel filled: the two geoms in the order the
// collider was asked, no sub-parts, and zero spares.
inline void finishContact(dContactGeom* c, dGeomID o1, dGeomID o2) {
    c->pos[3] = 0;
    c->normal[3] = 0;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = -1;
    c->side2 = -1;
}

} // namespace zarvo

// The contact at `Index` in the caller's array, checked against the room that
// the flags word grants. A macro so that the report names the collider.
#define SAFECONTACT(Flags, Contacts, Index, Stride)                                                \
    (::zarvo::checkedContactAt((Contacts), (Index), (Stride),                                      \
                               (Index) >= 0 && (Index) < ((Flags)&NUMC_MASK), __func__))

// Signed distance of p from the plane (a, b, c, d): a·x + b·y + c·z + d, so
// points in front have a positive distance. (The plane geom stores d with the
// opposite sign.)
inline dReal dPointPlaneDistance(const dVector3 p, const dVector4 plane) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

// The contact between spheres (p1, r1) and (p2, r2), normal toward sphere 1,
// placed midway between the two surface points on the line of centres. Writes
// pos, normal and depth of *c; returns 0 when the spheres are apart.
int dCollideSpheres(const dVector3 p1, dReal r1, const dVector3 p2, dReal r2, dContactGeom* c);

// Parameters of the closest points of the lines pa + alpha·ua and pb + beta·ub
// (unit directions). Nearly parallel lines give alpha = beta = 0.
void dLineClosestApproach(const dVector3 pa, const dVector3 ua, const dVector3 pb,
                          const dVector3 ub, dReal* alpha, dReal* beta);

// Closest points between the segment p1..p2 and the solid box (centre c,
// rotation R whose columns are the box axes, full side lengths `side`): lret on
// the segment, bret in the box. A segment through the box gives two equal
// points.
void dClosestLineBoxPoints(const dVector3 p1, const dVector3 p2, const dVector3 c, const dMatrix3 R,
                           const dVector3 side, dVector3 lret, dVector3 bret);

// Clips the convex polygon avArrayIn[0..ctIn) to the front side of the plane
// (distance >= 0) into avArrayOut, which must hold ctIn + 1 points.
void dClipPolyToPlane(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int& ctOut,
                      const dVector4& plPlane);

// As dClipPolyToPlane, dropping in addition the vertices (and the crossings
// that start from them) farther than fRadius from the coordinate origin.
void dClipPolyToCircle(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int& ctOut,
                       const dVector4& plPlane, dReal fRadius);

// Clips the segment in place to the front side of the plane; false when it lies
// wholly behind.
bool dClipEdgeToPlane(dVector3& vEpnt0, dVector3& vEpnt1, const dVector4& plPlane);

// Contact kernels of the primitive shapes, on raw placements. Each writes the
// pos, normal (from the second shape toward the first) and depth of its
// contacts and nothing else; the colliders add the geoms and sides. Planes are
// (a, b, c, d) with a unit normal and the solid side a·x + b·y + c·z < d, as
// the plane geom stores them. Rays start at `start` and run along the unit
// `dir` for `length`; their contact depth is the distance along the ray.
namespace zarvo {

// Sphere (centre, radius) against a plane: the sphere's deepest point, also
// when it only touches.
int sphereAgainstPlane(const dVector3 centre, dReal radius, const dReal plane[4], dContactGeom* c);

// Sphere against a solid box (centre, rotation, full sides). A centre inside
// the box is pushed out through the nearest face.
int sphereAgainstBox(const dVector3 centre, dReal radius, const dVector3 boxPos,
                     const dMatrix3 boxR, const dVector3 boxSide, dContactGeom* c);

// Up to three corners of a box (centre, rotation, full sides) below a plane,
// the deepest first, written to contact[0 .. min(flags & NUMC_MASK, 3)) at
// stride skip. Returns their number.
int boxAgainstPlane(const dVector3 pos, const dMatrix3 R, const dVector3 side, const dReal plane[4],
                    int flags, dContactGeom* contact, int skip);

// The ray's crossing of the plane; the normal faces the ray's start side. A
// ray parallel to the plane never hits it.
int rayAgainstPlane(const dVector3 start, const dVector3 dir, dReal length, const dReal plane[4],
                    dContactGeom* c);

// The ray's entry into a solid box, or its exit when it starts inside; the
// normal faces back toward the start.
int rayAgainstBox(const dVector3 start, const dVector3 dir, dReal length, const dVector3 boxPos,
                  const dMatrix3 boxR, const dVector3 boxSide, dContactGeom* c);

// The ray's first crossing of the sphere surface, normal away from the centre;
// from inside the sphere, its exit, normal toward the centre. With farOnly set
// (a ray leaving an enclosing shape through this sphere) always the far
// crossing, normal toward the centre.
int rayAgainstSphere(const dVector3 start, const dVector3 dir, dReal length, const dVector3 centre,
                     dReal radius, int farOnly, dContactGeom* c);

} // namespace zarvo

#endif
