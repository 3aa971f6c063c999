// Least-significant-byte-first radix sort producing ranks. All four byte
// histograms are built in one pass that also detects already sorted input;
// passes whose byte is the same for every key are skipped.
#include "TuvRadixSort.h"

#include <new>

namespace TuvCore {

namespace {

constexpr udword kInvalidBit = 0x80000000u;

inline udword KeyBits(const float* input, udword i) { return TuvMaths::IR(input[i]); }
inline udword KeyBits(const udword* input, udword i) { return input[i]; }

// Fills the four histograms and reports whether the keys are already in
// order (memory order, or rank order when ranks are given). greater(a, b)
// is the key comparison; once out of order the rest is only counted.
template <class Key, class Greater>
bool BuildHistograms(const Key* input, udword nb, const udword* ranks, udword* histogram, Greater greater) {
    udword* h0 = histogram;
    udword* h1 = histogram + 256;
    udword* h2 = histogram + 512;
    udword* h3 = histogram + 768;
    bool sorted = true;
    udword i = 0;
    if (!ranks) {
        Key prev = input[0];
        for (; i < nb && sorted; i++) {
            const Key v = input[i];
            const udword u = KeyBits(input, i);
            h0[u & 255]++;
            h1[(u >> 8) & 255]++;
            h2[(u >> 16) & 255]++;
            h3[u >> 24]++;
            if (greater(prev, v)) sorted = false;
            prev = v;
        }
        for (; i < nb; i++) {
            const udword u = KeyBits(input, i);
            h0[u & 255]++;
            h1[(u >> 8) & 255]++;
            h2[(u >> 16) & 255]++;
            h3[u >> 24]++;
        }
    } else {
        Key prev = input[ranks[0]];
        for (; i < nb && sorted; i++) {
            const udword id = ranks[i];
            const Key v = input[id];
            const udword u = KeyBits(input, id);
            h0[u & 255]++;
            h1[(u >> 8) & 255]++;
            h2[(u >> 16) & 255]++;
            h3[u >> 24]++;
            if (greater(prev, v)) sorted = false;
            prev = v;
        }
        if (!sorted) {
            // Out of order early, as a rule: counting everything again in
            // memory order is cheaper than following the ranks.
            std::memset(histogram, 0, 4 * 256 * sizeof(udword));
            for (i = 0; i < nb; i++) {
                const udword u = KeyBits(input, i);
                h0[u & 255]++;
                h1[(u >> 8) & 255]++;
                h2[(u >> 16) & 255]++;
                h3[u >> 24]++;
            }
        }
    }
    return sorted;
}

// One scatter pass on the byte at `shift`: keys in rank order (memory
// order when ranks is null) go to their bucket offsets; buckets from
// reverseFrom up are filled from their ends, which reverses their order.
template <class Key>
void Scatter(const Key* input, udword nb, udword shift, udword* offsets, udword reverseFrom, const udword* ranks,
             udword* out) {
    for (udword i = 0; i < nb; i++) {
        const udword id = ranks ? ranks[i] : i;
        const udword b = (KeyBits(input, id) >> shift) & 255;
        if (b >= reverseFrom)
            out[--offsets[b]] = id;
        else
            out[offsets[b]++] = id;
    }
}

} // namespace

RadixSort::RadixSort() : mCurrentSize(kInvalidBit), mRanks(nullptr), mRanks2(nullptr), mTotalCalls(0), mNbHits(0) {}

RadixSort::~RadixSort() {
    delete[] mRanks2;
    delete[] mRanks;
}

bool RadixSort::Resize(udword nb) {
    delete[] mRanks2;
    delete[] mRanks;
    mRanks = new (std::nothrow) udword[nb];
    mRanks2 = new (std::nothrow) udword[nb];
    if (!mRanks || !mRanks2) {
        delete[] mRanks2;
        delete[] mRanks;
        mRanks = mRanks2 = nullptr;
        mCurrentSize = kInvalidBit;
        return false;
    }
    return true;
}

bool RadixSort::CheckResize(udword nb) {
    const udword current = mCurrentSize & ~kInvalidBit;
    if (nb != current) {
        if (nb > current && !Resize(nb)) return false;
        mCurrentSize = nb | kInvalidBit;
    }
    return true;
}

udword RadixSort::GetUsedRam() const {
    return udword(sizeof(RadixSort)) + 2 * udword(sizeof(udword)) * (mCurrentSize & ~kInvalidBit);
}

template <class Key>
void RadixSort::ScatterPass(const Key* input, udword nb, udword shift, udword* offsets, udword reverseFrom) {
    Scatter(input, nb, shift, offsets, reverseFrom, RanksValid() ? mRanks : nullptr, mRanks2);
    ValidateRanks();
    SwapBuffers();
}

RadixSort& RadixSort::Sort(const udword* input, udword nb, RadixHint hint) {
    if (!input || !nb || (nb & kInvalidBit)) return *this;
    mTotalCalls++;
    if (!CheckResize(nb)) return *this;

    udword histogram[256 * 4] = {};
    const udword* ranks = RanksValid() ? mRanks : nullptr;
    bool sorted;
    if (hint == RADIX_UNSIGNED)
        sorted = BuildHistograms(input, nb, ranks, histogram, [](udword a, udword b) { return a > b; });
    else
        sorted = BuildHistograms(input, nb, ranks, histogram,
                                 [](udword a, udword b) { return sdword(a) > sdword(b); });
    if (sorted) {
        mNbHits++;
        if (!RanksValid())
            for (udword i = 0; i < nb; i++) mRanks[i] = i;
        return *this;
    }

    udword nbNegative = 0;
    if (hint == RADIX_SIGNED)
        for (udword i = 128; i < 256; i++) nbNegative += histogram[768 + i];

    udword offsets[256];
    for (udword j = 0; j < 4; j++) {
        const udword* count = histogram + 256 * j;
        const udword shift = 8 * j;
        if (count[(input[0] >> shift) & 255] == nb) continue;
        if (j != 3 || hint == RADIX_UNSIGNED) {
            offsets[0] = 0;
            for (udword i = 1; i < 256; i++) offsets[i] = offsets[i - 1] + count[i - 1];
        } else {
            // Two's complement: negative values (top byte 128..255) first.
            offsets[0] = nbNegative;
            for (udword i = 1; i < 128; i++) offsets[i] = offsets[i - 1] + count[i - 1];
            offsets[128] = 0;
            for (udword i = 129; i < 256; i++) offsets[i] = offsets[i - 1] + count[i - 1];
        }
        ScatterPass(input, nb, shift, offsets, 256u);
    }
    return *this;
}

RadixSort& RadixSort::Sort(const float* input, udword nb) {
    if (!input || !nb || (nb & kInvalidBit)) return *this;
    mTotalCalls++;
    if (!CheckResize(nb)) return *this;

    udword histogram[256 * 4] = {};
    const udword* ranks = RanksValid() ? mRanks : nullptr;
    if (BuildHistograms(input, nb, ranks, histogram, [](float a, float b) { return a > b; })) {
        mNbHits++;
        if (!RanksValid())
            for (udword i = 0; i < nb; i++) mRanks[i] = i;
        return *this;
    }

    udword nbNegative = 0;
    for (udword i = 128; i < 256; i++) nbNegative += histogram[768 + i];

    udword offsets[256];
    for (udword j = 0; j < 3; j++) {
        const udword* count = histogram + 256 * j;
        const udword shift = 8 * j;
        if (count[(KeyBits(input, 0) >> shift) & 255] == nb) continue;
        offsets[0] = 0;
        for (udword i = 1; i < 256; i++) offsets[i] = offsets[i - 1] + count[i - 1];
        ScatterPass(input, nb, shift, offsets, 256u);
    }

    // Sign and high exponent bits. Negative floats order inversely to their
    // bit patterns: their buckets run from 255 down and fill from the end.
    const udword* count = histogram + 768;
    const udword firstTop = KeyBits(input, 0) >> 24;
    if (count[firstTop] != nb) {
        offsets[0] = nbNegative;
        for (udword i = 1; i < 128; i++) offsets[i] = offsets[i - 1] + count[i - 1];
        offsets[255] = 0;
        for (udword i = 254; i >= 128; i--) offsets[i] = offsets[i + 1] + count[i + 1];
        for (udword i = 128; i < 256; i++) offsets[i] += count[i];
        ScatterPass(input, nb, 24u, offsets, 128u);
    } else if (firstTop >= 128) {
        // All negative with one top byte: the lower bytes sorted them by
        // decreasing value; reverse.
        if (!RanksValid()) {
            for (udword i = 0; i < nb; i++) mRanks2[i] = nb - 1 - i;
            ValidateRanks();
        } else {
            for (udword i = 0; i < nb; i++) mRanks2[i] = mRanks[nb - 1 - i];
        }
        SwapBuffers();
    }
    return *this;
}

} // namespace TuvCore
