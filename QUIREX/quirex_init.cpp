// Set-up and tear-down of the AABB-tree library and of the triangle-mesh
// colliders' shared result containers. The tree library holds no global
// tables that need preparing, so set-up always succeeds.
#include "core/lifecycle.h"

#include "trimesh/mesh.h"

bool InitQuirex() { return true; }
bool CloseQuirex() { return true; }
// The shared collider record outlives every shutdown; only the memory of its
// result lists is given back, so that a closed library holds nothing.
void quirex_collider_cleanup() { g_ccTrimeshCollidersCache.Cleanup(); }
