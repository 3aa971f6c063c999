// Rank-producing radix sort of 32-bit keys (floats, signed or unsigned
// integers). Ranks survive between calls of the same element count, so
// re-sorting nearly sorted data costs little.
#ifndef TUV_RADIXSORT_H
#define TUV_RADIXSORT_H

#include "TuvTypes.h"

namespace TuvCore {

class RadixSort {
public:
    RadixSort();
    ~RadixSort();
    RadixSort(const RadixSort&) = delete;
    RadixSort& operator=(const RadixSort&) = delete;

    // Computes the ranks; null or empty input leaves them as they were.
    RadixSort& Sort(const udword* input, udword nb, RadixHint hint = RADIX_SIGNED);
    RadixSort& Sort(const float* input, udword nb);

    // GetRanks()[k] is the index of the k-th smallest key.
    const udword* GetRanks() const { return mRanks; }
    // The second buffer, free for use as scratch until the next sort.
    udword* GetRecyclable() const { return mRanks2; }

    udword GetUsedRam() const;
    udword GetNbTotalCalls() const { return mTotalCalls; }
    udword GetNbHits() const { return mNbHits; }

private:
    // Low 31 bits: the element count of the rank buffers; top bit: ranks
    // not valid.
    udword mCurrentSize;
    udword* mRanks;
    udword* mRanks2;
    udword mTotalCalls;
    udword mNbHits;

    bool Resize(udword nb);
    // One scatter pass into the second buffer, then the buffers swap; the
    // ranks are valid afterwards.
    template <class Key> void ScatterPass(const Key* input, udword nb, udword shift, udword* offsets, udword reverseFrom);
    bool CheckResize(udword nb);
    bool RanksValid() const { return (mCurrentSize & 0x80000000u) == 0; }
    void ValidateRanks() { mCurrentSize &= 0x7fffffffu; }
    void InvalidateRanks() { mCurrentSize |= 0x80000000u; }
    void SwapBuffers() {
        udword* t = mRanks;
        mRanks = mRanks2;
        mRanks2 = t;
    }
};

} // namespace TuvCore

#endif
