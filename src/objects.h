// Base records shared by every library object.
#ifndef ZARVO_OBJECTS_H
#define ZARVO_OBJECTS_H

#include <cstddef>
#include <new>
#include <zarvo/common.h>
#include <zarvo/memory.h>

// Objects derived from dBase are allocated through dAlloc and given back
// through dFree with the size of their own class.
struct dBase {
    void* operator new(std::size_t size) { return dAlloc(size); }
    void* operator new(std::size_t, void* p) noexcept { return p; }
    void operator delete(void* p, std::size_t size) { dFree(p, size); }
    void* operator new[](std::size_t size) { return dAlloc(size); }
    void operator delete[](void* p, std::size_t size) { dFree(p, size); }
};

// The placement of bodies and geoms.
struct dxPosR {
    dVector3 pos;
    dMatrix3 R;
};

#endif
