// Cylinder against box: a separating-axis search over the box's faces, the
// cylinder's axis, their crosses, the directions from the axis to the box's
// corners and the directions from the caps' circles to the box's edges, then
// contacts from the feature that faces the box. When a cap faces it, the box
// face is clipped to the cylinder (its two cap planes and a regular octagon
// inscribed in the rim); when the curved side faces it, the cylinder's nearest
// side line is clipped to the box. Every contact so lies in both shapes. When
// clipping leaves nothing although every axis overlaps, a point common to both
// shapes is sought instead.
#include <cmath>
#include <utility>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>
#include <zarvo/zmath.h>

#include "collision/colliders.h"
#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"

using namespace zarvo;

namespace {

constexpr int MAX_CYLBOX_CLIP_POINTS = 16; // room of each clipping buffer
constexpr int nCYLINDER_AXIS = 2;          // the axis is rotation column 2
constexpr int nCYLINDER_SEGMENT = 8;       // sides of the cap octagon

// cos and sin of pi/8 + i pi/4, the directions of the octagon's sides.
constexpr dReal kC1 = 0.92387953251128674, kS1 = 0.38268343236508978;
constexpr dReal kOctagonDir[nCYLINDER_SEGMENT][2] = {
    {kC1, kS1}, {kS1, kC1}, {-kS1, kC1}, {-kC1, kS1},
    {-kC1, -kS1}, {-kS1, -kC1}, {kS1, -kC1}, {kC1, -kS1},
};
// The octagon's apothem over its circumradius: the octagon's corners lie on
// the rim, so every contact it yields lies on or within the cap.
constexpr dReal kOctagonApothem = kC1;

// Inverse of a 3x3 matrix from its cofactors; a (nearly) singular matrix
// gives the identity.
void invert3(dMatrix3 out, const dMatrix3 m) {
    const dReal c00 = m[5] * m[10] - m[6] * m[9];
    const dReal c01 = m[6] * m[8] - m[4] * m[10];
    const dReal c02 = m[4] * m[9] - m[5] * m[8];
    const dReal det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (std::fabs(det) < dReal(0.0005)) {
        setIdentity3(out);
        return;
    }
    const dReal inv = 1 / det;
    out[0] = c00 * inv;
    out[1] = (m[2] * m[9] - m[1] * m[10]) * inv;
    out[2] = (m[1] * m[6] - m[2] * m[5]) * inv;
    out[4] = c01 * inv;
    out[5] = (m[0] * m[10] - m[2] * m[8]) * inv;
    out[6] = (m[2] * m[4] - m[0] * m[6]) * inv;
    out[8] = c02 * inv;
    out[9] = (m[1] * m[8] - m[0] * m[9]) * inv;
    out[10] = (m[0] * m[5] - m[1] * m[4]) * inv;
    out[3] = out[7] = out[11] = 0;
}

inline void column(dVector3 out, const dMatrix3 R, int i) {
    set3(out, R[i], R[4 + i], R[8 + i]);
    out[3] = 0;
}

// The working state of one cylinder-box collision.
struct sCylinderBoxData {
    dMatrix3 m_mCylinderRot;
    dVector3 m_vCylinderPos;
    dVector3 m_vCylinderAxis;
    dReal m_fCylinderRadius;
    dReal m_fCylinderSize;
    dVector4 m_avCylinderNormals[nCYLINDER_SEGMENT]; // inward side normals, cylinder frame

    dMatrix3 m_mBoxRot;
    dVector3 m_vBoxPos;
    dVector3 m_vBoxHalfSize;
    dVector4 m_avBoxVertices[8]; // world corners

    dVector3 m_vDiff;    // cylinder position - box position
    dVector3 m_vNormal;  // best axis, from the cylinder toward the box
    dReal m_fBestDepth;  // least overlap found so far
    dReal m_fBestrb;     // box's projected radius on the best axis
    dReal m_fBestrc;     // cylinder's projected radius on the best axis
    int m_iBestAxis;     // 0: none yet

    dVector3 m_vEp0, m_vEp1; // clipped side line, relative to the box position
    dReal m_fDepth0, m_fDepth1;

    dGeomID m_gBox, m_gCylinder;
    dContactGeom* m_gContact;
    int m_iFlags;
    int m_iSkip;
    int m_nContacts;

    sCylinderBoxData(dGeomID cylinder, dGeomID box, int flags, dContactGeom* contact, int skip)
        : m_gBox(box), m_gCylinder(cylinder), m_gContact(contact), m_iFlags(flags), m_iSkip(skip),
          m_nContacts(0) {}

    void _cldInitCylinderBox();
    bool _cldTestAxis(const dVector3 vAxis, int iAxis);
    bool _cldTestEdgeCircleAxis(const dVector3 vCenterPoint, const dVector3 vVx0,
                                const dVector3 dir, int iAxis);
    bool _cldTestSeparatingAxes();
    void _cldClipCylinderToBox();
    void _cldClipBoxToCylinder();
    void _cldOverlapPoint();
    int PerformCollisionChecking();

    void addContact(const dVector3 pos, dReal depth);
};

void sCylinderBoxData::_cldInitCylinderBox() {
    const dxCylinder* cyl = static_cast<const dxCylinder*>(m_gCylinder);
    const dxBox* box = static_cast<const dxBox*>(m_gBox);
    copyMatrix3(m_mCylinderRot, m_gCylinder->final_posr->R);
    copy3(m_vCylinderPos, m_gCylinder->final_posr->pos);
    column(m_vCylinderAxis, m_mCylinderRot, nCYLINDER_AXIS);
    m_fCylinderRadius = cyl->radius;
    m_fCylinderSize = cyl->lz;

    copyMatrix3(m_mBoxRot, m_gBox->final_posr->R);
    copy3(m_vBoxPos, m_gBox->final_posr->pos);
    for (int i = 0; i < 3; ++i)
        m_vBoxHalfSize[i] = dReal(0.5) * box->side[i];

    const dReal x = m_vBoxHalfSize[0], y = m_vBoxHalfSize[1], z = m_vBoxHalfSize[2];
    const dReal local[8][3] = {{-x, y, -z}, {x, y, -z},  {-x, -y, -z}, {x, -y, -z},
                               {x, y, z},   {x, -y, z},  {-x, -y, z},  {-x, y, z}};
    for (int k = 0; k < 8; ++k) {
        mulMatVec3(m_avBoxVertices[k], m_mBoxRot, local[k]);
        add3(m_avBoxVertices[k], m_avBoxVertices[k], m_vBoxPos);
        m_avBoxVertices[k][3] = 0;
    }

    sub3(m_vDiff, m_vCylinderPos, m_vBoxPos);
    zero3(m_vNormal);
    m_fBestDepth = dInfinity;
    m_fBestrb = 0;
    m_fBestrc = 0;
    m_iBestAxis = 0;

    for (int i = 0; i < nCYLINDER_SEGMENT; ++i) {
        m_avCylinderNormals[i][0] = -kOctagonDir[i][0];
        m_avCylinderNormals[i][1] = -kOctagonDir[i][1];
        m_avCylinderNormals[i][2] = 0;
        m_avCylinderNormals[i][3] = 0;
    }
}

// False when the axis separates the shapes. Otherwise records it as the best
// axis if the overlap along it is the smallest yet. The axis need not be of
// unit length: the projections are compared at its own scale, and only the
// overlap that becomes the best is scaled back.
bool sCylinderBoxData::_cldTestAxis(const dVector3 vAxis, int iAxis) {
    const dReal len2 = lengthSquared3(vAxis);
    if (len2 < dReal(1e-10)) return true; // shorter than 1e-5: no direction to test

    const dReal f = dot3(m_vCylinderAxis, vAxis);
    const dReal h = dReal(0.5) * m_fCylinderSize;
    const dReal across2 = len2 - f * f; // squared part of the axis across the cylinder
    const dReal rc = std::fabs(f) * h + m_fCylinderRadius * std::sqrt(across2 > 0 ? across2 : 0);
    dReal rb = 0;
    for (int i = 0; i < 3; ++i)
        rb += std::fabs(dot3s(m_mBoxRot + i, 4, vAxis, 1)) * m_vBoxHalfSize[i];

    const dReal fd = dot3(m_vDiff, vAxis);
    if (std::fabs(fd) > rc + rb) return false;
    // depth / len < best, squared (both sides are non-negative).
    const dReal depth = rc + rb - std::fabs(fd);
    if (depth * depth < m_fBestDepth * m_fBestDepth * len2) {
        const dReal inv = 1 / std::sqrt(len2);
        m_fBestDepth = depth * inv;
        m_iBestAxis = iAxis;
        m_fBestrb = rb * inv;
        m_fBestrc = rc * inv;
        scaled3(m_vNormal, vAxis, fd > 0 ? -inv : inv);
    }
    return true;
}

// The axis between a cap circle (centre, in the cap plane) and the box edge
// through vVx0 along the unit dir: across the edge, through the point where
// its line crosses the cap plane, tilted by the circle's tangent there.
bool sCylinderBoxData::_cldTestEdgeCircleAxis(const dVector3 vCenterPoint, const dVector3 vVx0,
                                              const dVector3 dir, int iAxis) {
    dVector3 p, tangent, axis, toCentre;
    const dReal dirAxis = dot3(dir, m_vCylinderAxis);
    if (std::fabs(dirAxis) < dReal(1e-5)) return true; // edge parallel to the cap plane

    sub3(toCentre, vCenterPoint, vVx0);
    copy3(p, vVx0);
    addScaled3(p, dir, dot3(m_vCylinderAxis, toCentre) / dirAxis);
    sub3(toCentre, vCenterPoint, p);
    cross3(tangent, toCentre, m_vCylinderAxis);
    cross3(axis, tangent, dir);
    return _cldTestAxis(axis, iAxis);
}

bool sCylinderBoxData::_cldTestSeparatingAxes() {
    dVector3 v, boxAxis[3];
    for (int i = 0; i < 3; ++i)
        column(boxAxis[i], m_mBoxRot, i);

    // The box's faces and the cylinder's axis.
    for (int i = 0; i < 3; ++i)
        if (!_cldTestAxis(boxAxis[i], 1 + i)) return false;
    if (!_cldTestAxis(m_vCylinderAxis, 4)) return false;

    // The cylinder's axis across each box edge direction.
    for (int i = 0; i < 3; ++i) {
        cross3(v, m_vCylinderAxis, boxAxis[i]);
        if (lengthSquared3(v) > dReal(1e-6) && !_cldTestAxis(v, 5 + i)) return false;
    }

    // From the axis toward each corner, across the axis.
    for (int k = 0; k < 8; ++k) {
        dVector3 d, t;
        sub3(d, m_avBoxVertices[k], m_vCylinderPos);
        cross3(t, m_vCylinderAxis, d);
        cross3(v, m_vCylinderAxis, t);
        if (lengthSquared3(v) > dReal(1e-6) && !_cldTestAxis(v, 8 + k)) return false;
    }

    // The cap circles against the box's edges: each edge starts at a corner
    // and runs along a box axis (its sign does not matter to the test).
    static const int edges[12][2] = {{1, 0}, {1, 3}, {2, 3}, {2, 0}, {4, 1}, {4, 7},
                                     {0, 7}, {5, 3}, {5, 6}, {2, 6}, {4, 5}, {6, 7}};
    static const int edgeAxis[12] = {0, 1, 0, 1, 2, 0, 2, 2, 0, 2, 1, 1};
    const dReal h = dReal(0.5) * m_fCylinderSize;
    for (int cap = 0; cap < 2; ++cap) {
        dVector3 centre;
        copy3(centre, m_vCylinderPos);
        addScaled3(centre, m_vCylinderAxis, cap == 0 ? h : -h);
        for (int e = 0; e < 12; ++e) {
            if (!_cldTestEdgeCircleAxis(centre, m_avBoxVertices[edges[e][0]], boxAxis[edgeAxis[e]],
                                        16 + 12 * cap + e))
                return false;
        }
    }
    return true;
}

// Clips the segment to the front of the plane as dClipEdgeToPlane does,
// except that an end behind the plane while the other lies exactly on it
// moves onto that other end: kept whole, the segment would reach out of the
// box. A box with a side of zero makes that case common: the first of its
// two planes moves an end exactly onto the second.
bool clipToSlabSide(dVector3& p0, dVector3& p1, const dVector4& plane) {
    const dReal d0 = dPointPlaneDistance(p0, plane);
    const dReal d1 = dPointPlaneDistance(p1, plane);
    if (d0 < 0 && d1 == 0) {
        copy3(p0, p1);
        return true;
    }
    if (d1 < 0 && d0 == 0) {
        copy3(p1, p0);
        return true;
    }
    return dClipEdgeToPlane(p0, p1, plane);
}

void sCylinderBoxData::addContact(const dVector3 pos, dReal depth) {
    dContactGeom* c = SAFECONTACT(m_iFlags, m_gContact, m_nContacts, m_iSkip);
    copy3(c->pos, pos);
    for (int i = 0; i < 3; ++i)
        c->normal[i] = -m_vNormal[i];
    c->depth = depth;
    finishContact(c, m_gCylinder, m_gBox);
    ++m_nContacts;
}

// The curved side faces the box: the cylinder's side line nearest the box,
// clipped to the box's slabs, gives up to two contacts (none if the line
// misses the box).
void sCylinderBoxData::_cldClipCylinderToBox() {
    ZARVO_IASSERT(m_nContacts != (m_iFlags & NUMC_MASK));

    dVector3 vN;
    copy3(vN, m_vNormal);
    addScaled3(vN, m_vCylinderAxis, -dot3(m_vNormal, m_vCylinderAxis));
    const dReal l = length3(vN);
    if (!(l > 0)) return;
    scale3(vN, 1 / l);

    const dReal h = dReal(0.5) * m_fCylinderSize;
    dVector3 base;
    for (int i = 0; i < 3; ++i)
        base[i] = m_vCylinderPos[i] + m_fCylinderRadius * vN[i] - m_vBoxPos[i];
    for (int i = 0; i < 3; ++i) {
        m_vEp0[i] = base[i] + h * m_vCylinderAxis[i];
        m_vEp1[i] = base[i] - h * m_vCylinderAxis[i];
    }

    for (int side = 0; side < 2; ++side) {
        const dReal s = side == 0 ? dReal(1) : dReal(-1);
        for (int i = 0; i < 3; ++i) {
            dVector4 plane;
            for (int k = 0; k < 3; ++k)
                plane[k] = s * m_mBoxRot[4 * k + i];
            plane[3] = m_vBoxHalfSize[i];
            if (!clipToSlabSide(m_vEp0, m_vEp1, plane)) return;
        }
    }

    m_fDepth0 = std::fmax(dReal(0), dot3(m_vNormal, m_vEp0) + m_fBestrb);
    m_fDepth1 = std::fmax(dReal(0), dot3(m_vNormal, m_vEp1) + m_fBestrb);

    dVector3 p;
    add3(p, m_vEp0, m_vBoxPos);
    addContact(p, m_fDepth0);
    if (m_nContacts < (m_iFlags & NUMC_MASK)) {
        add3(p, m_vEp1, m_vBoxPos);
        addContact(p, m_fDepth1);
    }
}

// A cap faces the box: the box face most nearly facing the cylinder, clipped
// to the cap plane and the octagon around the axis, gives the contacts.
void sCylinderBoxData::_cldClipBoxToCylinder() {
    ZARVO_IASSERT(m_nContacts != (m_iFlags & NUMC_MASK));

    const dReal h = dReal(0.5) * m_fCylinderSize;
    dVector3 capCentre;
    dVector4 capPlane = {0, 0, 0, 0};
    copy3(capCentre, m_vCylinderPos);
    if (dot3(m_vNormal, m_vCylinderAxis) <= 0) {
        addScaled3(capCentre, m_vCylinderAxis, -h);
        capPlane[2] = 1;
    } else {
        addScaled3(capCentre, m_vCylinderAxis, h);
        capPlane[2] = -1;
    }

    // The box face: the one whose axis is most aligned with the normal.
    dMatrix3 boxInv;
    invert3(boxInv, m_mBoxRot);
    dVector3 vNr;
    mulMatVec3(vNr, boxInv, m_vNormal);
    const dReal a0 = std::fabs(vNr[0]), a1 = std::fabs(vNr[1]), a2 = std::fabs(vNr[2]);
    int iB0, iB1, iB2;
    if (a1 <= a0) {
        if (a1 <= a2) {
            if (a0 <= a2) {
                iB0 = 2; iB1 = 0; iB2 = 1;
            } else {
                iB0 = 0; iB1 = 2; iB2 = 1;
            }
        } else {
            iB0 = 0; iB1 = 1; iB2 = 2;
        }
    } else {
        if (a0 <= a2) {
            if (a1 <= a2) {
                iB0 = 2; iB1 = 1; iB2 = 0;
            } else {
                iB0 = 1; iB1 = 2; iB2 = 0;
            }
        } else {
            iB0 = 1; iB1 = 0; iB2 = 2;
        }
    }

    dVector3 c, b0, b1, b2;
    column(b0, m_mBoxRot, iB0);
    column(b1, m_mBoxRot, iB1);
    column(b2, m_mBoxRot, iB2);
    copy3(c, m_vBoxPos);
    addScaled3(c, b0, vNr[iB0] > 0 ? -m_vBoxHalfSize[iB0] : m_vBoxHalfSize[iB0]);
    const dReal h1 = m_vBoxHalfSize[iB1], h2 = m_vBoxHalfSize[iB2];
    const dReal w[4][2] = {{h1, -h2}, {-h1, -h2}, {-h1, h2}, {h1, h2}};

    // The face's corners in the cylinder frame, relative to the cap centre.
    dMatrix3 cylInv;
    invert3(cylInv, m_mCylinderRot);
    dVector3 bufA[MAX_CYLBOX_CLIP_POINTS], bufB[MAX_CYLBOX_CLIP_POINTS];
    for (int k = 0; k < 4; ++k) {
        dVector3 corner, rel;
        for (int i = 0; i < 3; ++i)
            corner[i] = c[i] + w[k][0] * b1[i] + w[k][1] * b2[i];
        sub3(rel, corner, capCentre);
        mulMatVec3(bufA[k], cylInv, rel);
    }

    // Clip to the inside of the cap plane and of the far cap's plane (a box
    // face tilted across a short cylinder reaches past it), then of each
    // octagon side; every pass adds at most one point, so 4 + 10 stays within
    // the buffers.
    int iTmpCounter1 = 4, iTmpCounter2 = 0;
    dClipPolyToPlane(bufA, iTmpCounter1, bufB, iTmpCounter2, capPlane);
    ZARVO_IASSERT(iTmpCounter2 >= 0 && iTmpCounter2 <= MAX_CYLBOX_CLIP_POINTS);
    const dVector4 farPlane = {0, 0, -capPlane[2], m_fCylinderSize};
    dClipPolyToPlane(bufB, iTmpCounter2, bufA, iTmpCounter1, farPlane);
    ZARVO_IASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= MAX_CYLBOX_CLIP_POINTS);
    dVector3* in = bufA;
    dVector3* out = bufB;
    int* ctIn = &iTmpCounter1;
    int* ctOut = &iTmpCounter2;
    const dReal apothem = m_fCylinderRadius * kOctagonApothem;
    for (int i = 0; i < nCYLINDER_SEGMENT; ++i) {
        dVector4 plane;
        copy3(plane, m_avCylinderNormals[i]);
        plane[3] = apothem;
        dClipPolyToPlane(in, *ctIn, out, *ctOut, plane);
        ZARVO_IASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= MAX_CYLBOX_CLIP_POINTS);
        ZARVO_IASSERT(iTmpCounter2 >= 0 && iTmpCounter2 <= MAX_CYLBOX_CLIP_POINTS);
        dVector3* t = in;
        in = out;
        out = t;
        int* tc = ctIn;
        ctIn = ctOut;
        ctOut = tc;
    }

    const int maxc = m_iFlags & NUMC_MASK;
    for (int k = 0; k < *ctIn && m_nContacts < maxc; ++k) {
        dVector3 wpt, rel;
        mulMatVec3(wpt, m_mCylinderRot, in[k]);
        add3(wpt, wpt, capCentre);
        sub3(rel, wpt, m_vCylinderPos);
        const dReal depth = m_fBestrc - dot3(m_vNormal, rel);
        if (depth > 0) addContact(wpt, depth);
    }
}

// When the clipped feature misses the other shape (a box that reaches into a
// cylinder much larger than itself, past the side line or around the cap),
// the shapes may still overlap: every tested axis says so, though the tested
// axes do not prove it. The box cut to the slab between the cap planes is a
// polytope; seen along the axis its shadow is a convex polygon, and the
// shapes overlap exactly when that polygon comes within the radius of the
// axis. Its point nearest the axis, lifted back onto the polytope with the
// same weights of its corners, is then a point of both shapes: it is
// reported at the overlap along the best axis.
void sCylinderBoxData::_cldOverlapPoint() {
    const dReal h = dReal(0.5) * m_fCylinderSize;
    const dReal r = m_fCylinderRadius;

    // The polytope's corners in the cylinder's frame: the box's corners
    // between the cap planes, and where the box's edges cross them.
    dVector3 box[8], V[32];
    int nv = 0;
    for (int k = 0; k < 8; ++k) {
        dVector3 rel;
        sub3(rel, m_avBoxVertices[k], m_vCylinderPos);
        mulMatTVec3(box[k], m_mCylinderRot, rel);
        if (std::fabs(box[k][2]) <= h) copy3(V[nv++], box[k]);
    }
    static const int edges[12][2] = {{1, 0}, {1, 3}, {2, 3}, {2, 0}, {4, 1}, {4, 7},
                                     {0, 7}, {5, 3}, {5, 6}, {2, 6}, {4, 5}, {6, 7}};
    for (const auto& e : edges) {
        const dReal* a = box[e[0]];
        const dReal* b = box[e[1]];
        for (const dReal z : {-h, h}) {
            if (!((a[2] - z) * (b[2] - z) < 0)) continue;
            const dReal t = (z - a[2]) / (b[2] - a[2]);
            for (int i = 0; i < 2; ++i)
                V[nv][i] = a[i] + t * (b[i] - a[i]);
            V[nv++][2] = z;
        }
    }
    if (nv == 0) return;

    // The shadow's hull, counter-clockwise (monotone chain over the corners
    // sorted by x, then y).
    int order[32], hull[33];
    for (int i = 0; i < nv; ++i)
        order[i] = i;
    for (int i = 1; i < nv; ++i)
        for (int j = i; j > 0; --j) {
            const dReal* p = V[order[j - 1]];
            const dReal* q = V[order[j]];
            if (p[0] < q[0] || (p[0] == q[0] && p[1] <= q[1])) break;
            std::swap(order[j - 1], order[j]);
        }
    auto turn = [&](int o, int a, int b) {
        return (V[a][0] - V[o][0]) * (V[b][1] - V[o][1]) -
               (V[a][1] - V[o][1]) * (V[b][0] - V[o][0]);
    };
    int nh = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const int start = nh;
        for (int k = 0; k < nv; ++k) {
            const int i = order[pass == 0 ? k : nv - 1 - k];
            while (nh >= start + 2 && turn(hull[nh - 2], hull[nh - 1], i) <= 0)
                --nh;
            hull[nh++] = i;
        }
        --nh; // the last point starts the other chain
    }
    if (nh < 1) nh = 1;

    // The shadow's point nearest the axis, as weights of at most three
    // corners: the axis itself when it pierces the shadow, else the nearest
    // point of the nearest side.
    int idx[3] = {hull[0], hull[0], hull[0]};
    dReal w[3] = {1, 0, 0};
    bool pierced = nh >= 3;
    for (int i = 0; i < nh && pierced; ++i) {
        const dReal* a = V[hull[i]];
        const dReal* b = V[hull[(i + 1) % nh]];
        if ((b[0] - a[0]) * (-a[1]) - (b[1] - a[1]) * (-a[0]) < 0) pierced = false;
    }
    bool found = false;
    if (pierced) {
        // The fan triangle from the first corner that holds the axis.
        for (int i = 1; i + 1 < nh && !found; ++i) {
            const dReal* a = V[hull[0]];
            const dReal* b = V[hull[i]];
            const dReal* c = V[hull[i + 1]];
            const dReal det = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (!(det > 0)) continue;
            const dReal wb = ((-a[0]) * (c[1] - a[1]) - (-a[1]) * (c[0] - a[0])) / det;
            const dReal wc = ((b[0] - a[0]) * (-a[1]) - (b[1] - a[1]) * (-a[0])) / det;
            if (wb < 0 || wc < 0 || wb + wc > 1) continue;
            idx[1] = hull[i];
            idx[2] = hull[i + 1];
            w[0] = 1 - wb - wc;
            w[1] = wb;
            w[2] = wc;
            found = true;
        }
    }
    if (!found) {
        dReal best = dInfinity;
        for (int i = 0; i < nh; ++i) {
            const dReal* a = V[hull[i]];
            const dReal* b = V[hull[(i + 1) % nh]];
            const dReal ex = b[0] - a[0], ey = b[1] - a[1], l2 = ex * ex + ey * ey;
            dReal t = l2 > 0 ? -(a[0] * ex + a[1] * ey) / l2 : 0;
            t = std::fmin(dReal(1), std::fmax(dReal(0), t));
            const dReal px = a[0] + t * ex, py = a[1] + t * ey, d2 = px * px + py * py;
            if (d2 < best) {
                best = d2;
                idx[0] = hull[i];
                idx[1] = hull[(i + 1) % nh];
                w[0] = 1 - t;
                w[1] = t;
            }
        }
    }
    dVector3 p = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k)
        addScaled3(p, V[idx[k]], w[k]);
    if (!(p[0] * p[0] + p[1] * p[1] <= r * r)) return; // the shapes are apart

    dVector3 world;
    mulMatVec3(world, m_mCylinderRot, p);
    add3(world, world, m_vCylinderPos);
    addContact(world, m_fBestDepth);
}

int sCylinderBoxData::PerformCollisionChecking() {
    _cldInitCylinderBox();
    if (!_cldTestSeparatingAxes()) return 0;
    ZARVO_IASSERT_TEXT(m_iBestAxis != 0, "0");
    if (std::fabs(dot3(m_vNormal, m_vCylinderAxis)) >= dReal(0.9))
        _cldClipBoxToCylinder();
    else
        _cldClipCylinderToBox();
    if (m_nContacts == 0) _cldOverlapPoint();
    return m_nContacts;
}

} // namespace

int dCollideCylinderBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT_TEXT(o1->type == dCylinderClass, "Cylinder->type == dCylinderClass");
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    sCylinderBoxData data(o1, o2, flags, contact, skip);
    return data.PerformCollisionChecking();
}
