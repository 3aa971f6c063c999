// Arena stack: variable-sized objects carved in sequence from a chain of
// fixed-size arenas, walked again in allocation order and released together.
//
// Joint groups keep their joints here: each joint is carved with alloc(), and
// freeAll() empties the stack while keeping the arenas for the next frame, so
// a group that is filled and emptied every frame allocates nothing in steady
// state. rewind()/next(size-of-each-object) walk the objects in allocation
// order.
#ifndef ZARVO_CORE_OBSTACK_H
#define ZARVO_CORE_OBSTACK_H

#include <cstddef>
#include <cstdint>

#include "core/objects.h"

struct dObStack : public dBase {
    // The header at the start of every arena block.
    struct Arena {
        Arena* next; // next arena in the chain, null at the end
        size_t used; // offset from the arena's start to the first free byte
    };

    // Every arena block is exactly this many bytes, header included.
    static constexpr size_t kArenaSize = 16384;
    // Objects start on addresses that are multiples of this.
    static constexpr size_t kAlign = 16;
    // The largest object: what is left of an arena after the header and the
    // worst-case alignment padding of the first object.
    static constexpr size_t kMaxAlloc = kArenaSize - sizeof(Arena) - (kAlign - 1);

    dObStack();
    ~dObStack();
    dObStack(const dObStack&) = delete;
    dObStack& operator=(const dObStack&) = delete;

    // num_bytes of fresh storage, 16-byte aligned. A request above kMaxAlloc
    // (negative sizes included) is a fatal report "num_bytes too large".
    void* alloc(int num_bytes);

    // Empties the stack; the arenas stay for reuse. The cursor is not touched.
    void freeAll();

    // Starts a walk: the first object, or null when no arena exists.
    void* rewind();

    // The object after the one under the cursor, which must have been
    // allocated with num_bytes; null at the end.
    void* next(int num_bytes);

    Arena* first = nullptr;         // first arena, null before the first allocation
    Arena* last = nullptr;          // arena currently being filled
    Arena* current_arena = nullptr; // walk cursor: arena
    size_t current_ofs = 0;         // walk cursor: offset within current_arena

  private:
    // The offset of the first aligned address at or after arena + ofs.
    static size_t alignedOffset(const Arena* arena, size_t ofs) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(arena);
        const uintptr_t p = (base + ofs + (kAlign - 1)) & ~uintptr_t(kAlign - 1);
        return size_t(p - base);
    }
    static size_t startOffset(const Arena* arena) { return alignedOffset(arena, sizeof(Arena)); }
    static Arena* newArena();
};

#endif
