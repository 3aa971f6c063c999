// The test matrix class and the matrix sequence recorder.
#include "math/testing.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <zarvo/error.h>
#include <zarvo/memory.h>
#include <zarvo/misc.h>
#include <zarvo/timer.h>

namespace {

// Widens to size_t before multiplying, so the product is not formed in int. The unpadded matrix
// blocks and the recorder's padded copies both get their byte counts here.
inline std::size_t bytesOf(int rows, int cols) {
    return std::size_t(rows) * std::size_t(cols) * sizeof(dReal);
}

} // namespace

// ---------------------------------------------------------------------------
// dMatrix

void dMatrix::allocate(int rows, int cols) {
    // Old storage is not freed here, so the object must be empty or released first. Contents start
    // uninitialized, and a dimension below one gives a null block.
    n = rows;
    m = cols;
    data = (rows > 0 && cols > 0) ? static_cast<dReal*>(dAlloc(bytesOf(rows, cols))) : nullptr;
}

void dMatrix::release() {
    // The byte count is rebuilt from n and m, so the block must be freed before they are zeroed.
    // Clearing everything afterwards makes a second call harmless.
    if (data) dFree(data, bytesOf(n, m));
    data = nullptr;
    n = m = 0;
}

dMatrix::dMatrix() : n(0), m(0), data(nullptr) {}

dMatrix::dMatrix(int rows, int cols) : n(0), m(0), data(nullptr) {
    // A report does not return, and coming before the allocation it leaves no block behind if the
    // handler throws.
    if (rows < 1 || cols < 1) dDebug(d_ERR_UNKNOWN, "bad matrix size");
    allocate(rows, cols);
    std::memset(data, 0, bytesOf(n, m));
}

// Copies into dense storage from a source with any strides. With rowskip 4 and colskip 1, element
// (1,2) comes from src[6]; swapping the two strides takes it from src[9], which reads the source
// transposed.
dMatrix::dMatrix(int rows, int cols, const dReal* src, int rowskip, int colskip)
    : n(0), m(0), data(nullptr) {
    if (rows < 1 || cols < 1) dDebug(d_ERR_UNKNOWN, "bad matrix size");
    if (!src) dDebug(d_ERR_UNKNOWN, "bad matrix data");
    allocate(rows, cols);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            data[i * m + j] = src[i * rowskip + j * colskip];
}

dMatrix::dMatrix(const dMatrix& a) : n(0), m(0), data(nullptr) {
    allocate(a.n, a.m);
    // An empty source leaves data null, and the copy is skipped.
    if (data) std::memcpy(data, a.data, bytesOf(n, m));
}

dMatrix::~dMatrix() {
    release();
}

dMatrix& dMatrix::operator=(const dMatrix& a) {
    if (this == &a) return *this;
    // The block is kept only when both dimensions match. A 2x6 matrix assigned from a 3x4 one is
    // reallocated although both hold 12 values, which keeps n and m in step with the source.
    if (n != a.n || m != a.m) {
        release();
        allocate(a.n, a.m);
    }
    if (data) std::memcpy(data, a.data, bytesOf(n, m));
    return *this;
}

dMatrix& dMatrix::operator=(dReal value) {
    for (int i = 0; i < n * m; ++i)
        data[i] = value;
    return *this;
}

dReal& dMatrix::operator()(int i, int j) {
    if (i < 0 || i >= n || j < 0 || j >= m) dDebug(d_ERR_UNKNOWN, "bad matrix (i,j)");
    // Rows are m apart with no padding, unlike the arrays the recorder takes. The reference lasts
    // until the matrix is destroyed or assigned a different shape.
    return data[i * m + j];
}

dMatrix dMatrix::transpose() const {
    dMatrix r;
    // The result has rows of length n, hence the stride n when writing. For a 2x3 source, element
    // (0,2) moves from index 2 to index 4.
    r.allocate(m, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            r.data[j * n + i] = data[i * m + j];
    return r;
}

// Builds the np by nq matrix whose (i,j) is element (p[i], q[j]). Indices may repeat or come in
// any order: p = {2,0} with q = {1} gives a column of (2,1) then (0,1).
dMatrix dMatrix::select(int np, const int* p, int nq, const int* q) const {
    if (np < 1 || nq < 1) dDebug(d_ERR_UNKNOWN, "Matrix select, bad index array sizes");
    if (!p || !q) dDebug(d_ERR_UNKNOWN, "Matrix select, bad index arrays");
    // Every index is checked before anything is read, rows against n and
    // columns against m.
    for (int i = 0; i < np; ++i)
        if (p[i] < 0 || p[i] >= n) dDebug(d_ERR_UNKNOWN, "Matrix select, bad index arrays");
    for (int j = 0; j < nq; ++j)
        if (q[j] < 0 || q[j] >= m) dDebug(d_ERR_UNKNOWN, "Matrix select, bad index arrays");
    dMatrix r(np, nq);
    for (int i = 0; i < np; ++i)
        for (int j = 0; j < nq; ++j)
            r.data[i * nq + j] = data[p[i] * m + q[j]];
    return r;
}

dMatrix dMatrix::operator+(const dMatrix& a) const {
    if (n != a.n || m != a.m) dDebug(d_ERR_UNKNOWN, "matrix +, mismatched sizes");
    dMatrix r;
    // Left unfilled by allocate, since the loop writes every element.
    r.allocate(n, m);
    for (int i = 0; i < n * m; ++i)
        r.data[i] = data[i] + a.data[i];
    return r;
}

dMatrix dMatrix::operator-(const dMatrix& a) const {
    if (n != a.n || m != a.m) dDebug(d_ERR_UNKNOWN, "matrix -, mismatched sizes");
    dMatrix r;
    r.allocate(n, m);
    for (int i = 0; i < n * m; ++i)
        r.data[i] = data[i] - a.data[i];
    return r;
}

dMatrix dMatrix::operator-() const {
    dMatrix r;
    r.allocate(n, m);
    for (int i = 0; i < n * m; ++i)
        r.data[i] = -data[i];
    return r;
}

dMatrix dMatrix::operator*(const dMatrix& a) const {
    if (m != a.n) dDebug(d_ERR_UNKNOWN, "matrix *, mismatched sizes");
    dMatrix r;
    r.allocate(n, a.m);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < a.m; ++j) {
            // Summed in a local and stored in a separate result, so a matrix can be multiplied by
            // itself.
            dReal sum = 0;
            for (int k = 0; k < m; ++k)
                sum += data[i * m + k] * a.data[k * a.m + j];
            r.data[i * a.m + j] = sum;
        }
    return r;
}

dMatrix& dMatrix::operator+=(const dMatrix& a) {
    if (n != a.n || m != a.m) dDebug(d_ERR_UNKNOWN, "matrix +=, mismatched sizes");
    for (int i = 0; i < n * m; ++i)
        data[i] += a.data[i];
    return *this;
}

dMatrix& dMatrix::operator-=(const dMatrix& a) {
    if (n != a.n || m != a.m) dDebug(d_ERR_UNKNOWN, "matrix -=, mismatched sizes");
    for (int i = 0; i < n * m; ++i)
        data[i] -= a.data[i];
    return *this;
}

void dMatrix::clearUpperTriangle() {
    if (n != m) dDebug(d_ERR_UNKNOWN, "clearUpperTriangle() only works on square matrices");
    // Starts right of the diagonal, which is kept.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < m; ++j)
            data[i * m + j] = 0;
}

void dMatrix::clearLowerTriangle() {
    if (n != m) dDebug(d_ERR_UNKNOWN, "clearLowerTriangle() only works on square matrices");
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            data[i * m + j] = 0;
}

void dMatrix::makeRandom(dReal range) {
    // Filled as one flat vector because the rows have no padding between them.
    if (data) dMakeRandomVector(data, n * m, range);
}

// The format is applied to each element alone, so it must consume one floating-point value and
// carry its own spacing.
void dMatrix::print(const char* fmt, FILE* f) const {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j)
            std::fprintf(f, fmt, data[i * m + j]);
        std::fprintf(f, "\n");
    }
}

dReal dMatrix::maxDifference(const dMatrix& a) const {
    if (n != a.n || m != a.m) dDebug(d_ERR_UNKNOWN, "maxDifference(), mismatched sizes");
    // Starting from zero makes two empty matrices differ by 0.
    dReal max = 0;
    for (int i = 0; i < n * m; ++i) {
        const dReal diff = std::fabs(data[i] - a.data[i]);
        if (diff > max) max = diff;
    }
    return max;
}

// ---------------------------------------------------------------------------
// dMatrixComparison

dMatrixComparison::dMatrixComparison() : afterfirst(0), index(0) {}

dMatrixComparison::~dMatrixComparison() {
    reset();
}

// Records a copy of each matrix until end() is called, then compares each call with the recorded
// entry at index. Replay must therefore repeat the same order, names and shapes.
dReal dMatrixComparison::nextMatrix(const dReal* A, int n, int m, int lower_tri, const char* name,
                                    ...) {
    if (!A || n < 1 || m < 1 || !name) dDebug(d_ERR_UNKNOWN, "bad args to nextMatrix");

    // The formatted length is known even when it does not fit, so an overlong
    // name is refused without writing past the buffer.
    char buf[sizeof(dMatInfo::name)];
    va_list ap;
    va_start(ap, name);
    const int len = std::vsnprintf(buf, sizeof(buf), name, ap);
    // Closed before the length check, whose report leaves the function.
    va_end(ap);
    if (len < 0 || len >= int(sizeof(buf))) dDebug(d_ERR_UNKNOWN, "name too long");

    if (afterfirst == 0) {
        dMatInfo* mi = static_cast<dMatInfo*>(dAlloc(sizeof(dMatInfo)));
        mi->n = n;
        mi->m = m;
        std::memcpy(mi->name, buf, std::size_t(len) + 1);
        // The copy spans whole padded rows, so A must supply n * dPAD(m) values. The size is
        // stored because reset() needs it to free the block.
        mi->size = int(bytesOf(n, dPAD(m)));
        mi->data = static_cast<dReal*>(dAlloc(std::size_t(mi->size)));
        std::memcpy(mi->data, A, std::size_t(mi->size));
        mat.push(mi);
        return 0;
    }

    // The triangular comparison takes a single dimension, n.
    if (lower_tri && n != m)
        dDebug(d_ERR_UNKNOWN, "dMatrixComparison, lower triangular matrix must be square");
    // After a complete replay index equals the recorded count, so one more call is reported here.
    if (index >= mat.size()) dDebug(d_ERR_UNKNOWN, "dMatrixComparison, too many matrices");
    const dMatInfo* mp = mat[index];
    if (std::strcmp(mp->name, buf) != 0)
        dDebug(d_ERR_UNKNOWN, "dMatrixComparison, name mismatch (\"%s\" and \"%s\")", mp->name,
               buf);
    // Shapes must agree before the values are compared, as both arrays are then read using the new
    // call's dimensions.
    if (mp->n != n || mp->m != m)
        dDebug(d_ERR_UNKNOWN, "dMatrixComparison, size mismatch (%dx%d and %dx%d)", mp->n, mp->m, n,
               m);
    const dReal error =
        lower_tri ? dMaxDifferenceLowerTriangle(A, mp->data, n) : dMaxDifference(A, mp->data, n, m);
    if (error > 1e-9)
        dDebug(d_ERR_UNKNOWN,
               "dMatrixComparison, matrix error (size=%dx%d, name=\"%s\", error=%.4e)", n, m, buf,
               error);
    // Advances only after a match. A report caught by the caller leaves index on the entry that
    // differed, until end() rewinds it.
    ++index;
    return error;
}

// Switches from recording to comparing and rewinds to the first entry. Later calls only rewind, so
// one recording can be replayed many times, as the self-test does.
void dMatrixComparison::end() {
    if (mat.size() < 1) dDebug(d_ERR_UNKNOWN, "no matrices in sequence");
    afterfirst = 1;
    index = 0;
}

void dMatrixComparison::reset() {
    for (int i = 0; i < mat.size(); ++i) {
        dMatInfo* mi = mat[i];
        dFree(mi->data, std::size_t(mi->size));
        dFree(mi, sizeof(dMatInfo));
    }
    // Drops the freed pointers, so the destructor's own reset() does not free them again. Clearing
    // afterfirst then returns the object to recording.
    mat.setSize(0);
    afterfirst = 0;
    index = 0;
}

void dMatrixComparison::dump() const {
    // Lists entries in recorded order, the order a replay must follow, without moving index.
    for (int i = 0; i < mat.size(); ++i)
        std::printf("%d: %s (%dx%d)\n", i, mat[i]->name, mat[i]->n, mat[i]->m);
}
