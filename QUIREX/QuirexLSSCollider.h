// Which triangles of a model touch a line-swept sphere (a capsule).
#ifndef QUIREX_LSSCOLLIDER_H
#define QUIREX_LSSCOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// The answer of the last capsule query and the fat capsule it was computed
// for (its segment in model space and its radius).
struct LSSCache : VolumeCache {
    LSSCache() : FatCoeff(1.1f) {
        Previous.mP0.Zero();
        Previous.mP1.Zero();
        Previous.mRadius = 0.0f;
    }

    LSS Previous;
    float FatCoeff; // squared radius growth of the fat capsule
};

class LSSCollider : public VolumeCollider {
public:
    LSSCollider();
    ~LSSCollider() override;

    // The capsule is placed by worldl and the model by worldm (null:
    // identity). False without a model, mesh interface or usable tree.
    bool Collide(LSSCache& cache, const LSS& lss, const Model& model, const Matrix4x4* worldl = nullptr,
                 const Matrix4x4* worldm = nullptr);
    // Walks a build tree: every primitive of every touched leaf, without
    // triangle tests.
    bool Collide(LSSCache& cache, const LSS& lss, const AABBTree* tree);

protected:
    Segment mSeg;   // in model space
    float mRadius2; // squared radius

    bool InitLSSQuery(LSSCache& cache, const LSS& lss, const Matrix4x4* worldl, const Matrix4x4* worldm);

    udword InitialState() const { return 0; }
    NodeClass ClassifyNode(const Point& center, const Point& extents, udword, udword&);
    bool TriangleTouches(udword index, udword);

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
