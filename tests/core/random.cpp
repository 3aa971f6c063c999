// The process-wide random generator: its exact sequence, the folded integer
// draws, the real draws and the random vector and matrix fillers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures/reports.h"

namespace {

// Restores the process-wide seed after each test.
class Random : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = dRandGetSeed(); }
    void TearDown() override { dRandSetSeed(saved_); }

  private:
    unsigned long saved_ = 0;
};

TEST_F(Random, KnownSequenceFromSeedZero) {
    dRandSetSeed(0);
    const unsigned long want[] = {0x3c6ef35fUL, 0x47502932UL, 0xd1ccf6e9UL, 0xaaf95334UL,
                                  0x6252e503UL};
    for (unsigned long w : want)
        EXPECT_EQ(dRand(), w);
    EXPECT_EQ(dRandGetSeed(), 0x6252e503UL); // the state is the last output

    // Arithmetic modulo 2^32 on a 64-bit unsigned long: a 32-bit reference
    // generator agrees over a long run from a seed near the top of the range.
    uint32_t ref = 0xfffffff0u;
    dRandSetSeed(ref);
    for (int i = 0; i < 10000; ++i) {
        ref = ref * 1664525u + 1013904223u;
        ASSERT_EQ(dRand(), ref) << "draw " << i;
    }
}

TEST_F(Random, SelfTestPassesAndKeepsTheSeed) {
    dRandSetSeed(12345);
    EXPECT_EQ(dTestRand(), 1);
    EXPECT_EQ(dRandGetSeed(), 12345UL);
}

TEST_F(Random, IntegerDrawsFoldHighBits) {
    // Reference values of six draws from seed 12345, one row per folding
    // stage boundary (each stage applies to every smaller n as well).
    struct Case {
        int n;
        int want[6];
    } cases[] = {
        {2, {1, 1, 1, 0, 1, 0}},
        {3, {2, 0, 1, 2, 0, 1}},
        {16, {2, 8, 14, 0, 7, 10}},
        {17, {10, 16, 2, 7, 0, 16}},
        {256, {100, 145, 211, 68, 22, 40}},
        {1000, {157, 519, 938, 724, 367, 205}},
        {65536, {6525, 32495, 51482, 45300, 22863, 21885}},
        {65537, {5899, 30359, 46859, 28661, 51394, 11501}},
        {2147483647, {87628868, 71072467, 185352727, 579408510, 1761063353, 483019191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        dRandSetSeed(12345);
        for (int w : c.want)
            EXPECT_EQ(dRandInt(c.n), w);
    }

    // One value always gives 0; two values give both 0 and 1, in a sequence
    // that does not simply alternate as the generator's lowest bit does.
    dRandSetSeed(7);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(dRandInt(1), 0);
    int ones = 0, alternations = 0, prev = -1;
    for (int i = 0; i < 1000; ++i) {
        const int r = dRandInt(2);
        ASSERT_TRUE(r == 0 || r == 1);
        ones += r;
        if (prev >= 0 && r != prev) ++alternations;
        prev = r;
    }
    EXPECT_GT(ones, 400);
    EXPECT_LT(ones, 600);
    EXPECT_LT(alternations, 900);
}

TEST_F(Random, IntegerDrawsNeedAPositiveCount) {
    EXPECT_BAD_ARGS(dRandInt(0), "dRandInt");
    EXPECT_BAD_ARGS(dRandInt(-5), "dRandInt");
}

TEST_F(Random, RealDrawsReachBothEnds) {
    // Seeds whose next state is 0 and 2^32 - 1, solved for by hand from the
    // generator's recurrence.
    dRandSetSeed(0x25d60fe5UL);
    EXPECT_EQ(dRandReal(), 0.0);
    dRandSetSeed(0x26f5b720UL);
    EXPECT_EQ(dRandReal(), 1.0);
    dRandSetSeed(0);
    EXPECT_DOUBLE_EQ(dRandReal(), 0x3c6ef35f / 4294967295.0);
}

TEST_F(Random, VectorsAndMatricesSpanTheRange) {
    // The draw of state 0 maps to -range, that of 2^32 - 1 to +range.
    dReal v[1] = {9};
    dRandSetSeed(0x25d60fe5UL);
    dMakeRandomVector(v, 1, 2.5);
    EXPECT_EQ(v[0], -2.5);
    dRandSetSeed(0x26f5b720UL);
    dMakeRandomVector(v, 1, 2.5);
    EXPECT_EQ(v[0], 2.5);

    // A 3 x 5 matrix has rows of 8: the three padding entries of each row are
    // cleared, the others are the same draws as a 15-vector, row by row.
    const int n = 3, m = 5, pad = dPAD(5);
    ASSERT_EQ(pad, 8);
    std::vector<dReal> A(n * pad + 1, NAN), ref(n * m);
    dRandSetSeed(99);
    dMakeRandomVector(ref.data(), n * m, 3.0);
    dRandSetSeed(99);
    dMakeRandomMatrix(A.data(), n, m, 3.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            EXPECT_EQ(A[i * pad + j], ref[i * m + j]) << i << "," << j;
            EXPECT_LE(std::fabs(A[i * pad + j]), 3.0);
        }
        for (int j = m; j < pad; ++j)
            EXPECT_EQ(A[i * pad + j], 0.0) << "padding " << i << "," << j;
    }
    EXPECT_TRUE(std::isnan(A[n * pad])) << "wrote past the matrix";

    EXPECT_BAD_ARGS(dMakeRandomVector(nullptr, 3, 1), "dMakeRandomVector");
    EXPECT_BAD_ARGS(dMakeRandomMatrix(nullptr, 2, 2, 1), "dMakeRandomMatrix");
}

} // namespace
