// Which triangles of a model a ray (half-line) or a segment passes through,
// with the distance and barycentric coordinates of each hit.
#ifndef QUIREX_RAYCOLLIDER_H
#define QUIREX_RAYCOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// One hit: the point is origin + mDistance * direction, and also
// (1 - mU - mV) * V0 + mU * V1 + mV * V2 on the triangle.
struct CollisionFace {
    udword mFaceID;
    float mDistance;
    float mU;
    float mV;
};

// A list of hits, four words each.
class CollisionFaces : public Container {
public:
    CollisionFaces() {}

    udword GetNbFaces() const { return GetNbEntries() >> 2; }
    // The hits as records (the list's own storage).
    const CollisionFace* GetFaces() const { return reinterpret_cast<const CollisionFace*>(GetEntries()); }
    // One hit, copied out.
    CollisionFace GetFace(udword i) const {
        CollisionFace f;
        std::memcpy(&f, GetEntries() + 4 * i, sizeof(f));
        return f;
    }
    void Reset() { Container::Reset(); }
    void AddFace(const CollisionFace& face) {
        udword words[4];
        std::memcpy(words, &face, sizeof(words));
        Add(words, 4);
    }
    // Overwrites hit i.
    void SetFace(udword i, const CollisionFace& face) { std::memcpy(GetEntries() + 4 * i, &face, sizeof(face)); }
};

static_assert(sizeof(CollisionFace) == 4 * sizeof(udword), "a hit is four words");

class RayCollider : public Collider {
public:
    RayCollider();
    ~RayCollider() override;

    // The ray is in world space and the model is placed by world (null:
    // identity). cache, when given, is a triangle index tried first in
    // first-contact mode with temporal coherence, and receives the first
    // stored hit's triangle after a query with a contact (0xFFFFFFFF
    // without a destination list). False without a model, mesh interface or
    // usable tree.
    bool Collide(const Ray& worldRay, const Model& model, const Matrix4x4* world = nullptr, udword* cache = nullptr);
    // Walks a build tree (the ray in its space) and appends the primitives
    // of every leaf whose box the ray or segment crosses; no triangle tests.
    bool Collide(const Ray& worldRay, const AABBTree* tree, Container& boxIndices);

    const char* ValidateSettings() override;

    // Keep only the nearest hit.
    void SetClosestHit(bool flag) { mClosestHit = flag; }
    // Ignore triangles seen from their back.
    void SetCulling(bool flag) { mCulling = flag; }
    // Hits at this distance or beyond do not count; FLT_MAX (the default)
    // or more means an unbounded ray.
    void SetMaxDist(float maxDist = 3.4028235e38f) { mMaxDist = maxDist; }
    // Where hits go (not owned; null keeps only the status and counts).
    void SetDestination(CollisionFaces* faces) { mStabbedFaces = faces; }

    bool GetClosestHit() const { return mClosestHit; }
    bool GetCulling() const { return mCulling; }
    float GetMaxDist() const { return mMaxDist; }
    CollisionFaces* GetDestination() const { return mStabbedFaces; }

    udword GetNbRayBVTests() const { return mNbRayBVTests; }
    udword GetNbRayPrimTests() const { return mNbRayPrimTests; }
    udword GetNbIntersections() const { return mNbIntersections; }

protected:
    Point mOrigin; // in model space
    Point mDir;
    Point mFDir;   // |mDir| for rays, |mData| for segments
    Point mData;   // half the segment
    Point mData2;  // segment centre
    CollisionFace mStabbedFace;
    CollisionFaces* mStabbedFaces;
    bool mClosestHit;
    udword mNbRayBVTests;
    udword mNbRayPrimTests;
    udword mNbIntersections;
    Point mCenterCoeff;
    Point mExtentsCoeff;
    float mMaxDist;
    bool mCulling;

    ColliderStack<std::uintptr_t> mStack;
    ConversionArea mVC;

    bool InitRayQuery(const Ray& worldRay, const Matrix4x4* world, udword* cache);
    void PrecomputeBoxTests();
    bool IsUnbounded() const { return !(mMaxDist < 3.4028235e38f); }

    bool RayAABBOverlap(const Point& center, const Point& extents);
    bool SegmentAABBOverlap(const Point& center, const Point& extents);
    bool RayTriOverlap(const Point& v0, const Point& v1, const Point& v2);
    // Fetches and tests a triangle; a hit is left in mStabbedFace.
    bool StabTriangle(udword index);
    void RecordHit(udword index);

    template <bool Segment> bool NodeStabbed(const Point& center, const Point& extents) {
        return Segment ? SegmentAABBOverlap(center, extents) : RayAABBOverlap(center, extents);
    }
    template <bool Segment> void TestLeaf(udword index) {
        if (StabTriangle(index) && (!Segment || mStabbedFace.mDistance < mMaxDist)) RecordHit(index);
    }
    template <class Boxes, bool Segment, class N> bool StabNoLeaf(const N* root);
    template <class Boxes, bool Segment, class N> bool StabPlain(const N* root);
    template <bool Segment> bool StabModel(const BaseModel& model);
    template <bool Segment> bool StabBuildTree(const AABBTree* tree, Container& boxIndices);
};

} // namespace Quirex

#endif
