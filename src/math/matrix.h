// Internal forms of the factorization updates that take their work memory
// from the caller, so the LCP solver can run them from its own reusable
// scratch instead of the stack or the heap.
#ifndef ZARVO_MATH_MATRIX_H
#define ZARVO_MATH_MATRIX_H

#include <zarvo/matrix.h>

namespace zarvo {

// dLDLTAddTL without argument checks; work holds 2 * n values.
void ldltAddTL(dReal* L, dReal* d, const dReal* a, int n, int nskip, dReal* work);

// dLDLTRemove without argument checks; work holds 4 * n2 values. With
// lowerOnly, only the strictly lower triangle of L is moved when the row and
// column are closed up (the only part a unit-lower factor keeps), which
// halves the copying; the public form moves the whole square.
void ldltRemove(dReal** A, const int* p, dReal* L, dReal* d, int n1, int n2, int r, int nskip,
                dReal* work, bool lowerOnly);

} // namespace zarvo

#endif
