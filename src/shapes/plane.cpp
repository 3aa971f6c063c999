// The plane geom: an unbounded half-space, not placeable.
#include <cmath>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"

using namespace zarvo;

namespace {

// Colliders rely on a unit normal; a zero normal has no direction at all, so
// it becomes the plane x = 0.
void makeUnitNormal(dReal p[4]) {
    const dReal l = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (l > 0) {
        const dReal inv = 1 / std::sqrt(l);
        for (int i = 0; i < 4; ++i)
            p[i] *= inv;
    } else {
        p[0] = 1;
        p[1] = p[2] = p[3] = 0;
    }
}

} // namespace

dxPlane::dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) : dxGeom(space, 0) {
    type = dPlaneClass;
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    makeUnitNormal(p);
}

// Unbounded, except that a plane with an axis-aligned normal bounds its solid
// side along that axis.
void dxPlane::computeAABB() {
    for (int i = 0; i < 3; ++i) {
        aabb[2 * i] = -dInfinity;
        aabb[2 * i + 1] = dInfinity;
    }
    int axis = -1;
    if (p[1] == 0 && p[2] == 0)
        axis = 0;
    else if (p[0] == 0 && p[2] == 0)
        axis = 1;
    else if (p[0] == 0 && p[1] == 0)
        axis = 2;
    if (axis < 0) return;
    if (p[axis] > 0)
        aabb[2 * axis + 1] = p[3];
    else
        aabb[2 * axis] = -p[3];
}

dGeomID dCreatePlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) {
    checkSpaceToJoin(space);
    return new dxPlane(space, a, b, c, d);
}

void dGeomPlaneSetParams(dGeomID g, dReal a, dReal b, dReal c, dReal d) {
    ZARVO_UASSERT(g && g->type == dPlaneClass, "argument not a plane");
    dxPlane* plane = static_cast<dxPlane*>(g);
    plane->p[0] = a;
    plane->p[1] = b;
    plane->p[2] = c;
    plane->p[3] = d;
    makeUnitNormal(plane->p);
    dGeomMoved(g);
}

void dGeomPlaneGetParams(dGeomID g, dVector4 result) {
    ZARVO_UASSERT(g && g->type == dPlaneClass, "argument not a plane");
    ZARVO_ARG(result);
    copy4(result, static_cast<dxPlane*>(g)->p);
}

dReal dGeomPlanePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(g && g->type == dPlaneClass, "argument not a plane");
    const dReal* p = static_cast<dxPlane*>(g)->p;
    return p[3] - p[0] * x - p[1] * y - p[2] * z;
}
