// The sweep-and-prune space: members are sorted by the minimum of their box
// along one axis and the sorted list is swept; only neighbours within a
// member's extent along that axis are tested on the other two axes. The sort
// is a radix sort of float keys whose ranks survive between passes, so a
// scene that moved a little is re-sorted at almost no cost. Members whose box
// reaches +infinity along the sweep axis (planes, for instance) cannot be
// sorted and are paired with every other member without a box test.
//
// The base list of dxSpace stays empty. Members are held in two arrays, the
// dirty ones (added or moved since the last clean) and the clean ones. For a
// member, `next` holds its index in DirtyList and `tome` its index in
// GeomList, each -1 when it is not in that array.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <zarvo/collision.h>
#include <zarvo/space.h>

#include "Tuv/TuvRadixSort.h"
#include "collision/kernel.h"
#include "core/array.h"
#include "core/check.h"
#include "spaces/base.h"
#include "spaces/broadphase.h"
#include "spaces/pair_test.h"

using namespace zarvo;

namespace {

constexpr int kNoIndex = -1;

inline int dirtyIndex(const dxGeom* g) { return int(reinterpret_cast<std::intptr_t>(g->next)); }
inline int cleanIndex(const dxGeom* g) { return int(reinterpret_cast<std::intptr_t>(g->tome)); }
inline void setDirtyIndex(dxGeom* g, int i) { g->next = reinterpret_cast<dxGeom*>(std::intptr_t(i)); }
inline void setCleanIndex(dxGeom* g, int i) { g->tome = reinterpret_cast<dxGeom**>(std::intptr_t(i)); }

// What the sweep needs of one member, in sorted order, in half a cache line.
struct SweepBox {
    FloatSpan2 rest;  // second and third axes, widened
    float min0, max0; // sweep axis, widened; min0 is the sort key
    std::uint32_t id; // index into TmpGeomList
    std::uint32_t unused;
};

// The exact box test on the three axes of the sweep, after the float one.
inline bool boxesMeet(const dReal* a, const dReal* b, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
    return a[a0] <= b[a0 + 1] && b[a0] <= a[a0 + 1] && a[a1] <= b[a1 + 1] && b[a1] <= a[a1 + 1] &&
           a[a2] <= b[a2 + 1] && b[a2] <= a[a2 + 1];
}

// collideAABBs without the box test: for pairs whose boxes were compared
// already, or that skip the comparison (members infinite on the sweep axis).
void collideGeomsNoAABBs(dxGeom* g1, dxGeom* g2, void* data, dNearCallback* callback) {
    ZARVO_IASSERT((g1->gflags & GEOM_AABB_BAD)==0);
    ZARVO_IASSERT((g2->gflags & GEOM_AABB_BAD)==0);
    if (g1->body == g2->body && g1->body) return;
    if ((g1->category_bits & g2->collide_bits) == 0 && (g2->category_bits & g1->collide_bits) == 0)
        return;
    if (!g1->AABBTest(g2, g2->aabb)) return;
    if (!g2->AABBTest(g1, g1->aabb)) return;
    callback(data, g1, g2);
}

// Working memory of one collide pass, kept from pass to pass so that a
// steady scene allocates nothing; the sorter keeps its ranks in it too.
struct SapScratch : public dBase {
    dArray<dxGeom*> TmpGeomList;    // enabled members of finite extent on the sweep axis
    dArray<dxGeom*> TmpInfGeomList; // enabled members reaching +infinity on it
    dArray<float> poslist;          // sort keys, one per entry of TmpGeomList
    dArray<SweepBox> sorted;
    TuvCore::RadixSort sortContext;
    bool in_use = false;
};

struct dxSAPSpace : public dxSpace {
    dArray<dxGeom*> DirtyList; // members added or moved since the last clean
    dArray<dxGeom*> GeomList;  // clean members
    std::uint32_t ax0idx, ax1idx, ax2idx; // aabb index of the minimum on the sweep, second and third axes
    SapScratch* scratch_ = nullptr;

    dxSAPSpace(dSpaceID space, int axisorder);
    ~dxSAPSpace() override;

    // The space's box stays infinite.
    void computeAABB() override {}
    dxGeom* getGeom(int i) override;
    void add(dxGeom* g) override;
    void remove(dxGeom* g) override;
    void dirty(dxGeom* g) override;
    void cleanGeoms() override;
    void collide(void* data, dNearCallback* callback) override;
    void collide2(void* data, dxGeom* geom, dNearCallback* callback) override;

  private:
    void boxPruning(SapScratch& s, void* data, dNearCallback* callback);
};

// Takes element i out of a by moving the last element into its slot.
void takeOut(dArray<dxGeom*>& a, int i, void (*setIndex)(dxGeom*, int)) {
    const int last = a.size() - 1;
    if (i != last) {
        a[i] = a[last];
        setIndex(a[i], i);
    }
    a.setSize(last);
}

dxSAPSpace::dxSAPSpace(dSpaceID space, int axisorder) : dxSpace(space) {
    type = dSweepAndPruneSpaceClass;
    for (int k = 0; k < 6; k += 2) {
        aabb[k] = -dInfinity;
        aabb[k + 1] = dInfinity;
    }
    ax0idx = 2u * (std::uint32_t(axisorder) & 3u);
    ax1idx = 2u * ((std::uint32_t(axisorder) >> 2) & 3u);
    ax2idx = 2u * ((std::uint32_t(axisorder) >> 4) & 3u);
}

dxSAPSpace::~dxSAPSpace() {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    while (!DirtyList.empty()) {
        if (cleanup)
            dGeomDestroy(DirtyList[0]); // leaves through remove()
        else
            remove(DirtyList[0]);
    }
    while (!GeomList.empty()) {
        if (cleanup)
            dGeomDestroy(GeomList[0]);
        else
            remove(GeomList[0]);
    }
    delete scratch_;
}

dxGeom* dxSAPSpace::getGeom(int i) {
    ZARVO_UASSERT(i >= 0 && i < count, "index out of range");
    const int nd = DirtyList.size();
    return i < nd ? DirtyList[i] : GeomList[i - nd];
}

void dxSAPSpace::add(dxGeom* g) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->parent_space == nullptr && g->next == nullptr, "geom is already in a space");
    setCleanIndex(g, kNoIndex);
    g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    setDirtyIndex(g, DirtyList.size());
    DirtyList.push(g);
    g->parent_space = this;
    count++;
    dGeomMoved(this);
}

void dxSAPSpace::remove(dxGeom* g) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->parent_space == this, "object is not in this space");
    const int di = dirtyIndex(g), ci = cleanIndex(g);
    if (di == kNoIndex && ci >= 0 && ci < GeomList.size() && GeomList[ci] == g)
        takeOut(GeomList, ci, &setCleanIndex);
    else if (ci == kNoIndex && di >= 0 && di < DirtyList.size() && DirtyList[di] == g)
        takeOut(DirtyList, di, &setDirtyIndex);
    else
        ZARVO_UASSERT(false, "geom indices messed up");
    count--;
    // Cleared, so the geom can join any space again.
    g->next = nullptr;
    g->tome = nullptr;
    g->parent_space = nullptr;
    current_geom = nullptr;
    dGeomMoved(this);
}

void dxSAPSpace::dirty(dxGeom* g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->parent_space == this, "object is not in this space");
    if (dirtyIndex(g) != kNoIndex) return; // dirty already
    const int ci = cleanIndex(g);
    ZARVO_UASSERT(ci >= 0 && ci < GeomList.size() && GeomList[ci] == g, "geom indices messed up");
    takeOut(GeomList, ci, &setCleanIndex);
    setDirtyIndex(g, DirtyList.size());
    setCleanIndex(g, kNoIndex);
    DirtyList.push(g);
}

void dxSAPSpace::cleanGeoms() {
    const int nd = DirtyList.size();
    if (nd == 0) return;
    SpaceLock lock(this);
    // Boxes first: a report from a nested space or a user box leaves both
    // arrays as they were.
    for (int i = 0; i < nd; ++i) {
        dxGeom* g = DirtyList[i];
        if (IS_SPACE(g->type)) static_cast<dxSpace*>(g)->cleanGeoms();
        g->recomputeAABB();
    }
    const int n = GeomList.size();
    GeomList.setSize(n + nd);
    for (int i = 0; i < nd; ++i) {
        dxGeom* g = DirtyList[i];
        setDirtyIndex(g, kNoIndex);
        g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
        setCleanIndex(g, n + i);
        GeomList[n + i] = g;
    }
    DirtyList.setSize(0);
}

void dxSAPSpace::boxPruning(SapScratch& s, void* data, dNearCallback* callback) {
    const int n = s.TmpGeomList.size();
    dxGeom* const* geoms = s.TmpGeomList.data();
    const std::uint32_t a0 = ax0idx, a1 = ax1idx, a2 = ax2idx;
    s.poslist.setSize(n);
    float* keys = s.poslist.data();
    for (int i = 0; i < n; ++i) keys[i] = floatAtOrBelow(geoms[i]->aabb[a0]);

    const udword* ranks = s.sortContext.Sort(keys, udword(n)).GetRanks();
    ZARVO_IASSERT(ranks);

    s.sorted.setSize(n);
    SweepBox* sorted = s.sorted.data();
    for (int k = 0; k < n; ++k) {
        const udword id = ranks[k];
        const dReal* b = geoms[id]->aabb;
        SweepBox& e = sorted[k];
        e.rest.set(b[a1], b[a1 + 1], b[a2], b[a2 + 1]);
        e.min0 = keys[id];
        e.max0 = floatAtOrAbove(b[a0 + 1]);
        e.id = id;
        e.unused = 0;
    }

    // Each pair is met once, from the member earlier in sorted order. The walk
    // ends at the first key beyond the member's maximum (and at the end of the
    // list, whatever the keys: not-a-number and out-of-range bounds included).
    for (int k = 0; k < n; ++k) {
        const SweepBox& a = sorted[k];
        const float max0 = a.max0;
        const FloatReach2 reach(a.rest);
        for (int j = k + 1; j < n; ++j) {
            const SweepBox& b = sorted[j];
            if (!(b.min0 <= max0)) break;
            const bool meet = reach.meets(b.rest);
            if (meet) {
                dxGeom* ga = geoms[a.id];
                dxGeom* gb = geoms[b.id];
                if (boxesMeet(ga->aabb, gb->aabb, a0, a1, a2)) collideGeomsNoAABBs(ga, gb, data, callback);
            }
        }
    }
}

void dxSAPSpace::collide(void* data, dNearCallback* callback) {
    ZARVO_ARG(callback);
    SpaceLock lock(this);
    cleanGeoms();
    ZARVO_UASSERT(GeomList.size() == count, "geom counts messed up");

    if (!scratch_) scratch_ = new SapScratch;
    ScratchUse<SapScratch> use(scratch_);
    SapScratch& s = use.get();
    s.TmpGeomList.setSize(0);
    s.TmpInfGeomList.setSize(0);
    const int ng = GeomList.size();
    for (int i = 0; i < ng; ++i) {
        dxGeom* g = GeomList[i];
        if (!geomCollidable(g)) continue;
        if (g->aabb[ax0idx + 1] > DBL_MAX)
            s.TmpInfGeomList.push(g);
        else
            s.TmpGeomList.push(g);
    }

    if (s.TmpGeomList.size() > 0) boxPruning(s, data, callback);

    const int ni = s.TmpInfGeomList.size(), nf = s.TmpGeomList.size();
    for (int i = 0; i < ni; ++i) {
        dxGeom* a = s.TmpInfGeomList[i];
        for (int j = i + 1; j < ni; ++j) collideGeomsNoAABBs(a, s.TmpInfGeomList[j], data, callback);
        for (int j = 0; j < nf; ++j) collideGeomsNoAABBs(a, s.TmpGeomList[j], data, callback);
    }
}

void dxSAPSpace::collide2(void* data, dxGeom* geom, dNearCallback* callback) {
    ZARVO_ARG(geom && callback);
    SpaceLock lock(this);
    cleanGeoms();
    geom->recomputeAABB();
    // A disabled or zero-sized geom takes part in no pair, as in every space.
    if (!geomCollidable(geom)) return;
    const int ng = GeomList.size();
    for (int i = 0; i < ng; ++i) {
        dxGeom* g = GeomList[i];
        if (geomCollidable(g)) collideAABBs(g, geom, data, callback);
    }
}

} // namespace

dSpaceID dSweepAndPruneSpaceCreate(dSpaceID space, int axisorder) {
    // Axis number 3 would index past the six bounds of a box.
    ZARVO_ARG((axisorder & 3) != 3 && ((axisorder >> 2) & 3) != 3 && ((axisorder >> 4) & 3) != 3);
    checkSpaceToJoin(space);
    return new dxSAPSpace(space, axisorder);
}
