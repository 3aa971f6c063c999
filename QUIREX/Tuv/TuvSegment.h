// Rays (half-lines), segments and line-swept spheres (capsules).
#ifndef TUV_SEGMENT_H
#define TUV_SEGMENT_H

#include "TuvPoint.h"

namespace TuvMaths {

class Ray {
public:
    Ray() = default;
    Ray(const Point& orig, const Point& dir) : mOrig(orig), mDir(dir) {}

    // Squared distance from p to the ray; t receives the clamped parameter
    // max(0, (p - orig).dir / (dir.dir)) along the ray.
    float SquareDistance(const Point& p, float* t = nullptr) const;
    float Distance(const Point& p, float* t = nullptr) const { return std::sqrt(SquareDistance(p, t)); }
    Point ComputePoint(float t) const { return mOrig + mDir * t; }

    Point mOrig;
    Point mDir;
};

class Segment {
public:
    Segment() = default;
    Segment(const Point& p0, const Point& p1) : mP0(p0), mP1(p1) {}

    Segment& SetOriginDirection(const Point& origin, const Point& direction) {
        mP0 = mP1 = origin;
        mP1 += direction;
        return *this;
    }
    Point ComputeDirection() const { return mP1 - mP0; }
    void ComputeDirection(Point& dir) const { dir = mP1 - mP0; }
    float ComputeLength() const { return mP1.Distance(mP0); }
    float ComputeSquareLength() const { return mP1.SquareDistance(mP0); }
    // mP0 + t * (mP1 - mP0)
    Point ComputePoint(float t) const { return mP0 + (mP1 - mP0) * t; }
    void ComputePoint(Point& pt, float t) const { pt = ComputePoint(t); }

    // Squared distance from p to the segment; t receives the parameter in
    // [0, 1] of the closest point.
    float SquareDistance(const Point& p, float* t = nullptr) const;
    float Distance(const Point& p, float* t = nullptr) const { return std::sqrt(SquareDistance(p, t)); }

    Point mP0;
    Point mP1;
};

class Sphere;

class LSS : public Segment {
public:
    LSS() = default;
    LSS(const Segment& seg, float radius) : Segment(seg), mRadius(radius) {}

    float GetVolume() const {
        const float r2 = mRadius * mRadius;
        return TUV_PI * r2 * (ComputeLength() + mRadius * (4.0f / 3.0f));
    }
    bool Contains(const Point& p) const { return SquareDistance(p) <= mRadius * mRadius; }
    bool Contains(const Sphere& s) const;
    bool Contains(const LSS& lss) const;

    float mRadius;
};

} // namespace TuvMaths

#endif
