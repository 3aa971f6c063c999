// Oriented box queries: a separating-axis box-node test with the
// node-independent parts computed once per query, a containment test that
// reports whole subtrees, and the exact triangle-box test.
#include "QuirexOBBCollider.h"

#include "QuirexColliderOverlap.h"
#include "QuirexColliderWalk.h"

namespace Quirex {

namespace {
// Keeps the separating-axis tests conservative when two axes are almost
// parallel and their cross product is numerically noise.
const float kAxisEpsilon = 1e-6f;
} // namespace

OBBCollider::OBBCollider()
    : mTModelToBox(0.0f, 0.0f, 0.0f), mTBoxToModel(0.0f, 0.0f, 0.0f), mBoxExtents(0.0f, 0.0f, 0.0f),
      mQueryExtents(0.0f, 0.0f, 0.0f), mB0(0.0f, 0.0f, 0.0f), mB1(0.0f, 0.0f, 0.0f), mBBx1(0.0f), mBBy1(0.0f), mBBz1(0.0f), mBB_1(0.0f), mBB_2(0.0f),
      mBB_3(0.0f), mBB_4(0.0f), mBB_5(0.0f), mBB_6(0.0f), mBB_7(0.0f), mBB_8(0.0f), mBB_9(0.0f),
      mFullBoxBoxTest(true) {
    mAR.Identity();
    mRModelToBox.Identity();
    mRBoxToModel.Identity();
}

OBBCollider::~OBBCollider() {}

// Returns a message for the one unsupported combination, coherence while collecting all contacts,
// and null when the settings are accepted.
const char* OBBCollider::ValidateSettings() {
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    return nullptr;
}

// Returns true when the query ran, whether or not anything was touched; contacts are read from the
// flags and the cache's list. A model that fails the first check leaves the cache as it was.
bool OBBCollider::Collide(OBBCache& cache, const OBB& box, const Model& model, const Matrix4x4* worldb,
                          const Matrix4x4* worldm) {
    if (!Setup(&model) || !IsQueryableModel(model)) return false;
    // True here means the answer is already complete, from the cache or from a one-triangle model,
    // so no walk may follow.
    if (InitOBBQuery(cache, box, worldb, worldm)) return true;
    // Reached for a one-triangle model only when primitive tests are skipped; otherwise
    // InitOBBQuery has already handled it.
    if (IsSingleTriangleModel(model)) {
        VolumeWalk::AllTriangles(*this);
        return true;
    }
    if (!VolumeWalk::Tree(*this, model)) {
        // InitOBBQuery may have tied the cache to this model before the walk. Untying it keeps the
        // next query from reusing a list that was never completed.
        cache.Model = nullptr;
        return false;
    }
    return true;
}

// Sets up the transforms, extents and list of a query, then tries to answer without a walk. On
// false, the node tests are precomputed and the caller must walk the tree.
bool OBBCollider::InitOBBQuery(OBBCache& cache, const OBB& box, const Matrix4x4* worldb, const Matrix4x4* worldm) {
    VolumeCollider::InitQuery();

    // Box space to model space and back.
    Matrix4x4 boxToModel(box.mRot, box.mCenter);
    // Points are row vectors, so transforms apply left to right: box, world, model. With pure
    // translations, a box centre at x = 1, worldb at 10 and worldm at 4 give a model-space centre
    // of 1 + 10 - 4 = 7.
    if (worldb) boxToModel *= *worldb;
    if (worldm) {
        Matrix4x4 invWorldM;
        InvertPRMatrix(invWorldM, *worldm);
        boxToModel *= invWorldM;
    }
    Matrix4x4 modelToBox;
    InvertPRMatrix(modelToBox, boxToModel);
    boxToModel.GetRot(mRBoxToModel);
    boxToModel.GetTrans(mTBoxToModel);
    modelToBox.GetRot(mRModelToBox);
    modelToBox.GetTrans(mTModelToBox);
    mBoxExtents = box.mExtents;
    // Kept apart because mBoxExtents may be fattened below, while KeepTouchedByQueryBox needs the
    // original size.
    mQueryExtents = box.mExtents;

    mTouchedPrimitives = &cache.TouchedPrimitives;
    Container& list = cache.TouchedPrimitives;

    if (IsSingleTriangleModel(*mCurrentModel) && !SkipPrimitiveTests()) {
        list.Reset();
        cache.Model = nullptr;
        VolumeWalk::AllTriangles(*this);
        return true;
    }

    if (!TemporalCoherenceEnabled()) {
        list.Reset();
        cache.Model = nullptr;
    } else if (FirstContactEnabled()) {
        cache.Model = nullptr;
        // This can run before PrecomputeBoxTests because the triangle test uses only the
        // transforms and mBoxExtents.
        if (VolumeWalk::RetryCachedTriangle(*this, cache)) return true;
    } else {
        // Full answers: reuse the list while the box stays inside the fat
        // box it was computed for.
        if (IsCacheValid(cache)) {
            // Both boxes are in model space, so a box and model that move together still reuse the
            // list.
            const OBB query(mTBoxToModel, mBoxExtents, mRBoxToModel);
            if (query.IsInside(cache.FatBox)) {
                // No walk runs on this path, so the contact flag has to be derived from the stored
                // list. That list answers for the fat box and may hold triangles the query box
                // misses.
                if (list.IsNotEmpty()) mFlags |= QRX_CONTACT | QRX_TEMPORAL_HIT;
                return true;
            }
        }
        cache.Model = mCurrentModel;
        list.Reset();
        // With the default 1.1, a half-size of 10 becomes 11, so an unrotated box can slide 1 unit
        // along that axis before the list is recomputed. This must precede PrecomputeBoxTests, so
        // that the walk covers the whole fat box.
        if (cache.FatCoeff > 1.0f) mBoxExtents *= cache.FatCoeff;
        cache.FatBox.mCenter = mTBoxToModel;
        cache.FatBox.mExtents = mBoxExtents;
        cache.FatBox.mRot = mRBoxToModel;
    }

    PrecomputeBoxTests();
    return false;
}

// Relies on the transforms and mesh of the latest query, so call it before this collider runs
// another one. `out` is emptied first and must not be the same list as `answer`. The retests also
// add to the primitive test count.
void OBBCollider::KeepTouchedByQueryBox(const Container& answer, Container& out) {
    out.Reset();
    // The transforms do not depend on the fattening; only the extents do.
    const Point used = mBoxExtents;
    mBoxExtents = mQueryExtents;
    const udword nb = answer.GetNbEntries();
    const udword* entries = answer.GetEntries();
    for (udword i = 0; i < nb; i++)
        if (TriangleTouches(entries[i], 0)) out.Add(entries[i]);
    mBoxExtents = used;
}

void OBBCollider::PrecomputeBoxTests() {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) mAR.m[i][j] = std::fabs(mRBoxToModel.m[i][j]) + kAxisEpsilon;

    // Moving the translation to the bounds saves adding it for each node. For an unrotated box at
    // x = 5 with half-size 2, mTModelToBox.x is -5 and the bounds become 7 and 3.
    mB0 = mBoxExtents - mTModelToBox;
    mB1 = -mBoxExtents - mTModelToBox;

    const Point& e = mBoxExtents;
    const Matrix3x3& a = mAR;
    // Half-size of the model-aligned box around the query box. Extents (2, 1, 1) turned 45 degrees
    // about z give about 0.707 * (2 + 1) = 2.12 on x.
    mBBx1 = e.x * a.m[0][0] + e.y * a.m[1][0] + e.z * a.m[2][0];
    mBBy1 = e.x * a.m[0][1] + e.y * a.m[1][1] + e.z * a.m[2][1];
    mBBz1 = e.x * a.m[0][2] + e.y * a.m[1][2] + e.z * a.m[2][2];

    // For model axis x crossed with box axis 0, box axis 1 projects to the x part of box axis 2,
    // and the reverse. This shortcut holds only while the box axes are perpendicular unit vectors,
    // so the transforms must not scale.
    mBB_1 = e.y * a.m[2][0] + e.z * a.m[1][0];
    mBB_2 = e.x * a.m[2][0] + e.z * a.m[0][0];
    mBB_3 = e.x * a.m[1][0] + e.y * a.m[0][0];
    mBB_4 = e.y * a.m[2][1] + e.z * a.m[1][1];
    mBB_5 = e.x * a.m[2][1] + e.z * a.m[0][1];
    mBB_6 = e.x * a.m[1][1] + e.y * a.m[0][1];
    mBB_7 = e.y * a.m[2][2] + e.z * a.m[1][2];
    mBB_8 = e.x * a.m[2][2] + e.z * a.m[0][2];
    mBB_9 = e.x * a.m[1][2] + e.y * a.m[0][2];
}

// Looks for an axis on which the distance between centres exceeds the sum of both radii. The
// comparisons are strict, so boxes that just touch count as overlapping.
bool OBBCollider::BoxBoxOverlap(const Point& extents, const Point& center, bool edgeAxes) const {
    // Everything in model space: T from the node centre to the box centre.
    const Point t = mTBoxToModel - center;
    const Point& e = extents;
    const Matrix3x3& r = mRBoxToModel;
    const Matrix3x3& a = mAR;

    // The model axes.
    if (std::fabs(t.x) > e.x + mBBx1) return false;
    if (std::fabs(t.y) > e.y + mBBy1) return false;
    if (std::fabs(t.z) > e.z + mBBz1) return false;

    // The box axes.
    for (udword i = 0; i < 3; i++) {
        const float proj = t.x * r.m[i][0] + t.y * r.m[i][1] + t.z * r.m[i][2];
        const float rad = e.x * a.m[i][0] + e.y * a.m[i][1] + e.z * a.m[i][2] + mBoxExtents[i];
        if (std::fabs(proj) > rad) return false;
    }

    if (edgeAxes) {
        // Model axis x, y, z crossed with box axis 0, 1, 2.
        if (std::fabs(t.z * r.m[0][1] - t.y * r.m[0][2]) > e.y * a.m[0][2] + e.z * a.m[0][1] + mBB_1) return false;
        if (std::fabs(t.z * r.m[1][1] - t.y * r.m[1][2]) > e.y * a.m[1][2] + e.z * a.m[1][1] + mBB_2) return false;
        if (std::fabs(t.z * r.m[2][1] - t.y * r.m[2][2]) > e.y * a.m[2][2] + e.z * a.m[2][1] + mBB_3) return false;
        if (std::fabs(t.x * r.m[0][2] - t.z * r.m[0][0]) > e.x * a.m[0][2] + e.z * a.m[0][0] + mBB_4) return false;
        if (std::fabs(t.x * r.m[1][2] - t.z * r.m[1][0]) > e.x * a.m[1][2] + e.z * a.m[1][0] + mBB_5) return false;
        if (std::fabs(t.x * r.m[2][2] - t.z * r.m[2][0]) > e.x * a.m[2][2] + e.z * a.m[2][0] + mBB_6) return false;
        if (std::fabs(t.y * r.m[0][0] - t.x * r.m[0][1]) > e.x * a.m[0][1] + e.y * a.m[0][0] + mBB_7) return false;
        if (std::fabs(t.y * r.m[1][0] - t.x * r.m[1][1]) > e.x * a.m[1][1] + e.y * a.m[1][0] + mBB_8) return false;
        if (std::fabs(t.y * r.m[2][0] - t.x * r.m[2][1]) > e.x * a.m[2][1] + e.y * a.m[2][0] + mBB_9) return false;
    }
    return true;
}

// Projects the node onto each box axis as centre plus or minus radius, and requires both ends
// within mB0 and mB1. With bounds 7 and 3, a node at 5 with radius 1 spans 4 to 6 and is inside.
bool OBBCollider::OBBContainsBox(const Point& center, const Point& extents) const {
    const Matrix3x3& m = mRModelToBox;
    for (udword i = 0; i < 3; i++) {
        const float c = center.x * m.m[0][i] + center.y * m.m[1][i] + center.z * m.m[2][i];
        const float r = std::fabs(extents.x * m.m[0][i]) + std::fabs(extents.y * m.m[1][i]) +
                        std::fabs(extents.z * m.m[2][i]);
        if (c + r > mB0[i] || c - r < mB1[i]) return false;
    }
    return true;
}

bool OBBCollider::TriBoxOverlap() {
    return TriBoxOverlapCentered(mLeafVerts[0], mLeafVerts[1], mLeafVerts[2], mBoxExtents);
}

NodeClass OBBCollider::ClassifyNode(const Point& center, const Point& extents, udword, udword&) {
    // The edge-edge axes pay off mostly near the root; past the first node
    // they run only when asked for.
    const bool edgeAxes = mFullBoxBoxTest || mNbVolumeBVTests == 0;
    mNbVolumeBVTests++;
    if (!BoxBoxOverlap(extents, center, edgeAxes)) return NODE_OUTSIDE;
    // A contained node needs no further box tests below it. The node state stays unused, since a
    // box has nothing to pass down to children.
    if (OBBContainsBox(center, extents)) return NODE_INSIDE;
    return NODE_OVERLAP;
}

bool OBBCollider::TriangleTouches(udword index, udword) {
    mNbVolumePrimTests++;
    VertexPointers vp;
    FetchTriangle(vp, index);
    // In box space the query box is centred on the origin and aligned with the axes, so
    // TriBoxOverlap needs only its extents.
    for (udword j = 0; j < 3; j++) mLeafVerts[j] = *vp.Vertex[j] * mRModelToBox + mTModelToBox;
    return TriBoxOverlap();
}

} // namespace Quirex
