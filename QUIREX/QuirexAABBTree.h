// Build trees: an AABBTree of AABBTreeNodes built top-down over a set of
// primitives (triangles, vertices or boxes) seen through a builder that
// supplies their boxes and splitting values.
#ifndef QUIREX_AABBTREE_H
#define QUIREX_AABBTREE_H

#include "QuirexMeshInterface.h"

namespace Quirex {

enum SplittingRules {
    SPLIT_LARGEST_AXIS = (1 << 0),    // along the largest extent of the node box
    SPLIT_SPLATTER_POINTS = (1 << 1), // along the axis of largest variance
    SPLIT_BEST_AXIS = (1 << 2),       // first axis (by decreasing extent) that separates
    SPLIT_BALANCED = (1 << 3),        // axis whose split is closest to half/half
    SPLIT_FIFTY = (1 << 4),           // two halves of the run, no geometry
    SPLIT_GEOM_CENTER = (1 << 5),     // split value: mean of centres, not box centre
};

struct BuildSettings {
    BuildSettings() : mLimit(1), mRules(SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER) {}
    BuildSettings(udword limit, udword rules) : mLimit(limit), mRules(rules) {}
    // Maximum primitives per leaf; 1 builds a complete tree.
    udword mLimit;
    // SplittingRules bits.
    udword mRules;
};

class AABBTreeBuilder {
public:
    AABBTreeBuilder() : mNbPrimitives(0), mNodeBase(nullptr), mCount(0), mNbInvalidSplits(0) {}
    virtual ~AABBTreeBuilder() {}

    // The box of the listed primitives.
    virtual bool ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const = 0;
    // The splitting value of one primitive on an axis.
    virtual float GetSplittingValue(udword index, udword axis) const = 0;
    // The value a node's primitives are split against: the box centre.
    virtual float GetSplittingValue(const dTriIndex* primitives, udword nbPrims, const AABB& globalBox,
                                    udword axis) const {
        (void)primitives;
        (void)nbPrims;
        return globalBox.GetCenter(axis);
    }
    // Whether a node with these primitives should be split further.
    virtual bool ValidateSubdivision(const dTriIndex* primitives, udword nbPrims, const AABB& globalBox) {
        (void)primitives;
        (void)globalBox;
        return nbPrims > mSettings.mLimit;
    }

    void SetCount(udword nb) { mCount = nb; }
    void IncreaseCount(udword nb) { mCount += nb; }
    udword GetCount() const { return mCount; }
    void SetNbInvalidSplits(udword nb) { mNbInvalidSplits = nb; }
    void IncreaseNbInvalidSplits() { mNbInvalidSplits++; }
    udword GetNbInvalidSplits() const { return mNbInvalidSplits; }

    BuildSettings mSettings;
    udword mNbPrimitives;
    // The node pool of a complete tree, or null.
    void* mNodeBase;

private:
    udword mCount;
    udword mNbInvalidSplits;
};

class AABBTreeOfTrianglesBuilder : public AABBTreeBuilder {
public:
    AABBTreeOfTrianglesBuilder() : mIMesh(nullptr) {}
    using AABBTreeBuilder::GetSplittingValue;

    bool ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const override;
    // The triangle's centroid on the axis.
    float GetSplittingValue(udword index, udword axis) const override;
    // With SPLIT_GEOM_CENTER the mean of all listed vertices on the axis.
    float GetSplittingValue(const dTriIndex* primitives, udword nbPrims, const AABB& globalBox,
                            udword axis) const override;

    const MeshInterface* mIMesh;
};

class AABBTreeOfVerticesBuilder : public AABBTreeBuilder {
public:
    AABBTreeOfVerticesBuilder() : mVertexArray(nullptr) {}
    using AABBTreeBuilder::GetSplittingValue;

    bool ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const override;
    float GetSplittingValue(udword index, udword axis) const override;
    float GetSplittingValue(const dTriIndex* primitives, udword nbPrims, const AABB& globalBox,
                            udword axis) const override;

    const Point* mVertexArray;
};

class AABBTreeOfAABBsBuilder : public AABBTreeBuilder {
public:
    AABBTreeOfAABBsBuilder() : mAABBArray(nullptr) {}
    using AABBTreeBuilder::GetSplittingValue;

    bool ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const override;
    float GetSplittingValue(udword index, udword axis) const override;

    const AABB* mAABBArray;
};

class AABBTreeNode {
public:
    AABBTreeNode();
    // Frees a separately allocated child pair (pool children belong to the
    // tree).
    ~AABBTreeNode();
    AABBTreeNode(const AABBTreeNode&) = delete;
    AABBTreeNode& operator=(const AABBTreeNode&) = delete;

    const AABB* GetAABB() const { return &mBV; }
    // The positive child, or null for a leaf.
    const AABBTreeNode* GetPos() const { return reinterpret_cast<const AABBTreeNode*>(mPos & ~std::uintptr_t(1)); }
    // The negative child (right after the positive one), or null.
    const AABBTreeNode* GetNeg() const {
        const AABBTreeNode* p = GetPos();
        return p ? p + 1 : nullptr;
    }
    bool IsLeaf() const { return GetPos() == nullptr; }
    const dTriIndex* GetPrimitives() const { return mNodePrimitives; }
    udword GetNbPrimitives() const { return mNbPrimitives; }
    udword GetNodeSize() const { return sizeof(AABBTreeNode); }

protected:
    AABB mBV;
    // Address of the child pair; bit 0 set: the pair lives in the tree's
    // pool. 0 or 1: no children.
    std::uintptr_t mPos;
    dTriIndex* mNodePrimitives;
    udword mNbPrimitives;

    AABBTreeNode* Pos() { return reinterpret_cast<AABBTreeNode*>(mPos & ~std::uintptr_t(1)); }
    bool OwnsChildren() const { return mPos > 1 && (mPos & 1) == 0; }
    // Moves every primitive above the split value on the axis to the front
    // of the run; returns how many moved.
    udword Split(udword axis, AABBTreeBuilder* builder);
    // Splits the node in two children when its rules allow; false leaves a
    // leaf.
    bool Subdivide(AABBTreeBuilder* builder);

    friend class AABBTree;
};

// Called on entering a node; false prunes its children. The root has depth 1.
typedef bool (*WalkingCallback)(const AABBTreeNode* current, udword depth, void* userData);

class AABBTree : public AABBTreeNode {
public:
    AABBTree();
    ~AABBTree();

    // Builds over builder->mNbPrimitives primitives; false for a null
    // builder, no primitives or failed allocation.
    bool Build(AABBTreeBuilder* builder);
    // Frees the nodes and the index list.
    void Release();

    // Top-down: every box recomputed from its primitives.
    bool Refit(AABBTreeBuilder* builder);
    // Bottom-up over the pool: leaves from their primitives, inner nodes as
    // the union of their children. Needs a complete tree's pool.
    bool Refit2(AABBTreeBuilder* builder);

    // Depth-first, positive child first; returns the largest depth reached.
    udword Walk(WalkingCallback callback, void* userData) const;
    udword ComputeDepth() const { return Walk(nullptr, nullptr); }

    const dTriIndex* GetIndices() const { return mIndices; }
    udword GetNbNodes() const { return mTotalNbNodes; }
    // One primitive per leaf: 2N = nodes + 1.
    bool IsComplete() const { return mTotalNbNodes != 0 && 2 * size_t(GetNbPrimitives()) == size_t(mTotalNbNodes) + 1; }
    udword GetUsedBytes() const;

private:
    dTriIndex* mIndices;
    AABBTreeNode* mPool;
    udword mTotalNbNodes;
};

} // namespace Quirex

#endif
