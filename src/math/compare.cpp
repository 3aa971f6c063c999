// Matrix comparison and printing: the flat helpers that tests, the matrix
// sequence recorder and the self-tests use to check numerical results.
#include <zarvo/timer.h>

#include <cmath>
#include <cstdio>
#include <zarvo/matrix.h>

#include "core/check.h"

// Zeroes only the entries strictly above the diagonal; the diagonal, the lower triangle and any
// padding past column n keep their values.
void dClearUpperTriangle(dReal* A, int n) {
    ZARVO_ARG(n >= 0 && (A || n == 0));
    const int skip = dPAD(n);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            A[i * skip + j] = 0;
}

dReal dMaxDifference(const dReal* A, const dReal* B, int n, int m) {
    ZARVO_ARG(n >= 0 && m >= 0 && ((A && B) || n == 0 || m == 0));
    // The row stride comes from the column count m, not n, and both matrices must use it; padding
    // entries are not compared.
    const int skip = dPAD(m);
    dReal max = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const dReal diff = std::fabs(A[i * skip + j] - B[i * skip + j]);
            if (diff > max) max = diff;
        }
    return max;
}

// Reads only entries with j <= i, so the upper triangles may differ freely: n = 3 compares 6
// pairs. An empty matrix gives 0.
dReal dMaxDifferenceLowerTriangle(const dReal* A, const dReal* B, int n) {
    ZARVO_ARG(n >= 0 && ((A && B) || n == 0));
    const int skip = dPAD(n);
    dReal max = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            const dReal diff = std::fabs(A[i * skip + j] - B[i * skip + j]);
            if (diff > max) max = diff;
        }
    return max;
}

// Each value goes through fmt by itself with no separator added, so fmt must take one
// floating-point argument and supply its own spacing.
void dPrintMatrix(const dReal* A, int n, int m, const char* fmt, FILE* f) {
    ZARVO_ARG(n >= 0 && m >= 0 && (A || n == 0 || m == 0) && fmt && f);
    const int skip = dPAD(m);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j)
            std::fprintf(f, fmt, A[i * skip + j]);
        std::fprintf(f, "\n");
    }
}
