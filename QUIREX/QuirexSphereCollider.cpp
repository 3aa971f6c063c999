// Sphere queries: the conservative sphere-box test prunes the tree, boxes
// inside the sphere are reported whole, and the remaining triangles get the
// exact distance test.
#include "QuirexSphereCollider.h"

#include "QuirexColliderOverlap.h"
#include "QuirexColliderWalk.h"

namespace Quirex {

SphereCollider::SphereCollider() : mCenter(0.0f, 0.0f, 0.0f), mRadius2(0.0f) {}

SphereCollider::~SphereCollider() {}

bool SphereCollider::Collide(SphereCache& cache, const Sphere& sphere, const Model& model, const Matrix4x4* worlds,
                             const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (InitSphereQuery(cache, sphere, worlds, worldm)) return true;
    if (IsSingleTriangleModel(model)) {
        VolumeWalk::AllTriangles(*this);
        return true;
    }
    if (!VolumeWalk::Tree(*this, model)) {
        // A partial list must never be mistaken for a complete answer.
        cache.Model = nullptr;
        return false;
    }
    return true;
}

bool SphereCollider::Collide(SphereCache& cache, const Sphere& sphere, const AABBTree* tree) {
    if (!tree) return false;
    mCurrentModel = nullptr;
    mIMesh = nullptr;
    VolumeCollider::InitQuery();
    mCenter = sphere.mCenter;
    mRadius2 = sphere.mRadius * sphere.mRadius;
    mTouchedPrimitives = &cache.TouchedPrimitives;
    mTouchedPrimitives->Reset();
    cache.Model = nullptr;
    return VolumeWalk::BuildTree(*this, tree);
}

bool SphereCollider::InitSphereQuery(SphereCache& cache, const Sphere& sphere, const Matrix4x4* worlds,
                                     const Matrix4x4* worldm) {
    VolumeCollider::InitQuery();

    // The sphere in model space.
    mCenter = sphere.mCenter;
    if (worlds) mCenter *= *worlds;
    if (worldm) {
        Matrix4x4 invWorldM;
        InvertPRMatrix(invWorldM, *worldm);
        mCenter *= invWorldM;
    }
    mRadius2 = sphere.mRadius * sphere.mRadius;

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
        // The list will hold at most one triangle: it no longer describes
        // the fat sphere.
        cache.Model = nullptr;
        return VolumeWalk::RetryCachedTriangle(*this, cache);
    }

    // Full answers: reuse the list while the sphere stays inside the fat
    // sphere it was computed for. A sphere that grew beyond the fat radius
    // is never inside, wherever its centre is.
    if (IsCacheValid(cache)) {
        const float fatRadius = std::sqrt(cache.FatRadius2);
        const float radius = std::sqrt(mRadius2);
        const float room = fatRadius - radius;
        if (room > 0.0f && room * room > cache.Center.SquareDistance(mCenter)) {
            if (list.IsNotEmpty()) mFlags |= QRX_CONTACT | QRX_TEMPORAL_HIT;
            return true;
        }
    }
    // Query the fat sphere and remember it. A growth factor below 1 would
    // query less than was asked, so it counts as 1.
    cache.Model = mCurrentModel;
    list.Reset();
    if (cache.FatCoeff > 1.0f) mRadius2 *= cache.FatCoeff;
    cache.Center = mCenter;
    cache.FatRadius2 = mRadius2;
    return false;
}

bool SphereCollider::SphereAABBOverlap(const Point& center, const Point& extents) const {
    float d = 0.0f;
    for (udword k = 0; k < 3; k++) {
        float s = mCenter[k] - center[k] + extents[k];
        if (s < 0.0f) {
            d += s * s;
            if (d > mRadius2) return false;
        } else {
            s = mCenter[k] - center[k] - extents[k];
            if (s > 0.0f) {
                d += s * s;
                if (d > mRadius2) return false;
            }
        }
    }
    return d <= mRadius2;
}

bool SphereCollider::SphereContainsBox(const Point& center, const Point& extents) const {
    // All eight corners strictly inside: the farthest one decides.
    float d = 0.0f;
    for (udword k = 0; k < 3; k++) {
        const float lo = std::fabs(mCenter[k] - center[k] + extents[k]);
        const float hi = std::fabs(mCenter[k] - center[k] - extents[k]);
        const float far = TMax(lo, hi);
        d += far * far;
    }
    return d < mRadius2;
}

bool SphereCollider::SphereTriOverlap(const Point& v0, const Point& v1, const Point& v2) const {
    // A vertex inside settles it cheaply.
    if (mRadius2 >= mCenter.SquareDistance(v2)) return true;
    if (mRadius2 >= mCenter.SquareDistance(v1)) return true;
    if (mRadius2 >= mCenter.SquareDistance(v0)) return true;
    return mRadius2 > PointTriangleSqrDist(mCenter, v0, v1, v2);
}

NodeClass SphereCollider::ClassifyNode(const Point& center, const Point& extents, udword, udword&) {
    mNbVolumeBVTests++;
    if (!SphereAABBOverlap(center, extents)) return NODE_OUTSIDE;
    if (SphereContainsBox(center, extents)) return NODE_INSIDE;
    return NODE_OVERLAP;
}

bool SphereCollider::TriangleTouches(udword index, udword) {
    mNbVolumePrimTests++;
    VertexPointers vp;
    FetchTriangle(vp, index);
    return SphereTriOverlap(*vp.Vertex[0], *vp.Vertex[1], *vp.Vertex[2]);
}

} // namespace Quirex
