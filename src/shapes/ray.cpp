// The ray geom and its colliders against planes, boxes and spheres. A ray
// reports at most one hit, the first along its direction; its depth is the
// distance from the start.
#include <cmath>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>
#include <zarvo/zmath.h>

#include "collision/colliders.h"
#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "dynamics/world.h"
#include "math/vecmath.h"
#include "shapes/records.h"

using namespace zarvo;

// The 1 handed to dxGeom marks the ray as placeable, where the plane passes 0. The length is
// stored as given, with no range check.
dxRay::dxRay(dSpaceID space, dReal l) : dxGeom(space, 1) {
    type = dRayClass;
    length = l;
}

// Bounds the two end points, which is enough for a straight segment. The fmin and fmax are needed
// because a direction component may be negative: start x 2, length 3 and direction x -1 put the
// end at -1, so the x bounds are -1 and 2. A ray along one axis gets a box of zero thickness on
// the other two.
void dxRay::computeAABB() {
    dVector3 dir, e;
    direction(dir);
    const dReal* s = start();
    for (int i = 0; i < 3; ++i)
        e[i] = s[i] + length * dir[i];
    for (int i = 0; i < 3; ++i) {
        aabb[2 * i] = std::fmin(s[i], e[i]);
        aabb[2 * i + 1] = std::fmax(s[i], e[i]);
    }
}

// Unpacks the ray for rayAgainstSphere and passes its result back as the hit flag. It leaves
// finishContact to the caller, as dCollideRaySphere shows.
int ray_sphere_helper(dxRay* ray, const dVector3 sphere_pos, dReal radius, dContactGeom* contact,
                      int mode) {
    dVector3 dir;
    ray->direction(dir);
    return rayAgainstSphere(ray->start(), dir, ray->length, sphere_pos, radius, mode, contact);
}

dGeomID dCreateRay(dSpaceID space, dReal length) {
    checkSpaceToJoin(space);
    return new dxRay(space, length);
}

void dGeomRaySetLength(dGeomID g, dReal length) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    static_cast<dxRay*>(g)->length = length;
    // The bounds depend on the length, so a new length has to be announced like a move.
    dGeomMoved(g);
}

dReal dGeomRayGetLength(dGeomID g) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    return static_cast<dxRay*>(g)->length;
}

void dGeomRaySet(dGeomID g, dReal px, dReal py, dReal pz, dReal dx, dReal dy, dReal dz) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    // Brings final_posr up to date first, since two columns of the rotation copied below are kept
    // from it.
    g->recomputePosr();
    dVector3 n = {dx, dy, dz, 0};
    // The direction may have any length but zero, and its size does not change the ray's length:
    // (0, 0, 5) becomes (0, 0, 1).
    const int bNormalizationResult = dSafeNormalize3(n);
    ZARVO_IASSERT(bNormalizationResult);

    // The new placement: only the direction column of the rotation changes.
    dMatrix3 R;
    copyMatrix3(R, g->final_posr->R);
    // Rows are four values apart, so indices 2, 6 and 10 form column 2.
    R[2] = n[0];
    R[6] = n[1];
    R[10] = n[2];

    if (g->body) {
        // The placement record of a ray on a body is the body's own (or is
        // recomputed from it), so writing it would move the body or be lost
        // on the next step. Place the ray through its offset instead.
        dGeomSetOffsetWorldRotation(g, R);
        const dVector3 world = {px, py, pz, 0};
        dVector3 d, rel;
        // Takes the world start into the body's frame: subtract the body's position, then multiply
        // by the transposed rotation, which is its inverse. With an unrotated body at (1, 0, 0), a
        // start at (3, 0, 0) gives the offset (2, 0, 0).
        sub3(d, world, g->body->posr.pos);
        mulMatTVec3(rel, g->body->posr.R, d);
        dGeomSetOffsetPosition(g, rel[0], rel[1], rel[2]);
        return;
    }
    // Without a body the ray owns its placement, so it is written directly, and dGeomMoved follows
    // once position and rotation are both in place.
    set3(g->final_posr->pos, px, py, pz);
    copyMatrix3(g->final_posr->R, R);
    noteRotation(g, R);
    dGeomMoved(g);
}

void dGeomRayGet(dGeomID g, dVector3 start, dVector3 dir) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    ZARVO_ARG(start && dir);
    // The stored placement may be out of date, so it is refreshed before the start and direction
    // are read from it.
    g->recomputePosr();
    const dxRay* ray = static_cast<const dxRay*>(g);
    copy3(start, ray->start());
    start[3] = 0;
    ray->direction(dir);
}

void dGeomRaySetParams(dGeomID g, int FirstContact, int BackfaceCull) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    // Each option sets or clears its own bit and leaves the rest of gflags alone; any nonzero
    // argument counts as on. The bounds don't depend on these bits, so dGeomMoved is not called.
    g->gflags = FirstContact ? (g->gflags | RAY_FIRSTCONTACT) : (g->gflags & ~RAY_FIRSTCONTACT);
    g->gflags = BackfaceCull ? (g->gflags | RAY_BACKFACECULL) : (g->gflags & ~RAY_BACKFACECULL);
}

void dGeomRayGetParams(dGeomID g, int* FirstContact, int* BackfaceCull) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    ZARVO_ARG(FirstContact && BackfaceCull);
    *FirstContact = (g->gflags & RAY_FIRSTCONTACT) ? 1 : 0;
    *BackfaceCull = (g->gflags & RAY_BACKFACECULL) ? 1 : 0;
}

void dGeomRaySetClosestHit(dGeomID g, int closestHit) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    g->gflags = closestHit ? (g->gflags | RAY_CLOSEST_HIT) : (g->gflags & ~RAY_CLOSEST_HIT);
}

int dGeomRayGetClosestHit(dGeomID g) {
    ZARVO_UASSERT(g && g->type == dRayClass, "argument not a ray");
    // Reduces the masked bit to exactly 1 or 0, whatever its position in gflags.
    return (g->gflags & RAY_CLOSEST_HIT) ? 1 : 0;
}

// Expects the ray first and the plane second. With at most one contact to write, skip is checked
// but never used to step through the array.
int dCollideRayPlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxRay* ray = static_cast<const dxRay*>(o1);
    dVector3 dir;
    ray->direction(dir);
    if (!rayAgainstPlane(ray->start(), dir, ray->length, static_cast<const dxPlane*>(o2)->p,
                         contact))
        return 0;
    // Reached only on a hit; a miss returns before the contact is completed with the two geoms.
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideRayBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxRay* ray = static_cast<const dxRay*>(o1);
    dVector3 dir;
    ray->direction(dir);
    // The box goes in with its full side lengths, not the half sizes that the cylinder-box code
    // derives from the same field.
    if (!rayAgainstBox(ray->start(), dir, ray->length, o2->final_posr->pos, o2->final_posr->R,
                       static_cast<const dxBox*>(o2)->side, contact))
        return 0;
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideRaySphere(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dSphereClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    if (!ray_sphere_helper(static_cast<dxRay*>(o1), o2->final_posr->pos,
                           static_cast<const dxSphere*>(o2)->radius, contact, 0))
        return 0;
    finishContact(contact, o1, o2);
    return 1;
}
