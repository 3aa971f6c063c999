/* Zarvo: the process-wide random generator.
 *
 * One 32-bit linear congruential generator with a public seed, shared by the
 * host and the library (the iterative steppers reshuffle their constraints
 * with it, so a host that needs reproducible runs sets the seed). The seed is
 * unprotected process-wide state: use it from one thread at a time. */
#ifndef ZARVO_MISC_H
#define ZARVO_MISC_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Advances the generator and returns the new 32-bit state. */
ZARVO_API unsigned long dRand(void);

/* Reads / writes the generator state (initially 0). */
ZARVO_API unsigned long dRandGetSeed(void);
ZARVO_API void dRandSetSeed(unsigned long s);

/* A value in [0, n), n > 0, with the high bits folded into the low ones. */
ZARVO_API int dRandInt(int n);

/* A value in [0, 1], both ends included. */
ZARVO_API dReal dRandReal(void);

/* A[i] = uniform in [-range, range] for i < n. */
ZARVO_API void dMakeRandomVector(dReal* A, int n, dReal range);

/* An n x m padded matrix (row stride dPAD(m)) of values in [-range, range];
 * the padding entries of each row are zero. */
ZARVO_API void dMakeRandomMatrix(dReal* A, int n, int m, dReal range);

/* Checks the generator against its known sequence from seed 0 and restores
 * the seed; returns 1 when it matches, else 0. */
ZARVO_API int dTestRand(void);

ZARVO_END_C

#endif
