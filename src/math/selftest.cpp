// The self-tests of the matrix sequence recorder and of the LCP solver.
#include <zarvo/timer.h>

#include <cmath>
#include <cstdio>
#include <zarvo/error.h>
#include <zarvo/matrix.h>
#include <zarvo/memory.h>
#include <zarvo/misc.h>

#include "core/check.h"
#include "math/testing.h"

// ---------------------------------------------------------------------------
// Self-test of the matrix sequence recorder

namespace {

// Thrown by the debug handler the test installs: a report of the recorder
// unwinds back into the test, running every destructor on the way.
struct ReportCaught {};

void leaveOnReport(int, const char*, va_list) {
    throw ReportCaught();
}

// Puts the debug handler and the random seed back however the test leaves.
class RestoreOnExit {
  public:
    RestoreOnExit() : handler_(dGetDebugHandler()), seed_(dRandGetSeed()) {}
    ~RestoreOnExit() {
        dSetDebugHandler(handler_);
        dRandSetSeed(seed_);
    }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;
    unsigned long seed() const { return seed_; }

  private:
    dMessageFunction* handler_;
    unsigned long seed_;
};

enum class Alteration { None, Value, Name };

constexpr int kSequenceLength = 24;
constexpr int kMaxRows = kSequenceLength;
constexpr int kMaxCols = 16;

// Hands the recorder a sequence of random matrices of varied shapes, square
// ones compared by their lower triangle. The same seed gives the same
// sequence; an alteration changes one entry's value or one name midway.
void feedSequence(dMatrixComparison& mc, unsigned long seed, Alteration alter) {
    dRandSetSeed(seed);
    dReal A[kMaxRows * kMaxCols];
    for (int i = 1; i <= kSequenceLength; ++i) {
        const int n = i;
        const int m = (i % 3 == 0) ? i % kMaxCols + 1 : 1 + (7 * i) % kMaxCols;
        const int square = (n == m) ? 1 : 0;
        dMakeRandomMatrix(A, n, m, 1.0);
        if (alter == Alteration::Value && i == 2 * kSequenceLength / 3) A[n / 2 * dPAD(m)] += 0.01;
        const char* fmt = (alter == Alteration::Name && i == kSequenceLength / 2) ? "B%d" : "A%d";
        mc.nextMatrix(A, n, m, square, fmt, i);
    }
}

// Replays the recorded sequence (with the alteration) from its start; true
// if the recorder reported a difference.
bool replayIsReported(dMatrixComparison& mc, unsigned long seed, Alteration alter) {
    try {
        mc.end();
        feedSequence(mc, seed, alter);
        return false;
    } catch (const ReportCaught&) {
        return true;
    }
}

} // namespace

void dTestMatrixComparison(void) {
    std::printf("dTestMatrixComparison()\n");
    RestoreOnExit restore;
    dSetDebugHandler(leaveOnReport);

    const unsigned long seed = restore.seed();
    dMatrixComparison mc;
    bool recorded = true;
    try {
        feedSequence(mc, seed, Alteration::None);
    } catch (const ReportCaught&) {
        recorded = false;
    }

    const bool ok1 = recorded && !replayIsReported(mc, seed, Alteration::None);
    std::printf("\t%s (1)\n", ok1 ? "passed" : "FAILED");
    const bool ok2 = recorded && replayIsReported(mc, seed, Alteration::Value);
    std::printf("\t%s (2)\n", ok2 ? "passed" : "FAILED");
    const bool ok3 = recorded && replayIsReported(mc, seed, Alteration::Name);
    std::printf("\t%s (3)\n", ok3 ? "passed" : "FAILED");
    const bool ok4 = recorded && !replayIsReported(mc, seed, Alteration::None);
    std::printf("\t%s (4)\n", ok4 ? "passed" : "FAILED");
}

// ---------------------------------------------------------------------------
// Self-test of the LCP solver

namespace {

// Work arrays of one problem size, from dAlloc (a 100 x 100 system and its
// copies are too large to put on the stack comfortably).
class LCPTestArrays {
  public:
    explicit LCPTestArrays(int n) : n_(n), nskip_(dPAD(n)) {
        bytes_ = sizeof(dReal) * (3 * std::size_t(n_) * std::size_t(nskip_) + 10 * std::size_t(n_));
        block_ = static_cast<dReal*>(dAlloc(bytes_));
        dReal* p = block_;
        auto take = [&p](std::size_t count) {
            dReal* here = p;
            p += count;
            return here;
        };
        const std::size_t mat = std::size_t(n_) * std::size_t(nskip_);
        M = take(mat);
        A = take(mat);
        A2 = take(mat);
        x = take(n_);
        b = take(n_);
        b2 = take(n_);
        w = take(n_);
        lo = take(n_);
        hi = take(n_);
        lo2 = take(n_);
        hi2 = take(n_);
        tmp1 = take(n_);
        tmp2 = take(n_);
    }
    ~LCPTestArrays() { dFree(block_, bytes_); }
    LCPTestArrays(const LCPTestArrays&) = delete;
    LCPTestArrays& operator=(const LCPTestArrays&) = delete;

    dReal *M, *A, *A2, *x, *b, *b2, *w, *lo, *hi, *lo2, *hi2, *tmp1, *tmp2;

  private:
    int n_, nskip_;
    std::size_t bytes_;
    dReal* block_;
};

} // namespace

void dTestSolveLCP(void) {
    const int n = 100;
    const int nub = 50;
    const int trials = 1000;
    const dReal tol = 1e-9;
    const int nskip = dPAD(n);
    std::printf("dTestSolveLCP()\n");

    LCPTestArrays a(n);
    double total_time = 0;
    for (int trial = 0; trial < trials; ++trial) {
        // A symmetric positive definite system with a solution near a random
        // x, half the variables free and half boxed around 0.
        dMakeRandomMatrix(a.M, n, n, 1.0);
        dMultiply2(a.A, a.M, a.M, n, n, n);
        dMakeRandomMatrix(a.x, n, 1, 1.0);
        dMultiply0(a.b, a.A, a.x, n, n, 1);
        for (int i = 0; i < n; ++i)
            a.b[i] += dRandReal() * 0.2 - 0.1;
        for (int i = 0; i < nub; ++i) {
            a.lo[i] = -dInfinity;
            a.hi[i] = dInfinity;
        }
        for (int i = nub; i < n; ++i)
            a.lo[i] = -dRandReal() - 0.01;
        for (int i = nub; i < n; ++i)
            a.hi[i] = dRandReal() + 0.01;

        // The solver reads the lower triangle only and works in place on
        // copies.
        for (int i = 0; i < n * nskip; ++i)
            a.A2[i] = a.A[i];
        dClearUpperTriangle(a.A2, n);
        for (int i = 0; i < n; ++i) {
            a.b2[i] = a.b[i];
            a.lo2[i] = a.lo[i];
            a.hi2[i] = a.hi[i];
        }

        dStopwatch sw;
        dStopwatchReset(&sw);
        dStopwatchStart(&sw);
        dSolveLCP(n, a.A2, a.x, a.b2, a.w, nub, a.lo2, a.hi2, nullptr);
        dStopwatchStop(&sw);
        const double time = dStopwatchTime(&sw) * 1000.0;
        total_time += time;

        // A x = b + w ...
        dMultiply0(a.tmp1, a.A, a.x, n, n, 1);
        for (int i = 0; i < n; ++i)
            a.tmp2[i] = a.b[i] + a.w[i];
        const dReal diff = dMaxDifference(a.tmp1, a.tmp2, n, 1);
        if (diff > tol) dDebug(d_ERR_UNKNOWN, "FAILED: A*x = b+w, maximum difference = %.4e", diff);

        // ... and every variable at a bound with w pushing it there, or
        // inside its bounds with w = 0.
        int nl = 0, nh = 0, nc = 0;
        for (int i = 0; i < n; ++i) {
            const dReal xi = a.x[i], wi = a.w[i];
            if (xi >= a.lo[i] - tol && xi <= a.lo[i] + tol && wi >= -tol) {
                ++nl;
            } else if (xi >= a.hi[i] - tol && xi <= a.hi[i] + tol && wi <= tol) {
                ++nh;
            } else if (xi >= a.lo[i] && xi <= a.hi[i] && wi >= -tol && wi <= tol) {
                ++nc;
            } else {
                dDebug(d_ERR_UNKNOWN, "FAILED: i=%d x=%.4e w=%.4e lo=%.4e hi=%.4e", i, xi, wi,
                       a.lo[i], a.hi[i]);
            }
        }

        std::printf("passed: NL=%3d NH=%3d C=%3d   ", nl, nh, nc);
        std::printf("time=%10.3f ms  avg=%10.4f\n", time, total_time / (trial + 1));
    }
}
