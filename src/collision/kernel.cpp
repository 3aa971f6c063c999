// Geoms, their placement from bodies and offsets, user geom classes and the
// collision dispatcher with its table of pairwise colliders.
#include <cmath>
#include <cstring>
#include <zarvo/collision.h>
#include <zarvo/rotation.h>
#include <zarvo/space.h>
#include <zarvo/world.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "core/lifecycle.h"
#include "dynamics/world.h"
#include "math/vecmath.h"
#include "spaces/base.h"

using namespace zarvo;

namespace {

// colliders[class of o1][class of o2].
dColliderEntry colliders[dGeomNumClasses][dGeomNumClasses];
bool colliders_initialized = false;

dGeomClass user_classes[dMaxUserClasses];
int num_user_classes = 0;

const dVector3 OFFSET_POSITION_ZERO = {0, 0, 0, 0};
const dMatrix3 OFFSET_ROTATION_ZERO = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

inline bool isUserClass(int type) { return type >= dFirstUserClass && type <= dLastUserClass; }

inline dContactGeom* contactAt(dContactGeom* contact, int i, int skip) {
    return reinterpret_cast<dContactGeom*>(reinterpret_cast<char*>(contact) + std::ptrdiff_t(i) * skip);
}

inline bool parentLocked(const dxGeom* g) { return g->parent_space && g->parent_space->lock_count; }

} // namespace

void checkSpaceToJoin(dSpaceID space) {
    if (!space) return;
    ZARVO_UASSERT_IN(IS_SPACE(space->type), "argument not a space", "dSpaceAdd");
    ZARVO_UASSERT_IN(space->lock_count == 0, "invalid operation for locked space", "dSpaceAdd");
}

void warnIfNotRotation(const dxGeom* g, const dReal* R, const char* fname) {
    if (!isRotationFor(g, R))
        ZARVO_WARN_IN("rotation matrix is not orthonormal: collisions use it made orthonormal, "
                      "or none when it has no orientation",
                      fname);
}

namespace {

// The rotation dBodySetRotation would make of R: its rows made orthonormal in
// order, the third their cross product. False when R has no orientation to
// keep (its first two rows do not span a plane, or are not finite).
bool orthonormalized(dReal* out, const dReal* R) {
    dVector3 r0, r1, r2;
    copy3(r0, R);
    copy3(r1, R + 4);
    const dReal l0 = length3(r0);
    if (!(l0 > 0) || !std::isfinite(l0)) return false;
    scale3(r0, 1 / l0);
    const dReal l1 = length3(r1);
    addScaled3(r1, r0, -dot3(r0, r1));
    const dReal l1p = length3(r1);
    if (!(l1p > dReal(1e-6) * l1) || !std::isfinite(l1p)) return false;
    scale3(r1, 1 / l1p);
    cross3(r2, r0, r1);
    for (int i = 0; i < 3; ++i) {
        out[i] = r0[i];
        out[4 + i] = r1[i];
        out[8 + i] = r2[i];
    }
    out[3] = out[7] = out[11] = 0;
    return true;
}

// A geom of a host-defined class: its box, finer test and destructor are the
// class's callbacks, and it carries a zero-filled block of the class's size.
struct dxUserGeom : public dxGeom {
    void* user_data;
    int user_bytes;

    explicit dxUserGeom(int classnum) : dxGeom(nullptr, 1) {
        type = classnum;
        user_bytes = user_classes[classnum - dFirstUserClass].bytes;
        user_data = dAlloc(std::size_t(user_bytes));
        if (user_data && user_bytes > 0) std::memset(user_data, 0, std::size_t(user_bytes));
    }
    ~dxUserGeom() override {
        dGeomDtorFn* dtor = user_classes[type - dFirstUserClass].dtor;
        if (dtor) dtor(this);
        dFree(user_data, std::size_t(user_bytes));
    }
    void computeAABB() override { user_classes[type - dFirstUserClass].aabb(this, aabb); }
    int AABBTest(dxGeom* o, dReal box[6]) override {
        dAABBTestFn* test = user_classes[type - dFirstUserClass].aabb_test;
        return test ? test(this, o, box) : 1;
    }
};

// Running state of one space-against-geom collision.
struct SpaceGeomColliderData {
    int flags;
    dContactGeom* contact;
    int skip;
};

void space_geom_collider(void* data, dxGeom* o1, dxGeom* o2) {
    SpaceGeomColliderData* d = static_cast<SpaceGeomColliderData*>(data);
    if ((d->flags & NUMC_MASK) == 0) return;
    int n = dCollide(o1, o2, d->flags, d->contact, d->skip);
    d->contact = contactAt(d->contact, n, d->skip);
    d->flags -= n;
}

} // namespace

// ---------------------------------------------------------------------------
// Placement records

dxPosR* dAllocPosr() { return static_cast<dxPosR*>(dAlloc(sizeof(dxPosR))); }
void dFreePosr(dxPosR* posr) { dFree(posr, sizeof(dxPosR)); }

void dGeomCreateOffset(dxGeom* g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(g->body, "geom must be on a body");
    if (g->offset_posr) return;
    ZARVO_IASSERT(g->final_posr == &g->body->posr);
    g->final_posr = dAllocPosr();
    g->offset_posr = dAllocPosr();
    zero3(g->offset_posr->pos);
    g->offset_posr->pos[3] = 0;
    setIdentity3(g->offset_posr->R);
    g->gflags |= GEOM_POSR_BAD;
    g->gflags &= ~GEOM_ODD_ROTATION;
}


// ---------------------------------------------------------------------------
// dxGeom

dxGeom::dxGeom(dSpaceID space, int is_placeable)
    : type(-1), gflags(GEOM_DIRTY | GEOM_AABB_BAD | GEOM_ENABLED), data(nullptr), body(nullptr),
      body_next(nullptr), final_posr(nullptr), offset_posr(nullptr), next(nullptr), tome(nullptr),
      parent_space(nullptr), aabb{0, 0, 0, 0, 0, 0}, category_bits(0xffffffffu),
      collide_bits(0xffffffffu) {
    if (is_placeable) {
        gflags |= GEOM_PLACEABLE;
        final_posr = dAllocPosr();
        zero3(final_posr->pos);
        final_posr->pos[3] = 0;
        setIdentity3(final_posr->R);
    }
    // The one call from the geom base into the spaces (with dSpaceRemove and
    // dSpaceCollide2 below): a geom joins its space at birth, and a space is
    // itself a geom, so the two bases need each other.
    if (space) dSpaceAdd(space, this);
}

dxGeom::~dxGeom() {
    if (parent_space) dSpaceRemove(parent_space, this);
    if (isPlaceable() && (!body || offset_posr)) dFreePosr(final_posr);
    if (offset_posr) dFreePosr(offset_posr);
    bodyRemove();
}

int dxGeom::AABBTest(dxGeom*, dReal[6]) { return 1; }

void dxGeom::computePosr() {
    ZARVO_IASSERT(offset_posr);
    ZARVO_IASSERT(body);
    const dxPosR& b = body->posr;
    mulMatVec3(final_posr->pos, b.R, offset_posr->pos);
    add3(final_posr->pos, final_posr->pos, b.pos);
    final_posr->pos[3] = 0;
    mulMat3(final_posr->R, b.R, offset_posr->R);
}

unsigned dxGeom::getParentSpaceTLSKind() const { return parent_space ? parent_space->tls_kind : 0u; }

void dxGeom::bodyAdd(dBodyID b) {
    body_next = b->geom;
    body = b;
    b->geom = this;
}

void dxGeom::bodyRemove() {
    if (body) {
        for (dxGeom** link = &body->geom; *link; link = &(*link)->body_next) {
            if (*link == this) {
                *link = body_next;
                break;
            }
        }
    }
    body = nullptr;
    body_next = nullptr;
}

void getBodyPosr(const dxPosR& offset, const dxPosR& final_pos, dxPosR& body) {
    mulMat3T(body.R, final_pos.R, offset.R);
    dVector3 t;
    mulMatVec3(t, body.R, offset.pos);
    sub3(body.pos, final_pos.pos, t);
    body.pos[3] = 0;
}

void getWorldOffsetPosr(const dxPosR& body, const dxPosR& world, dxPosR& offset) {
    mulMatT3(offset.R, body.R, world.R);
    dVector3 d;
    sub3(d, world.pos, body.pos);
    mulMatTVec3(offset.pos, body.R, d);
    offset.pos[3] = 0;
}

// ---------------------------------------------------------------------------
// The collider table

void setCollider(int i, int j, dColliderFn* fn) {
    if (!colliders[i][j].fn) {
        colliders[i][j].fn = fn;
        colliders[i][j].reverse = 0;
    }
    if (!colliders[j][i].fn) {
        colliders[j][i].fn = fn;
        colliders[j][i].reverse = 1;
    }
}

void setAllColliders(int i, dColliderFn* fn) {
    for (int j = 0; j < dGeomNumClasses; ++j) setCollider(i, j, fn);
}

void dInitColliders(void (*registerBuiltins)()) {
    ZARVO_IASSERT(!colliders_initialized);
    colliders_initialized = true;
    std::memset(colliders, 0, sizeof(colliders));
    registerBuiltins();
    // A class registered before initialization would otherwise have lost its
    // colliders when the table was cleared.
    for (int k = 0; k < num_user_classes; ++k)
        setAllColliders(dFirstUserClass + k, &dCollideUserGeomWithGeom);
}

void dFinitColliders() { colliders_initialized = false; }

// Placements are plain allocations, so there is no cache to clear.
void dClearPosrCache() {}

void dFinitUserClasses() { num_user_classes = 0; }

void dSetColliderOverride(int i, int j, dColliderFn* fn) {
    ZARVO_IASSERT(colliders_initialized);
    ZARVO_ARG(unsigned(i) < unsigned(dGeomNumClasses) && unsigned(j) < unsigned(dGeomNumClasses));
    colliders[i][j].fn = fn;
    colliders[i][j].reverse = 0;
    colliders[j][i].fn = fn;
    colliders[j][i].reverse = 1;
}

namespace {

// Whether the colliders can take g's placement as it is.
bool hasProperRotation(const dxGeom* g) {
    return !g->final_posr || isRotationFor(g, g->final_posr->R);
}

// g's placement with its rotation made proper: orthonormal, or for a ray its
// direction made of unit length. False when there is no orientation to keep.
bool properPlacement(const dxGeom* g, dxPosR& out) {
    const dxPosR* posr = g->final_posr;
    copy4(out.pos, posr->pos);
    if (g->type != dRayClass) return orthonormalized(out.R, posr->R);
    copyMatrix3(out.R, posr->R);
    const dReal l = std::sqrt(out.R[2] * out.R[2] + out.R[6] * out.R[6] + out.R[10] * out.R[10]);
    if (!(l > 0) || !std::isfinite(l)) return false;
    for (int i = 2; i < 12; i += 4)
        out.R[i] /= l;
    return true;
}

// The pair's collider, called in its registered order; for a reversed entry
// the contacts are turned back to the order asked for.
inline int runCollider(const dColliderEntry& ce, dxGeom* o1, dxGeom* o2, int flags,
                       dContactGeom* contact, int skip) {
    if (!ce.reverse) return ce.fn(o1, o2, flags, contact, skip);

    int n = ce.fn(o2, o1, flags, contact, skip);
    for (int i = 0; i < n; ++i) {
        dContactGeom* c = contactAt(contact, i, skip);
        negate3(c->normal);
        dxGeom* tg = c->g1;
        c->g1 = c->g2;
        c->g2 = tg;
        int ts = c->side1;
        c->side1 = c->side2;
        c->side2 = ts;
    }
    return n;
}

// The pair collided with each geom whose rotation is no rotation given a
// placement record of the call's own, its rotation made proper; none when a
// geom has no orientation to keep.
int collideWithOddRotations(const dColliderEntry& ce, dxGeom* o1, dxGeom* o2, int flags,
                            dContactGeom* contact, int skip) {
    dxPosR* const posr1 = o1->final_posr;
    dxPosR* const posr2 = o2->final_posr;
    dxPosR proper1, proper2;
    if (!hasProperRotation(o1)) {
        if (!properPlacement(o1, proper1)) return 0;
        o1->final_posr = &proper1;
    }
    if (!hasProperRotation(o2)) {
        if (!properPlacement(o2, proper2)) {
            o1->final_posr = posr1;
            return 0;
        }
        o2->final_posr = &proper2;
    }
    const int n = runCollider(ce, o1, o2, flags, contact, skip);
    o1->final_posr = posr1;
    o2->final_posr = posr2;
    return n;
}

} // namespace

int dCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_ARG(o1 && o2 && contact);
    ZARVO_UASSERT(colliders_initialized,
                  "Please call ZARVO initialization (dInitZARVO() or similar) before using the library");
    ZARVO_UASSERT(unsigned(o1->type) < unsigned(dGeomNumClasses), "bad o1 class number");
    ZARVO_UASSERT(unsigned(o2->type) < unsigned(dGeomNumClasses), "bad o2 class number");
    ZARVO_UASSERT((flags & NUMC_MASK) != 0, "no contacts requested");

    if (o1 == o2) return 0;
    if (o1->body == o2->body && o1->body) return 0;

    o1->recomputePosr();
    o2->recomputePosr();

    const dColliderEntry& ce = colliders[o1->type][o2->type];
    if (!ce.fn) return 0;
    // Any matrix may be set as a geom's rotation, but the colliders take it
    // for a rotation: one that is not (all zeros, sheared or scaled) is made
    // orthonormal for the call, in a placement record of the call's own, and
    // a geom with no orientation at all touches nothing. Only geoms whose
    // setters met such a matrix are looked at.
    if (__builtin_expect((o1->gflags | o2->gflags) & GEOM_ODD_ROTATION, 0))
        return collideWithOddRotations(ce, o1, o2, flags, contact, skip);
    return runCollider(ce, o1, o2, flags, contact, skip);
}

int dCollideSpaceGeom(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    SpaceGeomColliderData data = {flags, contact, skip};
    dSpaceCollide2(o1, o2, &data, &space_geom_collider);
    return (flags & NUMC_MASK) - (data.flags & NUMC_MASK);
}

// ---------------------------------------------------------------------------
// User classes

int dCollideUserGeomWithGeom(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    const int t1 = o1->type, t2 = o2->type;
    dColliderFn* fn = user_classes[t1 - dFirstUserClass].collider(t2);
    int reverse = 0;
    if (!fn && isUserClass(t2)) {
        fn = user_classes[t2 - dFirstUserClass].collider(t1);
        reverse = 1;
    }
    // Stored even when null, so an unsupported pair is asked only once.
    colliders[t1][t2].fn = fn;
    colliders[t1][t2].reverse = reverse;
    colliders[t2][t1].fn = fn;
    colliders[t2][t1].reverse = !reverse;
    return dCollide(o1, o2, flags, contact, skip);
}

int dCreateGeomClass(const dGeomClass* c) {
    ZARVO_UASSERT(c && c->bytes >= 0 && c->collider && c->aabb, "bad geom class");
    if (num_user_classes >= dMaxUserClasses)
        dDebug(0, "too many user classes, you must increase the limit and recompile ZARVO");
    user_classes[num_user_classes] = *c;
    const int classnum = num_user_classes + dFirstUserClass;
    setAllColliders(classnum, &dCollideUserGeomWithGeom);
    num_user_classes++;
    return classnum;
}

dGeomID dCreateGeom(int classnum) {
    // Only registered classes have the callbacks a geom needs.
    ZARVO_UASSERT(classnum >= dFirstUserClass && classnum <= dLastUserClass &&
                      classnum < dFirstUserClass + num_user_classes,
                  "not a custom class");
    return new dxUserGeom(classnum);
}

void* dGeomGetClassData(dGeomID g) {
    ZARVO_UASSERT(g && isUserClass(g->type), "not a custom class");
    return static_cast<dxUserGeom*>(g)->user_data;
}

// ---------------------------------------------------------------------------
// Identity and bookkeeping

void dGeomDestroy(dGeomID g) {
    ZARVO_ARG(g);
    delete g;
}

void dGeomSetData(dGeomID g, void* data) {
    ZARVO_ARG(g);
    g->data = data;
}

void* dGeomGetData(dGeomID g) {
    ZARVO_ARG(g);
    return g->data;
}

int dGeomGetClass(dGeomID g) {
    ZARVO_ARG(g);
    return g->type;
}

int dGeomIsSpace(dGeomID g) {
    ZARVO_ARG(g);
    return IS_SPACE(g->type) ? 1 : 0;
}

int dGeomIsPlaceable(dGeomID g) {
    ZARVO_ARG(g);
    return g->isPlaceable() ? 1 : 0;
}

dSpaceID dGeomGetSpace(dGeomID g) {
    ZARVO_ARG(g);
    return g->parent_space;
}

dBodyID dGeomGetBody(dGeomID g) {
    ZARVO_ARG(g);
    return g->body;
}

dGeomID dGeomGetBodyNext(dGeomID geom) { return geom->body_next; }

void dGeomSetCategoryBits(dGeomID g, unsigned int bits) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    g->category_bits = bits;
}

void dGeomSetCollideBits(dGeomID g, unsigned int bits) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");
    g->collide_bits = bits;
}

unsigned int dGeomGetCategoryBits(dGeomID g) {
    ZARVO_ARG(g);
    return g->category_bits;
}

unsigned int dGeomGetCollideBits(dGeomID g) {
    ZARVO_ARG(g);
    return g->collide_bits;
}

void dGeomEnable(dGeomID g) {
    ZARVO_ARG(g);
    g->gflags |= GEOM_ENABLED;
}

void dGeomDisable(dGeomID g) {
    ZARVO_ARG(g);
    g->gflags &= ~GEOM_ENABLED;
}

int dGeomIsEnabled(dGeomID g) {
    ZARVO_ARG(g);
    return (g->gflags & GEOM_ENABLED) != 0;
}

void dGeomGetAABB(dGeomID g, dReal aabb[6]) {
    ZARVO_ARG(g && aabb);
    g->recomputeAABB();
    std::memcpy(aabb, g->aabb, 6 * sizeof(dReal));
}

void dGeomMoved(dGeomID geom) {
    ZARVO_ARG(geom);
    if (geom->offset_posr) geom->gflags |= GEOM_POSR_BAD;

    // Clean geoms become dirty bottom-up; each space moves the newly dirty
    // member to the front of its list, keeping dirty members first.
    dxGeom* g = geom;
    while (g->parent_space && !(g->gflags & GEOM_DIRTY)) {
        ZARVO_UASSERT(g->parent_space->lock_count == 0, "invalid operation for locked space");
        g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
        g->parent_space->dirty(g);
        g = g->parent_space;
    }
    // The rest of the way up is dirty already, but every enclosing box must
    // still be recomputed.
    while (g) {
        if (g->parent_space)
            ZARVO_UASSERT(g->parent_space->lock_count == 0, "invalid operation for locked space");
        g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
        g = g->parent_space;
    }
}

// ---------------------------------------------------------------------------
// Placement

void dGeomSetBody(dGeomID g, dBodyID b) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(!b || g->isPlaceable(), "geom must be placeable");
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space");

    if (b) {
        if (!g->body) dFreePosr(g->final_posr);
        if (g->body != b) {
            if (g->offset_posr) {
                // An offset belongs to the old body: dropped with it.
                dFreePosr(g->offset_posr);
                g->offset_posr = nullptr;
                if (g->body) dFreePosr(g->final_posr);
                g->gflags &= ~GEOM_POSR_BAD;
            }
            g->final_posr = &b->posr;
            g->gflags &= ~GEOM_ODD_ROTATION; // the body's rotation now
            g->bodyRemove();
            g->bodyAdd(b);
        }
        dGeomMoved(g);
    } else if (g->body) {
        if (g->offset_posr) {
            g->recomputePosr();
            dFreePosr(g->offset_posr);
            g->offset_posr = nullptr;
        } else {
            // Keep the body's last placement as the geom's own.
            dxPosR* own = dAllocPosr();
            copy4(own->pos, g->body->posr.pos);
            copyMatrix3(own->R, g->body->posr.R);
            g->final_posr = own;
            g->gflags &= ~GEOM_ODD_ROTATION;
        }
        g->bodyRemove();
    }
}

const dReal* dGeomGetPosition(dGeomID g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    g->recomputePosr();
    return g->final_posr->pos;
}

void dGeomCopyPosition(dGeomID g, dVector3 pos) {
    ZARVO_ARG(g && pos);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    g->recomputePosr();
    copy3(pos, g->final_posr->pos);
}

const dReal* dGeomGetRotation(dGeomID g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    g->recomputePosr();
    return g->final_posr->R;
}

void dGeomCopyRotation(dGeomID g, dMatrix3 R) {
    ZARVO_ARG(g && R);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    g->recomputePosr();
    const dReal* src = g->final_posr->R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[4 * r + c] = src[4 * r + c];
}

void dGeomGetQuaternion(dGeomID g, dQuaternion quat) {
    ZARVO_ARG(g && quat);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    if (g->body && !g->offset_posr) {
        copy4(quat, g->body->q);
    } else {
        g->recomputePosr();
        dQfromR(quat, g->final_posr->R);
    }
}

// ---------------------------------------------------------------------------
// Offsets

#define ZARVO_OFFSET_CHECKS(g)                                                                     \
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");                                     \
    ZARVO_UASSERT(g->body, "geom must be on a body");                                              \
    ZARVO_UASSERT(!parentLocked(g), "invalid operation for geom in locked space")

void dGeomSetOffsetPosition(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_ARG(g);
    ZARVO_OFFSET_CHECKS(g);
    dGeomCreateOffset(g);
    set3(g->offset_posr->pos, x, y, z);
    dGeomMoved(g);
}

void dGeomSetOffsetRotation(dGeomID g, const dMatrix3 R) {
    ZARVO_ARG(g && R);
    ZARVO_OFFSET_CHECKS(g);
    warnIfNotRotation(g, R, __func__);
    dGeomCreateOffset(g);
    copyMatrix3(g->offset_posr->R, R);
    noteRotation(g, R);
    dGeomMoved(g);
}

void dGeomSetOffsetQuaternion(dGeomID g, const dQuaternion quat) {
    ZARVO_ARG(g && quat);
    ZARVO_OFFSET_CHECKS(g);
    dGeomCreateOffset(g);
    dRfromQ(g->offset_posr->R, quat);
    noteRotation(g, g->offset_posr->R);
    dGeomMoved(g);
}

namespace {
// Sets the offset so that the geom gets world rotation R at its current world
// position.
void setOffsetWorldRotation(dxGeom* g, const dReal* R) {
    dGeomCreateOffset(g);
    g->recomputePosr();
    dxPosR new_final;
    copy4(new_final.pos, g->final_posr->pos);
    copyMatrix3(new_final.R, R);
    getWorldOffsetPosr(g->body->posr, new_final, *g->offset_posr);
    noteRotation(g, g->offset_posr->R);
    dGeomMoved(g);
}
} // namespace

void dGeomSetOffsetWorldRotation(dGeomID g, const dMatrix3 R) {
    ZARVO_ARG(g && R);
    ZARVO_OFFSET_CHECKS(g);
    warnIfNotRotation(g, R, __func__);
    setOffsetWorldRotation(g, R);
}

void dGeomSetOffsetWorldQuaternion(dGeomID g, const dQuaternion quat) {
    ZARVO_ARG(g && quat);
    ZARVO_OFFSET_CHECKS(g);
    dMatrix3 R;
    dRfromQ(R, quat);
    setOffsetWorldRotation(g, R);
}

void dGeomClearOffset(dGeomID g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->isPlaceable(), "geom must be placeable");
    if (!g->offset_posr) return;
    ZARVO_IASSERT(g->body);
    dFreePosr(g->offset_posr);
    g->offset_posr = nullptr;
    dFreePosr(g->final_posr);
    g->final_posr = &g->body->posr;
    g->gflags &= ~(GEOM_POSR_BAD | GEOM_ODD_ROTATION);
    dGeomMoved(g);
}

int dGeomIsOffset(dGeomID g) {
    ZARVO_ARG(g);
    return g->offset_posr != nullptr;
}

const dReal* dGeomGetOffsetPosition(dGeomID g) {
    ZARVO_ARG(g);
    return g->offset_posr ? g->offset_posr->pos : OFFSET_POSITION_ZERO;
}

void dGeomCopyOffsetPosition(dGeomID g, dVector3 pos) {
    ZARVO_ARG(g && pos);
    if (g->offset_posr)
        copy3(pos, g->offset_posr->pos);
    else
        zero3(pos);
}

const dReal* dGeomGetOffsetRotation(dGeomID g) {
    ZARVO_ARG(g);
    return g->offset_posr ? g->offset_posr->R : OFFSET_ROTATION_ZERO;
}

void dGeomCopyOffsetRotation(dGeomID g, dMatrix3 R) {
    ZARVO_ARG(g && R);
    const dReal* src = g->offset_posr ? g->offset_posr->R : OFFSET_ROTATION_ZERO;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[4 * r + c] = src[4 * r + c];
}

void dGeomGetOffsetQuaternion(dGeomID g, dQuaternion result) {
    ZARVO_ARG(g && result);
    if (g->offset_posr) {
        dQfromR(result, g->offset_posr->R);
    } else {
        result[0] = 1;
        result[1] = result[2] = result[3] = 0;
    }
}
