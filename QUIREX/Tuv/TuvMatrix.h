// Row-major 3x3 and 4x4 single-precision matrices. Points are row vectors,
// so a rigid 4x4 transform holds its rotation in the upper-left 3x3 (row i
// is the image of axis i) and its translation in row 3.
#ifndef TUV_MATRIX_H
#define TUV_MATRIX_H

#include "TuvPoint.h"

namespace TuvMaths {

class Matrix4x4;

class Matrix3x3 {
public:
    Matrix3x3() = default;
    Matrix3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
        Set(m00, m01, m02, m10, m11, m12, m20, m21, m22);
    }
    // The upper-left 3x3 of a 4x4 matrix.
    explicit Matrix3x3(const Matrix4x4& m);

    void Set(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
        m[0][0] = m00; m[0][1] = m01; m[0][2] = m02;
        m[1][0] = m10; m[1][1] = m11; m[1][2] = m12;
        m[2][0] = m20; m[2][1] = m21; m[2][2] = m22;
    }
    void Zero() { std::memset(m, 0, sizeof(m)); }
    void Identity() { Set(1, 0, 0, 0, 1, 0, 0, 0, 1); }
    bool IsIdentity() const;
    void SetScale(const Point& s) { Set(s.x, 0, 0, 0, s.y, 0, 0, 0, s.z); }

    void SetRow(udword r, const Point& p) { m[r][0] = p.x; m[r][1] = p.y; m[r][2] = p.z; }
    void SetCol(udword c, const Point& p) { m[0][c] = p.x; m[1][c] = p.y; m[2][c] = p.z; }
    Point GetRow(udword r) const { return Point(m[r][0], m[r][1], m[r][2]); }
    Point GetCol(udword c) const { return Point(m[0][c], m[1][c], m[2][c]); }
    void GetRow(udword r, Point& p) const { p = GetRow(r); }
    void GetCol(udword c, Point& p) const { p = GetCol(c); }

    float* operator[](udword r) { return m[r]; }
    const float* operator[](udword r) const { return m[r]; }

    void Transpose();
    void Transpose(const Matrix3x3& a);
    // Elementwise absolute values of a.
    void Absolute(const Matrix3x3& a);
    // this = a * b
    void Multiply(const Matrix3x3& a, const Matrix3x3& b);
    // this = transpose(a) * b
    void MultATB(const Matrix3x3& a, const Matrix3x3& b);
    // this = a * transpose(b)
    void MultABT(const Matrix3x3& a, const Matrix3x3& b);
    float Determinant() const;
    // General inverse; the matrix is left unchanged when nearly singular.
    bool Invert();

    Matrix3x3 operator*(const Matrix3x3& b) const {
        Matrix3x3 r;
        r.Multiply(*this, b);
        return r;
    }
    Matrix3x3 operator*(float s) const;
    Matrix3x3 operator+(const Matrix3x3& b) const;
    Matrix3x3 operator-(const Matrix3x3& b) const;
    Matrix3x3& operator*=(const Matrix3x3& b) {
        Matrix3x3 t(*this);
        Multiply(t, b);
        return *this;
    }
    Matrix3x3& operator*=(float s);
    // Column vector form: (row i | v) for each row.
    Point operator*(const Point& v) const {
        return Point(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                     m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
    }
    bool operator==(const Matrix3x3& b) const;
    bool operator!=(const Matrix3x3& b) const { return !(*this == b); }

    float m[3][3];
};

class Matrix4x4 {
public:
    Matrix4x4() = default;
    // Copies the 3x3, zero translation, m[3][3] = 1.
    Matrix4x4(const Matrix3x3& r) { *this = r; }
    Matrix4x4(const Matrix3x3& r, const Point& t) {
        *this = r;
        SetTrans(t);
    }
    Matrix4x4& operator=(const Matrix3x3& r);

    void Zero() { std::memset(m, 0, sizeof(m)); }
    void Identity();
    bool IsIdentity() const;

    void SetRow(udword r, const HPoint& p) { m[r][0] = p.x; m[r][1] = p.y; m[r][2] = p.z; m[r][3] = p.w; }
    void SetRow(udword r, const Point& p) { m[r][0] = p.x; m[r][1] = p.y; m[r][2] = p.z; m[r][3] = r == 3 ? 1.0f : 0.0f; }
    HPoint GetRow(udword r) const { return HPoint(m[r][0], m[r][1], m[r][2], m[r][3]); }
    void GetRow(udword r, Point& p) const { p.Set(m[r][0], m[r][1], m[r][2]); }
    void SetTrans(const Point& t) { m[3][0] = t.x; m[3][1] = t.y; m[3][2] = t.z; }
    void SetTrans(float x, float y, float z) { m[3][0] = x; m[3][1] = y; m[3][2] = z; }
    Point GetTrans() const { return Point(m[3][0], m[3][1], m[3][2]); }
    void GetTrans(Point& t) const { t.Set(m[3][0], m[3][1], m[3][2]); }
    // The upper-left 3x3 into r.
    void GetRot(Matrix3x3& r) const;
    void SetRot(const Matrix3x3& r);

    float* operator[](udword r) { return m[r]; }
    const float* operator[](udword r) const { return m[r]; }

    void Transpose();
    // this = a * b
    void Multiply(const Matrix4x4& a, const Matrix4x4& b);
    Matrix4x4 operator*(const Matrix4x4& b) const {
        Matrix4x4 r;
        r.Multiply(*this, b);
        return r;
    }
    Matrix4x4& operator*=(const Matrix4x4& b) {
        Matrix4x4 t(*this);
        Multiply(t, b);
        return *this;
    }

    // Cofactor of element (row, col): the signed 3x3 minor.
    float CoFactor(udword row, udword col) const;
    float Determinant() const;
    // General inverse by cofactors; left unchanged when |det| < 1e-7.
    Matrix4x4& Invert();

    bool operator==(const Matrix4x4& b) const;
    bool operator!=(const Matrix4x4& b) const { return !(*this == b); }

    float m[4][4];
};

// Inverse of a rotation + translation matrix: dest 3x3 = transpose of the
// src 3x3; dest translation i = -(src translation | src row i); dest column
// 3 = (0, 0, 0, 1). dest may be src.
void InvertPRMatrix(Matrix4x4& dest, const Matrix4x4& src);

} // namespace TuvMaths

#endif
