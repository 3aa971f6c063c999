// An exact solve of a small island's rows for the warm-started iterative
// stepper.
//
// Gauss-Seidel converges slowly where the rows are strongly coupled: two
// stacked contacts between bodies of very different mass contract their
// error by only 1 / (1 + m_light / m_heavy) per sweep (0.99 for 100 kg on
// 1 kg), so a few sweeps a step never catch up and the heavy body sinks or
// slides off. For an island of few rows it is cheaper to form the system
// A = J M^-1 J^T + cfm / h once and solve it with the Dantzig mixed-LCP
// solver than to wait for the sweeps. The rows, bounds and friction links
// are those the stepper built for its sweeps, so the answer is the one the
// sweeps converge to.
#ifndef ZARVO_DYNAMICS_SMALL_ISLAND_H
#define ZARVO_DYNAMICS_SMALL_ISLAND_H

#include <zarvo/common.h>

struct dxWorldStepScratch;
namespace zarvo {
struct SweepRow;
}

namespace zarvo {

// Islands of at most this many rows are solved exactly when warm starting
// is on. The exact solve costs more than the sweeps it replaces, and its
// cost grows as m^3 against their m: measured on resting stacks of boxes
// on four contacts each, it adds about 43,000 instructions a step to an
// island of 24 rows (two boxes), 122,000 to one of 36 (three) and 241,000
// to one of 48 (four), against 40,000, 64,000 and 87,000 for the whole
// step of such an island with ten sweeps. 36 rows take a stack of three
// boxes, or a heavy body on two light ones, for at most about three times
// the island's step; larger islands, such as a pile's resting stacks or a
// pyramid, keep the sweeps and cost nothing more.
constexpr int kExactIslandRows = 36;

// The island's rows as the stepper built them: m rows of 12 values (J, body
// 1 linear and angular, body 2 linear and angular), their packed form (for
// M^-1 J^T and the bodies each row touches), the right-hand side terms c,
// cfm and bounds lo, hi, findex (friction links counted from the island's
// first row), tmp1 = v / h + M^-1 f per body (6 values), and 1 / h.
struct IslandRows {
    int m;
    int nb;
    const dReal* J;
    const SweepRow* rows;
    const dReal* c;
    const dReal* cfm;
    const dReal* lo;
    const dReal* hi;
    const int* findex;
    const dReal* tmp1;
    dReal stepsize1;
};

// Solves the rows exactly: lambda (m values) receives the multipliers and
// fc (6 values per body) M^-1 J^T lambda. Returns false, leaving lambda and
// fc unspecified, when the solver found no answer (it stalled, or gave a
// value that is not finite) or the bounds are not around zero; the caller
// then runs its sweeps. Scratch comes from the world's step arena.
bool solveIslandExactly(dxWorldStepScratch* scratch, const IslandRows& in, dReal* lambda,
                        dReal* fc);

} // namespace zarvo

#endif
