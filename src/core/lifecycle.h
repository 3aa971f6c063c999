// The library-wide set-up and tear-down steps that initialization and
// shutdown run, each owned by the subsystem it prepares.
#ifndef ZARVO_CORE_LIFECYCLE_H
#define ZARVO_CORE_LIFECYCLE_H

bool InitQuirex();
bool CloseQuirex();
void dInitColliders();
void dFinitColliders();
void dClearPosrCache();
void dFinitUserClasses();
void quirex_collider_cleanup();

#endif
