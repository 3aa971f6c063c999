// Contacts of a triangle mesh (o1) with a capsule (o2).
//
// The mesh's tree gives the triangles that touch the capsule's bounding box;
// each is tested against the capsule by separating axes in double precision,
// keeping the axis of least penetration. The capsule's inner segment, pushed
// by its radius toward the triangle along that axis, is clipped to the
// triangle's prism and gives up to two contacts per triangle. Edge and vertex
// axes are only tried for the edges and vertices that the mesh's use flags
// assign to the triangle, so a shared edge or vertex is not pushed from two
// triangles and the inner edges of a flat surface do not snag the capsule.
//
// The contacts are collected in the caller's array itself (it has room for
// every local contact the call may make), so the collider needs no scratch
// memory of its own.

#include <cfloat>
#include <cmath>
#include <cstring>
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

constexpr int nCAPSULE_AXIS = 2;

struct sTrimeshCapsuleColliderData {
    dVector3 m_vCapsulePosition; // C
    dVector3 m_vCapsuleAxis;     // A
    dReal m_vCapsuleRadius;      // r
    dReal m_fCapsuleSize;        // whole length, caps included
    dReal m_fHalfInner;          // half length of the inner segment

    dVector3 m_vNormal; // best axis, from the capsule toward the triangle
    dReal m_fBestDepth;
    dReal m_fBestCenter;
    dReal m_fBestrt;
    int m_iBestAxis;
    dVector3 m_vV0, m_vV1, m_vV2; // triangle vertices relative to C
    const dxTriMesh* m_Mesh;

    void SetupInitialContext(const dxCapsule* Capsule) {
        const dReal* R = Capsule->final_posr->R;
        copy3(m_vCapsulePosition, Capsule->final_posr->pos);
        m_vCapsuleAxis[0] = R[0 * 4 + nCAPSULE_AXIS];
        m_vCapsuleAxis[1] = R[1 * 4 + nCAPSULE_AXIS];
        m_vCapsuleAxis[2] = R[2 * 4 + nCAPSULE_AXIS];
        m_vCapsuleAxis[3] = 0;
        m_vCapsuleRadius = Capsule->radius;
        m_fCapsuleSize = Capsule->lz + 2 * Capsule->radius;
        m_fHalfInner = m_fCapsuleSize * dReal(0.5) - m_vCapsuleRadius;
        m_fBestDepth = -DBL_MAX;
        m_fBestCenter = 0;
        m_fBestrt = 0;
        m_iBestAxis = 0;
        zero3(m_vNormal);
    }

    // False when the axis separates the capsule from the triangle.
    bool _cldTestAxis(const dVector3 vAxisIn, int iAxis, bool bNoFlip) {
        const dReal len = length3(vAxisIn);
        if (len < dReal(1e-5)) return true;
        dVector3 vAxis;
        scaled3(vAxis, vAxisIn, 1 / len);

        const dReal p0 = dot3(m_vV0, vAxis), p1 = dot3(m_vV1, vAxis), p2 = dot3(m_vV2, vAxis);
        const dReal lo = min3(p0, p1, p2);
        const dReal hi = max3(p0, p1, p2);
        const dReal fCenter = (lo + hi) * dReal(0.5);
        const dReal fTriangleRadius = (hi - lo) * dReal(0.5);
        const dReal fCapsuleRadius =
            m_vCapsuleRadius + std::fabs(dot3(vAxis, m_vCapsuleAxis)) * m_fHalfInner;

        if (std::fabs(fCenter) > fTriangleRadius + fCapsuleRadius) return false;
        const dReal fDepth = std::fabs(fCenter) - (fTriangleRadius + fCapsuleRadius);
        if (fDepth > m_fBestDepth) {
            m_fBestDepth = fDepth;
            m_fBestCenter = fCenter;
            m_fBestrt = fTriangleRadius;
            copy3(m_vNormal, vAxis);
            m_iBestAxis = iAxis;
            if (fCenter < 0 && !bNoFlip) {
                negate3(m_vNormal);
                m_fBestCenter = -m_fBestCenter;
            }
        }
        return true;
    }

    // Tries an axis only when it is long enough to carry a direction.
    bool tryAxis(const dVector3 vAxis, int iAxis) {
        if (lengthSquared3(vAxis) > dReal(1e-6f)) return _cldTestAxis(vAxis, iAxis, false);
        return true;
    }

    bool _cldTestSeparatingAxesOfCapsule(const dVector3 v[3], const dVector3 N,
                                         const dVector3 E[3], unsigned useFlags) {
        m_fBestDepth = -DBL_MAX;
        m_iBestAxis = 0;
        sub3(m_vV0, v[0], m_vCapsulePosition);
        sub3(m_vV1, v[1], m_vCapsulePosition);
        sub3(m_vV2, v[2], m_vCapsulePosition);
        m_vV0[3] = m_vV1[3] = m_vV2[3] = 0;

        const dReal* A = m_vCapsuleAxis;
        dVector3 cp[2];
        for (int s = 0; s < 2; ++s) {
            copy3(cp[s], m_vCapsulePosition);
            addScaled3(cp[s], A, s == 0 ? m_fHalfInner : -m_fHalfInner);
        }
        static const unsigned edgeBit[3] = {kEdge0, kEdge1, kEdge2};
        static const unsigned vertBit[3] = {kVert0, kVert1, kVert2};

        dVector3 axis, t;
        // The face: never flipped, the capsule's centre lies in front of it.
        axis[0] = -N[0];
        axis[1] = -N[1];
        axis[2] = -N[2];
        if (lengthSquared3(axis) > dReal(1e-6f) && !_cldTestAxis(axis, 1, true)) return false;

        // Capsule axis against each edge.
        for (int j = 0; j < 3; ++j) {
            if (!(useFlags & edgeBit[j])) continue;
            cross3(axis, A, E[j]);
            if (!tryAxis(axis, 2 + j)) return false;
        }
        // Each cap centre against each edge line.
        for (int s = 0; s < 2; ++s)
            for (int j = 0; j < 3; ++j) {
                if (!(useFlags & edgeBit[j])) continue;
                sub3(t, cp[s], v[j]);
                dVector3 u;
                cross3(u, t, E[j]);
                cross3(axis, u, E[j]);
                if (!tryAxis(axis, 5 + 3 * s + j)) return false;
            }
        // Each vertex against the capsule's axis line.
        for (int i = 0; i < 3; ++i) {
            if (!(useFlags & vertBit[i])) continue;
            sub3(t, v[i], cp[0]);
            dVector3 u;
            cross3(u, t, A);
            cross3(axis, u, A);
            if (!tryAxis(axis, 11 + i)) return false;
        }
        // Each vertex against each cap centre.
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 3; ++i) {
                if (!(useFlags & vertBit[i])) continue;
                sub3(axis, v[i], cp[s]);
                if (!tryAxis(axis, 14 + 3 * s + i)) return false;
            }
        return true;
    }

    void _cldTestOneTriangleVSCapsule(const dVector3 v[3], unsigned useFlags, int tri,
                                      LocalContacts& local) {
        dVector3 E[3], N;
        sub3(E[0], v[1], v[0]);
        sub3(E[1], v[2], v[1]);
        sub3(E[2], v[0], v[2]);
        E[0][3] = E[1][3] = E[2][3] = 0;
        cross3(N, E[0], E[1]);
        N[3] = 0;
        if (!dSafeNormalize3(N)) return;
        // Triangles are one-sided: a capsule centre behind the plane belongs
        // to whatever lies on that side.
        if (dot3(N, m_vCapsulePosition) - dot3(N, v[0]) < 0) return;

        if (!_cldTestSeparatingAxesOfCapsule(v, N, E, useFlags)) return;
        ZARVO_IASSERT_TEXT(m_iBestAxis != 0, "FALSE");

        const dReal* C = m_vCapsulePosition;
        const dReal* A = m_vCapsuleAxis;
        const dReal* n = m_vNormal;
        const dReal r = m_vCapsuleRadius;
        const dReal h = m_fHalfInner;

        dVector3 P0, P1;
        for (int k = 0; k < 3; ++k) {
            const dReal base = C[k] + n[k] * r - v[0][k];
            P0[k] = base + A[k] * h;
            P1[k] = base - A[k] * h;
        }
        P0[3] = P1[3] = 0;

        // Behind the triangle's plane, inside its prism (a little enlarged so
        // that a segment on an edge is not lost to rounding).
        dVector4 plane;
        plane[0] = -N[0];
        plane[1] = -N[1];
        plane[2] = -N[2];
        plane[3] = 0;
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, N, E[0]);
        plane[3] = dReal(1e-5);
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, N, E[1]);
        plane[3] = -(dot3(plane, E[0]) - dReal(1e-5));
        if (!dClipEdgeToPlane(P0, P1, plane)) return;
        cross3(plane, N, E[2]);
        plane[3] = dReal(1e-5);
        if (!dClipEdgeToPlane(P0, P1, plane)) return;

        add3(P0, P0, v[0]);
        add3(P1, P1, v[0]);

        const dReal triNear = m_fBestCenter - m_fBestrt;
        dVector3 d;
        sub3(d, P0, C);
        dReal depth0 = dot3(d, n) - triNear;
        if (depth0 < 0) depth0 = 0;
        sub3(d, P1, C);
        dReal depth1 = dot3(d, n) - triNear;
        if (depth1 < 0) depth1 = 0;

        // The pushed segment lies in the triangle's prism, behind it; on an
        // axis tilted from the triangle's normal that is farther than the
        // depth. Behind a closed mesh's face that is inside the mesh, but it
        // can lie metres off an open mesh (a capsule much bigger than the
        // triangle pushed out along an edge axis): an end outside the mesh's
        // bounds by more than its depth goes to where the triangle is inside
        // the capsule.
        const bool far0 = offMesh(P0, v[0], N, depth0), far1 = offMesh(P1, v[0], N, depth1);
        if (far0 || far1) {
            dVector3 X;
            overlapPoint(v, N, X);
            if (far0 && far1) {
                copy3(P0, X);
                if (depth1 > depth0) depth0 = depth1;
            } else {
                copy3(far0 ? P0 : P1, X);
            }
        }

        ZARVO_IASSERT_TEXT(local.count < local.max, "m_ctContacts < (m_iFlags & NUMC_MASK)");
        local.add(P0, n, depth0, tri);
        if (!(far0 && far1) && !local.full()) local.add(P1, n, depth1, tri);
    }

    // Whether P lies farther than its depth (with a rounding margin) behind
    // the triangle's plane (through V0, unit normal N) and outside the mesh's
    // bounds.
    bool offMesh(const dVector3 P, const dVector3 V0, const dVector3 N, dReal depth) const {
        dVector3 d;
        sub3(d, P, V0);
        const dReal reach = depth + dReal(1e-7) * (1 + m_vCapsuleRadius + m_fHalfInner + length3(d));
        if (std::fabs(dot3(N, d)) <= reach) return false;
        dReal bounds[6];
        m_Mesh->worldBounds(bounds);
        return outsideBounds(bounds, P, reach);
    }

    // A point where triangle v (unit normal N) is inside the capsule: the
    // triangle's point closest to the inner segment; when rounding or a
    // grazing touch leaves it just outside, midway to the capsule's surface.
    void overlapPoint(const dVector3 v[3], const dVector3 N, dVector3 X) const {
        dVector3 a, b, onSeg;
        for (int k = 0; k < 3; ++k) {
            a[k] = m_vCapsulePosition[k] + m_vCapsuleAxis[k] * m_fHalfInner;
            b[k] = m_vCapsulePosition[k] - m_vCapsuleAxis[k] * m_fHalfInner;
        }
        a[3] = b[3] = 0;
        const dReal dist = closestSegmentPolygon(a, b, v, 3, N, onSeg, X);
        X[3] = 0;
        if (dist <= m_vCapsuleRadius) return;
        const dReal t = dReal(0.5) * (1 - m_vCapsuleRadius / dist);
        for (int k = 0; k < 3; ++k) X[k] += t * (onSeg[k] - X[k]);
    }
};

} // namespace

int dCollideCCTL(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dTriMeshClass);
    ZARVO_IASSERT(o2->type == dCapsuleClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    dxTriMesh* TriMesh = static_cast<dxTriMesh*>(o1);
    const dxCapsule* Capsule = static_cast<const dxCapsule*>(o2);
    const unsigned uiTLSKind = TriMesh->getParentSpaceTLSKind();
    ZARVO_IASSERT(uiTLSKind == Capsule->getParentSpaceTLSKind());

    sTrimeshCapsuleColliderData cData;
    cData.SetupInitialContext(Capsule);
    cData.m_Mesh = TriMesh;

    // The query box encloses the caps as well.
    dVector3 half;
    half[0] = cData.m_vCapsuleRadius;
    half[1] = cData.m_vCapsuleRadius;
    half[2] = cData.m_fCapsuleSize * dReal(0.5);
    half[3] = 0;
    int nTri = 0;
    const int* tris = trimeshBoxCandidates(TriMesh, o2, cData.m_vCapsulePosition,
                                           Capsule->final_posr->R, half, 1.0f, nTri);
    if (nTri == 0) return 0;

    if (TriMesh->ArrayCallback) TriMesh->ArrayCallback(TriMesh, o2, tris, nTri);

    LocalContacts local{contact, skip, 0u, unsigned(flags & NUMC_MASK)};
    const std::uint8_t* useFlags = TriMesh->Data->UseFlags;
    for (int i = 0; i < nTri && !local.full(); ++i) {
        const int tri = tris[i];
        if (TriMesh->Callback && !TriMesh->Callback(TriMesh, o2, tri)) continue;
        dVector3 v[3];
        if (!TriMesh->fetchWorldTriangle(tri, v)) continue;
        const unsigned uf = useFlags ? useFlags[tri] : unsigned(kUseAll);
        cData._cldTestOneTriangleVSCapsule(v, uf, tri, local);
    }
    if (local.count == 0) return 0;
    if (local.count > 1 && !(flags & CONTACTS_UNIMPORTANT)) local.thin();
    return local.emit([&](dContactGeom* c) {
        c->g1 = TriMesh;
        c->g2 = o2;
        c->side2 = -1;
    });
}
