// Distances from points to rays and segments, and capsule containment.
#include "TuvSegment.h"

#include "TuvBoxes.h"

namespace TuvMaths {

float Ray::SquareDistance(const Point& p, float* t) const {
    Point diff = p - mOrig;
    float fT = diff | mDir;
    if (fT <= 0.0f) {
        fT = 0.0f;
    } else {
        // fT > 0 implies a non-zero direction.
        fT /= mDir.SquareMagnitude();
        diff -= mDir * fT;
    }
    if (t) *t = fT;
    return diff.SquareMagnitude();
}

float Segment::SquareDistance(const Point& p, float* t) const {
    Point diff = p - mP0;
    const Point dir = mP1 - mP0;
    float fT = diff | dir;
    if (fT <= 0.0f) {
        fT = 0.0f;
    } else {
        const float sqrLen = dir.SquareMagnitude();
        if (fT >= sqrLen) {
            fT = 1.0f;
            diff -= dir;
        } else {
            fT /= sqrLen;
            diff -= dir * fT;
        }
    }
    if (t) *t = fT;
    return diff.SquareMagnitude();
}

bool LSS::Contains(const Sphere& s) const {
    if (s.mRadius > mRadius) return false;
    const float r = mRadius - s.mRadius;
    return SquareDistance(s.mCenter) <= r * r;
}

bool LSS::Contains(const LSS& lss) const {
    // A capsule is the hull of its end spheres.
    return Contains(Sphere(lss.mP0, lss.mRadius)) && Contains(Sphere(lss.mP1, lss.mRadius));
}

} // namespace TuvMaths
