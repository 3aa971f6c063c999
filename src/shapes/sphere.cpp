// The sphere geom and its colliders against spheres, boxes and planes.
#include <cmath>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>

#include "collision/colliders.h"
#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"

using namespace zarvo;

// The base constructor receives the space before type and radius are set here. A radius of 0 is
// allowed and recorded in the zero-size flag, which keeps the geom out of collision pairs.
dxSphere::dxSphere(dSpaceID space, dReal r) : dxGeom(space, 1) {
    ZARVO_ARG(r >= 0);
    type = dSphereClass;
    radius = r;
    updateZeroSizedFlag(r == 0);
}

// Rotation cannot change a sphere's extent, so the box is the centre plus and minus the radius,
// stored as a low and high pair per axis: centre x 2 with radius 0.5 gives aabb[0] = 1.5 and
// aabb[1] = 2.5.
void dxSphere::computeAABB() {
    const dReal* c = final_posr->pos;
    for (int i = 0; i < 3; ++i) {
        aabb[2 * i] = c[i] - radius;
        aabb[2 * i + 1] = c[i] + radius;
    }
}

dGeomID dCreateSphere(dSpaceID space, dReal radius) {
    // Both checks come before the allocation, so nothing has been built yet when one of them
    // reports.
    ZARVO_UASSERT_IN(radius >= 0, "Bad argument(s)", "dxSphere");
    checkSpaceToJoin(space);
    return new dxSphere(space, radius);
}

void dGeomSphereSetRadius(dGeomID g, dReal radius) {
    ZARVO_UASSERT(g && g->type == dSphereClass, "argument not a sphere");
    ZARVO_ARG(radius >= 0);
    dxSphere* s = static_cast<dxSphere*>(g);
    s->radius = radius;
    // The flag has to follow the radius in both directions: a sphere grown from 0 to 1 would
    // otherwise stay excluded from collision.
    s->updateZeroSizedFlag(radius == 0);
    // The box depends on the radius, so a resize is announced like a move.
    dGeomMoved(g);
}

dReal dGeomSphereGetRadius(dGeomID g) {
    ZARVO_UASSERT(g && g->type == dSphereClass, "argument not a sphere");
    return static_cast<dxSphere*>(g)->radius;
}

// Positive inside, 0 on the surface and negative outside: with radius 2, a point 0.5 from the
// centre gives 1.5 and a point 3 away gives -1.
dReal dGeomSpherePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(g && g->type == dSphereClass, "argument not a sphere");
    // final_posr is read directly below, so it is brought up to date first.
    g->recomputePosr();
    const dVector3 p = {x, y, z, 0};
    return static_cast<dxSphere*>(g)->radius - distance3(p, g->final_posr->pos);
}

// Two spheres give at most one contact, so the contact limit in flags and the stride in skip are
// merely asserted.
int dCollideSphereSphere(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dSphereClass);
    ZARVO_IASSERT(o2->type == dSphereClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxSphere* s1 = static_cast<const dxSphere*>(o1);
    const dxSphere* s2 = static_cast<const dxSphere*>(o2);
    if (!dCollideSpheres(o1->final_posr->pos, s1->radius, o2->final_posr->pos, s2->radius, contact))
        return 0;
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideSpherePlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dSphereClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxSphere* sphere = static_cast<const dxSphere*>(o1);
    const dxPlane* plane = static_cast<const dxPlane*>(o2);
    if (!sphereAgainstPlane(o1->final_posr->pos, sphere->radius, plane->p, contact)) return 0;
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideSphereBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dSphereClass);
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxSphere* sphere = static_cast<const dxSphere*>(o1);
    const dxBox* box = static_cast<const dxBox*>(o2);
    // side holds full edge lengths, not halves, and is handed over unchanged.
    if (!sphereAgainstBox(o1->final_posr->pos, sphere->radius, o2->final_posr->pos,
                          o2->final_posr->R, box->side, contact))
        return 0;
    finishContact(contact, o1, o2);
    return 1;
}
