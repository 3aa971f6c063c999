/* Zarvo: advancing a world in time. */
#ifndef ZARVO_STEP_H
#define ZARVO_STEP_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Advances the world by stepsize seconds (> 0) with the direct stepper: the
 * constraints of each island of connected bodies are solved exactly as one
 * linear complementarity problem. Its time grows with the cube of an
 * island's constraint rows and its memory with their square: the choice for
 * islands of up to a hundred or two rows (vehicles, robots, a few jointed or
 * resting bodies); dWorldQuickStep for large ones. Resting bodies with
 * auto-disable on go to sleep first; sleeping bodies reached through an
 * enabled joint from a moving one are woken up and stepped. */
ZARVO_API void dWorldStep(dWorldID w, dReal stepsize);

ZARVO_END_C

#endif
