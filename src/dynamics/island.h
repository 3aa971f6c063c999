// Stepping a world: auto-disable, splitting the enabled bodies into islands,
// handing each island to a stepper, and integrating one body over a step.
//
// Every stepper's working arrays come from one reusable scratch arena owned
// by the world (dxWorldStepScratch). Stack use of a step is therefore fixed,
// however large the island, and a step on a scene that does not grow carves
// everything out of memory kept from the previous step: no heap allocation.
#ifndef ZARVO_DYNAMICS_ISLAND_H
#define ZARVO_DYNAMICS_ISLAND_H

#include <cstddef>
#include <zarvo/common.h>

#include "core/objects.h"
#include "math/lcp.h"

struct dxWorld;
struct dxBody;
struct dxJoint;

// Per-step scratch memory: a bump arena over a chain of blocks taken with
// dAlloc. Carved storage is 16-byte aligned and uninitialized; it lives until
// the arena is rewound (release() to a mark, or reset()). When one step needs
// more than the blocks hold, another block is chained on; the next reset()
// merges the chain into a single block of the combined size, so the same
// demand later fits without allocating.
struct dxWorldStepScratch : public dBase {
    static constexpr std::size_t kAlign = 16;

    struct Block {
        Block* next;
        std::size_t size;  // usable bytes after the header
        std::size_t used;  // bytes carved so far
        std::size_t pad_;  // keeps the data that follows 16-byte aligned
        char* data() { return reinterpret_cast<char*>(this + 1); }
    };
    static_assert(sizeof(Block) % kAlign == 0, "block header must keep data aligned");

    // A position in the arena to rewind to.
    struct Mark {
        Block* block;
        std::size_t used;
    };

    dxWorldStepScratch() = default;
    ~dxWorldStepScratch();
    dxWorldStepScratch(const dxWorldStepScratch&) = delete;
    dxWorldStepScratch& operator=(const dxWorldStepScratch&) = delete;

    // Gives up everything carved; merges the blocks into one if there are
    // several.
    void reset();

    // bytes of storage (rounded up to a multiple of kAlign).
    void* carve(std::size_t bytes);

    template <class T> T* alloc(std::size_t n) { return static_cast<T*>(carve(n * sizeof(T))); }

    Mark mark() const { return Mark{current, current ? current->used : 0}; }
    // Rewinds to a mark taken earlier in the same step.
    void release(const Mark& m);

    // Total usable bytes in all blocks (for tests and diagnostics).
    std::size_t capacity() const;

    // The LCP solver's own reusable work memory.
    zarvo::dxLCPScratch lcp;

  private:
    Block* newBlock(std::size_t size);
    void freeBlocks(Block* b);

    Block* first = nullptr;
    Block* current = nullptr;
};

// The world's scratch arena, made on first use (dWorldDestroy releases it).
dxWorldStepScratch* dxWorldGetStepScratch(dxWorld* world);

// The per-island stepper: integrates bodies body[0..nb-1] constrained by
// joint[0..nj-1] over stepsize. Its scratch comes from the world's arena,
// which the island loop rewinds after each island.
typedef void dstepper_fn_t(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint,
                           int nj, dReal stepsize);

// One world step: auto-disable, island building, stepper per island,
// consistency checks. Does nothing for a world without bodies.
void dxProcessIslands(dxWorld* world, dReal stepsize, dstepper_fn_t* stepper);

// Puts resting bodies to sleep according to their auto-disable settings.
void dInternalHandleAutoDisabling(dxWorld* world, dReal stepsize);

// Integrates one body over h with its current velocities: angular speed
// clamp, position and orientation update, geoms marked moved, moved callback,
// damping of the velocities the next step starts from.
void dxStepBody(dxBody* b, dReal h);

#endif
