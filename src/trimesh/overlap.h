// Points where a triangle meets a convex shape, for the colliders whose own
// contact point (a clipped feature of the shape, or the middle of two
// features' lines) can land far from the triangle when the best axis is
// nearly in the triangle's plane or the features do not face each other.
// A collider keeps its own point unless it lies plainly off a shape.
#ifndef ZARVO_TRIMESH_OVERLAP_H
#define ZARVO_TRIMESH_OVERLAP_H

#include <zarvo/common.h>

namespace zarvo {

// Whether p lies farther than `reach` from the box aabb (minx, maxx, miny,
// maxy, minz, maxz).
inline bool outsideBounds(const dReal aabb[6], const dReal* p, dReal reach) {
    dReal sq = 0;
    for (int k = 0; k < 3; ++k) {
        const dReal below = aabb[2 * k] - p[k], above = p[k] - aabb[2 * k + 1];
        const dReal x = below > 0 ? below : above > 0 ? above : dReal(0);
        sq += x * x;
    }
    return sq > reach * reach;
}

// The point of triangle v closest to p.
void closestPointOnTriangle(const dReal* p, const dVector3 v[3], dReal* out);

// The closest points of the segment a..b and the convex planar polygon
// poly[0..count) (count >= 1, vertices in order around its boundary, unit
// normal n): onSeg on the segment, onPoly in the polygon. A segment through
// the polygon gives two equal points. Returns their distance.
dReal closestSegmentPolygon(const dReal* a, const dReal* b, const dVector3 poly[], int count,
                            const dReal* n, dReal* onSeg, dReal* onPoly);

// The distance from p to the solid box (centre c, axes the columns of R,
// half sides h): 0 inside.
dReal distanceToBox(const dReal* p, const dReal* c, const dMatrix3 R, const dReal* h);

// A point of triangle v inside the solid box (centre c, axes the columns of
// R, half sides h): the mean of the corners of the part of the triangle in
// the box, which is convex and so holds it. False when no part of the
// triangle is in the box.
bool triangleInBoxPoint(const dVector3 v[3], const dReal* c, const dMatrix3 R, const dReal* h, dReal* out);

} // namespace zarvo

#endif
