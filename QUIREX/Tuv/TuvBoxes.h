// Spheres, axis-aligned boxes (centre and half-sizes) and oriented boxes.
#ifndef TUV_BOXES_H
#define TUV_BOXES_H

#include "TuvMatrix.h"
#include "TuvPlane.h"
#include "TuvSegment.h"

namespace TuvMaths {

class Sphere {
public:
    Sphere() = default;
    Sphere(const Point& center, float radius) : mCenter(center), mRadius(radius) {}

    bool Contains(const Point& p) const { return mCenter.SquareDistance(p) <= mRadius * mRadius; }
    bool Contains(const Sphere& s) const {
        if (mRadius < s.mRadius) return false;
        const float r = mRadius - s.mRadius;
        return mCenter.SquareDistance(s.mCenter) <= r * r;
    }
    bool Intersect(const Sphere& s) const {
        const float r = mRadius + s.mRadius;
        return mCenter.SquareDistance(s.mCenter) <= r * r;
    }

    Point mCenter;
    float mRadius;
};

class AABB {
public:
    AABB() = default;

    AABB& SetMinMax(const Point& min, const Point& max) {
        mCenter = (max + min) * 0.5f;
        mExtents = (max - min) * 0.5f;
        return *this;
    }
    AABB& SetCenterExtents(const Point& c, const Point& e) {
        mCenter = c;
        mExtents = e;
        return *this;
    }
    // An empty box: any Extend or Add replaces it.
    AABB& SetEmpty() {
        mCenter.Zero();
        mExtents.SetMinusInfinity();
        return *this;
    }
    AABB& SetPoint(const Point& p) {
        mCenter = p;
        mExtents.Zero();
        return *this;
    }
    bool IsEmpty() const { return mExtents.x < 0.0f || mExtents.y < 0.0f || mExtents.z < 0.0f; }

    void GetMin(Point& min) const { min = mCenter - mExtents; }
    void GetMax(Point& max) const { max = mCenter + mExtents; }
    Point GetMin() const { return mCenter - mExtents; }
    Point GetMax() const { return mCenter + mExtents; }
    float GetMin(udword axis) const { return mCenter[axis] - mExtents[axis]; }
    float GetMax(udword axis) const { return mCenter[axis] + mExtents[axis]; }
    void GetCenter(Point& c) const { c = mCenter; }
    const Point& GetCenter() const { return mCenter; }
    float GetCenter(udword axis) const { return mCenter[axis]; }
    void GetExtents(Point& e) const { e = mExtents; }
    const Point& GetExtents() const { return mExtents; }
    float GetExtents(udword axis) const { return mExtents[axis]; }
    float GetSize() const { return mExtents.Max(); }
    float GetVolume() const { return mExtents.x * mExtents.y * mExtents.z * 8.0f; }
    void GetDiagonal(Point& d) const { d = mExtents * 2.0f; }

    // Grows the box so that it contains p (an empty box becomes p).
    AABB& Extend(const Point& p);
    // Union with box: componentwise min of the mins and max of the maxes.
    AABB& Add(const AABB& box);

    // True when this box lies within box (inclusive on all six faces).
    bool IsInside(const AABB& box) const;
    // True when the boxes overlap (touching counts).
    bool Intersect(const AABB& b) const {
        return std::fabs(mCenter.x - b.mCenter.x) <= b.mExtents.x + mExtents.x &&
               std::fabs(mCenter.y - b.mCenter.y) <= b.mExtents.y + mExtents.y &&
               std::fabs(mCenter.z - b.mCenter.z) <= b.mExtents.z + mExtents.z;
    }
    bool Intersect(const AABB& b, udword axis) const {
        return !(GetMax(axis) < b.GetMin(axis) || b.GetMax(axis) < GetMin(axis));
    }
    bool ContainsPoint(const Point& p) const {
        return std::fabs(p.x - mCenter.x) <= mExtents.x && std::fabs(p.y - mCenter.y) <= mExtents.y &&
               std::fabs(p.z - mCenter.z) <= mExtents.z;
    }

    // Same centre, all extents = the largest extent.
    void MakeCube(AABB& cube) const;
    // Centre = box centre, radius = |extents| * 1.00001.
    void MakeSphere(Sphere& sphere) const;
    // The 8 corners: (min.x,min.y,min.z), (max.x,min.y,min.z),
    // (max.x,max.y,min.z), (min.x,max.y,min.z), then the same with max.z.
    // False if pts is null.
    bool ComputePoints(Point* pts) const;
    // 6 outward planes in the order +x, -x, +y, -y, +z, -z. False if null.
    bool ComputePlanes(Plane* planes) const;
    // 12 edges as pairs of corner indices (ComputePoints order).
    static const ubyte* GetEdges();
    // The box of this box carried by a rigid transform.
    void Rotate(const Matrix4x4& mtx, AABB& out) const;

    bool IsValid() const { return mExtents.x >= 0.0f && mExtents.y >= 0.0f && mExtents.z >= 0.0f; }

    AABB& operator*=(float s) {
        mExtents *= s;
        return *this;
    }
    AABB& operator+=(const Point& trans) {
        mCenter += trans;
        return *this;
    }

    Point mCenter;
    Point mExtents;
};

class OBB {
public:
    OBB() = default;
    OBB(const Point& center, const Point& extents, const Matrix3x3& rot)
        : mCenter(center), mExtents(extents), mRot(rot) {}

    void SetEmpty() {
        mCenter.Zero();
        mExtents.SetMinusInfinity();
        mRot.Identity();
    }
    // Centre = aabb centre * mat (with translation), extents = aabb
    // extents, rotation = the upper-left 3x3 of mat.
    void Create(const AABB& aabb, const Matrix4x4& mat);

    // Strict interior: false for a point on a face.
    bool ContainsPoint(const Point& p) const;
    // True when this box lies inside box.
    bool IsInside(const OBB& box) const;
    // 8 corners, c +/- e.x*axis0 +/- e.y*axis1 +/- e.z*axis2, in the
    // corner order of AABB::ComputePoints. False if null.
    bool ComputePoints(Point* pts) const;
    // 6 outward planes along +axis0, -axis0, +axis1, ... False if null.
    bool ComputePlanes(Plane* planes) const;
    static const ubyte* GetEdges() { return AABB::GetEdges(); }
    // The capsule along the longest axis enclosing the box.
    void ComputeLSS(LSS& lss) const;
    // This box carried by a rigid transform.
    void Rotate(const Matrix4x4& mtx, OBB& out) const;

    const Point& GetCenter() const { return mCenter; }
    const Point& GetExtents() const { return mExtents; }
    const Matrix3x3& GetRot() const { return mRot; }
    float GetVolume() const { return mExtents.x * mExtents.y * mExtents.z * 8.0f; }
    bool IsValid() const { return mExtents.x >= 0.0f && mExtents.y >= 0.0f && mExtents.z >= 0.0f; }

    Point mCenter;
    Point mExtents;
    // Row i is the box's i-th axis in the outer frame.
    Matrix3x3 mRot;
};

} // namespace TuvMaths

#endif
