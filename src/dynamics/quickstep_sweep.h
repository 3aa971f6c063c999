// The inner loop of the iterative stepper's solver, and the packed row it
// works on.
//
// The loop is written once over wide vectors. Where the processor has no wide
// registers the compiler splits every operation into pairs, which computes
// exactly the same values; the library builds it both ways and picks one at
// load time, so the choice never changes a result.
#ifndef ZARVO_DYNAMICS_QUICKSTEP_SWEEP_H
#define ZARVO_DYNAMICS_QUICKSTEP_SWEEP_H

#include <cmath>
#include <cstring>
#include <zarvo/common.h>

#include "core/random.h"
#include "dynamics/quickstep.h"

namespace zarvo {

// Two and four doubles processed together: a half row's first four values
// and its last two.
typedef dReal v2d __attribute__((vector_size(2 * sizeof(dReal))));
typedef dReal v4d __attribute__((vector_size(4 * sizeof(dReal))));

// Wide vectors are only passed between functions that are always inlined
// into the sweep, even in unoptimized builds: a call between a wide-register
// build and a baseline one would disagree on how a wide vector is passed
// (the pragma is popped at the end of this header).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__((always_inline)) inline v4d load4(const dReal* p) {
    v4d v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

__attribute__((always_inline)) inline void store4(dReal* p, v4d v) {
    std::memcpy(p, &v, sizeof(v));
}

__attribute__((always_inline)) inline v2d load2(const dReal* p) {
    v2d v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

__attribute__((always_inline)) inline void store2(dReal* p, v2d v) {
    std::memcpy(p, &v, sizeof(v));
}

// Everything one row update reads, together, so that a visit touches a few
// consecutive cache lines however the rows are shuffled.
//
// Each half row (linear x y z, angular x y z) is split into its first four
// values and its last two, so that it meets a body's fc slot (8 values, the
// last two unused) in one wide and one narrow piece, every piece aligned.
//
// Bounds are written as lo = loA * |lambda[nidx]|, hi = hiA * |lambda[nidx]|.
// A friction row names its normal row and has hiA = |mu|, loA = -|mu|, which
// is exactly hi = |mu lambda_n|, lo = -hi; any other row names an extra
// multiplier slot that holds 1, so its own bounds come back unchanged. Every
// visit then does the same work, without a branch on the row's kind.
struct alignas(64) SweepRow {
    dReal J1a[4], J2a[4];     // the row scaled by Ad (w / diagonal): values 0..3
    dReal J1b[2], J2b[2];     // and 4..5 of each half
    dReal iMJ1a[4], iMJ2a[4]; // M^-1 J^T, unscaled, split the same way
    dReal iMJ1b[2], iMJ2b[2];
    dReal b;     // right-hand side scaled by Ad
    dReal cfmAd; // cfm scaled by Ad
    dReal loA;   // bound factors, see above
    dReal hiA;
    int nidx;     // multiplier the bounds scale with
    int fc1, fc2; // offsets of the two bodies' values in fc
};

// Values per body in the sweep's fc: linear, angular, two unused.
constexpr int kFcSkip = 8;

// One visit of row i (see sweepRowsKernel).
__attribute__((always_inline)) inline void visitRow(const SweepRow& r, int i, dReal* lam,
                                                    dReal* fcw) {
    // delta = b_i - Ad_i cfm_i lambda_i - J_i . fc (J_i and b_i
    // carry Ad_i already). The two bodies' slots are distinct (a row
    // without a second body uses its first body's shadow slot), so
    // the values loaded here are still current for the update.
    dReal* const f1 = fcw + r.fc1;
    dReal* const f2 = fcw + r.fc2;
    const v4d f1a = load4(f1), f2a = load4(f2);
    const v2d f1b = load2(f1 + 4), f2b = load2(f2 + 4);
    const v4d sa = load4(r.J1a) * f1a + load4(r.J2a) * f2a;
    const v2d sb = load2(r.J1b) * f1b + load2(r.J2b) * f2b;
    const v2d s = (v2d{sa[0], sa[1]} + v2d{sa[2], sa[3]}) + sb;
    // lambda_i + delta, with the part that does not depend on fc
    // formed first, off the chain of updates that share a body.
    const dReal old_lambda = lam[i];
    const dReal own = old_lambda + (r.b - old_lambda * r.cfmAd);

    // Project onto the bounds; friction bounds follow the normal
    // multiplier as it is now. A NaN bound (an infinite friction
    // coefficient times a zero normal force) bounds nothing.
    const dReal scale = std::fabs(lam[r.nidx]);
    const dReal lo = r.loA * scale;
    const dReal hi = r.hiA * scale;
    dReal new_lambda = own - (s[0] + s[1]);
    new_lambda = new_lambda < lo ? lo : new_lambda;
    new_lambda = new_lambda > hi ? hi : new_lambda;
    lam[i] = new_lambda;

    // fc += (change of lambda_i) * M^-1 J_i^T.
    const dReal change = new_lambda - old_lambda;
    const v4d d4 = {change, change, change, change};
    const v2d d2 = {change, change};
    store4(f1, f1a + d4 * load4(r.iMJ1a));
    store2(f1 + 4, f1b + d2 * load2(r.iMJ1b));
    store4(f2, f2a + d4 * load4(r.iMJ2a));
    store2(f2 + 4, f2b + d2 * load2(r.iMJ2b));
}

// Visits between a row's fetch and its own visit.
constexpr int kSweepAhead = 4;

// num_iterations sweeps over the m rows: each visit moves one multiplier to
// satisfy its own row, relaxed and projected onto the row's bounds, and adds
// the change of M^-1 J^T lambda to the two bodies' fc slots. order starts
// with the `unlinked` rows that have no friction link and ends with the
// friction rows; it is reshuffled with the process-wide generator every 8
// sweeps, the first time within each of those two groups.
__attribute__((always_inline)) inline void sweepRowsKernel(const SweepRow* rows, int m,
                                                           int unlinked, int num_iterations,
                                                           dReal* lam, dReal* fcw,
                                                           IndexError* order) {
    for (int iteration = 0; iteration < num_iterations; ++iteration) {
        // A fixed order lets errors of the last rows win every sweep; a
        // reshuffle every 8 sweeps spreads them out. The first block of
        // sweeps keeps every normal and joint row ahead of every friction
        // row, so that friction starts from formed normal forces: friction
        // rows visited before their normal rows in the first sweeps (bound
        // zero, or a half-formed bound) leave self-cancelling friction
        // forces that push resting jointed bodies apart when one contact's
        // load later drops.
        if ((iteration & 7) == 0 && m > 1) {
            if (iteration == 0) {
                randShuffle(order, unlinked);
                randShuffle(order + unlinked, m - unlinked);
            } else {
                randShuffle(order, m);
            }
        }

        // The visiting order is random: each visit fetches the row a few
        // visits ahead, so that its lines are at hand when its turn comes.
        // The last few visits have nothing left to fetch; they run apart,
        // so the main loop needs no test for it.
        const int fetched = m > kSweepAhead ? m - kSweepAhead : 0;
        int k = 0;
        for (; k < fetched; ++k) {
            const char* ahead = reinterpret_cast<const char*>(rows + order[k + kSweepAhead].index);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + 128);
            __builtin_prefetch(ahead + 192);
            visitRow(rows[order[k].index], order[k].index, lam, fcw);
        }
        for (; k < m; ++k)
            visitRow(rows[order[k].index], order[k].index, lam, fcw);
    }
}

} // namespace zarvo

#pragma GCC diagnostic pop

#endif
