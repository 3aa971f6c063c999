// Out-of-line 3x3 and 4x4 matrix operations.
#include "TuvMatrix.h"

namespace TuvMaths {

namespace {
// Determinants below this are treated as singular by the inverses.
constexpr float kSingularDet = 1e-7f;
} // namespace

// Defined out of line because the header has only a forward declaration of Matrix4x4 at the point
// where it defines Matrix3x3. Row 3, the translation, is dropped along with column 3.
Matrix3x3::Matrix3x3(const Matrix4x4& a) {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) m[i][j] = a.m[i][j];
}

// The comparison is exact, so a product that should be the identity but is off by one rounding
// step returns false.
bool Matrix3x3::IsIdentity() const {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++)
            if (m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    return true;
}

// Swapping the three pairs across the diagonal is enough; the diagonal itself stays in place.
void Matrix3x3::Transpose() {
    TSwap(m[0][1], m[1][0]);
    TSwap(m[0][2], m[2][0]);
    TSwap(m[1][2], m[2][1]);
}

void Matrix3x3::Transpose(const Matrix3x3& a) {
    // The copy lets a be this matrix; otherwise elements would be overwritten before their mirror
    // position had read them.
    const Matrix3x3 t(a);
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) m[i][j] = t.m[j][i];
}

// No copy is needed even when a is this matrix, since each element depends only on the element at
// the same position.
void Matrix3x3::Absolute(const Matrix3x3& a) {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) m[i][j] = std::fabs(a.m[i][j]);
}

void Matrix3x3::Multiply(const Matrix3x3& a, const Matrix3x3& b) {
    // The product is built in a local and assigned at the end, so a or b may be this matrix. The
    // two transposed variants below work the same way.
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    *this = r;
}

// Element (i, j) is column i of a dotted with column j of b, which saves building the transpose.
void Matrix3x3::MultATB(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = a.m[0][i] * b.m[0][j] + a.m[1][i] * b.m[1][j] + a.m[2][i] * b.m[2][j];
    *this = r;
}

// Element (i, j) is row i of a dotted with row j of b. If a and b are rotations from two local
// frames into a common one, the result carries row vectors from the frame of a into that of b.
void Matrix3x3::MultABT(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = a.m[i][0] * b.m[j][0] + a.m[i][1] * b.m[j][1] + a.m[i][2] * b.m[j][2];
    *this = r;
}

// Expands along row 0. A diagonal matrix with 2, 3 and 4 gives 2 * (3 * 4) = 24.
float Matrix3x3::Determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool Matrix3x3::Invert() {
    const float det = Determinant();
    // The limit is absolute and does not scale with the elements. A uniform scale of 0.01 has
    // determinant 1e-6 and is inverted, while 0.004 gives 6.4e-8 and is refused.
    if (std::fabs(det) < kSingularDet) return false;
    const float id = 1.0f / det;
    Matrix3x3 r;
    // Each entry is the cofactor of the mirrored position divided by the determinant: r.m[0][1] is
    // the cofactor of element (1, 0), its sign folded into the order of the products. The results
    // go to r because later entries still read the original m.
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * id;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * id;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * id;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * id;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * id;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * id;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * id;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * id;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * id;
    *this = r;
    return true;
}

Matrix3x3 Matrix3x3::operator*(float s) const {
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = m[i][j] * s;
    return r;
}

Matrix3x3 Matrix3x3::operator+(const Matrix3x3& b) const {
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = m[i][j] + b.m[i][j];
    return r;
}

Matrix3x3 Matrix3x3::operator-(const Matrix3x3& b) const {
    Matrix3x3 r;
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = m[i][j] - b.m[i][j];
    return r;
}

Matrix3x3& Matrix3x3::operator*=(float s) {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) m[i][j] *= s;
    return *this;
}

bool Matrix3x3::operator==(const Matrix3x3& b) const {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++)
            if (m[i][j] != b.m[i][j]) return false;
    return true;
}

// Resets the translation and column 3 as well, so use SetRot to replace the rotation of a
// transform and keep its position.
Matrix4x4& Matrix4x4::operator=(const Matrix3x3& r) {
    for (udword i = 0; i < 3; i++) {
        for (udword j = 0; j < 3; j++) m[i][j] = r.m[i][j];
        m[i][3] = 0.0f;
    }
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
    return *this;
}

void Matrix4x4::Identity() {
    // Zero must come first, as only the diagonal is written afterwards.
    Zero();
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1.0f;
}

bool Matrix4x4::IsIdentity() const {
    for (udword i = 0; i < 4; i++)
        for (udword j = 0; j < 4; j++)
            if (m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    return true;
}

void Matrix4x4::GetRot(Matrix3x3& r) const {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) r.m[i][j] = m[i][j];
}

// Row 3 and column 3 keep their values.
void Matrix4x4::SetRot(const Matrix3x3& r) {
    for (udword i = 0; i < 3; i++)
        for (udword j = 0; j < 3; j++) m[i][j] = r.m[i][j];
}

void Matrix4x4::Transpose() {
    // Starting j at i + 1 visits each pair once. Starting at 0 would swap every pair twice and
    // restore the original matrix.
    for (udword i = 0; i < 4; i++)
        for (udword j = i + 1; j < 4; j++) TSwap(m[i][j], m[j][i]);
}

void Matrix4x4::Multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (udword i = 0; i < 4; i++)
        for (udword j = 0; j < 4; j++)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    *this = r;
}

float Matrix4x4::CoFactor(udword row, udword col) const {
    // The 3x3 minor without row and col, then the checkerboard sign.
    float s[3][3];
    // The indices si and sj count only the rows and columns that are kept. With row = 1, source
    // rows 0, 2 and 3 land in rows 0, 1 and 2 of s.
    for (udword i = 0, si = 0; i < 4; i++) {
        if (i == row) continue;
        for (udword j = 0, sj = 0; j < 4; j++) {
            if (j == col) continue;
            s[si][sj++] = m[i][j];
        }
        si++;
    }
    const float minor = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                        s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                        s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    // An odd index sum flips the sign: (1, 2) is negated, (1, 3) is not.
    return ((row + col) & 1) ? -minor : minor;
}

// Expands along row 0. When column 3 is (0, 0, 0, 1), as in a rigid transform, this equals the
// determinant of the upper-left 3x3.
float Matrix4x4::Determinant() const {
    return m[0][0] * CoFactor(0, 0) + m[0][1] * CoFactor(0, 1) + m[0][2] * CoFactor(0, 2) + m[0][3] * CoFactor(0, 3);
}

// Returns this matrix whether or not it was inverted, so the return value does not reveal a
// singular input.
Matrix4x4& Matrix4x4::Invert() {
    const float det = Determinant();
    if (std::fabs(det) < kSingularDet) return *this;
    const float id = 1.0f / det;
    Matrix4x4 r;
    // Writing to r.m[j][i] performs the transposition the inverse needs. CoFactor reads m, so m
    // must not change until the loop ends.
    for (udword i = 0; i < 4; i++)
        for (udword j = 0; j < 4; j++) r.m[j][i] = CoFactor(i, j) * id;
    *this = r;
    return *this;
}

bool Matrix4x4::operator==(const Matrix4x4& b) const {
    for (udword i = 0; i < 4; i++)
        for (udword j = 0; j < 4; j++)
            if (m[i][j] != b.m[i][j]) return false;
    return true;
}

// Holds only if the 3x3 rows of src are orthonormal, because the transpose then equals the
// inverse; a scaled matrix needs Invert instead.
void InvertPRMatrix(Matrix4x4& dest, const Matrix4x4& src) {
    const Matrix4x4 s(src);
    for (udword i = 0; i < 3; i++) {
        for (udword j = 0; j < 3; j++) dest.m[i][j] = s.m[j][i];
        dest.m[i][3] = 0.0f;
    }
    // With rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) and translation (5, 0, 0), the new translation is
    // (0, 5, 0), and the point (5, 0, 0) maps back to the origin.
    for (udword i = 0; i < 3; i++)
        dest.m[3][i] = -(s.m[3][0] * s.m[i][0] + s.m[3][1] * s.m[i][1] + s.m[3][2] * s.m[i][2]);
    dest.m[3][3] = 1.0f;
}

} // namespace TuvMaths
