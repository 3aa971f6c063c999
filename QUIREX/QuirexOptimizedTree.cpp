// Conversion of complete build trees into the four optimized node formats,
// quantization, refits and walks.
#include "QuirexOptimizedTree.h"

#include <new>

#include "QuirexStack.h"

namespace Quirex {

namespace {

// Triangle 5 becomes 11, and the node accessors get it back as 11 >> 1. Child addresses keep bit 0
// clear through node alignment, so the two kinds of word cannot be confused.
inline std::uintptr_t LeafRef(const AABBTreeNode* leaf) {
    return (std::uintptr_t(leaf->GetPrimitives()[0]) << 1) | 1;
}

inline void CopyBox(CollisionAABB& dst, const AABBTreeNode* src) {
    dst.mCenter = src->GetAABB()->mCenter;
    dst.mExtents = src->GetAABB()->mExtents;
}

// The null check has to come first, as the other two conditions read the tree.
bool IsCompleteTree(const AABBTree* tree) { return tree && tree->GetNbPrimitives() && tree->IsComplete(); }

// Build tree to one-data-word nodes: a node's two children take the next
// two indices, the positive subtree is converted before the negative one.
bool ConvertCollision(const AABBTree* tree, AABBCollisionNode* nodes) {
    struct Task {
        const AABBTreeNode* src;
        udword index;
    };
    ScratchStack<Task> stack;
    // Index 0 belongs to the root, so children are handed out from 1.
    udword counter = 1;
    if (!stack.Push(Task{tree, 0})) return false;
    while (!stack.IsEmpty()) {
        const Task t = stack.Pop();
        AABBCollisionNode& dst = nodes[t.index];
        CopyBox(dst.mAABB, t.src);
        if (t.src->IsLeaf()) {
            dst.mData = LeafRef(t.src);
        } else {
            const udword posIndex = counter;
            // Both slots are claimed together because GetNeg is simply GetPos() + 1. If the root
            // has an inner positive child and a leaf as negative child, these take 1 and 2, and
            // the positive child's own children take 3 and 4.
            counter += 2;
            // The link is an absolute address, so the array cannot be moved or copied without
            // rewriting its links; Translate does that for the quantized trees.
            dst.mData = reinterpret_cast<std::uintptr_t>(&nodes[posIndex]);
            // The stack is last in, first out: pushing the negative child first makes the positive
            // one come off next.
            if (!stack.Push(Task{t.src->GetNeg(), posIndex + 1}) || !stack.Push(Task{t.src->GetPos(), posIndex}))
                return false;
        }
    }
    return true;
}

// Build tree to two-data-word nodes: leaves fold into their parents; a
// child node takes the next free index when its side is reached, so the
// negative child follows the whole positive subtree.
bool ConvertNoLeaf(const AABBTree* tree, AABBNoLeafNode* nodes) {
    struct Task {
        const AABBTreeNode* src;
        udword index;
        bool negSide;
    };
    ScratchStack<Task> stack;
    udword counter = 1;
    if (!stack.Push(Task{tree, 0, false})) return false;
    while (!stack.IsEmpty()) {
        const Task t = stack.Pop();
        AABBNoLeafNode& dst = nodes[t.index];
        if (!t.negSide) {
            CopyBox(dst.mAABB, t.src);
            // Pushed before the positive child so that it waits beneath that whole subtree. If the
            // positive child is node 1 and has one inner child, node 2, the root's negative child
            // gets index 3.
            if (!stack.Push(Task{t.src, t.index, true})) return false;
            const AABBTreeNode* pos = t.src->GetPos();
            if (pos->IsLeaf()) {
                dst.mPosData = LeafRef(pos);
            } else {
                const udword index = counter++;
                dst.mPosData = reinterpret_cast<std::uintptr_t>(&nodes[index]);
                if (!stack.Push(Task{pos, index, false})) return false;
            }
        } else {
            const AABBTreeNode* neg = t.src->GetNeg();
            if (neg->IsLeaf()) {
                dst.mNegData = LeafRef(neg);
            } else {
                const udword index = counter++;
                dst.mNegData = reinterpret_cast<std::uintptr_t>(&nodes[index]);
                if (!stack.Push(Task{neg, index, false})) return false;
            }
        }
    }
    return true;
}

// Per-axis quantization coefficients and the conservative fix-up of each
// quantized box, so that the dequantized box always contains the float box.
class Quantizer {
public:
    // Largest |centre| and |extent| per axis over all boxes.
    template <class Node> void ComputeMaxima(const Node* nodes, udword nb) {
        // Absolute values are at least 0, so the first box replaces this start value on each axis.
        mCMax.SetMinusInfinity();
        mEMax.SetMinusInfinity();
        for (udword i = 0; i < nb; i++) {
            for (udword k = 0; k < 3; k++) {
                mCMax[k] = TMax(mCMax[k], std::fabs(nodes[i].mAABB.mCenter[k]));
                mEMax[k] = TMax(mEMax[k], std::fabs(nodes[i].mAABB.mExtents[k]));
            }
        }
    }

    // Quantizes every box on every axis into dst. Returns the coefficients.
    template <class Node, class QNode>
    void Quantize(const Node* nodes, QNode* dst, udword nb, Point& centerCoeff, Point& extentsCoeff) {
        for (udword k = 0; k < 3; k++) {
            // The largest centre maps to 32767. With a maximum of 100 the factor is 327.67, so a
            // centre of 50 is stored as 16383 and reads back as about 49.998; the extents must
            // make up that loss.
            const float cQuant = Coefficient(mCMax[k]);
            centerCoeff[k] = cQuant != 0.0f ? 1.0f / cQuant : 0.0f;
            for (udword i = 0; i < nb; i++)
                dst[i].mAABB.mCenter[k] = ToSword(nodes[i].mAABB.mCenter[k] * cQuant);

            float eQuant = Coefficient(mEMax[k]);
            extentsCoeff[k] = eQuant != 0.0f ? 1.0f / eQuant : 0.0f;
            // Extents are also scaled to 32767 but stored unsigned up to 65535, so a box can grow
            // to about twice the largest extent before this fails.
            if (!QuantizeExtents(nodes, dst, nb, k, centerCoeff[k], eQuant, extentsCoeff[k])) {
                // The 16-bit extents cannot absorb the centres' rounding
                // (a mesh far from the origin relative to its size, or flat
                // on this axis): widen the extents' range by two centre
                // steps, which always suffices.
                eQuant = Coefficient(mEMax[k] + 2.0f * centerCoeff[k]);
                // With a centre step of 1000 and a largest extent of 1, the first range reaches
                // only about 2. The widened maximum is 2001, which lets extents reach about 4002.
                extentsCoeff[k] = eQuant != 0.0f ? 1.0f / eQuant : 0.0f;
                QuantizeExtents(nodes, dst, nb, k, centerCoeff[k], eQuant, extentsCoeff[k]);
            }
        }
    }

private:
    Point mCMax;
    Point mEMax;

    static float Coefficient(float max) {
        // Without this exit a flat axis, or centres all at 0, would divide by zero.
        if (max == 0.0f) return 0.0f;
        const float c = 32767.0f / max;
        // Maxima too small for a finite coefficient quantize to zero.
        return std::isfinite(c) ? c : 0.0f;
    }
    static sword ToSword(float v) {
        // Converting a float outside the target range is undefined behaviour in C++. The negated
        // form also sends NaN to 0, because comparisons with NaN are false.
        if (!(v > -32768.0f && v < 32768.0f)) return 0;
        return sword(v);
    }
    static uword ToUword(float v) {
        if (!(v >= 0.0f && v < 65536.0f)) return 0;
        return uword(v);
    }

    // The smallest extent, from the truncated one up, whose dequantized box
    // contains [centre - extent, centre + extent]. False when 16 bits do not
    // reach (the extent is then saturated).
    template <class Node, class QNode>
    static bool QuantizeExtents(const Node* nodes, QNode* dst, udword nb, udword k, float cCoeff, float eQuant,
                                float eCoeff) {
        bool allContained = true;
        for (udword i = 0; i < nb; i++) {
            const float c = nodes[i].mAABB.mCenter[k];
            const float e = nodes[i].mAABB.mExtents[k];
            const float max = c + e;
            const float min = c - e;
            // Containment is checked against the centre as it will be read back, so dst must
            // already hold the quantized centres for this axis.
            const float dc = float(dst[i].mAABB.mCenter[k]) * cCoeff;
            udword q = ToUword(e * eQuant);
            auto contains = [&](udword qe) {
                const float de = float(qe) * eCoeff;
                return !(dc + de < max || dc - de > min);
            };
            if (!contains(q)) {
                // With a zero coefficient each stored extent reads back as 0, so stepping up could
                // never help. Reporting failure makes Quantize try the wider range.
                if (eCoeff == 0.0f) {
                    allContained = false;
                    q = 0xffff;
                } else {
                    // Jump close to the answer, then step up to it.
                    const float need = TMax(max - dc, dc - min);
                    // Starting two steps low keeps the search from overshooting the smallest fit.
                    // With eQuant 3276.7 and a needed extent of 10.002, the estimate is 32771 and
                    // stepping ends at 32774.
                    const float estimate = need * eQuant - 2.0f;
                    if (estimate > float(q)) q = estimate >= 65535.0f ? 65535u : udword(estimate);
                    while (q < 0xffff && !contains(q)) q++;
                    if (!contains(q)) allContained = false;
                }
            }
            dst[i].mAABB.mExtents[k] = uword(q);
        }
        return allContained;
    }
};

// The callback also sees leaves, and its result is checked before descending. False means missing
// input or a failed push, not that the callback pruned something.
template <class Node> bool WalkOneWord(const Node* nodes, udword nbNodes, GenericWalkingCallback callback, void* userData) {
    if (!nodes || !nbNodes || !callback) return false;
    ScratchStack<const Node*> stack;
    if (!stack.Push(nodes)) return false;
    while (!stack.IsEmpty()) {
        const Node* node = stack.Pop();
        // The leaf check must precede the pushes, because a leaf's data word holds a triangle
        // reference and not an address.
        if (!callback(node, userData) || node->IsLeaf()) continue;
        if (!stack.Push(node->GetNeg()) || !stack.Push(node->GetPos())) return false;
    }
    return true;
}

template <class Node> bool WalkNoLeaf(const Node* nodes, udword nbNodes, GenericWalkingCallback callback, void* userData) {
    if (!nodes || !nbNodes || !callback) return false;
    ScratchStack<const Node*> stack;
    if (!stack.Push(nodes)) return false;
    while (!stack.IsEmpty()) {
        const Node* node = stack.Pop();
        if (!callback(node, userData)) continue;
        // Only child nodes are stacked; the callback has to read leaf references from the node it
        // is given.
        if (!node->HasNegLeaf() && !stack.Push(node->GetNeg())) return false;
        if (!node->HasPosLeaf() && !stack.Push(node->GetPos())) return false;
    }
    return true;
}

// Child addresses of a temporary float array carried over to the same
// indices of the quantized array; leaf references are copied.
template <class Node, class QNode> std::uintptr_t Translate(std::uintptr_t data, const Node* from, QNode* to) {
    if (data & 1) return data;
    return reinterpret_cast<std::uintptr_t>(to + (reinterpret_cast<const Node*>(data) - from));
}

void MinMaxOfTriangle(const MeshInterface* mesh, udword index, Point& min, Point& max) {
    VertexPointers vp;
    ConversionArea vc;
    mesh->GetTriangle(vp, index, vc);
    // Starting from the first vertex gives a valid box at once, which the other two vertices can
    // only enlarge.
    min = max = *vp.Vertex[0];
    min.Min(*vp.Vertex[1]);
    max.Max(*vp.Vertex[1]);
    min.Min(*vp.Vertex[2]);
    max.Max(*vp.Vertex[2]);
}

template <class Node> void MinMaxOfNode(const Node* node, Point& min, Point& max) {
    min = node->mAABB.mCenter - node->mAABB.mExtents;
    max = node->mAABB.mCenter + node->mAABB.mExtents;
}

// Bottom-up refit of a no-leaf array; leafMinMax(primitive, min, max)
// supplies the box of a leaf reference.
template <class LeafMinMax> void RefitNoLeaf(AABBNoLeafNode* nodes, udword nbNodes, LeafMinMax leafMinMax) {
    // Child nodes always have larger indices than their parents.
    for (udword i = nbNodes; i-- > 0;) {
        AABBNoLeafNode& node = nodes[i];
        Point min, max, min2, max2;
        if (node.HasPosLeaf())
            leafMinMax(node.GetPosPrimitive(), min, max);
        else
            MinMaxOfNode(node.GetPos(), min, max);
        if (node.HasNegLeaf())
            leafMinMax(node.GetNegPrimitive(), min2, max2);
        else
            MinMaxOfNode(node.GetNeg(), min2, max2);
        min.Min(min2);
        max.Max(max2);
        node.mAABB.SetMinMax(min, max);
    }
}

// An array of the right size is reused with its old contents, so callers must overwrite each node.
// On allocation failure the old array is gone and the pair is left as null and 0.
template <class Node> bool ReserveNodes(Node*& nodes, udword& nbNodes, udword wanted) {
    if (nodes && nbNodes == wanted) return true;
    delete[] nodes;
    nbNodes = 0;
    nodes = new (std::nothrow) Node[wanted];
    if (!nodes) return false;
    nbNodes = wanted;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// AABBCollisionTree

AABBCollisionTree::~AABBCollisionTree() { delete[] mNodes; }

bool AABBCollisionTree::Build(const AABBTree* tree) {
    if (!IsCompleteTree(tree)) return false;
    if (!ReserveNodes(mNodes, mNbNodes, tree->GetNbNodes())) return false;
    return ConvertCollision(tree, mNodes);
}

bool AABBCollisionTree::Refit(const MeshInterface*) { return false; }

bool AABBCollisionTree::Walk(GenericWalkingCallback callback, void* userData) const {
    return WalkOneWord(mNodes, mNbNodes, callback, userData);
}

// Boxes are looked up by triangle index, not by node order, so leafBoxes needs an entry for each
// triangle the leaves refer to. The backward loop relies on ConvertCollision giving children
// larger indices than their parent.
bool AABBCollisionTree::RefitFromBoxes(const AABB* leafBoxes) {
    if (!mNodes || !leafBoxes) return false;
    for (udword i = mNbNodes; i-- > 0;) {
        AABBCollisionNode& node = mNodes[i];
        if (node.IsLeaf()) {
            const AABB& b = leafBoxes[node.GetPrimitive()];
            node.mAABB.mCenter = b.mCenter;
            node.mAABB.mExtents = b.mExtents;
        } else {
            Point min, max, min2, max2;
            MinMaxOfNode(node.GetPos(), min, max);
            MinMaxOfNode(node.GetNeg(), min2, max2);
            min.Min(min2);
            max.Max(max2);
            node.mAABB.SetMinMax(min, max);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// AABBNoLeafTree

AABBNoLeafTree::~AABBNoLeafTree() { delete[] mNodes; }

bool AABBNoLeafTree::Build(const AABBTree* tree) {
    // A single triangle has no inner node to hold it.
    if (!IsCompleteTree(tree) || tree->GetNbPrimitives() < 2) return false;
    // A binary tree with one triangle per leaf has one inner node fewer than it has triangles: 4
    // triangles need 3 nodes.
    if (!ReserveNodes(mNodes, mNbNodes, tree->GetNbPrimitives() - 1)) return false;
    return ConvertNoLeaf(tree, mNodes);
}

bool AABBNoLeafTree::Refit(const MeshInterface* meshInterface) {
    if (!meshInterface || !mNodes) return false;
    // The lambda is the only difference from RefitFromBoxes: here leaf boxes are computed from the
    // current mesh vertices.
    RefitNoLeaf(mNodes, mNbNodes, [meshInterface](udword prim, Point& min, Point& max) {
        MinMaxOfTriangle(meshInterface, prim, min, max);
    });
    return true;
}

bool AABBNoLeafTree::RefitFromBoxes(const AABB* leafBoxes) {
    if (!leafBoxes || !mNodes) return false;
    RefitNoLeaf(mNodes, mNbNodes, [leafBoxes](udword prim, Point& min, Point& max) {
        min = leafBoxes[prim].GetMin();
        max = leafBoxes[prim].GetMax();
    });
    return true;
}

bool AABBNoLeafTree::Walk(GenericWalkingCallback callback, void* userData) const {
    return WalkNoLeaf(mNodes, mNbNodes, callback, userData);
}

// ---------------------------------------------------------------------------
// AABBQuantizedTree

AABBQuantizedTree::~AABBQuantizedTree() { delete[] mNodes; }

bool AABBQuantizedTree::Build(const AABBTree* tree) {
    if (!IsCompleteTree(tree)) return false;
    const udword nb = tree->GetNbNodes();
    // Quantizing needs the maxima over all float boxes, so the tree is first converted into a
    // temporary array.
    AABBCollisionNode* temp = new (std::nothrow) AABBCollisionNode[nb];
    if (!temp) return false;
    // Conversion runs first, so if it fails the nodes of an earlier build are still in place.
    bool ok = ConvertCollision(tree, temp) && ReserveNodes(mNodes, mNbNodes, nb);
    if (ok) {
        Quantizer q;
        q.ComputeMaxima(temp, nb);
        q.Quantize(temp, mNodes, nb, mCenterCoeff, mExtentsCoeff);
        // The links in temp point into temp itself and must be redirected before it is deleted.
        for (udword i = 0; i < nb; i++) mNodes[i].mData = Translate(temp[i].mData, temp, mNodes);
    }
    delete[] temp;
    return ok;
}

// The coefficients come from the maxima over all boxes, so a changed mesh needs a new Build.
bool AABBQuantizedTree::Refit(const MeshInterface*) { return false; }

bool AABBQuantizedTree::Walk(GenericWalkingCallback callback, void* userData) const {
    return WalkOneWord(mNodes, mNbNodes, callback, userData);
}

// ---------------------------------------------------------------------------
// AABBQuantizedNoLeafTree

AABBQuantizedNoLeafTree::~AABBQuantizedNoLeafTree() { delete[] mNodes; }

bool AABBQuantizedNoLeafTree::Build(const AABBTree* tree) {
    if (!IsCompleteTree(tree) || tree->GetNbPrimitives() < 2) return false;
    const udword nb = tree->GetNbPrimitives() - 1;
    AABBNoLeafNode* temp = new (std::nothrow) AABBNoLeafNode[nb];
    if (!temp) return false;
    bool ok = ConvertNoLeaf(tree, temp) && ReserveNodes(mNodes, mNbNodes, nb);
    if (ok) {
        Quantizer q;
        q.ComputeMaxima(temp, nb);
        q.Quantize(temp, mNodes, nb, mCenterCoeff, mExtentsCoeff);
        // Both words are translated separately because each side can be a leaf reference or a
        // child address independently of the other.
        for (udword i = 0; i < nb; i++) {
            mNodes[i].mPosData = Translate(temp[i].mPosData, temp, mNodes);
            mNodes[i].mNegData = Translate(temp[i].mNegData, temp, mNodes);
        }
    }
    delete[] temp;
    return ok;
}

bool AABBQuantizedNoLeafTree::Refit(const MeshInterface*) { return false; }

// The nodes handed to the callback hold quantized boxes, which need the centre and extents
// coefficients of this tree to be read as floats.
bool AABBQuantizedNoLeafTree::Walk(GenericWalkingCallback callback, void* userData) const {
    return WalkNoLeaf(mNodes, mNbNodes, callback, userData);
}

} // namespace Quirex
