// The fast iterative stepper.
//
// A step of size h is split into N sub-steps of h / N. In every sub-step the
// joints of an island are visited one at a time in a shuffled order; each
// joint's rows (at most six) form a small system
//     (J M^-1 J^T + cfm / h') lambda = c / h' - J (v / h' + M^-1 f)
// over its one or two bodies only, where f already holds the constraint
// forces of the joints visited before it in this sub-step. The solution is
// added to the bodies' force accumulators, and once every joint is visited
// the bodies are integrated over the sub-step. Work grows linearly with the
// number of joints; the coupling between joints is resolved by the
// sequence of sub-steps instead of one large system.
//
// Rows use the 8-wide layout of the direct stepper: linear part in columns
// 0..2, angular part in 4..6, 3 and 7 spare; a joint with first row r keeps
// its first-body block at J + 16 r and its second-body block right after it.
//
// Every per-island array lives in the world's reusable scratch arena, so the
// stack use of a step is fixed whatever the island's size and a warm scene
// steps without heap traffic; the per-joint systems (six rows at most) are
// small fixed arrays.
#include "dynamics/stepfast.h"

#include <cstring>
#include <zarvo/joint.h>
#include <zarvo/stepfast.h>

#include "core/check.h"
#include "core/random.h"
#include "dynamics/island.h"
#include "dynamics/step.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "math/lcp.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

// How many sleeping bodies in a chain one island may wake. Shared by every
// world.
int autoEnableDepth = 2;

// Dot product of two 8-wide rows over their six meaningful columns.
inline dReal dot6(const dReal* a, const dReal* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[4] * b[4] + a[5] * b[5] + a[6] * b[6];
}

// A[i] = B row i . C for i < p (B: p rows of 8, C: 8 values).
void Multiply0_p81(dReal* A, const dReal* B, const dReal* C, int p) {
    ZARVO_IASSERT(p > 0 && A && B && C);
    for (int i = 0; i < p; ++i)
        A[i] = dot6(B + 8 * i, C);
}

// A[i] += B row i . C.
void MultiplyAdd0_p81(dReal* A, const dReal* B, const dReal* C, int p) {
    ZARVO_IASSERT(p > 0 && A && B && C);
    for (int i = 0; i < p; ++i)
        A[i] += dot6(B + 8 * i, C);
}

// A[k] = sum_i B[i][k] C[i] (B^T C) for k = 0, 1, 2, 4, 5, 6; A[3] and A[7]
// are left alone.
void Multiply1_8q1(dReal* A, const dReal* B, const dReal* C, int q) {
    ZARVO_IASSERT(q > 0 && A && B && C);
    for (int k = 0; k < 7; ++k) {
        if (k == 3) continue;
        dReal sum = B[k] * C[0];
        for (int i = 1; i < q; ++i)
            sum += B[8 * i + k] * C[i];
        A[k] = sum;
    }
}

// A = B C^T for two p-row blocks whose product is symmetric: each entry
// (i, j) with j >= i is computed once and written to both (i, j) and (j, i).
void Multiply2_sym_p8p(dReal* A, const dReal* B, const dReal* C, int p, int Askip) {
    ZARVO_IASSERT(p > 0 && A && B && C);
    for (int i = 0; i < p; ++i) {
        const dReal* bi = B + 8 * i;
        for (int j = i; j < p; ++j) {
            const dReal v = dot6(bi, C + 8 * j);
            A[i * Askip + j] = v;
            A[j * Askip + i] = v;
        }
    }
}

// A += B C^T, the same way.
void MultiplyAdd2_sym_p8p(dReal* A, const dReal* B, const dReal* C, int p, int Askip) {
    ZARVO_IASSERT(p > 0 && A && B && C);
    for (int i = 0; i < p; ++i) {
        const dReal* bi = B + 8 * i;
        A[i * Askip + i] += dot6(bi, C + 8 * i);
        for (int j = i + 1; j < p; ++j) {
            const dReal v = dot6(bi, C + 8 * j);
            A[i * Askip + j] += v;
            A[j * Askip + i] += v;
        }
    }
}

// out = R * M * R^T for a body rotation R and a body-frame tensor M.
void toWorldFrame(dReal* out, const dReal* R, const dReal* M) {
    dMatrix3 tmp;
    mulMat3(tmp, R, M);
    mulMat3T(out, tmp, R);
}

// J M^-1 for the m rows of one body block: the linear part (spare column
// included) scaled by the inverse mass, the angular part as a row vector
// times the world inverse inertia.
void rowsTimesInvMass(dReal* out, const dReal* J, int m, const dxBody* b, const dReal* invI) {
    const dReal invMass = b->invMass;
    for (int r = 0; r < m; ++r) {
        const dReal* jr = J + 8 * r;
        dReal* o = out + 8 * r;
        for (int k = 0; k < 4; ++k)
            o[k] = jr[k] * invMass;
        for (int k = 0; k < 3; ++k)
            o[4 + k] = jr[4] * invI[k] + jr[5] * invI[4 + k] + jr[6] * invI[8 + k];
        o[7] = 0;
    }
}

constexpr int kMaxJointRows = 6;

// Solves one joint's rows over the sub-step h for the bodies present in
// body[0..1] (null where a body is absent: none attached, or asleep beyond
// the island's wake-up budget, which then holds like the static
// environment), and adds the constraint forces to those bodies'
// accumulators. invI[s] is body[s]'s world inverse inertia.
void dInternalStepFast(dxLCPScratch& lcp, dxBody* const body[2], const dReal* const invI[2],
                       dxJoint* joint, const dxJoint::Info1& info, const dxJoint::Info2& Jinfo,
                       dReal h) {
    const dReal h1 = dReal(1) / h;
    const int m = info.m;
    // The solver's unbounded prefix: all rows when all are unbounded. Other
    // unbounded rows are moved there by the solver itself.
    const int nub = (info.nub == m) ? m : 0;
    const int mskip = dPAD(m);
    const dReal* const Jblock[2] = {Jinfo.J1l, Jinfo.J2l};

    dReal JinvM[2 * kMaxJointRows * 8];
    for (int s = 0; s < 2; ++s)
        if (body[s]) rowsTimesInvMass(JinvM + 8 * m * s, Jblock[s], m, body[s], invI[s]);

    // Every entry of the m x m block is written below; the padding is never
    // read.
    dReal A[kMaxJointRows * 8];
    bool first = true;
    for (int s = 0; s < 2; ++s) {
        if (!body[s]) continue;
        if (first)
            Multiply2_sym_p8p(A, JinvM + 8 * m * s, Jblock[s], m, mskip);
        else
            MultiplyAdd2_sym_p8p(A, JinvM + 8 * m * s, Jblock[s], m, mskip);
        first = false;
    }
    for (int i = 0; i < m; ++i)
        A[i * (mskip + 1)] += h1 * Jinfo.cfm[i];

    // rhs = c / h - J (v / h + M^-1 f), f including the forces of the joints
    // solved before this one.
    dReal rhs[kMaxJointRows];
    first = true;
    for (int s = 0; s < 2; ++s) {
        const dxBody* b = body[s];
        if (!b) continue;
        dReal tmp1[8];
        for (int k = 0; k < 3; ++k)
            tmp1[k] = b->lvel[k] * h1 + b->invMass * b->facc[k];
        tmp1[3] = 0;
        for (int k = 0; k < 3; ++k)
            tmp1[4 + k] = dot3(invI[s] + 4 * k, b->tacc) + b->avel[k] * h1;
        tmp1[7] = 0;
        if (first)
            Multiply0_p81(rhs, Jblock[s], tmp1, m);
        else
            MultiplyAdd0_p81(rhs, Jblock[s], tmp1, m);
        first = false;
    }
    for (int i = 0; i < m; ++i)
        rhs[i] = Jinfo.c[i] * h1 - rhs[i];

    // The solver works in place: bounds and friction links are copied so the
    // joint's own rows stay intact for the next sub-step (joints rewrite only
    // the entries that differ from the defaults).
    dReal lo[kMaxJointRows], hi[kMaxJointRows], lambda[kMaxJointRows], residual[kMaxJointRows];
    int findex[kMaxJointRows];
    for (int i = 0; i < m; ++i) {
        lo[i] = Jinfo.lo[i];
        hi[i] = Jinfo.hi[i];
        findex[i] = Jinfo.findex[i];
    }
    dxSolveLCP(lcp, m, A, lambda, rhs, residual, nub, lo, hi, findex);

    dJointFeedback* fb = joint->feedback;
    for (int s = 0; s < 2; ++s) {
        dxBody* b = body[s];
        if (!b) continue;
        dReal data[8];
        Multiply1_8q1(data, Jblock[s], lambda, m);
        if (fb) {
            dReal* f = s == 0 ? fb->f1 : fb->f2;
            dReal* t = s == 0 ? fb->t1 : fb->t2;
            for (int k = 0; k < 3; ++k) {
                f[k] = data[k];
                t[k] = data[4 + k];
            }
        }
        for (int k = 0; k < 3; ++k) {
            b->facc[k] += data[k];
            b->tacc[k] += data[4 + k];
        }
    }
}

} // namespace

void dInternalStepIslandFast(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* _joint,
                             int nj, dReal stepsize, int maxiterations) {
    dxWorldStepScratch* scratch = dxWorldGetStepScratch(world);
    // No sub-step at all when maxiterations <= 0 (the forces are dropped).
    const dReal ministep = maxiterations > 0 ? stepsize / dReal(maxiterations) : 0;

    // Row counts; joints without rows this step are dropped, the kept ones
    // tagged with their index.
    dxJoint::Info1* const info = scratch->alloc<dxJoint::Info1>(std::size_t(nj));
    dxJoint** const joint = scratch->alloc<dxJoint*>(std::size_t(nj));
    nj = dxCollectJointRows(_joint, nj, info, joint);

    int* const ofs = scratch->alloc<int>(std::size_t(nj));
    int m = 0;
    for (int i = 0; i < nj; ++i) {
        ofs[i] = m;
        m += info[i].m;
    }

    // One row record per joint, kept for the whole step: the rows are
    // recomputed into the same place every sub-step. The joints' error
    // correction is scaled by the whole step.
    dxJoint::Info2* const Jinfo = scratch->alloc<dxJoint::Info2>(std::size_t(nj));
    if (m > 0) {
        const std::size_t um = std::size_t(m);
        dReal* const J = scratch->alloc<dReal>(um * 16);
        dReal* const c = scratch->alloc<dReal>(um);
        dReal* const cfm = scratch->alloc<dReal>(um);
        dReal* const lo = scratch->alloc<dReal>(um);
        dReal* const hi = scratch->alloc<dReal>(um);
        int* const findex = scratch->alloc<int>(um);
        std::memset(J, 0, sizeof(dReal) * um * 16);
        for (int i = 0; i < m; ++i) {
            c[i] = 0;
            cfm[i] = world->global_cfm;
            lo[i] = -dInfinity;
            hi[i] = dInfinity;
            findex[i] = -1;
        }
        const dReal stepsize1 = dReal(1) / stepsize;
        for (int i = 0; i < nj; ++i) {
            const int o = ofs[i];
            dxJoint::Info2& ji = Jinfo[i];
            ji.fps = stepsize1;
            ji.erp = world->global_erp;
            ji.rowskip = 8;
            ji.J1l = J + 16 * o;
            ji.J1a = ji.J1l + 4;
            ji.J2l = ji.J1l + 8 * info[i].m;
            ji.J2a = ji.J2l + 4;
            ji.c = c + o;
            ji.cfm = cfm + o;
            ji.lo = lo + o;
            ji.hi = hi + o;
            ji.findex = findex + o;
        }
    }

    // The caller's forces, renewed at every sub-step.
    dReal* const saveFacc = scratch->alloc<dReal>(std::size_t(nb) * 4);
    dReal* const saveTacc = scratch->alloc<dReal>(std::size_t(nb) * 4);
    for (int i = 0; i < nb; ++i) {
        copy4(saveFacc + 4 * i, body[i]->facc);
        copy4(saveTacc + 4 * i, body[i]->tacc);
        body[i]->tag = i;
    }

    dReal* const globalInvI = scratch->alloc<dReal>(std::size_t(nb) * 12);
    // The visiting order: a permutation of the joints, reshuffled (not
    // restarted) at every sub-step.
    int* const order = scratch->alloc<int>(std::size_t(nj));
    for (int i = 0; i < nj; ++i)
        order[i] = i;

    const dReal* const gravity = world->gravity;
    for (int iter = 0; iter < maxiterations; ++iter) {
        for (int i = 0; i < nb; ++i) {
            dxBody* b = body[i];
            dReal* const invI = globalInvI + 12 * i;
            toWorldFrame(invI, b->posr.R, b->invI);
            copy4(b->tacc, saveTacc + 4 * i);
            if (b->flags & dxBodyGyroscopic) {
                dMatrix3 I;
                toWorldFrame(I, b->posr.R, b->mass.I);
                dVector3 L, gyro;
                mulMatVec3(L, I, b->avel);
                cross3(gyro, b->avel, L);
                sub3(b->tacc, b->tacc, gyro);
            }
            copy4(b->facc, saveFacc + 4 * i);
            if (!(b->flags & dxBodyNoGravity)) addScaled3(b->facc, gravity, b->mass.mass);
            b->facc[3] = 0;
        }

        for (int i = 0; i < nj; ++i) {
            const int r = randInt(i + 1);
            ZARVO_IASSERT(r < nj);
            const int t = order[i];
            order[i] = order[r];
            order[r] = t;
        }

        for (int k = 0; k < nj; ++k) {
            const int ji = order[k];
            dxJoint* j = joint[ji];
            dxBody* pair[2] = {j->node[0].body, j->node[1].body};
            const dReal* invIPair[2] = {nullptr, nullptr};
            bool dynamic = false;
            for (int s = 0; s < 2; ++s) {
                // A sleeping body counts as absent, and so does one outside
                // this island (only a moved callback that wakes a body left
                // asleep can make one): this island does not integrate it.
                dxBody* const pb = pair[s];
                if (pb && ((pb->flags & dxBodyDisabled) || pb->tag < 0 || pb->tag >= nb ||
                           body[pb->tag] != pb))
                    pair[s] = nullptr;
                if (pair[s]) {
                    invIPair[s] = globalInvI + 12 * pair[s]->tag;
                    dynamic = dynamic || pair[s]->invMass > 0;
                }
            }
            // Nothing can move: without a dynamic body the joint's system
            // holds only its constraint force mixing (singular when that is
            // zero), and its forces would act on nothing.
            if (!dynamic) continue;
            // A joint may have replaced erp for its own rows.
            Jinfo[ji].erp = world->global_erp;
            j->getInfo2(&Jinfo[ji]);
            dInternalStepFast(scratch->lcp, pair, invIPair, j, info[ji], Jinfo[ji], ministep);
        }

        for (int i = 0; i < nb; ++i) {
            dxBody* b = body[i];
            const dReal* const invI = globalInvI + 12 * i;
            for (int k = 0; k < 4; ++k) {
                b->facc[k] *= ministep;
                b->tacc[k] *= ministep;
            }
            for (int k = 0; k < 3; ++k)
                b->avel[k] += dot3(invI + 4 * k, b->tacc);
            for (int k = 0; k < 3; ++k)
                b->lvel[k] += b->invMass * b->facc[k];
            dxStepBody(b, ministep);
        }
    }

    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        for (int k = 0; k < 4; ++k)
            b->facc[k] = b->tacc[k] = 0;
    }
}

void processIslandsFast(dxWorld* world, dReal stepsize, int maxiterations) {
    if (world->nb < 1) return;

    dInternalHandleAutoDisabling(world, stepsize);

    dxWorldStepScratch* scratch = dxWorldGetStepScratch(world);
    scratch->reset();

    // Lists of one island at a time, reused for every island. The visit
    // stack holds bodies found but not yet walked, each with the number of
    // sleeping bodies the island may still wake beyond it.
    const int nbtotal = world->nb;
    const int njtotal = world->nj;
    dxBody** const body = scratch->alloc<dxBody*>(std::size_t(nbtotal));
    dxJoint** const joint = scratch->alloc<dxJoint*>(std::size_t(njtotal));
    dxBody** const stack = scratch->alloc<dxBody*>(std::size_t(nbtotal));
    int* const stackDepth = scratch->alloc<int>(std::size_t(nbtotal));
    const dxWorldStepScratch::Mark islandMark = scratch->mark();

    for (dxBody* b = world->firstbody; b; b = static_cast<dxBody*>(b->next))
        b->tag = 0;
    for (dxJoint* j = world->firstjoint; j; j = static_cast<dxJoint*>(j->next))
        j->tag = 0;

    for (dxBody* bb = world->firstbody; bb; bb = static_cast<dxBody*>(bb->next)) {
        if (bb->tag || (bb->flags & dxBodyDisabled)) continue;

        int bcount = 0, jcount = 0, stacksize = 0;
        bb->tag = 1;
        body[bcount++] = bb;
        dxBody* b = bb;
        int depth = autoEnableDepth;
        for (;;) {
            for (dxJointNode* n = b->firstjoint; n; n = n->next) {
                dxJoint* j = n->joint;
                // Every joint joins, disabled or not: this stepper honours
                // them all.
                if (j->tag) continue;
                j->tag = 1;
                joint[jcount++] = j;
                dxBody* other = n->body;
                if (!other || other->tag) continue;
                // A moving neighbour renews the budget; each sleeping body
                // in a row uses one up. Beyond it the sleeper stays put.
                const int d = (other->flags & dxBodyDisabled) ? depth - 1 : autoEnableDepth;
                if (d < 0) continue;
                other->flags &= ~static_cast<unsigned int>(dxBodyDisabled);
                other->tag = 1;
                stack[stacksize] = other;
                stackDepth[stacksize] = d;
                ++stacksize;
            }
            ZARVO_IASSERT(stacksize <= world->nb);
            ZARVO_IASSERT(stacksize <= world->nj);
            if (stacksize == 0) break;
            --stacksize;
            b = stack[stacksize];
            depth = stackDepth[stacksize];
            body[bcount++] = b;
        }

        dInternalStepIslandFast(world, body, bcount, joint, jcount, stepsize, maxiterations);
        scratch->release(islandMark);

        // The stepper used the tags as scratch.
        for (int i = 0; i < bcount; ++i) {
            body[i]->tag = 1;
            body[i]->flags &= ~static_cast<unsigned int>(dxBodyDisabled);
        }
        for (int i = 0; i < jcount; ++i)
            joint[i]->tag = 1;
    }

    for (dxBody* b = world->firstbody; b; b = static_cast<dxBody*>(b->next)) {
        if (b->flags & dxBodyDisabled) {
            if (b->tag) dDebug(d_ERR_UNKNOWN, "disabled body tagged");
        } else {
            if (!b->tag) dDebug(d_ERR_UNKNOWN, "enabled body not tagged");
        }
    }
    for (dxJoint* j = world->firstjoint; j; j = static_cast<dxJoint*>(j->next)) {
        const dxBody* b0 = j->node[0].body;
        const dxBody* b1 = j->node[1].body;
        const bool enabledBody =
            (b0 && !(b0->flags & dxBodyDisabled)) || (b1 && !(b1->flags & dxBodyDisabled));
        if (enabledBody) {
            if (!j->tag) dDebug(d_ERR_UNKNOWN, "attached enabled joint not tagged");
        } else {
            if (j->tag) dDebug(d_ERR_UNKNOWN, "unattached or disabled joint tagged");
        }
    }
}

void dWorldStepFast1(dWorldID w, dReal stepsize, int maxiterations) {
    ZARVO_UASSERT(w, "bad world argument");
    ZARVO_UASSERT(stepsize > 0, "stepsize must be > 0");
    // Counted so that the iterative stepper's warm start knows a step of
    // another stepper came between two of its own.
    w->step_count++;
    processIslandsFast(w, stepsize, maxiterations);
}

void dWorldSetAutoEnableDepthSF1(dWorldID, int depth) {
    autoEnableDepth = depth < 0 ? 0 : depth;
}

int dWorldGetAutoEnableDepthSF1(dWorldID) {
    return autoEnableDepth;
}
