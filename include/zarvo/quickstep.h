/* Zarvo: advancing a world with the iterative stepper. */
#ifndef ZARVO_QUICKSTEP_H_PUBLIC
#define ZARVO_QUICKSTEP_H_PUBLIC

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Advances the world by stepsize seconds (> 0) with the iterative stepper:
 * the constraints of each island are relaxed by a fixed number of projected
 * Gauss-Seidel sweeps (dWorldSetQuickStepNumIterations, over-relaxation
 * dWorldSetQuickStepW) instead of being solved exactly. Cost and memory grow
 * linearly with the number of constraint rows, so it suits large islands
 * (piles, stacks); the price is that after a fixed number of sweeps the rows
 * are only nearly satisfied, which shows in long joint chains and loaded
 * motors, and more sweeps cost proportionally more. The sweeps visit the
 * rows in an order reshuffled with the library's random generator, so a run
 * repeats exactly only from the same seed (dRandSetSeed). Auto-disable and
 * waking work as in dWorldStep. */
ZARVO_API void dWorldQuickStep(dWorldID w, dReal stepsize);

/* Extension: warm starting. The share, from 0 to 1, of the multipliers
 * (constraint forces) each row ended the previous dWorldQuickStep with that
 * its sweeps start from, instead of zero. With warm starting, resting stacks
 * and motor-held joints converge over several steps, so far fewer sweeps
 * hold them. The default 0 is the plain stepper: every step starts from zero
 * and its results are not affected in any way.
 *
 * Joints other than contacts keep their rows' multipliers themselves.
 * Contact joints are made anew every step, so a new contact continues the
 * previous step's contact between the same two bodies, with the same
 * surface parameters and a normal within about 18 degrees, that lies
 * nearest to it within 1 cm (world units; the remembered point moves along
 * with either body); the friction force carries over as a force, projected
 * onto the new contact's friction directions. What has no such predecessor
 * starts from zero, and so does everything touching a body that was
 * created, destroyed, re-enabled by the host, or given a new position,
 * rotation, quaternion, linear or angular velocity or mass since the
 * previous step (the forces found for it no longer apply), and everything
 * after a step of another stepper. Memory grows and shrinks with the number
 * of contacts; results repeat exactly for the same inputs and random seed.
 *
 * Carried forces change how the error reduction and the over-relaxation
 * act, so while warm starting is on contacts leave up to 5 mm of
 * penetration alone (or the surface layer, if that is larger) and remove
 * deeper penetration with a quarter of the ERP, and the rows of joints
 * other than contacts are over-relaxed by 7/3 of W - 1 above 1 (W 1.3
 * becomes 1.7), at most 1.9.
 *
 * Gauss-Seidel converges slowly on small, strongly coupled islands (a heavy
 * body resting on a light one gains only a percent a sweep), so while warm
 * starting is on an island of at most 36 constraint rows (three boxes on
 * four contacts each, or a few jointed bodies) is solved exactly instead,
 * by the direct stepper's LCP solver on the same rows, whatever the number
 * of sweeps (unless it is 0); larger islands are swept. A contact that is
 * new and closing (a box landing on a stack) has no force to carry over,
 * and its impulse must cross the island within the step: each of its rows
 * adds 90 row updates to its island's sweeps (as whole sweeps, rounded),
 * so such steps take more than the sweeps asked for.
 *
 * A ratio outside [0, 1] or NaN is refused with a message (dMessage) and
 * changes nothing; a null world is a fatal report. */
ZARVO_API void dWorldSetQuickStepWarmStart(dWorldID w, dReal ratio);
ZARVO_API dReal dWorldGetQuickStepWarmStart(dWorldID w);

ZARVO_END_C

#endif
