// Convex planes queries. Each visit carries the clip mask of the planes the
// node still straddles: a box on the positive side of one plane is culled,
// a plane the box lies fully behind is dropped for its whole subtree, and a
// node that drops them all is reported whole.
#include "QuirexPlanesCollider.h"

#include "QuirexColliderWalk.h"

namespace Quirex {

PlanesCollider::PlanesCollider() : mNbPlanes(0), mMaxNbPlanes(0), mPlanes(nullptr), mAllPlanes(0) {}

PlanesCollider::~PlanesCollider() { delete[] mPlanes; }

const char* PlanesCollider::ValidateSettings() {
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    return nullptr;
}

bool PlanesCollider::Collide(PlanesCache& cache, const Plane* planes, udword nbPlanes, const Model& model,
                             const Matrix4x4* worldm) {
    if (nbPlanes > kMaxPlanes || (nbPlanes && !planes)) return false;
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    if (!ReservePlanes(nbPlanes)) return false;
    if (InitPlanesQuery(cache, planes, nbPlanes, worldm)) return true;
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

bool PlanesCollider::ReservePlanes(udword nbPlanes) {
    // Room for the planes in model space; it only ever grows.
    if (nbPlanes <= mMaxNbPlanes) return true;
    Plane* room = new (std::nothrow) Plane[nbPlanes];
    if (!room) return false;
    delete[] mPlanes;
    mPlanes = room;
    mMaxNbPlanes = nbPlanes;
    return true;
}

bool PlanesCollider::InitPlanesQuery(PlanesCache& cache, const Plane* planes, udword nbPlanes,
                                     const Matrix4x4* worldm) {
    VolumeCollider::InitQuery();

    // A model point p lies at p * R + T in the world, so the world plane
    // (n, d) reads (R n, d + n.T) in model space.
    mNbPlanes = nbPlanes;
    for (udword i = 0; i < nbPlanes; i++) {
        if (worldm) {
            const Matrix4x4& m = *worldm;
            const Point& n = planes[i].n;
            mPlanes[i].n.Set(m.m[0][0] * n.x + m.m[0][1] * n.y + m.m[0][2] * n.z,
                             m.m[1][0] * n.x + m.m[1][1] * n.y + m.m[1][2] * n.z,
                             m.m[2][0] * n.x + m.m[2][1] * n.y + m.m[2][2] * n.z);
            mPlanes[i].d = planes[i].d + m.m[3][0] * n.x + m.m[3][1] * n.y + m.m[3][2] * n.z;
        } else {
            mPlanes[i] = planes[i];
        }
    }
    mAllPlanes = nbPlanes ? (udword(1) << nbPlanes) - 1u : 0u;

    mTouchedPrimitives = &cache.TouchedPrimitives;
    Container& list = cache.TouchedPrimitives;
    // There is no volume to fatten: only first-contact mode reuses anything.
    cache.Model = nullptr;

    if (IsSingleTriangleModel(*mCurrentModel) && !SkipPrimitiveTests()) {
        list.Reset();
        VolumeWalk::AllTriangles(*this);
        return true;
    }
    if (TemporalCoherenceEnabled() && FirstContactEnabled()) return VolumeWalk::RetryCachedTriangle(*this, cache);
    list.Reset();
    return false;
}

NodeClass PlanesCollider::ClassifyNode(const Point& center, const Point& extents, udword in, udword& out) {
    mNbVolumeBVTests++;
    udword mask = 0;
    for (udword i = 0, bit = 1; i < mNbPlanes; i++, bit <<= 1) {
        if (!(in & bit)) continue;
        const Plane& p = mPlanes[i];
        const float s = (p.n | center) + p.d;
        const float m = extents.x * std::fabs(p.n.x) + extents.y * std::fabs(p.n.y) + extents.z * std::fabs(p.n.z);
        // Entirely on the positive side: outside the volume.
        if (s > m) return NODE_OUTSIDE;
        // Straddling: the children still need this plane.
        if (s > -m) mask |= bit;
    }
    out = mask;
    return mask ? NODE_OVERLAP : NODE_INSIDE;
}

bool PlanesCollider::TriangleTouches(udword index, udword mask) {
    mNbVolumePrimTests++;
    VertexPointers vp;
    FetchTriangle(vp, index);
    const Point& v0 = *vp.Vertex[0];
    const Point& v1 = *vp.Vertex[1];
    const Point& v2 = *vp.Vertex[2];
    for (udword i = 0, bit = 1; i < mNbPlanes; i++, bit <<= 1) {
        if (!(mask & bit)) continue;
        const Plane& p = mPlanes[i];
        if ((p.n | v0) + p.d > 0.0f && (p.n | v1) + p.d > 0.0f && (p.n | v2) + p.d > 0.0f) return false;
    }
    return true;
}

} // namespace Quirex
