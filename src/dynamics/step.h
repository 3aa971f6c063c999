// The direct stepper: one island advanced by assembling its whole constraint
// system J M^-1 J^T (with constraint force mixing), solving it as a mixed LCP
// and applying the constraint forces with the external ones.
#ifndef ZARVO_DYNAMICS_STEP_H
#define ZARVO_DYNAMICS_STEP_H

#include <zarvo/common.h>

#include "joints/base.h"

struct dxWorld;
struct dxBody;

// Asks every joint for its row counts into info[], keeps those with rows in
// joint[] (tagged with their index there) and tags the rest -1; returns the
// number kept. Shared by the steppers that number joints this way.
int dxCollectJointRows(dxJoint* const* in, int nj, dxJoint::Info1* info, dxJoint** joint);

// The island stepper dWorldStep hands to dxProcessIslands.
void dInternalStepIsland(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint,
                         int nj, dReal stepsize);

// The body of dInternalStepIsland.
void dInternalStepIsland_x2(dxWorld* world, dxBody* const* body, int nb,
                            dxJoint* const* joint, int nj, dReal stepsize);

#endif
