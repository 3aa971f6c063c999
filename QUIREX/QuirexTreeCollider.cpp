// The tree-against-tree query. Both trees are descended together: boxes
// against boxes while both sides are nodes, then the triangle of a leaf
// against the other tree's boxes, and triangle against triangle at two
// leaves. Pending work sits on the collider's stack, in the order a
// depth-first descent visits it (positive sides first).
#include "QuirexTreeCollider.h"

#include "QuirexColliderOverlap.h"
#include "QuirexColliderWalk.h"

namespace Quirex {

namespace {

// Keeps the separating-axis tests conservative when two axes are almost
// parallel and their cross product is numerically noise.
const float kAxisEpsilon = 1e-6f;

// Node boxes are grown by this fraction of their size and distance from
// the origin before any test: a box fits its triangles exactly, so two
// surfaces meeting at a shared vertex touch exactly on box boundaries, where
// rounding in the tests would otherwise decide at random.
const float kBoxSlack = 1e-6f;

// The slack is one amount for all three axes, so a flat box gains some thickness too. With a
// centre of (100, 0, 0) and a largest half-size of 1, s is 1e-6 * 101, about 0.0001. Only the
// caller's copy of the extents changes, not the node.
inline void Grow(const Point& c, Point& e) {
    const float s = kBoxSlack * (TMax(std::fabs(c.x), TMax(std::fabs(c.y), std::fabs(c.z))) + e.Max());
    e += Point(s, s, s);
}

// The low bit of a child word tells the two kinds apart: set for a triangle, whose index sits in
// the bits above, clear for a node pointer. Word 11 is thus triangle 5. This relies on node
// addresses being even.
inline bool IsLeafWord(std::uintptr_t w) { return (w & 1) != 0; }
inline udword LeafOf(std::uintptr_t w) { return udword(w >> 1); }

// Node layouts, seen the same way by the descent: a box and up to two
// children, each child a node or a leaf triangle.
template <class T, class N, class Boxes> struct NoLeafFormat {
    typedef T Tree;
    typedef N Node;
    static const N* Root(const T* tree) { return tree->GetNodes(); }
    static void Box(const N* n, const Point& cc, const Point& ec, Point& c, Point& e) { Boxes::Get(n, cc, ec, c, e); }
    // Here a node can have a triangle on one side and a node on the other, so a caller has to look
    // at each word by itself. The count is 2 for every node.
    static udword Children(const N* n, std::uintptr_t* w) {
        w[0] = n->HasPosLeaf() ? VolumeWalk::LeafWord(n->GetPosPrimitive()) : VolumeWalk::NodeWord(n->GetPos());
        w[1] = n->HasNegLeaf() ? VolumeWalk::LeafWord(n->GetNegPrimitive()) : VolumeWalk::NodeWord(n->GetNeg());
        return 2;
    }
};

template <class T, class N, class Boxes> struct PlainFormat {
    typedef T Tree;
    typedef N Node;
    static const N* Root(const T* tree) { return tree->GetNodes(); }
    static void Box(const N* n, const Point& cc, const Point& ec, Point& c, Point& e) { Boxes::Get(n, cc, ec, c, e); }
    // A leaf node holds its triangle.
    static udword Children(const N* n, std::uintptr_t* w) {
        // A count of 1 marks the node itself as a leaf, and Descend relies on that count to tell
        // leaves from inner nodes when it pairs two boxes.
        if (n->IsLeaf()) {
            w[0] = VolumeWalk::LeafWord(n->GetPrimitive());
            return 1;
        }
        w[0] = VolumeWalk::NodeWord(n->GetPos());
        w[1] = VolumeWalk::NodeWord(n->GetNeg());
        return 2;
    }
};

// The general version leaves both points untouched and serves the float trees. The quantized trees
// need the specializations below, which must be declared before Run makes use of them.
template <class T> void CopyCoeffs(const T*, Point&, Point&) {}
template <> void CopyCoeffs(const AABBQuantizedTree* tree, Point& cc, Point& ec) {
    cc = tree->GetCenterCoeff();
    ec = tree->GetExtentsCoeff();
}
template <> void CopyCoeffs(const AABBQuantizedNoLeafTree* tree, Point& cc, Point& ec) {
    cc = tree->GetCenterCoeff();
    ec = tree->GetExtentsCoeff();
}

// Descend casts the words on the stack back to F::Node without a check, so both trees of a query
// have to be of the one format chosen here.
typedef PlainFormat<AABBCollisionTree, AABBCollisionNode, VolumeWalk::FloatBoxes> PlainFloat;
typedef PlainFormat<AABBQuantizedTree, AABBQuantizedNode, VolumeWalk::QuantizedBoxes> PlainQuantized;
typedef NoLeafFormat<AABBNoLeafTree, AABBNoLeafNode, VolumeWalk::FloatBoxes> NoLeafFloat;
typedef NoLeafFormat<AABBQuantizedNoLeafTree, AABBQuantizedNoLeafNode, VolumeWalk::QuantizedBoxes> NoLeafQuantized;

// Selects how Descend splits two overlapping boxes: with true, a leaf keeps its own box in the
// tests until the other side is a leaf too; with false, a leaf side turns into a triangle task at
// once.
template <class F> struct HasLeafNodes { static const bool value = false; };
template <> struct HasLeafNodes<PlainFloat> { static const bool value = true; };
template <> struct HasLeafNodes<PlainQuantized> { static const bool value = true; };

} // namespace

// The mesh pointers start null, and Run returns false while either is null. The tree overloads
// therefore need SetMeshInterfaces, or an earlier model query, before they can find anything.
AABBTreeCollider::AABBTreeCollider()
    : mIMesh0(nullptr), mIMesh1(nullptr), mNbBVBVTests(0), mNbPrimPrimTests(0), mNbBVPrimTests(0),
      mT0to1(0.0f, 0.0f, 0.0f), mT1to0(0.0f, 0.0f, 0.0f), mCenterCoeff0(0.0f, 0.0f, 0.0f),
      mExtentsCoeff0(0.0f, 0.0f, 0.0f), mCenterCoeff1(0.0f, 0.0f, 0.0f), mExtentsCoeff1(0.0f, 0.0f, 0.0f),
      mLeafIndex(0), mLeafIndex1(0), mLeafValid(false), mLeafValid1(false), mFullBoxBoxTest(true),
      mFullPrimBoxTest(true) {
    mAR.Identity();
    mR0to1.Identity();
    mR1to0.Identity();
}

AABBTreeCollider::~AABBTreeCollider() {}

const char* AABBTreeCollider::ValidateSettings() {
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    return nullptr;
}

bool AABBTreeCollider::Collide(BVTCache& cache, const Matrix4x4* world0, const Matrix4x4* world1) {
    const Model* m0 = cache.Model0;
    const Model* m1 = cache.Model1;
    if (!m0 || !m1) return false;
    // A model of one triangle has no tree and so no node format to disagree
    // with: its triangle is tested against the other model's tree, whatever
    // its format, as the same triangle in a bigger mesh would be.
    const bool tree0 = m0->GetTree() != nullptr, tree1 = m1->GetTree() != nullptr;
    if (tree0 && tree1 &&
        (m0->HasLeafNodes() != m1->HasLeafNodes() || m0->IsQuantized() != m1->IsQuantized()))
        return false;
    mIMesh0 = m0->GetMeshInterface();
    mIMesh1 = m1->GetMeshInterface();
    if (!mIMesh0 || !mIMesh1) return false;
    if (!IsQueryableModel(*m0) || !IsQueryableModel(*m1)) return false;
    mCurrentModel = m0;
    mIMesh = mIMesh0;

    const Model* format = tree0 ? m0 : m1;
    if (format->HasLeafNodes()) {
        if (format->IsQuantized()) return RunModels<PlainQuantized>(*m0, *m1, world0, world1, &cache);
        return RunModels<PlainFloat>(*m0, *m1, world0, world1, &cache);
    }
    if (format->IsQuantized()) return RunModels<NoLeafQuantized>(*m0, *m1, world0, world1, &cache);
    return RunModels<NoLeafFloat>(*m0, *m1, world0, world1, &cache);
}

// A model of one triangle brings a null tree. The casts keep null as null, and Run takes that as
// the sign to use the mesh triangles directly.
template <class F>
bool AABBTreeCollider::RunModels(const BaseModel& model0, const BaseModel& model1, const Matrix4x4* world0,
                                 const Matrix4x4* world1, Pair* cache) {
    // The trees that are present are of class F.
    const typename F::Tree* t0 = static_cast<const typename F::Tree*>(model0.GetTree());
    const typename F::Tree* t1 = static_cast<const typename F::Tree*>(model1.GetTree());
    return Run<F>(t0, t1, world0, world1, cache);
}

bool AABBTreeCollider::Collide(const AABBCollisionTree* tree0, const AABBCollisionTree* tree1,
                               const Matrix4x4* world0, const Matrix4x4* world1, Pair* cache) {
    // Run reads a null tree as a model without one and would test the triangles of its mesh one by
    // one, so this overload refuses null before it gets there.
    if (!tree0 || !tree1) return false;
    return Run<PlainFloat>(tree0, tree1, world0, world1, cache);
}

bool AABBTreeCollider::Collide(const AABBNoLeafTree* tree0, const AABBNoLeafTree* tree1, const Matrix4x4* world0,
                               const Matrix4x4* world1, Pair* cache) {
    if (!tree0 || !tree1) return false;
    return Run<NoLeafFloat>(tree0, tree1, world0, world1, cache);
}

bool AABBTreeCollider::Collide(const AABBQuantizedTree* tree0, const AABBQuantizedTree* tree1,
                               const Matrix4x4* world0, const Matrix4x4* world1, Pair* cache) {
    if (!tree0 || !tree1) return false;
    return Run<PlainQuantized>(tree0, tree1, world0, world1, cache);
}

bool AABBTreeCollider::Collide(const AABBQuantizedNoLeafTree* tree0, const AABBQuantizedNoLeafTree* tree1,
                               const Matrix4x4* world0, const Matrix4x4* world1, Pair* cache) {
    if (!tree0 || !tree1) return false;
    return Run<NoLeafQuantized>(tree0, tree1, world0, world1, cache);
}

// Clears the results of the last query and derives both relative transforms. Points are row
// vectors, so 0 to 1 is world0 followed by the inverse of world1. With world0 null and world1 a
// shift by (5, 0, 0), mT0to1 is (-5, 0, 0) and mT1to0 is (5, 0, 0). The worlds must be rotation
// plus translation: BoxBoxOverlap takes the rows of mR1to0 as unit axes.
void AABBTreeCollider::InitQuery(const Matrix4x4* world0, const Matrix4x4* world1) {
    Collider::InitQuery();
    mNbBVBVTests = 0;
    mNbPrimPrimTests = 0;
    mNbBVPrimTests = 0;
    mPairs.Reset();
    // The kept triangles were moved with the old transforms and may belong to other meshes, so an
    // equal index must not bring them back.
    mLeafValid = false;
    mLeafValid1 = false;

    // The relative transforms between the two model spaces.
    Matrix4x4 inv0, inv1;
    if (world0)
        InvertPRMatrix(inv0, *world0);
    else
        inv0.Identity();
    if (world1)
        InvertPRMatrix(inv1, *world1);
    else
        inv1.Identity();
    const Matrix4x4 m0to1 = world0 ? *world0 * inv1 : inv1;
    const Matrix4x4 m1to0 = world1 ? *world1 * inv0 : inv0;
    m0to1.GetRot(mR0to1);
    m0to1.GetTrans(mT0to1);
    m1to0.GetRot(mR1to0);
    m1to0.GetTrans(mT1to0);
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) mAR.m[i][j] = std::fabs(mR1to0.m[i][j]) + kAxisEpsilon;
}

// Tests the pair of the previous query before any tree is touched. On a miss the full descent
// follows, and the only trace left is one more triangle test in the count.
bool AABBTreeCollider::RetryCachedPair(const Pair* cache) {
    if (!cache || !TemporalCoherenceEnabled() || !FirstContactEnabled()) return false;
    // The cached pair may come from other meshes: only test what exists.
    if (cache->id0 >= mIMesh0->GetNbTriangles() || cache->id1 >= mIMesh1->GetNbTriangles()) return false;
    PrimTest(cache->id0, cache->id1);
    if (!GetContactStatus()) return false;
    mFlags |= QRX_TEMPORAL_HIT;
    return true;
}

// The list is flat, two indices to a pair, so entries 0 and 1 are the first pair found. Without a
// contact the cache keeps its old ids, which the next query may try again.
void AABBTreeCollider::UpdateCache(Pair* cache) const {
    if (cache && GetContactStatus() && mPairs.GetNbEntries() >= 2) {
        cache->id0 = mPairs.GetEntry(0);
        cache->id1 = mPairs.GetEntry(1);
    }
}

// Seeds the stack according to which trees exist, then lets Descend do the work. A tree that is
// present but has no nodes matches no branch: the stack stays empty and the query succeeds without
// pairs.
template <class F>
bool AABBTreeCollider::Run(const typename F::Tree* tree0, const typename F::Tree* tree1, const Matrix4x4* world0,
                           const Matrix4x4* world1, Pair* cache) {
    if (!mIMesh0 || !mIMesh1) return false;
    InitQuery(world0, world1);
    // A hit ends the query here. The cache needs no update, since it already holds this pair.
    if (RetryCachedPair(cache)) return true;
    if (tree0) CopyCoeffs(tree0, mCenterCoeff0, mExtentsCoeff0);
    if (tree1) CopyCoeffs(tree1, mCenterCoeff1, mExtentsCoeff1);

    // A descent that stops at the first contact leaves its remaining tasks behind, so the stack
    // has to be emptied before new ones go in.
    mStack.Clear();
    const bool walk0 = tree0 && tree0->GetNbNodes();
    const bool walk1 = tree1 && tree1->GetNbNodes();
    bool ok = true;
    if (walk0 && walk1) {
        ok = mStack.Reserve(1);
        if (ok) mStack.Push(Task{VolumeWalk::NodeWord(F::Root(tree0)), VolumeWalk::NodeWord(F::Root(tree1)), TASK_BOX_BOX});
    } else if (!tree0 && !tree1) {
        // Two models of one triangle each: nothing to walk.
        const udword nb0 = mIMesh0->GetNbTriangles();
        const udword nb1 = mIMesh1->GetNbTriangles();
        for (udword i = 0; i < nb0 && !ContactFound(); i++)
            for (udword j = 0; j < nb1 && !ContactFound(); j++) PrimTest(i, j);
    } else if (!tree0 && walk1) {
        // The lone triangle(s) of model 0 against tree 1.
        const udword nb0 = mIMesh0->GetNbTriangles();
        ok = mStack.Reserve(nb0);
        // Pushed from the last triangle to the first, so triangle 0 is popped first. The test
        // comes before the decrement takes effect in the body, which lets the unsigned counter
        // stop cleanly at 0.
        for (udword i = nb0; ok && i-- > 0;)
            mStack.Push(Task{std::uintptr_t(i), VolumeWalk::NodeWord(F::Root(tree1)), TASK_TRI_BOX});
    } else if (walk0 && !tree1) {
        const udword nb1 = mIMesh1->GetNbTriangles();
        ok = mStack.Reserve(nb1);
        for (udword j = nb1; ok && j-- > 0;)
            mStack.Push(Task{VolumeWalk::NodeWord(F::Root(tree0)), std::uintptr_t(j), TASK_BOX_TRI});
    }
    if (ok) ok = Descend<F>();
    // Runs even when the stack could not grow, so a pair found before that point still reaches the
    // cache although the result is false.
    UpdateCache(cache);
    return ok;
}

// Takes one task at a time until the stack is empty. A continue inside the switch drops the task
// with everything below it, while a break goes on to push the tasks gathered in sub. Two nodes
// with two children each give at most four. False means the stack could not grow, and pairs found
// so far stay in the list.
template <class F> bool AABBTreeCollider::Descend() {
    typedef typename F::Node N;
    while (!mStack.IsEmpty()) {
        const Task t = mStack.Pop();
        Task sub[4];
        udword nb = 0;
        switch (t.kind) {
        case TASK_TRI_TRI:
            PrimTest(udword(t.a), udword(t.b));
            if (ContactFound()) return true;
            continue;

        case TASK_BOX_BOX: {
            const N* a = reinterpret_cast<const N*>(t.a);
            const N* b = reinterpret_cast<const N*>(t.b);
            Point ca, ea, cb, eb;
            F::Box(a, mCenterCoeff0, mExtentsCoeff0, ca, ea);
            F::Box(b, mCenterCoeff1, mExtentsCoeff1, cb, eb);
            Grow(ca, ea);
            Grow(cb, eb);
            if (!BoxBoxOverlap(ea, ca, eb, cb)) continue;
            std::uintptr_t wa[2], wb[2];
            const udword na = F::Children(a, wa);
            const udword nbb = F::Children(b, wb);
            if (HasLeafNodes<F>::value) {
                // Leaf nodes have boxes of their own: descend box against
                // box down to two leaves, negative sides first.
                if (na == 1 && nbb == 1) {
                    // The leaf tag is stripped here, because triangle tasks carry the bare index
                    // and the kind says how to read it.
                    sub[nb++] = Task{LeafOf(wa[0]), LeafOf(wb[0]), TASK_TRI_TRI};
                } else if (na == 1) {
                    // Side a is a leaf and stays as it is, box included, while b is split. Its box
                    // is thus tested again against each smaller box of b.
                    sub[nb++] = Task{t.a, wb[1], TASK_BOX_BOX};
                    sub[nb++] = Task{t.a, wb[0], TASK_BOX_BOX};
                } else if (nbb == 1) {
                    sub[nb++] = Task{wa[1], t.b, TASK_BOX_BOX};
                    sub[nb++] = Task{wa[0], t.b, TASK_BOX_BOX};
                } else {
                    sub[nb++] = Task{wa[1], wb[1], TASK_BOX_BOX};
                    sub[nb++] = Task{wa[1], wb[0], TASK_BOX_BOX};
                    sub[nb++] = Task{wa[0], wb[1], TASK_BOX_BOX};
                    sub[nb++] = Task{wa[0], wb[0], TASK_BOX_BOX};
                }
            } else {
                // Each side of a is a node or a triangle, and so is each
                // side of b.
                for (udword i = 0; i < na; i++) {
                    for (udword j = 0; j < nbb; j++) {
                        const bool la = IsLeafWord(wa[i]), lb = IsLeafWord(wb[j]);
                        if (la && lb)
                            sub[nb++] = Task{LeafOf(wa[i]), LeafOf(wb[j]), TASK_TRI_TRI};
                        else if (la)
                            sub[nb++] = Task{LeafOf(wa[i]), wb[j], TASK_TRI_BOX};
                        else if (lb)
                            sub[nb++] = Task{wa[i], LeafOf(wb[j]), TASK_BOX_TRI};
                        else
                            sub[nb++] = Task{wa[i], wb[j], TASK_BOX_BOX};
                    }
                }
            }
            break;
        }

        case TASK_TRI_BOX: {
            const N* b = reinterpret_cast<const N*>(t.b);
            // The triangle is moved into space 1 rather than the box into space 0, so the box
            // stays axis-aligned for the test.
            SetLeaf0(udword(t.a));
            Point cb, eb;
            F::Box(b, mCenterCoeff1, mExtentsCoeff1, cb, eb);
            Grow(cb, eb);
            if (!TriBoxOverlap(mLeafVerts, cb, eb)) continue;
            std::uintptr_t wb[2];
            const udword nbb = F::Children(b, wb);
            for (udword j = 0; j < nbb; j++)
                sub[nb++] = IsLeafWord(wb[j]) ? Task{t.a, LeafOf(wb[j]), TASK_TRI_TRI} : Task{t.a, wb[j], TASK_TRI_BOX};
            break;
        }

        case TASK_BOX_TRI: {
            const N* a = reinterpret_cast<const N*>(t.a);
            SetLeaf1(udword(t.b));
            Point ca, ea;
            F::Box(a, mCenterCoeff0, mExtentsCoeff0, ca, ea);
            Grow(ca, ea);
            if (!TriBoxOverlap(mLeafVerts1, ca, ea)) continue;
            std::uintptr_t wa[2];
            const udword na = F::Children(a, wa);
            for (udword i = 0; i < na; i++)
                sub[nb++] = IsLeafWord(wa[i]) ? Task{LeafOf(wa[i]), t.b, TASK_TRI_TRI} : Task{wa[i], t.b, TASK_BOX_TRI};
            break;
        }
        }
        // Pushed in reverse, so the first one is taken next.
        if (!mStack.Reserve(nb)) return false;
        while (nb) mStack.Push(sub[--nb]);
    }
    return true;
}

// Separating-axis test in space 0: the boxes are apart as soon as the centre distance along one
// axis exceeds the sum of both projected half-sizes. Touching boxes count as overlapping. Leaving
// out the edge axes can only let more pairs through, which costs time but loses no contact.
bool AABBTreeCollider::BoxBoxOverlap(const Point& ea, const Point& ca, const Point& eb, const Point& cb) {
    // The edge-edge axes pay off mostly near the roots; past the first pair
    // of boxes they run only when asked for.
    const bool edgeAxes = mFullBoxBoxTest || mNbBVBVTests == 0;
    // Counted after edgeAxes is set, so the zero test above holds for the first pair only.
    // InitQuery has to reset the counter for this to work in every query.
    mNbBVBVTests++;

    // Box b in space 0, relative to the centre of box a; row i of R is
    // b's axis i.
    const Point t = cb * mR1to0 + mT1to0 - ca;
    const Matrix3x3& r = mR1to0;
    const Matrix3x3& a = mAR;

    // The axes of space 0.
    for (udword k = 0; k < 3; k++) {
        // Column k of the absolute matrix says how much each half-size of b adds along axis k.
        // With aligned boxes of half-sizes 1 and 2 the sum is just over 3, so centres 3 apart
        // still overlap.
        const float rad = ea[k] + eb.x * a.m[0][k] + eb.y * a.m[1][k] + eb.z * a.m[2][k];
        if (std::fabs(t[k]) > rad) return false;
    }
    // The axes of box b.
    for (udword i = 0; i < 3; i++) {
        const float proj = t.x * r.m[i][0] + t.y * r.m[i][1] + t.z * r.m[i][2];
        const float rad = eb[i] + ea.x * a.m[i][0] + ea.y * a.m[i][1] + ea.z * a.m[i][2];
        if (std::fabs(proj) > rad) return false;
    }
    if (edgeAxes) {
        // Axis i of space 0 crossed with axis j of box b.
        for (udword i = 0; i < 3; i++) {
            const udword i1 = (i + 1) % 3, i2 = (i + 2) % 3;
            for (udword j = 0; j < 3; j++) {
                const udword j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                // For i = 0 and j = 0 the axis is (1, 0, 0) x row 0 = (0, -r02, r01), so the
                // projection is t.z * r01 - t.y * r02. The axis is not normalized, which is fine
                // because rad carries the same scale.
                const float proj = t[i2] * r.m[j][i1] - t[i1] * r.m[j][i2];
                const float rad = ea[i1] * a.m[j][i2] + ea[i2] * a.m[j][i1] + eb[j1] * a.m[j2][i] + eb[j2] * a.m[j1][i];
                if (std::fabs(proj) > rad) return false;
            }
        }
    }
    return true;
}

bool AABBTreeCollider::TriBoxOverlap(const Point* verts, const Point& center, const Point& extents) {
    mNbBVPrimTests++;
    return TriBoxOverlapCentered(verts[0] - center, verts[1] - center, verts[2] - center, extents, mFullPrimBoxTest);
}

// Successive tasks often share one triangle while the other tree is descended, so it is fetched
// and moved only when the index changes. The copy in mLeafVerts is in space 1, ready for the boxes
// of tree 1.
void AABBTreeCollider::SetLeaf0(udword index) {
    if (mLeafValid && mLeafIndex == index) return;
    VertexPointers vp;
    mIMesh0->GetTriangle(vp, index, mVC0);
    for (udword j = 0; j < 3; j++) mLeafVerts[j] = *vp.Vertex[j] * mR0to1 + mT0to1;
    mLeafIndex = index;
    mLeafValid = true;
}

void AABBTreeCollider::SetLeaf1(udword index) {
    if (mLeafValid1 && mLeafIndex1 == index) return;
    VertexPointers vp;
    mIMesh1->GetTriangle(vp, index, mVC1);
    for (udword j = 0; j < 3; j++) mLeafVerts1[j] = *vp.Vertex[j] * mR1to0 + mT1to0;
    mLeafIndex1 = index;
    mLeafValid1 = true;
}

// Compares in space 0, so only the triangle of model 1 is moved. It fetches both triangles afresh
// and does not depend on SetLeaf0 or SetLeaf1 having run.
void AABBTreeCollider::PrimTest(udword id0, udword id1) {
    mNbPrimPrimTests++;
    VertexPointers vp0, vp1;
    mIMesh0->GetTriangle(vp0, id0, mVC0);
    mIMesh1->GetTriangle(vp1, id1, mVC1);
    const Point u0 = *vp1.Vertex[0] * mR1to0 + mT1to0;
    const Point u1 = *vp1.Vertex[1] * mR1to0 + mT1to0;
    const Point u2 = *vp1.Vertex[2] * mR1to0 + mT1to0;
    if (TriTriOverlap(*vp0.Vertex[0], *vp0.Vertex[1], *vp0.Vertex[2], u0, u1, u2)) {
        // The order matters: GetPair and UpdateCache read the index of model 0 first, then that of
        // model 1.
        mPairs.Add(id0).Add(id1);
        mFlags |= QRX_CONTACT;
    }
}

} // namespace Quirex
