// Which triangles of a model touch an oriented box.
#ifndef QUIREX_OBBCOLLIDER_H
#define QUIREX_OBBCOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// The answer of the last box query and the fat box it was computed for.
struct OBBCache : VolumeCache {
    OBBCache() : FatCoeff(1.1f) {
        FatBox.mCenter.Zero();
        FatBox.mExtents.Zero();
        FatBox.mRot.Identity();
    }

    OBB FatBox;     // in model space
    float FatCoeff; // extents growth of the fat box
};

class OBBCollider : public VolumeCollider {
public:
    OBBCollider();
    ~OBBCollider() override;

    // The box is placed by worldb and the model by worldm (null: identity).
    // False without a model, mesh interface or usable tree.
    bool Collide(OBBCache& cache, const OBB& box, const Model& model, const Matrix4x4* worldb = nullptr,
                 const Matrix4x4* worldm = nullptr);

    // Temporal coherence needs first-contact mode here.
    const char* ValidateSettings() override;

    // With temporal coherence, the last query's answer is that of the fat
    // box around the query box, kept in the cache for reuse. This writes to
    // `out` the triangles of `answer` that the query box itself touches, each
    // tested exactly as a query without coherence tests it, so that the
    // caller sees the same triangles either way.
    void KeepTouchedByQueryBox(const Container& answer, Container& out);

    // With false, the nine edge-edge axes of the box-node test run only on
    // the first node of a query: cheaper, and still conservative.
    void SetFullBoxBoxTest(bool flag) { mFullBoxBoxTest = flag; }
    bool GetFullBoxBoxTest() const { return mFullBoxBoxTest; }

protected:
    Matrix3x3 mAR;          // |mRBoxToModel| + epsilon, elementwise
    Matrix3x3 mRModelToBox; // points map as p * R + T
    Matrix3x3 mRBoxToModel; // row i: box axis i in model space
    Point mTModelToBox;
    Point mTBoxToModel;     // box centre in model space
    Point mBoxExtents;
    Point mQueryExtents;    // the query box's own extents, before any fattening
    Point mB0;              // mBoxExtents - mTModelToBox
    Point mB1;              // -mBoxExtents - mTModelToBox
    // The box's projected radius on the model axes, then on the nine
    // edge-edge axes: node-independent parts of the box-node test.
    float mBBx1, mBBy1, mBBz1;
    float mBB_1, mBB_2, mBB_3, mBB_4, mBB_5, mBB_6, mBB_7, mBB_8, mBB_9;
    Point mLeafVerts[3]; // the triangle under test, in box space
    bool mFullBoxBoxTest;

    bool InitOBBQuery(OBBCache& cache, const OBB& box, const Matrix4x4* worldb, const Matrix4x4* worldm);
    void PrecomputeBoxTests();

    udword InitialState() const { return 0; }
    NodeClass ClassifyNode(const Point& center, const Point& extents, udword, udword&);
    bool TriangleTouches(udword index, udword);

    bool BoxBoxOverlap(const Point& extents, const Point& center, bool edgeAxes) const;
    bool OBBContainsBox(const Point& center, const Point& extents) const;
    bool TriBoxOverlap();

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
