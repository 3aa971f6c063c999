// Set-up and tear-down of the AABB-tree library and of the triangle-mesh
// colliders' shared result containers. The tree library holds no global
// tables that need preparing, so set-up always succeeds.
#include "lifecycle.h"

bool InitQuirex() { return true; }
bool CloseQuirex() { return true; }
void quirex_collider_cleanup() {}
