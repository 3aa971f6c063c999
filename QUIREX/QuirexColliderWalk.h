// The tree walks shared by the volume colliders. One walk per node layout
// (with or without leaf nodes), each instantiated for float or quantized
// boxes and with or without exact triangle tests. The walks keep their
// pending nodes on the collider's own stack instead of recursing, so a deep
// tree costs heap scratch that is kept between queries, not call stack.
//
// A collider Q taking part provides:
//   NodeClass ClassifyNode(const Point& c, const Point& e, udword in, udword& out)
//       the volume against a node box (centre, half-sizes); `in` is the
//       state the node was reached with, `out` the one its children get;
//   bool TriangleTouches(udword index, udword state)
//       the exact test of one triangle, with the state of its node;
//   udword InitialState() the state of the root.
#ifndef QUIREX_COLLIDER_WALK_H
#define QUIREX_COLLIDER_WALK_H

#include "QuirexCollider.h"

namespace Quirex {

struct VolumeWalk {
    typedef VolumeCollider::WalkEntry Entry;

    static std::uintptr_t LeafWord(udword index) { return (std::uintptr_t(index) << 1) | 1u; }
    template <class N> static std::uintptr_t NodeWord(const N* node) { return reinterpret_cast<std::uintptr_t>(node); }

    // Node boxes as stored, or scaled back from 16-bit integers.
    struct FloatBoxes {
        template <class N> static void Get(const N* n, const Point&, const Point&, Point& c, Point& e) {
            c = n->mAABB.mCenter;
            e = n->mAABB.mExtents;
        }
    };
    struct QuantizedBoxes {
        template <class N> static void Get(const N* n, const Point& cc, const Point& ec, Point& c, Point& e) {
            c.Set(float(n->mAABB.mCenter[0]) * cc.x, float(n->mAABB.mCenter[1]) * cc.y,
                  float(n->mAABB.mCenter[2]) * cc.z);
            e.Set(float(n->mAABB.mExtents[0]) * ec.x, float(n->mAABB.mExtents[1]) * ec.y,
                  float(n->mAABB.mExtents[2]) * ec.z);
        }
    };

    // Adds every triangle below a node without leaf nodes, positive side
    // first, until first-contact mode has its contact. False when the stack
    // cannot grow.
    template <class N, class Q> static bool DumpNoLeaf(Q& q, const N* node) {
        ColliderStack<Entry>& st = q.mStack;
        const udword base = st.GetSize();
        if (!st.Reserve(1)) return false;
        st.Push(Entry{NodeWord(node), 0});
        while (st.GetSize() > base) {
            const Entry en = st.Pop();
            if (en.word & 1) {
                q.AddPrimitive(udword(en.word >> 1));
                if (q.ContactFound()) {
                    st.Truncate(base);
                    return true;
                }
                continue;
            }
            const N* n = reinterpret_cast<const N*>(en.word);
            if (!st.Reserve(2)) return false;
            st.Push(Entry{n->HasNegLeaf() ? LeafWord(n->GetNegPrimitive()) : NodeWord(n->GetNeg()), 0});
            st.Push(Entry{n->HasPosLeaf() ? LeafWord(n->GetPosPrimitive()) : NodeWord(n->GetPos()), 0});
        }
        return true;
    }

    // The same for nodes that are either leaves or have two children.
    template <class N, class Q> static bool DumpPlain(Q& q, const N* node) {
        ColliderStack<Entry>& st = q.mStack;
        const udword base = st.GetSize();
        if (!st.Reserve(1)) return false;
        st.Push(Entry{NodeWord(node), 0});
        while (st.GetSize() > base) {
            const N* n = reinterpret_cast<const N*>(st.Pop().word);
            if (n->IsLeaf()) {
                q.AddPrimitive(n->GetPrimitive());
                if (q.ContactFound()) {
                    st.Truncate(base);
                    return true;
                }
                continue;
            }
            if (!st.Reserve(2)) return false;
            st.Push(Entry{NodeWord(n->GetNeg()), 0});
            st.Push(Entry{NodeWord(n->GetPos()), 0});
        }
        return true;
    }

    // Walk of a tree without leaf nodes: a node's two sides are each a child
    // node or a single triangle. Leaf triangles carry their parent's
    // incoming state. False when the stack cannot grow.
    template <class Boxes, bool Prims, class N, class Q> static bool NoLeaf(Q& q, const N* root) {
        ColliderStack<Entry>& st = q.mStack;
        st.Clear();
        if (!st.Reserve(1)) return false;
        st.Push(Entry{NodeWord(root), q.InitialState()});
        while (!st.IsEmpty()) {
            const Entry en = st.Pop();
            if (en.word & 1) {
                const udword index = udword(en.word >> 1);
                if (!Prims || q.TriangleTouches(index, en.state)) {
                    q.AddPrimitive(index);
                    if (q.ContactFound()) return true;
                }
                continue;
            }
            const N* n = reinterpret_cast<const N*>(en.word);
            Point c, e;
            Boxes::Get(n, q.mCenterCoeff, q.mExtentsCoeff, c, e);
            udword out = en.state;
            const NodeClass k = q.ClassifyNode(c, e, en.state, out);
            if (k == NODE_OUTSIDE) continue;
            if (k == NODE_INSIDE) {
                q.mFlags |= QRX_CONTACT;
                if (!DumpNoLeaf(q, n)) return false;
                if (q.ContactFound()) return true;
                continue;
            }
            if (!st.Reserve(2)) return false;
            st.Push(n->HasNegLeaf() ? Entry{LeafWord(n->GetNegPrimitive()), en.state} : Entry{NodeWord(n->GetNeg()), out});
            st.Push(n->HasPosLeaf() ? Entry{LeafWord(n->GetPosPrimitive()), en.state} : Entry{NodeWord(n->GetPos()), out});
        }
        return true;
    }

    // Walk of a tree whose nodes are leaves or have two children.
    template <class Boxes, bool Prims, class N, class Q> static bool Plain(Q& q, const N* root) {
        ColliderStack<Entry>& st = q.mStack;
        st.Clear();
        if (!st.Reserve(1)) return false;
        st.Push(Entry{NodeWord(root), q.InitialState()});
        while (!st.IsEmpty()) {
            const Entry en = st.Pop();
            const N* n = reinterpret_cast<const N*>(en.word);
            Point c, e;
            Boxes::Get(n, q.mCenterCoeff, q.mExtentsCoeff, c, e);
            udword out = en.state;
            const NodeClass k = q.ClassifyNode(c, e, en.state, out);
            if (k == NODE_OUTSIDE) continue;
            if (k == NODE_INSIDE) {
                q.mFlags |= QRX_CONTACT;
                if (!DumpPlain(q, n)) return false;
                if (q.ContactFound()) return true;
                continue;
            }
            if (n->IsLeaf()) {
                const udword index = n->GetPrimitive();
                if (!Prims || q.TriangleTouches(index, en.state)) {
                    q.AddPrimitive(index);
                    if (q.ContactFound()) return true;
                }
                continue;
            }
            if (!st.Reserve(2)) return false;
            st.Push(Entry{NodeWord(n->GetNeg()), out});
            st.Push(Entry{NodeWord(n->GetPos()), out});
        }
        return true;
    }

    template <bool Prims, class Q> static bool Format(Q& q, const BaseModel& model) {
        const AABBOptimizedTree* tree = model.GetTree();
        if (model.HasLeafNodes()) {
            if (model.IsQuantized()) {
                const AABBQuantizedTree* t = static_cast<const AABBQuantizedTree*>(tree);
                q.mCenterCoeff = t->GetCenterCoeff();
                q.mExtentsCoeff = t->GetExtentsCoeff();
                return Plain<QuantizedBoxes, Prims>(q, t->GetNodes());
            }
            return Plain<FloatBoxes, Prims>(q, static_cast<const AABBCollisionTree*>(tree)->GetNodes());
        }
        if (model.IsQuantized()) {
            const AABBQuantizedNoLeafTree* t = static_cast<const AABBQuantizedNoLeafTree*>(tree);
            q.mCenterCoeff = t->GetCenterCoeff();
            q.mExtentsCoeff = t->GetExtentsCoeff();
            return NoLeaf<QuantizedBoxes, Prims>(q, t->GetNodes());
        }
        return NoLeaf<FloatBoxes, Prims>(q, static_cast<const AABBNoLeafTree*>(tree)->GetNodes());
    }

    // Walks the model's optimized tree in its format, with exact triangle
    // tests unless the collider skips them. False when the stack cannot grow.
    template <class Q> static bool Tree(Q& q, const BaseModel& model) {
        if (!model.GetTree() || !model.GetTree()->GetNbNodes()) return true;
        return q.SkipPrimitiveTests() ? Format<false>(q, model) : Format<true>(q, model);
    }

    // A model without a tree (one triangle): every triangle of its mesh gets
    // the exact test.
    template <class Q> static void AllTriangles(Q& q) {
        const udword nb = q.mIMesh->GetNbTriangles();
        for (udword i = 0; i < nb; i++) {
            if (q.TriangleTouches(i, q.InitialState())) {
                q.AddPrimitive(i);
                if (q.ContactFound()) return;
            }
        }
    }

    // First-contact mode with temporal coherence: the triangle found last
    // time is tried first. True when it still touches (the answer is then
    // complete); the list is emptied either way.
    template <class Q> static bool RetryCachedTriangle(Q& q, VolumeCache& cache) {
        Container& list = cache.TouchedPrimitives;
        if (!list.IsNotEmpty()) return false;
        const udword index = list.GetEntry(0);
        list.Reset();
        // The list may come from another mesh: never test a triangle this
        // mesh does not have.
        if (index >= q.mIMesh->GetNbTriangles()) return false;
        if (!q.TriangleTouches(index, q.InitialState())) return false;
        list.Add(index);
        q.mFlags |= QRX_CONTACT | QRX_TEMPORAL_HIT;
        return true;
    }

    // A hybrid model's tree holds boxes of leaves of up to 16 triangles.
    // The leaves the volume touches are found from their boxes alone, all
    // of them (first-contact mode must not stop at a leaf whose triangles
    // all miss), and then their triangles get the exact test, in first-
    // contact mode up to the first hit. False when the stack cannot grow.
    template <class Q> static bool HybridLeaves(Q& q, const HybridModel& model, Container& boxes) {
        const udword settings = q.mFlags & udword(QRX_FIRST_CONTACT | QRX_NO_PRIMITIVE_TESTS);
        Container* answer = q.mTouchedPrimitives;
        q.mFlags = (q.mFlags & ~udword(QRX_FIRST_CONTACT)) | QRX_NO_PRIMITIVE_TESTS;
        boxes.Reset();
        q.mTouchedPrimitives = &boxes;
        const bool ok = Tree(q, model);
        q.mTouchedPrimitives = answer;
        q.mFlags = (q.mFlags & ~udword(QRX_FIRST_CONTACT | QRX_NO_PRIMITIVE_TESTS | QRX_CONTACT | QRX_TEMPORAL_HIT)) |
                   settings;
        if (!ok) return false;
        answer->Reset();

        const LeafTriangles* leaves = model.GetLeafTriangles();
        const dTriIndex* indices = model.GetIndices();
        const udword nbLeaves = model.GetNbLeaves();
        if (!leaves) return true;
        for (udword b = 0; b < boxes.GetNbEntries(); b++) {
            const udword leaf = boxes.GetEntry(b);
            if (leaf >= nbLeaves) continue;
            const udword first = leaves[leaf].GetTriangleIndex();
            const udword nb = leaves[leaf].GetNbTriangles();
            for (udword j = 0; j < nb; j++) {
                const udword tri = indices ? indices[first + j] : first + j;
                if (q.TriangleTouches(tri, q.InitialState())) {
                    q.AddPrimitive(tri);
                    if (q.ContactFound()) return true;
                }
            }
        }
        return true;
    }

    // Walk of a build tree without triangle tests: every leaf the volume
    // touches, and every node it contains, reports its run of primitives.
    template <class Q> static bool BuildTree(Q& q, const AABBTree* tree) {
        ColliderStack<Entry>& st = q.mStack;
        st.Clear();
        if (!st.Reserve(1)) return false;
        st.Push(Entry{NodeWord(static_cast<const AABBTreeNode*>(tree)), q.InitialState()});
        while (!st.IsEmpty()) {
            const Entry en = st.Pop();
            const AABBTreeNode* n = reinterpret_cast<const AABBTreeNode*>(en.word);
            const AABB* box = n->GetAABB();
            udword out = en.state;
            const NodeClass k = q.ClassifyNode(box->mCenter, box->mExtents, en.state, out);
            if (k == NODE_OUTSIDE) continue;
            if (k == NODE_INSIDE || n->IsLeaf()) {
                const dTriIndex* prims = n->GetPrimitives();
                const udword nb = n->GetNbPrimitives();
                for (udword i = 0; i < nb; i++) q.AddPrimitive(prims[i]);
                continue;
            }
            if (!st.Reserve(2)) return false;
            st.Push(Entry{NodeWord(n->GetNeg()), out});
            st.Push(Entry{NodeWord(n->GetPos()), out});
        }
        return true;
    }
};

} // namespace Quirex

#endif
