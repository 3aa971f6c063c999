// The box geom and its colliders against boxes and planes.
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

dxBox::dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz) : dxGeom(space, 1) {
    ZARVO_ARG(lx >= 0 && ly >= 0 && lz >= 0);
    type = dBoxClass;
    set3(side, lx, ly, lz);
    side[3] = 0;
    updateZeroSizedFlag(lx == 0 || ly == 0 || lz == 0);
}

// Along world axis k the box reaches half of the sides' projections on k.
void dxBox::computeAABB() {
    const dReal* R = final_posr->R;
    const dReal* pos = final_posr->pos;
    for (int k = 0; k < 3; ++k) {
        const dReal ext =
            dReal(0.5) * (std::fabs(side[0] * R[4 * k]) + std::fabs(side[1] * R[4 * k + 1]) +
                          std::fabs(side[2] * R[4 * k + 2]));
        aabb[2 * k] = pos[k] - ext;
        aabb[2 * k + 1] = pos[k] + ext;
    }
}

dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz) {
    ZARVO_UASSERT_IN(lx >= 0 && ly >= 0 && lz >= 0, "Bad argument(s)", "dxBox");
    checkSpaceToJoin(space);
    return new dxBox(space, lx, ly, lz);
}

void dGeomBoxSetLengths(dGeomID g, dReal lx, dReal ly, dReal lz) {
    ZARVO_UASSERT(g && g->type == dBoxClass, "argument not a box");
    ZARVO_ARG(lx >= 0 && ly >= 0 && lz >= 0);
    dxBox* b = static_cast<dxBox*>(g);
    set3(b->side, lx, ly, lz);
    b->updateZeroSizedFlag(lx == 0 || ly == 0 || lz == 0);
    dGeomMoved(g);
}

void dGeomBoxGetLengths(dGeomID g, dVector3 result) {
    ZARVO_UASSERT(g && g->type == dBoxClass, "argument not a box");
    ZARVO_ARG(result);
    copy3(result, static_cast<dxBox*>(g)->side);
}

// Inside (or on) the box: the distance to the nearest face. Outside: minus the
// distance to the box, so the depth is continuous across the surface and
// agrees with the sphere's and the plane's.
dReal dGeomBoxPointDepth(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(g && g->type == dBoxClass, "argument not a box");
    g->recomputePosr();
    const dxBox* b = static_cast<const dxBox*>(g);
    const dVector3 p = {x, y, z, 0};
    dVector3 d, q;
    sub3(d, p, g->final_posr->pos);
    mulMatTVec3(q, g->final_posr->R, d);

    dReal inside = dInfinity; // least distance to a face, while inside
    dReal outside2 = 0;       // squared distance to the box, once outside
    for (int i = 0; i < 3; ++i) {
        const dReal h = dReal(0.5) * b->side[i];
        const dReal excess = std::fabs(q[i]) - h;
        if (excess > 0)
            outside2 += excess * excess;
        else
            inside = std::fmin(inside, -excess);
    }
    if (outside2 > 0) return -std::sqrt(outside2);
    return inside;
}

int dCollideBoxBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dBoxClass);
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxBox* b1 = static_cast<const dxBox*>(o1);
    const dxBox* b2 = static_cast<const dxBox*>(o2);
    dVector3 normal;
    dReal depth;
    int code;
    const int num =
        boxBox(o1->final_posr->pos, o1->final_posr->R, b1->side, o2->final_posr->pos,
               o2->final_posr->R, b2->side, normal, &depth, &code, flags, contact, skip);
    // The box-box normal points from box 1 toward box 2; contacts want it
    // toward o1.
    for (int i = 0; i < num; ++i) {
        dContactGeom* c = contactAt(contact, i, skip);
        scaled3(c->normal, normal, -1);
        finishContact(c, o1, o2);
    }
    return num;
}

int dCollideBoxPlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dBoxClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const int num =
        boxAgainstPlane(o1->final_posr->pos, o1->final_posr->R, static_cast<const dxBox*>(o1)->side,
                        static_cast<const dxPlane*>(o2)->p, flags, contact, skip);
    for (int i = 0; i < num; ++i)
        finishContact(contactAt(contact, i, skip), o1, o2);
    return num;
}
