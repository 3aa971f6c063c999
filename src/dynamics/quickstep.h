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
namespace zarvo {
struct SweepRow;
}

// One entry of the row visiting order.
struct IndexError {
    int index; // row number
};

// The stepper callback of the island loop: solves the island's constraints
// iteratively, applies the external forces and integrates every body.
void dxQuickStepper(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint, int nj,
                    dReal stepsize);

// Solves the m rows packed in `rows` (see quickstep_sweep.h) with
// qs->num_iterations sweeps, starting from the multipliers in lam (m + 1
// values, the last the constant 1) and the matching fc in fcw (kFcSkip
// values per body and a shadow slot per body after them). order holds the
// rows with no friction link first (`unlinked` of them) and the friction
// rows after them. On return lambda holds the multipliers and fc (6 values
// per body: linear, angular) M^-1 J^T lambda.
void SOR_LCP(int m, int nb, const zarvo::SweepRow* rows, int unlinked, IndexError* order,
             dReal* lam, dReal* fcw, const dxQuickStepParameters* qs, dReal* lambda, dReal* fc);

// A[k] = sum over i < q of B[i][k] * C[i], k = 0..5, for rows of B that are
// 12 values apart (a force and torque from multipliers C).
void Multiply1_12q1(dReal* A, const dReal* B, const dReal* C, int q);

#endif
