// The geom transform: a placeable geom that wraps one other geom, whose own
// position and rotation are then read relative to the transform. Several
// shapes can so sit on one body at fixed relative placements. The wrapped
// geom belongs to no space and no body; for the length of a box computation
// or a collision it is lent the transform's world placement and body.
#include <zarvo/collision.h>
#include <zarvo/shapes.h>

#include "collision/colliders.h"
#include "collision/kernel.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "spaces/base.h"

using namespace zarvo;

namespace {

struct dxGeomTransform : public dxGeom {
    dxGeom* obj = nullptr; // the wrapped geom, or null
    int cleanup = 0;       // nonzero: obj is destroyed when replaced or with the transform
    int infomode = 0;      // nonzero: contacts name the transform as g1, else obj
    dxPosR transform_posr; // obj's world placement: the transform's composed with obj's own

    explicit dxGeomTransform(dSpaceID space) : dxGeom(space, 1) {
        type = dGeomTransformClass;
        zero3(transform_posr.pos);
        transform_posr.pos[3] = 0;
        setIdentity3(transform_posr.R);
    }
    ~dxGeomTransform() override {
        if (obj && cleanup) delete obj;
    }

    void computeAABB() override;
    void computeFinalTx();
};

// Lends obj a world placement and a body and gives its own back on scope
// exit, also when a report handler unwinds out of the collider. A geom
// without a placement of its own (a plane, a space) keeps its null record.
class Lend {
  public:
    Lend(dxGeom* obj, dxPosR* posr, dBodyID body) : obj_(obj), posr_(obj->final_posr), body_(obj->body) {
        if (obj->isPlaceable()) obj->final_posr = posr;
        obj->body = body;
    }
    ~Lend() {
        obj_->final_posr = posr_;
        obj_->body = body_;
    }
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

  private:
    dxGeom* obj_;
    dxPosR* posr_;
    dBodyID body_;
};

void dxGeomTransform::computeFinalTx() {
    const dxPosR* rel = obj->final_posr;
    if (!rel) {
        // Nothing to compose: obj sits at the transform's own placement.
        copy4(transform_posr.pos, final_posr->pos);
        copyMatrix3(transform_posr.R, final_posr->R);
        return;
    }
    mulMatVec3(transform_posr.pos, final_posr->R, rel->pos);
    add3(transform_posr.pos, transform_posr.pos, final_posr->pos);
    transform_posr.pos[3] = 0;
    mulMat3(transform_posr.R, final_posr->R, rel->R);
}

void dxGeomTransform::computeAABB() {
    if (!obj) {
        for (dReal& v : aabb) v = 0;
        return;
    }
    computeFinalTx();
    {
        Lend lend(obj, &transform_posr, obj->body);
        obj->computeAABB();
    }
    for (int k = 0; k < 6; ++k) aabb[k] = obj->aabb[k];
}

// True if `obj` is `g` or wraps it at any depth: such a geom would collide
// and box itself without end.
bool wraps(const dxGeom* obj, const dxGeom* g) {
    for (const dxGeom* o = obj; o; o = o->type == dGeomTransformClass
                                          ? static_cast<const dxGeomTransform*>(o)->obj
                                          : nullptr)
        if (o == g) return true;
    return false;
}

#define ZARVO_CHECK_TRANSFORM(g)                                                                   \
    ZARVO_UASSERT(g && g->type == dGeomTransformClass, "argument not a geom transform")

} // namespace

int dCollideTransform(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dGeomTransformClass);
    dxGeomTransform* tr = static_cast<dxGeomTransform*>(o1);
    dxGeom* obj = tr->obj;
    if (!obj) return 0;
    ZARVO_UASSERT(obj->parent_space == nullptr, "GeomTransform encapsulated object must not be in a space");
    ZARVO_UASSERT(obj->body == nullptr, "GeomTransform encapsulated object must not be attached to a body");

    // Composed afresh: the placement kept from the last box would be stale if
    // obj was moved within the transform since.
    tr->computeFinalTx();

    int n;
    {
        Lend lend(obj, &tr->transform_posr, o1->body);
        n = dCollide(obj, o2, flags, contact, skip);
    }
    if (tr->infomode) {
        char* p = reinterpret_cast<char*>(contact);
        for (int i = 0; i < n; ++i, p += skip) reinterpret_cast<dContactGeom*>(p)->g1 = o1;
    }
    return n;
}

dGeomID dCreateGeomTransform(dSpaceID space) {
    checkSpaceToJoin(space);
    return new dxGeomTransform(space);
}

void dGeomTransformSetGeom(dGeomID g, dGeomID obj) {
    ZARVO_CHECK_TRANSFORM(g);
    dxGeomTransform* tr = static_cast<dxGeomTransform*>(g);
    // Setting the geom already held keeps it (and alive, whatever the cleanup mode).
    if (obj == tr->obj) return;
    ZARVO_ARG(!wraps(obj, g));
    // The transform's box changes with its contents, as with any shape setter.
    ZARVO_UASSERT(!(g->parent_space && g->parent_space->lock_count),
                  "invalid operation for geom in locked space");
    if (tr->obj && tr->cleanup) delete tr->obj;
    tr->obj = obj;
    dGeomMoved(g);
}

dGeomID dGeomTransformGetGeom(dGeomID g) {
    ZARVO_CHECK_TRANSFORM(g);
    return static_cast<dxGeomTransform*>(g)->obj;
}

void dGeomTransformSetCleanup(dGeomID g, int mode) {
    ZARVO_CHECK_TRANSFORM(g);
    static_cast<dxGeomTransform*>(g)->cleanup = mode;
}

int dGeomTransformGetCleanup(dGeomID g) {
    ZARVO_CHECK_TRANSFORM(g);
    return static_cast<dxGeomTransform*>(g)->cleanup;
}

void dGeomTransformSetInfo(dGeomID g, int mode) {
    ZARVO_CHECK_TRANSFORM(g);
    static_cast<dxGeomTransform*>(g)->infomode = mode;
}

int dGeomTransformGetInfo(dGeomID g) {
    ZARVO_CHECK_TRANSFORM(g);
    return static_cast<dxGeomTransform*>(g)->infomode;
}
