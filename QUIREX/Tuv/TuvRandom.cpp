// Random numbers and address alignment of the tree library.
#include <cstdlib>

#include "TuvTypes.h"

namespace TuvCore {

namespace {
// The index generator's own state, independent of the runtime's rand().
udword gRandomIndexSeed = 42;
} // namespace

udword Rand() { return udword(std::rand()); }

void SRand(udword seed) { std::srand(seed); }

udword GetRandomIndex(udword max) {
    gRandomIndexSeed = gRandomIndexSeed * 2147001325u + 715136305u;
    // A zero range has no index to give; answering 0 avoids dividing by it.
    return max ? gRandomIndexSeed % max : 0;
}

udword Alignment(std::uintptr_t address) {
    if (!address) return 0;
    // The lowest set bit, capped at 2^31.
    const std::uintptr_t low = address & (~address + 1);
    return low >= (std::uintptr_t(1) << 31) ? 0x80000000u : udword(low);
}

} // namespace TuvCore
