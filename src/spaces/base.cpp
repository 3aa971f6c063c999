// The space base class, the simple space, the public space operations and
// dSpaceCollide2.
#include <zarvo/collision.h>
#include <zarvo/space.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "spaces/base.h"
#include "spaces/pair_test.h"

// Relies on dirty members forming an unbroken run at the head of the list. Clearing the flags is
// enough to empty that run, so no member has to be relinked, and a second call with nothing moved
// stops at the first member.
void cleanDirtyPrefix(dxSpace* s) {
    SpaceLock lock(s);
    for (dxGeom* g = s->first; g && (g->gflags & GEOM_DIRTY); g = g->next) {
        // A nested space takes its box from its own members, so those are cleaned before its box
        // is recomputed on the next line.
        if (IS_SPACE(g->type)) static_cast<dxSpace*>(g)->cleanGeoms();
        g->recomputeAABB();
        g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
    }
}

// The lock is held through the callbacks, so a callback that tries to add or remove members of s
// is refused. cleanGeoms may take the lock again, since lock_count is a counter and nests. Both
// sides' boxes are refreshed before any of them is compared.
void collideMembersWith(dxSpace* s, void* data, dxGeom* geom, dNearCallback* callback) {
    SpaceLock lock(s);
    s->cleanGeoms();
    geom->recomputeAABB();
    // A disabled or zero-sized geom takes part in no pair, from either side.
    if (geomCollidable(geom)) {
        for (dxGeom* g = s->first; g; g = g->next)
            if (geomCollidable(g)) collideAABBs(g, geom, data, callback);
    }
}

// ---------------------------------------------------------------------------
// dxSpace

dxSpace::dxSpace(dSpaceID space)
    : dxGeom(space, 0), count(0), first(nullptr), cleanup(1), sublevel(0), tls_kind(0),
      current_index(0), current_geom(nullptr), lock_count(0) {}

// With cleanup set the members are destroyed along with the space; otherwise they are detached and
// live on with no parent. By this point the derived part is gone, so the virtual call to remove
// resolves to dxSpace's own version.
dxSpace::~dxSpace() {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    dxGeom* n;
    if (cleanup) {
        for (dxGeom* g = first; g; g = n) {
            // The successor is saved first because the member may no longer exist after the call.
            n = g->next;
            dGeomDestroy(g);
        }
    } else {
        for (dxGeom* g = first; g; g = n) {
            // remove sets the member's next to null, so the successor has to be read beforehand.
            n = g->next;
            remove(g);
        }
    }
}

void dxSpace::computeAABB() {
    if (!first) {
        for (int k = 0; k < 6; ++k) aabb[k] = 0;
        return;
    }
    // The box starts inside out, so the first member replaces both ends of an axis. Members
    // spanning 1 to 2 and 4 to 6 in x then give 1 to 6. An empty space has returned above, so
    // these infinities do not leak out.
    dReal box[6] = {dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity};
    for (dxGeom* g = first; g; g = g->next) {
        g->recomputeAABB();
        for (int k = 0; k < 6; k += 2) {
            if (g->aabb[k] < box[k]) box[k] = g->aabb[k];
            if (g->aabb[k + 1] > box[k + 1]) box[k + 1] = g->aabb[k + 1];
        }
    }
    for (int k = 0; k < 6; ++k) aabb[k] = box[k];
}

// This configuration has one per-thread data kind, 0, which is also the
// manual-cleanup kind.
void dxSpace::setManulCleanup(int) { tls_kind = 0; }
// tls_kind starts at 0 and the setter puts it back to 0 whatever its argument, so this reports 1
// even after setManulCleanup(0).
int dxSpace::getManualCleanup() const { return tls_kind == 0 ? 1 : 0; }

// Tests direct membership: a geom inside a nested space gives 0 for the outer one.
int dxSpace::query(dxGeom* geom) const {
    ZARVO_ARG(geom);
    return geom->parent_space == this ? 1 : 0;
}

// Remembers the last position so that a loop over rising indices follows one link per call. After
// getGeom(4), getGeom(5) takes one step, while asking for 4 again walks four links from the head.
// The cache is valid only while the list order stands, which is why add, remove and dirty reset
// it.
dxGeom* dxSpace::getGeom(int i) {
    ZARVO_UASSERT(i >= 0 && i < count, "index out of range");
    if (current_geom && current_index == i - 1) {
        current_geom = current_geom->next;
        current_index = i;
        return current_geom;
    }
    dxGeom* g = first;
    for (int j = 0; j < i; ++j) g = g->next;
    current_geom = g;
    current_index = i;
    return g;
}

// The geom must be in no space and unlinked. It goes in at the head, which shifts the index of the
// existing members and so voids the getGeom cache.
void dxSpace::add(dxGeom* geom) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(geom);
    ZARVO_UASSERT(geom->parent_space == nullptr && geom->next == nullptr, "geom is already in a space");
    geom->spaceAdd(&first);
    geom->parent_space = this;
    current_geom = nullptr;
    count++;
    // Marked dirty while at the head, the newcomer extends the dirty run instead of landing behind
    // a clean member, where cleaning would not reach it.
    geom->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    // The space's own box is the union of its members, so a membership change counts as a move of
    // the space.
    dGeomMoved(this);
}

void dxSpace::remove(dxGeom* geom) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(geom);
    ZARVO_UASSERT(geom->parent_space == this, "object is not in this space");
    geom->spaceRemove();
    count--;
    // add insists on a null next and a null parent_space, so both are cleared to let the geom join
    // a space again.
    geom->next = nullptr;
    geom->tome = nullptr;
    geom->parent_space = nullptr;
    current_geom = nullptr;
    dGeomMoved(this);
}

// Relinking at the head keeps the dirty members in front of the clean ones. Membership does not
// change, so count stays as it is.
void dxSpace::dirty(dxGeom* geom) {
    geom->spaceRemove();
    geom->spaceAdd(&first);
    // The list order changed, so a cached position would point elsewhere.
    current_geom = nullptr;
}

// ---------------------------------------------------------------------------
// Simple space

dxSimpleSpace::dxSimpleSpace(dSpaceID space) : dxSpace(space) { type = dSimpleSpaceClass; }

void dxSimpleSpace::cleanGeoms() { cleanDirtyPrefix(this); }

// Starting g2 just after g1 visits each unordered pair once and never pairs a geom with itself:
// four collidable members take 3 + 2 + 1 = 6 tests. Cleaning comes first because the tests compare
// stored boxes.
void dxSimpleSpace::collide(void* data, dNearCallback* callback) {
    ZARVO_ARG(callback);
    SpaceLock lock(this);
    cleanGeoms();
    for (dxGeom* g1 = first; g1; g1 = g1->next) {
        if (!geomCollidable(g1)) continue;
        for (dxGeom* g2 = g1->next; g2; g2 = g2->next)
            if (geomCollidable(g2)) collideAABBs(g1, g2, data, callback);
    }
}

void dxSimpleSpace::collide2(void* data, dxGeom* geom, dNearCallback* callback) {
    ZARVO_ARG(geom && callback);
    collideMembersWith(this, data, geom, callback);
}

// ---------------------------------------------------------------------------
// Public interface

dSpaceID dSimpleSpaceCreate(dSpaceID space) {
    checkSpaceToJoin(space);
    return new dxSimpleSpace(space);
}

void dSpaceDestroy(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    dGeomDestroy(space);
}

void dSpaceSetCleanup(dSpaceID space, int mode) {
    ZARVO_CHECK_SPACE(space);
    space->setCleanup(mode);
}

int dSpaceGetCleanup(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    return space->getCleanup();
}

void dSpaceSetSublevel(dSpaceID space, int sublevel) {
    ZARVO_CHECK_SPACE(space);
    space->setSublevel(sublevel);
}

int dSpaceGetSublevel(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    return space->getSublevel();
}

void dSpaceSetManualCleanup(dSpaceID space, int mode) {
    ZARVO_CHECK_SPACE(space);
    space->setManulCleanup(mode);
}

int dSpaceGetManualCleanup(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    return space->getManualCleanup();
}

void dSpaceAdd(dSpaceID space, dGeomID g) {
    ZARVO_CHECK_SPACE(space);
    // Checked ahead of the virtual call, so the refusal holds for whichever override of add runs.
    ZARVO_UASSERT(space->lock_count == 0, "invalid operation for locked space");
    space->add(g);
}

void dSpaceRemove(dSpaceID space, dGeomID g) {
    ZARVO_CHECK_SPACE(space);
    ZARVO_UASSERT(space->lock_count == 0, "invalid operation for locked space");
    space->remove(g);
}

int dSpaceQuery(dSpaceID space, dGeomID g) {
    ZARVO_CHECK_SPACE(space);
    return space->query(g);
}

void dSpaceClean(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    space->cleanGeoms();
}

int dSpaceGetNumGeoms(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    return space->getNumGeoms();
}

dGeomID dSpaceGetGeom(dSpaceID space, int i) {
    ZARVO_CHECK_SPACE(space);
    return space->getGeom(i);
}

int dSpaceGetClass(dSpaceID space) {
    ZARVO_CHECK_SPACE(space);
    return space->type;
}

void dSpaceCollide(dSpaceID space, void* data, dNearCallback* callback) {
    ZARVO_CHECK_SPACE(space);
    ZARVO_ARG(callback);
    space->collide(data, callback);
}

// Chooses which side to open by whether the arguments are spaces, then by sublevel, then by member
// count. collide2 reports its own member first, so wherever g2's space is the one opened, the call
// goes through swap_callback, with the caller's data and callback packed in dc.
void dSpaceCollide2(dGeomID g1, dGeomID g2, void* data, dNearCallback* callback) {
    ZARVO_ARG(g1 && g2 && callback);
    dxSpace* s1 = IS_SPACE(g1->type) ? static_cast<dxSpace*>(g1) : nullptr;
    dxSpace* s2 = IS_SPACE(g2->type) ? static_cast<dxSpace*>(g2) : nullptr;
    DataCallback dc = {data, callback};

    if (s1 && s2) {
        if (s1->sublevel != s2->sublevel) {
            // Only the deeper space is opened; the other is one plain geom.
            if (s1->sublevel > s2->sublevel)
                s1->collide2(data, g2, callback);
            else
                s2->collide2(&dc, g1, &swap_callback);
        } else if (s1 == s2) {
            // Both arguments name the same space, so this becomes the ordinary pass over its
            // internal pairs.
            s1->collide(data, callback);
        } else if (s1->count < s2->count) {
            // Walk the smaller space's members against the larger space.
            const int n = s1->count;
            // With 3 members in s1 and 100 in s2 this makes three passes over s2. The rising index
            // lets getGeom step along its cached position.
            for (int i = 0; i < n; ++i) s2->collide2(&dc, s1->getGeom(i), &swap_callback);
        } else {
            // Equal counts also come here, which opens s1 and needs no swapping.
            const int n = s2->count;
            for (int i = 0; i < n; ++i) s1->collide2(data, s2->getGeom(i), callback);
        }
    } else if (s1) {
        s1->collide2(data, g2, callback);
    } else if (s2) {
        s2->collide2(&dc, g1, &swap_callback);
    } else {
        // With no space involved, no cleaning pass has refreshed these boxes, so it is done here
        // before they are compared.
        g1->recomputeAABB();
        g2->recomputeAABB();
        collideAABBs(g1, g2, data, callback);
    }
}
