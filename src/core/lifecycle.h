// The library-wide set-up and tear-down steps that initialization and
// shutdown run, each owned by the subsystem it prepares.
#ifndef ZARVO_CORE_LIFECYCLE_H
#define ZARVO_CORE_LIFECYCLE_H

bool InitQuirex();
bool CloseQuirex();
// Clears the collider table and fills it: first the built-in colliders
// through registerBuiltins, then the user classes registered so far.
void dInitColliders(void (*registerBuiltins)());
// The grid of built-in colliders, in registration order (collider_table.cpp):
// the one place that names every shape. Initialization hands it to
// dInitColliders, so the dispatcher depends on no shape.
void registerBuiltinColliders();
void dFinitColliders();
void dClearPosrCache();
void dFinitUserClasses();
void quirex_collider_cleanup();

#endif
