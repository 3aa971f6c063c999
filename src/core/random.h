// The process-wide random generator, for use inside the library without going
// through the exported entry points (the iterative steppers draw from it for
// every constraint they reshuffle).
#ifndef ZARVO_CORE_RANDOM_H
#define ZARVO_CORE_RANDOM_H

#include <cstdint>
#include <zarvo/common.h>

namespace zarvo {

// The generator state, 32 significant bits (the public seed).
extern unsigned long rand_seed;

// Advances the state: seed = (1664525 * seed + 1013904223) mod 2^32.
inline unsigned long randNext() {
    rand_seed = (1664525UL * rand_seed + 1013904223UL) & 0xffffffffUL;
    return rand_seed;
}

// A value in [0, n) for n > 0. The high bits are folded into the low ones
// first, more stages for smaller n, because the low bits of a power-of-two
// modulus generator have short periods.
namespace detail {

// randInt's mapping of a new state r to [0, n). The state and n both fit in
// 32 bits, so the remainder is taken in 32-bit arithmetic, which is exact
// here and much faster than a 64-bit division.
inline int foldToRange(std::uint32_t r, std::uint32_t n) {
    if (n <= 65536u) {
        r ^= r >> 16;
        if (n <= 256u) {
            r ^= r >> 8;
            if (n <= 16u) {
                r ^= r >> 4;
                if (n <= 4u) {
                    r ^= r >> 2;
                    if (n <= 2u) r ^= r >> 1;
                }
            }
        }
    }
    return static_cast<int>(r % n);
}

} // namespace detail

inline int randInt(int n) {
    return detail::foldToRange(static_cast<std::uint32_t>(randNext()),
                               static_cast<std::uint32_t>(n));
}

// Shuffles a[0..n-1] in place exactly as the loop
//     for i = 1 .. n-1: swap a[i] and a[randInt(i + 1)]
// would, drawing the same numbers from the generator, but with the state
// kept in a register for the whole loop.
template <class T> void randShuffle(T* a, int n) {
    std::uint32_t seed = static_cast<std::uint32_t>(rand_seed);
    for (int i = 1; i < n; ++i) {
        seed = 1664525u * seed + 1013904223u;
        const int swapi = detail::foldToRange(seed, static_cast<std::uint32_t>(i + 1));
        const T tmp = a[i];
        a[i] = a[swapi];
        a[swapi] = tmp;
    }
    rand_seed = seed;
}

// A value in [0, 1], both ends included.
inline dReal randReal() {
    return dReal(randNext()) / dReal(0xffffffffUL);
}

} // namespace zarvo

#endif
