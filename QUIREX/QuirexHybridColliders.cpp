// Hybrid queries share the set-up (placement, temporal coherence) of the
// plain colliders; only the walk differs.
#include "QuirexHybridColliders.h"

#include "QuirexColliderWalk.h"

namespace Quirex {

namespace {

// The common tail of every hybrid query, after its set-up declined to
// answer from the cache.
template <class Q, class C> bool FinishHybrid(Q& q, C& cache, const HybridModel& model, Container& boxes) {
    if (IsSingleTriangleModel(model)) {
        // One leaf, so no tree: its few triangles are the whole mesh.
        VolumeWalk::AllTriangles(q);
        return true;
    }
    if (!VolumeWalk::HybridLeaves(q, model, boxes)) {
        cache.Model = nullptr;
        return false;
    }
    return true;
}

} // namespace

bool HybridSphereCollider::Collide(SphereCache& cache, const Sphere& sphere, const HybridModel& model,
                                   const Matrix4x4* worlds, const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitSphereQuery(cache, sphere, worlds, worldm)) return true;
    return FinishHybrid(*this, cache, model, mTouchedBoxes);
}

bool HybridOBBCollider::Collide(OBBCache& cache, const OBB& box, const HybridModel& model, const Matrix4x4* worldb,
                                const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitOBBQuery(cache, box, worldb, worldm)) return true;
    return FinishHybrid(*this, cache, model, mTouchedBoxes);
}

bool HybridAABBCollider::Collide(AABBCache& cache, const CollisionAABB& box, const HybridModel& model) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitAABBQuery(cache, box)) return true;
    return FinishHybrid(*this, cache, model, mTouchedBoxes);
}

bool HybridLSSCollider::Collide(LSSCache& cache, const LSS& lss, const HybridModel& model, const Matrix4x4* worldl,
                                const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitLSSQuery(cache, lss, worldl, worldm)) return true;
    return FinishHybrid(*this, cache, model, mTouchedBoxes);
}

bool HybridPlanesCollider::Collide(PlanesCache& cache, const Plane* planes, udword nbPlanes, const HybridModel& model,
                                   const Matrix4x4* worldm) {
    if (nbPlanes > kMaxPlanes || (nbPlanes && !planes)) return false;
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (!ReservePlanes(nbPlanes)) return false;
    if (InitPlanesQuery(cache, planes, nbPlanes, worldm)) return true;
    return FinishHybrid(*this, cache, model, mTouchedBoxes);
}

} // namespace Quirex
