// Which triangles of a model touch an axis-aligned box given in model space.
#ifndef QUIREX_AABBCOLLIDER_H
#define QUIREX_AABBCOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// The answer of the last box query and the fat box it was computed for.
struct AABBCache : VolumeCache {
    AABBCache() : FatCoeff(1.1f) {
        FatBox.mCenter.Zero();
        FatBox.mExtents.Zero();
    }

    CollisionAABB FatBox; // in model space
    float FatCoeff;       // extents growth of the fat box
};

class AABBCollider : public VolumeCollider {
public:
    AABBCollider();
    ~AABBCollider() override;

    // The box is already in the model's space. False without a model, mesh
    // interface or usable tree.
    bool Collide(AABBCache& cache, const CollisionAABB& box, const Model& model);
    // Walks a build tree: every primitive of every touched leaf, without
    // triangle tests.
    bool Collide(AABBCache& cache, const CollisionAABB& box, const AABBTree* tree);

protected:
    CollisionAABB mBox;
    Point mMin;
    Point mMax;
    Point mLeafVerts[3]; // the triangle under test, relative to the box centre

    bool InitAABBQuery(AABBCache& cache, const CollisionAABB& box);
    void SetBox(const Point& center, const Point& extents);

    udword InitialState() const { return 0; }
    NodeClass ClassifyNode(const Point& center, const Point& extents, udword, udword&);
    bool TriangleTouches(udword index, udword);

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
