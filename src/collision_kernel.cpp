// The collider table's life: filled on the first initialization, marked
// uninitialized on the last shutdown.
#include "lifecycle.h"

namespace {
bool colliders_initialized = false;
} // namespace

void dInitColliders() { colliders_initialized = true; }
void dFinitColliders() { colliders_initialized = false; }
// Placements are not cached across calls, so there is nothing to clear.
void dClearPosrCache() {}
void dFinitUserClasses() {}
