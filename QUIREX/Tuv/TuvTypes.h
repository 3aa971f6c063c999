// Basic integer names, float constants and bit helpers of the tree library's
// single-precision kernel. The integer names are global so that the engine
// code talking to the tree library can use them too.
#ifndef TUV_TYPES_H
#define TUV_TYPES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint32_t udword;
typedef int32_t sdword;
typedef uint16_t uword;
typedef int16_t sword;
typedef uint8_t ubyte;
typedef int8_t sbyte;

// Triangle-vertex index shared with the engine's triangle meshes.
typedef uint32_t dTriIndex;

namespace TuvMaths {

constexpr float TUV_MAX_FLOAT = 3.4028235e38f;
constexpr float TUV_MIN_FLOAT = -3.4028235e38f;
constexpr float TUV_PI = 3.14159265358979323846f;
constexpr float TUV_INV3 = 0.33333334f;
// 1 / 32767: scales the runtime's rand() into [0, 1].
constexpr float TUV_INV_RAND_MAX = 3.0518509e-5f;
constexpr udword TUV_INVALID_ID = 0xffffffffu;

// Bit pattern of a float and back; memcpy keeps this free of aliasing traps
// and compiles to a register move.
inline udword IR(float f) {
    udword u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
inline float FR(udword u) {
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
// Bit pattern of |f|: comparing these as unsigned integers orders magnitudes.
inline udword AIR(float f) { return IR(f) & 0x7fffffffu; }
inline bool IsNegative(float f) { return (IR(f) & 0x80000000u) != 0; }

template <class T> inline T TMin(T a, T b) { return a < b ? a : b; }
template <class T> inline T TMax(T a, T b) { return a > b ? a : b; }
template <class T> inline void TSwap(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

} // namespace TuvMaths

namespace TuvCore {

enum FindMode { FIND_CLAMP = 0, FIND_WRAP = 1 };
enum RadixHint { RADIX_SIGNED = 0, RADIX_UNSIGNED = 1 };

struct Pair {
    Pair() : id0(0), id1(0) {}
    Pair(udword a, udword b) : id0(a), id1(b) {}
    udword id0;
    udword id1;
};

// Largest power of two (at most 2^31) dividing the address; 0 for address 0.
udword Alignment(std::uintptr_t address);

// The runtime library's generator.
udword Rand();
void SRand(udword seed);
// A separate linear congruential generator (seed 42 at load): a value in
// [0, max) for max > 0, 0 for max 0.
udword GetRandomIndex(udword max);

} // namespace TuvCore

#endif
