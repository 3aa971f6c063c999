// The hash space: a multi-resolution grid of cells in which each member is
// entered at the level its size calls for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <zarvo/collision.h>
#include <zarvo/space.h>

#include "collision/kernel.h"
#include "core/array.h"
#include "core/check.h"
#include "spaces/base.h"
#include "spaces/pair_test.h"

// ---------------------------------------------------------------------------
// Hash space
//
// Each collidable member with a finite box gets a level: the exponent e with
// 2^(e-1) <= largest extent < 2^e, clamped below at global_minlevel. A box
// of level L covers at most two cells of edge 2^L per axis and is entered in
// those cells. Boxes above global_maxlevel, or with infinite or out-of-range
// bounds, are "big" and tested against everything.
//
// The order of the pair tests is that of this search: for each hashed box A,
// from the last member of the list to the first (the list holds the members
// added or moved most recently first); for each level from A's own up to the
// largest in use; for each cell of A at that level (cell coordinates halve
// per level), x outermost, z innermost; for each box B entered in that cell
// (so B's level is that level), in list order: B is tested with A the first
// time the pair is met. A pair thus belongs to the box of the smaller level,
// or, for equal levels, to the one later in the list, and is met first in the
// lowest cell of the overlap of the two boxes' cells.
//
// That order is reproduced without walking the boxes in it. Boxes are
// numbered in list order. The search runs over the boxes in spatial order (so
// consecutive searches touch the same cells), visits only the levels that
// hold boxes, keeps each pair only in the cell where it is met first (so no
// record of tested pairs is needed), drops pairs whose boxes are disjoint
// (they never reach the callback), and records the rest with their place in
// A's search. Each cell's entries are in box order, so at its own level A's
// search stops at the first box not before A in the list: the pairs with the
// boxes after it belong to those boxes. The pairs are then tested in the order
// above. Memory grows with the number of members, cells and overlapping pairs,
// never with the square of the number of members.

namespace {

// Cell coordinates beyond this are not hashed: such a box is treated as big.
constexpr double kCellLimit = 4611686018427387904.0; // 2^62
// The level of boxes that cannot be hashed whatever the levels in use.
constexpr int kUnhashable = std::numeric_limits<int>::max();

// Levels of hashed boxes lie between these, but for a minimum level set
// above them, which then is the level of every box.
constexpr int kLowestLevel = -1088; // below the exponent of the least subnormal extent
constexpr int kLevelWords = 34;     // a bit per level up to kLowestLevel + 64 * kLevelWords - 1

struct HashBox {
    dxGeom* geom;
    int level;
    int levelIndex;     // position of `level` among the levels in use
    int firstCell;      // position of its cells (at its own level) in cellOfEntry
    std::int64_t db[6]; // cell bounds at `level`: xmin, xmax, ymin, ymax, zmin, zmax
    float lo[3], hi[3]; // its box, widened outward to floats
};

// A cell in use; its boxes are entries[start .. start + count).
struct HashCell {
    std::int64_t x, y, z;
    int level;
    int start;
    int count;
};

// A box entered in a cell: its box widened to floats, in the lanes the
// overlap test compares four at a time. Lane 3 orders the entries: lo[3] is
// the box number (exact in a float below kOrderLanes boxes) and hi[3] is
// +inf, so the search can drop every box from a given number on in the same
// comparison (see Reach).
struct HashEntry {
    float lo[4], hi[4];
};

// The rest of an entry, needed only when the boxes overlap.
struct HashEntryInfo {
    int box;
    int firstMask; // bit k: this cell is the box's first cell along axis k
};

// Box numbers below this are exact in lane 3 of an entry, and so is the
// number minus one half that a search compares them with.
constexpr int kOrderLanes = 1 << 22;

// A pair met in the search of box `a`, at place `order` of that search.
struct HashPair {
    int a, b;
    int order; // 8 * (levels in use from a's to the meeting level) + the cell's place in a's loop
};

struct SpatialKey {
    std::uint64_t key;
    int box;
};

// A float at or below v (at or above, for floatAbove): the nearest float,
// moved out by two units in the last place, or infinite out of range.
inline float floatBelow(dReal v) {
    const float f = float(v);
    return std::isfinite(f) ? f - (std::fabs(f) * 2.4e-7f + 1e-37f) : (v < 0 ? -HUGE_VALF : f);
}
inline float floatAbove(dReal v) {
    const float f = float(v);
    return std::isfinite(f) ? f + (std::fabs(f) * 2.4e-7f + 1e-37f) : (v > 0 ? HUGE_VALF : f);
}

// The searching box A as the overlap test needs it: an entry e is skipped
// when some lane has A.lo > e.hi or e.lo > A.hi. Lane 3 of hi holds the
// first box number to drop, minus one half (+inf: drop none), against the
// entries' box numbers in lane 3 of lo; A.lo's lane 3 is -inf.
struct Reach {
#if defined(__SSE2__)
    __m128 lo, hi;
    Reach(const float alo[3], const float ahi[3], float dropFrom) {
        lo = _mm_setr_ps(alo[0], alo[1], alo[2], -HUGE_VALF);
        hi = _mm_setr_ps(ahi[0], ahi[1], ahi[2], dropFrom);
    }
    // Bits 0-2: disjoint along that axis; bit 3: a box to drop.
    int test(const HashEntry& e) const {
        const __m128 apart =
            _mm_or_ps(_mm_cmpgt_ps(lo, _mm_loadu_ps(e.hi)), _mm_cmpgt_ps(_mm_loadu_ps(e.lo), hi));
        return _mm_movemask_ps(apart);
    }
#else
    float lo[4], hi[4];
    Reach(const float alo[3], const float ahi[3], float dropFrom) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = alo[k];
            hi[k] = ahi[k];
        }
        lo[3] = -HUGE_VALF;
        hi[3] = dropFrom;
    }
    int test(const HashEntry& e) const {
        int m = 0;
        for (int k = 0; k < 4; ++k)
            if (lo[k] > e.hi[k] || e.lo[k] > hi[k]) m |= 1 << k;
        return m;
    }
#endif
};

inline std::uint64_t cellHash(int level, std::int64_t x, std::int64_t y, std::int64_t z) {
    // Each coordinate times its own odd constant; the high bits, which every
    // bit of the coordinates reaches, folded onto the low ones the table uses.
    const std::uint64_t h = std::uint64_t(x) * 0x9E3779B97F4A7C15ull +
                            std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full +
                            std::uint64_t(z) * 0x165667B19E3779F9ull +
                            std::uint64_t(std::uint32_t(level)) * 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29) ^ (h >> 47);
}

// Spreads the low 21 bits of v to every third bit.
inline std::uint64_t spreadBits(std::uint64_t v) {
    v &= 0x1fffff;
    v = (v | v << 32) & 0x1f00000000ffffull;
    v = (v | v << 16) & 0x1f0000ff0000ffull;
    v = (v | v << 8) & 0x100f00f00f00f00full;
    v = (v | v << 4) & 0x10c30c30c30c30c3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// The level of a box, or INT_MAX for a box that cannot be hashed: one with
// an infinite or NaN bound, an extent beyond the largest double, or a minimum
// above its maximum (such a box has no cells, yet may pass the box test).
int findLevel(const dReal* bounds) {
    constexpr int kBig = kUnhashable;
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(bounds[k])) return kBig;
    dReal q = 0;
    for (int k = 0; k < 6; k += 2) {
        const dReal d = bounds[k + 1] - bounds[k];
        if (!(d >= 0) || !std::isfinite(d)) return kBig;
        if (d > q) q = d;
    }
    // frexp's exponent, read off the bits for normal numbers.
    std::uint64_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    const int biased = int(bits >> 52) & 0x7ff;
    if (biased != 0) return biased - 1022;
    int e = 0; // zero and subnormal extents
    std::frexp(q, &e);
    return e;
}

// 2^e for -1022 <= e <= 1023, built from its bits.
inline double powerOfTwo(int e) {
    const std::uint64_t bits = std::uint64_t(1023 + e) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// floor(v) as an integer, for -2^62 < v < 2^62: the truncation, one lower
// for a negative non-integer (integers beyond 2^52 convert back exactly).
inline std::int64_t floorToInt(double v) {
    std::int64_t c = std::int64_t(v);
    if (double(c) > v) --c;
    return c;
}

} // namespace

struct dxHashSpace::Scratch : public dBase {
    dArray<HashBox> boxes;      // hashed boxes, in member order
    dArray<dxGeom*> big;        // big boxes, in member order
    dArray<SpatialKey> spatial; // hashed boxes in spatial order
    dArray<HashCell> cells;
    dArray<int> slots;          // open-addressing table of cell indices, -1 for empty
    dArray<int> cellOfEntry;    // the cells of each box at its own level, box after box
    dArray<HashEntry> entries;  // grouped by cell, each cell's in box order
    dArray<HashEntryInfo> info; // beside entries
    dArray<HashPair> found;     // in the order the search met them
    dArray<HashPair> pairs;     // grouped by box a
    dArray<int> pairStart;      // pairs of box a: pairs[pairStart[a] .. pairStart[a + 1])
    dArray<int> levels;         // the levels of hashed boxes, ascending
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

    void search(int a);
};

// Records the pairs that belong to box a's search, each in the cell where
// the search meets it first.
void dxHashSpace::Scratch::search(int a) {
    const HashBox& A = boxes[a];
    std::int64_t db[6];
    for (int k = 0; k < 6; ++k) db[k] = A.db[k];
    // Equal levels: the search of the box later in the list (searched first)
    // owns the pair, so at its own level A meets only the boxes before it,
    // which lead each cell's entries; beyond kOrderLanes boxes the test below
    // sorts them out alone.
    const float ownLevelDrop = boxes.size() <= kOrderLanes ? float(a) - 0.5f : HUGE_VALF;
    const Reach ownLevel(A.lo, A.hi, ownLevelDrop);
    const Reach coarser(A.lo, A.hi, HUGE_VALF);
    // Levels without boxes have no cells: only the levels in use are visited.
    int level = A.level;
    for (int li = A.levelIndex; li < levels.size(); ++li) {
        const int shift = std::min(levels[li] - level, 63); // cells one level up per halving
        for (int k = 0; k < 6; ++k) db[k] >>= shift;
        level = levels[li];
        const Reach& reach = level == A.level ? ownLevel : coarser;
        // Pairs of A sort by level, then by the cell's place in A's cell loop.
        const int rank = 8 * (li - A.levelIndex);
        int place = 0;
        for (std::int64_t x = db[0]; x <= db[1]; ++x)
            for (std::int64_t y = db[2]; y <= db[3]; ++y)
                for (std::int64_t z = db[4]; z <= db[5]; ++z, ++place) {
                    // A's own cells are known from its entry; coarser ones may not exist.
                    const int c = level == A.level ? cellOfEntry[A.firstCell + place] : find(level, x, y, z);
                    if (c < 0) continue;
                    const int aFirst = (x == db[0] ? 1 : 0) | (y == db[2] ? 2 : 0) | (z == db[4] ? 4 : 0);
                    const HashEntry* e = entries.data();
                    for (int i = cells[c].start, end = i + cells[c].count; i != end; ++i) {
                        // Skip disjoint boxes (they never reach the callback).
                        const int apart = reach.test(e[i]);
                        if (apart) {
                            if (apart & 8) break; // this box and all after it are dropped
                            continue;
                        }
                        // Skip pairs met first in another cell: this cell must
                        // be, on every axis, the first of A's or of B's.
                        const HashEntryInfo& in = info[i];
                        if ((aFirst | in.firstMask) != 7) continue;
                        const int b = in.box;
                        if (b == a) continue;
                        if (level == A.level && b > a) continue;
                        found.push(HashPair{a, b, rank + place});
                    }
                }
        ZARVO_IASSERT(place <= 8);
    }
}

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

    // Levels and cell bounds; boxes are numbered in member order.
    std::uint64_t levelBits[kLevelWords] = {0};
    bool minlevelAbove = false; // every box has global_minlevel, above the bits
    long long nentries = 0;
    for (dxGeom* g = first; g; g = g->next) {
        if (!geomCollidable(g)) continue;
        int level = findLevel(g->aabb);
        if (level < global_minlevel) level = global_minlevel;
        bool hashed = level != kUnhashable && level <= global_maxlevel;
        HashBox hb;
        if (hashed) {
            hb.geom = g;
            hb.level = level;
            hb.levelIndex = 0; // known once every level is
            // Scaling by an exact power of two rounds as ldexp does. A bound
            // whose floor lies within the cell limit lies within it itself.
            const bool exactScale = level > -1000 && level < 1000;
            const double scale = exactScale ? powerOfTwo(-level) : 0.0;
            for (int k = 0; k < 6; ++k) {
                const double c = exactScale ? g->aabb[k] * scale : std::ldexp(g->aabb[k], -level);
                if (!(c > -kCellLimit && c < kCellLimit)) {
                    hashed = false;
                    break;
                }
                hb.db[k] = floorToInt(c);
            }
        }
        if (hashed) {
            for (int k = 0; k < 3; ++k) {
                hb.lo[k] = floatBelow(g->aabb[2 * k]);
                hb.hi[k] = floatAbove(g->aabb[2 * k + 1]);
            }
            hb.firstCell = int(nentries);
            nentries += (hb.db[1] - hb.db[0] + 1) * (hb.db[3] - hb.db[2] + 1) * (hb.db[5] - hb.db[4] + 1);
            boxes.push(hb);
            const int bit = level - kLowestLevel;
            if (bit < 64 * kLevelWords)
                levelBits[bit >> 6] |= std::uint64_t(1) << (bit & 63);
            else
                minlevelAbove = true;
        } else {
            big.push(g);
        }
    }
    const int n = boxes.size();

    // The levels in use, ascending, and each box's place among them (0 as
    // set above when there is one level).
    s.levels.setSize(0);
    for (int w = 0; w < kLevelWords; ++w)
        for (std::uint64_t bits = levelBits[w]; bits; bits &= bits - 1)
            s.levels.push(kLowestLevel + 64 * w + __builtin_ctzll(bits));
    if (minlevelAbove) s.levels.push(global_minlevel); // then the only level
    if (s.levels.size() > 1) {
        const int* levels = s.levels.data();
        const int* levelsEnd = levels + s.levels.size();
        for (int a = 0; a < n; ++a)
            boxes[a].levelIndex = int(std::lower_bound(levels, levelsEnd, boxes[a].level) - levels);
    }

    // Spatial order: Morton order of the box centres on the grid of the most
    // common level. It only decides the order in which work is done, and
    // pays off once the cells no longer fit in the caches.
    s.spatial.setSize(n);
    if (n < 4096) {
        for (int a = 0; a < n; ++a) s.spatial[a] = SpatialKey{0, a};
    } else {
        int common = global_minlevel, best = 0;
        int histogram[64] = {0};
        for (int a = 0; a < n; ++a) {
            const long long l = (long long)boxes[a].level - global_minlevel;
            if (l < 64 && ++histogram[l] > best) {
                best = histogram[l];
                common = boxes[a].level;
            }
        }
        for (int a = 0; a < n; ++a) {
            const dReal* bb = boxes[a].geom->aabb;
            std::uint64_t key = 0;
            for (int k = 0; k < 3; ++k) {
                const double c = std::floor(std::ldexp(0.5 * (bb[2 * k] + bb[2 * k + 1]), -common));
                const std::int64_t q = (c > -kCellLimit && c < kCellLimit) ? std::int64_t(c) : 0;
                key |= spreadBits(std::uint64_t(q)) << k;
            }
            s.spatial[a] = SpatialKey{key, a};
        }
        std::sort(s.spatial.data(), s.spatial.data() + n,
                  [](const SpatialKey& p, const SpatialKey& q) { return p.key < q.key || (p.key == q.key && p.box < q.box); });
    }

    // Cells at each box's own level, with at least twice as many table
    // slots as there can be cells.
    int nslots = 16;
    while (nslots < 2 * nentries) nslots *= 2;
    s.slots.setSize(nslots);
    for (int i = 0; i < nslots; ++i) s.slots[i] = -1;
    s.cells.setSize(0);
    s.cellOfEntry.setSize(int(nentries));
    for (int i = 0; i < n; ++i) {
        const HashBox& hb = boxes[s.spatial[i].box];
        int e = hb.firstCell;
        for (std::int64_t x = hb.db[0]; x <= hb.db[1]; ++x)
            for (std::int64_t y = hb.db[2]; y <= hb.db[3]; ++y)
                for (std::int64_t z = hb.db[4]; z <= hb.db[5]; ++z) {
                    const int c = s.findOrAdd(hb.level, x, y, z);
                    s.cells[c].count++;
                    s.cellOfEntry[e++] = c;
                }
    }
    const int ncells = s.cells.size();
    for (int c = 0, start = 0; c < ncells; ++c) {
        s.cells[c].start = start;
        start += s.cells[c].count;
        s.cells[c].count = 0;
    }
    // Entries go in in box order, so each cell's entries are in box order.
    s.entries.setSize(int(nentries));
    s.info.setSize(int(nentries));
    for (int a = 0; a < n; ++a) {
        const HashBox& hb = boxes[a];
        const float order = a < kOrderLanes ? float(a) : HUGE_VALF;
        int e = hb.firstCell;
        for (std::int64_t x = hb.db[0]; x <= hb.db[1]; ++x)
            for (std::int64_t y = hb.db[2]; y <= hb.db[3]; ++y)
                for (std::int64_t z = hb.db[4]; z <= hb.db[5]; ++z) {
                    HashCell& cell = s.cells[s.cellOfEntry[e++]];
                    const int slot = cell.start + cell.count++;
                    HashEntry& entry = s.entries[slot];
                    for (int k = 0; k < 3; ++k) {
                        entry.lo[k] = hb.lo[k];
                        entry.hi[k] = hb.hi[k];
                    }
                    entry.lo[3] = order;
                    entry.hi[3] = HUGE_VALF;
                    s.info[slot] =
                        HashEntryInfo{a, (x == hb.db[0] ? 1 : 0) | (y == hb.db[2] ? 2 : 0) |
                                             (z == hb.db[4] ? 4 : 0)};
                }
    }

    // Find the overlapping pairs, then group them by the box whose search
    // owns them, each group in the order of that search.
    s.found.setSize(0);
    for (int i = 0; i < n; ++i) s.search(s.spatial[i].box);
    const int nfound = s.found.size();
    s.pairStart.setSize(n + 1);
    for (int a = 0; a <= n; ++a) s.pairStart[a] = 0;
    for (int p = 0; p < nfound; ++p) s.pairStart[s.found[p].a + 1]++;
    for (int a = 0; a < n; ++a) s.pairStart[a + 1] += s.pairStart[a];
    s.pairs.setSize(nfound);
    for (int p = 0; p < nfound; ++p) s.pairs[s.pairStart[s.found[p].a]++] = s.found[p];
    for (int a = n; a > 0; --a) s.pairStart[a] = s.pairStart[a - 1];
    s.pairStart[0] = 0;

    for (int a = n - 1; a >= 0; --a) {
        HashPair* p = s.pairs.data() + s.pairStart[a];
        HashPair* end = s.pairs.data() + s.pairStart[a + 1];
        std::sort(p, end, [](const HashPair& u, const HashPair& v) {
            return u.order < v.order || (u.order == v.order && u.b < v.b);
        });
        for (; p != end; ++p) collideAABBs(boxes[a].geom, boxes[p->b].geom, data, callback);
    }

    const int nbig = big.size();
    for (int a = n - 1; a >= 0; --a)
        for (int b = nbig - 1; b >= 0; --b) collideAABBs(boxes[a].geom, big[b], data, callback);
    for (int a = nbig - 1; a >= 0; --a)
        for (int b = a - 1; b >= 0; --b) collideAABBs(big[a], big[b], data, callback);
}

// ---------------------------------------------------------------------------
// Public interface

dSpaceID dHashSpaceCreate(dSpaceID space) {
    checkSpaceToJoin(space);
    return new dxHashSpace(space);
}

// Levels the wrong way round are refused without ending the program: the
// space keeps the levels it had. Any other pair is taken; the pass copes with
// cells too small or too large for its integer cell numbers.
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
