// The matrix comparison and printing functions, the test matrix class, the
// matrix sequence recorder, and the self-tests of the recorder and of the LCP
// solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/alloc_ledger.h"
#include "fixtures/output.h"
#include "fixtures/reports.h"
#include "math/testing.h"

// ---------------------------------------------------------------------------
// Matrix comparison and printing

namespace {

// A 3 x 3 matrix (stride 4) with distinct entries and padding of -1.
void fill3x3(dReal* A) {
    // Entry (i, j) lands at 4 * i + j with the value 1 + 3 * i + j, so the matrix holds 1 to 9 in
    // row order: (1, 2) is at index 6 and equals 6. Indices 3, 7 and 11 are padding, and their -1
    // shows up any write outside the matrix.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            A[4 * i + j] = 1 + 3 * i + j;
        A[4 * i + 3] = -1;
    }
}

} // namespace

TEST(MatrixUtil, ClearUpperTriangleKeepsTheRest) {
    // Only the entries 2, 3 and 6, at indices 1, 2 and 6, turn to zero. The diagonal stays, and so
    // does each -1 in the padding.
    dReal A[12];
    fill3x3(A);
    dClearUpperTriangle(A, 3);
    const dReal want[12] = {1, 0, 0, -1, 4, 5, 0, -1, 7, 8, 9, -1};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(A[k], want[k]) << k;
    dClearUpperTriangle(nullptr, 0); // nothing to clear
    // A null pointer is accepted only together with size 0; with a nonzero size it is reported.
    EXPECT_BAD_ARGS(dClearUpperTriangle(nullptr, 2), "dClearUpperTriangle");
}

TEST(MatrixUtil, MaxDifference) {
    dReal A[12], B[12];
    fill3x3(A);
    fill3x3(B);
    EXPECT_EQ(dMaxDifference(A, B, 3, 3), 0);
    EXPECT_EQ(dMaxDifferenceLowerTriangle(A, B, 3), 0);

    // Padding is not part of the matrix.
    B[3] = 100;
    B[11] = -100;
    EXPECT_EQ(dMaxDifference(A, B, 3, 3), 0);

    // The index is a flat offset with stride 4: 5 is (1, 1), 8 is (2, 0) and 2 is (0, 2). The
    // deltas are binary fractions, so the sums are exact and the results can be compared with
    // EXPECT_EQ.
    struct Case {
        int index;
        dReal delta;
        dReal full, lower; // expected results
    } cases[] = {
        {5, 0.5, 0.5, 0.5},     // diagonal
        {8, -0.25, 0.25, 0.25}, // below the diagonal, negative difference
        {2, 2.0, 2.0, 0},       // above the diagonal: outside the lower triangle
    };
    for (const Case& c : cases) {
        // Refilling undoes the previous case, so each case differs from A in exactly one entry.
        fill3x3(B);
        B[c.index] += c.delta;
        EXPECT_EQ(dMaxDifference(A, B, 3, 3), c.full) << c.index;
        EXPECT_EQ(dMaxDifferenceLowerTriangle(A, B, 3), c.lower) << c.index;
    }

    // A sub-shape reads only its own rows and columns, with its own stride
    // (a 2 x 5 matrix has stride 8).
    dReal C[16] = {}, D[16] = {};
    D[4] = 3;  // (0, 4)
    D[13] = 7; // (1, 5): padding
    EXPECT_EQ(dMaxDifference(C, D, 2, 5), 3);
    EXPECT_EQ(dMaxDifference(C, D, 1, 4), 0); // (0, 4) is outside
    // With no rows there is nothing to compare and the result is 0, which is also why null
    // pointers are accepted for a 0 x 0 shape.
    EXPECT_EQ(dMaxDifference(C, D, 0, 5), 0);
    EXPECT_EQ(dMaxDifference(nullptr, nullptr, 0, 0), 0);
    EXPECT_BAD_ARGS(dMaxDifference(A, nullptr, 3, 3), "dMaxDifference");
    EXPECT_BAD_ARGS(dMaxDifferenceLowerTriangle(nullptr, B, 3), "dMaxDifferenceLowerTriangle");
}

TEST(MatrixUtil, PrintMatrixWritesRowsWithTheFormat) {
    // The 99s sit in the padding column and must not appear in the output. The format is applied
    // to each entry as it stands, so its trailing space remains before the newline that ends the
    // row.
    dReal A[8] = {1, 2.5, -3, 99, 4, 5, 6, 99}; // 2 x 3, stride 4
    EXPECT_EQ(captureStream([&](FILE* f) { dPrintMatrix(A, 2, 3, "%g ", f); }),
              "1 2.5 -3 \n4 5 6 \n");
    dReal v[3] = {1, 2, 3}; // a column: stride 1
    EXPECT_EQ(captureStream([&](FILE* f) { dPrintMatrix(v, 3, 1, "[%.1f]", f); }),
              "[1.0]\n[2.0]\n[3.0]\n");
    EXPECT_BAD_ARGS(dPrintMatrix(A, 2, 3, nullptr, stdout), "dPrintMatrix");
    EXPECT_BAD_ARGS(dPrintMatrix(A, 2, 3, "%g", nullptr), "dPrintMatrix");
}

// ---------------------------------------------------------------------------
// Test matrix class

namespace {

// Takes the entries row by row without padding: the row stride is m and the column stride 1. The
// list must hold n * m values, since the constructor gets only a pointer. The vector dies on
// return, so the matrix depends on having its own copy of the entries.
dMatrix fromRows(int n, int m, std::initializer_list<dReal> values) {
    std::vector<dReal> v(values);
    return dMatrix(n, m, v.data(), m, 1);
}

void expectEntries(dMatrix& a, int n, int m, std::initializer_list<dReal> values) {
    // A failed ASSERT returns from this helper only and the calling test carries on. The shape is
    // checked first so that the loop does not index data that is smaller than the expected list.
    ASSERT_EQ(a.n, n);
    ASSERT_EQ(a.m, m);
    int k = 0;
    for (dReal v : values) {
        EXPECT_EQ(a.data[k], v) << "entry " << k;
        ++k;
    }
}

} // namespace

TEST(TestMatrix, ConstructionAccessAndAlgebra) {
    zt::AllocLedger ledger;
    {
        // Declared before the matrices, so it is destroyed after them and their releases still
        // fall inside the ledger's scope. The ledger itself outlives the block and can be
        // inspected afterwards.
        zt::LedgerScope scope(ledger);
        dMatrix z(2, 3);
        expectEntries(z, 2, 3, {0, 0, 0, 0, 0, 0});

        // From a padded array with explicit strides: a transposed read.
        const dReal padded[8] = {1, 2, 3, 0, 4, 5, 6, 0};
        // Row stride 1 and column stride 4 make entry (i, j) read padded[i + 4 * j]: (2, 1) is
        // padded[6] = 6. The zeros at indices 3 and 7 are never reached.
        dMatrix t(3, 2, padded, 1, 4);
        expectEntries(t, 3, 2, {1, 4, 2, 5, 3, 6});
        dMatrix tt = t.transpose();
        expectEntries(tt, 2, 3, {1, 2, 3, 4, 5, 6});

        dMatrix a = fromRows(2, 2, {1, 2, 3, 4});
        dMatrix b = fromRows(2, 2, {5, 6, 7, 8});
        dMatrix sum = a + b, diff = a - b, neg = -a, prod = a * b;
        expectEntries(sum, 2, 2, {6, 8, 10, 12});
        expectEntries(diff, 2, 2, {-4, -4, -4, -4});
        expectEntries(neg, 2, 2, {-1, -2, -3, -4});
        expectEntries(prod, 2, 2, {19, 22, 43, 50});
        // The rows of tt are the columns of t, so the product is symmetric: 1 + 4 + 9 = 14 and 16
        // + 25 + 36 = 77 on the diagonal, 4 + 10 + 18 = 32 off it.
        dMatrix rect = tt * t; // 2x3 * 3x2
        expectEntries(rect, 2, 2, {14, 32, 32, 77});
        a += b;
        expectEntries(a, 2, 2, {6, 8, 10, 12});
        a -= b;
        expectEntries(a, 2, 2, {1, 2, 3, 4});
        EXPECT_EQ(a(1, 0), 3);
        // The call operator returns a reference into the storage; (1, 0) of a two-column matrix is
        // data[2].
        a(1, 0) = 9;
        EXPECT_EQ(a.data[2], 9);

        // Copy and assignment give independent storage; self-assignment
        // keeps the contents.
        dMatrix c(a);
        c(0, 0) = -1;
        EXPECT_EQ(a(0, 0), 1);
        // The shape changes from 2 x 2 to 2 x 3, so the assignment has to replace the size as well
        // as the entries.
        c = tt;
        expectEntries(c, 2, 3, {1, 2, 3, 4, 5, 6});
        dMatrix& self = c;
        c = self;
        expectEntries(c, 2, 3, {1, 2, 3, 4, 5, 6});
        // Assigning a scalar fills all entries and keeps the shape.
        c = 2.5;
        expectEntries(c, 2, 3, {2.5, 2.5, 2.5, 2.5, 2.5, 2.5});

        // sum - a = {5, 6, 1, 8}.
        EXPECT_EQ(sum.maxDifference(a), 8);
        EXPECT_EQ(a.maxDifference(a), 0);
        dMatrix sq = fromRows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        dMatrix up = sq, low = sq;
        up.clearUpperTriangle();
        low.clearLowerTriangle();
        expectEntries(up, 3, 3, {1, 0, 0, 4, 5, 0, 7, 8, 9});
        expectEntries(low, 3, 3, {1, 2, 3, 0, 5, 6, 0, 0, 9});

        EXPECT_EQ(captureStream([&](FILE* f) { tt.print("%.0f,", f); }), "1,2,3,\n4,5,6,\n");
    }
    // Every block came back with its size.
    EXPECT_TRUE(ledger.live.empty());
    EXPECT_EQ(ledger.mismatches, 0);
}

TEST(TestMatrix, SelectPicksRowsAndColumns) {
    // Each entry is 10 * row + column, so a selected value tells where it came from.
    dMatrix a = fromRows(3, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    const int p[3] = {2, 0, 2}, q[2] = {3, 1};
    // Entry (i, j) of the result is a(p[i], q[j]): the first row is a(2, 3) = 23 and a(2, 1) = 21.
    // An index may occur twice, as row 2 does here.
    dMatrix s = a.select(3, p, 2, q);
    expectEntries(s, 3, 2, {23, 21, 3, 1, 23, 21});
    // More rows than columns (and the reverse) index each list by its own
    // position.
    const int one[1] = {1};
    dMatrix col = a.select(3, p, 1, one);
    expectEntries(col, 3, 1, {21, 1, 21});
    const int cols[4] = {0, 1, 2, 3};
    dMatrix row = a.select(1, one, 4, cols);
    expectEntries(row, 1, 4, {10, 11, 12, 13});

    // 3 and 4 are the first indices past the end of a 3 x 4 matrix, so these cases test the exact
    // upper limits.
    const int badRow[1] = {3}, badCol[1] = {4}, negative[1] = {-1};
    struct Case {
        int np;
        const int* p;
        int nq;
        const int* q;
        const char* text;
    } cases[] = {
        {0, p, 2, q, "Matrix select, bad index array sizes"},
        {3, p, 0, q, "Matrix select, bad index array sizes"},
        {1, badRow, 2, q, "Matrix select, bad index arrays"},
        {3, p, 1, badCol, "Matrix select, bad index arrays"},
        {1, negative, 1, one, "Matrix select, bad index arrays"},
        {1, one, 1, negative, "Matrix select, bad index arrays"},
        {1, nullptr, 1, one, "Matrix select, bad index arrays"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(a.select(c.np, c.p, c.nq, c.q), d_ERR_UNKNOWN, c.text);
}

TEST(TestMatrix, MisuseIsReported) {
    dMatrix a(2, 2), b(2, 3), c(3, 2), sq(3, 3);
    const dReal data[4] = {1, 2, 3, 4};
    EXPECT_FATAL(dMatrix(0, 2), d_ERR_UNKNOWN, "bad matrix size");
    EXPECT_FATAL(dMatrix(2, -1), d_ERR_UNKNOWN, "bad matrix size");
    EXPECT_FATAL(dMatrix(0, 2, data, 2, 1), d_ERR_UNKNOWN, "bad matrix size");
    EXPECT_FATAL(a(2, 0), d_ERR_UNKNOWN, "bad matrix (i,j)");
    EXPECT_FATAL(a(0, -1), d_ERR_UNKNOWN, "bad matrix (i,j)");
    EXPECT_FATAL(a + b, d_ERR_UNKNOWN, "matrix +, mismatched sizes");
    EXPECT_FATAL(a - c, d_ERR_UNKNOWN, "matrix -, mismatched sizes");
    // The inner dimensions decide here: 2 x 3 times 2 x 3 would need 3 columns to match 2 rows,
    // although both operands have the same shape.
    EXPECT_FATAL(b * b, d_ERR_UNKNOWN, "matrix *, mismatched sizes");
    EXPECT_FATAL(a += b, d_ERR_UNKNOWN, "matrix +=, mismatched sizes");
    EXPECT_FATAL(a -= c, d_ERR_UNKNOWN, "matrix -=, mismatched sizes");
    EXPECT_FATAL(b.clearUpperTriangle(), d_ERR_UNKNOWN,
                 "clearUpperTriangle() only works on square matrices");
    EXPECT_FATAL(c.clearLowerTriangle(), d_ERR_UNKNOWN,
                 "clearLowerTriangle() only works on square matrices");
    EXPECT_FATAL(a.maxDifference(sq), d_ERR_UNKNOWN, "maxDifference(), mismatched sizes");
    // Shapes that do fit multiply.
    dMatrix bc = b * c;
    EXPECT_EQ(bc.n, 2);
    EXPECT_EQ(bc.m, 2);
}

TEST(TestMatrix, MakeRandomDrawsLikeTheRandomVector) {
    // The generator state is global. It is saved here and put back at the end so that this test
    // does not shift the numbers drawn by later ones; the checks in between are EXPECTs, which do
    // not return early.
    const unsigned long saved = dRandGetSeed();
    dRandSetSeed(99);
    dMatrix a(4, 5);
    a.makeRandom(2.5);
    // The same seed replays the same draws, so the 4 * 5 entries must equal the vector's 20 values
    // in row order.
    dRandSetSeed(99);
    dReal v[20];
    dMakeRandomVector(v, 20, 2.5);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(a.data[k], v[k]);
        EXPECT_LE(std::fabs(a.data[k]), 2.5);
    }
    dRandSetSeed(saved);
}

// ---------------------------------------------------------------------------
// Matrix sequence recorder

namespace {

// Six matrices of different shapes; `bump` alters one entry of matrix 3.
void feed(dMatrixComparison& mc, dReal bump = 0, int lowerTri = 0) {
    // The largest case is the lower-triangular 6 x 6 matrix, whose rows are padded to 8. The
    // widest rectangular one, 1 x 6, needs a single row of 8.
    dReal A[6 * 8];
    for (int i = 1; i <= 6; ++i) {
        // The rectangular shapes run from 1 x 6 to 6 x 1, the lower-triangular ones from 1 x 1 to
        // 6 x 6.
        const int n = i, m = lowerTri ? i : 7 - i;
        // The values depend only on i and k, so every pass produces the same bits and an unaltered
        // replay differs by exactly 0. Padding is filled as well.
        for (int k = 0; k < n * dPAD(m); ++k)
            A[k] = std::sin(1.0 + i * 0.37 + k);
        if (i == 3) A[1] += bump;
        mc.nextMatrix(A, n, m, lowerTri, "mat %d of %s", i, "seq");
    }
}

} // namespace

TEST(MatrixComparison, ReplayMatchesAndReturnsTheError) {
    zt::AllocLedger ledger;
    {
        zt::LedgerScope scope(ledger);
        zt::CatchReports catcher;
        dMatrixComparison mc;
        feed(mc);
        // The first end() closes the recording; from then on matrices are compared with it. Each
        // later end() closes a replay and returns to matrix 1, so the calls must come in complete
        // passes.
        mc.end();
        feed(mc); // identical: no report
        mc.end();
        // A difference below the threshold is returned, not reported.
        dReal A[6 * 8];
        for (int i = 1; i <= 6; ++i) {
            const int n = i, m = 7 - i;
            for (int k = 0; k < n * dPAD(m); ++k)
                A[k] = std::sin(1.0 + i * 0.37 + k);
            // 5e-10 goes unreported here while 2e-9 is reported in DifferencesAreReported, so the
            // threshold lies between the two.
            if (i == 3) A[1] += 5e-10;
            const dReal err = mc.nextMatrix(A, n, m, 0, "mat %d of %s", i, "seq");
            // The tolerance covers the rounding from adding 5e-10 to the sine value.
            EXPECT_NEAR(err, i == 3 ? 5e-10 : 0, 1e-15) << i;
        }

        testing::internal::CaptureStdout();
        mc.dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "0: mat 1 of seq (1x6)\n1: mat 2 of seq (2x5)\n2: mat 3 of seq (3x4)\n"
                  "3: mat 4 of seq (4x3)\n4: mat 5 of seq (5x2)\n5: mat 6 of seq (6x1)\n");

        // reset goes back to recording a new sequence.
        mc.reset();
        dReal one[1] = {4};
        EXPECT_EQ(mc.nextMatrix(one, 1, 1, 0, "x"), 0);
        mc.end();
        EXPECT_EQ(mc.nextMatrix(one, 1, 1, 0, "x"), 0);
    }
    EXPECT_TRUE(ledger.live.empty());
    EXPECT_EQ(ledger.mismatches, 0);
}

TEST(MatrixComparison, LowerTriangularReplayIgnoresTheUpperPart) {
    zt::CatchReports catcher;
    dMatrixComparison mc;
    feed(mc, 0, 1);
    mc.end();
    feed(mc, 1.0, 1); // A[1] is (0, 1): above the diagonal
    mc.end();
    // The names agree, so the size check is what stops this pass, at its very first matrix: 1 x 1
    // was recorded and 1 x 6 arrives.
    EXPECT_FATAL(feed(mc, 1.0, 0), d_ERR_UNKNOWN, "dMatrixComparison, size mismatch (1x1 and 1x6)");
}

TEST(MatrixComparison, DifferencesAreReported) {
    dReal A[16] = {};
    // Each replay runs against a recording of a single 2 x 3 zero matrix named "m" and departs
    // from it in one respect, so that only the intended check can fire.
    struct Case {
        const char* what;
        std::function<void(dMatrixComparison&)> replay;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"value",
         [&](dMatrixComparison& mc) {
             dReal B[16] = {};
             B[5] = 2e-9; // (1, 1)
             mc.nextMatrix(B, 2, 3, 0, "m");
         },
         "dMatrixComparison, matrix error (size=2x3, name=\"m\", error=2.0000e-09)"},
        {"name", [&](dMatrixComparison& mc) { mc.nextMatrix(A, 2, 3, 0, "n"); },
         "dMatrixComparison, name mismatch (\"m\" and \"n\")"},
        {"size", [&](dMatrixComparison& mc) { mc.nextMatrix(A, 3, 2, 0, "m"); },
         "dMatrixComparison, size mismatch (2x3 and 3x2)"},
        {"too many",
         [&](dMatrixComparison& mc) {
             // This call matches the recording; the next one has nothing left to be compared with.
             mc.nextMatrix(A, 2, 3, 0, "m");
             mc.nextMatrix(A, 2, 3, 0, "m");
         },
         "dMatrixComparison, too many matrices"},
        {"lower triangle of a non-square matrix",
         [&](dMatrixComparison& mc) { mc.nextMatrix(A, 2, 3, 1, "m"); },
         "dMatrixComparison, lower triangular matrix must be square"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh recorder for each case keeps the state left behind by a reported mismatch out of
        // the next one.
        dMatrixComparison mc;
        mc.nextMatrix(A, 2, 3, 0, "m");
        mc.end();
        EXPECT_FATAL(c.replay(mc), d_ERR_UNKNOWN, c.text);
    }
}

TEST(MatrixComparison, MisuseIsReported) {
    dMatrixComparison mc;
    dReal A[4] = {};
    EXPECT_FATAL(mc.end(), d_ERR_UNKNOWN, "no matrices in sequence");
    EXPECT_FATAL(mc.nextMatrix(nullptr, 1, 1, 0, "a"), d_ERR_UNKNOWN, "bad args to nextMatrix");
    EXPECT_FATAL(mc.nextMatrix(A, 0, 1, 0, "a"), d_ERR_UNKNOWN, "bad args to nextMatrix");
    EXPECT_FATAL(mc.nextMatrix(A, 1, 0, 0, "a"), d_ERR_UNKNOWN, "bad args to nextMatrix");
    EXPECT_FATAL(mc.nextMatrix(A, 1, 1, 0, nullptr), d_ERR_UNKNOWN, "bad args to nextMatrix");

    // Names: 127 characters fit, 128 do not, whether literal or formatted
    // (and a formatted name far longer than the buffer is refused too).
    const std::string n127(127, 'x'), n128(128, 'x');
    EXPECT_EQ(mc.nextMatrix(A, 1, 1, 0, "%s", n127.c_str()), 0);
    EXPECT_FATAL(mc.nextMatrix(A, 1, 1, 0, "%s", n128.c_str()), d_ERR_UNKNOWN, "name too long");
    // Here the name is itself the format string; it contains no percent sign, so no arguments are
    // needed.
    EXPECT_FATAL(mc.nextMatrix(A, 1, 1, 0, n128.c_str()), d_ERR_UNKNOWN, "name too long");
    // The field width pads the number to 5000 characters, so a short format still yields an
    // oversized name.
    EXPECT_FATAL(mc.nextMatrix(A, 1, 1, 0, "%5000d", 1), d_ERR_UNKNOWN, "name too long");
    mc.end();
    // The refused calls did not disturb the recording: the replay finds the 127-character name
    // first and matches it.
    EXPECT_EQ(mc.nextMatrix(A, 1, 1, 0, "%s", n127.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Self-tests

TEST(SelfTest, MatrixComparisonPassesAndRestoresItsSurroundings) {
    zt::CatchReports catcher;
    // Read after the catcher is set up, so this is the handler in force when the self-test starts
    // and the one it has to put back.
    dMessageFunction* handler = dGetDebugHandler();
    dRandSetSeed(4242);
    testing::internal::CaptureStdout();
    dTestMatrixComparison();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dTestMatrixComparison()\n\tpassed (1)\n\tpassed (2)\n\tpassed (3)\n\tpassed (4)\n");
    EXPECT_EQ(dGetDebugHandler(), handler);
    EXPECT_EQ(dRandGetSeed(), 4242u);
    // The host's handler is in force again: a report reaches it.
    dMatrixComparison mc;
    EXPECT_FATAL(mc.end(), d_ERR_UNKNOWN, "no matrices in sequence");
}

TEST(SelfTest, SolveLCPPassesEveryTrial) {
    zt::CatchReports catcher; // a failed check would throw out of the test
    testing::internal::CaptureStdout();
    dTestSolveLCP();
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
    // One heading line and 1000 trial lines.
    ASSERT_EQ(out.size(), 1001u);
    EXPECT_EQ(out[0], "dTestSolveLCP()");
    // The three groups capture the counts. Times differ from run to run, so only their layout is
    // checked.
    const std::regex re(R"(^passed: NL= *([0-9]+) NH= *([0-9]+) C= *([0-9]+)   )"
                        R"(time= *[0-9]+\.[0-9]{3} ms  avg= *[0-9]+\.[0-9]{4}$)");
    int bounded = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        std::smatch m;
        // An ASSERT, because without a match the groups would be empty and std::stoi would throw
        // on them.
        ASSERT_TRUE(std::regex_match(out[i], m, re)) << out[i];
        const int nl = std::stoi(m[1]), nh = std::stoi(m[2]), c = std::stoi(m[3]);
        // Each of the 100 variables is counted once, as NL, NH or C.
        EXPECT_EQ(nl + nh + c, 100);
        EXPECT_GE(c, 50); // the 50 unbounded variables are always inside
        bounded += nl + nh;
    }
    // The boxes are narrow enough that many variables end at a bound.
    EXPECT_GT(bounded, 1000);
}
