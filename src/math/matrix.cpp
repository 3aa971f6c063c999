// Dense matrix kernels: products, Cholesky and LDL^T factorizations, their
// solves and the two factorization updates the LCP solver relies on.
//
// The LDL^T factorization and the triangular solves are the inner loops of
// the direct stepper, so they are blocked: each element of L loaded in an
// inner loop serves two (factorization) or four (solves) rows at once.
#include "math/matrix.h"

#include <cmath>
#include <cstring>

#include <zarvo/memory.h>

#include "core/check.h"

namespace {

const dReal kSqrtHalf = 0.7071067811865476;

// Work memory for the public kernels that have no caller scratch: a small
// fixed buffer on the stack, the heap beyond it, so stack use stays bounded
// whatever the matrix size.
template <size_t N> class WorkBuffer {
  public:
    explicit WorkBuffer(size_t count) : count_(count) {
        if (count <= N) {
            p_ = local_;
        } else {
            p_ = static_cast<dReal*>(dAlloc(count * sizeof(dReal)));
            ZARVO_IASSERT(p_ != nullptr);
        }
    }
    ~WorkBuffer() {
        if (p_ != local_) dFree(p_, count_ * sizeof(dReal));
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    dReal* get() { return p_; }

  private:
    alignas(16) dReal local_[N];
    dReal* p_;
    size_t count_;
};

inline size_t at(int row, int skip) {
    return static_cast<size_t>(row) * static_cast<size_t>(skip);
}

// Cholesky factorization in place; recip receives 1 / L[i][i]. A pivot that
// is not strictly positive (NaN included) means the matrix is not positive
// definite.
int factorCholesky(dReal* A, int n, dReal* recip) {
    const int nskip = dPAD(n);
    for (int i = 0; i < n; ++i) {
        dReal* ai = A + at(i, nskip);
        for (int j = 0; j < i; ++j) {
            const dReal* aj = A + at(j, nskip);
            dReal sum = ai[j];
            for (int k = 0; k < j; ++k)
                sum -= ai[k] * aj[k];
            ai[j] = sum * recip[j];
        }
        dReal sum = ai[i];
        for (int k = 0; k < i; ++k)
            sum -= ai[k] * ai[k];
        if (!(sum > 0)) return 0;
        ai[i] = std::sqrt(sum);
        recip[i] = 1 / ai[i];
    }
    return 1;
}

// Solves L * L^T * x = b in place; y holds n values of work.
void solveCholesky(const dReal* L, dReal* b, int n, dReal* y) {
    const int nskip = dPAD(n);
    for (int i = 0; i < n; ++i) {
        const dReal* li = L + at(i, nskip);
        dReal sum = 0;
        for (int k = 0; k < i; ++k)
            sum += li[k] * y[k];
        y[i] = (b[i] - sum) / li[i];
    }
    for (int i = n - 1; i >= 0; --i) {
        dReal sum = 0;
        for (int k = i + 1; k < n; ++k)
            sum += L[at(k, nskip) + i] * b[k];
        b[i] = (y[i] - sum) / L[at(i, nskip) + i];
    }
}

// Copies the lower triangle (diagonal included) of an n x n matrix.
void copyLower(dReal* dst, const dReal* src, int n, int nskip) {
    for (int i = 0; i < n; ++i)
        std::memcpy(dst + at(i, nskip), src + at(i, nskip), (i + 1) * sizeof(dReal));
}

void removeRowCol(dReal* A, int n, int nskip, int r, bool lowerOnly) {
    if (r >= n - 1) return;
    if (lowerOnly) {
        // New row i (i >= r) is old row i + 1 without column r; only its
        // strictly lower part, columns 0 .. i - 1, is kept.
        for (int i = r; i < n - 1; ++i) {
            dReal* dst = A + at(i, nskip);
            const dReal* src = A + at(i + 1, nskip);
            if (r > 0) std::memcpy(dst, src, r * sizeof(dReal));
            if (i > r) std::memcpy(dst + r, src + r + 1, (i - r) * sizeof(dReal));
        }
        return;
    }
    const size_t tail = static_cast<size_t>(n - r - 1) * sizeof(dReal);
    for (int i = 0; i < r; ++i)
        std::memmove(A + at(i, nskip) + r, A + at(i, nskip) + r + 1, tail);
    for (int i = r; i < n - 1; ++i) {
        dReal* dst = A + at(i, nskip);
        const dReal* src = A + at(i + 1, nskip);
        if (r > 0) std::memcpy(dst, src, r * sizeof(dReal));
        std::memcpy(dst + r, src + r + 1, tail);
    }
}

} // namespace

namespace zarvo {

// Two simultaneous rank-one modifications, +u*u^T and -v*v^T, whose sum is
// the top-left row/column change T (see the public declaration).
void ldltAddTL(dReal* L, dReal* d, const dReal* a, int n, int nskip, dReal* work) {
    if (n < 2) return;
    dReal* W1 = work;
    dReal* W2 = work + n;
    W1[0] = W2[0] = 0;
    for (int j = 1; j < n; ++j)
        W1[j] = W2[j] = a[j] * kSqrtHalf;
    const dReal W11 = (dReal(0.5) * a[0] + 1) * kSqrtHalf;
    const dReal W21 = (dReal(0.5) * a[0] - 1) * kSqrtHalf;

    dReal alpha1, alpha2;
    {
        dReal dee = d[0];
        const dReal alpha1new = 1 + (W11 * W11) * dee;
        dee /= alpha1new;
        const dReal gamma1 = W11 * dee;
        alpha2 = 1 - (W21 * W21) * dee;
        alpha1 = alpha1new;
        const dReal k1 = 1 - W21 * gamma1;
        const dReal k2 = W21 * gamma1 * W11 - W21;
        for (int p = 1; p < n; ++p) {
            const dReal ell = L[at(p, nskip)];
            const dReal Wp = W1[p];
            W1[p] = Wp - W11 * ell;
            W2[p] = k1 * Wp + k2 * ell;
        }
    }

    for (int j = 1; j < n; ++j) {
        const dReal w1j = W1[j], w2j = W2[j];
        const dReal dee = d[j];
        const dReal alpha1new = alpha1 + (w1j * w1j) * dee;
        const dReal d1 = dee / alpha1new;
        const dReal gamma1 = w1j * d1;
        const dReal d2 = d1 * alpha1;
        const dReal alpha2new = alpha2 - (w2j * w2j) * d2;
        const dReal d3 = d2 / alpha2new;
        const dReal gamma2 = w2j * d3;
        d[j] = d3 * alpha2;
        dReal* lcol = L + j;
        for (int p = j + 1; p < n; ++p) {
            dReal ell = lcol[at(p, nskip)];
            const dReal w1p = W1[p] - w1j * ell;
            W1[p] = w1p;
            ell += gamma1 * w1p;
            const dReal w2p = W2[p] - w2j * ell;
            W2[p] = w2p;
            ell -= gamma2 * w2p;
            lcol[at(p, nskip)] = ell;
        }
        alpha1 = alpha1new;
        alpha2 = alpha2new;
    }
}

void ldltRemove(dReal** A, const int* p, dReal* L, dReal* d, int n1, int n2, int r, int nskip,
                dReal* work, bool lowerOnly) {
    (void)n1;
    if (r == n2 - 1) return;
    // Entry (x, y) of the symmetric matrix from its lower triangle.
    auto sym = [A](int x, int y) { return x > y ? A[x][y] : A[y][x]; };
    dReal* t = work;
    if (r == 0) {
        for (int i = 0; i < n2; ++i)
            t[i] = -sym(p[i], p[0]);
        t[0] += 1;
        ldltAddTL(L, d, t, n2, nskip, work + n2);
    } else {
        // The trailing block carries index r's part of the factorization:
        // turning its first row and column into the identity's leaves the
        // factorization of the matrix without r once the row is closed up.
        dReal* s = work + n2;
        const dReal* lr = L + at(r, nskip);
        for (int j = 0; j < r; ++j)
            s[j] = lr[j] / d[j];
        for (int i = 0; i < n2 - r; ++i)
            t[i] = dDot(L + at(r + i, nskip), s, r) - sym(p[r + i], p[r]);
        t[0] += 1;
        ldltAddTL(L + at(r, nskip) + r, d + r, t, n2 - r, nskip, work + 2 * n2);
    }
    removeRowCol(L, n2, nskip, r, lowerOnly);
    for (int i = r; i < n2 - 1; ++i)
        d[i] = d[i + 1];
}

} // namespace zarvo

void dSetZero(dReal* a, int n) {
    ZARVO_ARG(a && n >= 0);
    for (int i = 0; i < n; ++i)
        a[i] = 0;
}

void dSetValue(dReal* a, int n, dReal value) {
    ZARVO_ARG(a && n >= 0);
    for (int i = 0; i < n; ++i)
        a[i] = value;
}

void dVectorScale(dReal* a, const dReal* d, int n) {
    ZARVO_ARG(a && d && n >= 0);
    for (int i = 0; i < n; ++i)
        a[i] *= d[i];
}

// Accumulated strictly from index 0 upwards, so results do not depend on how
// the caller splits a vector.
dReal dDot(const dReal* a, const dReal* b, int n) {
    dReal sum = 0;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void dMultiply0(dReal* A, const dReal* B, const dReal* C, int p, int q, int r) {
    ZARVO_ARG(A && B && C && p > 0 && q > 0 && r > 0);
    const int qskip = dPAD(q), rskip = dPAD(r);
    for (int i = 0; i < p; ++i) {
        dReal* ai = A + at(i, rskip);
        const dReal* bi = B + at(i, qskip);
        for (int j = 0; j < r; ++j)
            ai[j] = 0;
        for (int k = 0; k < q; ++k) {
            const dReal bik = bi[k];
            const dReal* ck = C + at(k, rskip);
            for (int j = 0; j < r; ++j)
                ai[j] += bik * ck[j];
        }
    }
}

void dMultiply1(dReal* A, const dReal* B, const dReal* C, int p, int q, int r) {
    ZARVO_ARG(A && B && C && p > 0 && q > 0 && r > 0);
    const int pskip = dPAD(p), rskip = dPAD(r);
    for (int i = 0; i < p; ++i) {
        dReal* ai = A + at(i, rskip);
        for (int j = 0; j < r; ++j)
            ai[j] = 0;
        for (int k = 0; k < q; ++k) {
            const dReal bki = B[at(k, pskip) + i];
            const dReal* ck = C + at(k, rskip);
            for (int j = 0; j < r; ++j)
                ai[j] += bki * ck[j];
        }
    }
}

void dMultiply2(dReal* A, const dReal* B, const dReal* C, int p, int q, int r) {
    ZARVO_ARG(A && B && C && p > 0 && q > 0 && r > 0);
    const int qskip = dPAD(q), rskip = dPAD(r);
    for (int i = 0; i < p; ++i) {
        const dReal* bi = B + at(i, qskip);
        dReal* ai = A + at(i, rskip);
        for (int j = 0; j < r; ++j) {
            const dReal* cj = C + at(j, qskip);
            dReal sum = 0;
            for (int k = 0; k < q; ++k)
                sum += bi[k] * cj[k];
            ai[j] = sum;
        }
    }
}

int dFactorCholesky(dReal* A, int n) {
    ZARVO_ARG(A && n > 0);
    WorkBuffer<64> recip(n);
    return factorCholesky(A, n, recip.get());
}

void dSolveCholesky(const dReal* L, dReal* b, int n) {
    ZARVO_ARG(L && b && n > 0);
    WorkBuffer<64> y(n);
    solveCholesky(L, b, n, y.get());
}

int dInvertPDMatrix(const dReal* A, dReal* Ainv, int n) {
    ZARVO_ARG(A && Ainv && n > 0);
    const int nskip = dPAD(n);
    WorkBuffer<16 * 16 + 2 * 16> work(at(n, nskip) + 2 * static_cast<size_t>(n));
    dReal* L = work.get();
    dReal* x = L + at(n, nskip);
    dReal* aux = x + n;
    copyLower(L, A, n, nskip);
    if (!factorCholesky(L, n, aux)) return 0;
    for (size_t k = 0; k < at(n, nskip); ++k)
        Ainv[k] = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            x[j] = 0;
        x[i] = 1;
        solveCholesky(L, x, n, aux);
        for (int j = 0; j < n; ++j)
            Ainv[at(j, nskip) + i] = x[j];
    }
    return 1;
}

int dIsPositiveDefinite(const dReal* A, int n) {
    ZARVO_ARG(A && n > 0);
    const int nskip = dPAD(n);
    WorkBuffer<16 * 16 + 16> work(at(n, nskip) + static_cast<size_t>(n));
    dReal* copy = work.get();
    copyLower(copy, A, n, nskip);
    return factorCholesky(copy, n, copy + at(n, nskip));
}

// Rows are factored two at a time: the forward solve of both new rows against
// the rows already factored shares every load of L, and the previous rows
// are themselves taken in pairs (a 2 x 2 unit block per step).
void dFactorLDLT(dReal* A, dReal* d, int n, int nskip) {
    if (n < 1) return;
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        dReal* r1 = A + at(k, nskip);
        dReal* r2 = r1 + nskip;
        for (int j = 0; j < k; j += 2) {
            const dReal* l1 = A + at(j, nskip);
            const dReal* l2 = l1 + nskip;
            dReal p11 = 0, p12 = 0, p21 = 0, p22 = 0;
            for (int m = 0; m < j; ++m) {
                const dReal z1 = r1[m], z2 = r2[m];
                const dReal a = l1[m], b = l2[m];
                p11 += a * z1;
                p12 += a * z2;
                p21 += b * z1;
                p22 += b * z2;
            }
            const dReal z1j = r1[j] - p11;
            const dReal z2j = r2[j] - p12;
            r1[j] = z1j;
            r2[j] = z2j;
            const dReal lj = l2[j];
            r1[j + 1] -= p21 + lj * z1j;
            r2[j + 1] -= p22 + lj * z2j;
        }
        dReal S1 = 0, S12 = 0, S2 = 0;
        for (int j = 0; j < k; ++j) {
            const dReal z1 = r1[j], z2 = r2[j], dj = d[j];
            const dReal q1 = z1 * dj, q2 = z2 * dj;
            r1[j] = q1;
            r2[j] = q2;
            S1 += q1 * z1;
            S12 += q1 * z2;
            S2 += q2 * z2;
        }
        const dReal dk = 1 / (r1[k] - S1);
        d[k] = dk;
        const dReal t = r2[k] - S12;
        r2[k] = t * dk;
        d[k + 1] = 1 / (r2[k + 1] - S2 - t * t * dk);
    }
    if (k < n) {
        dReal* r = A + at(k, nskip);
        for (int j = 0; j < k; j += 2) {
            const dReal* l1 = A + at(j, nskip);
            const dReal* l2 = l1 + nskip;
            dReal p1 = 0, p2 = 0;
            for (int m = 0; m < j; ++m) {
                const dReal z = r[m];
                p1 += l1[m] * z;
                p2 += l2[m] * z;
            }
            const dReal zj = r[j] - p1;
            r[j] = zj;
            r[j + 1] -= p2 + l2[j] * zj;
        }
        dReal S = 0;
        for (int j = 0; j < k; ++j) {
            const dReal z = r[j];
            const dReal q = z * d[j];
            r[j] = q;
            S += q * z;
        }
        d[k] = 1 / (r[k] - S);
    }
}

// Four rows per block: the dot products of the four rows with the part of x
// already solved share the loads of x; the 4 x 4 unit block is then applied
// by substitution.
void dSolveL1(const dReal* L, dReal* B, int n, int lskip) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const dReal* l0 = L + at(i, lskip);
        const dReal* l1 = l0 + lskip;
        const dReal* l2 = l1 + lskip;
        const dReal* l3 = l2 + lskip;
        dReal s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int m = 0; m < i; ++m) {
            const dReal x = B[m];
            s0 += l0[m] * x;
            s1 += l1[m] * x;
            s2 += l2[m] * x;
            s3 += l3[m] * x;
        }
        const dReal x0 = B[i] - s0;
        const dReal x1 = B[i + 1] - s1 - l1[i] * x0;
        const dReal x2 = B[i + 2] - s2 - l2[i] * x0 - l2[i + 1] * x1;
        const dReal x3 = B[i + 3] - s3 - l3[i] * x0 - l3[i + 1] * x1 - l3[i + 2] * x2;
        B[i] = x0;
        B[i + 1] = x1;
        B[i + 2] = x2;
        B[i + 3] = x3;
    }
    for (; i < n; ++i) {
        const dReal* li = L + at(i, lskip);
        dReal s = 0;
        for (int m = 0; m < i; ++m)
            s += li[m] * B[m];
        B[i] -= s;
    }
}

// From the bottom up, four rows per block: row k of L holds the four
// coefficients of a block side by side, so each already-solved x[k] is
// combined with one contiguous load.
void dSolveL1T(const dReal* L, dReal* B, int n, int lskip) {
    int i = n;
    for (; i >= 4; i -= 4) {
        const int i0 = i - 4;
        dReal s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int k = i; k < n; ++k) {
            const dReal* lk = L + at(k, lskip) + i0;
            const dReal x = B[k];
            s0 += lk[0] * x;
            s1 += lk[1] * x;
            s2 += lk[2] * x;
            s3 += lk[3] * x;
        }
        const dReal* l1 = L + at(i0 + 1, lskip) + i0;
        const dReal* l2 = L + at(i0 + 2, lskip) + i0;
        const dReal* l3 = L + at(i0 + 3, lskip) + i0;
        const dReal x3 = B[i0 + 3] - s3;
        const dReal x2 = B[i0 + 2] - s2 - l3[2] * x3;
        const dReal x1 = B[i0 + 1] - s1 - l2[1] * x2 - l3[1] * x3;
        const dReal x0 = B[i0] - s0 - l1[0] * x1 - l2[0] * x2 - l3[0] * x3;
        B[i0] = x0;
        B[i0 + 1] = x1;
        B[i0 + 2] = x2;
        B[i0 + 3] = x3;
    }
    for (int r = i - 1; r >= 0; --r) {
        dReal s = 0;
        for (int k = r + 1; k < n; ++k)
            s += L[at(k, lskip) + r] * B[k];
        B[r] -= s;
    }
}

void dSolveLDLT(const dReal* L, const dReal* d, dReal* b, int n, int nskip) {
    ZARVO_ARG(L && d && b && n > 0 && nskip >= n);
    dSolveL1(L, b, n, nskip);
    dVectorScale(b, d, n);
    dSolveL1T(L, b, n, nskip);
}

void dLDLTAddTL(dReal* L, dReal* d, const dReal* a, int n, int nskip) {
    ZARVO_ARG(L && d && a && n > 0 && nskip >= n);
    if (n < 2) return;
    WorkBuffer<128> work(2 * static_cast<size_t>(n));
    zarvo::ldltAddTL(L, d, a, n, nskip, work.get());
}

void dLDLTRemove(dReal** A, const int* p, dReal* L, dReal* d, int n1, int n2, int r, int nskip) {
    ZARVO_ARG(A && p && L && d && n1 > 0 && n2 > 0 && r >= 0 && r < n2 && n1 >= n2 && nskip >= n1);
    for (int i = 0; i < n2; ++i)
        ZARVO_IASSERT(p[i] >= 0 && p[i] < n1);
    if (r == n2 - 1) return;
    WorkBuffer<256> work(4 * static_cast<size_t>(n2));
    zarvo::ldltRemove(A, p, L, d, n1, n2, r, nskip, work.get(), false);
}

void dRemoveRowCol(dReal* A, int n, int nskip, int r) {
    ZARVO_ARG(A && n > 0 && nskip >= n && r >= 0 && r < n);
    removeRowCol(A, n, nskip, r, false);
}
