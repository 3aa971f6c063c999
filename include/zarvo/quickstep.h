/* Zarvo: advancing a world with the iterative stepper. */
#ifndef ZARVO_QUICKSTEP_H_PUBLIC
#define ZARVO_QUICKSTEP_H_PUBLIC

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Advances the world by stepsize seconds (> 0) with the iterative stepper:
 * the constraints of each island are relaxed by a fixed number of projected
 * Gauss-Seidel sweeps (dWorldSetQuickStepNumIterations, over-relaxation
 * dWorldSetQuickStepW) instead of being solved exactly. Cost and memory grow
 * linearly with the number of constraint rows. The sweeps visit the rows in
 * an order reshuffled with the library's random generator, so a run repeats
 * exactly only from the same seed (dRandSetSeed). Auto-disable and waking
 * work as in dWorldStep. */
ZARVO_API void dWorldQuickStep(dWorldID w, dReal stepsize);

ZARVO_END_C

#endif
