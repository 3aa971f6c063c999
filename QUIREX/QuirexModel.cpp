// Collision models: building the trees from a mesh interface, and the
// hybrid model with leaves of up to 16 triangles.
#include "QuirexModel.h"

#include <new>

namespace Quirex {

// ---------------------------------------------------------------------------
// BaseModel

BaseModel::BaseModel() : mIMesh(nullptr), mModelCode(0), mSource(nullptr), mTree(nullptr) {}

BaseModel::~BaseModel() { ReleaseBase(); }

// The pointers are nulled after deletion, so releasing twice, or releasing and then building
// again, is harmless.
void BaseModel::ReleaseBase() {
    delete mSource;
    mSource = nullptr;
    delete mTree;
    mTree = nullptr;
}

// The two flag bits are set together with the choice of class, because HybridModel::Refit picks
// its cast from them. If the allocation fails, the flags already name the new format but there is
// no tree.
bool BaseModel::CreateTree(bool noLeaf, bool quantized) {
    delete mTree;
    mTree = nullptr;

    if (noLeaf)
        mModelCode |= QRX_NO_LEAF;
    else
        mModelCode &= ~udword(QRX_NO_LEAF);
    if (quantized)
        mModelCode |= QRX_QUANTIZED;
    else
        mModelCode &= ~udword(QRX_QUANTIZED);

    if (noLeaf && quantized)
        mTree = new (std::nothrow) AABBQuantizedNoLeafTree;
    else if (noLeaf)
        mTree = new (std::nothrow) AABBNoLeafTree;
    else if (quantized)
        mTree = new (std::nothrow) AABBQuantizedTree;
    else
        mTree = new (std::nothrow) AABBCollisionTree;
    return mTree != nullptr;
}

bool BaseModel::Refit() { return mTree ? mTree->Refit(mIMesh) : false; }

// ---------------------------------------------------------------------------
// Model

Model::Model() {}

Model::~Model() { Release(); }

void Model::Release() { ReleaseBase(); }

// Builds a full triangle tree first, then converts it into the optimized format. Input refused by
// the first two checks leaves the previous trees in place; any later failure has already released
// them.
bool Model::Build(const QUIREXCREATE& create) {
    if (!create.mIMesh || !create.mIMesh->IsValid()) return false;
    // The optimized formats need one triangle per leaf.
    if (create.mSettings.mLimit != 1) return false;

    Release();
    // A rebuild describes the new mesh only: a one-triangle mark left from
    // an earlier build would hide every other triangle from the colliders.
    mModelCode = 0;
    mIMesh = create.mIMesh;

    const udword nbTris = mIMesh->GetNbTriangles();
    // A lone triangle gets no trees at all, so GetTree returns null and Refit returns false for
    // such a model.
    if (nbTris == 1) {
        mModelCode |= QRX_SINGLE_NODE;
        return true;
    }

    mSource = new (std::nothrow) AABBTree;
    if (!mSource) return false;
    AABBTreeOfTrianglesBuilder builder;
    builder.mIMesh = mIMesh;
    builder.mSettings = create.mSettings;
    builder.mNbPrimitives = nbTris;
    if (!mSource->Build(&builder)) return false;

    if (!CreateTree(create.mNoLeaf, create.mQuantized)) return false;
    if (!mTree->Build(mSource)) return false;

    if (!create.mKeepOriginal) {
        delete mSource;
        mSource = nullptr;
    }
    return true;
}

udword Model::GetUsedBytes() const { return mTree ? mTree->GetUsedBytes() : 0; }

// ---------------------------------------------------------------------------
// HybridModel

namespace {

// Tied to LeafTriangles, which stores count - 1 in four bits: 16 is stored as 15, and a larger run
// would spill into the position bits.
constexpr udword kMaxLeafTriangles = 16;

// State for two walks over the same tree: the first only counts, so the arrays can be sized, and
// the second fills them. nbLeaves is the count in the first and the next write slot in the second.
struct LeafGathering {
    const AABBTree* tree;
    const AABBTreeOfTrianglesBuilder* builder;
    AABB* boxes;           // null while counting
    LeafTriangles* leaves; // null while counting
    udword nbLeaves;
};

// Counts (or records) the leaves in walk order. A leaf the builder could not
// split below 16 triangles is cut into runs of 16, each with its own box.
bool GatherLeaves(const AABBTreeNode* node, udword, void* userData) {
    LeafGathering* g = static_cast<LeafGathering*>(userData);
    if (!node->IsLeaf()) return true;
    // This is a position in the tree's index list, not a triangle number.
    const udword first = udword(node->GetPrimitives() - g->tree->GetIndices());
    const udword nb = node->GetNbPrimitives();
    // A leaf of 40 triangles starting at position 100 gives the runs (100, 16), (116, 16) and
    // (132, 8).
    for (udword done = 0; done < nb; done += kMaxLeafTriangles) {
        const udword run = TMin(kMaxLeafTriangles, nb - done);
        if (g->leaves) {
            g->leaves[g->nbLeaves].SetData(run, first + done);
            if (run == nb)
                g->boxes[g->nbLeaves] = *node->GetAABB();
            else
                g->builder->ComputeGlobalBox(node->GetPrimitives() + done, run, g->boxes[g->nbLeaves]);
        }
        g->nbLeaves++;
    }
    return true;
}

} // namespace

HybridModel::HybridModel() : mNbLeaves(0), mTriangles(nullptr), mNbPrimitives(0), mIndices(nullptr) {}

HybridModel::~HybridModel() { Release(); }

// Nulling mIndices matters beyond ownership: a null list means that the triangles already lie in
// leaf order, so a stale one would misdirect a later build.
void HybridModel::Release() {
    ReleaseBase();
    delete[] mIndices;
    mIndices = nullptr;
    delete[] mTriangles;
    mTriangles = nullptr;
    mNbLeaves = 0;
    mNbPrimitives = 0;
}

// Works in two levels: a triangle tree supplies the leaves, and a second tree is built over the
// boxes of those leaves. The optimized tree comes from the second, so its primitives are leaf
// numbers that index mTriangles.
bool HybridModel::Build(const QUIREXCREATE& create) {
    if (!create.mIMesh || !create.mIMesh->IsValid()) return false;

    Release();
    mModelCode = 0;
    mIMesh = create.mIMesh;

    const udword nbTris = mIMesh->GetNbTriangles();
    // A leaf records its first triangle's position in 28 bits.
    if (nbTris > 0x0fffffffu) return false;

    // The triangle tree, with leaves of up to 16 triangles.
    mSource = new (std::nothrow) AABBTree;
    if (!mSource) return false;
    AABBTreeOfTrianglesBuilder tb;
    tb.mIMesh = mIMesh;
    // The caller's mLimit is not used here; only the splitting rules are taken over.
    tb.mSettings.mLimit = kMaxLeafTriangles;
    tb.mSettings.mRules = create.mSettings.mRules;
    tb.mNbPrimitives = nbTris;
    if (!mSource->Build(&tb)) return false;

    LeafGathering g{mSource, &tb, nullptr, nullptr, 0};
    mSource->Walk(GatherLeaves, &g);
    mNbLeaves = g.nbLeaves;

    // For a hybrid model the single-node mark means one leaf, which may hold up to 16 triangles.
    // mTriangles, mIndices and the optimized tree stay null.
    if (mNbLeaves == 1) {
        mModelCode |= QRX_SINGLE_NODE;
        if (!create.mKeepOriginal) {
            delete mSource;
            mSource = nullptr;
        }
        return true;
    }

    AABB* boxes = new (std::nothrow) AABB[mNbLeaves];
    mTriangles = new (std::nothrow) LeafTriangles[mNbLeaves];
    if (!boxes || !mTriangles) {
        delete[] boxes;
        return false;
    }
    g.boxes = boxes;
    g.leaves = mTriangles;
    // The counting walk left the total here; without the reset the second walk would write past
    // the end of both arrays.
    g.nbLeaves = 0;
    // This walk must come before any remapping, because boxes of cut leaves are computed from the
    // tree's indices, which refer to the caller's original triangle order.
    mSource->Walk(GatherLeaves, &g);

    // Either the caller's triangles now lie in leaf order, or the model
    // keeps the leaf order as an index list.
    mNbPrimitives = nbTris;
    // A remap that is not allowed and one that fails end the same way, with a private copy of the
    // leaf order.
    if (!(create.mCanRemap && mIMesh->RemapClient(nbTris, mSource->GetIndices()))) {
        mIndices = new (std::nothrow) dTriIndex[nbTris];
        if (!mIndices) {
            delete[] boxes;
            return false;
        }
        std::memcpy(mIndices, mSource->GetIndices(), nbTris * sizeof(dTriIndex));
    }

    // A complete tree over the leaf boxes.
    AABBTree boxTree;
    AABBTreeOfAABBsBuilder bb;
    bb.mAABBArray = boxes;
    bb.mSettings.mLimit = 1;
    bb.mSettings.mRules = create.mSettings.mRules;
    bb.mNbPrimitives = mNbLeaves;
    // The steps run left to right and stop at the first failure. The box array is freed either
    // way, and whatever was already created stays with the model until Release.
    bool ok = boxTree.Build(&bb) && CreateTree(create.mNoLeaf, create.mQuantized) && mTree->Build(&boxTree);
    delete[] boxes;
    if (!ok) return false;

    if (!create.mKeepOriginal) {
        delete mSource;
        mSource = nullptr;
    }
    return true;
}

// Counts the optimized tree, index list and leaf records, but not a kept build tree. A model with
// a single leaf reports 0.
udword HybridModel::GetUsedBytes() const {
    udword bytes = mTree ? mTree->GetUsedBytes() : 0;
    if (mIndices) bytes += mNbPrimitives * udword(sizeof(dTriIndex));
    if (mTriangles) bytes += mNbLeaves * udword(sizeof(LeafTriangles));
    return bytes;
}

// Recomputes each leaf box from the current vertices and hands the boxes over in leaf order, the
// same numbering the tree was built with. Leaf membership does not change.
bool HybridModel::Refit() {
    if (!mTree || !mIMesh || !mTriangles || IsQuantized()) return false;

    AABB* boxes = new (std::nothrow) AABB[mNbLeaves];
    if (!boxes) return false;
    VertexPointers vp;
    ConversionArea vc;
    for (udword i = 0; i < mNbLeaves; i++) {
        const udword first = mTriangles[i].GetTriangleIndex();
        const udword nb = mTriangles[i].GetNbTriangles();
        // The bounds start inverted, so the first vertex replaces both.
        Point min(TUV_MAX_FLOAT, TUV_MAX_FLOAT, TUV_MAX_FLOAT);
        Point max(TUV_MIN_FLOAT, TUV_MIN_FLOAT, TUV_MIN_FLOAT);
        for (udword j = 0; j < nb; j++) {
            const udword tri = mIndices ? mIndices[first + j] : first + j;
            mIMesh->GetTriangle(vp, tri, vc);
            for (udword k = 0; k < 3; k++) {
                min.Min(*vp.Vertex[k]);
                max.Max(*vp.Vertex[k]);
            }
        }
        boxes[i].SetMinMax(min, max);
    }
    // The casts hold because quantized models were turned away above, leaving just the two float
    // formats, and CreateTree keeps the leaf flag in step with the class it allocates.
    const bool ok = HasLeafNodes() ? static_cast<AABBCollisionTree*>(mTree)->RefitFromBoxes(boxes)
                                   : static_cast<AABBNoLeafTree*>(mTree)->RefitFromBoxes(boxes);
    delete[] boxes;
    return ok;
}

} // namespace Quirex
