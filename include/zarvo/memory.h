/* Zarvo: allocation entry points and the hooks that replace the allocator.
 * Every block is given back with the size it was requested with. */
#ifndef ZARVO_MEMORY_H
#define ZARVO_MEMORY_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

typedef void* dAllocFunction(size_t size);
typedef void* dReallocFunction(void* ptr, size_t oldsize, size_t newsize);
typedef void dFreeFunction(void* ptr, size_t size);

ZARVO_API void* dAlloc(size_t size);
ZARVO_API void* dRealloc(void* ptr, size_t oldsize, size_t newsize);
ZARVO_API void dFree(void* ptr, size_t size);

ZARVO_API void dSetAllocHandler(dAllocFunction* fn);
ZARVO_API void dSetReallocHandler(dReallocFunction* fn);
ZARVO_API void dSetFreeHandler(dFreeFunction* fn);
ZARVO_API dAllocFunction* dGetAllocHandler(void);
ZARVO_API dReallocFunction* dGetReallocHandler(void);
ZARVO_API dFreeFunction* dGetFreeHandler(void);

ZARVO_END_C

#endif
