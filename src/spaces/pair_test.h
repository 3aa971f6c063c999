// The pair test shared by every space, and the callback adapter that hands
// pairs to the host with the two geoms exchanged.
#ifndef ZARVO_SPACES_PAIR_TEST_H
#define ZARVO_SPACES_PAIR_TEST_H

#include "core/check.h"
#include "spaces/base.h"

// Calls back (g1, g2) unless they share a body, their bits forbid contact
// (one direction allowing it is enough), their boxes are disjoint (touching
// counts as overlapping) or either geom's own finer test rejects the pair.
inline void collideAABBs(dxGeom* g1, dxGeom* g2, void* data, dNearCallback* callback) {
    ZARVO_IASSERT((g1->gflags & GEOM_AABB_BAD)==0);
    ZARVO_IASSERT((g2->gflags & GEOM_AABB_BAD)==0);

    if (g1->body == g2->body && g1->body) return;
    if ((g1->category_bits & g2->collide_bits) == 0 && (g2->category_bits & g1->collide_bits) == 0)
        return;

    const dReal* a = g1->aabb;
    const dReal* b = g2->aabb;
    if (a[0] > b[1] || b[0] > a[1] || a[2] > b[3] || b[2] > a[3] || a[4] > b[5] || b[4] > a[5])
        return;

    if (!g1->AABBTest(g2, g2->aabb)) return;
    if (!g2->AABBTest(g1, g1->aabb)) return;

    callback(data, g1, g2);
}

// Holds a space locked for the duration of a pass, also when a host's report
// handler unwinds out of a callback.
class SpaceLock {
  public:
    explicit SpaceLock(dxSpace* s) : s_(s) { s_->lock_count++; }
    ~SpaceLock() { s_->lock_count--; }
    SpaceLock(const SpaceLock&) = delete;
    SpaceLock& operator=(const SpaceLock&) = delete;

  private:
    dxSpace* s_;
};

inline bool geomCollidable(const dxGeom* g) {
    return (g->gflags & GEOM_ENABLE_TEST_MASK) == GEOM_ENABLE_TEST_VALUE;
}

// The host's data and callback, for swap_callback.
struct DataCallback {
    void* data;
    dNearCallback* callback;
};

// Hands (g2, g1) to the host, so that the geom from the first argument of
// dSpaceCollide2 always comes first.
inline void swap_callback(void* data, dxGeom* g1, dxGeom* g2) {
    DataCallback* dc = static_cast<DataCallback*>(data);
    dc->callback(dc->data, g2, g1);
}

#endif
