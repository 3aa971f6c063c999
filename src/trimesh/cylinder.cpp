// Contacts of a cylinder (o1) with a triangle mesh (o2).
//
// The mesh's tree gives the triangles that touch the cylinder's box; each is
// tested against the cylinder by separating axes in double precision, keeping
// the axis of least penetration. When that axis runs across the cylinder, its
// side line facing the triangle is clipped to the triangle's prism (at most
// two contacts); when it runs nearly along the axis, the triangle is clipped
// to the cap facing it, whose circle is approximated by the circumscribed
// octagon (up to eight contacts, the octagon's corners when the cap lies
// inside the triangle).
//
// The contacts are collected in the caller's array itself (it has room for
// every local contact the call may make), so the collider needs no scratch
// memory of its own.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "trimesh/mesh.h"
#include "collision/util.h"
#include "collision/colliders.h"
#include "shapes/records.h"
#include "trimesh/local_contacts.h"
#include "trimesh/overlap.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

constexpr int nCYLINDER_AXIS = 2;
constexpr int nCYLINDER_CIRCLE_SEGMENTS = 8;
constexpr int nMAX_CYLINDER_TRIANGLE_CLIP_POINTS = 12;

struct sCylinderTrimeshColliderData {
    const dReal* m_mCylinderRot;
    dVector3 m_vCylinderPos;  // C
    dVector3 m_vCylinderAxis; // A
    dReal m_fCylinderRadius;  // r
    dReal m_fCylinderSize;    // full length
    const dxTriMesh* m_Mesh;
    // Inward normals of the octagon circumscribed about a cap, in the
    // cylinder's frame.
    dVector3 m_avCylinderNormals[nCYLINDER_CIRCLE_SEGMENTS];

    dReal m_fBestDepth;
    dReal m_fBestCenter;
    dReal m_fBestrt;
    int m_iBestAxis;
    dVector3 m_vContactNormal; // best axis, from the cylinder toward the triangle
    dVector3 m_vNormal;        // triangle normal
    dVector3 m_vE0, m_vE1, m_vE2;

    void _InitCylinderTrimeshData(const dxCylinder* Cylinder) {
        m_mCylinderRot = Cylinder->final_posr->R;
        copy3(m_vCylinderPos, Cylinder->final_posr->pos);
        m_vCylinderPos[3] = 0;
        m_vCylinderAxis[0] = m_mCylinderRot[0 * 4 + nCYLINDER_AXIS];
        m_vCylinderAxis[1] = m_mCylinderRot[1 * 4 + nCYLINDER_AXIS];
        m_vCylinderAxis[2] = m_mCylinderRot[2 * 4 + nCYLINDER_AXIS];
        m_vCylinderAxis[3] = 0;
        m_fCylinderRadius = Cylinder->radius;
        m_fCylinderSize = Cylinder->lz;
        const dReal first = dReal(0.39269908169872414), step = dReal(0.7853981633974483);
        for (int k = 0; k < nCYLINDER_CIRCLE_SEGMENTS; ++k) {
            const dReal a = first + k * step;
            m_avCylinderNormals[k][0] = -std::cos(a);
            m_avCylinderNormals[k][1] = -std::sin(a);
            m_avCylinderNormals[k][2] = 0;
            m_avCylinderNormals[k][3] = 0;
        }
        m_fBestDepth = 0;
        m_fBestCenter = 0;
        m_fBestrt = 0;
        m_iBestAxis = 0;
        zero3(m_vContactNormal);
    }

    // False when the axis separates the cylinder from the triangle.
    bool _cldTestAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                      const dVector3 vAxisIn, int iAxis, bool bNoFlip) {
        const dReal len = length3(vAxisIn);
        if (len < dReal(1e-5)) return true;
        dVector3 vAxis;
        scaled3(vAxis, vAxisIn, 1 / len);

        const dReal fdot = dot3(m_vCylinderAxis, vAxis);
        const dReal half = m_fCylinderSize * dReal(0.5);
        dReal frc;
        if (std::fabs(fdot) > 1)
            frc = std::fabs(half);
        else
            frc = std::fabs(fdot * half) + m_fCylinderRadius * std::sqrt(1 - fdot * fdot);

        dVector3 d;
        sub3(d, v0, m_vCylinderPos);
        const dReal p0 = dot3(d, vAxis);
        sub3(d, v1, m_vCylinderPos);
        const dReal p1 = dot3(d, vAxis);
        sub3(d, v2, m_vCylinderPos);
        const dReal p2 = dot3(d, vAxis);
        const dReal lo = min3(p0, p1, p2);
        const dReal hi = max3(p0, p1, p2);
        const dReal fCenter = (lo + hi) * dReal(0.5);
        const dReal fTriangleRadius = (hi - lo) * dReal(0.5);

        if (std::fabs(fCenter) > frc + fTriangleRadius) return false;
        const dReal fDepth = frc + fTriangleRadius - std::fabs(fCenter);
        if (fDepth < m_fBestDepth) {
            m_fBestDepth = fDepth;
            m_fBestCenter = fCenter;
            m_fBestrt = frc;
            copy3(m_vContactNormal, vAxis);
            m_vContactNormal[3] = 0;
            m_iBestAxis = iAxis;
            if (fCenter < 0 && !bNoFlip) {
                negate3(m_vContactNormal);
                m_fBestCenter = -m_fBestCenter;
            }
        }
        return true;
    }

    // The axis through the point where the edge line (Vx0, Vx1) crosses the
    // plane of a cap circle, across the edge and away from the circle's
    // centre: it separates a triangle edge passing beside the cap's rim.
    bool _cldTestCircleToEdgeAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                  const dVector3 vCenterPoint, const dVector3 vVx0,
                                  const dVector3 vVx1, int iAxis) {
        const dReal* A = m_vCylinderAxis;
        dVector3 D;
        sub3(D, vVx1, vVx0);
        D[3] = 0;
        const bool bNormalizationResult = dSafeNormalize3(D) != 0;
        ZARVO_IASSERT(bNormalizationResult);
        const dReal fdot = dot3(A, D);
        if (std::fabs(fdot) < dReal(1e-5)) return true;
        dVector3 t;
        sub3(t, vCenterPoint, vVx0);
        const dReal s = dot3(A, t) / fdot;
        dVector3 P;
        copy3(P, vVx0);
        addScaled3(P, D, s);
        dVector3 cp, u, axis;
        sub3(cp, vCenterPoint, P);
        cross3(u, cp, A);
        cross3(axis, u, D);
        axis[3] = 0;
        return _cldTestAxis(v0, v1, v2, axis, iAxis, false);
    }

    bool _cldTestSeparatingAxes(const dVector3 v0, const dVector3 v1, const dVector3 v2) {
        m_iBestAxis = 0;
        sub3(m_vE0, v1, v0);
        sub3(m_vE2, v0, v2);
        m_vE0[3] = m_vE2[3] = 0;
        const dReal* A = m_vCylinderAxis;
        const dReal half = m_fCylinderSize * dReal(0.5);
        dVector3 ctop, cbottom;
        copy3(ctop, m_vCylinderPos);
        addScaled3(ctop, A, half);
        copy3(cbottom, m_vCylinderPos);
        addScaled3(cbottom, A, -half);
        ctop[3] = cbottom[3] = 0;

        dVector3 axis, t, u;
        scaled3(axis, m_vNormal, -1);
        if (!_cldTestAxis(v0, v1, v2, axis, 1, true)) return false;

        const dReal* E[3] = {m_vE0, m_vE1, m_vE2};
        for (int j = 0; j < 3; ++j) {
            cross3(axis, A, E[j]);
            if (!_cldTestAxis(v0, v1, v2, axis, 2 + j, false)) return false;
        }
        const dReal* V[3] = {v0, v1, v2};
        for (int i = 0; i < 3; ++i) {
            sub3(t, V[i], ctop);
            cross3(u, t, A);
            cross3(axis, u, A);
            if (!_cldTestAxis(v0, v1, v2, axis, 11 + i, false)) return false;
        }
        if (!_cldTestAxis(v0, v1, v2, A, 14, false)) return false;

        const dReal* centres[2] = {ctop, cbottom};
        for (int s = 0; s < 2; ++s) {
            const int first = 15 + 3 * s;
            if (!_cldTestCircleToEdgeAxis(v0, v1, v2, centres[s], v0, v1, first)) return false;
            if (!_cldTestCircleToEdgeAxis(v0, v1, v2, centres[s], v1, v2, first + 1))
                return false;
            if (!_cldTestCircleToEdgeAxis(v0, v1, v2, centres[s], v0, v2, first + 2))
                return false;
        }
        return true;
    }

    // The cylinder's side line that faces the triangle, clipped to the
    // triangle's prism.
    void _cldClipCylinderEdgeToTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2, int tri,
                                         LocalContacts& local) {
        const dReal* n = m_vContactNormal;
        const dReal* A = m_vCylinderAxis;
        dVector3 vN2;
        copy3(vN2, n);
        addScaled3(vN2, A, -dot3(n, A));
        vN2[3] = 0;
        const dReal l = length3(vN2);
        if (l < dReal(1e-5)) return;
        scale3(vN2, 1 / l);

        const dReal half = m_fCylinderSize * dReal(0.5);
        dVector3 P0, P1;
        for (int k = 0; k < 3; ++k) {
            const dReal base = m_vCylinderPos[k] + vN2[k] * m_fCylinderRadius - v0[k];
            P0[k] = base + A[k] * half;
            P1[k] = base - A[k] * half;
        }
        P0[3] = P1[3] = 0;

        dVector4 plane;
        plane[0] = -m_vNormal[0];
        plane[1] = -m_vNormal[1];
        plane[2] = -m_vNormal[2];
        plane[3] = 0;
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, m_vNormal, m_vE0);
        plane[3] = dReal(1e-5);
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, m_vNormal, m_vE1);
        plane[3] = -(dot3(plane, m_vE0) - dReal(1e-5));
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, m_vNormal, m_vE2);
        plane[3] = dReal(1e-5);
        if (!dClipEdgeToPlane(P0, P1, plane)) return;

        add3(P0, P0, v0);
        add3(P1, P1, v0);
        dVector3 d;
        sub3(d, P0, m_vCylinderPos);
        dReal depth0 = m_fBestDepth - (m_fBestrt - dot3(d, n));
        if (depth0 < 0) depth0 = 0;
        sub3(d, P1, m_vCylinderPos);
        dReal depth1 = m_fBestDepth - (m_fBestrt - dot3(d, n));
        if (depth1 < 0) depth1 = 0;

        // The side line lies in the triangle's prism, behind it; on an axis
        // tilted from the triangle's normal that is farther than the depth.
        // Behind a closed mesh's face that is inside the mesh, but it can lie
        // metres off an open mesh (a cylinder much bigger than the triangle):
        // an end outside the mesh's bounds by more than its depth goes to
        // where the triangle is inside the cylinder.
        const bool far0 = offMesh(P0, v0, depth0), far1 = offMesh(P1, v0, depth1);
        bool merged = false;
        if (far0 || far1) {
            dVector3 X;
            if (overlapPoint(v0, v1, v2, X)) {
                merged = far0 && far1;
                if (merged) {
                    copy3(P0, X);
                    if (depth1 > depth0) depth0 = depth1;
                } else {
                    copy3(far0 ? P0 : P1, X);
                }
            }
        }

        local.add(P0, n, depth0, tri);
        if (!merged && !local.full()) local.add(P1, n, depth1, tri);
    }

    // Whether P lies farther than its depth (with a rounding margin) behind
    // the triangle's plane (through V0) and outside the mesh's bounds.
    bool offMesh(const dVector3 P, const dVector3 V0, dReal depth) const {
        dVector3 d;
        sub3(d, P, V0);
        const dReal reach = depth + dReal(1e-7) * (1 + m_fCylinderRadius + m_fCylinderSize + length3(d));
        if (std::fabs(dot3(m_vNormal, d)) <= reach) return false;
        dReal bounds[6];
        m_Mesh->worldBounds(bounds);
        return outsideBounds(bounds, P, reach);
    }

    // A point where the triangle is inside the cylinder: of the part of the
    // triangle between the caps' planes, the point closest to the axis; when
    // rounding or a grazing touch leaves it just outside, midway to the
    // cylinder's surface. False when no part of the triangle lies between
    // the caps' planes.
    bool overlapPoint(const dVector3 v0, const dVector3 v1, const dVector3 v2, dVector3 X) const {
        const dReal* A = m_vCylinderAxis;
        const dReal* C = m_vCylinderPos;
        const dReal half = m_fCylinderSize * dReal(0.5);
        // Two clips of a triangle, each at most doubling the corners under
        // rounding.
        dVector3 bufA[12], bufB[12];
        const dReal* V[3] = {v0, v1, v2};
        for (int i = 0; i < 3; ++i) {
            copy3(bufA[i], V[i]);
            bufA[i][3] = 0;
        }
        int ctA = 3, ctB = 0;
        const dReal ac = dot3(A, C);
        const dVector4 below = {-A[0], -A[1], -A[2], ac + half}; // A.x <= A.C + half
        const dVector4 above = {A[0], A[1], A[2], half - ac};    // A.x >= A.C - half
        dClipPolyToPlane(bufA, ctA, bufB, ctB, below);
        dClipPolyToPlane(bufB, ctB, bufA, ctA, above);
        if (ctA == 0) return false;
        dVector3 a, b, onAxis;
        for (int k = 0; k < 3; ++k) {
            a[k] = C[k] + A[k] * half;
            b[k] = C[k] - A[k] * half;
        }
        a[3] = b[3] = 0;
        const dReal dist = closestSegmentPolygon(a, b, bufA, ctA, m_vNormal, onAxis, X);
        X[3] = 0;
        if (dist <= m_fCylinderRadius) return true;
        const dReal t = dReal(0.5) * (1 - m_fCylinderRadius / dist);
        for (int k = 0; k < 3; ++k) X[k] += t * (onAxis[k] - X[k]);
        return true;
    }

    // The triangle clipped to the cap that faces it, in the cylinder's frame.
    void _cldClipCylinderToTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                    int tri, LocalContacts& local) {
        const dReal* n = m_vContactNormal;
        const dReal* A = m_vCylinderAxis;
        const dReal* R = m_mCylinderRot;
        const dReal half = m_fCylinderSize * dReal(0.5);
        dVector3 vCylinderCirclePos;
        dVector4 capPlane;
        copy3(vCylinderCirclePos, m_vCylinderPos);
        capPlane[0] = capPlane[1] = 0;
        capPlane[3] = 0;
        if (dot3(A, n) > 0) {
            addScaled3(vCylinderCirclePos, A, half);
            capPlane[2] = -1;
        } else {
            addScaled3(vCylinderCirclePos, A, -half);
            capPlane[2] = 1;
        }
        vCylinderCirclePos[3] = 0;

        // Each clip adds at most one point to a convex polygon; the arrays
        // hold twice the bound so that even a polygon made non-convex by
        // rounding cannot overrun them before the bound is checked.
        dVector3 buf1[2 * nMAX_CYLINDER_TRIANGLE_CLIP_POINTS + 1];
        dVector3 buf2[2 * nMAX_CYLINDER_TRIANGLE_CLIP_POINTS + 1];
        const dReal* V[3] = {v0, v1, v2};
        for (int i = 0; i < 3; ++i) {
            dVector3 d;
            sub3(d, V[i], vCylinderCirclePos);
            mulMatTVec3(buf1[i], R, d);
            buf1[i][3] = 0;
        }
        int iTmpCounter1 = 0, iTmpCounter2 = 0;
        dClipPolyToPlane(buf1, 3, buf2, iTmpCounter2, capPlane);
        dVector3* in = buf2;
        dVector3* out = buf1;
        int* ctIn = &iTmpCounter2;
        int* ctOut = &iTmpCounter1;
        for (int k = 0; k < nCYLINDER_CIRCLE_SEGMENTS; ++k) {
            dVector4 side;
            copy3(side, m_avCylinderNormals[k]);
            side[3] = m_fCylinderRadius;
            dClipPolyToPlane(in, *ctIn, out, *ctOut, side);
            ZARVO_IASSERT(iTmpCounter1 >= 0 &&
                          iTmpCounter1 <= nMAX_CYLINDER_TRIANGLE_CLIP_POINTS);
            ZARVO_IASSERT(iTmpCounter2 >= 0 &&
                          iTmpCounter2 <= nMAX_CYLINDER_TRIANGLE_CLIP_POINTS);
            std::swap(in, out);
            std::swap(ctIn, ctOut);
        }

        for (int i = 0; i < *ctIn && !local.full(); ++i) {
            dVector3 p, d;
            mulMatVec3(p, R, in[i]);
            add3(p, p, vCylinderCirclePos);
            p[3] = 0;
            sub3(d, p, m_vCylinderPos);
            const dReal depth = m_fBestrt - std::fabs(dot3(d, n));
            if (depth > 0) local.add(p, n, depth, tri);
        }
    }

    void TestOneTriangleVsCylinder(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                   int tri, LocalContacts& local) {
        sub3(m_vE1, v2, v1);
        m_vE1[3] = 0;
        dVector3 t;
        sub3(t, v0, v1);
        cross3(m_vNormal, m_vE1, t);
        m_vNormal[3] = 0;
        if (!dSafeNormalize3(m_vNormal)) return;
        // Triangles are one-sided.
        if (dot3(m_vNormal, m_vCylinderPos) - dot3(m_vNormal, v0) < 0) return;

        m_fBestDepth = dInfinity;
        if (!_cldTestSeparatingAxes(v0, v1, v2)) return;
        ZARVO_IASSERT_TEXT(m_iBestAxis != 0, "false");

        if (std::fabs(dot3(m_vContactNormal, m_vCylinderAxis)) < dReal(0.9))
            _cldClipCylinderEdgeToTriangle(v0, v1, v2, tri, local);
        else
            _cldClipCylinderToTriangle(v0, v1, v2, tri, local);
    }
};

} // namespace

int dCollideCylinderTrimesh(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT_TEXT(skip >= (int)sizeof(dContactGeom), "skip >= (int)sizeof( dContactGeom )");
    ZARVO_IASSERT(o1->type == dCylinderClass);
    ZARVO_IASSERT(o2->type == dTriMeshClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCylinder* Cylinder = static_cast<const dxCylinder*>(o1);
    dxTriMesh* Trimesh = static_cast<dxTriMesh*>(o2);
    const unsigned uiTLSKind = Trimesh->getParentSpaceTLSKind();
    ZARVO_IASSERT(uiTLSKind == Cylinder->getParentSpaceTLSKind());

    sCylinderTrimeshColliderData cData;
    cData._InitCylinderTrimeshData(Cylinder);
    cData.m_Mesh = Trimesh;

    dVector3 half;
    half[0] = cData.m_fCylinderRadius;
    half[1] = cData.m_fCylinderRadius;
    half[2] = cData.m_fCylinderSize * dReal(0.5);
    half[3] = 0;
    int nTri = 0;
    const int* tris = trimeshBoxCandidates(Trimesh, o1, cData.m_vCylinderPos,
                                           Cylinder->final_posr->R, half, 1.0f, nTri);
    if (nTri == 0) return 0;

    if (Trimesh->ArrayCallback) Trimesh->ArrayCallback(Trimesh, o1, tris, nTri);

    LocalContacts local{contact, skip, 0u, unsigned(flags & NUMC_MASK)};
    for (int i = 0; i < nTri && !local.full(); ++i) {
        const int tri = tris[i];
        if (Trimesh->Callback && !Trimesh->Callback(Trimesh, o1, tri)) continue;
        dVector3 v[3];
        if (!Trimesh->fetchWorldTriangle(tri, v)) continue;
        cData.TestOneTriangleVsCylinder(v[0], v[1], v[2], tri, local);
    }
    if (local.count == 0) return 0;
    if (local.count > 1 && !(flags & CONTACTS_UNIMPORTANT)) local.thin();
    // The normals point from the mesh toward the cylinder; o1 is the cylinder.
    return local.emit([&](dContactGeom* c) {
        negate3(c->normal);
        c->g1 = o1;
        c->g2 = Trimesh;
        c->side2 = c->side1;
        c->side1 = -1;
    });
}
