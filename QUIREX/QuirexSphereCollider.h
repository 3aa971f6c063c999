// Which triangles of a model touch a sphere.
#ifndef QUIREX_SPHERECOLLIDER_H
#define QUIREX_SPHERECOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// The answer of the last sphere query and the fat sphere it was computed
// for: while a later sphere stays inside the fat one, the answer holds.
struct SphereCache : VolumeCache {
    SphereCache() : Center(0.0f, 0.0f, 0.0f), FatRadius2(0.0f), FatCoeff(1.1f) {}

    Point Center;      // fat sphere centre, in model space
    float FatRadius2;  // fat sphere squared radius
    float FatCoeff;    // squared radius growth of the fat sphere
};

class SphereCollider : public VolumeCollider {
public:
    SphereCollider();
    ~SphereCollider() override;

    // The sphere is placed by worlds and the model by worldm (null: identity).
    // False without a model, mesh interface or usable tree; the answer is in
    // cache.TouchedPrimitives and GetContactStatus().
    bool Collide(SphereCache& cache, const Sphere& sphere, const Model& model, const Matrix4x4* worlds = nullptr,
                 const Matrix4x4* worldm = nullptr);
    // Walks a build tree (the sphere in its space): every primitive of every
    // touched leaf, without triangle tests.
    bool Collide(SphereCache& cache, const Sphere& sphere, const AABBTree* tree);

protected:
    Point mCenter;  // sphere centre in model space
    float mRadius2; // squared radius

    // True when the answer is complete without walking the tree.
    bool InitSphereQuery(SphereCache& cache, const Sphere& sphere, const Matrix4x4* worlds, const Matrix4x4* worldm);

    udword InitialState() const { return 0; }
    NodeClass ClassifyNode(const Point& center, const Point& extents, udword, udword&);
    bool TriangleTouches(udword index, udword);

    bool SphereAABBOverlap(const Point& center, const Point& extents) const;
    bool SphereContainsBox(const Point& center, const Point& extents) const;
    bool SphereTriOverlap(const Point& v0, const Point& v1, const Point& v2) const;

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
