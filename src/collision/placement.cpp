// Placement setters of geoms on bodies: they move the body, which marks its
// geoms moved, so the geom lands where it was asked to be.
#include <zarvo/collision.h>
#include <zarvo/rotation.h>
#include <zarvo/world.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "dynamics/world.h"
#include "math/vecmath.h"
#include "spaces/base.h"

using namespace zarvo;

namespace {
inline bool parentLocked(const dxGeom* g) { return g->parent_space && g->parent_space->lock_count; }
} // namespace

void dGeomSetPosition(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    if (g->offset_posr) {
        // Move the body so that, with the offset, the geom lands at (x, y, z).
        dVector3 world_offset;
        mulMatVec3(world_offset, g->body->posr.R, g->offset_posr->pos);
        dBodySetPosition(g->body, x - world_offset[0], y - world_offset[1], z - world_offset[2]);
    } else if (g->body) {
        dBodySetPosition(g->body, x, y, z);
    } else {
        set3(g->final_posr->pos, x, y, z);
        dGeomMoved(g);
    }
}

namespace {
// Places the body of an offset geom so that the geom gets rotation R at its
// current world position.
void setOffsetGeomRotation(dxGeom* g, const dReal* R) {
    g->recomputePosr();
    dxPosR new_final;
    copy4(new_final.pos, g->final_posr->pos);
    copyMatrix3(new_final.R, R);
    dxPosR new_body;
    getBodyPosr(*g->offset_posr, new_final, new_body);
    dBodySetRotation(g->body, new_body.R);
    dBodySetPosition(g->body, new_body.pos[0], new_body.pos[1], new_body.pos[2]);
}
} // namespace

void dGeomSetRotation(dGeomID g, const dMatrix3 R) {
    ZARVO_ARG(g && R);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    warnIfNotRotation(g, R, __func__);
    if (g->offset_posr) {
        setOffsetGeomRotation(g, R);
    } else if (g->body) {
        dBodySetRotation(g->body, R);
    } else {
        copyMatrix3(g->final_posr->R, R);
        noteRotation(g, R);
        dGeomMoved(g);
    }
}

void dGeomSetQuaternion(dGeomID g, const dQuaternion quat) {
    ZARVO_ARG(g && quat);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    if (g->offset_posr) {
        dMatrix3 R;
        dRfromQ(R, quat);
        setOffsetGeomRotation(g, R);
    } else if (g->body) {
        dBodySetQuaternion(g->body, quat);
    } else {
        dRfromQ(g->final_posr->R, quat);
        noteRotation(g, g->final_posr->R);
        dGeomMoved(g);
    }
}

void dGeomSetOffsetWorldPosition(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(g->body, "geom must be on a body");
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    dGeomCreateOffset(g);
    dBodyGetPosRelPoint(g->body, x, y, z, g->offset_posr->pos);
    g->offset_posr->pos[3] = 0;
    dGeomMoved(g);
}

