// The process-wide random generator, for use inside the library without going
// through the exported entry points (the iterative steppers draw from it for
// every constraint they reshuffle).
#ifndef ZARVO_RANDOM_H
#define ZARVO_RANDOM_H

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
inline int randInt(int n) {
    unsigned long r = randNext();
    const unsigned long un = static_cast<unsigned int>(n);
    if (un <= 65536UL) {
        r ^= r >> 16;
        if (un <= 256UL) {
            r ^= r >> 8;
            if (un <= 16UL) {
                r ^= r >> 4;
                if (un <= 4UL) {
                    r ^= r >> 2;
                    if (un <= 2UL) r ^= r >> 1;
                }
            }
        }
    }
    return static_cast<int>(r % un);
}

// A value in [0, 1], both ends included.
inline dReal randReal() {
    return dReal(randNext()) / dReal(0xffffffffUL);
}

} // namespace zarvo

#endif
