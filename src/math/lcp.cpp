// Dantzig-style pivoting solver for the mixed LCP with box bounds and
// friction coupling.
//
// The variables are kept permuted so that positions 0 .. nC-1 hold the
// clamped set C (w = 0, x free between its bounds), positions nC .. nC+nN-1
// hold the set N (x at a bound, w of the matching sign), and the rest are not
// yet processed. Variables are added one at a time; each is driven along the
// direction that brings its w to zero while the clamped variables follow so
// that theirs stay zero, and the drive stops at the first event (the driven
// variable finishes, reaches a bound, an N member's w reaches zero, or a C
// member reaches a bound). An LDL^T factorization of A_CC is kept up to date
// one row at a time, never recomputed.
//
// All working memory comes from a dxLCPScratch: the factor alone is
// n * dPAD(n) values, far too much for the stack on large islands.
#include "math/lcp.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <zarvo/matrix.h>
#include <zarvo/memory.h>

#include "core/check.h"
#include "math/matrix.h"

namespace {

// A bound counts as finite when it lies within the range of finite values;
// the unbounded sides are the infinities.
inline bool finiteBound(dReal v) {
    return v >= -DBL_MAX && v <= DBL_MAX;
}

inline size_t roundUp(size_t bytes) {
    return (bytes + 63) & ~size_t(63);
}

// Where each work array lives inside the scratch block.
struct Layout {
    size_t L, d, delta_x, delta_w, Dell, ell, tmp, aux, swapRow, removeWork;
    size_t Arows, p, C, state;
    size_t total;

    explicit Layout(int n) {
        const size_t nn = static_cast<size_t>(n);
        const size_t nskip = static_cast<size_t>(dPAD(n));
        const size_t vec = nn * sizeof(dReal);
        size_t at = 0;
        // Offsets are multiples of 64 bytes: every array keeps the alignment
        // of the block itself.
        auto take = [&at](size_t bytes) {
            const size_t here = at;
            at += roundUp(bytes);
            return here;
        };
        L = take(nn * nskip * sizeof(dReal));
        d = take(vec);
        delta_x = take(vec);
        delta_w = take(vec);
        Dell = take(vec);
        ell = take(vec);
        tmp = take(vec);
        aux = take(vec);
        swapRow = take(nskip * sizeof(dReal));
        removeWork = take(4 * vec);
        Arows = take(nn * sizeof(dReal*));
        p = take(nn * sizeof(int));
        C = take(nn * sizeof(int));
        state = take(nn * sizeof(int));
        total = at;
    }
};

// The work arrays of one solve, carved out of the scratch block.
struct Work {
    dReal *L, *d, *delta_x, *delta_w, *Dell, *ell, *tmp, *aux, *swapRow, *removeWork;
    dReal** Arows;
    int *p, *C, *state;

    Work(void* block, int n) {
        const Layout lay(n);
        char* base = static_cast<char*>(block);
        L = reinterpret_cast<dReal*>(base + lay.L);
        d = reinterpret_cast<dReal*>(base + lay.d);
        delta_x = reinterpret_cast<dReal*>(base + lay.delta_x);
        delta_w = reinterpret_cast<dReal*>(base + lay.delta_w);
        Dell = reinterpret_cast<dReal*>(base + lay.Dell);
        ell = reinterpret_cast<dReal*>(base + lay.ell);
        tmp = reinterpret_cast<dReal*>(base + lay.tmp);
        aux = reinterpret_cast<dReal*>(base + lay.aux);
        swapRow = reinterpret_cast<dReal*>(base + lay.swapRow);
        removeWork = reinterpret_cast<dReal*>(base + lay.removeWork);
        Arows = reinterpret_cast<dReal**>(base + lay.Arows);
        p = reinterpret_cast<int*>(base + lay.p);
        C = reinterpret_cast<int*>(base + lay.C);
        state = reinterpret_cast<int*>(base + lay.state);
    }
};

// Exchanges rows and columns i1 < i2 of the symmetric matrix whose lower
// triangle is held through the row pointers A, keeping that triangle valid.
// Entries of row i1 right of its diagonal serve as a staging area, since that
// storage becomes row i2. The fast form exchanges the row pointers, the slow
// form the row contents (through rowScratch).
void swapRowsAndCols(dReal** A, int n, int i1, int i2, int nskip, bool fastRowSwap,
                     dReal* rowScratch) {
    ZARVO_ARG(A && n > 0 && i1 >= 0 && i2 >= 0 && i1 < n && i2 < n && nskip >= n && i1 < i2);
    dReal* A_i1 = A[i1];
    dReal* A_i2 = A[i2];
    for (int k = i1 + 1; k < i2; ++k) {
        dReal* A_k_i1 = A[k] + i1;
        A_i1[k] = *A_k_i1;
        *A_k_i1 = A_i2[k];
    }
    A_i1[i2] = A_i1[i1];
    A_i1[i1] = A_i2[i1];
    A_i2[i1] = A_i2[i2];
    if (fastRowSwap) {
        A[i1] = A_i2;
        A[i2] = A_i1;
    } else {
        const size_t bytes = static_cast<size_t>(n) * sizeof(dReal);
        std::memcpy(rowScratch, A_i1, bytes);
        std::memcpy(A_i1, A_i2, bytes);
        std::memcpy(A_i2, rowScratch, bytes);
    }
    for (int k = i2 + 1; k < n; ++k) {
        dReal* A_k = A[k];
        const dReal t = A_k[i1];
        A_k[i1] = A_k[i2];
        A_k[i2] = t;
    }
}

template <typename T> inline void swapEntries(T* v, int i1, int i2) {
    const T t = v[i1];
    v[i1] = v[i2];
    v[i2] = t;
}

// Exchanges two variables of the problem: their rows and columns of A and
// their entries in every per-variable vector.
void swapProblem(dReal** A, dReal* x, dReal* b, dReal* w, dReal* lo, dReal* hi, int* p, int* state,
                 int* findex, int n, int i1, int i2, int nskip, bool fastRowSwap,
                 dReal* rowScratch) {
    ZARVO_IASSERT_TEXT(n > 0 && i1 >= 0 && i2 >= 0 && i1 < n && i2 < n && nskip >= n && i1 <= i2,
                       "n>0 && i1 >=0 && i2 >= 0 && i1 < n && i2 < n && nskip >= n && i1 <= i2");
    if (i1 == i2) return;
    swapRowsAndCols(A, n, i1, i2, nskip, fastRowSwap, rowScratch);
    swapEntries(x, i1, i2);
    swapEntries(b, i1, i2);
    swapEntries(w, i1, i2);
    swapEntries(lo, i1, i2);
    swapEntries(hi, i1, i2);
    swapEntries(p, i1, i2);
    swapEntries(state, i1, i2);
    if (findex) swapEntries(findex, i1, i2);
}

// The solver state of one call.
class dLCP {
  public:
    dLCP(int n, int nskip, int nub, dReal* Adata, dReal* x, dReal* b, dReal* w, dReal* lo,
         dReal* hi, int* findex, const Work& work);

    int getNub() const { return nub_; }
    int numC() const { return nC_; }
    int numN() const { return nN_; }

    dReal Aii(int i) const { return A_[i][i]; }
    dReal AiC_times_qC(int i, const dReal* q) const { return dDot(A_[i], q, nC_); }
    dReal AiN_times_qN(int i, const dReal* q) const { return dDot(A_[i] + nC_, q + nC_, nN_); }

    // Four rows at a time: each load of q serves four independent sums, and
    // each sum still runs from index 0 upwards exactly as dDot's does.
    void pN_equals_ANC_times_qC(dReal* p, const dReal* q) const {
        const int end = nC_ + nN_;
        int k = nC_;
        for (; k + 4 <= end; k += 4) {
            const dReal *a0 = A_[k], *a1 = A_[k + 1], *a2 = A_[k + 2], *a3 = A_[k + 3];
            dReal s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int j = 0; j < nC_; ++j) {
                const dReal qj = q[j];
                s0 += a0[j] * qj;
                s1 += a1[j] * qj;
                s2 += a2[j] * qj;
                s3 += a3[j] * qj;
            }
            p[k] = s0;
            p[k + 1] = s1;
            p[k + 2] = s2;
            p[k + 3] = s3;
        }
        for (; k < end; ++k)
            p[k] = dDot(A_[k], q, nC_);
    }
    void pN_plusequals_ANi(dReal* p, int i, int sign) const {
        const dReal* aptr = A_[i];
        const int end = nC_ + nN_;
        if (sign > 0) {
            for (int k = nC_; k < end; ++k)
                p[k] += aptr[k];
        } else {
            for (int k = nC_; k < end; ++k)
                p[k] -= aptr[k];
        }
    }
    void pC_plusequals_s_times_qC(dReal* p, dReal s, const dReal* q) const {
        for (int k = 0; k < nC_; ++k)
            p[k] += s * q[k];
    }
    void pN_plusequals_s_times_qN(dReal* p, dReal s, const dReal* q) const {
        const int end = nC_ + nN_;
        for (int k = nC_; k < end; ++k)
            p[k] += s * q[k];
    }

    void transfer_i_to_C(int i);
    void transfer_i_to_N(int) { ++nN_; }
    void transfer_i_from_N_to_C(int i);
    void transfer_i_from_C_to_N(int i);

    void solve1(dReal* a, int i, int dir, bool only_transfer);
    void unpermute();

  private:
    void swap(int i1, int i2) {
        swapProblem(A_, x_, b_, w_, lo_, hi_, p_, state_, findex_, n_, i1, i2, nskip_, true,
                    swapRow_);
    }
    // Dell = L^-1 * A_{C,i}; ell = D^-1 * Dell.
    void computeDellEll(int i);
    // Appends the variable at position i (whose Dell and ell are current) to
    // the factorization and moves it to position nC.
    void appendToC(int i);

    const int n_, nskip_;
    int nub_;
    dReal** A_;
    dReal *x_, *b_, *w_, *lo_, *hi_;
    dReal *L_, *d_, *Dell_, *ell_, *tmp_;
    int* state_;
    int* findex_;
    int *p_, *C_;
    int nC_ = 0, nN_ = 0;
    dReal* swapRow_;
    dReal* removeWork_;
};

dLCP::dLCP(int n, int nskip, int nub, dReal* Adata, dReal* x, dReal* b, dReal* w, dReal* lo,
           dReal* hi, int* findex, const Work& work)
    : n_(n), nskip_(nskip), nub_(nub), A_(work.Arows), x_(x), b_(b), w_(w), lo_(lo), hi_(hi),
      L_(work.L), d_(work.d), Dell_(work.Dell), ell_(work.ell), tmp_(work.tmp), state_(work.state),
      findex_(findex), p_(work.p), C_(work.C), swapRow_(work.swapRow),
      removeWork_(work.removeWork) {
    for (int k = 0; k < n; ++k)
        x[k] = 0;
    for (int k = 0; k < n; ++k) {
        A_[k] = Adata + static_cast<size_t>(k) * nskip;
        p_[k] = k;
        state_[k] = 0;
    }

    // Unbounded variables beyond the declared prefix join it, so that they
    // are solved by the initial factorization.
    for (int k = nub_; k < n; ++k) {
        if (findex && findex[k] >= 0) continue;
        if (lo[k] == -dInfinity && hi[k] == dInfinity) {
            swapProblem(A_, x_, b_, w_, lo_, hi_, p_, state_, findex_, n_, nub_, k, nskip_, false,
                        swapRow_);
            ++nub_;
        }
    }

    if (nub_ > 0) {
        for (int j = 0; j < nub_; ++j)
            std::memcpy(L_ + static_cast<size_t>(j) * nskip, A_[j], (j + 1) * sizeof(dReal));
        dFactorLDLT(L_, d_, nub_, nskip_);
        std::memcpy(x_, b_, nub_ * sizeof(dReal));
        dSolveLDLT(L_, d_, x_, nub_, nskip_);
        for (int k = 0; k < nub_; ++k)
            w_[k] = 0;
        for (int k = 0; k < nub_; ++k)
            C_[k] = k;
        nC_ = nub_;
    }

    // Friction variables go last: their bounds depend on the normal
    // variables, which must be placed first.
    if (findex) {
        int moved = 0;
        for (int k = n - 1; k >= nub_; --k) {
            if (findex[k] >= 0) {
                swap(k, n - 1 - moved);
                ++moved;
            }
        }
    }
}

void dLCP::computeDellEll(int i) {
    const dReal* aptr = A_[i];
    for (int j = 0; j < nub_; ++j)
        Dell_[j] = aptr[j];
    for (int j = nub_; j < nC_; ++j)
        Dell_[j] = aptr[C_[j]];
    dSolveL1(L_, Dell_, nC_, nskip_);
    for (int j = 0; j < nC_; ++j)
        ell_[j] = Dell_[j] * d_[j];
}

void dLCP::appendToC(int i) {
    if (nC_ > 0) {
        std::memcpy(L_ + static_cast<size_t>(nC_) * nskip_, ell_, nC_ * sizeof(dReal));
        d_[nC_] = 1 / (A_[i][i] - dDot(ell_, Dell_, nC_));
    } else {
        d_[0] = 1 / A_[i][i];
    }
    swap(nC_, i);
    C_[nC_] = nC_;
    ++nC_;
}

void dLCP::transfer_i_to_C(int i) {
    appendToC(i);
}

void dLCP::transfer_i_from_N_to_C(int i) {
    if (nC_ > 0) computeDellEll(i);
    appendToC(i);
    --nN_;
}

void dLCP::transfer_i_from_C_to_N(int i) {
    int j = 0;
    while (j < nC_ && C_[j] != i)
        ++j;
    ZARVO_IASSERT(j < nC_);
    zarvo::ldltRemove(A_, C_, L_, d_, n_, nC_, j, nskip_, removeWork_, true);
    int k = 0;
    while (k < nC_ && C_[k] != nC_ - 1)
        ++k;
    ZARVO_IASSERT(k < nC_);
    C_[k] = C_[j];
    if (j < nC_ - 1) std::memmove(C_ + j, C_ + j + 1, (nC_ - j - 1) * sizeof(int));
    swap(i, nC_ - 1);
    --nC_;
    ++nN_;
}

void dLCP::solve1(dReal* a, int i, int dir, bool only_transfer) {
    if (nC_ == 0) return;
    computeDellEll(i);
    if (only_transfer) return;
    std::memcpy(tmp_, ell_, nC_ * sizeof(dReal));
    dSolveL1T(L_, tmp_, nC_, nskip_);
    if (dir > 0) {
        for (int j = 0; j < nC_; ++j)
            a[C_[j]] = -tmp_[j];
    } else {
        for (int j = 0; j < nC_; ++j)
            a[C_[j]] = tmp_[j];
    }
}

void dLCP::unpermute() {
    std::memcpy(tmp_, x_, n_ * sizeof(dReal));
    for (int j = 0; j < n_; ++j)
        x_[p_[j]] = tmp_[j];
    std::memcpy(tmp_, w_, n_ * sizeof(dReal));
    for (int j = 0; j < n_; ++j)
        w_[p_[j]] = tmp_[j];
}

// Ends a solve that cannot make progress: the driven variable and those not
// yet processed are set to zero (unless the driven one is the last). A
// caller that asked to be told (stalled) is, instead of the message.
void reportNoProgress(dReal s, int i, int n, dReal* x, dReal* w, bool* stalled) {
    if (stalled)
        *stalled = true;
    else
        dMessage(d_ERR_LCP, "LCP internal error, s <= 0 (s=%.4e)", s);
    if (i < n - 1) {
        for (int k = i; k < n; ++k)
            x[k] = 0;
        for (int k = i; k < n; ++k)
            w[k] = 0;
    }
}

void badArguments(const char* fname) {
    dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", fname);
}

void solveMixed(zarvo::dxLCPScratch& scratch, int n, dReal* A, dReal* x, dReal* b, dReal* w,
                int nub, dReal* lo, dReal* hi, int* findex, bool* stalled) {
    const int nskip = dPAD(n);
    for (int k = 0; k < n; ++k) {
        if (!(lo[k] <= 0 && hi[k] >= 0))
            dDebug(d_ERR_IASSERT, "assertion \"lo[k] <= 0 && hi[k] >= 0\" failed in %s() [%s]",
                   "dSolveLCP", ZARVO_FILE_NAME);
    }

    const Work work(scratch.reserve(n), n);
    dReal* delta_x = work.delta_x;
    dReal* delta_w = work.delta_w;
    int* state = work.state;
    const int* p = work.p;

    dLCP lcp(n, nskip, nub, A, x, b, w, lo, hi, findex, work);
    nub = lcp.getNub();

    bool frictionBoundsSet = false;
    for (int i = nub; i < n; ++i) {
        if (!frictionBoundsSet && findex && findex[i] >= 0) {
            // Every normal variable is placed by now: fix the friction bounds
            // from their values, once.
            dReal* xCaller = work.aux;
            for (int j = 0; j < n; ++j)
                xCaller[p[j]] = x[j];
            for (int k = i; k < n; ++k) {
                const dReal wfk = xCaller[findex[k]];
                if (wfk == 0) {
                    hi[k] = 0;
                    lo[k] = 0;
                } else {
                    hi[k] = std::fabs(hi[k] * wfk);
                    lo[k] = -hi[k];
                }
            }
            frictionBoundsSet = true;
        }

        w[i] = lcp.AiC_times_qC(i, x) + lcp.AiN_times_qN(i, x) - b[i];

        if (lo[i] == 0 && w[i] >= 0) {
            lcp.transfer_i_to_N(i);
            state[i] = 0;
        } else if (hi[i] == 0 && w[i] <= 0) {
            lcp.transfer_i_to_N(i);
            state[i] = 1;
        } else if (w[i] == 0) {
            lcp.solve1(delta_x, i, 0, true);
            lcp.transfer_i_to_C(i);
        } else {
            // Zero-length steps that only change which set a variable is in
            // (a degenerate pivot: a resting contact with exactly zero
            // relative acceleration, say) are carried out; a bound on their
            // number keeps the loop finite.
            int degeneratePivots = 0;
            for (;;) {
                const int dir = (w[i] <= 0) ? 1 : -1;
                const dReal dirf = (w[i] <= 0) ? dReal(1) : dReal(-1);

                // Rates of change of the clamped x and of the N-side w per
                // unit move of x[i] in direction dir.
                lcp.solve1(delta_x, i, dir, false);
                lcp.pN_equals_ANC_times_qC(delta_w, delta_x);
                lcp.pN_plusequals_ANi(delta_w, i, dir);
                delta_w[i] = lcp.AiC_times_qC(i, delta_x) + lcp.Aii(i) * dirf;

                // The largest step before the first event; ties go to the
                // earlier candidate.
                int cmd = 1, si = 0;
                dReal s = -w[i] / delta_w[i];
                if (dir > 0) {
                    if (finiteBound(hi[i])) {
                        const dReal s2 = (hi[i] - x[i]) / dirf;
                        if (s2 < s) {
                            s = s2;
                            cmd = 3;
                        }
                    }
                } else {
                    if (finiteBound(lo[i])) {
                        const dReal s2 = (lo[i] - x[i]) / dirf;
                        if (s2 < s) {
                            s = s2;
                            cmd = 2;
                        }
                    }
                }
                const int nC = lcp.numC(), nN = lcp.numN();
                for (int k = nC; k < nC + nN; ++k) {
                    if ((state[k] == 0 && delta_w[k] < 0) || (state[k] != 0 && delta_w[k] > 0)) {
                        if (lo[k] == 0 && hi[k] == 0) continue;
                        const dReal s2 = -w[k] / delta_w[k];
                        if (s2 < s) {
                            s = s2;
                            cmd = 4;
                            si = k;
                        }
                    }
                }
                for (int k = nub; k < nC; ++k) {
                    if (delta_x[k] < 0 && finiteBound(lo[k])) {
                        const dReal s2 = (lo[k] - x[k]) / delta_x[k];
                        if (s2 < s) {
                            s = s2;
                            cmd = 5;
                            si = k;
                        }
                    }
                    if (delta_x[k] > 0 && finiteBound(hi[k])) {
                        const dReal s2 = (hi[k] - x[k]) / delta_x[k];
                        if (s2 < s) {
                            s = s2;
                            cmd = 6;
                            si = k;
                        }
                    }
                }

                const bool degeneratePivot = s == 0 && cmd >= 4 && degeneratePivots < 2 * n;
                if (s <= 0 && !degeneratePivot) {
                    reportNoProgress(s, i, n, x, w, stalled);
                    lcp.unpermute();
                    return;
                }
                if (s == 0) ++degeneratePivots;

                lcp.pC_plusequals_s_times_qC(x, s, delta_x);
                x[i] += s * dirf;
                lcp.pN_plusequals_s_times_qN(w, s, delta_w);
                w[i] += s * delta_w[i];

                bool placed = true;
                switch (cmd) {
                case 1:
                    w[i] = 0;
                    lcp.transfer_i_to_C(i);
                    break;
                case 2:
                    x[i] = lo[i];
                    state[i] = 0;
                    lcp.transfer_i_to_N(i);
                    break;
                case 3:
                    x[i] = hi[i];
                    state[i] = 1;
                    lcp.transfer_i_to_N(i);
                    break;
                case 4:
                    w[si] = 0;
                    lcp.transfer_i_from_N_to_C(si);
                    placed = false;
                    break;
                case 5:
                    x[si] = lo[si];
                    state[si] = 0;
                    lcp.transfer_i_from_C_to_N(si);
                    placed = false;
                    break;
                case 6:
                    x[si] = hi[si];
                    state[si] = 1;
                    lcp.transfer_i_from_C_to_N(si);
                    placed = false;
                    break;
                }
                if (placed) break;
            }
        }
    }
    lcp.unpermute();
}

} // namespace

namespace zarvo {

dxLCPScratch::~dxLCPScratch() {
    release();
}

size_t dxLCPScratch::bytesFor(int n) {
    return n > 0 ? Layout(n).total : 0;
}

void* dxLCPScratch::reserve(int n) {
    const size_t need = bytesFor(n);
    if (need > size_) {
        release();
        block_ = dAlloc(need);
        ZARVO_IASSERT(block_ != nullptr);
        size_ = need;
    }
    return block_;
}

void dxLCPScratch::release() {
    if (block_) dFree(block_, size_);
    block_ = nullptr;
    size_ = 0;
}

void dxSolveLCP(dxLCPScratch& scratch, int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub,
                dReal* lo, dReal* hi, int* findex, bool* stalled) {
    if (!(n > 0 && A && x && b && w && lo && hi && nub >= 0 && nub <= n)) badArguments("dSolveLCP");
    if (findex) {
        // A friction index names another variable of the same problem.
        for (int k = 0; k < n; ++k)
            if (findex[k] >= n) badArguments("dSolveLCP");
    }
    if (nub >= n) {
        // Everything unbounded: a plain symmetric solve, in place.
        const int nskip = dPAD(n);
        dFactorLDLT(A, w, n, nskip);
        dSolveLDLT(A, w, b, n, nskip);
        std::memcpy(x, b, n * sizeof(dReal));
        for (int k = 0; k < n; ++k)
            w[k] = 0;
        return;
    }
    solveMixed(scratch, n, A, x, b, w, nub, lo, hi, findex, stalled);
}

} // namespace zarvo

void dSolveLCP(int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub, dReal* lo, dReal* hi,
               int* findex) {
    zarvo::dxLCPScratch scratch;
    zarvo::dxSolveLCP(scratch, n, A, x, b, w, nub, lo, hi, findex);
}

void dSolveLCPBasic(int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub, dReal* lo, dReal* hi) {
    (void)lo;
    (void)hi;
    ZARVO_ARG(n > 0 && A && x && b && w && nub == 0);
    const int nskip = dPAD(n);
    zarvo::dxLCPScratch scratch;
    const Work work(scratch.reserve(n), n);
    dReal* delta_x = work.delta_x;
    dReal* delta_w = work.delta_w;

    // Zero bounds mark no variable as unbounded; the plain problem has no
    // other use for them.
    dReal* zeroBounds = work.aux;
    for (int k = 0; k < n; ++k)
        zeroBounds[k] = 0;
    dLCP lcp(n, nskip, 0, A, x, b, w, zeroBounds, zeroBounds, nullptr, work);

    for (int i = 0; i < n; ++i) {
        w[i] = lcp.AiC_times_qC(i, x) + lcp.AiN_times_qN(i, x) - b[i];
        if (w[i] >= 0) {
            lcp.transfer_i_to_N(i);
            continue;
        }
        for (;;) {
            for (int k = 0; k < n; ++k)
                delta_x[k] = 0;
            for (int k = 0; k < n; ++k)
                delta_w[k] = 0;
            lcp.solve1(delta_x, i, 1, false);
            delta_x[i] = 1;
            lcp.pN_equals_ANC_times_qC(delta_w, delta_x);
            lcp.pN_plusequals_ANi(delta_w, i, 1);
            delta_w[i] = lcp.AiC_times_qC(i, delta_x) + lcp.Aii(i);

            dReal s = -w[i] / delta_w[i];
            if (s <= 0) {
                reportNoProgress(s, i, n, x, w, nullptr);
                lcp.unpermute();
                return;
            }
            int si = -1;
            bool siInN = false;
            const int nC = lcp.numC(), nN = lcp.numN();
            for (int k = nC; k < nC + nN; ++k) {
                if (delta_w[k] < 0) {
                    const dReal s2 = -w[k] / delta_w[k];
                    if (s2 < s) {
                        s = s2;
                        si = k;
                        siInN = true;
                    }
                }
            }
            for (int k = 0; k < nC; ++k) {
                if (delta_x[k] < 0) {
                    const dReal s2 = -x[k] / delta_x[k];
                    if (s2 < s) {
                        s = s2;
                        si = k;
                        siInN = false;
                    }
                }
            }

            lcp.pC_plusequals_s_times_qC(x, s, delta_x);
            x[i] += s;
            lcp.pN_plusequals_s_times_qN(w, s, delta_w);
            w[i] += s * delta_w[i];

            if (si < 0) {
                w[i] = 0;
                lcp.transfer_i_to_C(i);
                break;
            }
            if (siInN) {
                w[si] = 0;
                lcp.transfer_i_from_N_to_C(si);
            } else {
                x[si] = 0;
                lcp.transfer_i_from_C_to_N(si);
            }
        }
    }
    lcp.unpermute();
}
