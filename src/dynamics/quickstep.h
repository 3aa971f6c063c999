// The iterative stepper: projected Gauss-Seidel with successive
// over-relaxation over the constraint rows of one island.
//
// Instead of assembling J M^-1 J^T, the solver keeps one compact Jacobian row
// of 12 values per constraint (body 1 linear, body 1 angular, body 2 linear,
// body 2 angular) and, per body, the velocity change per unit time that the
// current multipliers cause, fc = M^-1 J^T lambda. A row update then costs a
// fixed amount of work, so a sweep is linear in the number of rows.
#ifndef ZARVO_DYNAMICS_QUICKSTEP_H
#define ZARVO_DYNAMICS_QUICKSTEP_H

#include <zarvo/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxQuickStepParameters;
struct dxWorldStepScratch;

// One entry of the row visiting order.
struct IndexError {
    int index; // row number
};

// The stepper callback of the island loop: solves the island's constraints
// iteratively, applies the external forces and integrates every body.
void dxQuickStepper(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint, int nj,
                    dReal stepsize);

// Solves the m rows for lambda with qs->num_iterations sweeps of relaxation
// factor qs->w, or rowW[i] when rowW is given (1 for friction rows in either
// case), starting from lambda0, or from zero when lambda0 is null. On
// return fc (6 values per body: linear, angular) holds M^-1 J^T lambda. J
// has 12 values per row and b is the right-hand side; lo and hi are the
// bounds, except that a row with findex >= 0 is a friction row whose hi is
// its coefficient: it is bounded by +-|hi * lambda[findex]| at every visit.
// jb holds two island body indices per row (-1: the static environment).
// The inputs are left as they are; scratch is carved from `scratch` and left
// there for the caller to release.
void SOR_LCP(int m, int nb, const dReal* J, const int* jb, dxBody* const* body, const dReal* invI,
             dReal* lambda, dReal* fc, const dReal* b, const dReal* lo, const dReal* hi,
             const dReal* cfm, const int* findex, const dxQuickStepParameters* qs,
             const dReal* lambda0, const dReal* rowW, dxWorldStepScratch* scratch);

// A[k] = sum over i < q of B[i][k] * C[i], k = 0..5, for rows of B that are
// 12 values apart (a force and torque from multipliers C).
void Multiply1_12q1(dReal* A, const dReal* B, const dReal* C, int q);

#endif
