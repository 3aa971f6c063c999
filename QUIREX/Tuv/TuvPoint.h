// Single-precision 3-vectors (row vectors: they multiply matrices from the
// left) and homogeneous 4-vectors.
#ifndef TUV_POINT_H
#define TUV_POINT_H

#include "TuvTypes.h"

namespace TuvMaths {

// Provides inline vector arithmetic on plain float members. Mutating methods return the object so
// that calls chain, and many of them pass their results to Set, whose scalar form takes floats by
// value, so an operand may be the very object being written. Products with matrices and plane
// projection are only declared here against forward declarations, because the headers defining
// those classes include this one in turn. HPoint adds a fourth component and brings its own Set,
// indexing and matrix products.
class Plane;
class Matrix3x3;
class Matrix4x4;

class Point {
public:
    // Left uninitialized for speed; value-initialize (Point p{}) for zeros.
    Point() = default;
    Point(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
    explicit Point(const float f[3]) : x(f[0]), y(f[1]), z(f[2]) {}

    Point& Zero() {
        x = y = z = 0.0f;
        return *this;
    }
    Point& Set(float xx, float yy, float zz) {
        x = xx;
        y = yy;
        z = zz;
        return *this;
    }
    Point& Set(const float f[3]) { return Set(f[0], f[1], f[2]); }
    Point& SetPlusInfinity() { return Set(TUV_MAX_FLOAT, TUV_MAX_FLOAT, TUV_MAX_FLOAT); }
    Point& SetMinusInfinity() { return Set(TUV_MIN_FLOAT, TUV_MIN_FLOAT, TUV_MIN_FLOAT); }

    // The "not used" sentinel: all three components hold 0xFFFFFFFF.
    Point& SetNotUsed() {
        // All bits set is a NaN pattern, so a point marked this way also fails IsValid and does
        // not even compare equal to itself.
        x = y = z = FR(0xffffffffu);
        return *this;
    }
    bool IsNotUsed() const {
        // Tested on the bits because a NaN compares unequal to everything, itself included.
        return IR(x) == 0xffffffffu && IR(y) == 0xffffffffu && IR(z) == 0xffffffffu;
    }

    // Each component rand()/32767 - 0.5, then normalized.
    Point& UnitRandomVector();
    // Each component rand()/32767, then normalized.
    Point& PositiveUnitRandomVector();

    Point& Neg() { return Set(-x, -y, -z); }
    Point& Neg(const Point& a) { return Set(-a.x, -a.y, -a.z); }
    Point& Add(const Point& a, const Point& b) { return Set(a.x + b.x, a.y + b.y, a.z + b.z); }
    Point& Sub(const Point& a, const Point& b) { return Set(a.x - b.x, a.y - b.y, a.z - b.z); }
    Point& Mul(const Point& a, float s) { return Set(a.x * s, a.y * s, a.z * s); }
    // this += a * s
    Point& Mac(const Point& a, float s) { return Set(x + a.x * s, y + a.y * s, z + a.z * s); }
    // this = a + b * s
    Point& Mac(const Point& a, const Point& b, float s) { return Set(a.x + b.x * s, a.y + b.y * s, a.z + b.z * s); }
    // this -= a * s
    Point& Msc(const Point& a, float s) { return Set(x - a.x * s, y - a.y * s, z - a.z * s); }
    // this = a + (b - a) * t
    Point& Lerp(const Point& a, const Point& b, float t) {
        // The factor t is not clamped, so values outside 0 to 1 extrapolate. From 2 to 6 with t =
        // 0.25 a component becomes 2 + 4 * 0.25 = 3.
        return Set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
    }
    // Changes this point component by component, unlike the overload without arguments, which only
    // returns the smallest component.
    Point& Min(const Point& p) { return Set(TMin(x, p.x), TMin(y, p.y), TMin(z, p.z)); }
    Point& Max(const Point& p) { return Set(TMax(x, p.x), TMax(y, p.y), TMax(z, p.z)); }
    Point& Abs() { return Set(std::fabs(x), std::fabs(y), std::fabs(z)); }
    Point& Cross(const Point& a, const Point& b) {
        // All three results are computed before Set stores them, so a or b may be this point.
        return Set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }

    float Min() const { return TMin(x, TMin(y, z)); }
    float Max() const { return TMax(x, TMax(y, z)); }
    // Index of the largest (smallest) component; ties keep the lower index.
    udword LargestAxis() const {
        // Picks the winner of x and y first, then lets z replace it only if strictly larger. For
        // (4, 1, 4) the answer stays 0.
        udword a = y > x ? 1u : 0u;
        return z > (*this)[a] ? 2u : a;
    }
    udword SmallestAxis() const {
        udword a = y < x ? 1u : 0u;
        return z < (*this)[a] ? 2u : a;
    }

    float SquareMagnitude() const { return x * x + y * y + z * z; }
    float Magnitude() const { return std::sqrt(SquareMagnitude()); }
    // Avoids the square root, which is enough for comparing distances, provided the limit is
    // squared too.
    float SquareDistance(const Point& b) const {
        const float dx = x - b.x, dy = y - b.y, dz = z - b.z;
        return dx * dx + dy * dy + dz * dz;
    }
    float Distance(const Point& b) const { return std::sqrt(SquareDistance(b)); }
    float Dot(const Point& b) const { return x * b.x + y * b.y + z * b.z; }

    // Unit length; a zero vector is left unchanged.
    Point& Normalize() {
        float m = SquareMagnitude();
        // Guards the division. Components so tiny that their squares underflow to zero also take
        // this path and stay as they are, so the result is not guaranteed to have unit length.
        if (m != 0.0f) {
            m = 1.0f / std::sqrt(m);
            x *= m;
            y *= m;
            z *= m;
        }
        return *this;
    }
    // A zero vector has no direction to scale and is left unchanged. For (3, 0, 4) and length 10
    // the magnitude is 5, the factor 2 and the result (6, 0, 8). A negative length reverses the
    // direction.
    Point& SetLength(float length) {
        float m = Magnitude();
        if (m != 0.0f) {
            m = length / m;
            x *= m;
            y *= m;
            z *= m;
        }
        return *this;
    }

    // Compares bit patterns, so a component of -0.0 does not count as zero here, although
    // operator== treats it as equal to 0.0.
    bool IsZero() const { return IR(x) == 0 && IR(y) == 0 && IR(z) == 0; }
    // False as soon as one component is infinite or NaN.
    bool IsValid() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    // p -= n * (n.p + d): the projection onto a plane with unit normal.
    Point& ProjectToPlane(const Plane& p);

    // Index 0, 1 or 2 selects x, y or z; the index is not checked.
    float& operator[](udword i) { return (&x)[i]; }
    const float& operator[](udword i) const { return (&x)[i]; }
    float* Ptr() { return &x; }
    const float* Ptr() const { return &x; }

    Point operator-() const { return Point(-x, -y, -z); }
    Point operator+(const Point& p) const { return Point(x + p.x, y + p.y, z + p.z); }
    Point operator-(const Point& p) const { return Point(x - p.x, y - p.y, z - p.z); }
    // Componentwise product.
    Point operator*(const Point& p) const { return Point(x * p.x, y * p.y, z * p.z); }
    Point operator*(float s) const { return Point(x * s, y * s, z * s); }
    Point operator/(float s) const {
        // One division and three multiplications replace three divisions, so the last bit can
        // differ from dividing each component directly.
        s = 1.0f / s;
        return Point(x * s, y * s, z * s);
    }
    // A friend rather than a member, because the left operand is a float.
    friend Point operator*(float s, const Point& p) { return Point(s * p.x, s * p.y, s * p.z); }
    // Dot product.
    float operator|(const Point& p) const { return x * p.x + y * p.y + z * p.z; }
    // Cross product.
    Point operator^(const Point& p) const {
        return Point(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x);
    }

    Point& operator+=(const Point& p) {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point& operator-=(const Point& p) {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point& operator*=(const Point& p) {
        x *= p.x;
        y *= p.y;
        z *= p.z;
        return *this;
    }
    Point& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // The parameter is a copy, so turning it into its reciprocal does not touch the caller's
    // value.
    Point& operator/=(float s) {
        s = 1.0f / s;
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }

    // Row vector times matrix: x*m[0][j] + y*m[1][j] + z*m[2][j] (+ m[3][j]
    // for the 4x4 form, which applies its translation).
    Point operator*(const Matrix3x3& m) const;
    Point operator*(const Matrix4x4& m) const;
    Point& operator*=(const Matrix3x3& m);
    Point& operator*=(const Matrix4x4& m);

    // Exact comparison without tolerance; any NaN component makes the points unequal.
    bool operator==(const Point& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const Point& p) const { return !(*this == p); }

    // Indexing and Ptr start at x and step through memory, so the order of these members must not
    // change.
    float x, y, z;
};

// The members named Set and operator* declared here hide those inherited from Point. Scaling by a
// float on the right or a three-argument Set therefore needs a Point reference or a qualified
// call.
class HPoint : public Point {
public:
    HPoint() = default;
    HPoint(float xx, float yy, float zz, float ww) : Point(xx, yy, zz), w(ww) {}
    // Use w = 1 for a position and w = 0 for a direction, so that the 4x4 product applies or skips
    // the translation.
    HPoint(const Point& p, float ww) : Point(p), w(ww) {}

    HPoint& Set(float xx, float yy, float zz, float ww) {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
        return *this;
    }

    float& operator[](udword i) { return (&x)[i]; }
    const float& operator[](udword i) const { return (&x)[i]; }

    // x*m[0][j] + y*m[1][j] + z*m[2][j]: the 3x3 form ignores w.
    Point operator*(const Matrix3x3& m) const;
    // x*m[0][j] + y*m[1][j] + z*m[2][j] + w*m[3][j], for j = 0..3.
    HPoint operator*(const Matrix4x4& m) const;

    // Left uninitialized by the default constructor, like the inherited components.
    float w;
};

} // namespace TuvMaths

#endif
