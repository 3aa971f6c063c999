// Capsule queries: the exact segment-box distance prunes the tree (a
// capsule never contains a node box), and triangles get the exact
// segment-triangle distance.
#include "QuirexLSSCollider.h"

#include "QuirexColliderOverlap.h"
#include "QuirexColliderWalk.h"

namespace Quirex {

// Finds the triangles of a model, or the primitives in the leaves of a build tree, that come
// closer to a segment than a radius. A model query moves the segment into model space and tries to
// answer from the caller's cache; when that declines, it goes over the tree or a lone leaf's
// triangles. The node and triangle tests both read the segment and squared radius held in the
// collider, so the set-up has to run before any walk. Touched primitives are collected in the
// cache's own list.
LSSCollider::LSSCollider() : mRadius2(0.0f) {
    mSeg.mP0.Zero();
    mSeg.mP1.Zero();
}

LSSCollider::~LSSCollider() {}

bool LSSCollider::Collide(LSSCache& cache, const LSS& lss, const Model& model, const Matrix4x4* worldl,
                          const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitLSSQuery(cache, lss, worldl, worldm)) return true;
    if (IsSingleTriangleModel(model)) {
        VolumeWalk::AllTriangles(*this);
        return true;
    }
    if (!VolumeWalk::Tree(*this, model)) {
        cache.Model = nullptr;
        return false;
    }
    return true;
}

// No matrices are applied, so the capsule must already be in the tree's space. The cache's model
// is cleared because this list answers for a build tree, not for a model.
bool LSSCollider::Collide(LSSCache& cache, const LSS& lss, const AABBTree* tree) {
    if (!tree) return false;
    mCurrentModel = nullptr;
    mIMesh = nullptr;
    VolumeCollider::InitQuery();
    mSeg.mP0 = lss.mP0;
    mSeg.mP1 = lss.mP1;
    mRadius2 = lss.mRadius * lss.mRadius;
    mTouchedPrimitives = &cache.TouchedPrimitives;
    mTouchedPrimitives->Reset();
    cache.Model = nullptr;
    return VolumeWalk::BuildTree(*this, tree);
}

bool LSSCollider::InitLSSQuery(LSSCache& cache, const LSS& lss, const Matrix4x4* worldl, const Matrix4x4* worldm) {
    VolumeCollider::InitQuery();

    // The segment in model space.
    mSeg.mP0 = lss.mP0;
    mSeg.mP1 = lss.mP1;
    // Only the end points are transformed, never the radius, so a matrix with scale would not
    // scale the capsule's thickness.
    if (worldl) {
        mSeg.mP0 *= *worldl;
        mSeg.mP1 *= *worldl;
    }
    if (worldm) {
        Matrix4x4 invWorldM;
        InvertPRMatrix(invWorldM, *worldm);
        mSeg.mP0 *= invWorldM;
        mSeg.mP1 *= invWorldM;
    }
    mRadius2 = lss.mRadius * lss.mRadius;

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
    if (FirstContactEnabled()) {
        cache.Model = nullptr;
        return VolumeWalk::RetryCachedTriangle(*this, cache);
    }
    // Full answers: the new capsule lies inside the fat one when both of its
    // end points are within the spare radius of the fat segment.
    if (IsCacheValid(cache)) {
        // Along a segment the distance to the fat segment peaks at an end, so testing both ends
        // covers every point between. With radius 1 and FatCoeff 1.1 the stored radius is about
        // 1.0488, so each end may drift about 0.0488.
        const float room = cache.Previous.mRadius - std::sqrt(mRadius2);
        if (room >= 0.0f) {
            const float room2 = room * room;
            if (cache.Previous.SquareDistance(mSeg.mP0) <= room2 && cache.Previous.SquareDistance(mSeg.mP1) <= room2) {
                if (list.IsNotEmpty()) mFlags |= QRX_CONTACT | QRX_TEMPORAL_HIT;
                return true;
            }
        }
    }
    cache.Model = mCurrentModel;
    list.Reset();
    // The walk tests against this enlarged radius, so the list may hold triangles just outside the
    // exact capsule. Previous is stored after the scaling so that it describes the capsule the
    // list was gathered for.
    if (cache.FatCoeff > 1.0f) mRadius2 *= cache.FatCoeff;
    cache.Previous.mP0 = mSeg.mP0;
    cache.Previous.mP1 = mSeg.mP1;
    cache.Previous.mRadius = std::sqrt(mRadius2);
    return false;
}

NodeClass LSSCollider::ClassifyNode(const Point& center, const Point& extents, udword, udword&) {
    mNbVolumeBVTests++;
    // Cheap rejection first: the segment's bounds against the box grown by
    // the radius.
    const float radius = std::sqrt(mRadius2);
    for (udword k = 0; k < 3; k++) {
        const float lo = TMin(mSeg.mP0[k], mSeg.mP1[k]);
        const float hi = TMax(mSeg.mP0[k], mSeg.mP1[k]);
        if (lo > center[k] + extents[k] + radius || hi < center[k] - extents[k] - radius) return NODE_OUTSIDE;
    }
    // The comparison is strict: a box exactly one radius away is outside.
    return SegmentBoxSqrDist(mSeg.mP0, mSeg.mP1, center, extents) < mRadius2 ? NODE_OVERLAP : NODE_OUTSIDE;
}

bool LSSCollider::TriangleTouches(udword index, udword) {
    mNbVolumePrimTests++;
    VertexPointers vp;
    FetchTriangle(vp, index);
    return SegmentTriangleSqrDist(mSeg.mP0, mSeg.mP1, *vp.Vertex[0], *vp.Vertex[1], *vp.Vertex[2]) < mRadius2;
}

} // namespace Quirex
