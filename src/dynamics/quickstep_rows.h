// The iterative stepper's rows as the sweeps read them: any joint's row
// packed from what the joint wrote, and a contact joint's rows written and
// packed in one pass.
//
// Contacts are most of the rows of a busy scene. Their rows are written
// here straight from the contact record, with the values every row of a
// contact shares (bodies, inverse masses and inertias, lever arms) read
// once, and packed while they are at hand. Each value is formed by the same
// operations, in the same order, as dxJointContact::fillRows writing into
// the stepper's prepared arrays followed by packRow, so the two roads give
// the same bits.
#ifndef ZARVO_DYNAMICS_QUICKSTEP_ROWS_H
#define ZARVO_DYNAMICS_QUICKSTEP_ROWS_H

#include <cmath>
#include <cstddef>
#include <zarvo/common.h>
#include <zarvo/contact.h>
#include <zarvo/zmath.h>

#include "dynamics/quickstep_sweep.h"
#include "dynamics/world.h"
#include "joints/contact.h"
#include "math/vecmath.h"

namespace zarvo {

// Rows of the compact Jacobian: body 1 linear, body 1 angular, body 2
// linear, body 2 angular.
constexpr int kRowSkip = 12;

// Row-vector dot products of one 6-value half row with a 6-value body vector.
inline dReal dot6(const dReal* a, const dReal* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

// One half row times M^-1 of a body: (invMass * linear, invI * angular). The
// world inverse inertia is symmetric, so the row vector times it equals it
// times the column vector.
inline void halfRowTimesInvM(dReal* out, const dReal* row, dReal invMass, const dReal* I) {
    out[0] = invMass * row[0];
    out[1] = invMass * row[1];
    out[2] = invMass * row[2];
    mulMatVec3(out + 3, I, row + 3);
}

// One body as a row sees it: its place in the island, its inverse mass and
// world inverse inertia, and tmp1 = v / h + M^-1 f, the velocity it would
// reach per unit time without constraints.
struct RowBody {
    int index;
    dReal invMass;
    const dReal* invI;
    const dReal* tmp1;
};

// Everything the sweeps need of one row, from the joint's row as it wrote it
// (Ji, c, cfm, bounds, findex counted from the island's first row), its
// bodies (b2 with index -1 for the environment) and its relaxation factor w:
// - iMJ = M^-1 J^T: the first half with the first body, the second half
//   with the second body, or zero without one;
// - the right-hand side rhs = c / h - J tmp1 and the scaled mixing cfm / h;
// - Ad = w / (J M^-1 J^T + cfm / h), the relaxed inverse of the row's
//   diagonal, folded into J, rhs and cfm so that a visit computes
//   delta = b - Ad cfm lambda - J . fc without a division. A row that can
//   move nothing (every body it touches has zero inverse mass, or its
//   Jacobian is zero) and has no mixing has a zero diagonal; it is made
//   inert instead of turning the island into NaN through 0 * infinity;
// - the bounds (see SweepRow) and the two bodies' places in fcw. A row
//   without a second body points its second half at a shadow slot of its
//   first body, which stays zero: its J and iMJ halves are zero, so it adds
//   exactly nothing and the sweep needs no branch for it. (One shared zero
//   slot would chain every such row to the previous one through a store and
//   a load of the same address.)
__attribute__((always_inline)) inline void packRowFrom(SweepRow& r, const dReal* Ji, dReal c,
                                                       dReal cfm_, dReal lo, dReal hi, int findex,
                                                       const RowBody& b1, const RowBody& b2,
                                                       dReal w, int m, int nb, dReal stepsize1) {
    const bool two = b2.index >= 0;
    dReal sum = dot6(Ji, b1.tmp1);
    if (two) sum += dot6(Ji + 6, b2.tmp1);
    const dReal rhs = c * stepsize1 - sum;
    const dReal cfm = cfm_ * stepsize1;

    dReal iMJ[12];
    halfRowTimesInvM(iMJ, Ji, b1.invMass, b1.invI);
    dReal diag = dot6(iMJ, Ji);
    if (two) {
        halfRowTimesInvM(iMJ + 6, Ji + 6, b2.invMass, b2.invI);
        diag += dot6(iMJ + 6, Ji + 6);
    } else {
        for (int k = 6; k < 12; ++k)
            iMJ[k] = 0;
    }
    const dReal denom = diag + cfm;
    const dReal Ad = denom != 0 ? w / denom : dReal(0);
    dReal Js[12];
    for (int k = 0; k < 6; ++k)
        Js[k] = Ji[k] * Ad;
    for (int k = 6; k < 12; ++k)
        Js[k] = two ? Ji[k] * Ad : dReal(0);
    for (int k = 0; k < 4; ++k) {
        r.J1a[k] = Js[k];
        r.J2a[k] = Js[6 + k];
        r.iMJ1a[k] = iMJ[k];
        r.iMJ2a[k] = iMJ[6 + k];
    }
    for (int k = 0; k < 2; ++k) {
        r.J1b[k] = Js[4 + k];
        r.J2b[k] = Js[10 + k];
        r.iMJ1b[k] = iMJ[4 + k];
        r.iMJ2b[k] = iMJ[10 + k];
    }
    r.b = rhs * Ad;
    r.cfmAd = Ad * cfm;
    if (findex >= 0) {
        r.hiA = std::fabs(hi); // the friction coefficient
        r.loA = -r.hiA;
        r.nidx = findex;
    } else {
        r.loA = lo;
        r.hiA = hi;
        r.nidx = m;
    }
    r.fc1 = kFcSkip * b1.index;
    r.fc2 = two ? kFcSkip * b2.index : kFcSkip * (nb + b1.index);
}

// The island's body b (null: the environment) as a row sees it.
inline RowBody rowBody(const dxBody* b, const dReal* invI, const dReal* tmp1) {
    if (!b) return RowBody{-1, 0, nullptr, nullptr};
    const std::size_t t = std::size_t(b->tag);
    return RowBody{b->tag, b->invMass, invI + 12 * t, tmp1 + 6 * t};
}

// What the stepper hands every contact of an island.
struct ContactRowSettings {
    dReal fps;      // 1 / step size
    dReal erp;      // the world's error reduction
    dReal cfm;      // the world's mixing
    dReal layer;    // penetration left alone
    dReal erpShare; // share of the error reduction applied
    dReal maxVel;   // the world's largest correcting velocity
    dReal w;        // relaxation of the rows without a friction link
    int m;          // rows of the island
    int nb;         // bodies of the island
};

// The rows of contact joint cj, whose first row is island row ofs, packed
// into rows. With kKeepRows the Jacobian rows (12 values each) also go into
// J, and c, cfm, lo, hi and findex (counted from the island's first row), as
// the stepper's preparation and cj->fillRows(info, st.layer, st.erpShare)
// leave them. Without it each Jacobian row is built where it is packed and
// only what the stepper reads again is kept: the first row (the normal row)
// whole in J, the friction rows' directions (the first three values of their
// rows in J) and findex; c, cfm, lo and hi may be null.
// All of them point at the joint's first row; cj's rows have been counted by
// getInfo1, and its bodies carry their island tags.
template <bool kKeepRows>
inline void buildContactRows(const dxJointContact* cj, int ofs, const ContactRowSettings& st,
                             const dReal* invI, const dReal* tmp1, dReal* J, dReal* c, dReal* cfm,
                             dReal* lo, dReal* hi, int* findex, SweepRow* rows) {
    const dSurfaceParameters& s = cj->contact.surface;
    const dxBody* body1 = cj->node[0].body;
    const dxBody* body2 = cj->node[1].body;
    const int mode = s.mode;
    const int mi = cj->the_m;

    dVector3 normal;
    copy3(normal, cj->contact.geom.normal);
    if (cj->flags & dJOINT_REVERSE) negate3(normal);
    dVector3 c1, c2 = {0, 0, 0, 0};
    sub3(c1, cj->contact.geom.pos, body1->posr.pos);
    if (body2) sub3(c2, cj->contact.geom.pos, body2->posr.pos);

    // The rows' directions: the normal, then the friction directions that
    // have a row (the second direction's row is row 1 when the first has
    // none).
    const dReal* dir[3] = {normal, nullptr, nullptr};
    dVector3 t1, t2;
    if (mi >= 2) {
        if (mode & dContactFDir1) {
            copy3(t1, cj->contact.fdir1);
            cross3(t2, normal, t1);
        } else {
            planeSpace(normal, t1, t2);
        }
        int row = 1;
        if (s.mu > 0) dir[row++] = t1;
        if (row < mi) dir[row] = t2;
    }

    // The rows' scalars, at hand until they are packed.
    dReal rc[3], rcfm[3], rlo[3], rhi[3];
    int rfindex[3];
    // Row 0: non-penetration.
    {
        const dReal erp = ((mode & dContactSoftERP) ? s.soft_erp : st.erp) * st.erpShare;
        const dReal k = st.fps * erp;
        dReal depth = cj->contact.geom.depth - st.layer;
        if (depth < 0) depth = 0;
        rcfm[0] = (mode & dContactSoftCFM) ? s.soft_cfm : st.cfm;
        const dReal motionN = (mode & dContactMotionN) ? s.motionN : 0;
        dReal c0 = k * depth + motionN;
        if (c0 > st.maxVel) c0 = st.maxVel;
        rc[0] = c0;
        rlo[0] = 0;
        rhi[0] = dInfinity;
        rfindex[0] = -1;
    }
    // Friction rows, in the order of their directions.
    int row = 1;
    if (mi >= 2 && s.mu > 0) {
        rc[row] = (mode & dContactMotion1) ? s.motion1 : 0;
        rlo[row] = -s.mu;
        rhi[row] = s.mu;
        rfindex[row] = (mode & dContactApprox1_1) ? ofs : -1;
        rcfm[row] = (mode & dContactSlip1) ? s.slip1 : st.cfm;
        ++row;
    }
    if (row < mi) {
        const dReal mu2 = (mode & dContactMu2) ? s.mu2 : s.mu;
        rc[row] = (mode & dContactMotion2) ? s.motion2 : 0;
        rlo[row] = -mu2;
        rhi[row] = mu2;
        rfindex[row] = (mode & dContactApprox1_2) ? ofs : -1;
        rcfm[row] = (mode & dContactSlip2) ? s.slip2 : st.cfm;
    }

    // A row's Jacobian: the relative velocity of the surfaces at the contact
    // point along the row's direction d.
    auto jacobianRow = [&](dReal* Jr, const dReal* d) {
        dVector3 t;
        copy3(Jr, d);
        cross3(t, c1, d);
        copy3(Jr + 3, t);
        if (body2) {
            for (int k = 0; k < 3; ++k)
                Jr[6 + k] = -d[k];
            cross3(t, c2, d);
            for (int k = 0; k < 3; ++k)
                Jr[9 + k] = -t[k];
        } else {
            for (int k = 6; k < 12; ++k)
                Jr[k] = 0;
        }
    };
    const RowBody rb1 = rowBody(body1, invI, tmp1);
    const RowBody rb2 = rowBody(body2, invI, tmp1);
    auto pack = [&](int r, const dReal* Jr) {
        if (kKeepRows) {
            for (int k = 0; k < 12; ++k)
                J[std::size_t(r) * kRowSkip + k] = Jr[k];
            c[r] = rc[r];
            cfm[r] = rcfm[r];
            lo[r] = rlo[r];
            hi[r] = rhi[r];
        } else if (r == 0) {
            for (int k = 0; k < 12; ++k)
                J[k] = Jr[k];
        } else {
            copy3(J + std::size_t(r) * kRowSkip, Jr);
        }
        findex[r] = rfindex[r];
        // Friction rows are not over-relaxed (see quickstep.cpp).
        const dReal w = rfindex[r] >= 0 ? dReal(1) : st.w;
        packRowFrom(rows[r], Jr, rc[r], rcfm[r], rlo[r], rhi[r], rfindex[r], rb1, rb2, w, st.m,
                    st.nb, st.fps);
    };

    // Row 0 first: restitution raises its target from the approach speed
    // the row measures now.
    dReal J0[12];
    jacobianRow(J0, dir[0]);
    if (mode & dContactBounce) {
        const dReal motionN = (mode & dContactMotionN) ? s.motionN : 0;
        dReal outgoing = dot3(J0, body1->lvel) + dot3(J0 + 3, body1->avel);
        if (body2) outgoing += dot3(J0 + 6, body2->lvel) + dot3(J0 + 9, body2->avel);
        outgoing -= motionN;
        if (s.bounce_vel >= 0 && -outgoing > s.bounce_vel) {
            const dReal newc = -s.bounce * outgoing + motionN;
            if (newc > rc[0]) rc[0] = newc;
        }
    }
    pack(0, J0);
    for (int r = 1; r < mi; ++r) {
        dReal Jr[12];
        jacobianRow(Jr, dir[r]);
        pack(r, Jr);
    }
}

// Contact joint cj's rows into J, c, cfm, lo, hi, findex and rows (see
// buildContactRows): what the stepper's general road gives, for whoever needs a
// contact's rows in full (joint feedback, tests).
inline void writeContactRows(const dxJointContact* cj, int ofs, const ContactRowSettings& st,
                             const dReal* invI, const dReal* tmp1, dReal* J, dReal* c, dReal* cfm,
                             dReal* lo, dReal* hi, int* findex, SweepRow* rows) {
    buildContactRows<true>(cj, ofs, st, invI, tmp1, J, c, cfm, lo, hi, findex, rows);
}

// Contact joint cj's packed rows, with only its normal row and the friction
// rows' directions kept in J, and findex (see buildContactRows): the
// stepper's road.
inline void packContactRows(const dxJointContact* cj, int ofs, const ContactRowSettings& st,
                            const dReal* invI, const dReal* tmp1, dReal* J, int* findex,
                            SweepRow* rows) {
    buildContactRows<false>(cj, ofs, st, invI, tmp1, J, nullptr, nullptr, nullptr, nullptr, findex,
                            rows);
}

} // namespace zarvo

#endif
