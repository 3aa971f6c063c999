// Top-down construction, refit and walk of build trees, and the three
// primitive builders.
#include "QuirexAABBTree.h"

#include <new>

#include "QuirexStack.h"

namespace Quirex {

// ---------------------------------------------------------------------------
// Builders

bool AABBTreeOfTrianglesBuilder::ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const {
    // Without primitives or a mesh the result is false and globalBox keeps its old value.
    if (!primitives || !nbPrims || !mIMesh) return false;
    Point min(TUV_MAX_FLOAT, TUV_MAX_FLOAT, TUV_MAX_FLOAT);
    Point max(TUV_MIN_FLOAT, TUV_MIN_FLOAT, TUV_MIN_FLOAT);
    VertexPointers vp;
    ConversionArea vc;
    for (udword i = 0; i < nbPrims; i++) {
        mIMesh->GetTriangle(vp, primitives[i], vc);
        for (udword j = 0; j < 3; j++) {
            min.Min(*vp.Vertex[j]);
            max.Max(*vp.Vertex[j]);
        }
    }
    globalBox.SetMinMax(min, max);
    return true;
}

float AABBTreeOfTrianglesBuilder::GetSplittingValue(udword index, udword axis) const {
    VertexPointers vp;
    ConversionArea vc;
    mIMesh->GetTriangle(vp, index, vc);
    // The mean of the three coordinates: vertices at 0, 3 and 6 on the axis give 3.
    return ((*vp.Vertex[0])[axis] + (*vp.Vertex[1])[axis] + (*vp.Vertex[2])[axis]) * TUV_INV3;
}

// Summing all vertices and dividing by three per triangle equals the mean of the centroids:
// centroids 1 and 5 give 3. Without SPLIT_GEOM_CENTER the base class returns the box centre. The
// mean needs at least one primitive, as nbPrims is the divisor.
float AABBTreeOfTrianglesBuilder::GetSplittingValue(const dTriIndex* primitives, udword nbPrims,
                                                    const AABB& globalBox, udword axis) const {
    if (!(mSettings.mRules & SPLIT_GEOM_CENTER)) return AABBTreeBuilder::GetSplittingValue(primitives, nbPrims, globalBox, axis);
    float sum = 0.0f;
    VertexPointers vp;
    ConversionArea vc;
    for (udword i = 0; i < nbPrims; i++) {
        mIMesh->GetTriangle(vp, primitives[i], vc);
        sum += (*vp.Vertex[0])[axis] + (*vp.Vertex[1])[axis] + (*vp.Vertex[2])[axis];
    }
    return sum / float(nbPrims * 3);
}

bool AABBTreeOfVerticesBuilder::ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const {
    if (!primitives || !nbPrims || !mVertexArray) return false;
    Point min(TUV_MAX_FLOAT, TUV_MAX_FLOAT, TUV_MAX_FLOAT);
    Point max(TUV_MIN_FLOAT, TUV_MIN_FLOAT, TUV_MIN_FLOAT);
    for (udword i = 0; i < nbPrims; i++) {
        min.Min(mVertexArray[primitives[i]]);
        max.Max(mVertexArray[primitives[i]]);
    }
    globalBox.SetMinMax(min, max);
    return true;
}

float AABBTreeOfVerticesBuilder::GetSplittingValue(udword index, udword axis) const { return mVertexArray[index][axis]; }

float AABBTreeOfVerticesBuilder::GetSplittingValue(const dTriIndex* primitives, udword nbPrims, const AABB& globalBox,
                                                   udword axis) const {
    // Without SPLIT_GEOM_CENTER the middle of the box decides, so a few outlying vertices can
    // shift the split far from the bulk of the points.
    if (!(mSettings.mRules & SPLIT_GEOM_CENTER)) return AABBTreeBuilder::GetSplittingValue(primitives, nbPrims, globalBox, axis);
    float sum = 0.0f;
    for (udword i = 0; i < nbPrims; i++) sum += mVertexArray[primitives[i]][axis];
    return sum / float(nbPrims);
}

bool AABBTreeOfAABBsBuilder::ComputeGlobalBox(const dTriIndex* primitives, udword nbPrims, AABB& globalBox) const {
    if (!primitives || !nbPrims || !mAABBArray) return false;
    // Starting from the first listed box is possible because an empty list has already been turned
    // away.
    globalBox = mAABBArray[primitives[0]];
    for (udword i = 1; i < nbPrims; i++) globalBox.Add(mAABBArray[primitives[i]]);
    return true;
}

// This builder does not override the run version of GetSplittingValue, so its nodes are split at
// the box centre even when SPLIT_GEOM_CENTER is set.
float AABBTreeOfAABBsBuilder::GetSplittingValue(udword index, udword axis) const {
    return mAABBArray[index].GetCenter(axis);
}

// ---------------------------------------------------------------------------
// Nodes

AABBTreeNode::AABBTreeNode() : mBV(), mPos(0), mNodePrimitives(nullptr), mNbPrimitives(0) {
    mBV.mCenter.Zero();
    mBV.mExtents.Zero();
}

AABBTreeNode::~AABBTreeNode() {
    // Deleting the pair runs the same destructor on both children, which frees the subtree
    // recursively. Pool children fail the ownership test because bit 0 of mPos is set.
    if (OwnsChildren()) delete[] Pos();
    mPos = 0;
}

// Partitions the run in place, so no extra memory is needed, but the order within each side is not
// kept. Values 1, 5, 2, 6 against 3.5 become 5, 6, 2, 1 and the result is 2. A value equal to the
// split value stays in the back part, so identical values normally give 0.
udword AABBTreeNode::Split(udword axis, AABBTreeBuilder* builder) {
    const float splitValue = builder->GetSplittingValue(mNodePrimitives, mNbPrimitives, mBV, axis);
    udword nbPos = 0;
    for (udword i = 0; i < mNbPrimitives; i++) {
        const dTriIndex index = mNodePrimitives[i];
        if (builder->GetSplittingValue(index, axis) > splitValue) {
            mNodePrimitives[i] = mNodePrimitives[nbPos];
            mNodePrimitives[nbPos] = index;
            nbPos++;
        }
    }
    return nbPos;
}

// Needs mBV to be up to date, since the axis and split value may come from it. True does not mean
// that children exist: a node with one primitive, or one the builder declines to split, also
// returns true. Build therefore checks IsLeaf afterwards.
bool AABBTreeNode::Subdivide(AABBTreeBuilder* builder) {
    const udword nb = mNbPrimitives;
    if (nb == 1) return true;
    if (!builder->ValidateSubdivision(mNodePrimitives, nb, mBV)) return true;

    const udword rules = builder->mSettings.mRules;
    const bool complete = builder->mSettings.mLimit == 1;
    udword nbPos;
    bool checkSplit = true;

    // The rules are tried in this order and the first bit set wins. SPLIT_GEOM_CENTER alone
    // selects no axis and ends in the final branch, leaving a leaf.
    if (rules & SPLIT_LARGEST_AXIS) {
        nbPos = Split(mBV.mExtents.LargestAxis(), builder);
    } else if (rules & SPLIT_SPLATTER_POINTS) {
        Point means(0.0f, 0.0f, 0.0f);
        for (udword i = 0; i < nb; i++) {
            const dTriIndex index = mNodePrimitives[i];
            means.x += builder->GetSplittingValue(index, 0);
            means.y += builder->GetSplittingValue(index, 1);
            means.z += builder->GetSplittingValue(index, 2);
        }
        means *= 1.0f / float(nb);
        Point vars(0.0f, 0.0f, 0.0f);
        for (udword i = 0; i < nb; i++) {
            const dTriIndex index = mNodePrimitives[i];
            const float cx = builder->GetSplittingValue(index, 0) - means.x;
            const float cy = builder->GetSplittingValue(index, 1) - means.y;
            const float cz = builder->GetSplittingValue(index, 2) - means.z;
            vars.x += cx * cx;
            vars.y += cy * cy;
            vars.z += cz * cz;
        }
        // A run of one has already returned, so the divisor is at least 1. The factor is the same
        // on each axis and does not affect which variance is largest.
        vars *= 1.0f / float(nb - 1);
        nbPos = Split(vars.LargestAxis(), builder);
    } else if (rules & SPLIT_BALANCED) {
        float r[3];
        for (udword axis = 0; axis < 3; axis++) {
            // The squared distance from an even split is the score, lower being better. For 8
            // primitives, counts of 4, 2 and 8 score 0, 0.0625 and 0.25, so the first axis wins.
            const float f = float(Split(axis, builder)) / float(nb) - 0.5f;
            r[axis] = f * f;
        }
        udword axis = r[0] > r[1] ? 1u : 0u;
        if (r[2] < r[axis]) axis = 2;
        // Each trial reordered the run, which is now partitioned for the last axis tried. The
        // chosen axis has to be split again so that the run matches nbPos.
        nbPos = Split(axis, builder);
    } else if (rules & SPLIT_BEST_AXIS) {
        udword order[3] = {0, 1, 2};
        const Point& e = mBV.mExtents;
        // Exchanges of neighbours sort the axes by decreasing extent; three rounds are enough for
        // three entries.
        for (udword round = 0; round < 3; round++) {
            if (e[order[1]] > e[order[0]]) TSwap(order[0], order[1]);
            if (e[order[2]] > e[order[1]]) TSwap(order[1], order[2]);
        }
        bool found = false;
        nbPos = 0;
        for (udword j = 0; j < 3 && !found; j++) {
            nbPos = Split(order[j], builder);
            found = nbPos != 0 && nbPos != nb;
        }
        if (!found) {
            if (!complete) return false;
            // No axis separates the primitives, for example when their centres coincide. Halving
            // the run, 5 into 2 and 3, leaves both children non-empty because nb is at least 2.
            builder->IncreaseNbInvalidSplits();
            nbPos = nb / 2;
        }
        checkSplit = false;
    } else if (rules & SPLIT_FIFTY) {
        nbPos = nb / 2;
        checkSplit = false;
    } else {
        return false;
    }

    if (checkSplit && (nbPos == 0 || nbPos == nb)) {
        // A complete tree must reach one primitive per leaf: halve instead.
        if (!complete) return false;
        // Without this, one child would receive the whole run and the same split could repeat
        // without end.
        builder->IncreaseNbInvalidSplits();
        nbPos = nb / 2;
    }

    AABBTreeNode* children;
    if (builder->mNodeBase) {
        // Children of a complete tree come from its pool, in the order
        // nodes are subdivided.
        const udword count = builder->GetCount();
        // The count includes the root, which is not in the pool, so count - 1 entries are taken.
        // With 4 primitives the limit is 7 nodes: a count of 5 may still add a pair, a count of 7
        // may not.
        if (size_t(count) + 1 > 2 * size_t(builder->mNbPrimitives) - 1) return false;
        children = static_cast<AABBTreeNode*>(builder->mNodeBase) + (count - 1);
        // Node addresses are aligned for their pointer members, which leaves bit 0 free to mark
        // pool ownership. Pos and GetPos mask it off again.
        mPos = reinterpret_cast<std::uintptr_t>(children) | 1;
    } else {
        children = new (std::nothrow) AABBTreeNode[2];
        if (!children) return false;
        mPos = reinterpret_cast<std::uintptr_t>(children);
    }
    builder->IncreaseCount(2);

    // Children refer to adjacent parts of the parent's run instead of copying it. Later splits
    // only permute indices inside those parts, so each ancestor still covers the same set of
    // primitives, which Refit relies on.
    children[0].mNodePrimitives = mNodePrimitives;
    children[0].mNbPrimitives = nbPos;
    children[1].mNodePrimitives = mNodePrimitives + nbPos;
    children[1].mNbPrimitives = nb - nbPos;
    return true;
}

// ---------------------------------------------------------------------------
// Trees

AABBTree::AABBTree() : mIndices(nullptr), mPool(nullptr), mTotalNbNodes(0) {}

AABBTree::~AABBTree() { Release(); }

void AABBTree::Release() {
    // Separately allocated pairs are freed children first, without
    // recursion: collect them in pre-order, then free them in reverse.
    if (OwnsChildren()) {
        ScratchStack<AABBTreeNode*> pairs;
        bool collected = pairs.Push(Pos());
        for (size_t i = 0; collected && i < pairs.Size(); i++) {
            AABBTreeNode* p = pairs[i];
            for (udword k = 0; k < 2 && collected; k++)
                if (p[k].OwnsChildren()) collected = pairs.Push(p[k].Pos());
        }
        if (collected) {
            for (size_t i = pairs.Size(); i-- > 0;) {
                AABBTreeNode* p = pairs[i];
                // The pairs below were freed earlier in this loop. Clearing the links stops the
                // node destructors from deleting them a second time.
                p[0].mPos = p[1].mPos = 0;
                delete[] p;
            }
        } else {
            // Out of memory for the list: the nodes' own destructors free
            // their subtrees.
            delete[] Pos();
        }
    }
    // The base class destructor runs after Release when a tree is destroyed, so a link left here
    // would be freed twice.
    mPos = 0;
    delete[] mPool;
    mPool = nullptr;
    delete[] mIndices;
    mIndices = nullptr;
    mNodePrimitives = nullptr;
    mNbPrimitives = 0;
    mTotalNbNodes = 0;
}

// A null builder or one without primitives is refused before Release, so the existing tree
// survives. Failures after that point leave the tree empty.
bool AABBTree::Build(AABBTreeBuilder* builder) {
    if (!builder || !builder->mNbPrimitives) return false;
    Release();

    // The root is counted from the start; Subdivide adds two for each pair and derives pool
    // positions from this count.
    builder->SetCount(1);
    builder->SetNbInvalidSplits(0);

    const udword nb = builder->mNbPrimitives;
    // Pool indices and counts must fit in 32 bits.
    if (nb > 0x7fffffffu) return false;
    mIndices = new (std::nothrow) dTriIndex[nb];
    if (!mIndices) return false;
    for (udword i = 0; i < nb; i++) mIndices[i] = i;
    mNodePrimitives = mIndices;
    mNbPrimitives = nb;

    if (builder->mSettings.mLimit == 1) {
        // A binary tree with one primitive in each of N leaves has 2N - 1 nodes, so 4 primitives
        // need 7. The limit test matches the one in Subdivide, which relies on the pool for
        // complete trees.
        mPool = new (std::nothrow) AABBTreeNode[2 * size_t(nb) - 1];
        if (!mPool) {
            Release();
            return false;
        }
        builder->mNodeBase = mPool;
    } else {
        builder->mNodeBase = nullptr;
    }

    // Depth-first, positive child first: the order in which children take
    // pool entries, so the pool ends in pre-order.
    ScratchStack<AABBTreeNode*> stack;
    bool ok = stack.Push(this);
    while (ok && !stack.IsEmpty()) {
        AABBTreeNode* node = stack.Pop();
        // The box has to come before Subdivide, which reads it to choose the axis or split value.
        builder->ComputeGlobalBox(node->mNodePrimitives, node->mNbPrimitives, node->mBV);
        node->Subdivide(builder);
        if (!node->IsLeaf()) {
            AABBTreeNode* children = node->Pos();
            // The stack is last-in first-out, so the negative child goes in first and the positive
            // one is handled next.
            ok = stack.Push(children + 1) && stack.Push(children);
        }
    }
    mTotalNbNodes = builder->GetCount();
    if (!ok) {
        Release();
        return false;
    }
    return true;
}

// Only the boxes change; the hierarchy and the primitive runs stay as built. If the stack cannot
// grow, the result is false and some boxes may already be updated while others are old.
bool AABBTree::Refit(AABBTreeBuilder* builder) {
    if (!builder) return false;
    ScratchStack<AABBTreeNode*> stack;
    if (!stack.Push(this)) return false;
    while (!stack.IsEmpty()) {
        AABBTreeNode* node = stack.Pop();
        builder->ComputeGlobalBox(node->mNodePrimitives, node->mNbPrimitives, node->mBV);
        if (!node->IsLeaf()) {
            AABBTreeNode* children = node->Pos();
            if (!stack.Push(children + 1) || !stack.Push(children)) return false;
        }
    }
    return true;
}

namespace {

void UnionOfChildren(AABB& box, const AABBTreeNode* pos, const AABBTreeNode* neg) {
    Point min = pos->GetAABB()->GetMin(), max = pos->GetAABB()->GetMax();
    min.Min(neg->GetAABB()->GetMin());
    max.Max(neg->GetAABB()->GetMax());
    box.SetMinMax(min, max);
}

} // namespace

bool AABBTree::Refit2(AABBTreeBuilder* builder) {
    if (!builder || !mPool || !mTotalNbNodes) return false;
    // Children sit after their parents in the pool: refit from the end.
    for (udword i = mTotalNbNodes - 1; i-- > 0;) {
        AABBTreeNode& node = mPool[i];
        if (node.IsLeaf())
            builder->ComputeGlobalBox(node.mNodePrimitives, node.mNbPrimitives, node.mBV);
        else
            UnionOfChildren(node.mBV, node.GetPos(), node.GetNeg());
    }
    // The root comes last because its union reads the boxes of its children, which the loop has
    // just refreshed.
    if (IsLeaf())
        builder->ComputeGlobalBox(mNodePrimitives, mNbPrimitives, mBV);
    else
        UnionOfChildren(mBV, GetPos(), GetNeg());
    return true;
}

udword AABBTree::Walk(WalkingCallback callback, void* userData) const {
    struct Entry {
        const AABBTreeNode* node;
        udword depth;
    };
    udword maxDepth = 0;
    ScratchStack<Entry> stack;
    if (!stack.Push(Entry{this, 1})) return 0;
    while (!stack.IsEmpty()) {
        const Entry e = stack.Pop();
        // Depth is recorded before the callback is asked, so a node whose children are pruned
        // still counts.
        if (e.depth > maxDepth) maxDepth = e.depth;
        if (callback && !callback(e.node, e.depth, userData)) continue;
        if (!e.node->IsLeaf()) {
            // If memory runs out the walk stops early, and the result is the largest depth seen so
            // far.
            if (!stack.Push(Entry{e.node->GetNeg(), e.depth + 1}) || !stack.Push(Entry{e.node->GetPos(), e.depth + 1}))
                break;
        }
    }
    return maxDepth;
}

udword AABBTree::GetUsedBytes() const {
    // The node total includes the root, although it is part of the tree object and not of the
    // pool.
    udword bytes = mTotalNbNodes * udword(sizeof(AABBTreeNode));
    if (mIndices) bytes += mNbPrimitives * udword(sizeof(dTriIndex));
    return bytes;
}

} // namespace Quirex
