/* Zarvo: dense matrix kernels, Cholesky and LDL^T factorizations, and the
 * mixed LCP solver.
 *
 * Storage: an n x m matrix is row-major with a row stride of dPAD(m)
 * (m itself for m <= 1, otherwise m rounded up to a multiple of 4), unless a
 * function takes the stride as an argument. LDL^T factors keep the unit lower
 * triangle L in the strictly lower part of the array and the diagonal as its
 * reciprocals d[i] = 1 / D[i]. */
#ifndef ZARVO_MATRIX_H
#define ZARVO_MATRIX_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* a[0..n-1] = 0. */
ZARVO_API void dSetZero(dReal* a, int n);
/* a[0..n-1] = value. */
ZARVO_API void dSetValue(dReal* a, int n, dReal value);
/* a[i] *= d[i] for i < n. */
ZARVO_API void dVectorScale(dReal* a, const dReal* d, int n);
/* The dot product of a[0..n-1] and b[0..n-1]; 0 for n <= 0. */
ZARVO_API dReal dDot(const dReal* a, const dReal* b, int n);

/* A (p x r) = B (p x q) * C (q x r). */
ZARVO_API void dMultiply0(dReal* A, const dReal* B, const dReal* C, int p, int q, int r);
/* A (p x r) = B^T * C, with B stored q x p and C stored q x r. */
ZARVO_API void dMultiply1(dReal* A, const dReal* B, const dReal* C, int p, int q, int r);
/* A (p x r) = B * C^T, with B stored p x q and C stored r x q. */
ZARVO_API void dMultiply2(dReal* A, const dReal* B, const dReal* C, int p, int q, int r);

/* In place A = L * L^T from the lower triangle of A (the upper triangle is
 * neither read nor written). Returns 0 when A is not positive definite, in
 * which case A is left partly overwritten. */
ZARVO_API int dFactorCholesky(dReal* A, int n);
/* Solves L * L^T * x = b for a Cholesky factor L; x replaces b. */
ZARVO_API void dSolveCholesky(const dReal* L, dReal* b, int n);
/* Ainv = A^-1 for a symmetric positive definite A. Returns 0 (and leaves
 * Ainv untouched) when A is not positive definite. */
ZARVO_API int dInvertPDMatrix(const dReal* A, dReal* Ainv, int n);
/* 1 when A is positive definite, else 0. A is not modified. */
ZARVO_API int dIsPositiveDefinite(const dReal* A, int n);

/* In place A = L * D * L^T from the lower triangle of A; d receives 1/D.
 * No pivoting: A must be symmetric positive definite. */
ZARVO_API void dFactorLDLT(dReal* A, dReal* d, int n, int nskip1);
/* Solves L * x = B for a unit lower triangular L; x replaces B. */
ZARVO_API void dSolveL1(const dReal* L, dReal* B, int n, int lskip1);
/* Solves L^T * x = B for a unit lower triangular L; x replaces B. */
ZARVO_API void dSolveL1T(const dReal* L, dReal* B, int n, int lskip1);
/* Solves L * D * L^T * x = b from a factorization by dFactorLDLT. */
ZARVO_API void dSolveLDLT(const dReal* L, const dReal* d, dReal* b, int n, int nskip);

/* Given the factorization L, d of an n x n matrix M, overwrites rows and
 * columns 1..n-1 of it with those of the factorization of M + T, where T is
 * zero except for its first row and column: T[0][0] = a[0] and
 * T[0][j] = T[j][0] = a[j]. Row and column 0 of the factor are left as they
 * were; callers use this to discard index 0. */
ZARVO_API void dLDLTAddTL(dReal* L, dReal* d, const dReal* a, int n, int nskip);
/* L, d factor the n2 x n2 matrix with entries A[p[i]][p[j]] (A symmetric
 * n1 x n1, given as row pointers, lower triangle read). Updates L and d to
 * factor the same matrix without row and column r. */
ZARVO_API void dLDLTRemove(dReal** A, const int* p, dReal* L, dReal* d, int n1, int n2, int r,
                           int nskip);
/* Removes row r and column r of the n x n matrix A in place, keeping the
 * stride. */
ZARVO_API void dRemoveRowCol(dReal* A, int n, int nskip, int r);

/* Mixed LCP with box bounds and friction coupling: find x and w with
 * A*x = b + w and, for each i, lo[i] <= x[i] <= hi[i] with either w[i] = 0
 * strictly inside the bounds, w[i] >= 0 at lo[i] or w[i] <= 0 at hi[i].
 * A is n x n with stride dPAD(n); only its lower triangle is read. The
 * first nub variables are unbounded. Where findex[i] >= 0, hi[i] is a
 * coefficient and the bounds used are -|hi[i] * x[findex[i]]| and
 * +|hi[i] * x[findex[i]]|. findex may be null. A, b, lo, hi and findex are
 * work space: they are permuted and partly overwritten. x and w receive the
 * solution in the caller's order. */
ZARVO_API void dSolveLCP(int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub, dReal* lo,
                         dReal* hi, int* findex);
/* The plain complementarity problem: x >= 0, w >= 0, x . w = 0. nub must be
 * 0; lo and hi are ignored. */
ZARVO_API void dSolveLCPBasic(int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub, dReal* lo,
                              dReal* hi);

ZARVO_END_C

#endif
