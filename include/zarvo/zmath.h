/* Zarvo: normalization of 3- and 4-vectors and the plane space of a normal.
 * All operations work in place on caller arrays; none allocates. */
#ifndef ZARVO_ZMATH_H
#define ZARVO_ZMATH_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Normalizes the first three elements of a in place; returns 1, or 0 when a
 * was zero, in which case a becomes (1, 0, 0). The fourth element is untouched.
 * Scales by the largest component first, so tiny and huge vectors survive. */
ZARVO_API int dSafeNormalize3(dVector3 a);
ZARVO_API int _dSafeNormalize3(dVector3 a);

/* Normalizes all four elements of a in place; returns 1, or 0 when a was
 * zero, in which case a becomes (1, 0, 0, 0). */
ZARVO_API int dSafeNormalize4(dVector4 a);
ZARVO_API int _dSafeNormalize4(dVector4 a);

/* As the safe forms, but a zero vector is a fatal internal error. */
ZARVO_API void dNormalize3(dVector3 a);
ZARVO_API void dNormalize4(dVector4 a);

/* Two unit vectors p and q such that (p, q, n) is a right-handed orthonormal
 * frame; n must be a unit vector. The fourth elements of p and q are not
 * written. */
ZARVO_API void dPlaneSpace(const dVector3 n, dVector3 p, dVector3 q);

ZARVO_END_C

#endif
