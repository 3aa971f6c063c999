// The fast iterative stepper: each island advanced in equal sub-steps, each
// sub-step solving the joints one at a time (every joint's own small LCP for
// its one or two bodies) in a shuffled order, with the forces of the joints
// already solved included.
#ifndef ZARVO_DYNAMICS_STEPFAST_H
#define ZARVO_DYNAMICS_STEPFAST_H

#include <zarvo/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;

// One world step: auto-disable, island building with the auto-enable depth,
// the island stepper below for each island, consistency checks. Does
// nothing for a world without bodies.
void processIslandsFast(dxWorld* world, dReal stepsize, int maxiterations);

// Advances bodies body[0..nb-1] constrained by joint[0..nj-1] over stepsize
// in maxiterations sub-steps. Scratch comes from the world's arena.
void dInternalStepIslandFast(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint,
                             int nj, dReal stepsize, int maxiterations);

#endif
