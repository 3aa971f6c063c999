// Dense kernels and factorizations against naive references written here:
// plain triple-loop products, textbook LDL^T, substitution, and direct
// reconstruction of the factored matrix. Sizes cover 1 .. 13 and larger ones
// so that odd rows, partial 4-row blocks and padded strides all occur. Spare
// and upper-triangle entries hold NaN where a kernel must not read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "fixtures/dense.h"
#include "fixtures/reports.h"

using zt::Mat;

namespace {

// Random matrices drawn from fixed seeds go through the library's product, Cholesky and LDL^T
// routines, and plain loops then judge what comes back. The factor routines work in place, so a
// test keeps the full symmetric matrix M and hands over a copy with a NaN upper triangle; a value
// read from there spreads into the result and fails the near comparison. Factoring has to come
// before the solve, update or removal that consumes the factor. In LDL^T the array d holds
// reciprocals of the pivots, so checks divide by it. The closing tests cover refused arguments and
// a matrix larger than a stack.
const std::vector<int> kSizes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 17, 30, 67};

// Lower triangle (diagonal included) of an SPD matrix, NaN above.
Mat lowerOnly(const Mat& a) {
    // Works on a copy, so the caller's full matrix stays available as the reference for later
    // checks.
    Mat l = a;
    for (int i = 0; i < a.n; ++i)
        for (int j = i + 1; j < a.n; ++j)
            l(i, j) = zt::kNaN;
    return l;
}

// The generator is passed by reference and advances, so inserting or removing a draw changes the
// data that later sizes in the same test receive.
std::vector<dReal> randomVec(std::mt19937& rng, int n) {
    std::uniform_real_distribution<dReal> u(-1, 1);
    std::vector<dReal> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

// Reads every column of each row, so the matrix must be filled on both sides of the diagonal.
// Passing the result of lowerOnly would turn nearly the whole product into NaN.
std::vector<dReal> mulVec(const Mat& a, const std::vector<dReal>& x) {
    std::vector<dReal> r(a.n, 0);
    for (int i = 0; i < a.n; ++i)
        for (int j = 0; j < a.m; ++j)
            r[i] += a(i, j) * x[j];
    return r;
}

// The three product kernels differ in which operand is stored transposed: dMultiply0 forms B C,
// dMultiply1 forms Bt^T C and dMultiply2 forms B Ct^T. All give a p x r result with q as the
// summed dimension.
TEST(MatrixProducts, MatchNaiveProductsForPaddedShapes) {
    std::mt19937 rng(11);
    const int dims[] = {1, 2, 3, 4, 5, 8, 9};
    for (int p : dims)
        for (int q : dims)
            for (int r : dims) {
                // Bt and Ct are drawn independently and are not transposes of B and C. They only
                // have the swapped shapes, q x p and r x q, that the transposed forms expect, so
                // the three results are unrelated and each needs its own sum.
                const Mat B = zt::randomMat(rng, p, q), Bt = zt::randomMat(rng, q, p);
                const Mat C = zt::randomMat(rng, q, r), Ct = zt::randomMat(rng, r, q);
                Mat A0(p, r), A1(p, r), A2(p, r);
                dMultiply0(A0.data(), B.data(), C.data(), p, q, r);
                dMultiply1(A1.data(), Bt.data(), C.data(), p, q, r);
                dMultiply2(A2.data(), B.data(), Ct.data(), p, q, r);
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j < r; ++j) {
                        dReal s0 = 0, s1 = 0, s2 = 0;
                        for (int k = 0; k < q; ++k) {
                            s0 += B(i, k) * C(k, j);
                            s1 += Bt(k, i) * C(k, j);
                            s2 += B(i, k) * Ct(j, k);
                        }
                        // The message runs the three sizes together, so 234 means p = 2, q = 3, r
                        // = 4. That stays readable only while the sizes are single digits.
                        ASSERT_NEAR(A0(i, j), s0, 1e-13) << p << q << r;
                        ASSERT_NEAR(A1(i, j), s1, 1e-13) << p << q << r;
                        ASSERT_NEAR(A2(i, j), s2, 1e-13) << p << q << r;
                    }
            }
}

TEST(MatrixVectors, SetScaleAndDot) {
    // The nines are sentinels that show how far a write reached: after clearing three entries,
    // a[2] must be 0 and a[3] still 9.
    dReal a[7] = {9, 9, 9, 9, 9, 9, 9};
    dSetZero(a, 0);
    EXPECT_EQ(a[0], 9); // n = 0 writes nothing
    dSetZero(a, 3);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 9);
    dSetValue(a, 7, 2.5);
    // With a[i] = 2.5 beforehand, scaling by d gives 2.5 * (i + 1), so a[6] is 17.5. The dot
    // product with d is then 2.5 times a sum of squares: 1 + 4 + ... + 49 = 140 for seven entries,
    // 91 for six. These values are exact in binary, which permits the exact comparisons.
    const dReal d[7] = {1, 2, 3, 4, 5, 6, 7};
    dVectorScale(a, d, 7);
    EXPECT_EQ(a[6], 17.5);
    // Odd and even lengths, and nothing for n <= 0.
    EXPECT_EQ(dDot(a, d, 7), 2.5 * 140);
    EXPECT_EQ(dDot(a, d, 6), 2.5 * 91);
    EXPECT_EQ(dDot(a, d, 0), 0);
    EXPECT_EQ(dDot(a, d, -3), 0);
}

TEST(Cholesky, FactorSolveInvertOnRandomSPD) {
    std::mt19937 rng(3);
    for (int n : kSizes) {
        const Mat M = zt::randomSPD(rng, n);
        Mat L = lowerOnly(M);
        ASSERT_EQ(dFactorCholesky(L.data(), n), 1) << n;
        // L * L^T reproduces M; the upper triangle was neither read nor written.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                // The sum stops at k = j because L(j, k) is zero by definition beyond the
                // diagonal, while the storage there holds NaN and must not be used.
                dReal s = 0;
                for (int k = 0; k <= j; ++k)
                    s += L(i, k) * L(j, k);
                ASSERT_NEAR(s, M(i, j), 1e-10 * n) << n;
            }
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                ASSERT_TRUE(std::isnan(L(i, j)));

        // Choosing x first and deriving b = M x makes the exact answer known. The solve overwrites
        // b with the solution, so b is compared with x directly.
        const auto x = randomVec(rng, n);
        auto b = mulVec(M, x);
        dSolveCholesky(L.data(), b.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(b[i], x[i], 1e-9) << n;

        // The inverse is checked by multiplying it back, M * inv = I, so no second inversion
        // algorithm is needed as a reference.
        Mat inv(n, n);
        ASSERT_EQ(dInvertPDMatrix(M.data(), inv.data(), n), 1);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                dReal s = 0;
                for (int k = 0; k < n; ++k)
                    s += M(i, k) * inv(k, j);
                ASSERT_NEAR(s, i == j ? 1 : 0, 1e-10) << n;
            }
        // The snapshot is taken just before the definiteness test to prove that the test leaves
        // its input alone. NaN entries are skipped because NaN never equals itself.
        const Mat copy = M;
        EXPECT_EQ(dIsPositiveDefinite(M.data(), n), 1);
        for (size_t k = 0; k < M.v.size(); ++k)
            if (!std::isnan(copy.v[k])) {
                ASSERT_EQ(M.v[k], copy.v[k]);
            }
    }
}

TEST(Cholesky, RejectsMatricesThatAreNotPositiveDefinite) {
    // Entries are packed three to a row and copied one by one below, since Mat may use a wider
    // stride. The indefinite case fails at the second pivot, 1 - 2 * 2 = -3; the singular one
    // gives 1 - 1 * 1 = 0, which must be refused as well.
    struct Case {
        const char* what;
        dReal a[9];
    } cases[] = {
        {"zero leading minor", {0, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"negative leading minor", {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"indefinite", {1, 2, 0, 2, 1, 0, 0, 0, 1}},
        {"singular", {1, 1, 0, 1, 1, 0, 0, 0, 1}},
        {"NaN entry", {1, 0, 0, 0, zt::kNaN, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        Mat m(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = c.a[3 * i + j];
        EXPECT_EQ(dIsPositiveDefinite(m.data(), 3), 0) << c.what;
        Mat inv(3, 3);
        // Fills the whole storage, padding included, so that a partial write before the failure is
        // detected would show.
        for (auto& v : inv.v)
            v = 42;
        EXPECT_EQ(dInvertPDMatrix(m.data(), inv.data(), 3), 0) << c.what;
        for (dReal v : inv.v)
            ASSERT_EQ(v, 42) << c.what; // untouched on failure
        // Factoring overwrites its argument, hence the copy.
        Mat f = m;
        EXPECT_EQ(dFactorCholesky(f.data(), 3), 0) << c.what;
    }
    // The positive counterpart: the identity must be accepted and its inverse come out exact,
    // without a tolerance.
    Mat id(4, 4);
    for (int i = 0; i < 4; ++i)
        id(i, i) = 1;
    Mat inv(4, 4);
    ASSERT_EQ(dInvertPDMatrix(id.data(), inv.data(), 4), 1);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(inv(i, j), i == j ? 1 : 0);
}

TEST(LDLT, FactorAndSolveMatchTheMatrix) {
    std::mt19937 rng(5);
    for (int n : kSizes)
        for (int extra : {0, 4, 7}) {
            // The extra stride separates the row distance from the padded width, so a kernel that
            // worked out its own stride from n would land on wrong entries.
            const int skip = zt::pad(n) + extra;
            const Mat M = zt::randomSPD(rng, n, skip);
            Mat A = lowerOnly(M);
            // NaN in d makes a pivot that was never written visible, as it would carry into the
            // reconstructed sum.
            std::vector<dReal> d(n, zt::kNaN);
            dFactorLDLT(A.data(), d.data(), n, skip);
            // L D L^T == M, with L's diagonal implied and its upper part unread.
            const auto Lij = [&](int i, int j) { return i == j ? 1.0 : (j < i ? A(i, j) : 0.0); };
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j) {
                    // Dividing by d[k] multiplies by the pivot. For M = {4, 2; 2, 5}, d[0] = 0.25
                    // and L(1, 0) = 0.5, so the k = 0 term of M(1, 1) is 0.5 * 0.5 / 0.25 = 1 and
                    // the second pivot must be 4.
                    dReal s = 0;
                    for (int k = 0; k <= j; ++k)
                        s += Lij(i, k) * Lij(j, k) / d[k];
                    ASSERT_NEAR(s, M(i, j), 1e-10 * n) << n << " skip " << skip;
                }
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    ASSERT_TRUE(std::isnan(A(i, j)));

            const auto x = randomVec(rng, n);
            auto b = mulVec(M, x);
            // Needs A and d exactly as dFactorLDLT left them, with the same stride; b goes in as M
            // x and comes out as x.
            dSolveLDLT(A.data(), d.data(), b.data(), n, skip);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(b[i], x[i], 1e-9) << n;
        }
}

TEST(LDLT, TriangularSolvesUseOnlyTheStrictlyLowerPart) {
    std::mt19937 rng(9);
    for (int n : kSizes) {
        const int skip = zt::pad(n);
        Mat L = zt::randomMat(rng, n, n);
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j)
                L(i, j) = zt::kNaN; // diagonal and above unread
        const auto x = randomVec(rng, n);
        // B = L1 * x and B = L1^T * x with the implied unit diagonal.
        std::vector<dReal> b(n), bt(n);
        // The right-hand sides start from x[i], which is the contribution of the implied unit
        // diagonal. The transposed one reads L(j, i) with j > i, so it too stays strictly below
        // the diagonal.
        for (int i = 0; i < n; ++i) {
            b[i] = x[i];
            bt[i] = x[i];
            for (int j = 0; j < i; ++j)
                b[i] += L(i, j) * x[j];
            for (int j = i + 1; j < n; ++j)
                bt[i] += L(j, i) * x[j];
        }
        dSolveL1(L.data(), b.data(), n, skip);
        dSolveL1T(L.data(), bt.data(), n, skip);
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(b[i], x[i], 1e-9 * n) << n;
            ASSERT_NEAR(bt[i], x[i], 1e-9 * n) << n;
        }
    }
    // One array serves as both matrix and d, so any write through either pointer would change the
    // 7.
    dReal none[1] = {7};
    dFactorLDLT(none, none, 0, 1); // nothing to do for n < 1
    EXPECT_EQ(none[0], 7);
}

// L, d factor M; after adding T (a in the first row and column) the rows and
// columns from 1 on must be those of the factorization of M + T.
TEST(LDLT, AddTopLeftMatchesRefactorization) {
    std::mt19937 rng(21);
    for (int n : {1, 2, 3, 5, 8, 13, 30}) {
        const int skip = zt::pad(n);
        const Mat M = zt::randomSPD(rng, n, skip, 2.0);
        Mat L = lowerOnly(M);
        std::vector<dReal> d(n);
        dFactorLDLT(L.data(), d.data(), n, skip);
        // The update works in place, so the old factor is saved to check which parts it must leave
        // bit for bit unchanged: d[0] and the first column.
        const Mat L0 = L;
        const std::vector<dReal> d0 = d;
        auto a = randomVec(rng, n);
        // Fixes the corner term at a positive value, while the rest of a keeps its random signs.
        a[0] = 0.3;
        dLDLTAddTL(L.data(), d.data(), a.data(), n, skip);

        // In the first row or column one index is 0, so i + j names the matching entry of a: (3,
        // 0) adds a[3]. The corner (0, 0) adds a[0] once, not twice.
        const auto ref = zt::naiveLDLT(n, [&](int i, int j) {
            dReal v = i >= j ? M(i, j) : M(j, i);
            if (i == 0 || j == 0) v += a[i + j];
            return v;
        });
        EXPECT_EQ(d[0], d0[0]);
        for (int i = 1; i < n; ++i) {
            EXPECT_EQ(L(i, 0), L0(i, 0));
            // ref.D holds pivots and d holds their reciprocals, so d is inverted before comparing.
            ASSERT_NEAR(1 / d[i], ref.D[i], 1e-9 * n) << n;
            for (int j = 1; j < i; ++j)
                ASSERT_NEAR(L(i, j), ref.L[i][j], 1e-9 * n) << n;
        }
    }
}

// The factor of the n2 x n2 matrix A[p[i]][p[j]] (A symmetric, lower
// triangle only, NaN above) loses index r: it must match a fresh
// factorization of the matrix without r.
TEST(LDLT, RemoveRowAndColumnMatchesRefactorization) {
    std::mt19937 rng(33);
    for (int n2 : {2, 3, 5, 9, 13, 21}) {
        // Three more rows than the factor uses, so p selects a true subset and the routine has to
        // go through p to find its entries.
        const int n1 = n2 + 3;
        const int skip = zt::pad(n1);
        Mat A = lowerOnly(zt::randomSPD(rng, n1, skip));
        // These pointers refer to A's storage, so A must neither be resized nor reassigned while
        // rows is in use.
        std::vector<dReal*> rows(n1);
        for (int i = 0; i < n1; ++i)
            rows[i] = &A(i, 0);
        // Shuffling all n1 indices and keeping the first n2 gives distinct indices in random
        // order.
        std::vector<int> p(n1);
        std::iota(p.begin(), p.end(), 0);
        std::shuffle(p.begin(), p.end(), rng);
        p.resize(n2);
        // Maps either index order to the stored lower triangle; equal indices reach the diagonal
        // through the second branch.
        const auto sym = [&](int x, int y) { return x > y ? A(x, y) : A(y, x); };

        for (int r : {0, n2 / 2, n2 - 1}) {
            // Rebuilt for every r, because the removal modifies the factor.
            Mat L(n2, n2, skip);
            for (int i = 0; i < n2; ++i)
                for (int j = 0; j <= i; ++j)
                    L(i, j) = sym(p[i], p[j]);
            std::vector<dReal> d(n2);
            dFactorLDLT(L.data(), d.data(), n2, skip);
            dLDLTRemove(rows.data(), p.data(), L.data(), d.data(), n1, n2, r, skip);

            // The surviving indices in their original order define the smaller matrix. With p =
            // {4, 0, 2} and r = 1, q is {4, 2}.
            std::vector<int> q;
            for (int i = 0; i < n2; ++i)
                if (i != r) q.push_back(p[i]);
            const int m = n2 - 1;
            const auto ref = zt::naiveLDLT(m, [&](int i, int j) { return sym(q[i], q[j]); });
            for (int i = 0; i < m; ++i) {
                ASSERT_NEAR(1 / d[i], ref.D[i], 1e-9 * n2) << n2 << " r " << r;
                for (int j = 0; j < i; ++j)
                    ASSERT_NEAR(L(i, j), ref.L[i][j], 1e-9 * n2) << n2 << " r " << r;
            }
        }
    }
}

// Index 3 is one past the last row of a 3 x 3 matrix, the first value the range check must catch.
TEST(LDLT, RemoveRejectsAPermutationOutsideTheMatrix) {
    Mat A(3, 3);
    for (int i = 0; i < 3; ++i)
        A(i, i) = 1;
    dReal* rows[3] = {&A(0, 0), &A(1, 0), &A(2, 0)};
    Mat L(2, 2, 4);
    dReal d[2] = {1, 1};
    const int p[2] = {0, 3};
    EXPECT_FATAL(dLDLTRemove(rows, p, L.data(), d, 3, 2, 0, 4), d_ERR_IASSERT,
                 "assertion \"p[i] >= 0 && p[i] < n1\" failed in dLDLTRemove() [matrix.cpp]");
}

TEST(RemoveRowCol, MatchesDroppingTheIndex) {
    std::mt19937 rng(41);
    for (int n : {1, 2, 3, 4, 5, 9}) {
        const Mat M = zt::randomMat(rng, n, n, zt::pad(n) + 2);
        for (int r = 0; r < n; ++r) {
            Mat A = M;
            dRemoveRowCol(A.data(), n, A.skip, r);
            if (r == n - 1) {
                // Dropping the last index moves nothing, so the whole storage must be unchanged,
                // including the old last row and column. NaN entries cannot be compared and are
                // skipped.
                for (size_t k = 0; k < A.v.size(); ++k)
                    if (!std::isnan(M.v[k])) {
                        ASSERT_EQ(A.v[k], M.v[k]);
                    }
                continue;
            }
            // The comparison adds 1 to indices at or beyond r. For n = 4 and r = 1, the new entry
            // (1, 2) must be the old (2, 3), while (0, 0) stays in place.
            for (int i = 0; i < n - 1; ++i)
                for (int j = 0; j < n - 1; ++j)
                    ASSERT_EQ(A(i, j), M(i + (i >= r), j + (j >= r))) << n << " r " << r;
        }
    }
}

TEST(MatrixArguments, MisuseIsRefused) {
    // An identity matrix and otherwise valid arguments, so that each call below breaks just one
    // condition: a null pointer, a size out of range, a stride below n, or a bad index.
    dReal a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    dReal b[16] = {};
    dReal* rows[4] = {a, a + 4, a + 8, a + 12};
    int p[4] = {0, 1, 2, 3};
    EXPECT_BAD_ARGS(dSetZero(a, -1), "dSetZero");
    EXPECT_BAD_ARGS(dSetZero(nullptr, 1), "dSetZero");
    EXPECT_BAD_ARGS(dSetValue(a, -1, 0), "dSetValue");
    EXPECT_BAD_ARGS(dVectorScale(a, nullptr, 2), "dVectorScale");
    EXPECT_BAD_ARGS(dMultiply0(b, a, a, 0, 2, 2), "dMultiply0");
    EXPECT_BAD_ARGS(dMultiply1(b, nullptr, a, 2, 2, 2), "dMultiply1");
    EXPECT_BAD_ARGS(dMultiply2(b, a, a, 2, 2, -1), "dMultiply2");
    EXPECT_BAD_ARGS(dFactorCholesky(a, 0), "dFactorCholesky");
    EXPECT_BAD_ARGS(dSolveCholesky(a, nullptr, 2), "dSolveCholesky");
    EXPECT_BAD_ARGS(dInvertPDMatrix(a, nullptr, 2), "dInvertPDMatrix");
    EXPECT_BAD_ARGS(dIsPositiveDefinite(nullptr, 2), "dIsPositiveDefinite");
    EXPECT_BAD_ARGS(dSolveLDLT(a, b, b, 4, 3), "dSolveLDLT");
    EXPECT_BAD_ARGS(dLDLTAddTL(a, b, b, 0, 4), "dLDLTAddTL");
    EXPECT_BAD_ARGS(dLDLTRemove(rows, p, a, b, 2, 3, 0, 4), "dLDLTRemove"); // n1 < n2
    EXPECT_BAD_ARGS(dLDLTRemove(rows, p, a, b, 4, 4, 4, 4), "dLDLTRemove"); // r out of range
    EXPECT_BAD_ARGS(dRemoveRowCol(a, 4, 4, 4), "dRemoveRowCol");
    EXPECT_BAD_ARGS(dRemoveRowCol(a, 4, 3, 0), "dRemoveRowCol");
}

// Inversion and the definiteness test copy the matrix; for a matrix of this
// size the copy alone exceeds a default stack.
TEST(Cholesky, LargeMatrixNeedsNoStackCopy) {
    std::mt19937 rng(2);
    // 1100 * 1100 entries of eight bytes take 9,680,000 bytes, more than the 8,388,608 bytes of an
    // 8 MiB stack.
    const int n = 1100;
    Mat M(n, n);
    std::uniform_real_distribution<dReal> u(-1, 1);
    // Each off-diagonal entry is at most 0.1 / n in size, so a row's off-diagonal sum stays below
    // 0.1 against a diagonal of 1. Diagonal dominance makes the matrix positive definite without
    // an expensive product.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j)
            M(i, j) = M(j, i) = 0.1 * u(rng) / n;
        M(i, i) = 1;
    }
    // Starting at -1 tells a call that never ran from one that returned 0.
    int pd = -1;
    zt::runWithStack8MiB([&] { pd = dIsPositiveDefinite(M.data(), n); });
    EXPECT_EQ(pd, 1);
}

} // namespace
