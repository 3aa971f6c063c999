// The space base class and the simple and hash spaces.
//
// A space is a non-placeable geom holding a doubly linked list of member geoms
// (through each member's `next` and `tome`). Moved (dirty) members are kept
// at the front of the list, so cleaning stops at the first clean member.
// While a collide or clean pass runs, lock_count is above zero and changes to
// the membership or placement of members are refused.
//
// A space is a geom and a geom joins its space when it is made, so this base
// and the geom base (collision/kernel.cpp) call each other; nothing else in
// the collision framework calls into the spaces.
#ifndef ZARVO_SPACES_BASE_H
#define ZARVO_SPACES_BASE_H

#include <cstddef>
#include "collision/kernel.h"

struct dxSpace : public dxGeom {
    int count;            // number of members
    dxGeom* first;        // head of the member list
    int cleanup;          // 1: destroying the space destroys its members
    int sublevel;         // see dSpaceSetSublevel
    unsigned tls_kind;    // per-thread collider data kind (always 0 here)
    int current_index;    // index of current_geom for getGeom
    dxGeom* current_geom; // cached member of getGeom, or null
    int lock_count;       // above 0 while a collide or clean pass runs

    explicit dxSpace(dSpaceID space);
    ~dxSpace() override;

    // The union of the members' boxes; all zeros for an empty space.
    void computeAABB() override;

    void setCleanup(int mode) { cleanup = (mode != 0); }
    int getCleanup() const { return cleanup; }
    void setSublevel(int value) { sublevel = value; }
    int getSublevel() const { return sublevel; }
    void setManulCleanup(int mode);
    int getManualCleanup() const;
    int query(dxGeom* geom) const;
    int getNumGeoms() const { return count; }

    virtual dxGeom* getGeom(int i);
    virtual void add(dxGeom* geom);
    virtual void remove(dxGeom* geom);
    // Moves a member that has just become dirty to the front of the list.
    virtual void dirty(dxGeom* geom);
    // Recomputes the boxes of the dirty members (nested spaces first).
    virtual void cleanGeoms() = 0;
    // Calls back every allowed pair of overlapping members.
    virtual void collide(void* data, dNearCallback* callback) = 0;
    // Calls back (member, geom) for every member whose box overlaps geom's.
    virtual void collide2(void* data, dxGeom* geom, dNearCallback* callback) = 0;
};

// All pairs: n(n-1)/2 box tests.
struct dxSimpleSpace : public dxSpace {
    explicit dxSimpleSpace(dSpaceID space);
    void cleanGeoms() override;
    void collide(void* data, dNearCallback* callback) override;
    void collide2(void* data, dxGeom* geom, dNearCallback* callback) override;
};

// Multi-resolution hash grid. Each member is hashed into the cells of the
// level whose cell edge exceeds its largest extent (at most 8 cells); a member
// then looks for partners in its own cells and in the cells covering them at
// every coarser level in use. Members too big for the top level, or with
// infinite boxes, are tested against everything.
struct dxHashSpace : public dxSpace {
    int global_minlevel; // smallest cell level, default -3
    int global_maxlevel; // largest cell level, default 10

    explicit dxHashSpace(dSpaceID space);
    ~dxHashSpace() override;
    void setLevels(int minlevel, int maxlevel);
    void getLevels(int* minlevel, int* maxlevel) const;
    void cleanGeoms() override;
    void collide(void* data, dNearCallback* callback) override;
    void collide2(void* data, dxGeom* geom, dNearCallback* callback) override;

  private:
    // Working memory of a collide pass, reused from pass to pass so that a
    // steady scene allocates nothing; its contents never outlive a pass.
    struct Scratch;
    class ScratchUse;
    Scratch* scratch_ = nullptr;
};

// The argument check of every public operation on a space (core/check.h).
#define ZARVO_CHECK_SPACE(space)                                                                   \
    ZARVO_ARG(space);                                                                              \
    ZARVO_UASSERT(IS_SPACE(space->type), "argument not a space")

// The cleaning and the one-geom pass of the spaces that keep their members
// in the base list only (simple and hash), defined in base.cpp.
//
// Recomputes the boxes of the dirty prefix of a base-list space; nested spaces
// are cleaned before their own box is taken.
void cleanDirtyPrefix(dxSpace* s);
// Every collidable member of s against geom, member first.
void collideMembersWith(dxSpace* s, void* data, dxGeom* geom, dNearCallback* callback);

#endif
