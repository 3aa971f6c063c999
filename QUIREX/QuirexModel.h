// Collision models: a mesh interface, its build tree (while kept) and the
// optimized tree the colliders walk.
#ifndef QUIREX_MODEL_H
#define QUIREX_MODEL_H

#include "QuirexOptimizedTree.h"

namespace Quirex {

// Build options of a model.
struct QUIREXCREATE {
    QUIREXCREATE()
        : mIMesh(nullptr), mNoLeaf(true), mQuantized(true), mKeepOriginal(false), mCanRemap(false) {}

    const MeshInterface* mIMesh;
    // mLimit 1 and rules SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER by default.
    BuildSettings mSettings;
    // Fold leaves into their parents.
    bool mNoLeaf;
    // Store boxes as 16-bit integers.
    bool mQuantized;
    // Keep the build tree after the optimized tree exists.
    bool mKeepOriginal;
    // Let a hybrid model reorder the caller's triangles.
    bool mCanRemap;
};

enum ModelFlag {
    QRX_QUANTIZED = (1 << 0),
    QRX_NO_LEAF = (1 << 1),
    QRX_SINGLE_NODE = (1 << 2),
};

class BaseModel {
public:
    BaseModel();
    virtual ~BaseModel();
    BaseModel(const BaseModel&) = delete;
    BaseModel& operator=(const BaseModel&) = delete;

    virtual bool Build(const QUIREXCREATE& create) = 0;
    virtual udword GetUsedBytes() const = 0;
    // Refits the optimized tree to moved vertices; false without one.
    virtual bool Refit();

    const AABBTree* GetSourceTree() const { return mSource; }
    const AABBOptimizedTree* GetTree() const { return mTree; }
    AABBOptimizedTree* GetTree() { return mTree; }
    udword GetNbNodes() const { return mTree ? mTree->GetNbNodes() : 0; }
    bool HasLeafNodes() const { return (mModelCode & QRX_NO_LEAF) == 0; }
    bool IsQuantized() const { return (mModelCode & QRX_QUANTIZED) != 0; }
    // A one-triangle model: no trees, the colliders test triangle 0.
    bool HasSingleNode() const { return (mModelCode & QRX_SINGLE_NODE) != 0; }
    udword GetModelCode() const { return mModelCode; }
    const MeshInterface* GetMeshInterface() const { return mIMesh; }
    void SetMeshInterface(const MeshInterface* imesh) { mIMesh = imesh; }

protected:
    const MeshInterface* mIMesh;
    udword mModelCode;
    AABBTree* mSource;
    AABBOptimizedTree* mTree;

    // Deletes the build tree and the optimized tree.
    void ReleaseBase();
    // Replaces the optimized tree by an empty one of the format the two
    // switches select, and sets the model code to match.
    bool CreateTree(bool noLeaf, bool quantized);
};

class Model : public BaseModel {
public:
    Model();
    ~Model() override;

    // Needs a valid mesh interface and mLimit 1.
    bool Build(const QUIREXCREATE& create) override;
    udword GetUsedBytes() const override;
    void Release();
};

// A leaf of a hybrid model: 1 to 16 triangles, consecutive in the model's
// index list. Bits 0..3: count - 1; bits 4..31: position of the first.
class LeafTriangles {
public:
    udword GetNbTriangles() const { return (Data & 15) + 1; }
    udword GetTriangleIndex() const { return Data >> 4; }
    void SetData(udword nb, udword index) { Data = (nb - 1) | (index << 4); }

    udword Data;
};

// A tree over leaves of up to 16 triangles: the colliders find touched
// leaves in the tree, then test their triangles.
class HybridModel : public BaseModel {
public:
    HybridModel();
    ~HybridModel() override;

    bool Build(const QUIREXCREATE& create) override;
    udword GetUsedBytes() const override;
    // Leaf boxes from their triangles, then the tree above them; false for
    // the quantized formats and for models without a tree.
    bool Refit() override;
    void Release();

    udword GetNbLeaves() const { return mNbLeaves; }
    const LeafTriangles* GetLeafTriangles() const { return mTriangles; }
    // Null when the caller's triangles were remapped into leaf order.
    const dTriIndex* GetIndices() const { return mIndices; }
    udword GetNbPrimitives() const { return mNbPrimitives; }

private:
    udword mNbLeaves;
    LeafTriangles* mTriangles;
    udword mNbPrimitives;
    dTriIndex* mIndices;
};

} // namespace Quirex

#endif
