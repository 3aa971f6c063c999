// The sphere, box, plane and ray geom records, and the box-box routines other
// colliders build on.
#ifndef ZARVO_SHAPES_RECORDS_H
#define ZARVO_SHAPES_RECORDS_H

#include <zarvo/shapes.h>

#include "collision/kernel.h"

// A sphere centred at the geom's position.
struct dxSphere : public dxGeom {
    dReal radius;
    dxSphere(dSpaceID space, dReal radius);
    void computeAABB() override;
};

// A box centred at the geom's position, its edges along the columns of the
// geom's rotation.
struct dxBox : public dxGeom {
    dVector3 side; // full side lengths; the fourth entry is unused
    dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
    void computeAABB() override;
};

// The half-space n·x < d (not placeable), n = (p[0], p[1], p[2]) of unit
// length, d = p[3].
struct dxPlane : public dxGeom {
    dReal p[4];
    dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d);
    void computeAABB() override;
};

// A segment from the geom's position along the third column of its rotation.
struct dxRay : public dxGeom {
    dReal length;
    dxRay(dSpaceID space, dReal length);
    void computeAABB() override;

    const dReal* start() const { return final_posr->pos; }
    // The unit direction, the rotation's third column, copied into dir.
    void direction(dVector3 dir) const {
        dir[0] = final_posr->R[2];
        dir[1] = final_posr->R[6];
        dir[2] = final_posr->R[10];
        dir[3] = 0;
    }
};

// The ray's hit on a sphere (centre, radius): the first crossing, or the exit
// when it starts inside; with mode nonzero always the far crossing (the exit
// through the cap of an enclosing capsule). Writes pos, normal and depth of
// *contact only; returns 0 when it misses.
int ray_sphere_helper(dxRay* ray, const dVector3 sphere_pos, dReal radius, dContactGeom* contact,
                      int mode);

// Chooses m of the n (at most 8) 2-D points p (x, y pairs of a convex polygon
// in order), always including i0, spread evenly in angle around the centroid;
// their indices go to iret[0..m).
void cullPoints(int n, const dReal p[], int m, int i0, int iret[]);
// The choice of cullPoints around the point (cx, cy): iret[0] = i0, then for
// each further slot j the remaining point whose angle around (cx, cy) is
// nearest to that of i0 plus j 2 pi / m (the first of equals winning).
// False, with the slots from the first unfilled one left alone, when a slot
// finds no point, as when the angles are not numbers.
bool choosePointsAround(int n, const dReal p[], dReal cx, dReal cy, int m, int i0, int iret[]);

namespace zarvo {
// dBoxBox without the argument checks, for colliders that have made their own.
int boxBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
           const dMatrix3 R2, const dVector3 side2, dVector3 normal, dReal* depth, int* return_code,
           int flags, dContactGeom* contact, int skip);
} // namespace zarvo

// ---------------------------------------------------------------------------
// Capsule and cylinder

// All points within `radius` of the segment of length `lz` through the geom's
// position along the third column of its rotation: a cylinder of length lz
// with a hemisphere on each end.
struct dxCapsule : public dxGeom {
    dReal radius;
    dReal lz; // length of the cylindrical part, without the caps
    dxCapsule(dSpaceID space, dReal radius, dReal length);
    void computeAABB() override;
};

// A flat-ended cylinder centred at the geom's position, its axis along the
// third column of its rotation.
struct dxCylinder : public dxGeom {
    dReal radius;
    dReal lz; // full length
    dxCylinder(dSpaceID space, dReal radius, dReal length);
    void computeAABB() override;
};

// ---------------------------------------------------------------------------
// Convex hull

// A convex polyhedron given by the host in the geom's own frame: face planes
// (outward unit normal n and offset d, a point x lies outside face i when
// n·x > d), vertices, and one polygon per plane (its vertex count, then that
// many vertex indices, counterclockwise seen from outside). The three arrays
// stay the host's and must outlive the geom; the geom derives its unique edge
// list and the start of every polygon from them.
struct dxConvex : public dxGeom {
    struct edge {
        unsigned int first, second; // vertex indices, first < second
    };

    const dReal* planes;
    const dReal* points;
    const unsigned int* polygons;
    unsigned int planecount;
    unsigned int pointcount;
    unsigned int edgecount;
    edge* edges;

    // Offset of each polygon's vertex count in `polygons`, so that colliders
    // reach polygon i without walking the ones before it.
    unsigned int* polystart;

    dxConvex(dSpaceID space, const dReal* planes, unsigned int planecount, const dReal* points,
             unsigned int pointcount, const unsigned int* polygons);
    ~dxConvex() override;
    void computeAABB() override;

    // Takes new arrays and rebuilds what is derived from them.
    void setArrays(const dReal* planes, unsigned int planecount, const dReal* points,
                   unsigned int pointcount, const unsigned int* polygons);

    const unsigned int* polygon(unsigned int i) const { return polygons + polystart[i]; }

  private:
    unsigned int edgecap;  // entries allocated in edges
    unsigned int polycap;  // entries allocated in polystart
    void fillEdges();
    void releaseDerived();
};

#endif
