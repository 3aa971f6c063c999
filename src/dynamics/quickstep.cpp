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
// so row i reads J_i . fc. The sweeps start from lambda = 0, or with warm
// starting from a share of the multipliers the rows ended the last step
// with (warm_start.h).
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
#include "dynamics/quickstep_rows.h"
#include "dynamics/quickstep_sweep.h"
#include "dynamics/small_island.h"
#include "dynamics/warm_start.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "joints/contact.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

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
// first; 0 for the static environment), the sign that turns a force on
// the joint's first body into one on the cache's first body, and the pair's
// hash in the cache.
struct ContactKey {
    std::uint64_t key[2];
    const dxBody* body[2];
    dReal sign;
    std::uint64_t hash;
};

ContactKey contactKey(const dxJoint* j) {
    const dxBody* b0 = j->node[0].body;
    const dxBody* b1 = j->node[1].body;
    const std::uint64_t a = b0->warm_id;
    const std::uint64_t b = b1 ? b1->warm_id : 0;
    ContactKey k =
        a >= b ? ContactKey{{a, b}, {b0, b1}, 1, 0} : ContactKey{{b, a}, {b1, b0}, -1, 0};
    k.hash = WarmStartCache::pairHash(k.key);
    return k;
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
// rememberContact. k is the contact's key (contactKey). False when nothing
// matched: the rows start from zero.
bool startContact(WarmStartCache* cache, const dxJointContact* c, const ContactKey& k,
                  std::uint64_t surface, const dReal* J, int mi, dReal ratio, dReal* l0,
                  dReal local[2][3]) {
    toLocal(local[0], k.body[0], c->contact.geom.pos);
    toLocal(local[1], k.body[1], c->contact.geom.pos);
    const dReal normal[3] = {k.sign * J[0], k.sign * J[1], k.sign * J[2]};
    const WarmContact* w = cache->match(k.key, k.hash, surface, local, normal);
    if (!w) return false;
    l0[0] = ratio * w->normalForce;
    for (int r = 1; r < mi; ++r)
        l0[r] = ratio * k.sign * dotRow(w->friction, J + std::size_t(r) * kRowSkip);
    return true;
}

// Remembers one contact's multipliers for the next step; k is its key.
void rememberContact(WarmStartCache* cache, const ContactKey& k, std::uint64_t surface,
                     const dReal local[2][3], const dReal* J, int mi, const dReal* lambda) {
    for (int r = 0; r < mi; ++r)
        if (!std::isfinite(lambda[r])) return;
    WarmContact* w = cache->add();
    if (!w) return;
    w->key[0] = k.key[0];
    w->key[1] = k.key[1];
    w->surface = surface;
    const dReal l1 = mi > 1 ? lambda[1] : dReal(0), l2 = mi > 2 ? lambda[2] : dReal(0);
    const dReal* t1 = J + kRowSkip;     // the friction directions, when
    const dReal* t2 = J + 2 * kRowSkip; // their rows exist
    for (int a = 0; a < 3; ++a) {
        w->local[0][a] = local[0][a];
        w->local[1][a] = local[1][a];
        w->normal[a] = k.sign * J[a];
        dReal f = 0;
        if (mi > 1) f += l1 * t1[a];
        if (mi > 2) f += l2 * t2[a];
        w->friction[a] = k.sign * f;
    }
    w->normalForce = lambda[0];
}

// The fingerprint of a joint's kept multipliers: the world step they were
// found in and the warm ids of the joint's bodies then.
std::uint64_t jointWarmKey(const dxJoint* j, std::uint64_t step) {
    const std::uint64_t a = j->node[0].body->warm_id;
    const std::uint64_t b = j->node[1].body ? j->node[1].body->warm_id : 0;
    std::uint64_t h = step * 0x9e3779b97f4a7c15ull;
    h ^= (a + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    h ^= (b + 0x8cb92ba72f3d8dd7ull) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    return h;
}

// Whether a joint's kept multipliers still apply in world step `step`: they
// are from the step before, for as many rows, between the same bodies.
bool jointStartValid(const dxJoint* j, int mi, std::uint64_t step) {
    return j->warm_rows == mi && j->warm_key == jointWarmKey(j, step - 1);
}

void rememberJoint(dxJoint* j, int mi, std::uint64_t step, const dReal* lambda) {
    j->warm_rows = 0;
    for (int r = 0; r < mi; ++r) {
        if (!std::isfinite(lambda[r])) return;
        j->lambda[r] = lambda[r];
    }
    j->warm_rows = mi;
    j->warm_key = jointWarmKey(j, step);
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

// Packs row r of a joint other than a contact from what the joint wrote
// into the island's arrays (see packRowFrom).
inline void packJointRow(SweepRow& row, int r, const dReal* J, const dReal* c, const dReal* cfm,
                         const dReal* lo, const dReal* hi, const int* findex, const RowBody& b1,
                         const RowBody& b2, dReal w, int m, int nb, dReal stepsize1) {
    packRowFrom(row, J + std::size_t(r) * kRowSkip, c[r], cfm[r], lo[r], hi[r], findex[r], b1, b2,
                w, m, nb, stepsize1);
}

// tmp1 of one body: the velocity per unit time it would reach without
// constraints, v / h + M^-1 f.
void unconstrainedRate(dReal* t, const dxBody* b, const dReal* invI, dReal stepsize1) {
    for (int k = 0; k < 3; ++k)
        t[k] = b->facc[k] * b->invMass + b->lvel[k] * stepsize1;
    mulMatVec3(t + 3, invI, b->tacc);
    for (int k = 0; k < 3; ++k)
        t[3 + k] += b->avel[k] * stepsize1;
}

} // namespace

void SOR_LCP(int m, int nb, const SweepRow* rows, int unlinked, IndexError* order, dReal* lam,
             dReal* fcw, const dxQuickStepParameters* qs, dReal* lambda, dReal* fc) {
    sweepRows(rows, m, unlinked, qs->num_iterations, lam, fcw, order);
    std::memcpy(lambda, lam, sizeof(dReal) * std::size_t(m));
    for (int i = 0; i < nb; ++i)
        std::memcpy(fc + 6 * std::size_t(i), fcw + kFcSkip * std::size_t(i), sizeof(dReal) * 6);
}

// Built for wide registers and for the baseline, like the sweeps: the rows
// are written with the same operations either way (no contraction into fused
// multiply-adds, no reassociation), the wide build only needs fewer
// instructions for them.
__attribute__((target_clones("avx2", "default"), flatten)) void
dxQuickStepper(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* islandJoint, int nj,
               dReal stepsize) {
    dxWorldStepScratch* const scratch = dxWorldGetStepScratch(world);
    const dReal stepsize1 = dReal(1) / stepsize;

    // Island numbering: the per-body arrays are indexed by tag.
    // World-frame inverse inertias; gyroscopic torques join the external
    // torques, and gravity the external forces. One pass over the bodies,
    // which also numbers them: the per-body arrays are indexed by tag.
    dReal* const invI = scratch->alloc<dReal>(std::size_t(nb) * 12);
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        b->tag = i;
        worldInverseInertia(invI + 12 * std::size_t(i), b);
        if (b->flags & dxBodyGyroscopic) removeGyroscopicTorque(b);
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
    unsigned char* const isContact = scratch->alloc<unsigned char>(std::size_t(nj));
    // With warm starting, each contact's key, made once here where its record
    // is read anyway: the fetches ahead, the start and the remembering all
    // look it up.
    ContactKey* const keys = world->qs.warm_start > 0 && world->warm_cache
                                 ? scratch->alloc<ContactKey>(std::size_t(nj))
                                 : nullptr;
    int njk = 0;
    int m = 0;
    for (int i = 0, j = 0; j < nj; ++j) {
        // This is the step's first look at each joint's record (contacts
        // were written during the collision pass, and are rarely still in
        // the cache): fetch a few joints ahead, the whole of a contact's
        // record, which the rows read next.
        if (j + 4 < nj) {
            const char* ahead = reinterpret_cast<const char*>(islandJoint[j + 4]);
            for (std::size_t b = 0; b < sizeof(dxJointContact); b += 64)
                __builtin_prefetch(ahead + b);
        }
        islandJoint[j]->getInfo1(info + i);
        ZARVO_IASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 &&
                      info[i].nub <= info[i].m);
        if (info[i].m > 0) {
            joint[i] = islandJoint[j];
            isContact[i] = joint[i]->type() == dJointTypeContact;
            if (keys && isContact[i]) keys[i] = contactKey(joint[i]);
            ofs[i] = m;
            m += info[i].m;
            ++i;
            njk = i;
        }
    }
    nj = njk;

    dReal* cforce = nullptr; // the constraints' M^-1 J^T lambda per body, when there are rows
    if (m > 0) {
        const std::size_t um = std::size_t(m);
        // The joints' rows as they write them: 12 values per row (body 1
        // linear, body 1 angular, body 2 linear, body 2 angular), kept for
        // the feedback and the warm start after the sweeps. Contacts, most
        // of a busy island's rows, go straight into the packed rows and
        // keep here only their normal row and their friction rows'
        // directions (the first three values of their J rows) and findex,
        // unless the island is to be solved exactly, which reads every row
        // whole; writeContactRows gives one contact's rows in full when they
        // are wanted.
        dReal* const J = scratch->alloc<dReal>(um * kRowSkip);
        dReal* const c = scratch->alloc<dReal>(um);
        dReal* const cfm = scratch->alloc<dReal>(um);
        dReal* const lo = scratch->alloc<dReal>(um);
        dReal* const hi = scratch->alloc<dReal>(um);
        int* const findex = scratch->alloc<int>(um);
        dReal* const lambda = scratch->alloc<dReal>(um);
        cforce = scratch->alloc<dReal>(std::size_t(nb) * 6);

        // Rows and fc slots start on cache lines (the arena itself aligns to
        // 16 bytes only).
        auto carveLines = [scratch](std::size_t bytes) {
            char* const raw = static_cast<char*>(scratch->carve(bytes + 63));
            return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + 63) &
                                           ~std::uintptr_t(63));
        };
        static_assert(sizeof(SweepRow) % 64 == 0, "a row is a whole number of cache lines");
        SweepRow* const rows = reinterpret_cast<SweepRow*>(carveLines(sizeof(SweepRow) * um));
        // The sweep's working values: fc per body, then a shadow slot per
        // body (see packRowFrom); the multipliers, and after them the constant
        // slot lam[m] = 1 that the bounds of rows without a friction link
        // scale with.
        dReal* const fcw =
            reinterpret_cast<dReal*>(carveLines(sizeof(dReal) * std::size_t(nb) * 2 * kFcSkip));
        for (int i = 0; i < 2 * kFcSkip * nb; ++i)
            fcw[i] = 0;
        // Every row starts from zero unless the warm start gives it more.
        dReal* const lam = scratch->alloc<dReal>(um + 1);
        std::memset(lam, 0, sizeof(dReal) * um);
        lam[m] = 1;
        // Unlinked rows first in row order, friction rows last in reverse row
        // order: normal forces settle before the friction bounds that depend
        // on them.
        IndexError* const order = scratch->alloc<IndexError>(um);
        int unlinked = 0, linked = 0;

        // tmp1 = v / h + M^-1 f, the velocity each body would reach per unit
        // time without constraints. A joint at a powered stop pushes its
        // bodies while it writes its rows; their tmp1 is made again after
        // all rows are written, and the rows that touch them are packed
        // again (below).
        dReal* const tmp1 = scratch->alloc<dReal>(std::size_t(nb) * 6);
        for (int i = 0; i < nb; ++i)
            unconstrainedRate(tmp1 + 6 * std::size_t(i), body[i], invI + 12 * std::size_t(i),
                              stepsize1);
        unsigned char* pushed = nullptr;

        WarmStartCache* const warmCache = world->qs.warm_start > 0 ? world->warm_cache : nullptr;
        // Warm starting takes contacts' error reduction gently (see
        // warm_start.h): past a surface layer of at least kWarmSlop, with
        // a share of the ERP; other joints' rows are relaxed harder.
        dReal warmLayer = world->contactp.min_depth;
        if (warmLayer < kWarmSlop) warmLayer = kWarmSlop;
        const dReal ratio = world->qs.warm_start;
        const std::uint64_t step = world->step_count;
        const dReal jointW = warmJointW(world->qs.w);
        std::uint64_t* const surface =
            warmCache ? scratch->alloc<std::uint64_t>(std::size_t(nj)) : nullptr;
        dReal(*const local)[2][3] =
            warmCache
                ? static_cast<dReal(*)[2][3]>(scratch->carve(sizeof(dReal[2][3]) * std::size_t(nj)))
                : nullptr;

        // A warm-started small island is solved exactly instead of swept
        // (see below), from its rows whole.
        const bool exactCandidate =
            warmCache && m <= kExactIslandRows && world->qs.num_iterations > 0;
        int mfb = 0;
        int impactRows = 0; // rows of new contacts that close (see warmSweeps)
        const dSurfaceParameters* lastSurface = nullptr;
        std::uint64_t lastFingerprint = 0;
        dxJoint::Info2 Jinfo;
        Jinfo.fps = stepsize1;
        Jinfo.rowskip = kRowSkip;
        // Contacts write and pack their rows in one pass (quickstep_rows.h),
        // with the world's surface layer and error reduction, or those of
        // the warm start.
        const ContactRowSettings contactRows{stepsize1,
                                             world->global_erp,
                                             world->global_cfm,
                                             warmCache ? warmLayer : world->contactp.min_depth,
                                             warmCache ? kWarmContactErpShare : dReal(1),
                                             world->contactp.max_vel,
                                             world->qs.w,
                                             m,
                                             nb};
        for (int i = 0; i < nj; ++i) {
            dxJoint* const jt = joint[i];
            const int ofsi = ofs[i];
            const int mi = info[i].m;
            dReal* const Ji = J + std::size_t(ofsi) * kRowSkip;
            dxBody* const jb1 = jt->node[0].body;
            dxBody* const jb2 = jt->node[1].body;

            if (isContact[i]) {
                if (exactCandidate)
                    writeContactRows(static_cast<const dxJointContact*>(jt), ofsi, contactRows,
                                     invI, tmp1, Ji, c + ofsi, cfm + ofsi, lo + ofsi, hi + ofsi,
                                     findex + ofsi, rows + ofsi);
                else
                    packContactRows(static_cast<const dxJointContact*>(jt), ofsi, contactRows, invI,
                                    tmp1, Ji, findex + ofsi, rows + ofsi);
            } else {
                // The joints write only what differs from this preparation.
                std::memset(Ji, 0, sizeof(dReal) * kRowSkip * std::size_t(mi));
                for (int r = ofsi; r < ofsi + mi; ++r) {
                    c[r] = 0;
                    cfm[r] = world->global_cfm;
                    lo[r] = -dInfinity;
                    hi[r] = dInfinity;
                    findex[r] = -1;
                }
                Jinfo.erp = world->global_erp;
                Jinfo.J1l = Ji;
                Jinfo.J1a = Ji + 3;
                Jinfo.J2l = Ji + 6;
                Jinfo.J2a = Ji + 9;
                Jinfo.c = c + ofsi;
                Jinfo.cfm = cfm + ofsi;
                Jinfo.lo = lo + ofsi;
                Jinfo.hi = hi + ofsi;
                Jinfo.findex = findex + ofsi;
                dReal before[12];
                copy3(before, jb1->facc);
                copy3(before + 3, jb1->tacc);
                if (jb2) {
                    copy3(before + 6, jb2->facc);
                    copy3(before + 9, jb2->tacc);
                }
                jt->getInfo2(&Jinfo);
                const bool moved1 = std::memcmp(before, jb1->facc, sizeof(dReal) * 3) ||
                                    std::memcmp(before + 3, jb1->tacc, sizeof(dReal) * 3);
                const bool moved2 = jb2 && (std::memcmp(before + 6, jb2->facc, sizeof(dReal) * 3) ||
                                            std::memcmp(before + 9, jb2->tacc, sizeof(dReal) * 3));
                if (moved1 || moved2) {
                    if (!pushed) {
                        pushed = scratch->alloc<unsigned char>(std::size_t(nb));
                        std::memset(pushed, 0, std::size_t(nb));
                    }
                    if (moved1) pushed[jb1->tag] = 1;
                    if (moved2) pushed[jb2->tag] = 1;
                }
                for (int r = ofsi; r < ofsi + mi; ++r)
                    if (findex[r] >= 0) findex[r] += ofsi;
            }
            if (jt->feedback) mfb += mi;

            // Warm start: each row starts from its share of what it ended the
            // last step with, when that still applies (see warm_start.h).
            dReal* const l0 = lam + ofsi;
            if (warmCache) {
                // The remembered contacts are found through a table and
                // chains spread over the cache's memory: fetch the table
                // entries of contacts a few ahead, then their chains.
                if (i + 4 < nj && isContact[i + 4]) warmCache->prefetchSlot(keys[i + 4].hash);
                if (i + 2 < nj && isContact[i + 2]) warmCache->prefetchChain(keys[i + 2].hash);
                if (isContact[i]) {
                    // Hosts give all contacts of a pair, often of a scene,
                    // the same surface: its fingerprint is made once for a
                    // run of equal surfaces.
                    const dxJointContact* cj = static_cast<const dxJointContact*>(jt);
                    if (!lastSurface ||
                        std::memcmp(lastSurface, &cj->contact.surface, sizeof(dSurfaceParameters)))
                        lastFingerprint = surfaceFingerprint(cj->contact.surface);
                    lastSurface = &cj->contact.surface;
                    surface[i] = lastFingerprint;
                    if (!startContact(warmCache, cj, keys[i], surface[i], Ji, mi, ratio, l0,
                                      local[i])) {
                        // A new contact whose bodies approach each other
                        // (the normal row's J v < 0): see warmSweeps.
                        dReal closing = dot3(Ji, jb1->lvel) + dot3(Ji + 3, jb1->avel);
                        if (jb2) closing += dot3(Ji + 6, jb2->lvel) + dot3(Ji + 9, jb2->avel);
                        if (closing < 0) impactRows += mi;
                    }
                } else if (jointStartValid(jt, mi, step)) {
                    for (int r = 0; r < mi; ++r)
                        l0[r] = ratio * jt->lambda[r];
                }
            }

            const bool contact = isContact[i];
            const RowBody rb1 = contact ? RowBody{} : rowBody(jb1, invI, tmp1);
            const RowBody rb2 = contact ? RowBody{} : rowBody(jb2, invI, tmp1);
            const dReal wj = warmCache ? jointW : world->qs.w;
            for (int r = ofsi; r < ofsi + mi; ++r) {
                // Friction rows are not over-relaxed. Over-relaxation
                // converges for rows with fixed bounds; a friction row's
                // bounds move with its normal multiplier between visits,
                // and over-relaxed it keeps overshooting into friction
                // forces that cancel each other across the bodies of a
                // resting island, until one contact's bound shrinks and they
                // push the island into motion.
                SweepRow& row = rows[r];
                if (!contact)
                    packJointRow(row, r, J, c, cfm, lo, hi, findex, rb1, rb2,
                                 findex[r] >= 0 ? dReal(1) : wj, m, nb, stepsize1);
                if (findex[r] < 0)
                    order[unlinked++].index = r;
                else
                    order[m - 1 - linked++].index = r;

                // fc starts as M^-1 J^T of the starting multipliers (a row
                // without a second body adds zero to its shadow slot).
                if (lam[r] != 0) {
                    // The two slots are distinct, so each value takes the
                    // same single product and sum however they are grouped.
                    dReal* const f1 = fcw + row.fc1;
                    dReal* const f2 = fcw + row.fc2;
                    const dReal l = lam[r];
                    const v2d l2 = {l, l};
                    store2(f1, load2(f1) + l2 * load2(row.iMJ1a));
                    store2(f1 + 2, load2(f1 + 2) + l2 * load2(row.iMJ1a + 2));
                    store2(f1 + 4, load2(f1 + 4) + l2 * load2(row.iMJ1b));
                    store2(f2, load2(f2) + l2 * load2(row.iMJ2a));
                    store2(f2 + 2, load2(f2 + 2) + l2 * load2(row.iMJ2a + 2));
                    store2(f2 + 4, load2(f2 + 4) + l2 * load2(row.iMJ2b));
                }
            }
        }
        ZARVO_IASSERT_TEXT((unlinked + linked) == m, "(j+k-1)==m");

        // Bodies pushed by a joint while the rows were written: their tmp1
        // is what it is after every push, and every row touching them is
        // packed again from it (its starting share of fc stays as it was).
        if (pushed) {
            for (int i = 0; i < nb; ++i)
                if (pushed[i])
                    unconstrainedRate(tmp1 + 6 * std::size_t(i), body[i],
                                      invI + 12 * std::size_t(i), stepsize1);
            for (int i = 0; i < nj; ++i) {
                const dxJoint* jt = joint[i];
                const RowBody rb1 = rowBody(jt->node[0].body, invI, tmp1);
                const RowBody rb2 = rowBody(jt->node[1].body, invI, tmp1);
                if (!pushed[rb1.index] && !(rb2.index >= 0 && pushed[rb2.index])) continue;
                if (isContact[i]) {
                    // The same rows again, from the new tmp1.
                    packContactRows(static_cast<const dxJointContact*>(jt), ofs[i], contactRows,
                                    invI, tmp1, J + std::size_t(ofs[i]) * kRowSkip, findex + ofs[i],
                                    rows + ofs[i]);
                    continue;
                }
                const dReal wj = warmCache && !isContact[i] ? jointW : world->qs.w;
                for (int r = ofs[i]; r < ofs[i] + info[i].m; ++r)
                    packJointRow(rows[r], r, J, c, cfm, lo, hi, findex, rb1, rb2,
                                 findex[r] >= 0 ? dReal(1) : wj, m, nb, stepsize1);
            }
        }

        // A warm-started small island is solved exactly instead of swept
        // (see small_island.h), unless no sweeps were asked for; the sweeps
        // remain the fallback. Warm-started islands take more sweeps on
        // impact (see warm_start.h).
        const IslandRows exact{m, nb, J, rows, c, cfm, lo, hi, findex, tmp1, stepsize1};
        if (!(exactCandidate && solveIslandExactly(scratch, exact, lambda, cforce))) {
            dxQuickStepParameters qs = world->qs;
            if (warmCache) qs.num_iterations = warmSweeps(qs.num_iterations, impactRows, m);
            SOR_LCP(m, nb, rows, unlinked, order, lam, fcw, &qs, lambda, cforce);
        }

        if (warmCache) {
            for (int i = 0; i < nj; ++i) {
                const dReal* const Ji = J + std::size_t(ofs[i]) * kRowSkip;
                if (isContact[i])
                    rememberContact(warmCache, keys[i], surface[i], local[i], Ji, info[i].m,
                                    lambda + ofs[i]);
                else
                    rememberJoint(joint[i], info[i].m, step, lambda + ofs[i]);
            }
        }

        // Forces and torques the joints applied: J^T lambda over each of
        // their rows.
        if (mfb > 0) {
            for (int i = 0; i < nj; ++i) {
                dJointFeedback* fb = joint[i]->feedback;
                if (!fb) continue;
                const int mi = info[i].m;
                const dReal* lmb = lambda + ofs[i];
                const dReal* Jrow = J + std::size_t(ofs[i]) * kRowSkip;
                // A contact kept only its rows' directions: its rows are
                // written again in full, the same values as before.
                dReal contactJ[3 * kRowSkip];
                if (isContact[i]) {
                    dReal rc[3], rcfm[3], rlo[3], rhi[3];
                    int rfindex[3];
                    SweepRow packed[3];
                    writeContactRows(static_cast<const dxJointContact*>(joint[i]), ofs[i],
                                     contactRows, invI, tmp1, contactJ, rc, rcfm, rlo, rhi, rfindex,
                                     packed);
                    Jrow = contactJ;
                }
                dReal data[6];
                Multiply1_12q1(data, Jrow, lmb, mi);
                for (int k = 0; k < 3; ++k) {
                    fb->f1[k] = data[k];
                    fb->t1[k] = data[3 + k];
                }
                if (joint[i]->node[1].body) {
                    Multiply1_12q1(data, Jrow + 6, lmb, mi);
                    for (int k = 0; k < 3; ++k) {
                        fb->f2[k] = data[k];
                        fb->t2[k] = data[3 + k];
                    }
                }
            }
        }
    }

    // The constraints' velocity change (cforce is one per unit time), then
    // the external forces', for one step.
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        if (cforce) {
            const dReal* cf = cforce + 6 * std::size_t(i);
            for (int k = 0; k < 3; ++k) {
                b->lvel[k] += stepsize * cf[k];
                b->avel[k] += stepsize * cf[3 + k];
            }
        }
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
