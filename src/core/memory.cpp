// Allocation entry points; hooks replace the runtime allocator.
#include <cstdlib>
#include <zarvo/memory.h>

namespace {
// Each hook is consulted at call time, and null selects the runtime allocator. A block is released
// by whatever hook is installed then, so the hooks must match while blocks are live.
dAllocFunction* allocfn = nullptr;
dReallocFunction* reallocfn = nullptr;
dFreeFunction* freefn = nullptr;
} // namespace

void dSetAllocHandler(dAllocFunction* fn) { allocfn = fn; }
void dSetReallocHandler(dReallocFunction* fn) { reallocfn = fn; }
void dSetFreeHandler(dFreeFunction* fn) { freefn = fn; }
dAllocFunction* dGetAllocHandler(void) { return allocfn; }
dReallocFunction* dGetReallocHandler(void) { return reallocfn; }
dFreeFunction* dGetFreeHandler(void) { return freefn; }

void* dAlloc(size_t size) {
    if (allocfn) return allocfn(size);
    return std::malloc(size);
}

void* dRealloc(void* ptr, size_t oldsize, size_t newsize) {
    if (reallocfn) return reallocfn(ptr, oldsize, newsize);
    // The runtime tracks block sizes itself, so oldsize matters only to a hook.
    return std::realloc(ptr, newsize);
}

void dFree(void* ptr, size_t size) {
    // A free hook therefore never receives a null pointer.
    if (!ptr) return;
    if (freefn)
        freefn(ptr, size);
    else
        std::free(ptr);
}
