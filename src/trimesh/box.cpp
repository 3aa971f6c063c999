// Trimesh against box: the tree gives the triangles that touch the box; each
// is tested by separating axes in double precision and the least-penetrating
// axis decides how its contacts are made (box face clipped to the triangle,
// triangle clipped to a box face, or one edge-edge point).
#include <cfloat>
#include <cmath>
#include <zarvo/shapes.h>
#include <zarvo/zmath.h>

#include "collision/colliders.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"
#include "trimesh/mesh.h"
#include "trimesh/overlap.h"

using namespace zarvo;

namespace {

constexpr dReal kEpsilon = dReal(2.220446049250313e-16);

// A column of a rotation: the box's axis k in world coordinates.
inline void boxAxis(dVector3 a, const dMatrix3 R, int k) {
    a[0] = R[k];
    a[1] = R[4 + k];
    a[2] = R[8 + k];
    a[3] = 0;
}

struct sTrimeshBoxColliderData {
    dMatrix3 m_mHullBoxRot;
    dVector3 m_vHullBoxPos;
    dVector3 m_vBoxHalfSize;
    dVector3 m_vHullDstPos;
    dVector3 m_vBestNormal;
    dReal m_fBestDepth;
    int m_iBestAxis;
    int m_iExitAxis;
    dVector3 m_vE0, m_vE1, m_vE2, m_vN;
    int m_iFlags;
    dContactGeom* m_ContactGeoms;
    int m_iStride;
    dxGeom* m_Geom1;
    dxGeom* m_Geom2;
    int m_ctContacts;

    dVector3 m_vAxis[3]; // box axes, the columns of m_mHullBoxRot

    void SetupInitialContext(dxTriMesh* TriMesh, dxGeom* BoxGeom, int Flags, dContactGeom* Contacts,
                             int Stride);
    void TestCollisionForSingleTriangle(int TriIndex, const dVector3 v[3]);

  private:
    bool full() const { return m_ctContacts >= (m_iFlags & NUMC_MASK); }
    bool stopEarly() const { return (m_iFlags & CONTACTS_UNIMPORTANT) && full(); }

    bool TestSeparatingAxes(const dVector3 v[3]);
    bool TestBoxAxis(int axisNumber, const dVector3 A, dReal p0, dReal p1, dReal p2, dReal r);
    void ClipContacts(const dVector3 v[3], int TriIndex);
    void GenerateContact(int TriIndex, const dVector3 pos, const dVector3 normal, dReal depth);
    bool nearBoth(const dVector3 pos, const dVector3 v[3]) const;
    void EdgeFallback(dVector3 pos, const dVector3 v[3], const dVector3 corner, int kBox, int j) const;
};

void sTrimeshBoxColliderData::SetupInitialContext(dxTriMesh* TriMesh, dxGeom* BoxGeom, int Flags,
                                                  dContactGeom* Contacts, int Stride) {
    copyMatrix3(m_mHullBoxRot, BoxGeom->final_posr->R);
    copy4(m_vHullBoxPos, BoxGeom->final_posr->pos);
    dGeomBoxGetLengths(BoxGeom, m_vBoxHalfSize);
    scale3(m_vBoxHalfSize, dReal(0.5));
    m_vBoxHalfSize[3] = 0;
    copy4(m_vHullDstPos, TriMesh->final_posr->pos);
    for (int k = 0; k < 3; ++k) boxAxis(m_vAxis[k], m_mHullBoxRot, k);

    m_iFlags = Flags;
    m_ContactGeoms = Contacts;
    m_iStride = Stride;
    m_Geom1 = TriMesh;
    m_Geom2 = BoxGeom;
    m_ctContacts = 0;
    m_fBestDepth = DBL_MAX;
    zero3(m_vBestNormal);
    m_vBestNormal[3] = 0;
    m_iBestAxis = 0;
    m_iExitAxis = -1;
}

// Axes 2 to 13: the triangle projects to p0, p1, p2 and the box to [-r, r].
// Returns false when the axis separates.
bool sTrimeshBoxColliderData::TestBoxAxis(int axisNumber, const dVector3 A, dReal p0, dReal p1,
                                          dReal p2, dReal r) {
    const dReal pmin = std::fmin(p0, std::fmin(p1, p2));
    const dReal pmax = std::fmax(p0, std::fmax(p1, p2));
    const dReal depthMin = r - pmin;
    const dReal depthMax = r + pmax;
    if (depthMin < 0 || depthMax < 0) {
        m_iExitAxis = axisNumber;
        return false;
    }
    dReal depth;
    dReal sign;
    if (depthMin > depthMax) {
        depth = depthMax;
        sign = -1;
    } else {
        depth = depthMin;
        sign = 1;
    }

    if (axisNumber <= 4) {
        if (depth < m_fBestDepth) {
            m_fBestDepth = depth;
            m_iBestAxis = axisNumber;
            for (int k = 0; k < 3; ++k) m_vBestNormal[k] = sign * A[k];
        }
        return true;
    }

    // Edge axes are not unit length, and are trusted less than face axes:
    // a face contact is preferred unless the edge is clearly shallower.
    const dReal len = length3(A);
    depth /= len;
    if (depth * dReal(1.5) < m_fBestDepth) {
        m_fBestDepth = depth;
        m_iBestAxis = axisNumber;
        for (int k = 0; k < 3; ++k) m_vBestNormal[k] = sign * A[k] / len;
    }
    return true;
}

bool sTrimeshBoxColliderData::TestSeparatingAxes(const dVector3 v[3]) {
    m_fBestDepth = DBL_MAX;
    m_iBestAxis = 0;
    m_iExitAxis = -1;

    sub3(m_vE0, v[1], v[0]);
    sub3(m_vE1, v[2], v[0]);
    sub3(m_vE2, m_vE1, m_vE0);
    cross3(m_vN, m_vE0, m_vE1);
    m_vE0[3] = m_vE1[3] = m_vE2[3] = m_vN[3] = 0;
    const dReal nLen = length3(m_vN);
    if (nLen == 0) return false;

    const dReal* h = m_vBoxHalfSize;
    dVector3 D;
    sub3(D, v[0], m_vHullBoxPos);

    // Axis 1: the triangle normal.
    {
        const dReal p = dot3(m_vN, D);
        const dReal r = std::fabs(dot3(m_vAxis[0], m_vN)) * h[0] +
                        std::fabs(dot3(m_vAxis[1], m_vN)) * h[1] +
                        std::fabs(dot3(m_vAxis[2], m_vN)) * h[2];
        dReal depth = r + p;
        if (depth < 0) {
            m_iExitAxis = 1;
            return false;
        }
        depth /= nLen;
        if (depth < m_fBestDepth) {
            m_fBestDepth = depth;
            m_iBestAxis = 1;
            for (int k = 0; k < 3; ++k) m_vBestNormal[k] = -m_vN[k] / nLen;
        }
    }

    // Axes 2, 3, 4: the box axes.
    for (int k = 0; k < 3; ++k) {
        const dReal* A = m_vAxis[k];
        const dReal p0 = dot3(A, D);
        const dReal p1 = p0 + dot3(A, m_vE0);
        const dReal p2 = p0 + dot3(A, m_vE1);
        if (!TestBoxAxis(2 + k, A, p0, p1, p2, h[k])) return false;
    }

    // Axes 5 to 13: box axis k crossed with triangle edge j.
    const dReal* E[3] = {m_vE0, m_vE1, m_vE2};
    for (int k = 0; k < 3; ++k) {
        const int ka = (k + 1) % 3, kb = (k + 2) % 3; // the two other axes
        const dReal AkN = dot3(m_vAxis[k], m_vN);
        for (int j = 0; j < 3; ++j) {
            const int axisNumber = 5 + 3 * k + j;
            dVector3 L;
            cross3(L, m_vAxis[k], E[j]);
            L[3] = 0;
            if (lengthSquared3(L) <= kEpsilon) continue;
            const dReal p0 = dot3(L, D);
            const dReal p1 = j == 0 ? p0 + AkN : p0 - AkN;
            const dReal r = h[ka] * std::fabs(dot3(m_vAxis[kb], E[j])) +
                            h[kb] * std::fabs(dot3(m_vAxis[ka], E[j]));
            if (!TestBoxAxis(axisNumber, L, p0, p1, p1, r)) return false;
        }
    }
    return true;
}

void sTrimeshBoxColliderData::GenerateContact(int TriIndex, const dVector3 pos,
                                              const dVector3 normal, dReal depth) {
    if (m_iFlags & CONTACTS_UNIMPORTANT) {
        const int OutTriCount = m_ctContacts;
        ZARVO_IASSERT(OutTriCount < (m_iFlags & NUMC_MASK));
        dContactGeom* c = contactAt(m_ContactGeoms, OutTriCount, m_iStride);
        copy3(c->pos, pos);
        c->pos[3] = 0;
        copy3(c->normal, normal);
        c->normal[3] = 0;
        c->depth = depth;
        c->g1 = m_Geom1;
        c->g2 = m_Geom2;
        c->side1 = TriIndex;
        c->side2 = -1;
        ++m_ctContacts;
        return;
    }

    // The same point and normal from a neighbouring triangle is one contact,
    // at the larger depth. Only a normal in the same direction counts: two
    // triangles pushing the box opposite ways at one point are two contacts.
    // The normals are compared by their difference, |n1 - n2|^2 = 2 - 2 n1.n2
    // for unit normals, so that two copies of one normal always match: their
    // dot product may round to just below 1 - 2^-52.
    bool duplicate = false;
    for (int i = 0; i < m_ctContacts; ++i) {
        dContactGeom* c = contactAt(m_ContactGeoms, i, m_iStride);
        dVector3 diff, ndiff;
        sub3(diff, pos, c->pos);
        sub3(ndiff, normal, c->normal);
        if (lengthSquared3(diff) < kEpsilon && lengthSquared3(ndiff) < 2 * kEpsilon) {
            if (depth > c->depth) c->depth = depth;
            duplicate = true;
        }
    }
    if (duplicate || full()) return;

    dContactGeom* c = contactAt(m_ContactGeoms, m_ctContacts, m_iStride);
    copy3(c->pos, pos);
    c->pos[3] = 0;
    copy3(c->normal, normal);
    c->normal[3] = 0;
    c->depth = depth;
    c->g1 = m_Geom1;
    c->g2 = m_Geom2;
    c->side1 = TriIndex;
    c->side2 = -1;
    ++m_ctContacts;
}

void sTrimeshBoxColliderData::ClipContacts(const dVector3 v[3], int TriIndex) {
    ZARVO_IASSERT_TEXT(!(m_iFlags & CONTACTS_UNIMPORTANT) || m_ctContacts < (m_iFlags & NUMC_MASK),
                       "!(m_iFlags & CONTACTS_UNIMPORTANT) || m_ctContacts < (m_iFlags & NUMC_MASK)");
    const dReal* h = m_vBoxHalfSize;
    const dReal* BN = m_vBestNormal;
    // A convex polygon gains at most one point per clip, but points within
    // rounding of a plane can make more crossings: room for the worst case,
    // every clip doubling the count (4 points through 4 planes, or 3 through
    // 5).
    dVector3 bufA[96], bufB[96];
    int ctA = 0, ctB = 0;

    if (m_iBestAxis == 1) {
        // The box face that looks at the triangle, clipped to the triangle's
        // prism behind it.
        const dReal d0 = std::fabs(dot3(m_vAxis[0], BN));
        const dReal d1 = std::fabs(dot3(m_vAxis[1], BN));
        const dReal d2 = std::fabs(dot3(m_vAxis[2], BN));
        int iA;
        if (d1 > d0)
            iA = d1 > d2 ? 1 : 2;
        else
            iA = d0 > d2 ? 0 : 2;
        const int iB = (iA + 1) % 3, iC = (iA + 2) % 3;
        const dReal faceSign = dot3(m_vAxis[iA], BN) < 0 ? dReal(-1) : dReal(1);

        dVector3 centre;
        for (int k = 0; k < 3; ++k)
            centre[k] = m_vHullBoxPos[k] + faceSign * m_vAxis[iA][k] * h[iA] - v[0][k];
        const dReal sB[4] = {1, -1, -1, 1}, sC[4] = {1, 1, -1, -1};
        for (int q = 0; q < 4; ++q) {
            for (int k = 0; k < 3; ++k)
                bufA[q][k] = centre[k] + sB[q] * m_vAxis[iB][k] * h[iB] +
                             sC[q] * m_vAxis[iC][k] * h[iC];
            bufA[q][3] = 0;
        }
        ctA = 4;

        dVector3 Nn;
        copy3(Nn, m_vN);
        Nn[3] = 0;
        dNormalize3(Nn);
        dVector4 plane = {-Nn[0], -Nn[1], -Nn[2], 0};
        dClipPolyToPlane(bufA, ctA, bufB, ctB, plane);

        // Inward edge planes, relative to V0.
        dVector3 e12, e20, rel2;
        sub3(e12, v[2], v[1]);
        sub3(e20, v[0], v[2]);
        sub3(rel2, v[2], v[0]);
        const dReal* edges[3] = {m_vE0, e12, e20};
        const dReal* through[3] = {nullptr, rel2, nullptr}; // V0, V2, V0 relative to V0
        for (int e = 0; e < 3; ++e) {
            dVector3 n;
            cross3(n, m_vN, edges[e]);
            n[3] = 0;
            dNormalize3(n);
            const dReal off = through[e] ? -dot3(n, through[e]) : dReal(0);
            dVector4 pl = {n[0], n[1], n[2], off};
            if (e % 2 == 0)
                dClipPolyToPlane(bufB, ctB, bufA, ctA, pl);
            else
                dClipPolyToPlane(bufA, ctA, bufB, ctB, pl);
        }
        // Three clips after the first leave the result in bufA.
        for (int i = 0; i < ctA; ++i) {
            if (stopEarly()) return;
            dReal depth = -dot3(Nn, bufA[i]);
            if (depth < 0) depth = 0;
            dVector3 pos;
            add3(pos, bufA[i], v[0]);
            GenerateContact(TriIndex, pos, BN, depth);
        }
    } else if (m_iBestAxis >= 2 && m_iBestAxis <= 4) {
        // The triangle clipped to the box below face k.
        const int k = m_iBestAxis - 2;
        const int ka = (k + 1) % 3, kb = (k + 2) % 3;
        for (int i = 0; i < 3; ++i) {
            sub3(bufA[i], v[i], m_vHullBoxPos);
            bufA[i][3] = 0;
        }
        ctA = 3;
        const dVector4 planes[5] = {
            {-BN[0], -BN[1], -BN[2], h[k]},
            {m_vAxis[ka][0], m_vAxis[ka][1], m_vAxis[ka][2], h[ka]},
            {-m_vAxis[ka][0], -m_vAxis[ka][1], -m_vAxis[ka][2], h[ka]},
            {m_vAxis[kb][0], m_vAxis[kb][1], m_vAxis[kb][2], h[kb]},
            {-m_vAxis[kb][0], -m_vAxis[kb][1], -m_vAxis[kb][2], h[kb]},
        };
        for (int p = 0; p < 5; ++p) {
            if (p % 2 == 0)
                dClipPolyToPlane(bufA, ctA, bufB, ctB, planes[p]);
            else
                dClipPolyToPlane(bufB, ctB, bufA, ctA, planes[p]);
        }
        // Five clips leave the result in bufB.
        for (int i = 0; i < ctB; ++i) {
            if (stopEarly()) return;
            dReal depth = h[k] - dot3(BN, bufB[i]);
            if (depth < 0) depth = 0;
            dVector3 pos;
            add3(pos, bufB[i], m_vHullBoxPos);
            GenerateContact(TriIndex, pos, BN, depth);
        }
    } else if (m_iBestAxis >= 5 && m_iBestAxis <= 13) {
        if (stopEarly()) return;
        // One point between the triangle edge and the box edge nearest along
        // the axis.
        dVector3 corner;
        copy3(corner, m_vHullBoxPos);
        for (int i = 0; i < 3; ++i) {
            const dReal s = dot3(m_vAxis[i], BN) > 0 ? h[i] : -h[i];
            addScaled3(corner, m_vAxis[i], s);
        }
        corner[3] = 0;
        const int j = (m_iBestAxis - 5) % 3;
        const int kBox = (m_iBestAxis - 5) / 3;
        dVector3 pa, ua;
        if (j == 0) {
            copy3(pa, v[0]);
            copy3(ua, m_vE0);
        } else if (j == 1) {
            copy3(pa, v[2]);
            copy3(ua, m_vE1);
        } else {
            copy3(pa, v[1]);
            copy3(ua, m_vE2);
        }
        pa[3] = ua[3] = 0;
        const int bNormalizationResult = dSafeNormalize3(ua);
        ZARVO_IASSERT(bNormalizationResult);
        const dReal* ub = m_vAxis[kBox];

        dVector3 p;
        sub3(p, corner, pa);
        const dReal w = dot3(ua, ub);
        const dReal q1 = dot3(ua, p);
        const dReal q2 = -dot3(ub, p);
        dReal alpha = 0, beta = 0;
        const dReal d = 1 - w * w;
        if (d > 0) {
            alpha = (q1 + w * q2) / d;
            beta = (w * q1 + q2) / d;
        }
        dVector3 pos;
        for (int i = 0; i < 3; ++i)
            pos[i] = dReal(0.5) * ((pa[i] + alpha * ua[i]) + (corner[i] + beta * ub[i]));
        pos[3] = 0;
        if (!nearBoth(pos, v)) EdgeFallback(pos, v, corner, kBox, j);
        GenerateContact(TriIndex, pos, BN, m_fBestDepth);
    }
}

// Whether pos lies within the best depth of both the box and triangle v (with
// a rounding margin). The closest points of the two edges' lines lie on the
// edges themselves when the edges cross, and then it does.
bool sTrimeshBoxColliderData::nearBoth(const dVector3 pos, const dVector3 v[3]) const {
    const dReal* h = m_vBoxHalfSize;
    const dReal scale = std::fmax(h[0], std::fmax(h[1], h[2])) +
                        std::fmax(length3(m_vE0), std::fmax(length3(m_vE1), length3(m_vE2)));
    const dReal reach = m_fBestDepth + dReal(1e-7) * (1 + scale);
    if (distanceToBox(pos, m_vHullBoxPos, m_mHullBoxRot, h) > reach) return false;
    dVector3 q;
    closestPointOnTriangle(pos, v, q);
    return distance3(pos, q) <= reach;
}

// An edge contact whose lines meet off the edges (nearly parallel edges, or
// edges that pass each other) would lie off the shapes, up to the lines'
// whole length away: the contact goes where the triangle is inside the box,
// or, when rounding left no part inside, midway between the closest points
// of the edges themselves.
void sTrimeshBoxColliderData::EdgeFallback(dVector3 pos, const dVector3 v[3], const dVector3 corner,
                                           int kBox, int j) const {
    if (triangleInBoxPoint(v, m_vHullBoxPos, m_mHullBoxRot, m_vBoxHalfSize, pos)) return;
    // Edge j runs V0-V1, V0-V2 or V1-V2.
    const dReal* ta = j == 2 ? v[1] : v[0];
    const dReal* tb = j == 0 ? v[1] : v[2];
    const dReal s = dot3(m_vAxis[kBox], m_vBestNormal) > 0 ? dReal(2) : dReal(-2);
    dVector3 b1, b2, t1, t2, cb, ct;
    copy4(b1, corner);
    copy4(b2, corner);
    addScaled3(b2, m_vAxis[kBox], -s * m_vBoxHalfSize[kBox]);
    copy3(t1, ta);
    copy3(t2, tb);
    t1[3] = t2[3] = 0;
    dClosestLineSegmentPoints(t1, t2, b1, b2, ct, cb);
    for (int i = 0; i < 3; ++i) pos[i] = dReal(0.5) * (ct[i] + cb[i]);
}

void sTrimeshBoxColliderData::TestCollisionForSingleTriangle(int TriIndex, const dVector3 v[3]) {
    if (!TestSeparatingAxes(v)) return;
    if (m_iBestAxis == 0) return;
    ClipContacts(v, TriIndex);
}

} // namespace

int dCollideBTL(dxGeom* g1, dxGeom* BoxGeom, int Flags, dContactGeom* Contacts, int Stride) {
    ZARVO_IASSERT(Stride >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(g1->type == dTriMeshClass);
    ZARVO_IASSERT(BoxGeom->type == dBoxClass);
    ZARVO_IASSERT((Flags & NUMC_MASK) >= 1);
    const unsigned uiTLSKind = g1->getParentSpaceTLSKind();
    ZARVO_IASSERT(uiTLSKind == BoxGeom->getParentSpaceTLSKind());

    dxTriMesh* TriMesh = static_cast<dxTriMesh*>(g1);
    sTrimeshBoxColliderData cData;
    cData.SetupInitialContext(TriMesh, BoxGeom, Flags, Contacts, Stride);

    int TriCount = 0;
    const int* Triangles = trimeshBoxCandidates(TriMesh, BoxGeom, cData.m_vHullBoxPos,
                                                cData.m_mHullBoxRot, cData.m_vBoxHalfSize, 1.1f,
                                                TriCount);
    if (TriCount == 0) return 0;
    if (TriMesh->ArrayCallback) TriMesh->ArrayCallback(TriMesh, BoxGeom, Triangles, TriCount);

    const int maxContacts = Flags & NUMC_MASK;
    for (int i = 0; i < TriCount; ++i) {
        const int TriIndex = Triangles[i];
        if (TriMesh->Callback && !TriMesh->Callback(TriMesh, BoxGeom, TriIndex)) continue;
        dVector3 v[3];
        if (!TriMesh->fetchWorldTriangle(TriIndex, v)) continue;
        cData.TestCollisionForSingleTriangle(TriIndex, v);
        if ((Flags & CONTACTS_UNIMPORTANT) && cData.m_ctContacts >= maxContacts) break;
    }
    return cData.m_ctContacts;
}
