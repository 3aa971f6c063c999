// Which pairs of triangles of two models intersect, each model with its own
// world transform, found by descending both optimized trees at once.
#ifndef QUIREX_TREECOLLIDER_H
#define QUIREX_TREECOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// The two models of a query and the last pair found (tried first by
// temporal coherence in first-contact mode).
struct BVTCache : Pair {
    BVTCache() { ResetCache(); }
    void ResetCache() {
        Model0 = nullptr;
        Model1 = nullptr;
        id0 = 0;
        id1 = 1;
    }

    const Model* Model0;
    const Model* Model1;
};

class AABBTreeCollider : public Collider {
public:
    AABBTreeCollider();
    ~AABBTreeCollider() override;

    // Both models of the cache, placed by world0 and world1 (null:
    // identity). False when a model or mesh interface is missing, when the
    // models differ in format (leaf nodes, quantization), or when a model
    // has neither a tree nor a single triangle. A model of one triangle
    // (no tree) is tested against the other model's tree directly.
    bool Collide(BVTCache& cache, const Matrix4x4* world0 = nullptr, const Matrix4x4* world1 = nullptr);

    // The same query on two trees of one format, over the meshes given to
    // SetMeshInterfaces. After a query with a contact, cache (if given)
    // receives the first pair found. False without trees or meshes.
    bool Collide(const AABBCollisionTree* tree0, const AABBCollisionTree* tree1, const Matrix4x4* world0,
                 const Matrix4x4* world1, Pair* cache);
    bool Collide(const AABBNoLeafTree* tree0, const AABBNoLeafTree* tree1, const Matrix4x4* world0,
                 const Matrix4x4* world1, Pair* cache);
    bool Collide(const AABBQuantizedTree* tree0, const AABBQuantizedTree* tree1, const Matrix4x4* world0,
                 const Matrix4x4* world1, Pair* cache);
    bool Collide(const AABBQuantizedNoLeafTree* tree0, const AABBQuantizedNoLeafTree* tree1,
                 const Matrix4x4* world0, const Matrix4x4* world1, Pair* cache);

    void SetMeshInterfaces(const MeshInterface* mesh0, const MeshInterface* mesh1) {
        mIMesh0 = mesh0;
        mIMesh1 = mesh1;
    }

    // Temporal coherence needs first-contact mode.
    const char* ValidateSettings() override;

    // The pairs: triangle of model 0, then triangle of model 1.
    udword GetNbPairs() const { return mPairs.GetNbEntries() >> 1; }
    const Pair* GetPairs() const { return reinterpret_cast<const Pair*>(mPairs.GetEntries()); }
    Pair GetPair(udword i) const { return Pair(mPairs.GetEntry(2 * i), mPairs.GetEntry(2 * i + 1)); }

    udword GetNbBVBVTests() const { return mNbBVBVTests; }
    udword GetNbPrimPrimTests() const { return mNbPrimPrimTests; }
    udword GetNbBVPrimTests() const { return mNbBVPrimTests; }

    // With false, the nine edge-edge axes of the box-box test run only on
    // the first pair of boxes of a query.
    void SetFullBoxBoxTest(bool flag) { mFullBoxBoxTest = flag; }
    // With false, the triangle-box test skips its nine edge axes.
    void SetFullPrimBoxTest(bool flag) { mFullPrimBoxTest = flag; }
    bool GetFullBoxBoxTest() const { return mFullBoxBoxTest; }
    bool GetFullPrimBoxTest() const { return mFullPrimBoxTest; }

protected:
    Container mPairs;
    const MeshInterface* mIMesh0;
    const MeshInterface* mIMesh1;
    udword mNbBVBVTests;
    udword mNbPrimPrimTests;
    udword mNbBVPrimTests;
    Matrix3x3 mAR;    // |mR1to0| + epsilon, elementwise
    Matrix3x3 mR0to1; // points map as p * R + T
    Matrix3x3 mR1to0;
    Point mT0to1;
    Point mT1to0;
    Point mCenterCoeff0, mExtentsCoeff0;
    Point mCenterCoeff1, mExtentsCoeff1;
    // The triangle of model 0 tested against boxes of tree 1 (in space 1),
    // and the triangle of model 1 tested against boxes of tree 0 (in space 0).
    Point mLeafVerts[3];
    udword mLeafIndex;
    Point mLeafVerts1[3];
    udword mLeafIndex1;
    bool mLeafValid;
    bool mLeafValid1;
    bool mFullBoxBoxTest;
    bool mFullPrimBoxTest;

    // Pending work of the simultaneous descent.
    enum TaskKind : udword {
        TASK_BOX_BOX, // node of tree 0 against node of tree 1
        TASK_TRI_BOX, // triangle of model 0 against node of tree 1
        TASK_BOX_TRI, // node of tree 0 against triangle of model 1
        TASK_TRI_TRI, // triangle against triangle
    };
    struct Task {
        std::uintptr_t a; // node of tree 0 or triangle of model 0
        std::uintptr_t b; // node of tree 1 or triangle of model 1
        udword kind;
    };
    ColliderStack<Task> mStack;
    ConversionArea mVC0;
    ConversionArea mVC1;

    void InitQuery(const Matrix4x4* world0, const Matrix4x4* world1);
    // First-contact mode with temporal coherence: true when the cached pair
    // still intersects (the answer is then complete).
    bool RetryCachedPair(const Pair* cache);
    void UpdateCache(Pair* cache) const;

    bool BoxBoxOverlap(const Point& ea, const Point& ca, const Point& eb, const Point& cb);
    bool TriBoxOverlap(const Point* verts, const Point& center, const Point& extents);
    void PrimTest(udword id0, udword id1);
    void SetLeaf0(udword index);
    void SetLeaf1(udword index);

    // The descent over trees of format F (see the .cpp); a null tree
    // stands for a model of one triangle.
    template <class F> bool Descend();
    template <class F> bool Run(const typename F::Tree* tree0, const typename F::Tree* tree1, const Matrix4x4* world0,
                                const Matrix4x4* world1, Pair* cache);
    template <class F> bool RunModels(const BaseModel& model0, const BaseModel& model1, const Matrix4x4* world0,
                                      const Matrix4x4* world1, Pair* cache);
};

} // namespace Quirex

#endif
