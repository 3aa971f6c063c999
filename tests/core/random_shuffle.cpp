// The steppers' in-register reshuffle against the plain loop over dRandInt's
// rule, written out here with the generator's full-width arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/random.h"

// This binary carries its own copy of the generator state: the library's is
// internal to it.
namespace zarvo {
unsigned long rand_seed = 0;
} // namespace zarvo

namespace {

unsigned long referenceSeed = 0;

int referenceRandInt(int n) {
    referenceSeed = (1664525UL * referenceSeed + 1013904223UL) % 4294967296UL;
    unsigned long r = referenceSeed;
    const unsigned long un = static_cast<unsigned long>(n);
    if (un <= 65536) r ^= r >> 16;
    if (un <= 256) r ^= r >> 8;
    if (un <= 16) r ^= r >> 4;
    if (un <= 4) r ^= r >> 2;
    if (un <= 2) r ^= r >> 1;
    return static_cast<int>(r % un);
}

} // namespace

// Sizes reach past every folding stage (2, 4, 16, 256, 65536) and seeds
// include the extremes of the 32-bit state.
TEST(RandomShuffle, DrawsWhatTheSwapLoopDraws) {
    const int sizes[] = {0, 1, 2, 3, 5, 17, 257, 70000};
    const unsigned long seeds[] = {0, 1, 0x7fffffffUL, 0xffffffffUL, 12345};
    for (unsigned long seed : seeds) {
        for (int n : sizes) {
            std::vector<int> a(static_cast<std::size_t>(n)), b;
            for (int i = 0; i < n; ++i)
                a[static_cast<std::size_t>(i)] = i;
            b = a;
            referenceSeed = seed;
            for (int i = 1; i < n; ++i) {
                const int j = referenceRandInt(i + 1);
                std::swap(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)]);
            }
            zarvo::rand_seed = seed;
            zarvo::randShuffle(a.data(), n);
            EXPECT_EQ(a, b) << "seed " << seed << ", n " << n;
            EXPECT_EQ(zarvo::rand_seed, referenceSeed) << "seed " << seed << ", n " << n;
        }
    }
}

TEST(RandomShuffle, SingleDrawsMatchTheRule) {
    zarvo::rand_seed = referenceSeed = 0xdeadbeefUL;
    const int counts[] = {1, 2, 3, 4, 5, 16, 17, 256, 257, 65536, 65537, 0x7fffffff};
    for (int round = 0; round < 200; ++round) {
        for (int n : counts)
            ASSERT_EQ(zarvo::randInt(n), referenceRandInt(n)) << "n " << n << ", round " << round;
    }
}
