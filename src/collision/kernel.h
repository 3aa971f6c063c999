// The geom base record, geom flags, the collider table and its registration.
//
// Every shape class derives from dxGeom, sets `type` in its constructor and
// overrides computeAABB. A shape's colliders enter the table through
// setCollider / setAllColliders, called from the class-by-class grid in
// collider_table.cpp (registerBuiltinColliders). Initialization hands that
// grid to dInitColliders, so the dispatcher itself names no shape.
#ifndef ZARVO_COLLISION_KERNEL_H
#define ZARVO_COLLISION_KERNEL_H

#include "core/objects.h"
#include "math/vecmath.h"
#include <cstdint>
#include <zarvo/collision.h>
#include <zarvo/space.h>

struct dxSpace;

// Flag bits of dxGeom::gflags.
enum {
    GEOM_DIRTY = 1,         // moved since its space last cleaned it
    GEOM_POSR_BAD = 2,      // final_posr must be recomputed from body and offset
    GEOM_AABB_BAD = 4,      // aabb must be recomputed
    GEOM_PLACEABLE = 8,     // has a position and rotation
    GEOM_ENABLED = 16,      // takes part in space collision
    GEOM_ZERO_SIZED = 32,   // has zero size: skipped by space collision
    GEOM_ODD_ROTATION = 64, // its own rotation, or its offset's, may be no rotation

    // A geom is collidable in a space when (gflags & GEOM_ENABLE_TEST_MASK)
    // equals GEOM_ENABLE_TEST_VALUE: enabled and not zero-sized.
    GEOM_ENABLE_TEST_MASK = GEOM_ENABLED | GEOM_ZERO_SIZED,
    GEOM_ENABLE_TEST_VALUE = GEOM_ENABLED,

    // Ray options, kept in the ray geom's own flags.
    RAY_FIRSTCONTACT = 0x10000,
    RAY_BACKFACECULL = 0x20000,
    RAY_CLOSEST_HIT = 0x40000
};

// The low bits of the contact flags word: the room in the contact array.
#define NUMC_MASK (0xffff)

inline bool IS_SPACE(int type) { return type >= dFirstSpaceClass && type <= dLastSpaceClass; }

// Placement records: plain allocations of one dxPosR each.
dxPosR* dAllocPosr();
void dFreePosr(dxPosR* posr);

// Gives a placeable geom on a body an offset (zero position, identity
// rotation) if it has none yet.
void dGeomCreateOffset(dxGeom* g);

struct dxGeom : public dBase {
    int type;                 // class number; -1 until the concrete class sets it
    int gflags;               // GEOM_... bits
    void* data;               // host's user pointer
    dBodyID body;             // body the geom is attached to, or null
    dxGeom* body_next;        // next geom on the same body
    dxPosR* final_posr;       // world placement used by colliders; null if not placeable
    dxPosR* offset_posr;      // placement relative to the body, or null
    dxGeom* next;             // next geom in the parent space's list
    dxGeom** tome;            // the pointer that points at this geom in that list
    dxSpace* parent_space;    // space holding the geom, or null
    dReal aabb[6];            // (minx, maxx, miny, maxy, minz, maxz)
    std::uint32_t category_bits; // categories the geom belongs to
    std::uint32_t collide_bits;  // categories it may collide with

    // Adds the geom to `space` at once when given. A placeable geom gets its
    // own placement record at the origin with the identity rotation.
    dxGeom(dSpaceID space, int is_placeable);
    virtual ~dxGeom();
    dxGeom(const dxGeom&) = delete;
    dxGeom& operator=(const dxGeom&) = delete;

    // Fills aabb from final_posr and the shape.
    virtual void computeAABB() = 0;
    // A finer rejection test against geom o whose box is `aabb`, run after the
    // boxes were found to overlap: nonzero if the pair may touch.
    virtual int AABBTest(dxGeom* o, dReal aabb[6]);

    bool isPlaceable() const { return (gflags & GEOM_PLACEABLE) != 0; }

    // Brings final_posr up to date when it is marked bad.
    void recomputePosr() {
        if (gflags & GEOM_POSR_BAD) {
            computePosr();
            gflags &= ~GEOM_POSR_BAD;
        }
    }
    // final = body placement composed with the offset.
    void computePosr();
    // Brings aabb (and the placement it depends on) up to date.
    void recomputeAABB() {
        if (gflags & GEOM_AABB_BAD) {
            recomputePosr();
            computeAABB();
            gflags &= ~GEOM_AABB_BAD;
        }
    }
    void updateZeroSizedFlag(bool is_zero) {
        gflags = is_zero ? (gflags | GEOM_ZERO_SIZED) : (gflags & ~GEOM_ZERO_SIZED);
    }
    unsigned getParentSpaceTLSKind() const;

    // Space list linking: at the head of the list that *first points to.
    void spaceAdd(dxGeom** first) {
        next = *first;
        tome = first;
        if (*first) (*first)->tome = &next;
        *first = this;
    }
    void spaceRemove() {
        if (next) next->tome = tome;
        *tome = next;
    }

    // Body list linking.
    void bodyAdd(dBodyID b);
    void bodyRemove();
};

// The collider table.
struct dColliderEntry {
    dColliderFn* fn; // null: the pair has no collider
    int reverse;     // 1: call fn with the geoms swapped and flip the contacts
};

// Registers fn for (i, j) and, reversed, for (j, i); an entry that already
// has a function is left alone, so the first registration of a pair wins.
void setCollider(int i, int j, dColliderFn* fn);
// setCollider(i, j, fn) for every class j.
void setAllColliders(int i, dColliderFn* fn);

// The collider of every pair whose first geom is a space: collides the
// space's members against the other geom and fills the contact array pair
// after pair until it is full.
int dCollideSpaceGeom(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip);
// Registered for user classes: resolves the pair through the classes' own
// collider lookups on first use, stores the result in the table, then
// dispatches again.
int dCollideUserGeomWithGeom(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip);

// Offset helpers.
// The body placement that, composed with `offset`, gives `final`.
void getBodyPosr(const dxPosR& offset, const dxPosR& final_pos, dxPosR& body);
// The offset that, composed with `body`, gives `world`.
void getWorldOffsetPosr(const dxPosR& body, const dxPosR& world, dxPosR& offset);

// The checks dSpaceAdd makes of the space a new geom joins (null: none),
// reported as dSpaceAdd reports them. Creators make them before allocating,
// so that a fatal report the host catches leaves nothing behind.
void checkSpaceToJoin(dSpaceID space);

// Whether the colliders can take R as g's rotation as it is: a rotation in
// the sense of isRotation (math/vecmath.h), or nothing at all for a sphere,
// which turning changes nothing, or for a ray, which uses only the third
// column, its direction, of unit length (dGeomRaySet leaves the other two as
// they were). dCollide makes any other rotation proper for the call.
inline bool isRotationFor(const dxGeom* g, const dReal* R) {
    if (g->type == dSphereClass) return true;
    if (g->type != dRayClass) return zarvo::isRotation(R);
    const dReal l2 = R[2] * R[2] + R[6] * R[6] + R[10] * R[10] - 1;
    return l2 * l2 <= dReal(1e-8);
}

// Notes in g's flags whether R, the geom's own rotation (or its offset's), is
// one the colliders can take as it is. With the flag clear, dCollide trusts
// the placement: a body's rotation always is one, and so is the composition
// of rotations that are.
inline void noteRotation(dxGeom* g, const dReal* R) {
    if (isRotationFor(g, R))
        g->gflags &= ~GEOM_ODD_ROTATION;
    else
        g->gflags |= GEOM_ODD_ROTATION;
}

// A non-fatal report, naming fname, when R is not a rotation for g.
void warnIfNotRotation(const dxGeom* g, const dReal* R, const char* fname);

#endif
