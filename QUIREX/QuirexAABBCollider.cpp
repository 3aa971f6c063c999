// Axis-aligned box queries: slab overlap prunes the tree, nodes inside the
// box are reported whole, and triangles get the exact triangle-box test.
#include "QuirexAABBCollider.h"

#include "QuirexColliderOverlap.h"
#include "QuirexColliderWalk.h"

namespace Quirex {

// Finds the triangles a box touches by rejecting tree nodes separated from it on an axis and
// testing the rest more closely. Collide binds the model, then InitAABBQuery clears the previous
// status, stores the box and answers at once where it can; otherwise VolumeWalk traverses the tree
// with this collider, whose ClassifyNode and TriangleTouches supply the box tests. SetBox keeps
// mMin and mMax in step with mBox, so the box must be changed through it.
AABBCollider::AABBCollider() : mMin(0.0f, 0.0f, 0.0f), mMax(0.0f, 0.0f, 0.0f) {
    mBox.mCenter.Zero();
    mBox.mExtents.Zero();
}

AABBCollider::~AABBCollider() {}

void AABBCollider::SetBox(const Point& center, const Point& extents) {
    mBox.mCenter = center;
    mBox.mExtents = extents;
    mMin = center - extents;
    mMax = center + extents;
}

bool AABBCollider::Collide(AABBCache& cache, const CollisionAABB& box, const Model& model) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitAABBQuery(cache, box)) return true;
    // Reached without a tree only when primitive tests are off; InitAABBQuery has already answered
    // the other case.
    if (IsSingleTriangleModel(model)) {
        VolumeWalk::AllTriangles(*this);
        return true;
    }
    if (!VolumeWalk::Tree(*this, model)) {
        // InitAABBQuery may have tied the cache to this model already, and an incomplete list must
        // not be reused.
        cache.Model = nullptr;
        return false;
    }
    return true;
}

bool AABBCollider::Collide(AABBCache& cache, const CollisionAABB& box, const AABBTree* tree) {
    if (!tree) return false;
    mCurrentModel = nullptr;
    mIMesh = nullptr;
    VolumeCollider::InitQuery();
    SetBox(box.mCenter, box.mExtents);
    mTouchedPrimitives = &cache.TouchedPrimitives;
    mTouchedPrimitives->Reset();
    cache.Model = nullptr;
    return VolumeWalk::BuildTree(*this, tree);
}

bool AABBCollider::InitAABBQuery(AABBCache& cache, const CollisionAABB& box) {
    VolumeCollider::InitQuery();
    SetBox(box.mCenter, box.mExtents);

    mTouchedPrimitives = &cache.TouchedPrimitives;
    Container& list = cache.TouchedPrimitives;

    if (IsSingleTriangleModel(*mCurrentModel) && !SkipPrimitiveTests()) {
        list.Reset();
        cache.Model = nullptr;
        VolumeWalk::AllTriangles(*this);
        return true;
    }

    if (!TemporalCoherenceEnabled()) {
        list.Reset();
        cache.Model = nullptr;
        return false;
    }
    // The list is not reset here, so the last result is still in it when the retry runs.
    if (FirstContactEnabled()) {
        cache.Model = nullptr;
        return VolumeWalk::RetryCachedTriangle(*this, cache);
    }
    // Full answers: reuse the list while the box stays inside the fat box.
    if (IsCacheValid(cache) && mBox.IsInside(cache.FatBox)) {
        if (list.IsNotEmpty()) mFlags |= QRX_CONTACT | QRX_TEMPORAL_HIT;
        return true;
    }
    // The walk uses the enlarged box, so the list may hold triangles just outside the requested
    // one. With FatCoeff 1.1, an extent of 10 becomes 11, and later boxes within that reuse the
    // list.
    cache.Model = mCurrentModel;
    list.Reset();
    if (cache.FatCoeff > 1.0f) SetBox(mBox.mCenter, mBox.mExtents * cache.FatCoeff);
    cache.FatBox = mBox;
    return false;
}

NodeClass AABBCollider::ClassifyNode(const Point& center, const Point& extents, udword, udword&) {
    // One separating axis is enough: centres 5 apart with extents 1 and 2 are outside, since 5 >
    // 3. Boxes that merely touch count as overlapping.
    mNbVolumeBVTests++;
    for (udword k = 0; k < 3; k++)
        if (std::fabs(mBox.mCenter[k] - center[k]) > extents[k] + mBox.mExtents[k]) return NODE_OUTSIDE;
    for (udword k = 0; k < 3; k++)
        if (center[k] - extents[k] < mMin[k] || center[k] + extents[k] > mMax[k]) return NODE_OVERLAP;
    return NODE_INSIDE;
}

bool AABBCollider::TriangleTouches(udword index, udword) {
    mNbVolumePrimTests++;
    VertexPointers vp;
    FetchTriangle(vp, index);
    for (udword j = 0; j < 3; j++) mLeafVerts[j] = *vp.Vertex[j] - mBox.mCenter;
    return TriBoxOverlapCentered(mLeafVerts[0], mLeafVerts[1], mLeafVerts[2], mBox.mExtents);
}

} // namespace Quirex
