// The iterative stepper.
//
// For an island with velocities v, external forces f, mass matrix M and
// constraint rows J v = c (bounds lo <= lambda <= hi, mixing cfm), one step
// of size h wants multipliers lambda with
//     (J M^-1 J^T + cfm / h) lambda = c / h - J (v / h + M^-1 f)
// under the bounds. Rather than factoring that matrix, every sweep visits the
// rows one at a time and moves each multiplier to satisfy its own row given
// all the others (Gauss-Seidel), over-relaxed by w and projected onto the
// row's bounds. Friction rows take their bounds from the current multiplier
// of their normal row, so the friction pyramid follows the normal force as it
// converges; they are relaxed with w = 1, and the first sweeps visit them
// after the rows their bounds depend on. The product J M^-1 J^T is never
// formed: fc = M^-1 J^T lambda is kept per body and updated after every row,
// so row i reads J_i . fc.
//
// Every array is carved from the world's step arena, which the island loop
// rewinds after each island: nothing here touches the heap once the arena
// has grown to the largest island.
#include "dynamics/quickstep.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <zarvo/quickstep.h>

#include "core/check.h"
#include "core/random.h"
#include "dynamics/island.h"
#include "dynamics/quickstep_sweep.h"
#include "dynamics/warm_start.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "joints/contact.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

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

// The world-frame inverse inertia R invI_body R^T.
void worldInverseInertia(dReal* out, const dxBody* b) {
    dMatrix3 tmp;
    mulMat3(tmp, b->posr.R, b->invI);
    mulMat3T(out, tmp, b->posr.R);
}

// The gyroscopic torque is part of the external torque the rows work
// against: tacc -= w x (I_world w).
void removeGyroscopicTorque(dxBody* b) {
    dMatrix3 tmp, Iw;
    mulMat3(tmp, b->posr.R, b->mass.I);
    mulMat3T(Iw, tmp, b->posr.R);
    dVector3 L, gyro;
    mulMatVec3(L, Iw, b->avel);
    cross3(gyro, b->avel, L);
    sub3(b->tacc, b->tacc, gyro);
}

// ---- warm starting ----

// The two bodies' warm ids of a contact in the cache's order (the larger
// first; 0 for the static environment), and the sign that turns a force on
// the joint's first body into one on the cache's first body.
struct ContactKey {
    std::uint64_t key[2];
    const dxBody* body[2];
    dReal sign;
};

ContactKey contactKey(const dxJoint* j) {
    const dxBody* b0 = j->node[0].body;
    const dxBody* b1 = j->node[1].body;
    const std::uint64_t a = b0->warm_id;
    const std::uint64_t b = b1 ? b1->warm_id : 0;
    if (a >= b) return ContactKey{{a, b}, {b0, b1}, 1};
    return ContactKey{{b, a}, {b1, b0}, -1};
}

// p in the frame of body b (the world frame when b is null).
void toLocal(dReal* out, const dxBody* b, const dReal* p) {
    if (!b) {
        for (int i = 0; i < 3; ++i)
            out[i] = p[i];
        return;
    }
    const dReal* R = b->posr.R;
    const dReal d[3] = {p[0] - b->posr.pos[0], p[1] - b->posr.pos[1], p[2] - b->posr.pos[2]};
    for (int i = 0; i < 3; ++i)
        out[i] = R[i] * d[0] + R[4 + i] * d[1] + R[8 + i] * d[2];
}

// Row k of a joint's rows starts at J + 12 k; its first three values are the
// row's direction on the first body: for a contact the normal, then the
// friction directions, as unit vectors.
inline dReal dotRow(const dReal* v, const dReal* Jrow) {
    return v[0] * Jrow[0] + v[1] * Jrow[1] + v[2] * Jrow[2];
}

// Starting multipliers of one contact's mi rows from the previous step's
// matching contact, scaled by ratio: the normal force as it was, the
// friction force projected onto this step's friction directions (the
// directions may turn from step to step; the force stays where it acts).
// `local` receives the contact point in the frames of the pair's bodies, for
// rememberContact.
void startContact(WarmStartCache* cache, const dxJointContact* c, std::uint64_t surface,
                  const dReal* J, int mi, dReal ratio, dReal* l0, dReal local[2][3]) {
    const ContactKey k = contactKey(c);
    toLocal(local[0], k.body[0], c->contact.geom.pos);
    toLocal(local[1], k.body[1], c->contact.geom.pos);
    const dReal normal[3] = {k.sign * J[0], k.sign * J[1], k.sign * J[2]};
    const WarmContact* w = cache->match(k.key, surface, local, normal);
    if (!w) return;
    l0[0] = ratio * w->normalForce;
    for (int r = 1; r < mi; ++r)
        l0[r] = ratio * k.sign * dotRow(w->friction, J + std::size_t(r) * kRowSkip);
}

// Remembers one contact's multipliers for the next step.
void rememberContact(WarmStartCache* cache, const dxJointContact* c, std::uint64_t surface,
                     const dReal local[2][3], const dReal* J, int mi, const dReal* lambda) {
    for (int r = 0; r < mi; ++r)
        if (!std::isfinite(lambda[r])) return;
    WarmContact* w = cache->add();
    if (!w) return;
    const ContactKey k = contactKey(c);
    w->key[0] = k.key[0];
    w->key[1] = k.key[1];
    w->surface = surface;
    for (int a = 0; a < 3; ++a) {
        w->local[0][a] = local[0][a];
        w->local[1][a] = local[1][a];
        w->normal[a] = k.sign * J[a];
        dReal f = 0;
        for (int r = 1; r < mi; ++r)
            f += lambda[r] * J[std::size_t(r) * kRowSkip + a];
        w->friction[a] = k.sign * f;
    }
    w->normalForce = lambda[0];
}

// Whether a joint's kept multipliers still apply in world step `step`: they
// are from the step before, for as many rows, between the same bodies.
bool jointStartValid(const dxJoint* j, int mi, std::uint64_t step) {
    const std::uint64_t a = j->node[0].body->warm_id;
    const std::uint64_t b = j->node[1].body ? j->node[1].body->warm_id : 0;
    return j->warm_rows == mi && j->warm_step + 1 == step && j->warm_ids[0] == a &&
           j->warm_ids[1] == b;
}

void rememberJoint(dxJoint* j, int mi, std::uint64_t step, const dReal* lambda) {
    j->warm_rows = 0;
    for (int r = 0; r < mi; ++r) {
        if (!std::isfinite(lambda[r])) return;
        j->lambda[r] = lambda[r];
    }
    j->warm_rows = mi;
    j->warm_step = step;
    j->warm_ids[0] = j->node[0].body->warm_id;
    j->warm_ids[1] = j->node[1].body ? j->node[1].body->warm_id : 0;
}

void releaseWarmCache(WarmStartCache* c) {
    delete c;
}

} // namespace

void Multiply1_12q1(dReal* A, const dReal* B, const dReal* C, int q) {
    ZARVO_IASSERT_TEXT(q > 0 && A && B && C, "q>0 && A && B && C");
    for (int k = 0; k < 6; ++k) {
        dReal sum = 0;
        for (int i = 0; i < q; ++i)
            sum += B[std::size_t(i) * kRowSkip + k] * C[i];
        A[k] = sum;
    }
}

namespace {

// The sweeps, built for wide registers and for the baseline; the loader picks
// one (both compute the same values, see quickstep_sweep.h).
__attribute__((target_clones("avx2", "default"))) void
sweepRows(const SweepRow* rows, int m, int unlinked, int num_iterations, dReal* lam, dReal* fcw,
          IndexError* order) {
    sweepRowsKernel(rows, m, unlinked, num_iterations, lam, fcw, order);
}

} // namespace

void SOR_LCP(int m, int nb, const dReal* J, const int* jb, dxBody* const* body, const dReal* invI,
             dReal* lambda, dReal* fc, const dReal* b, const dReal* lo, const dReal* hi,
             const dReal* cfm, const int* findex, const dxQuickStepParameters* qs,
             const dReal* lambda0, const dReal* rowW, dxWorldStepScratch* scratch) {
    const int num_iterations = qs->num_iterations;
    const dReal sor_w = qs->w;

    // Rows and fc slots start on cache lines (the arena itself aligns to 16
    // bytes only).
    auto carveLines = [scratch](std::size_t bytes) {
        char* const raw = static_cast<char*>(scratch->carve(bytes + 63));
        return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + 63) &
                                       ~std::uintptr_t(63));
    };

    // The sweep's working values: fc per body, then a shadow slot per body
    // (see below); the multipliers, which start from zero or from lambda0,
    // and after them the constant slot lam[m] = 1 that the bounds of rows
    // without a friction link scale with.
    dReal* const fcw =
        reinterpret_cast<dReal*>(carveLines(sizeof(dReal) * std::size_t(nb) * 2 * kFcSkip));
    for (int i = 0; i < 2 * kFcSkip * nb; ++i)
        fcw[i] = 0;
    const int shadow = kFcSkip * nb;
    dReal* const lam = scratch->alloc<dReal>(std::size_t(m) + 1);
    for (int i = 0; i < m; ++i)
        lam[i] = lambda0 ? lambda0[i] : dReal(0);
    lam[m] = 1;

    // One pass over the rows packs what a visit needs:
    // - iMJ = M^-1 J^T: the first half with the first body, the second half
    //   with the second body, or zero without one;
    // - Ad = w_i / (J_i M^-1 J_i^T + cfm_i), the relaxed inverse of the row's
    //   diagonal, folded into J_i, b_i and cfm_i so that a visit computes
    //   delta = b_i - Ad_i cfm_i lambda_i - J_i . fc without a division. A
    //   row that can move nothing (every body it touches has zero inverse
    //   mass, or its Jacobian is zero) and has no mixing has a zero
    //   diagonal; it is made inert instead of turning the island into NaN
    //   through 0 * infinity;
    // - the bounds (see SweepRow) and the two bodies' places in fcw. A row
    //   without a second body points its second half at a shadow slot of
    //   its first body, which stays zero: its J and iMJ halves are zero, so
    //   it adds exactly nothing and the sweep needs no branch for it. (One
    //   shared zero slot would chain every such row to the previous one
    //   through a store and a load of the same address.)
    static_assert(sizeof(SweepRow) % 64 == 0, "a row is a whole number of cache lines");
    SweepRow* const rows =
        reinterpret_cast<SweepRow*>(carveLines(sizeof(SweepRow) * std::size_t(m)));
    for (int i = 0; i < m; ++i) {
        SweepRow& r = rows[i];
        const dReal* Ji = J + std::size_t(i) * kRowSkip;
        const int b1 = jb[2 * i];
        const int b2 = jb[2 * i + 1];
        dReal iMJ[12];
        halfRowTimesInvM(iMJ, Ji, body[b1]->invMass, invI + 12 * std::size_t(b1));
        dReal sum = dot6(iMJ, Ji);
        if (b2 >= 0) {
            halfRowTimesInvM(iMJ + 6, Ji + 6, body[b2]->invMass, invI + 12 * std::size_t(b2));
            sum += dot6(iMJ + 6, Ji + 6);
        } else {
            for (int k = 6; k < 12; ++k)
                iMJ[k] = 0;
        }
        // Friction rows are not over-relaxed. Over-relaxation converges for
        // rows with fixed bounds; a friction row's bounds move with its
        // normal multiplier between visits, and over-relaxed it keeps
        // overshooting into friction forces that cancel each other across
        // the bodies of a resting island, until one contact's bound shrinks
        // and they push the island into motion.
        const dReal w = findex[i] >= 0 ? dReal(1) : (rowW ? rowW[i] : sor_w);
        const dReal denom = sum + cfm[i];
        const dReal Ad = denom != 0 ? w / denom : dReal(0);
        dReal Js[12];
        for (int k = 0; k < 6; ++k)
            Js[k] = Ji[k] * Ad;
        for (int k = 6; k < 12; ++k)
            Js[k] = b2 >= 0 ? Ji[k] * Ad : dReal(0);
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
        r.b = b[i] * Ad;
        r.cfmAd = Ad * cfm[i];
        if (findex[i] >= 0) {
            r.hiA = std::fabs(hi[i]); // the friction coefficient
            r.loA = -r.hiA;
            r.nidx = findex[i];
        } else {
            r.loA = lo[i];
            r.hiA = hi[i];
            r.nidx = m;
        }
        r.fc1 = kFcSkip * b1;
        r.fc2 = b2 >= 0 ? kFcSkip * b2 : shadow + kFcSkip * b1;

        // fc starts as M^-1 J^T of the starting multipliers (a row without
        // a second body adds zero to its shadow slot).
        if (lam[i] != 0) {
            dReal* const f1 = fcw + r.fc1;
            dReal* const f2 = fcw + r.fc2;
            const dReal l = lam[i];
            for (int k = 0; k < 4; ++k) {
                f1[k] += l * r.iMJ1a[k];
                f2[k] += l * r.iMJ2a[k];
            }
            for (int k = 0; k < 2; ++k) {
                f1[4 + k] += l * r.iMJ1b[k];
                f2[4 + k] += l * r.iMJ2b[k];
            }
        }
    }

    // Unlinked rows first in row order, friction rows last in reverse row
    // order: normal forces settle before the friction bounds that depend on
    // them (the first reshuffle replaces this order when there are several
    // rows).
    IndexError* const order = scratch->alloc<IndexError>(std::size_t(m));
    int unlinked = 0;
    {
        int j = 0, k = 1;
        for (int i = 0; i < m; ++i) {
            if (findex[i] < 0)
                order[j++].index = i;
            else
                order[m - k++].index = i;
        }
        ZARVO_IASSERT_TEXT((j + k - 1) == m, "(j+k-1)==m");
        unlinked = j;
    }

    sweepRows(rows, m, unlinked, num_iterations, lam, fcw, order);

    std::memcpy(lambda, lam, sizeof(dReal) * std::size_t(m));
    for (int i = 0; i < nb; ++i)
        std::memcpy(fc + 6 * std::size_t(i), fcw + kFcSkip * std::size_t(i), sizeof(dReal) * 6);
}

void dxQuickStepper(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* islandJoint,
                    int nj, dReal stepsize) {
    dxWorldStepScratch* const scratch = dxWorldGetStepScratch(world);
    const dReal stepsize1 = dReal(1) / stepsize;

    // Island numbering: jb and the per-body arrays are indexed by tag.
    for (int i = 0; i < nb; ++i)
        body[i]->tag = i;

    // World-frame inverse inertias; gyroscopic torques join the external
    // torques.
    dReal* const invI = scratch->alloc<dReal>(std::size_t(nb) * 12);
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        worldInverseInertia(invI + 12 * std::size_t(i), b);
        if (b->flags & dxBodyGyroscopic) removeGyroscopicTorque(b);
    }

    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        if ((b->flags & dxBodyNoGravity) == 0) {
            b->facc[0] += b->mass.mass * world->gravity[0];
            b->facc[1] += b->mass.mass * world->gravity[1];
            b->facc[2] += b->mass.mass * world->gravity[2];
        }
    }

    // Row counts; joints without rows drop out, the others keep island order
    // and are numbered consecutively.
    dxJoint::Info1* const info = scratch->alloc<dxJoint::Info1>(std::size_t(nj));
    dxJoint** const joint = scratch->alloc<dxJoint*>(std::size_t(nj));
    int* const ofs = scratch->alloc<int>(std::size_t(nj));
    int njk = 0;
    int m = 0;
    for (int i = 0, j = 0; j < nj; ++j) {
        islandJoint[j]->getInfo1(info + i);
        ZARVO_IASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 &&
                      info[i].nub <= info[i].m);
        if (info[i].m > 0) {
            joint[i] = islandJoint[j];
            ofs[i] = m;
            m += info[i].m;
            ++i;
            njk = i;
        }
    }
    nj = njk;

    if (m > 0) {
        const std::size_t um = std::size_t(m);
        dReal* const J = scratch->alloc<dReal>(um * kRowSkip);
        dReal* const c = scratch->alloc<dReal>(um);
        dReal* const cfm = scratch->alloc<dReal>(um);
        dReal* const lo = scratch->alloc<dReal>(um);
        dReal* const hi = scratch->alloc<dReal>(um);
        int* const findex = scratch->alloc<int>(um);
        int* const jb = scratch->alloc<int>(2 * um);
        dReal* const rhs = scratch->alloc<dReal>(um);
        dReal* const lambda = scratch->alloc<dReal>(um);
        dReal* const cforce = scratch->alloc<dReal>(std::size_t(nb) * 6);
        dReal* const tmp1 = scratch->alloc<dReal>(std::size_t(nb) * 6);

        // The joints write only what differs from this preparation; contact
        // joints write every value of their Jacobian rows, so only the rows
        // of other joints are cleared (below, joint by joint).
        for (int i = 0; i < m; ++i) {
            c[i] = 0;
            cfm[i] = world->global_cfm;
            lo[i] = -dInfinity;
            hi[i] = dInfinity;
            findex[i] = -1;
        }

        // Rows of every joint; friction links become island row numbers.
        int mfb = 0;
        WarmStartCache* const warmCache = world->qs.warm_start > 0 ? world->warm_cache : nullptr;
        // Warm starting takes contacts' error reduction gently (see
        // warm_start.h): past a surface layer of at least kWarmSlop, with
        // a share of the ERP.
        dReal warmLayer = world->contactp.min_depth;
        if (warmLayer < kWarmSlop) warmLayer = kWarmSlop;
        unsigned char* const isContact = scratch->alloc<unsigned char>(std::size_t(nj));
        {
            dxJoint::Info2 Jinfo;
            Jinfo.fps = stepsize1;
            Jinfo.rowskip = kRowSkip;
            for (int i = 0; i < nj; ++i) {
                const int ofsi = ofs[i];
                Jinfo.erp = world->global_erp;
                Jinfo.J1l = J + std::size_t(ofsi) * kRowSkip;
                Jinfo.J1a = Jinfo.J1l + 3;
                Jinfo.J2l = Jinfo.J1l + 6;
                Jinfo.J2a = Jinfo.J1l + 9;
                Jinfo.c = c + ofsi;
                Jinfo.cfm = cfm + ofsi;
                Jinfo.lo = lo + ofsi;
                Jinfo.hi = hi + ofsi;
                Jinfo.findex = findex + ofsi;
                isContact[i] = joint[i]->type() == dJointTypeContact;
                if (!isContact[i])
                    std::memset(Jinfo.J1l, 0, sizeof(dReal) * kRowSkip * std::size_t(info[i].m));
                if (warmCache && isContact[i])
                    static_cast<dxJointContact*>(joint[i])->fillRows(&Jinfo, warmLayer,
                                                                     kWarmContactErpShare);
                else
                    joint[i]->getInfo2(&Jinfo);
                for (int j = 0; j < info[i].m; ++j) {
                    if (findex[ofsi + j] >= 0) findex[ofsi + j] += ofsi;
                }
                if (joint[i]->feedback) mfb += info[i].m;
            }
        }

        // Island indices of each row's bodies (-1: the static environment).
        {
            int* jb_ptr = jb;
            for (int i = 0; i < nj; ++i) {
                const int b1 = joint[i]->node[0].body ? joint[i]->node[0].body->tag : -1;
                const int b2 = joint[i]->node[1].body ? joint[i]->node[1].body->tag : -1;
                for (int j = 0; j < info[i].m; ++j) {
                    jb_ptr[0] = b1;
                    jb_ptr[1] = b2;
                    jb_ptr += 2;
                }
            }
            ZARVO_IASSERT_TEXT(jb_ptr == jb + 2 * m, "jb_ptr == jb+2*m");
        }

        // tmp1 = v / h + M^-1 f, the velocity each body would reach per unit
        // time without constraints.
        for (int i = 0; i < nb; ++i) {
            const dxBody* b = body[i];
            dReal* t = tmp1 + 6 * std::size_t(i);
            for (int k = 0; k < 3; ++k)
                t[k] = b->facc[k] * b->invMass + b->lvel[k] * stepsize1;
            mulMatVec3(t + 3, invI + 12 * std::size_t(i), b->tacc);
            for (int k = 0; k < 3; ++k)
                t[3 + k] += b->avel[k] * stepsize1;
        }

        // rhs = c / h - J tmp1.
        for (int i = 0; i < m; ++i) {
            const dReal* Ji = J + std::size_t(i) * kRowSkip;
            dReal sum = dot6(Ji, tmp1 + 6 * std::size_t(jb[2 * i]));
            const int b2 = jb[2 * i + 1];
            if (b2 >= 0) sum += dot6(Ji + 6, tmp1 + 6 * std::size_t(b2));
            rhs[i] = c[i] * stepsize1 - sum;
        }

        for (int i = 0; i < m; ++i)
            cfm[i] *= stepsize1;

        // Warm start: each row starts from its share of what it ended the
        // last step with, when that still applies (see warm_start.h), and
        // the rows of joints other than contacts are relaxed harder.
        dReal* lambda0 = nullptr;
        dReal* rowW = nullptr;
        std::uint64_t* surface = nullptr;
        dReal(*local)[2][3] = nullptr;
        if (warmCache) {
            const dReal ratio = world->qs.warm_start;
            const std::uint64_t step = world->step_count;
            const dReal jointW = warmJointW(world->qs.w);
            lambda0 = scratch->alloc<dReal>(um);
            rowW = scratch->alloc<dReal>(um);
            surface = scratch->alloc<std::uint64_t>(std::size_t(nj));
            local =
                static_cast<dReal(*)[2][3]>(scratch->carve(sizeof(dReal[2][3]) * std::size_t(nj)));
            for (int i = 0; i < nj; ++i) {
                const dxJoint* jt = joint[i];
                const int mi = info[i].m;
                dReal* const l0 = lambda0 + ofs[i];
                const dReal* const Ji = J + std::size_t(ofs[i]) * kRowSkip;
                for (int r = 0; r < mi; ++r) {
                    l0[r] = 0;
                    rowW[ofs[i] + r] = isContact[i] ? world->qs.w : jointW;
                }
                if (isContact[i]) {
                    const dxJointContact* c = static_cast<const dxJointContact*>(jt);
                    surface[i] = surfaceFingerprint(c->contact.surface);
                    startContact(warmCache, c, surface[i], Ji, mi, ratio, l0, local[i]);
                } else if (jointStartValid(jt, mi, step)) {
                    for (int r = 0; r < mi; ++r)
                        l0[r] = ratio * jt->lambda[r];
                }
            }
        }

        SOR_LCP(m, nb, J, jb, body, invI, lambda, cforce, rhs, lo, hi, cfm, findex, &world->qs,
                lambda0, rowW, scratch);

        if (warmCache) {
            const std::uint64_t step = world->step_count;
            for (int i = 0; i < nj; ++i) {
                const dReal* const Ji = J + std::size_t(ofs[i]) * kRowSkip;
                if (isContact[i])
                    rememberContact(warmCache, static_cast<const dxJointContact*>(joint[i]),
                                    surface[i], local[i], Ji, info[i].m, lambda + ofs[i]);
                else
                    rememberJoint(joint[i], info[i].m, step, lambda + ofs[i]);
            }
        }

        // cforce is a velocity change per unit time.
        for (int i = 0; i < nb; ++i) {
            dxBody* b = body[i];
            const dReal* cf = cforce + 6 * std::size_t(i);
            for (int k = 0; k < 3; ++k) {
                b->lvel[k] += stepsize * cf[k];
                b->avel[k] += stepsize * cf[3 + k];
            }
        }

        // Forces and torques the joints applied: J^T lambda over each of
        // their rows (the solver leaves J as the joints wrote it).
        if (mfb > 0) {
            for (int i = 0; i < nj; ++i) {
                dJointFeedback* fb = joint[i]->feedback;
                if (!fb) continue;
                const int mi = info[i].m;
                const dReal* lam = lambda + ofs[i];
                const dReal* Jrow = J + std::size_t(ofs[i]) * kRowSkip;
                dReal data[6];
                Multiply1_12q1(data, Jrow, lam, mi);
                for (int k = 0; k < 3; ++k) {
                    fb->f1[k] = data[k];
                    fb->t1[k] = data[3 + k];
                }
                if (joint[i]->node[1].body) {
                    Multiply1_12q1(data, Jrow + 6, lam, mi);
                    for (int k = 0; k < 3; ++k) {
                        fb->f2[k] = data[k];
                        fb->t2[k] = data[3 + k];
                    }
                }
            }
        }
    }

    // External forces for one step.
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        const dReal s = stepsize * b->invMass;
        for (int k = 0; k < 3; ++k)
            b->lvel[k] += s * b->facc[k];
        for (int k = 0; k < 3; ++k)
            b->tacc[k] *= stepsize;
        dVector3 dw;
        mulMatVec3(dw, invI + 12 * std::size_t(i), b->tacc);
        for (int k = 0; k < 3; ++k)
            b->avel[k] += dw[k];
    }

    for (int i = 0; i < nb; ++i)
        dxStepBody(body[i], stepsize);

    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        zero3(b->facc);
        zero3(b->tacc);
    }
}

void dWorldQuickStep(dWorldID w, dReal stepsize) {
    ZARVO_UASSERT(w, "bad world argument");
    ZARVO_UASSERT(stepsize > 0, "stepsize must be > 0");
    const std::uint64_t step = ++w->step_count;
    if (w->qs.warm_start > 0) {
        if (!w->warm_cache) {
            w->warm_cache = new WarmStartCache;
            w->warm_cache_release = releaseWarmCache;
        }
        w->warm_cache->begin(step);
        dxProcessIslands(w, stepsize, dxQuickStepper);
        w->warm_cache->end();
    } else {
        dxProcessIslands(w, stepsize, dxQuickStepper);
    }
}

void dWorldSetQuickStepWarmStart(dWorldID w, dReal ratio) {
    ZARVO_ARG(w);
    if (!(ratio >= 0 && ratio <= 1)) {
        ZARVO_WARN("warm start ratio must be between 0 and 1");
        return;
    }
    w->qs.warm_start = ratio;
    // Off: what the cache remembers would be stale when it is switched on
    // again, so its memory goes back now.
    if (ratio == 0 && w->warm_cache) {
        w->warm_cache_release(w->warm_cache);
        w->warm_cache = nullptr;
    }
}

dReal dWorldGetQuickStepWarmStart(dWorldID w) {
    ZARVO_ARG(w);
    return w->qs.warm_start;
}
