// Mass of a closed triangle mesh, by the divergence theorem: the volume
// integrals of 1, x, x² and xy over the solid become integrals over its faces,
// and those become integrals over each face's projection on a coordinate
// plane, which have closed forms along the projected edges (Mirtich's method
// for polyhedral mass properties).
#include <cmath>
#include <zarvo/collision.h>
#include <zarvo/mass.h>
#include <zarvo/trimesh.h>

#include "core/check.h"
#include "math/vecmath.h"
#include "trimesh/mesh.h"

namespace {

// Integrals of 1, a, b, a², ab, b², a³, a²b, ab², b³ over the projection of
// a triangle on the (a, b) plane, signed by the winding.
struct ProjectionIntegrals {
    dReal P1 = 0, Pa = 0, Pb = 0, Paa = 0, Pab = 0, Pbb = 0, Paaa = 0, Paab = 0, Pabb = 0, Pbbb = 0;
};

ProjectionIntegrals projectionIntegrals(const dVector3 v[3], int A, int B) {
    ProjectionIntegrals p;
    for (int i = 0; i < 3; ++i) {
        const dReal* p0 = v[i];
        const dReal* p1 = v[(i + 1) % 3];
        const dReal a0 = p0[A], b0 = p0[B], a1 = p1[A], b1 = p1[B];
        const dReal da = a1 - a0, db = b1 - b0;
        const dReal a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
        const dReal b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
        const dReal a1_2 = a1 * a1, a1_3 = a1_2 * a1;
        const dReal b1_2 = b1 * b1, b1_3 = b1_2 * b1;

        const dReal C1 = a1 + a0;
        const dReal Ca = a1 * C1 + a0_2;
        const dReal Caa = a1 * Ca + a0_3;
        const dReal Caaa = a1 * Caa + a0_4;
        const dReal Cb = b1 * (b1 + b0) + b0_2;
        const dReal Cbb = b1 * Cb + b0_3;
        const dReal Cbbb = b1 * Cbb + b0_4;
        const dReal Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2;
        const dReal Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
        const dReal Caab = a0 * Cab + 4 * a1_3;
        const dReal Kaab = a1 * Kab + 4 * a0_3;
        const dReal Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
        const dReal Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;

        p.P1 += db * C1;
        p.Pa += db * Ca;
        p.Paa += db * Caa;
        p.Paaa += db * Caaa;
        p.Pb += da * Cb;
        p.Pbb += da * Cbb;
        p.Pbbb += da * Cbbb;
        p.Pab += db * (b1 * Cab + b0 * Kab);
        p.Paab += db * (b1 * Caab + b0 * Kaab);
        p.Pabb += da * (a1 * Cabb + a0 * Kabb);
    }
    p.P1 /= 2;
    p.Pa /= 6;
    p.Paa /= 12;
    p.Paaa /= 20;
    p.Pb /= -6;
    p.Pbb /= -12;
    p.Pbbb /= -20;
    p.Pab /= 24;
    p.Paab /= 60;
    p.Pabb /= -60;
    return p;
}

} // namespace

void dMassSetTrimesh(dMass* m, dReal density, dGeomID g) {
    ZARVO_ARG(m);
    ZARVO_UASSERT(g && g->type == dTriMeshClass, "argument not a trimesh");
    dMassSetZero(m);

    dReal T0 = 0;
    dReal T1[3] = {0, 0, 0}, T2[3] = {0, 0, 0}, TP[3] = {0, 0, 0};

    dxTriMesh* mesh = static_cast<dxTriMesh*>(g);
    mesh->recomputePosr();
    const int numTris = dGeomTriMeshGetTriangleCount(g);
    for (int i = 0; i < numTris; ++i) {
        dVector3 v[3];
        if (!mesh->fetchWorldTriangle(i, v)) continue; // refers past the vertices

        dVector3 e1, e2, n;
        zarvo::sub3(e1, v[1], v[0]);
        zarvo::sub3(e2, v[2], v[0]);
        zarvo::cross3(n, e1, e2);
        const dReal w = -zarvo::dot3(n, v[0]);

        const dReal nx = std::fabs(n[0]), ny = std::fabs(n[1]), nz = std::fabs(n[2]);
        int C;
        if (nx > ny && nx > nz)
            C = 0;
        else
            C = ny > nz ? 1 : 2;
        const int A = (C + 1) % 3, B = (A + 1) % 3;
        if (n[C] == 0) continue; // degenerate: no area, no volume

        const ProjectionIntegrals p = projectionIntegrals(v, A, B);
        const dReal k1 = 1 / n[C], k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
        const dReal nA = n[A], nB = n[B];

        const dReal Fa = k1 * p.Pa;
        const dReal Fb = k1 * p.Pb;
        const dReal Fc = -k2 * (nA * p.Pa + nB * p.Pb + w * p.P1);
        const dReal Faa = k1 * p.Paa;
        const dReal Fbb = k1 * p.Pbb;
        const dReal Fcc = k3 * (nA * nA * p.Paa + 2 * nA * nB * p.Pab + nB * nB * p.Pbb +
                                w * (2 * (nA * p.Pa + nB * p.Pb) + w * p.P1));
        const dReal Faaa = k1 * p.Paaa;
        const dReal Fbbb = k1 * p.Pbbb;
        const dReal Fccc =
            -k4 * (nA * nA * nA * p.Paaa + 3 * nA * nA * nB * p.Paab + 3 * nA * nB * nB * p.Pabb +
                   nB * nB * nB * p.Pbbb +
                   3 * w * (nA * nA * p.Paa + 2 * nA * nB * p.Pab + nB * nB * p.Pbb) +
                   w * w * (3 * (nA * p.Pa + nB * p.Pb) + w * p.P1));
        const dReal Faab = k1 * p.Paab;
        const dReal Fbbc = -k2 * (nA * p.Pabb + nB * p.Pbbb + w * p.Pbb);
        const dReal Fcca = k3 * (nA * nA * p.Paaa + 2 * nA * nB * p.Paab + nB * nB * p.Pabb +
                                 w * (2 * (nA * p.Paa + nB * p.Pab) + w * p.Pa));

        T0 += n[0] * (A == 0 ? Fa : (B == 0 ? Fb : Fc));
        T1[A] += n[A] * Faa;
        T1[B] += n[B] * Fbb;
        T1[C] += n[C] * Fcc;
        T2[A] += n[A] * Faaa;
        T2[B] += n[B] * Fbbb;
        T2[C] += n[C] * Fccc;
        TP[A] += n[A] * Faab;
        TP[B] += n[B] * Fbbc;
        TP[C] += n[C] * Fcca;
    }
    for (int k = 0; k < 3; ++k) {
        T1[k] /= 2;
        T2[k] /= 3;
        TP[k] /= 2;
    }

    m->mass = density * T0;
    m->I[0] = density * (T2[1] + T2[2]);
    m->I[5] = density * (T2[2] + T2[0]);
    m->I[10] = density * (T2[0] + T2[1]);
    m->I[1] = m->I[4] = -density * TP[0];
    m->I[6] = m->I[9] = -density * TP[1];
    m->I[2] = m->I[8] = -density * TP[2];

    // The integrals give the inertia about the world origin already, so the
    // centre of mass is set, not translated to: translating would add the
    // parallel-axis term a second time. An empty mesh has no centre.
    if (T0 != 0)
        for (int k = 0; k < 3; ++k) m->c[k] = T1[k] / T0;
    dMassCheck(m);
}

void dMassSetTrimeshTotal(dMass* m, dReal total_mass, dGeomID g) {
    ZARVO_ARG(m);
    ZARVO_UASSERT(g && g->type == dTriMeshClass, "argument not a trimesh");
    dMassSetTrimesh(m, 1.0, g);
    // An empty mesh was reported already; scaling its zero mass would only
    // fill the record with not-a-numbers.
    if (m->mass != 0) dMassAdjust(m, total_mass);
}
