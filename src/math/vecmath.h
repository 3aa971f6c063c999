// Small inline vector and 3x3 matrix operations used throughout the engine.
// Matrices are dMatrix3: three rows of four, element (r, c) at 4*r + c.
#ifndef ZARVO_MATH_VECMATH_H
#define ZARVO_MATH_VECMATH_H

#include <cmath>
#include <zarvo/common.h>

namespace zarvo {

inline void zero3(dReal* a) { a[0] = a[1] = a[2] = 0; }
inline void set3(dReal* a, dReal x, dReal y, dReal z) { a[0] = x; a[1] = y; a[2] = z; }
inline void copy3(dReal* a, const dReal* b) { a[0] = b[0]; a[1] = b[1]; a[2] = b[2]; }
inline void copy4(dReal* a, const dReal* b) { a[0] = b[0]; a[1] = b[1]; a[2] = b[2]; a[3] = b[3]; }
inline void copyMatrix3(dReal* a, const dReal* b) { for (int i = 0; i < 12; ++i) a[i] = b[i]; }

inline dReal dot3(const dReal* a, const dReal* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Dot products with strided operands: a[0], a[sa], a[2sa] against b[0], b[sb], b[2sb].
inline dReal dot3s(const dReal* a, int sa, const dReal* b, int sb) {
    return a[0] * b[0] + a[sa] * b[sb] + a[2 * sa] * b[2 * sb];
}
inline dReal lengthSquared3(const dReal* a) { return dot3(a, a); }
inline dReal length3(const dReal* a) { return std::sqrt(dot3(a, a)); }
inline dReal distance3(const dReal* a, const dReal* b) {
    dReal d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// r = a x b; r may alias neither a nor b.
inline void cross3(dReal* r, const dReal* a, const dReal* b) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}
inline void add3(dReal* r, const dReal* a, const dReal* b) {
    r[0] = a[0] + b[0]; r[1] = a[1] + b[1]; r[2] = a[2] + b[2];
}
inline void sub3(dReal* r, const dReal* a, const dReal* b) {
    r[0] = a[0] - b[0]; r[1] = a[1] - b[1]; r[2] = a[2] - b[2];
}
inline void scale3(dReal* r, dReal s) { r[0] *= s; r[1] *= s; r[2] *= s; }
inline void scaled3(dReal* r, const dReal* a, dReal s) { r[0] = a[0] * s; r[1] = a[1] * s; r[2] = a[2] * s; }
// r += s * a
inline void addScaled3(dReal* r, const dReal* a, dReal s) { r[0] += a[0] * s; r[1] += a[1] * s; r[2] += a[2] * s; }
inline void negate3(dReal* r) { r[0] = -r[0]; r[1] = -r[1]; r[2] = -r[2]; }

// r = R * v (body to world for a rotation matrix).
inline void mulMatVec3(dReal* r, const dReal* R, const dReal* v) {
    r[0] = R[0] * v[0] + R[1] * v[1] + R[2] * v[2];
    r[1] = R[4] * v[0] + R[5] * v[1] + R[6] * v[2];
    r[2] = R[8] * v[0] + R[9] * v[1] + R[10] * v[2];
}
// r = R^T * v (world to body for a rotation matrix).
inline void mulMatTVec3(dReal* r, const dReal* R, const dReal* v) {
    r[0] = R[0] * v[0] + R[4] * v[1] + R[8] * v[2];
    r[1] = R[1] * v[0] + R[5] * v[1] + R[9] * v[2];
    r[2] = R[2] * v[0] + R[6] * v[1] + R[10] * v[2];
}
// r = A * B for 3x3 matrices; spares of r become 0. r aliases neither.
inline void mulMat3(dReal* r, const dReal* A, const dReal* B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[4 * i + j] = A[4 * i] * B[j] + A[4 * i + 1] * B[4 + j] + A[4 * i + 2] * B[8 + j];
        r[4 * i + 3] = 0;
    }
}
// r = A^T * B.
inline void mulMatT3(dReal* r, const dReal* A, const dReal* B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[4 * i + j] = A[i] * B[j] + A[4 + i] * B[4 + j] + A[8 + i] * B[8 + j];
        r[4 * i + 3] = 0;
    }
}
// r = A * B^T.
inline void mulMat3T(dReal* r, const dReal* A, const dReal* B) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[4 * i + j] = A[4 * i] * B[4 * j] + A[4 * i + 1] * B[4 * j + 1] + A[4 * i + 2] * B[4 * j + 2];
        r[4 * i + 3] = 0;
    }
}
inline void setIdentity3(dReal* R) {
    for (int i = 0; i < 12; ++i) R[i] = 0;
    R[0] = R[5] = R[10] = 1;
}

// The cross-product matrix of a: (a x) as a 3x3 matrix, scaled by s.
inline void crossMatrix3(dReal* A, const dReal* a, dReal s = 1) {
    A[0] = 0;         A[1] = -a[2] * s; A[2] = a[1] * s;  A[3] = 0;
    A[4] = a[2] * s;  A[5] = 0;         A[6] = -a[0] * s; A[7] = 0;
    A[8] = -a[1] * s; A[9] = a[0] * s;  A[10] = 0;        A[11] = 0;
}

// Whether R is a rotation closely enough to be used as one: the squared
// entries of R Rᵀ - I sum to at most 1e-8 (each is within 1e-4). Rotations
// built from quaternions or angles, even in single precision, are far closer.
inline bool isRotation(const dReal* R) {
    const dReal aa = R[0] * R[0] + R[1] * R[1] + R[2] * R[2] - 1;
    const dReal bb = R[4] * R[4] + R[5] * R[5] + R[6] * R[6] - 1;
    const dReal cc = R[8] * R[8] + R[9] * R[9] + R[10] * R[10] - 1;
    const dReal ab = R[0] * R[4] + R[1] * R[5] + R[2] * R[6];
    const dReal ac = R[0] * R[8] + R[1] * R[9] + R[2] * R[10];
    const dReal bc = R[4] * R[8] + R[5] * R[9] + R[6] * R[10];
    const dReal e = aa * aa + bb * bb + cc * cc + 2 * (ab * ab + ac * ac + bc * bc);
    return e <= dReal(1e-8); // NaN fails too
}

// Two unit vectors p and q that make (n, p, q) a right-handed frame for
// the unit vector n: dPlaneSpace without its argument check, for the loops
// that build every contact's friction directions.
inline void planeSpace(const dReal* n, dReal* p, dReal* q) {
    // n is read once up front, so p or q may be the same array as n.
    const dReal n0 = n[0], n1 = n[1], n2 = n[2];
    // Build p from the two components of n that include the dominant z, or
    // from x and y otherwise, so the length normalized is never small.
    if (std::fabs(n2) > 0.7071067811865476) {
        const dReal a = n1 * n1 + n2 * n2;
        const dReal k = 1 / std::sqrt(a);
        const dReal p1 = -n2 * k, p2 = n1 * k;
        p[0] = 0;
        p[1] = p1;
        p[2] = p2;
        q[0] = a * k;
        q[1] = -n0 * p2;
        q[2] = n0 * p1;
    } else {
        const dReal a = n0 * n0 + n1 * n1;
        const dReal k = 1 / std::sqrt(a);
        const dReal p0 = -n1 * k, p1 = n0 * k;
        p[0] = p0;
        p[1] = p1;
        p[2] = 0;
        q[0] = -n2 * p1;
        q[1] = n2 * p0;
        q[2] = a * k;
    }
}

} // namespace zarvo

#endif
