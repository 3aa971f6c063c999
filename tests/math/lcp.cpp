// The mixed LCP solver checked by the problem's own conditions: for every
// row, w = A x - b; x within its bounds; w = 0 strictly inside them, w >= 0
// at the lower bound and w <= 0 at the upper one.
//
// Friction bounds are fixed from the normal rows' values at the moment the
// first friction row is processed, and at that moment the non-friction rows
// hold the (unique, A being positive definite) solution of the problem
// restricted to them. So the oracle solves that restricted problem on its
// own, checks it, derives the friction bounds mu * |x_normal| from it, and
// checks the full solution against those bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/dense.h"
#include "fixtures/lcp_problems.h"
#include "fixtures/reports.h"

using zt::LcpProblem;
using zt::LcpShape;

namespace {

struct Solution {
    std::vector<dReal> x, w;
};

// Solves a copy of the problem (the solver works in place on A, b, lo, hi
// and findex).
Solution solve(const LcpProblem& p, bool withFindex = true) {
    std::vector<dReal> A = p.A, b = p.b, lo = p.lo, hi = p.hi;
    std::vector<int> findex = p.findex;
    Solution s{std::vector<dReal>(p.n, zt::kNaN), std::vector<dReal>(p.n, zt::kNaN)};
    dSolveLCP(p.n, A.data(), s.x.data(), b.data(), s.w.data(), p.nub, lo.data(), hi.data(),
              withFindex && p.anyFriction ? findex.data() : nullptr);
    return s;
}

dReal Aij(const LcpProblem& p, int i, int j) {
    return p.A[static_cast<size_t>(i) * p.skip + j];
}

// The conditions of the problem with the bounds lo, hi (friction bounds
// already resolved).
::testing::AssertionResult satisfiesConditions(const LcpProblem& p, const std::vector<dReal>& lo,
                                               const std::vector<dReal>& hi, const Solution& s,
                                               dReal relTol = 1e-9) {
    dReal amax = 0, xmax = 1, bmax = 0;
    for (dReal a : p.A)
        amax = std::max(amax, std::fabs(a));
    for (dReal v : s.x)
        xmax = std::max(xmax, std::fabs(v));
    for (dReal v : p.b)
        bmax = std::max(bmax, std::fabs(v));
    const dReal tol = relTol * (amax * xmax * p.n + bmax);
    const dReal xtol = relTol * xmax;
    for (int i = 0; i < p.n; ++i) {
        dReal r = -p.b[i];
        for (int j = 0; j < p.n; ++j)
            r += Aij(p, i, j) * s.x[j];
        std::ostringstream where;
        where << "row " << i << " of " << p.n << ": x " << s.x[i] << " w " << s.w[i]
              << " (A x - b = " << r << ") bounds [" << lo[i] << ", " << hi[i] << "]";
        if (!(std::fabs(s.w[i] - r) <= tol))
            return ::testing::AssertionFailure() << "w is not A x - b at " << where.str();
        if (!(s.x[i] >= lo[i] - xtol && s.x[i] <= hi[i] + xtol))
            return ::testing::AssertionFailure() << "x out of bounds at " << where.str();
        const bool atLo = std::isfinite(lo[i]) && std::fabs(s.x[i] - lo[i]) <= xtol;
        const bool atHi = std::isfinite(hi[i]) && std::fabs(s.x[i] - hi[i]) <= xtol;
        const bool ok = std::fabs(r) <= tol || (atLo && r >= -tol) || (atHi && r <= tol);
        if (!ok) return ::testing::AssertionFailure() << "complementarity fails at " << where.str();
        if (lo[i] == -dInfinity && hi[i] == dInfinity && s.w[i] != 0)
            return ::testing::AssertionFailure() << "unbounded row with w != 0 at " << where.str();
    }
    return ::testing::AssertionSuccess();
}

// Full check of a problem with friction rows, through the restricted
// problem of the other rows (see the file comment).
::testing::AssertionResult solvesContactProblem(const LcpProblem& p, const Solution& s) {
    if (!p.anyFriction) return satisfiesConditions(p, p.lo, p.hi, s);

    std::vector<int> keep;
    for (int i = 0; i < p.n; ++i)
        if (p.findex[i] < 0) keep.push_back(i);
    LcpProblem sub;
    sub.n = static_cast<int>(keep.size());
    sub.nub = p.nub;
    sub.skip = zt::pad(sub.n);
    sub.A.assign(static_cast<size_t>(sub.n) * sub.skip, 0);
    for (int i = 0; i < sub.n; ++i) {
        for (int j = 0; j < sub.n; ++j)
            sub.A[static_cast<size_t>(i) * sub.skip + j] = Aij(p, keep[i], keep[j]);
        sub.b.push_back(p.b[keep[i]]);
        sub.lo.push_back(p.lo[keep[i]]);
        sub.hi.push_back(p.hi[keep[i]]);
    }
    sub.findex.assign(sub.n, -1);
    const Solution ss = solve(sub);
    auto subOk = satisfiesConditions(sub, sub.lo, sub.hi, ss);
    if (!subOk) return subOk << " (restricted problem)";

    std::vector<dReal> normalX(p.n, 0);
    for (int i = 0; i < sub.n; ++i)
        normalX[keep[i]] = ss.x[i];
    std::vector<dReal> lo = p.lo, hi = p.hi;
    for (int i = 0; i < p.n; ++i) {
        if (p.findex[i] < 0) continue;
        const dReal bound = std::fabs(p.hi[i] * normalX[p.findex[i]]);
        lo[i] = -bound;
        hi[i] = bound;
    }
    return satisfiesConditions(p, lo, hi, s);
}

TEST(LCPSolve, RandomContactProblemsSatisfyTheirConditions) {
    const struct {
        LcpShape shape;
        int trials;
    } cases[] = {
        {{0, 0, 0, 1, true, 1e-3}, 20},   {{0, 0, 3, 0, false, 1e-3}, 20},
        {{1, 0, 0, 0, false, 1e-3}, 5},   {{2, 1, 2, 2, true, 1e-3}, 20},
        {{0, 2, 0, 4, true, 1e-2}, 20},   {{5, 0, 4, 10, true, 1e-3}, 10},
        {{0, 0, 0, 40, false, 1e-3}, 5},  {{10, 3, 6, 30, true, 1e-3}, 5},
        {{20, 5, 10, 80, true, 1e-2}, 3}, {{6, 0, 0, 100, true, 1e-4}, 2},
    };
    std::mt19937 rng(1234);
    zt::CatchReports catcher; // an internal-error message would be recorded
    for (const auto& c : cases)
        for (int t = 0; t < c.trials; ++t) {
            const LcpProblem p = zt::makeContactProblem(rng, c.shape);
            const Solution s = solve(p);
            ASSERT_TRUE(solvesContactProblem(p, s)) << "size " << p.n << " trial " << t;
        }
    EXPECT_TRUE(zt::messages().empty());
}

// Without friction indices the coefficient rows are plain boxed rows.
TEST(LCPSolve, FrictionCoefficientsActAsBoundsWithoutIndices) {
    std::mt19937 rng(77);
    const LcpProblem p = zt::makeContactProblem(rng, {3, 0, 2, 12, true, 1e-3});
    const Solution s = solve(p, false);
    EXPECT_TRUE(satisfiesConditions(p, p.lo, p.hi, s));
}

TEST(LCPSolve, AllUnboundedSolvesTheLinearSystem) {
    std::mt19937 rng(8);
    for (int n : {1, 3, 6, 17}) {
        const zt::Mat M = zt::randomSPD(rng, n);
        std::vector<dReal> A = M.v, b(n), x(n), w(n, 5), lo(n, -dInfinity), hi(n, dInfinity);
        for (auto& v : b)
            v = std::uniform_real_distribution<dReal>(-1, 1)(rng);
        const std::vector<dReal> b0 = b;
        dSolveLCP(n, A.data(), x.data(), b.data(), w.data(), n, lo.data(), hi.data(), nullptr);
        for (int i = 0; i < n; ++i) {
            dReal r = -b0[i];
            for (int j = 0; j < n; ++j)
                r += M(i, j) * x[j];
            EXPECT_NEAR(r, 0, 1e-10) << n;
            EXPECT_EQ(w[i], 0);
            EXPECT_EQ(b[i], x[i]); // the solution is left in b as well
        }
    }
}

TEST(LCPSolve, SingleRowCases) {
    const struct {
        dReal A, b, lo, hi, x, w;
    } cases[] = {
        {2, 4, 0, 1, 1, -2},           // pushed to its upper bound
        {2, -4, 0, dInfinity, 0, 4},   // rests at its lower bound
        {2, 4, 0, dInfinity, 2, 0},    // free inside
        {2, -4, -1, dInfinity, -1, 2}, // driven down to a negative lower bound
        {2, 1, -dInfinity, 3, 0.5, 0}, // half-unbounded, inside
    };
    for (const auto& c : cases) {
        dReal A[1] = {c.A}, b[1] = {c.b}, lo[1] = {c.lo}, hi[1] = {c.hi}, x[1], w[1];
        dSolveLCP(1, A, x, b, w, 0, lo, hi, nullptr);
        EXPECT_EQ(x[0], c.x) << c.A << " " << c.b;
        EXPECT_EQ(w[0], c.w) << c.A << " " << c.b;
    }
}

TEST(LCPSolve, FrictionBoundsComeFromTheReferencedRow) {
    {
        // Row 1 is a separating normal (b < 0); rows 0 and 2 are its friction
        // rows, which would otherwise be pushed hard.
        dReal A[3 * 4] = {2, 0.5, 0.1, 0, 0.5, 3, 0.2, 0, 0.1, 0.2, 2, 0};
        dReal b[3] = {5, -1, -5}, lo[3] = {-1, 0, -1}, hi[3] = {1, dInfinity, 1}, x[3], w[3];
        int findex[3] = {1, -1, 1};
        dSolveLCP(3, A, x, b, w, 0, lo, hi, findex);
        EXPECT_EQ(x[0], 0);
        EXPECT_EQ(x[1], 0);
        EXPECT_EQ(x[2], 0);
    }
    {
        // The referenced row ends negative (x0 = -2): the bound is the
        // magnitude, 0.5 * 2, and row 1 is pushed up to it.
        dReal A[2 * 4] = {1, 0, 0, 0, 0, 1, 0, 0};
        dReal b[2] = {-2, 10}, lo[2] = {-dInfinity, -0.5}, hi[2] = {dInfinity, 0.5}, x[2], w[2];
        int findex[2] = {-1, 0};
        dSolveLCP(2, A, x, b, w, 1, lo, hi, findex);
        EXPECT_EQ(x[0], -2);
        EXPECT_EQ(x[1], 1);
        EXPECT_EQ(w[1], -9);
    }
}

// Variable 0 reaches w = 0 and its upper bound with the same step. Taking it
// into the clamped set (the first candidate) lets variable 1 move it back;
// parking it at its bound instead would leave a zero-length step next.
TEST(LCPSolve, TiedEventsResolveToTheFirstCandidate) {
    zt::CatchReports catcher;
    dReal A[2 * 4] = {2, 1, 0, 0, 1, 2, 0, 0};
    dReal b[2] = {2, 2}, lo[2] = {0, 0}, hi[2] = {1, dInfinity}, x[2], w[2];
    dSolveLCP(2, A, x, b, w, 0, lo, hi, nullptr);
    EXPECT_NEAR(x[0], 2.0 / 3, 1e-15);
    EXPECT_NEAR(x[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(w[0], 0, 1e-15);
    EXPECT_NEAR(w[1], 0, 1e-15);
    EXPECT_TRUE(zt::messages().empty());
}

TEST(LCPSolve, NoProgressIsReportedAndEndsTheSolve) {
    // A matrix that is not positive semi-definite makes the step negative.
    {
        zt::CatchReports catcher;
        dReal A[1] = {-1}, b[1] = {1}, lo[1] = {0}, hi[1] = {dInfinity}, x[1], w[1];
        dSolveLCP(1, A, x, b, w, 0, lo, hi, nullptr);
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(zt::messages()[0].num, d_ERR_LCP);
        EXPECT_EQ(zt::messages()[0].text, "LCP internal error, s <= 0 (s=-1.0000e+00)");
        EXPECT_EQ(x[0], 0); // the last variable keeps its partial values
        EXPECT_EQ(w[0], -1);
    }
    {
        // Failing at row 1 of 3: row 0 keeps its answer, the rest are zeroed.
        zt::CatchReports catcher;
        dReal A[3 * 4] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0};
        dReal b[3] = {1, 1, 1}, lo[3] = {0, 0, 0}, hi[3] = {dInfinity, dInfinity, dInfinity};
        dReal x[3], w[3];
        dSolveLCP(3, A, x, b, w, 0, lo, hi, nullptr);
        EXPECT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(x[1], 0);
        EXPECT_EQ(x[2], 0);
        EXPECT_EQ(w[1], 0);
        EXPECT_EQ(w[2], 0);
    }
}

TEST(LCPSolve, MisuseIsRefused) {
    dReal A[4] = {1, 0, 0, 1}, x[2], b[2] = {1, 1}, w[2], lo[2] = {0, 0}, hi[2] = {1, 1};
    int findex[2] = {-1, 2};
    EXPECT_BAD_ARGS(dSolveLCP(0, A, x, b, w, 0, lo, hi, nullptr), "dSolveLCP");
    EXPECT_BAD_ARGS(dSolveLCP(2, nullptr, x, b, w, 0, lo, hi, nullptr), "dSolveLCP");
    EXPECT_BAD_ARGS(dSolveLCP(2, A, x, b, w, 0, lo, nullptr, nullptr), "dSolveLCP");
    EXPECT_BAD_ARGS(dSolveLCP(2, A, x, b, w, 3, lo, hi, nullptr), "dSolveLCP");
    EXPECT_BAD_ARGS(dSolveLCP(2, A, x, b, w, -1, lo, hi, nullptr), "dSolveLCP");
    // A friction index must name a row of the problem.
    EXPECT_BAD_ARGS(dSolveLCP(2, A, x, b, w, 0, lo, hi, findex), "dSolveLCP");
    EXPECT_BAD_ARGS(dSolveLCPBasic(2, A, x, b, w, 1, lo, hi), "dSolveLCPBasic");
    EXPECT_BAD_ARGS(dSolveLCPBasic(2, A, nullptr, b, w, 0, lo, hi), "dSolveLCPBasic");
    lo[1] = 0.5;
    EXPECT_FATAL(dSolveLCP(2, A, x, b, w, 0, lo, hi, nullptr), d_ERR_IASSERT,
                 "assertion \"lo[k] <= 0 && hi[k] >= 0\" failed in dSolveLCP() [lcp.cpp]");
}

TEST(LCPBasic, SolvesThePlainComplementarityProblem) {
    std::mt19937 rng(19);
    zt::CatchReports catcher;
    for (int n : {1, 2, 3, 5, 8, 13, 40, 120})
        for (int t = 0; t < 4; ++t) {
            const zt::Mat M = zt::randomSPD(rng, n, -1, 0.2);
            std::vector<dReal> b(n);
            for (auto& v : b)
                v = std::uniform_real_distribution<dReal>(-1, 1)(rng);
            std::vector<dReal> A = M.v, bb = b, x(n), w(n);
            dSolveLCPBasic(n, A.data(), x.data(), bb.data(), w.data(), 0, nullptr, nullptr);

            LcpProblem p;
            p.n = n;
            p.skip = M.skip;
            p.A = M.v;
            for (auto& v : p.A)
                if (std::isnan(v)) v = 0;
            p.b = b;
            p.lo.assign(n, 0);
            p.hi.assign(n, dInfinity);
            ASSERT_TRUE(satisfiesConditions(p, p.lo, p.hi, {x, w})) << n;
            // The same unique solution as the general solver's.
            const Solution g = solve(p);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(x[i], g.x[i], 1e-9) << n;
        }
    EXPECT_TRUE(zt::messages().empty());
}

// The factor alone of a 2,000-row problem is 32 MB: the solver must keep its
// work memory off the stack.
TEST(LCPSolve, TwoThousandRowsWithinAnOrdinaryStack) {
    std::mt19937 rng(2000);
    const LcpProblem p = zt::makeContactProblem(rng, {201, 0, 50, 583, true, 1e-3});
    ASSERT_EQ(p.n, 2000);
    Solution s;
    bool ok = false;
    std::string why;
    zt::runWithStack8MiB([&] {
        s = solve(p);
        const auto r = solvesContactProblem(p, s);
        ok = r;
        why = r.message();
    });
    EXPECT_TRUE(ok) << why;
}

} // namespace

TEST(LCPSolve, DegeneratePivotIsTakenNotReported) {
    // Two stacked bodies on the ground, the upper contact with exactly zero
    // relative acceleration: its multiplier joins the free set with w = 0 and
    // the lower contact's push then moves it with a zero-length step. The
    // answer is the plain solve of both rows, with no report.
    zt::CatchReports catcher;
    dReal A[2 * 4] = {0.064, 0, 0, 0, -0.032, 0.032, 0, 0};
    dReal b[2] = {0, 1}, lo[2] = {0, 0}, hi[2] = {dInfinity, dInfinity}, x[2], w[2];
    dSolveLCP(2, A, x, b, w, 0, lo, hi, nullptr);
    EXPECT_TRUE(zt::messages().empty());
    EXPECT_NEAR(x[0], 31.25, 1e-9);
    EXPECT_NEAR(x[1], 62.5, 1e-9);
    EXPECT_NEAR(w[0], 0, 1e-12);
    EXPECT_NEAR(w[1], 0, 1e-12);
}
