// Out-of-line vector operations: matrix products and random directions.
#include "TuvPoint.h"

#include "TuvMatrix.h"
#include "TuvPlane.h"

namespace TuvMaths {

// Supplies the vector operations that need the full matrix and plane classes, plus random
// directions made by normalizing three Rand results. The products treat the vector as a row on the
// left of the matrix, so components are combined down each matrix column.
Point& Point::UnitRandomVector() {
    x = float(TuvCore::Rand()) * TUV_INV_RAND_MAX - 0.5f;
    y = float(TuvCore::Rand()) * TUV_INV_RAND_MAX - 0.5f;
    z = float(TuvCore::Rand()) * TUV_INV_RAND_MAX - 0.5f;
    return Normalize();
}

// Without the 0.5 shift no component is pushed below zero. If all three draws are 0, Normalize
// leaves the zero vector.
Point& Point::PositiveUnitRandomVector() {
    x = float(TuvCore::Rand()) * TUV_INV_RAND_MAX;
    y = float(TuvCore::Rand()) * TUV_INV_RAND_MAX;
    z = float(TuvCore::Rand()) * TUV_INV_RAND_MAX;
    return Normalize();
}

Point& Point::ProjectToPlane(const Plane& p) {
    // For a unit normal s is the signed distance. With n = (0, 0, 1) and d = -2, the point (1, 1,
    // 5) has s = 3 and lands on (1, 1, 2).
    const float s = (p.n | *this) + p.d;
    *this -= p.n * s;
    return *this;
}

Point Point::operator*(const Matrix3x3& m) const {
    return Point(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0], x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2]);
}

Point Point::operator*(const Matrix4x4& m) const {
    return Point(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                 x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]);
}

// The product is complete in a temporary before the assignment, so no component is overwritten
// while still needed.
Point& Point::operator*=(const Matrix3x3& m) { return *this = *this * m; }

Point& Point::operator*=(const Matrix4x4& m) { return *this = *this * m; }

Point HPoint::operator*(const Matrix3x3& m) const {
    return Point(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0], x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2]);
}

// With w = 1 the translation row is added in full; with w = 0 it drops out, as suits a direction.
HPoint HPoint::operator*(const Matrix4x4& m) const {
    return HPoint(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + w * m.m[3][0],
                  x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + w * m.m[3][1],
                  x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + w * m.m[3][2],
                  x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + w * m.m[3][3]);
}

} // namespace TuvMaths
