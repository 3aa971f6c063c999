// Planes n.p + d = 0; n.p + d > 0 is the positive side.
#ifndef TUV_PLANE_H
#define TUV_PLANE_H

#include "TuvMatrix.h"

namespace TuvMaths {

class Plane {
public:
    Plane() = default;
    Plane(float nx, float ny, float nz, float dd) : n(nx, ny, nz), d(dd) {}
    Plane(const Point& normal, float dd) : n(normal), d(dd) {}
    // The plane through a point with the given normal.
    Plane(const Point& p, const Point& normal) { Set(p, normal); }
    Plane(const Point& p0, const Point& p1, const Point& p2) { Set(p0, p1, p2); }

    Plane& Zero() {
        n.Zero();
        d = 0.0f;
        return *this;
    }
    Plane& Set(float nx, float ny, float nz, float dd) {
        n.Set(nx, ny, nz);
        d = dd;
        return *this;
    }
    Plane& Set(const Point& p, const Point& normal) {
        n = normal;
        d = -(p | normal);
        return *this;
    }
    // n = normalized (p1 - p0) ^ (p2 - p0) (left as is when zero), d = -(n.p0).
    Plane& Set(const Point& p0, const Point& p1, const Point& p2);

    float Distance(const Point& p) const { return (p | n) + d; }
    bool Belongs(const Point& p, float eps = 1e-6f) const { return std::fabs(Distance(p)) < eps; }
    // Scales n to unit length and d with it; a zero normal is left as is.
    void Normalize() {
        float len = n.SquareMagnitude();
        if (len != 0.0f) {
            len = 1.0f / std::sqrt(len);
            n *= len;
            d *= len;
        }
    }
    // Any point of the plane (the one closest to the origin for a unit normal).
    Point GetPoint() const { return n * -d; }

    // The plane carried by a rigid transform: for every point p of this
    // plane, p * m lies on the result.
    Plane operator*(const Matrix4x4& m) const;
    Plane& operator*=(const Matrix4x4& m);

    Point n;
    float d;
};

// dest = src carried by the rigid transform m (dest may be src).
void TransformPlane(Plane& dest, const Plane& src, const Matrix4x4& m);

} // namespace TuvMaths

#endif
