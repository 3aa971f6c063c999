// Optimized trees: compact, pointer-linked node arrays converted from a
// complete build tree (one triangle per leaf), in four formats. A data word
// with bit 0 set is a leaf reference (triangle index * 2 + 1); with bit 0
// clear it is the address of a child node in the same array.
#ifndef QUIREX_OPTIMIZEDTREE_H
#define QUIREX_OPTIMIZEDTREE_H

#include "QuirexAABBTree.h"

namespace Quirex {

// One data word: a leaf, or the positive child with the negative child
// stored right after it.
class AABBCollisionNode {
public:
    bool IsLeaf() const { return (mData & 1) != 0; }
    udword GetPrimitive() const { return udword(mData >> 1); }
    const AABBCollisionNode* GetPos() const { return reinterpret_cast<const AABBCollisionNode*>(mData); }
    const AABBCollisionNode* GetNeg() const { return GetPos() + 1; }
    udword GetNodeSize() const { return sizeof(AABBCollisionNode); }

    CollisionAABB mAABB;
    std::uintptr_t mData;
};

class AABBQuantizedNode {
public:
    bool IsLeaf() const { return (mData & 1) != 0; }
    udword GetPrimitive() const { return udword(mData >> 1); }
    const AABBQuantizedNode* GetPos() const { return reinterpret_cast<const AABBQuantizedNode*>(mData); }
    const AABBQuantizedNode* GetNeg() const { return GetPos() + 1; }
    udword GetNodeSize() const { return sizeof(AABBQuantizedNode); }

    QuantizedAABB mAABB;
    std::uintptr_t mData;
};

// Two data words: each child is either a node or a single triangle.
class AABBNoLeafNode {
public:
    bool HasPosLeaf() const { return (mPosData & 1) != 0; }
    bool HasNegLeaf() const { return (mNegData & 1) != 0; }
    udword GetPosPrimitive() const { return udword(mPosData >> 1); }
    udword GetNegPrimitive() const { return udword(mNegData >> 1); }
    const AABBNoLeafNode* GetPos() const { return reinterpret_cast<const AABBNoLeafNode*>(mPosData); }
    const AABBNoLeafNode* GetNeg() const { return reinterpret_cast<const AABBNoLeafNode*>(mNegData); }
    udword GetNodeSize() const { return sizeof(AABBNoLeafNode); }

    CollisionAABB mAABB;
    std::uintptr_t mPosData;
    std::uintptr_t mNegData;
};

class AABBQuantizedNoLeafNode {
public:
    bool HasPosLeaf() const { return (mPosData & 1) != 0; }
    bool HasNegLeaf() const { return (mNegData & 1) != 0; }
    udword GetPosPrimitive() const { return udword(mPosData >> 1); }
    udword GetNegPrimitive() const { return udword(mNegData >> 1); }
    const AABBQuantizedNoLeafNode* GetPos() const { return reinterpret_cast<const AABBQuantizedNoLeafNode*>(mPosData); }
    const AABBQuantizedNoLeafNode* GetNeg() const { return reinterpret_cast<const AABBQuantizedNoLeafNode*>(mNegData); }
    udword GetNodeSize() const { return sizeof(AABBQuantizedNoLeafNode); }

    QuantizedAABB mAABB;
    std::uintptr_t mPosData;
    std::uintptr_t mNegData;
};

// Called for each visited node (a pointer to the tree's node type); false
// prunes that node's children.
typedef bool (*GenericWalkingCallback)(const void* current, void* userData);

class AABBOptimizedTree {
public:
    AABBOptimizedTree() : mNbNodes(0) {}
    virtual ~AABBOptimizedTree() {}
    AABBOptimizedTree(const AABBOptimizedTree&) = delete;
    AABBOptimizedTree& operator=(const AABBOptimizedTree&) = delete;

    // Converts a complete build tree; false for an incomplete one or on
    // allocation failure.
    virtual bool Build(const AABBTree* tree) = 0;
    // Recomputes the boxes from the mesh where the format supports it.
    virtual bool Refit(const MeshInterface* meshInterface) = 0;
    // Depth-first from node 0, positive side first.
    virtual bool Walk(GenericWalkingCallback callback, void* userData) const = 0;
    virtual udword GetUsedBytes() const = 0;

    udword GetNbNodes() const { return mNbNodes; }

protected:
    udword mNbNodes;
};

class AABBCollisionTree : public AABBOptimizedTree {
public:
    AABBCollisionTree() : mNodes(nullptr) {}
    ~AABBCollisionTree() override;

    bool Build(const AABBTree* tree) override;
    // Not supported by this format: false, nothing changed.
    bool Refit(const MeshInterface* meshInterface) override;
    // Visits every node, leaves included.
    bool Walk(GenericWalkingCallback callback, void* userData) const override;
    udword GetUsedBytes() const override { return mNbNodes * udword(sizeof(AABBCollisionNode)); }
    // Leaf boxes from leafBoxes[primitive], inner boxes as unions.
    bool RefitFromBoxes(const AABB* leafBoxes);

    const AABBCollisionNode* GetNodes() const { return mNodes; }

private:
    AABBCollisionNode* mNodes;
};

class AABBNoLeafTree : public AABBOptimizedTree {
public:
    AABBNoLeafTree() : mNodes(nullptr) {}
    ~AABBNoLeafTree() override;

    bool Build(const AABBTree* tree) override;
    // Each node becomes the union of its two children (triangles fetched
    // from the mesh), children before parents; false without a mesh.
    bool Refit(const MeshInterface* meshInterface) override;
    // Visits nodes only, not leaf references.
    bool Walk(GenericWalkingCallback callback, void* userData) const override;
    udword GetUsedBytes() const override { return mNbNodes * udword(sizeof(AABBNoLeafNode)); }
    // The same refit with leaf references looked up in leafBoxes.
    bool RefitFromBoxes(const AABB* leafBoxes);

    const AABBNoLeafNode* GetNodes() const { return mNodes; }

private:
    AABBNoLeafNode* mNodes;
};

class AABBQuantizedTree : public AABBOptimizedTree {
public:
    AABBQuantizedTree() : mNodes(nullptr) {}
    ~AABBQuantizedTree() override;

    bool Build(const AABBTree* tree) override;
    bool Refit(const MeshInterface* meshInterface) override;
    bool Walk(GenericWalkingCallback callback, void* userData) const override;
    udword GetUsedBytes() const override { return mNbNodes * udword(sizeof(AABBQuantizedNode)); }

    const AABBQuantizedNode* GetNodes() const { return mNodes; }
    const Point& GetCenterCoeff() const { return mCenterCoeff; }
    const Point& GetExtentsCoeff() const { return mExtentsCoeff; }

private:
    AABBQuantizedNode* mNodes;
    Point mCenterCoeff{};
    Point mExtentsCoeff{};
};

class AABBQuantizedNoLeafTree : public AABBOptimizedTree {
public:
    AABBQuantizedNoLeafTree() : mNodes(nullptr) {}
    ~AABBQuantizedNoLeafTree() override;

    bool Build(const AABBTree* tree) override;
    bool Refit(const MeshInterface* meshInterface) override;
    bool Walk(GenericWalkingCallback callback, void* userData) const override;
    udword GetUsedBytes() const override { return mNbNodes * udword(sizeof(AABBQuantizedNoLeafNode)); }

    const AABBQuantizedNoLeafNode* GetNodes() const { return mNodes; }
    const Point& GetCenterCoeff() const { return mCenterCoeff; }
    const Point& GetExtentsCoeff() const { return mExtentsCoeff; }

private:
    AABBQuantizedNoLeafNode* mNodes;
    Point mCenterCoeff{};
    Point mExtentsCoeff{};
};

} // namespace Quirex

#endif
