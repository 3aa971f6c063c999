// The Dantzig mixed-LCP solver as the steppers call it.
//
// The solver needs O(n * dPAD(n)) scratch for its incremental factorization
// plus a few vectors. That memory comes from a dxLCPScratch that the caller
// owns and keeps from step to step: once it has grown to the largest problem
// seen, a solve makes no heap allocation and uses a fixed amount of stack,
// however many rows the problem has.
#ifndef ZARVO_MATH_LCP_H
#define ZARVO_MATH_LCP_H

#include <cstddef>
#include <zarvo/common.h>

namespace zarvo {

// A growable, reusable block of solver scratch, allocated through dAlloc and
// released through dFree with its size.
class dxLCPScratch {
  public:
    dxLCPScratch() = default;
    ~dxLCPScratch();
    dxLCPScratch(const dxLCPScratch&) = delete;
    dxLCPScratch& operator=(const dxLCPScratch&) = delete;

    // Makes room for a problem of n rows (no-op when already large enough)
    // and returns the block.
    void* reserve(int n);
    // Gives the memory back; the next solve grows it again.
    void release();
    // Bytes currently held.
    size_t capacity() const { return size_; }

    // Bytes a problem of n rows needs.
    static size_t bytesFor(int n);

  private:
    void* block_ = nullptr;
    size_t size_ = 0;
};

// dSolveLCP with caller-owned scratch (grown when too small). Arguments,
// results, reports and in-place effects are those of dSolveLCP, which
// reports under that name; except that with `stalled` given, a solve that
// can make no progress sets *stalled to true instead of reporting it (its
// results are as dSolveLCP leaves them then), for a caller that has another
// way to the answer.
void dxSolveLCP(dxLCPScratch& scratch, int n, dReal* A, dReal* x, dReal* b, dReal* w, int nub,
                dReal* lo, dReal* hi, int* findex, bool* stalled = nullptr);

} // namespace zarvo

#endif
