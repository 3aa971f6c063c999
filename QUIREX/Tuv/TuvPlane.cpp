// Out-of-line plane operations.
#include "TuvPlane.h"

namespace TuvMaths {

Plane& Plane::Set(const Point& p0, const Point& p1, const Point& p2) {
    const Point edge0 = p1 - p0;
    const Point edge1 = p2 - p0;
    n = edge0 ^ edge1;
    n.Normalize();
    d = -(p0 | n);
    return *this;
}

void TransformPlane(Plane& dest, const Plane& src, const Matrix4x4& m) {
    // Rotate the normal, then move d by the translation along the new normal.
    const Point normal = src.n * Matrix3x3(m);
    const float dd = src.d - (m.GetTrans() | normal);
    dest.n = normal;
    dest.d = dd;
}

Plane Plane::operator*(const Matrix4x4& m) const {
    Plane r;
    TransformPlane(r, *this, m);
    return r;
}

Plane& Plane::operator*=(const Matrix4x4& m) {
    TransformPlane(*this, *this, m);
    return *this;
}

} // namespace TuvMaths
