// Allocation hooks that only count: how many blocks were taken and given
// back, and the bytes still out by the sizes the library passed. Cheap
// enough to leave installed across many steps, for checks that a warm
// stepper makes no allocation at all.
#pragma once

#include <cstdlib>
#include <zarvo/memory.h>

namespace {

long g_allocs = 0, g_frees = 0;
long long g_liveBytes = 0; // taken minus given back, by the sizes passed

inline void* countingAlloc(size_t size) {
    ++g_allocs;
    g_liveBytes += (long long)size;
    return std::malloc(size);
}
inline void* countingRealloc(void* p, size_t oldsize, size_t newsize) {
    ++g_allocs;
    g_liveBytes += (long long)newsize - (long long)oldsize;
    return std::realloc(p, newsize);
}
inline void countingFree(void* p, size_t size) {
    ++g_frees;
    g_liveBytes -= (long long)size;
    std::free(p);
}
inline void countAllocations(bool on) {
    dSetAllocHandler(on ? countingAlloc : nullptr);
    dSetReallocHandler(on ? countingRealloc : nullptr);
    dSetFreeHandler(on ? countingFree : nullptr);
}

} // namespace
