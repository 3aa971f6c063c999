// Ray and segment queries: the tree is stabbed depth-first, positive side
// first, with a separating-axis ray-box or segment-box test per node and
// the ray-triangle test per leaf. Hits are not sorted and the segment is
// not shortened by them: closest-hit mode keeps the nearest one as they
// come.
#include "QuirexRayCollider.h"

#include "QuirexColliderWalk.h"

namespace Quirex {

namespace {
// Below this determinant the ray runs parallel to the triangle's plane.
const float kParallelEpsilon = 1e-6f;
// Written to the caller's cache when there is a contact but no stored hit to name. InitRayQuery
// skips its retry when it reads this value back.
const udword kNoTriangle = 0xffffffffu;
} // namespace

// A new collider has no destination, culls back faces and is unbounded, because mMaxDist starts at
// the value IsUnbounded() compares against.
RayCollider::RayCollider()
    : mOrigin(0.0f, 0.0f, 0.0f), mDir(0.0f, 0.0f, 0.0f), mFDir(0.0f, 0.0f, 0.0f), mData(0.0f, 0.0f, 0.0f),
      mData2(0.0f, 0.0f, 0.0f), mStabbedFace{0, 0.0f, 0.0f, 0.0f}, mStabbedFaces(nullptr), mClosestHit(false),
      mNbRayBVTests(0), mNbRayPrimTests(0), mNbIntersections(0), mCenterCoeff(0.0f, 0.0f, 0.0f),
      mExtentsCoeff(0.0f, 0.0f, 0.0f), mMaxDist(3.4028235e38f), mCulling(true) {}

RayCollider::~RayCollider() {}

// Returns the text of the first conflict found, or null. Closest hit excludes first contact
// because hits arrive in tree order: stopping at the first one says nothing about nearer ones.
const char* RayCollider::ValidateSettings() {
    if (mMaxDist < 0.0f) return "Higher distance bound must be positive!";
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    if (mClosestHit && FirstContactEnabled()) return "Closest hit doesn't work with First contact mode!";
    if (TemporalCoherenceEnabled() && mClosestHit) return "Temporal coherence can't guarantee to report closest hit!";
    if (SkipPrimitiveTests()) return "SkipPrimitiveTests not possible for RayCollider ! (not implemented)";
    return nullptr;
}

// InitRayQuery returns true when it has settled the answer itself. Otherwise the tree is walked,
// with the ray or segment box test picked once here as a template argument instead of at each
// node.
bool RayCollider::Collide(const Ray& worldRay, const Model& model, const Matrix4x4* world, udword* cache) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    bool ok = true;
    if (!InitRayQuery(worldRay, world, cache)) ok = IsUnbounded() ? StabModel<false>(model) : StabModel<true>(model);
    // Without a contact the cached index stays as it was, so a miss does not forget the last
    // triangle hit. Face 0 is the nearest hit in closest-hit mode and the first recorded one
    // otherwise.
    if (cache && GetContactStatus())
        *cache = mStabbedFaces && mStabbedFaces->GetNbFaces() ? mStabbedFaces->GetFace(0).mFaceID : kNoTriangle;
    return ok;
}

// This walk needs no mesh, so the model and mesh interface are cleared. New indices go after
// whatever boxIndices already holds, and the destination list is left alone.
bool RayCollider::Collide(const Ray& worldRay, const AABBTree* tree, Container& boxIndices) {
    if (!tree) return false;
    mCurrentModel = nullptr;
    mIMesh = nullptr;
    Collider::InitQuery();
    mNbRayBVTests = mNbRayPrimTests = mNbIntersections = 0;
    mOrigin = worldRay.mOrig;
    mDir = worldRay.mDir;
    PrecomputeBoxTests();
    return IsUnbounded() ? StabBuildTree<false>(tree, boxIndices) : StabBuildTree<true>(tree, boxIndices);
}

// Returns true when no tree walk is needed, even if nothing was hit. On false, the ray is in model
// space and the box test values are ready for StabModel.
bool RayCollider::InitRayQuery(const Ray& worldRay, const Matrix4x4* world, udword* cache) {
    Collider::InitQuery();
    mNbRayBVTests = mNbRayPrimTests = mNbIntersections = 0;
    if (mStabbedFaces) mStabbedFaces->Reset();

    // The ray in model space.
    if (world) {
        // The direction goes through the 3x3 part only, so translation cannot bend it. It is not
        // normalised, so distances count in multiples of the direction's length.
        Matrix4x4 invWorld;
        InvertPRMatrix(invWorld, *world);
        mOrigin = worldRay.mOrig * invWorld;
        mDir = worldRay.mDir * Matrix3x3(invWorld);
    } else {
        mOrigin = worldRay.mOrig;
        mDir = worldRay.mDir;
    }

    // A model without a tree: test its triangle(s) directly.
    if (IsSingleTriangleModel(*mCurrentModel)) {
        const udword nb = mIMesh->GetNbTriangles();
        for (udword i = 0; i < nb; i++) {
            if (StabTriangle(i) && mStabbedFace.mDistance < mMaxDist) {
                RecordHit(i);
                if (ContactFound()) break;
            }
        }
        return true;
    }

    // First-contact mode with temporal coherence: the triangle hit last
    // time (if this mesh has it) is tried first.
    if (TemporalCoherenceEnabled() && FirstContactEnabled() && cache && *cache != kNoTriangle &&
        *cache < mIMesh->GetNbTriangles()) {
        // A miss here is no answer for the rest of the mesh, so it falls through to the tree walk.
        if (StabTriangle(*cache) && mStabbedFace.mDistance < mMaxDist) {
            RecordHit(*cache);
            mFlags |= QRX_TEMPORAL_HIT;
            return true;
        }
    }

    PrecomputeBoxTests();
    return false;
}

// Must run after mOrigin and mDir are set. With origin 0, direction (0, 0, 1) and mMaxDist 10,
// mData and mData2 are both (0, 0, 5): a centre and half length covering z from 0 to 10.
void RayCollider::PrecomputeBoxTests() {
    if (IsUnbounded()) {
        mFDir.Set(std::fabs(mDir.x), std::fabs(mDir.y), std::fabs(mDir.z));
    } else {
        mData = mDir * (mMaxDist * 0.5f);
        mData2 = mOrigin + mData;
        mFDir.Set(std::fabs(mData.x), std::fabs(mData.y), std::fabs(mData.z));
    }
}

// Comparisons that reject are strict, so a ray grazing a box still counts. A zero direction
// component gives a zero product and rejects as well: a ray that starts outside a slab and runs
// parallel to it can never enter.
bool RayCollider::RayAABBOverlap(const Point& center, const Point& extents) {
    mNbRayBVTests++;
    const Point d = mOrigin - center;
    // Outside a slab and moving away from it.
    if (std::fabs(d.x) > extents.x && d.x * mDir.x >= 0.0f) return false;
    if (std::fabs(d.y) > extents.y && d.y * mDir.y >= 0.0f) return false;
    if (std::fabs(d.z) > extents.z && d.z * mDir.z >= 0.0f) return false;
    // The line against the three axes perpendicular to it.
    if (std::fabs(mDir.y * d.z - mDir.z * d.y) > extents.y * mFDir.z + extents.z * mFDir.y) return false;
    if (std::fabs(mDir.z * d.x - mDir.x * d.z) > extents.x * mFDir.z + extents.z * mFDir.x) return false;
    if (std::fabs(mDir.x * d.y - mDir.y * d.x) > extents.x * mFDir.y + extents.y * mFDir.x) return false;
    return true;
}

// Treats the segment as a centre mData2 with half extents mFDir. For a segment covering z from 0
// to 10 and a box at z 12 with extent 1, the distance 7 exceeds 1 + 5, so the box is rejected.
bool RayCollider::SegmentAABBOverlap(const Point& center, const Point& extents) {
    mNbRayBVTests++;
    const Point d = mData2 - center;
    if (std::fabs(d.x) > extents.x + mFDir.x) return false;
    if (std::fabs(d.y) > extents.y + mFDir.y) return false;
    if (std::fabs(d.z) > extents.z + mFDir.z) return false;
    // The cross products with the box axes. Both sides scale with the half length, so mData serves
    // here as mDir does for rays.
    if (std::fabs(mData.y * d.z - mData.z * d.y) > extents.y * mFDir.z + extents.z * mFDir.y) return false;
    if (std::fabs(mData.z * d.x - mData.x * d.z) > extents.x * mFDir.z + extents.z * mFDir.x) return false;
    if (std::fabs(mData.x * d.y - mData.y * d.x) > extents.x * mFDir.y + extents.y * mFDir.x) return false;
    return true;
}

// Solves for the distance, u and v together using the shared determinant det. For the triangle
// (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25, 0.25, 2) along (0, 0, -1), det is 1, u and v are
// 0.25 and the distance is 2. mStabbedFace is written only on a hit.
bool RayCollider::RayTriOverlap(const Point& v0, const Point& v1, const Point& v2) {
    mNbRayPrimTests++;
    const Point e1 = v1 - v0;
    const Point e2 = v2 - v0;
    const Point p = mDir ^ e2;
    const float det = e1 | p;
    if (mCulling) {
        // Front faces only: their normal e1 x e2 points against the ray.
        if (det < kParallelEpsilon) return false;
        const Point t = mOrigin - v0;
        const float u = t | p;
        // Here u, v and dist are still multiplied by det, which is known to be positive, so the
        // bounds are 0 and det. The division waits until the hit is certain.
        if (u < 0.0f || u > det) return false;
        const Point q = t ^ e1;
        const float v = mDir | q;
        if (v < 0.0f || u + v > det) return false;
        const float dist = e2 | q;
        if (dist < 0.0f) return false;
        const float inv = 1.0f / det;
        mStabbedFace.mDistance = dist * inv;
        mStabbedFace.mU = u * inv;
        mStabbedFace.mV = v * inv;
        return true;
    }
    if (std::fabs(det) < kParallelEpsilon) return false;
    // Without culling det can be negative, which would reverse comparisons against it, so the
    // values are divided first and compared with 1.
    const float inv = 1.0f / det;
    const Point t = mOrigin - v0;
    const float u = (t | p) * inv;
    if (u < 0.0f || u > 1.0f) return false;
    const Point q = t ^ e1;
    const float v = (mDir | q) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    const float dist = (e2 | q) * inv;
    if (dist < 0.0f) return false;
    mStabbedFace.mDistance = dist;
    mStabbedFace.mU = u;
    mStabbedFace.mV = v;
    return true;
}

// Leaves mFaceID unset; RecordHit fills it in once the caller has accepted the distance.
bool RayCollider::StabTriangle(udword index) {
    VertexPointers vp;
    mIMesh->GetTriangle(vp, index, mVC);
    return RayTriOverlap(*vp.Vertex[0], *vp.Vertex[1], *vp.Vertex[2]);
}

// Each accepted hit is counted, even one that closest-hit mode then drops, so the count can exceed
// the list size.
void RayCollider::RecordHit(udword index) {
    mNbIntersections++;
    mFlags |= QRX_CONTACT;
    mStabbedFace.mFaceID = index;
    if (!mStabbedFaces) return;
    if (mClosestHit && mStabbedFaces->GetNbFaces()) {
        // Ties keep the earlier hit: distances 5, 3, 3 store 5, replace it with the first 3 and
        // ignore the second.
        if (mStabbedFace.mDistance < mStabbedFaces->GetFace(0).mDistance) mStabbedFaces->SetFace(0, mStabbedFace);
        return;
    }
    mStabbedFaces->AddFace(mStabbedFace);
}

// For trees whose triangles hang directly from their parent nodes. A stack word with its low bit
// set is a triangle index, so 13 means triangle 6; otherwise it is a node address, which must
// therefore be even.
template <class Boxes, bool Segment, class N> bool RayCollider::StabNoLeaf(const N* root) {
    mStack.Clear();
    if (!mStack.Reserve(1)) return false;
    mStack.Push(VolumeWalk::NodeWord(root));
    while (!mStack.IsEmpty()) {
        const std::uintptr_t word = mStack.Pop();
        if (word & 1) {
            TestLeaf<Segment>(udword(word >> 1));
            if (ContactFound()) return true;
            continue;
        }
        const N* n = reinterpret_cast<const N*>(word);
        Point c, e;
        Boxes::Get(n, mCenterCoeff, mExtentsCoeff, c, e);
        if (!NodeStabbed<Segment>(c, e)) continue;
        // Room for both children is secured before either push. The negative child goes first so
        // that the positive one is popped first; swapping them changes which hit first-contact
        // mode finds.
        if (!mStack.Reserve(2)) return false;
        mStack.Push(n->HasNegLeaf() ? VolumeWalk::LeafWord(n->GetNegPrimitive()) : VolumeWalk::NodeWord(n->GetNeg()));
        mStack.Push(n->HasPosLeaf() ? VolumeWalk::LeafWord(n->GetPosPrimitive()) : VolumeWalk::NodeWord(n->GetPos()));
    }
    return true;
}

// For trees with separate leaf nodes: no word needs a tag, and a leaf's own box is tested before
// its triangle.
template <class Boxes, bool Segment, class N> bool RayCollider::StabPlain(const N* root) {
    mStack.Clear();
    if (!mStack.Reserve(1)) return false;
    mStack.Push(VolumeWalk::NodeWord(root));
    while (!mStack.IsEmpty()) {
        const N* n = reinterpret_cast<const N*>(mStack.Pop());
        Point c, e;
        Boxes::Get(n, mCenterCoeff, mExtentsCoeff, c, e);
        if (!NodeStabbed<Segment>(c, e)) continue;
        if (n->IsLeaf()) {
            TestLeaf<Segment>(n->GetPrimitive());
            if (ContactFound()) return true;
            continue;
        }
        if (!mStack.Reserve(2)) return false;
        mStack.Push(VolumeWalk::NodeWord(n->GetNeg()));
        mStack.Push(VolumeWalk::NodeWord(n->GetPos()));
    }
    return true;
}

// The casts are unchecked, so HasLeafNodes() and IsQuantized() must match the real class of the
// tree. An empty tree is a successful query without contact.
template <bool Segment> bool RayCollider::StabModel(const BaseModel& model) {
    const AABBOptimizedTree* tree = model.GetTree();
    if (!tree->GetNbNodes()) return true;
    if (model.HasLeafNodes()) {
        if (model.IsQuantized()) {
            const AABBQuantizedTree* t = static_cast<const AABBQuantizedTree*>(tree);
            // Set before the walk, since each quantized box is read with these coefficients.
            mCenterCoeff = t->GetCenterCoeff();
            mExtentsCoeff = t->GetExtentsCoeff();
            return StabPlain<VolumeWalk::QuantizedBoxes, Segment>(t->GetNodes());
        }
        return StabPlain<VolumeWalk::FloatBoxes, Segment>(static_cast<const AABBCollisionTree*>(tree)->GetNodes());
    }
    if (model.IsQuantized()) {
        const AABBQuantizedNoLeafTree* t = static_cast<const AABBQuantizedNoLeafTree*>(tree);
        mCenterCoeff = t->GetCenterCoeff();
        mExtentsCoeff = t->GetExtentsCoeff();
        return StabNoLeaf<VolumeWalk::QuantizedBoxes, Segment>(t->GetNodes());
    }
    return StabNoLeaf<VolumeWalk::FloatBoxes, Segment>(static_cast<const AABBNoLeafTree*>(tree)->GetNodes());
}

template <bool Segment> bool RayCollider::StabBuildTree(const AABBTree* tree, Container& boxIndices) {
    mStack.Clear();
    if (!mStack.Reserve(1)) return false;
    // The cast to the node type comes before the conversion to a word, because the loop turns
    // words back into AABBTreeNode pointers.
    mStack.Push(VolumeWalk::NodeWord(static_cast<const AABBTreeNode*>(tree)));
    while (!mStack.IsEmpty()) {
        const AABBTreeNode* n = reinterpret_cast<const AABBTreeNode*>(mStack.Pop());
        const AABB* box = n->GetAABB();
        if (!NodeStabbed<Segment>(box->mCenter, box->mExtents)) continue;
        // The walk goes on after a contact, so first-contact mode does not shorten it.
        if (n->IsLeaf()) {
            mFlags |= QRX_CONTACT;
            boxIndices.Add(n->GetPrimitives(), n->GetNbPrimitives());
            continue;
        }
        // On failure the indices gathered so far remain in boxIndices, so a false result can come
        // with a partial list.
        if (!mStack.Reserve(2)) return false;
        mStack.Push(VolumeWalk::NodeWord(n->GetNeg()));
        mStack.Push(VolumeWalk::NodeWord(n->GetPos()));
    }
    return true;
}

} // namespace Quirex
