// The direct stepper.
//
// For an island with bodies of mass matrix M, velocities v and external
// forces f, and constraint rows J v = c with multipliers lambda, one step of
// size h solves
//     (J M^-1 J^T + cfm / h) lambda = c / h - J (v / h + M^-1 f)
// as a mixed LCP (bounds and friction links on lambda), so lambda is a
// constraint force, and moves on with v' = v + h M^-1 (J^T lambda + f).
//
// Jacobian rows are 8 wide: linear part in columns 0..2, angular part in
// 4..6, 3 and 7 spare. A joint with first row r and m rows keeps its
// first-body block (m rows) at J + 16 r and its second-body block right
// after it. J M^-1 J^T is built block by block from body adjacency: only
// pairs of joints that share a body cost work, and only the lower triangle
// of the system is filled, which is all the solver reads.
#include "dynamics/step.h"

#include <cstring>
#include <zarvo/joint.h>
#include <zarvo/step.h>

#include "core/check.h"
#include "dynamics/island.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "math/lcp.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

// Dot product of two 8-wide rows over their six meaningful columns.
inline dReal dot6(const dReal* a, const dReal* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[4] * b[4] + a[5] * b[5] + a[6] * b[6];
}

// A[i] = B row i . C for i < p (B: p rows of 8, C: 8 values).
void Multiply0_p81(dReal* A, const dReal* B, const dReal* C, int p) {
    ZARVO_IASSERT(p>0 && A && B && C);
    for (int i = 0; i < p; ++i) A[i] = dot6(B + 8 * i, C);
}

// A[i] += B row i . C.
void MultiplyAdd0_p81(dReal* A, const dReal* B, const dReal* C, int p) {
    ZARVO_IASSERT(p>0 && A && B && C);
    for (int i = 0; i < p; ++i) A[i] += dot6(B + 8 * i, C);
}

// The sum over rows i < q of B[i][k] * C[i], for the meaningful column k.
inline dReal column(const dReal* B, const dReal* C, int q, int k) {
    dReal sum = B[k] * C[0];
    for (int i = 1; i < q; ++i) sum += B[8 * i + k] * C[i];
    return sum;
}

// A[k] = sum_i B[i][k] C[i] (B^T C) for k = 0, 1, 2, 4, 5, 6; A[3] and A[7]
// are left alone.
void Multiply1_8q1(dReal* A, const dReal* B, const dReal* C, int q) {
    ZARVO_IASSERT(q>0 && A && B && C);
    for (int k = 0; k < 3; ++k) {
        A[k] = column(B, C, q, k);
        A[4 + k] = column(B, C, q, 4 + k);
    }
}

// A[k] += the same.
void MultiplyAdd1_8q1(dReal* A, const dReal* B, const dReal* C, int q) {
    ZARVO_IASSERT(q>0 && A && B && C);
    for (int k = 0; k < 3; ++k) {
        A[k] += column(B, C, q, k);
        A[4 + k] += column(B, C, q, 4 + k);
    }
}

// A[i][j] = B row i . C row j for i < p, j < r; A has row stride Askip.
void Multiply2_p8r(dReal* A, const dReal* B, const dReal* C, int p, int r, int Askip) {
    ZARVO_IASSERT(p>0 && r>0 && A && B && C);
    for (int i = 0; i < p; ++i) {
        const dReal* bi = B + 8 * i;
        dReal* ai = A + i * Askip;
        for (int j = 0; j < r; ++j) ai[j] = dot6(bi, C + 8 * j);
    }
}

// A[i][j] += the same.
void MultiplyAdd2_p8r(dReal* A, const dReal* B, const dReal* C, int p, int r, int Askip) {
    ZARVO_IASSERT(p>0 && r>0 && A && B && C);
    for (int i = 0; i < p; ++i) {
        const dReal* bi = B + 8 * i;
        dReal* ai = A + i * Askip;
        for (int j = 0; j < r; ++j) ai[j] += dot6(bi, C + 8 * j);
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
        for (int k = 0; k < 4; ++k) o[k] = jr[k] * invMass;
        for (int k = 0; k < 3; ++k)
            o[4 + k] = jr[4] * invI[k] + jr[5] * invI[4 + k] + jr[6] * invI[8 + k];
        o[7] = 0;
    }
}

} // namespace

void dInternalStepIsland(dxWorld* world, dxBody* const* body, int nb, dxJoint* const* joint,
                         int nj, dReal stepsize) {
    dInternalStepIsland_x2(world, body, nb, joint, nj, stepsize);
}

int dxCollectJointRows(dxJoint* const* in, int nj, dxJoint::Info1* info, dxJoint** joint) {
    int njkept = 0;
    for (int j = 0; j < nj; ++j) {
        const int i = njkept;
        in[j]->getInfo1(info + i);
        ZARVO_IASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 &&
                      info[i].nub <= info[i].m);
        if (info[i].m > 0) {
            joint[i] = in[j];
            joint[i]->tag = i;
            ++njkept;
        } else {
            in[j]->tag = -1;
        }
    }
    return njkept;
}

void dInternalStepIsland_x2(dxWorld* world, dxBody* const* body, int nb,
                            dxJoint* const* _joint, int nj, dReal stepsize) {
    dxWorldStepScratch* scratch = dxWorldGetStepScratch(world);
    const dReal stepsize1 = dReal(1) / stepsize;

    // Bodies are numbered by their place in the island; rows name them so.
    for (int i = 0; i < nb; ++i) body[i]->tag = i;

    // World-frame inverse inertias; the gyroscopic torque joins the
    // accumulated torque before anything reads it.
    dReal* const invI = scratch->alloc<dReal>(std::size_t(nb) * 12);
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        toWorldFrame(invI + 12 * i, b->posr.R, b->invI);
        if (b->flags & dxBodyGyroscopic) {
            dMatrix3 I;
            toWorldFrame(I, b->posr.R, b->mass.I);
            dVector3 L, gyro;
            mulMatVec3(L, I, b->avel);
            cross3(gyro, b->avel, L);
            sub3(b->tacc, b->tacc, gyro);
        }
    }

    const dReal* const gravity = world->gravity;
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        if (!(b->flags & dxBodyNoGravity)) addScaled3(b->facc, gravity, b->mass.mass);
    }

    // Row counts. Joints without rows this step are dropped; the kept ones
    // are tagged with their index in joint[].
    dxJoint::Info1* const info = scratch->alloc<dxJoint::Info1>(std::size_t(nj));
    dxJoint** const joint = scratch->alloc<dxJoint*>(std::size_t(nj));
    nj = dxCollectJointRows(_joint, nj, info, joint);

    // Row order: joints whose rows are all unbounded first (they form the
    // solver's unbounded prefix), then the partly bounded, then the bounded.
    int* const ofs = scratch->alloc<int>(std::size_t(nj));
    int m = 0, nub = 0;
    for (int i = 0; i < nj; ++i)
        if (info[i].nub == info[i].m) {
            ofs[i] = m;
            m += info[i].m;
        }
    nub = m;
    for (int i = 0; i < nj; ++i)
        if (info[i].nub > 0 && info[i].nub < info[i].m) {
            ofs[i] = m;
            m += info[i].m;
        }
    for (int i = 0; i < nj; ++i)
        if (info[i].nub == 0 && info[i].m > 0) {
            ofs[i] = m;
            m += info[i].m;
        }

    // Constraint force and torque per body: 0..2 force, 4..6 torque.
    dReal* const cforce = scratch->alloc<dReal>(std::size_t(nb) * 8);
    std::memset(cforce, 0, sizeof(dReal) * std::size_t(nb) * 8);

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

        dxJoint::Info2 Jinfo;
        Jinfo.rowskip = 8;
        Jinfo.fps = stepsize1;
        for (int i = 0; i < nj; ++i) {
            const int o = ofs[i];
            Jinfo.J1l = J + 16 * o;
            Jinfo.J1a = Jinfo.J1l + 4;
            Jinfo.J2l = Jinfo.J1l + 8 * info[i].m;
            Jinfo.J2a = Jinfo.J2l + 4;
            Jinfo.c = c + o;
            Jinfo.cfm = cfm + o;
            Jinfo.lo = lo + o;
            Jinfo.hi = hi + o;
            Jinfo.findex = findex + o;
            // A joint may have replaced erp for its own rows.
            Jinfo.erp = world->global_erp;
            joint[i]->getInfo2(&Jinfo);
            // Joints give friction links relative to their own first row.
            for (int k = 0; k < info[i].m; ++k)
                if (findex[o + k] >= 0) findex[o + k] += o;
        }

        // J M^-1, block by block.
        dReal* const JinvM = scratch->alloc<dReal>(um * 16);
        for (int i = 0; i < nj; ++i) {
            const int mi = info[i].m;
            dReal* const J1 = J + 16 * ofs[i];
            dReal* const JinvM1 = JinvM + 16 * ofs[i];
            const dxBody* b1 = joint[i]->node[0].body;
            rowsTimesInvMass(JinvM1, J1, mi, b1, invI + 12 * b1->tag);
            const dxBody* b2 = joint[i]->node[1].body;
            if (b2) rowsTimesInvMass(JinvM1 + 8 * mi, J1 + 8 * mi, mi, b2, invI + 12 * b2->tag);
        }

        const int mskip = dPAD(m);
        dReal* const A = scratch->alloc<dReal>(um * std::size_t(mskip));
        std::memset(A, 0, sizeof(dReal) * um * std::size_t(mskip));

        // Off-diagonal blocks: every pair of this island's row-carrying
        // joints that meet at a body couples through that body's mass. A
        // node's joint belongs here only if its tag indexes it in joint[]
        // (disabled joints keep the tag of the island pass, which is not a
        // valid index for them).
        auto keptIndex = [&](const dxJoint* jt) -> int {
            const int t = jt->tag;
            return (t >= 0 && t < nj && joint[t] == jt) ? t : -1;
        };
        for (int bi = 0; bi < nb; ++bi) {
            const dxBody* b = body[bi];
            for (const dxJointNode* n1 = b->firstjoint; n1; n1 = n1->next) {
                const int t1 = keptIndex(n1->joint);
                if (t1 < 0) continue;
                for (const dxJointNode* n2 = n1->next; n2; n2 = n2->next) {
                    const int t2 = keptIndex(n2->joint);
                    if (t2 < 0) continue;
                    int j1 = t1, j2 = t2;
                    if (ofs[j1] < ofs[j2]) {
                        j1 = t2;
                        j2 = t1;
                    }
                    const int jb1 = (joint[j1]->node[1].body == b) ? 1 : 0;
                    const int jb2 = (joint[j2]->node[1].body == b) ? 1 : 0;
                    ZARVO_IASSERT(joint[j1]->node[1].body || jb1==0);
                    ZARVO_IASSERT(joint[j2]->node[1].body || jb2==0);
                    MultiplyAdd2_p8r(A + ofs[j1] * mskip + ofs[j2],
                                     JinvM + 16 * ofs[j1] + 8 * info[j1].m * jb1,
                                     J + 16 * ofs[j2] + 8 * info[j2].m * jb2, info[j1].m,
                                     info[j2].m, mskip);
                }
            }
        }

        // Diagonal blocks.
        for (int i = 0; i < nj; ++i) {
            const int mi = info[i].m;
            dReal* const Aii = A + ofs[i] * (mskip + 1);
            const dReal* const J1 = J + 16 * ofs[i];
            const dReal* const JinvM1 = JinvM + 16 * ofs[i];
            Multiply2_p8r(Aii, JinvM1, J1, mi, mi, mskip);
            if (joint[i]->node[1].body)
                MultiplyAdd2_p8r(Aii, JinvM1 + 8 * mi, J1 + 8 * mi, mi, mi, mskip);
        }

        for (int i = 0; i < m; ++i) A[i * (mskip + 1)] += stepsize1 * cfm[i];

        // The velocity each body would reach without constraints, over h.
        dReal* const tmp1 = scratch->alloc<dReal>(std::size_t(nb) * 8);
        for (int i = 0; i < nb; ++i) {
            const dxBody* b = body[i];
            const dReal* bI = invI + 12 * i;
            dReal* t = tmp1 + 8 * i;
            for (int k = 0; k < 3; ++k) t[k] = b->facc[k] * b->invMass + b->lvel[k] * stepsize1;
            t[3] = 0;
            for (int k = 0; k < 3; ++k)
                t[4 + k] = dot3(bI + 4 * k, b->tacc) + b->avel[k] * stepsize1;
            t[7] = 0;
        }

        dReal* const rhs = scratch->alloc<dReal>(um);
        for (int i = 0; i < nj; ++i) {
            const int mi = info[i].m;
            const dReal* const J1 = J + 16 * ofs[i];
            Multiply0_p81(rhs + ofs[i], J1, tmp1 + 8 * joint[i]->node[0].body->tag, mi);
            if (const dxBody* b2 = joint[i]->node[1].body)
                MultiplyAdd0_p81(rhs + ofs[i], J1 + 8 * mi, tmp1 + 8 * b2->tag, mi);
        }
        for (int i = 0; i < m; ++i) rhs[i] = c[i] * stepsize1 - rhs[i];

        dReal* const lambda = scratch->alloc<dReal>(um);
        dReal* const residual = scratch->alloc<dReal>(um);
        dxSolveLCP(scratch->lcp, m, A, lambda, rhs, residual, nub, lo, hi, findex);

        // Constraint forces J^T lambda per body; joints with a feedback
        // record also report theirs (as forces, before the step size).
        for (int i = 0; i < nj; ++i) {
            const int mi = info[i].m;
            const dReal* const J1 = J + 16 * ofs[i];
            const dReal* const lam = lambda + ofs[i];
            dxBody* b1 = joint[i]->node[0].body;
            dxBody* b2 = joint[i]->node[1].body;
            dReal* const cf1 = cforce + 8 * b1->tag;
            dJointFeedback* fb = joint[i]->feedback;
            if (fb) {
                dReal data[8];
                Multiply1_8q1(data, J1, lam, mi);
                for (int k = 0; k < 3; ++k) {
                    cf1[k] += data[k];
                    cf1[4 + k] += data[4 + k];
                    fb->f1[k] = data[k];
                    fb->t1[k] = data[4 + k];
                }
                if (b2) {
                    dReal* const cf2 = cforce + 8 * b2->tag;
                    Multiply1_8q1(data, J1 + 8 * mi, lam, mi);
                    for (int k = 0; k < 3; ++k) {
                        cf2[k] += data[k];
                        cf2[4 + k] += data[4 + k];
                        fb->f2[k] = data[k];
                        fb->t2[k] = data[4 + k];
                    }
                }
            } else {
                MultiplyAdd1_8q1(cf1, J1, lam, mi);
                if (b2) MultiplyAdd1_8q1(cforce + 8 * b2->tag, J1 + 8 * mi, lam, mi);
            }
        }
    }

    // Total force over the step, then the new velocities.
    for (int i = 0; i < nb; ++i) {
        const dxBody* b = body[i];
        dReal* const cf = cforce + 8 * i;
        for (int k = 0; k < 3; ++k) {
            cf[k] += b->facc[k];
            cf[4 + k] += b->tacc[k];
        }
    }
    for (std::size_t k = 0; k < std::size_t(nb) * 8; ++k) cforce[k] *= stepsize;
    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        const dReal* const cf = cforce + 8 * i;
        const dReal* const bI = invI + 12 * i;
        for (int k = 0; k < 3; ++k) b->lvel[k] += b->invMass * cf[k];
        for (int k = 0; k < 3; ++k) b->avel[k] += dot3(bI + 4 * k, cf + 4);
    }

    for (int i = 0; i < nb; ++i) dxStepBody(body[i], stepsize);

    for (int i = 0; i < nb; ++i) {
        dxBody* b = body[i];
        for (int k = 0; k < 4; ++k) b->facc[k] = b->tacc[k] = 0;
    }
}

void dWorldStep(dWorldID w, dReal stepsize) {
    ZARVO_UASSERT(w, "bad world argument");
    ZARVO_UASSERT(stepsize > 0, "stepsize must be > 0");
    // Counted so that the iterative stepper's warm start knows a step of
    // another stepper came between two of its own.
    w->step_count++;
    dxProcessIslands(w, stepsize, dInternalStepIsland);
}
