// The exact solve of a small island's rows; see small_island.h.
#include "dynamics/small_island.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dynamics/island.h"
#include "dynamics/quickstep_rows.h"
#include "dynamics/quickstep_sweep.h"
#include "math/lcp.h"

namespace zarvo {

namespace {

// A row's two halves as (body index, 6 values); index -1 for no body.
struct RowHalves {
    int body[2];
    dReal iMJ[12]; // M^-1 J^T, linear then angular, first body then second
};

RowHalves halvesOf(const SweepRow& r, int nb) {
    RowHalves h;
    h.body[0] = r.fc1 / kFcSkip;
    const int b2 = r.fc2 / kFcSkip;
    h.body[1] = b2 < nb ? b2 : -1;
    for (int k = 0; k < 4; ++k) {
        h.iMJ[k] = r.iMJ1a[k];
        h.iMJ[6 + k] = r.iMJ2a[k];
    }
    for (int k = 0; k < 2; ++k) {
        h.iMJ[4 + k] = r.iMJ1b[k];
        h.iMJ[10 + k] = r.iMJ2b[k];
    }
    return h;
}

} // namespace

bool solveIslandExactly(dxWorldStepScratch* scratch, const IslandRows& in, dReal* lambda,
                        dReal* fc) {
    const int m = in.m;
    const std::size_t um = std::size_t(m);
    // The solver takes bounds around zero only; the sweeps project onto any.
    for (int i = 0; i < m; ++i)
        if (!(in.lo[i] <= 0 && in.hi[i] >= 0)) return false;
    const int mskip = dPAD(m);
    RowHalves* const h = scratch->alloc<RowHalves>(um);
    for (int i = 0; i < m; ++i)
        h[i] = halvesOf(in.rows[i], in.nb);

    // A = J M^-1 J^T + cfm / h, lower triangle (all the solver reads): rows
    // i and j couple through every body they share.
    dReal* const A = scratch->alloc<dReal>(um * std::size_t(mskip));
    std::memset(A, 0, sizeof(dReal) * um * std::size_t(mskip));
    for (int i = 0; i < m; ++i) {
        const dReal* Ji = in.J + std::size_t(i) * kRowSkip;
        dReal* const Ai = A + std::size_t(i) * std::size_t(mskip);
        for (int j = 0; j <= i; ++j) {
            dReal sum = 0;
            for (int s = 0; s < 2; ++s) {
                const int b = h[i].body[s];
                if (b < 0) continue;
                for (int t = 0; t < 2; ++t)
                    if (h[j].body[t] == b) sum += dot6(Ji + 6 * s, h[j].iMJ + 6 * t);
            }
            Ai[j] = sum;
        }
        Ai[i] += in.cfm[i] * in.stepsize1;
    }

    // rhs = c / h - J tmp1, and the bounds, which the solver permutes in
    // place.
    dReal* const rhs = scratch->alloc<dReal>(um);
    dReal* const lo = scratch->alloc<dReal>(um);
    dReal* const hi = scratch->alloc<dReal>(um);
    int* const findex = scratch->alloc<int>(um);
    dReal* const residual = scratch->alloc<dReal>(um);
    for (int i = 0; i < m; ++i) {
        const dReal* Ji = in.J + std::size_t(i) * kRowSkip;
        dReal sum = dot6(Ji, in.tmp1 + 6 * std::size_t(h[i].body[0]));
        if (h[i].body[1] >= 0) sum += dot6(Ji + 6, in.tmp1 + 6 * std::size_t(h[i].body[1]));
        rhs[i] = in.c[i] * in.stepsize1 - sum;
        lo[i] = in.lo[i];
        hi[i] = in.hi[i];
        findex[i] = in.findex[i];
    }

    // Redundant rows (four contacts on a face) can leave the solver without
    // a pivot that makes progress; the sweeps then take the island.
    bool stalled = false;
    dxSolveLCP(scratch->lcp, m, A, lambda, rhs, residual, 0, lo, hi, findex, &stalled);
    if (stalled) return false;
    for (int i = 0; i < m; ++i)
        if (!std::isfinite(lambda[i])) return false;

    std::memset(fc, 0, sizeof(dReal) * 6 * std::size_t(in.nb));
    for (int i = 0; i < m; ++i) {
        const dReal l = lambda[i];
        for (int s = 0; s < 2; ++s) {
            const int b = h[i].body[s];
            if (b < 0) continue;
            dReal* const f = fc + 6 * std::size_t(b);
            for (int k = 0; k < 6; ++k)
                f[k] += l * h[i].iMJ[6 * s + k];
        }
    }
    return true;
}

} // namespace zarvo
