/* Zarvo: advancing a world with the fast iterative stepper. */
#ifndef ZARVO_STEPFAST_H
#define ZARVO_STEPFAST_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Advances the world by stepsize seconds (> 0) in maxiterations equal
 * sub-steps. In every sub-step the joints of each island are visited one at
 * a time, in an order reshuffled with the library's random generator, and
 * each joint's own constraint rows are solved exactly for its one or two
 * bodies, with the forces of the joints already visited included. Cost
 * grows linearly with the number of joints; accuracy grows with the number
 * of sub-steps. Disabled joints still constrain their bodies here. A
 * sleeping body reached from a moving one is woken only within the
 * auto-enable depth (dWorldSetAutoEnableDepthSF1); a sleeping body beyond it
 * stays put and holds its joints like the static environment. With
 * maxiterations <= 0 nothing moves and the accumulated forces are cleared. */
ZARVO_API void dWorldStepFast1(dWorldID w, dReal stepsize, int maxiterations);

/* How many sleeping bodies in a chain one island may wake (initially 2;
 * negative values store 0). One process-wide value: the world argument is
 * ignored. */
ZARVO_API void dWorldSetAutoEnableDepthSF1(dWorldID w, int autoEnableDepth);
ZARVO_API int dWorldGetAutoEnableDepthSF1(dWorldID w);

ZARVO_END_C

#endif
