// Base records shared by every library object.
#ifndef ZARVO_CORE_OBJECTS_H
#define ZARVO_CORE_OBJECTS_H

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

struct dxWorld;
struct dObject;

// A list link. Heads of the world's lists are typed (dxBody*, dxJoint*) while
// the list code reaches them as dObject*: the link type may alias both.
typedef dObject* __attribute__((__may_alias__)) dObjectLink;

// Base of bodies and joints: membership of a world's list. tome points at the
// pointer that points at this object (the list head or the predecessor's
// next), so an object leaves its list in O(1) without a search.
struct dObject : public dBase {
    dxWorld* world;    // owning world
    dObject* next;     // next object in the world's list, null at the end
    dObjectLink* tome; // address of the pointer that points at this object
    int tag;           // scratch word of island building and the world check
    void* userdata;    // caller's pointer

    explicit dObject(dxWorld* w)
        : world(w), next(nullptr), tome(nullptr), tag(0), userdata(nullptr) {}
    virtual ~dObject() {}
};

// Puts obj at the head of the list whose head pointer is *first (pass the
// address of a typed head through reinterpret_cast<dObjectLink*>).
inline void addObjectToList(dObject* obj, dObjectLink* first) {
    obj->next = *first;
    obj->tome = first;
    if (*first) (*first)->tome = &obj->next;
    *first = obj;
}

// Unlinks obj from whatever list it is in.
inline void removeObjectFromList(dObject* obj) {
    if (obj->next) obj->next->tome = obj->tome;
    *(obj->tome) = obj->next;
    obj->next = nullptr;
    obj->tome = nullptr;
}

// The placement of bodies and geoms.
struct dxPosR {
    dVector3 pos;
    dMatrix3 R;
};

#endif
