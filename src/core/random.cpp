// The process-wide random generator and its public entry points.
#include "core/random.h"

#include <zarvo/misc.h>

#include "core/check.h"

namespace zarvo {
unsigned long rand_seed = 0;
} // namespace zarvo

unsigned long dRand(void) {
    return zarvo::randNext();
}

unsigned long dRandGetSeed(void) {
    return zarvo::rand_seed;
}

// Only 32 bits of state exist; wider seeds are reduced so the sequence stays
// the 32-bit one.
void dRandSetSeed(unsigned long s) {
    zarvo::rand_seed = s & 0xffffffffUL;
}

int dRandInt(int n) {
    // n = 0 would divide by zero, and a negative n has no range to draw from.
    ZARVO_ARG(n > 0);
    return zarvo::randInt(n);
}

dReal dRandReal(void) {
    return zarvo::randReal();
}

void dMakeRandomVector(dReal* A, int n, dReal range) {
    ZARVO_ARG(A && n >= 0);
    for (int i = 0; i < n; ++i)
        A[i] = range * (2 * zarvo::randReal() - 1);
}

void dMakeRandomMatrix(dReal* A, int n, int m, dReal range) {
    ZARVO_ARG(A && n >= 0 && m >= 0);
    const int skip = dPAD(m);
    for (int i = 0; i < n * skip; ++i)
        A[i] = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            A[i * skip + j] = range * (2 * zarvo::randReal() - 1);
}

int dTestRand(void) {
    static const unsigned long expected[5] = {0x3c6ef35fUL, 0x47502932UL, 0xd1ccf6e9UL,
                                              0xaaf95334UL, 0x6252e503UL};
    const unsigned long saved = zarvo::rand_seed;
    zarvo::rand_seed = 0;
    int ok = 1;
    for (unsigned long e : expected)
        if (zarvo::randNext() != e) ok = 0;
    zarvo::rand_seed = saved;
    return ok;
}
