// The direct stepper: one island advanced by assembling its whole constraint
// system J M^-1 J^T (with constraint force mixing), solving it as a mixed LCP
// and applying the constraint forces with the external ones.
#ifndef ZARVO_STEP_INTERNAL_H
#define ZARVO_STEP_INTERNAL_H

#include <zarvo/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;

// The island stepper handed to dxProcessIslands by dWorldStep.
void dInternalStepIsland(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint,
                         int nj, dReal stepsize);

// The body of dInternalStepIsland.
void dInternalStepIsland_x2(dxWorld* world, dxBody* const* body, int nb,
                            dxJoint* const* joint, int nj, dReal stepsize);

#endif
