// The space base class, the simple and hash spaces and dSpaceCollide2.
#include <cmath>
#include <cstdint>
#include <limits>
#include <zarvo/collision.h>
#include <zarvo/space.h>

#include "array.h"
#include "check.h"
#include "collision_kernel.h"
#include "collision_space.h"
#include "collision_space_internal.h"

namespace {

#define ZARVO_CHECK_SPACE(space)                                                                   \
    ZARVO_ARG(space);                                                                              \
    ZARVO_UASSERT(IS_SPACE(space->type), "argument not a space")

// Recomputes the boxes of the dirty prefix of a base-list space; nested spaces
// are cleaned before their own box is taken.
void cleanDirtyPrefix(dxSpace* s) {
    SpaceLock lock(s);
    for (dxGeom* g = s->first; g && (g->gflags & GEOM_DIRTY); g = g->next) {
        if (IS_SPACE(g->type)) static_cast<dxSpace*>(g)->cleanGeoms();
        g->recomputeAABB();
        g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
    }
}

// Every collidable member of s against geom, member first.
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

} // namespace

// ---------------------------------------------------------------------------
// dxSpace

dxSpace::dxSpace(dSpaceID space)
    : dxGeom(space, 0), count(0), first(nullptr), cleanup(1), sublevel(0), tls_kind(0),
      current_index(0), current_geom(nullptr), lock_count(0) {}

dxSpace::~dxSpace() {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    dxGeom* n;
    if (cleanup) {
        for (dxGeom* g = first; g; g = n) {
            n = g->next;
            dGeomDestroy(g);
        }
    } else {
        for (dxGeom* g = first; g; g = n) {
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
int dxSpace::getManualCleanup() const { return tls_kind == 0 ? 1 : 0; }

int dxSpace::query(dxGeom* geom) const {
    ZARVO_ARG(geom);
    return geom->parent_space == this ? 1 : 0;
}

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

void dxSpace::add(dxGeom* geom) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(geom);
    ZARVO_UASSERT(geom->parent_space == nullptr && geom->next == nullptr, "geom is already in a space");
    geom->spaceAdd(&first);
    geom->parent_space = this;
    current_geom = nullptr;
    count++;
    geom->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    dGeomMoved(this);
}

void dxSpace::remove(dxGeom* geom) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(geom);
    ZARVO_UASSERT(geom->parent_space == this, "object is not in this space");
    geom->spaceRemove();
    count--;
    geom->next = nullptr;
    geom->tome = nullptr;
    geom->parent_space = nullptr;
    current_geom = nullptr;
    dGeomMoved(this);
}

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
// Hash space
//
// Each collidable member with a finite box gets a level: the exponent e with
// 2^(e-1) <= largest extent < 2^e, clamped below at global_minlevel. A box
// of level L covers at most two cells of edge 2^L per axis, and is entered in
// those cells. A box then searches its own cells at its own level and the
// cells that contain them at every coarser level in use, so two overlapping
// boxes meet in the search of the smaller one (of both, if their levels are
// equal). Boxes above global_maxlevel, or with infinite or out-of-range
// bounds, are "big" and tested against everything.
//
// The cells are kept in an exact map from (level, x, y, z) to the boxes that
// cover them, newest first, so a search visits only the boxes of its own
// cells, in the order in which a bucket list of all cells sharing a hash
// value, filtered by cell, would give them. Each cell's boxes are stored
// together, with a copy of their bounds rounded outward to float, so most
// candidates are rejected without touching the geoms.
//
// Each pair is tested once. Instead of a bit per pair of boxes (which grows
// with the square of the number of members), the search uses the rule above:
// a partner of a greater level is met only in this box's search, where a
// per-search stamp keeps it from being tested twice; a partner of the same
// level met after its own search has been tested there already. Memory grows
// with the number of members and cells, and pairs are tested in the same
// order as the per-pair bit would give.

namespace {

// Cell coordinates beyond this are not hashed: such a box is treated as big.
constexpr double kCellLimit = 4611686018427387904.0; // 2^62

struct HashBox {
    dxGeom* geom;
    int level;
    std::int64_t db[6]; // cell bounds at `level`: xmin, xmax, ymin, ymax, zmin, zmax
};

// A cell in use; its boxes are entries[start .. start + count).
struct HashCell {
    std::int64_t x, y, z;
    int level;
    int start;
    int count;
};

// A box in a cell, with its bounds widened to the nearest floats outside.
struct HashEntry {
    float lo[3], hi[3];
    int box;
};

inline float floatBelow(dReal v) {
    float f = float(v);
    return f > v ? std::nextafter(f, -HUGE_VALF) : f;
}
inline float floatAbove(dReal v) {
    float f = float(v);
    return f < v ? std::nextafter(f, HUGE_VALF) : f;
}

inline std::uint64_t cellHash(int level, std::int64_t x, std::int64_t y, std::int64_t z) {
    std::uint64_t h = std::uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= std::uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= std::uint64_t(std::uint32_t(level)) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 29;
    return h;
}

// The level of a box, or INT_MAX for a box with an infinite (or NaN) bound.
int findLevel(const dReal* bounds) {
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(bounds[k])) return std::numeric_limits<int>::max();
    dReal q = bounds[1] - bounds[0];
    dReal d = bounds[3] - bounds[2];
    if (d > q) q = d;
    d = bounds[5] - bounds[4];
    if (d > q) q = d;
    int e = 0;
    std::frexp(q, &e);
    return e;
}

} // namespace

struct dxHashSpace::Scratch : public dBase {
    dArray<HashBox> boxes;     // hashed boxes, in member order
    dArray<dxGeom*> big;       // big boxes, in member order
    dArray<HashCell> cells;
    dArray<int> slots;         // open-addressing table of cell indices, -1 for empty
    dArray<int> entryCell;     // the cell of each entry, in insertion order
    dArray<HashEntry> entries; // grouped by cell, insertion order within a cell
    dArray<int> stamp;         // per hashed box: the search that last tested it
    bool in_use = false;

    // The index of the cell, or -1 when no box covers it.
    int find(int level, std::int64_t x, std::int64_t y, std::int64_t z) const {
        const unsigned mask = unsigned(slots.size()) - 1;
        for (unsigned i = unsigned(cellHash(level, x, y, z)) & mask;; i = (i + 1) & mask) {
            const int c = slots[int(i)];
            if (c < 0) return -1;
            const HashCell& cell = cells[c];
            if (cell.x == x && cell.y == y && cell.z == z && cell.level == level) return c;
        }
    }

    // The index of the cell, created empty if new.
    int findOrAdd(int level, std::int64_t x, std::int64_t y, std::int64_t z) {
        const unsigned mask = unsigned(slots.size()) - 1;
        for (unsigned i = unsigned(cellHash(level, x, y, z)) & mask;; i = (i + 1) & mask) {
            const int c = slots[int(i)];
            if (c < 0) {
                slots[int(i)] = cells.size();
                cells.push(HashCell{x, y, z, level, 0, 0});
                return cells.size() - 1;
            }
            const HashCell& cell = cells[c];
            if (cell.x == x && cell.y == y && cell.z == z && cell.level == level) return c;
        }
    }
};

// Borrows the space's scratch for one pass, or makes a private one when the
// space's own is taken by an enclosing pass of the same space.
class dxHashSpace::ScratchUse {
  public:
    explicit ScratchUse(Scratch* shared) : s_(shared) {
        if (s_->in_use) {
            s_ = new Scratch;
            own_ = true;
        }
        s_->in_use = true;
    }
    ~ScratchUse() {
        s_->in_use = false;
        if (own_) delete s_;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    Scratch* get() const { return s_; }

  private:
    Scratch* s_;
    bool own_ = false;
};

dxHashSpace::dxHashSpace(dSpaceID space) : dxSpace(space), global_minlevel(-3), global_maxlevel(10) {
    type = dHashSpaceClass;
}

dxHashSpace::~dxHashSpace() { delete scratch_; }

void dxHashSpace::setLevels(int minlevel, int maxlevel) {
    global_minlevel = minlevel;
    global_maxlevel = maxlevel;
}

void dxHashSpace::getLevels(int* minlevel, int* maxlevel) const {
    if (minlevel) *minlevel = global_minlevel;
    if (maxlevel) *maxlevel = global_maxlevel;
}

void dxHashSpace::cleanGeoms() { cleanDirtyPrefix(this); }

void dxHashSpace::collide2(void* data, dxGeom* geom, dNearCallback* callback) {
    ZARVO_ARG(geom && callback);
    collideMembersWith(this, data, geom, callback);
}

void dxHashSpace::collide(void* data, dNearCallback* callback) {
    ZARVO_ARG(callback);
    if (count <= 1) return;

    SpaceLock lock(this);
    cleanGeoms();

    // A callback that collides this same space again gets scratch of its own.
    if (!scratch_) scratch_ = new Scratch;
    ScratchUse use(scratch_);
    Scratch& s = *use.get();
    dArray<HashBox>& boxes = s.boxes;
    dArray<dxGeom*>& big = s.big;
    boxes.setSize(0);
    big.setSize(0);

    int maxlevel = global_minlevel - 1;
    long long nentries = 0;
    for (dxGeom* g = first; g; g = g->next) {
        if (!geomCollidable(g)) continue;
        int level = findLevel(g->aabb);
        if (level < global_minlevel) level = global_minlevel;
        bool hashed = level <= global_maxlevel;
        HashBox hb;
        if (hashed) {
            hb.geom = g;
            hb.level = level;
            for (int k = 0; k < 6; ++k) {
                double c = std::floor(std::ldexp(g->aabb[k], -level));
                if (!(c > -kCellLimit && c < kCellLimit)) {
                    hashed = false;
                    break;
                }
                hb.db[k] = std::int64_t(c);
            }
        }
        if (hashed) {
            boxes.push(hb);
            nentries += (hb.db[1] - hb.db[0] + 1) * (hb.db[3] - hb.db[2] + 1) * (hb.db[5] - hb.db[4] + 1);
            if (level > maxlevel) maxlevel = level;
        } else {
            big.push(g);
        }
    }
    const int n = boxes.size();

    // Cells, with a table of at least twice as many slots as there can be
    // cells. Boxes are entered newest member first: the reverse of member
    // order.
    int nslots = 16;
    while (nslots < 2 * nentries) nslots *= 2;
    s.slots.setSize(nslots);
    for (int i = 0; i < nslots; ++i) s.slots[i] = -1;
    s.cells.setSize(0);
    s.entryCell.setSize(int(nentries));
    int e = 0;
    for (int a = n - 1; a >= 0; --a) {
        const HashBox& hb = boxes[a];
        for (std::int64_t x = hb.db[0]; x <= hb.db[1]; ++x)
            for (std::int64_t y = hb.db[2]; y <= hb.db[3]; ++y)
                for (std::int64_t z = hb.db[4]; z <= hb.db[5]; ++z) {
                    const int c = s.findOrAdd(hb.level, x, y, z);
                    s.cells[c].count++;
                    s.entryCell[e++] = c;
                }
    }
    // Group the entries by cell, keeping insertion order inside each group.
    const int ncells = s.cells.size();
    for (int c = 0, start = 0; c < ncells; ++c) {
        s.cells[c].start = start;
        start += s.cells[c].count;
        s.cells[c].count = 0;
    }
    s.entries.setSize(int(nentries));
    e = 0;
    for (int a = n - 1; a >= 0; --a) {
        const HashBox& hb = boxes[a];
        const dReal* bb = hb.geom->aabb;
        HashEntry entry = {{floatBelow(bb[0]), floatBelow(bb[2]), floatBelow(bb[4])},
                           {floatAbove(bb[1]), floatAbove(bb[3]), floatAbove(bb[5])},
                           a};
        const long long cellsOfBox =
            (hb.db[1] - hb.db[0] + 1) * (hb.db[3] - hb.db[2] + 1) * (hb.db[5] - hb.db[4] + 1);
        for (long long k = 0; k < cellsOfBox; ++k) {
            HashCell& cell = s.cells[s.entryCell[e++]];
            s.entries[cell.start + cell.count++] = entry;
        }
    }

    s.stamp.setSize(n);
    for (int i = 0; i < n; ++i) s.stamp[i] = -1;

    for (int a = n - 1; a >= 0; --a) {
        const HashBox& A = boxes[a];
        const dReal* ab = A.geom->aabb;
        // A's box widened outward to floats: a candidate found disjoint from
        // it is disjoint from the exact box too.
        const float alo[3] = {floatBelow(ab[0]), floatBelow(ab[2]), floatBelow(ab[4])};
        const float ahi[3] = {floatAbove(ab[1]), floatAbove(ab[3]), floatAbove(ab[5])};
        std::int64_t db[6];
        for (int k = 0; k < 6; ++k) db[k] = A.db[k];
        for (int level = A.level; level <= maxlevel; ++level) {
            for (std::int64_t x = db[0]; x <= db[1]; ++x)
                for (std::int64_t y = db[2]; y <= db[3]; ++y)
                    for (std::int64_t z = db[4]; z <= db[5]; ++z) {
                        const int c = s.find(level, x, y, z);
                        if (c < 0) continue;
                        const HashEntry* first_entry = &s.entries[s.cells[c].start];
                        // Newest entry first.
                        for (const HashEntry* en = first_entry + s.cells[c].count; en-- != first_entry;) {
                            // Disjoint boxes never reach the callback, so
                            // dropping them first changes nothing but speed.
                            const bool disjoint = (alo[0] > en->hi[0]) | (en->lo[0] > ahi[0]) |
                                                  (alo[1] > en->hi[1]) | (en->lo[1] > ahi[1]) |
                                                  (alo[2] > en->hi[2]) | (en->lo[2] > ahi[2]);
                            if (disjoint) continue;
                            const int b = en->box;
                            if (b == a) continue;
                            // Same level, searched before this box: tested there.
                            if (level == A.level && b > a) continue;
                            if (s.stamp[b] == a) continue;
                            s.stamp[b] = a;
                            collideAABBs(A.geom, boxes[b].geom, data, callback);
                        }
                    }
            for (int k = 0; k < 6; ++k) db[k] >>= 1;
        }
    }

    const int nbig = big.size();
    for (int a = n - 1; a >= 0; --a)
        for (int b = nbig - 1; b >= 0; --b) collideAABBs(boxes[a].geom, big[b], data, callback);
    for (int a = nbig - 1; a >= 0; --a)
        for (int b = a - 1; b >= 0; --b) collideAABBs(big[a], big[b], data, callback);
}

// ---------------------------------------------------------------------------
// Public interface

dSpaceID dSimpleSpaceCreate(dSpaceID space) { return new dxSimpleSpace(space); }

dSpaceID dHashSpaceCreate(dSpaceID space) { return new dxHashSpace(space); }

void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel) {
    ZARVO_CHECK_SPACE(space);
    ZARVO_UASSERT(minlevel <= maxlevel, "must have minlevel <= maxlevel");
    ZARVO_UASSERT(space->type == dHashSpaceClass, "argument must be a hash space");
    static_cast<dxHashSpace*>(space)->setLevels(minlevel, maxlevel);
}

void dHashSpaceGetLevels(dSpaceID space, int* minlevel, int* maxlevel) {
    ZARVO_CHECK_SPACE(space);
    ZARVO_UASSERT(space->type == dHashSpaceClass, "argument must be a hash space");
    static_cast<dxHashSpace*>(space)->getLevels(minlevel, maxlevel);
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
            s1->collide(data, callback);
        } else if (s1->count < s2->count) {
            // Walk the smaller space's members against the larger space.
            const int n = s1->count;
            for (int i = 0; i < n; ++i) s2->collide2(&dc, s1->getGeom(i), &swap_callback);
        } else {
            const int n = s2->count;
            for (int i = 0; i < n; ++i) s1->collide2(data, s2->getGeom(i), callback);
        }
    } else if (s1) {
        s1->collide2(data, g2, callback);
    } else if (s2) {
        s2->collide2(&dc, g1, &swap_callback);
    } else {
        g1->recomputeAABB();
        g2->recomputeAABB();
        collideAABBs(g1, g2, data, callback);
    }
}
