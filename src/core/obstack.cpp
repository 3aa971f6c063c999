// Arena stack: allocation, reuse after freeAll, and the in-order walk.
#include "core/obstack.h"

#include <zarvo/error.h>
#include <zarvo/memory.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under ASan the free part of every arena is poisoned, so reading a joint
// after its group was emptied, or past the end of an object, is caught.
#define ZARVO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZARVO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZARVO_POISON(p, n) ((void)(p), (void)(n))
#define ZARVO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

static_assert(dObStack::kMaxAlloc + sizeof(dObStack::Arena) + dObStack::kAlign - 1 ==
                  dObStack::kArenaSize,
              "the largest object must fit an arena whatever the block's alignment");

dObStack::dObStack() = default;

dObStack::~dObStack() {
    Arena* a = first;
    while (a) {
        Arena* following = a->next;
        ZARVO_UNPOISON(a, kArenaSize); // the free hook may touch the block
        dFree(a, kArenaSize);
        a = following;
    }
}

dObStack::Arena* dObStack::newArena() {
    Arena* a = static_cast<Arena*>(dAlloc(kArenaSize));
    a->next = nullptr;
    a->used = startOffset(a);
    ZARVO_POISON(reinterpret_cast<char*>(a) + sizeof(Arena), kArenaSize - sizeof(Arena));
    return a;
}

void* dObStack::alloc(int num_bytes) {
    // Compared as unsigned: a negative size is as bad as a huge one.
    const size_t n = static_cast<unsigned int>(num_bytes);
    if (n > kMaxAlloc) dDebug(d_ERR_UNKNOWN, "num_bytes too large");

    if (!first) {
        first = last = newArena();
    } else if (last->used + n > kArenaSize) {
        // The tail of this arena is too small: go on in the next one, reusing
        // an arena kept by freeAll before allocating a new one.
        if (!last->next) last->next = newArena();
        last = last->next;
        last->used = startOffset(last);
    }

    char* p = reinterpret_cast<char*>(last) + last->used;
    last->used = alignedOffset(last, last->used + n);
    ZARVO_UNPOISON(p, n);
    return p;
}

void dObStack::freeAll() {
    last = first;
    if (!first) return;
    first->used = startOffset(first);
#if defined(__SANITIZE_ADDRESS__)
    for (Arena* a = first; a; a = a->next)
        ZARVO_POISON(reinterpret_cast<char*>(a) + sizeof(Arena), kArenaSize - sizeof(Arena));
#endif
}

void* dObStack::rewind() {
    current_arena = first;
    if (!current_arena) {
        current_ofs = sizeof(Arena);
        return nullptr;
    }
    current_ofs = startOffset(current_arena);
    return reinterpret_cast<char*>(current_arena) + current_ofs;
}

void* dObStack::next(int num_bytes) {
    if (!current_arena) return nullptr;
    current_ofs = alignedOffset(current_arena, current_ofs + static_cast<unsigned int>(num_bytes));
    if (current_ofs >= current_arena->used) {
        // Arenas after `last` were kept by freeAll and hold only stale objects
        // of an earlier fill: the walk ends with the arena being filled.
        if (current_arena == last) return nullptr;
        current_arena = current_arena->next;
        if (!current_arena) return nullptr;
        current_ofs = startOffset(current_arena);
    }
    return reinterpret_cast<char*>(current_arena) + current_ofs;
}
