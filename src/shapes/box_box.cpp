// Box against box: a separating-axis search over the 15 candidate axes, then
// either one edge-edge contact or the incident face clipped against the
// reference face, reduced to the room the caller has.
//
// Notation: box 1 at p1 with axes u1, u2, u3 (columns of R1) and half sides A,
// box 2 at p2 with axes w1, w2, w3 (columns of R2) and half sides B;
// p = p2 - p1, pp = p in box 1's frame, Rij = ui·wj, Qij = |Rij|. An axis L
// separates the boxes when |p·L| exceeds the sum of the boxes' projected
// radii on L; the axis of least penetration gives the contact normal.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>

#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"

using namespace zarvo;

namespace {

// Column c of a dMatrix3.
inline void column(dReal* out, const dReal* R, int c) {
    out[0] = R[c];
    out[1] = R[4 + c];
    out[2] = R[8 + c];
}

// One half-plane of the clip below: the part of the polygon in[0 .. nin)
// where sign * p[Dir] < lim, sign being -1 for Negative, into out. Walks the
// vertices in order with the closing edge last, keeping each vertex inside
// and adding the crossing point of each edge whose ends lie on different
// sides. Returns the number of points, or -8 when it stopped at 8.
template <int Dir, bool Negative>
int clipHalfPlane(const dReal* in, int nin, dReal lim, dReal* out) {
    constexpr int Other = 1 - Dir;
    const dReal edge = Negative ? -lim : lim; // the line, sign * lim
    auto inside = [lim](dReal v) { return (Negative ? -v : v) < lim; };
    int nout = 0;
    const bool firstIn = nin > 0 && inside(in[Dir]);
    bool ain = firstIn;
    for (int i = 0; i < nin; ++i) {
        const dReal* a = in + 2 * i;
        const bool closing = i + 1 == nin;
        const dReal* b = closing ? in : a + 2;
        const bool bin = closing ? firstIn : inside(b[Dir]);
        if (ain) {
            out[2 * nout] = a[0];
            out[2 * nout + 1] = a[1];
            if (++nout == 8) return -8;
        }
        if (ain != bin) {
            out[2 * nout + Other] =
                a[Other] + (b[Other] - a[Other]) / (b[Dir] - a[Dir]) * (edge - a[Dir]);
            out[2 * nout + Dir] = edge;
            if (++nout == 8) return -8;
        }
        ain = bin;
    }
    return nout;
}

// Clips the quadrilateral q (four 2-D points) against the rectangle
// |x| < h[0], |y| < h[1], one half-plane at a time (x then y, the low side
// first), into ret (room for 8 points). As soon as 8 points have been
// produced, those are the result. Returns the number of points.
int intersectRectQuad(const dReal h[2], const dReal q[8], dReal ret[16]) {
    dReal bufA[16], bufB[16];
    int n = clipHalfPlane<0, true>(q, 4, h[0], bufA);
    if (n == -8) {
        std::memcpy(ret, bufA, 16 * sizeof(dReal));
        return 8;
    }
    n = clipHalfPlane<0, false>(bufA, n, h[0], bufB);
    if (n == -8) {
        std::memcpy(ret, bufB, 16 * sizeof(dReal));
        return 8;
    }
    n = clipHalfPlane<1, true>(bufB, n, h[1], bufA);
    if (n == -8) {
        std::memcpy(ret, bufA, 16 * sizeof(dReal));
        return 8;
    }
    n = clipHalfPlane<1, false>(bufA, n, h[1], ret);
    return n == -8 ? 8 : n;
}

// Where two touching box edges meet, as distances along each edge from its
// middle: edge a at pa along the unit ua, half length la, and edge b likewise.
// Nearly parallel edges touch along the overlap of their spans, whose middle
// is taken; other edges at the closest points of the two segments.
void edgeSegmentPoints(const dReal* pa, const dReal* ua, dReal la, const dReal* pb, const dReal* ub,
                       dReal lb, dReal uaub, dReal* alpha, dReal* beta) {
    if (1 - uaub * uaub <= dReal(0.0001)) {
        dVector3 d;
        sub3(d, pb, pa);
        const dReal tb = dot3(d, ua); // b's middle along a
        const dReal lo = std::max(-la, tb - lb), hi = std::min(la, tb + lb);
        // Spans that miss each other meet, if at all, at a's end nearest b.
        const dReal t = lo <= hi ? dReal(0.5) * (lo + hi) : (tb > 0 ? la : -la);
        const dReal u = (uaub >= 0 ? t - tb : tb - t);
        *alpha = t;
        *beta = std::max(-lb, std::min(lb, u));
        return;
    }
    dVector3 a1, a2, b1, b2, c1, c2;
    for (int i = 0; i < 3; ++i) {
        a1[i] = pa[i] - la * ua[i];
        a2[i] = pa[i] + la * ua[i];
        b1[i] = pb[i] - lb * ub[i];
        b2[i] = pb[i] + lb * ub[i];
    }
    dClosestLineSegmentPoints(a1, a2, b1, b2, c1, c2);
    sub3(c1, c1, pa);
    sub3(c2, c2, pb);
    *alpha = dot3(c1, ua);
    *beta = dot3(c2, ub);
}

// The distance from p to the solid box at c (axes the columns of R, half
// sides h): 0 inside.
dReal distanceToBox(const dReal* p, const dReal* c, const dMatrix3 R, const dReal* h) {
    dVector3 d;
    sub3(d, p, c);
    dReal sq = 0;
    for (int k = 0; k < 3; ++k) {
        const dReal x = std::fabs(dot3s(R + k, 4, d, 1)) - h[k];
        if (x > 0) sq += x * x;
    }
    return std::sqrt(sq);
}

// A point of both boxes, of which box f has a side of zero: the mean of the
// corners of the part of f (a rectangle, a segment or a point) inside box o.
// False when no part of f is inside o.
bool flatOverlapPoint(const dReal* pf, const dMatrix3 Rf, const dReal* hf, const dReal* po,
                      const dMatrix3 Ro, const dReal* ho, dReal* out) {
    // Clipping a convex polygon adds at most one corner, but corners within
    // rounding of a plane can add more: a polygon that outgrows kRoom is left
    // alone.
    constexpr int kRoom = 32;
    dVector3 bufA[2 * kRoom], bufB[2 * kRoom];
    int axes[3], na = 0;
    for (int k = 0; k < 3; ++k)
        if (hf[k] > 0) axes[na++] = k;
    if (na == 3) return false;
    // f's corners relative to o's centre, in order around f.
    static const dReal signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const int nc = na == 2 ? 4 : na == 1 ? 2 : 1;
    for (int q = 0; q < nc; ++q) {
        sub3(bufA[q], pf, po);
        for (int a = 0; a < na; ++a)
            for (int i = 0; i < 3; ++i)
                bufA[q][i] += signs[q][a] * hf[axes[a]] * Rf[4 * i + axes[a]];
        bufA[q][3] = 0;
    }
    dVector3* in = bufA;
    dVector3* outBuf = bufB;
    int nin = nc, nout = 0;
    for (int k = 0; k < 3; ++k)
        for (const dReal sgn : {dReal(1), dReal(-1)}) {
            const dVector4 plane = {sgn * Ro[k], sgn * Ro[4 + k], sgn * Ro[8 + k], ho[k]};
            dClipPolyToPlane(in, nin, outBuf, nout, plane);
            if (nout == 0 || nout > kRoom) return false;
            std::swap(in, outBuf);
            std::swap(nin, nout);
        }
    dVector3 m = {0, 0, 0, 0};
    for (int q = 0; q < nin; ++q)
        add3(m, m, in[q]);
    for (int i = 0; i < 3; ++i)
        out[i] = po[i] + m[i] / nin;
    return true;
}

} // namespace

int zarvo::boxBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
                  const dMatrix3 R2, const dVector3 side2, dVector3 normal, dReal* depth,
                  int* return_code, int flags, dContactGeom* contact, int skip) {
    const dReal fudge_factor = dReal(1.05);
    dVector3 p, pp, normalC = {0, 0, 0, 0};
    const dReal* normalR = nullptr; // a face axis: column of R1 or R2
    dReal A[3], B[3];

    sub3(p, p2, p1);
    mulMatTVec3(pp, R1, p);
    for (int i = 0; i < 3; ++i) {
        A[i] = side1[i] * dReal(0.5);
        B[i] = side2[i] * dReal(0.5);
    }

    const dReal R11 = dot3s(R1 + 0, 4, R2 + 0, 4), R12 = dot3s(R1 + 0, 4, R2 + 1, 4),
                R13 = dot3s(R1 + 0, 4, R2 + 2, 4), R21 = dot3s(R1 + 1, 4, R2 + 0, 4),
                R22 = dot3s(R1 + 1, 4, R2 + 1, 4), R23 = dot3s(R1 + 1, 4, R2 + 2, 4),
                R31 = dot3s(R1 + 2, 4, R2 + 0, 4), R32 = dot3s(R1 + 2, 4, R2 + 1, 4),
                R33 = dot3s(R1 + 2, 4, R2 + 2, 4);
    const dReal Q11 = std::fabs(R11), Q12 = std::fabs(R12), Q13 = std::fabs(R13),
                Q21 = std::fabs(R21), Q22 = std::fabs(R22), Q23 = std::fabs(R23),
                Q31 = std::fabs(R31), Q32 = std::fabs(R32), Q33 = std::fabs(R33);

    // The search. s is the largest (least negative) penetration so far.
    dReal s = -dInfinity;
    bool invert_normal = false;
    int code = 0;

    // Face axes: separation |expr1| - expr2 along a unit axis.
    auto faceAxis = [&](dReal expr1, dReal expr2, const dReal* norm, int cc) {
        const dReal s2 = std::fabs(expr1) - expr2;
        if (s2 > 0) return false;
        if (s2 > s) {
            s = s2;
            normalR = norm;
            invert_normal = expr1 < 0;
            code = cc;
        }
        return true;
    };
    // Edge axes: the axis (n1, n2, n3) in box 1's frame is not unit, and is
    // unusable when the edges are parallel. An edge axis must beat the best
    // face axis by a margin, since face contacts are far more stable.
    auto edgeAxis = [&](dReal expr1, dReal expr2, dReal n1, dReal n2, dReal n3, int cc) {
        dReal s2 = std::fabs(expr1) - expr2;
        if (s2 > 0) return false;
        const dReal l = std::sqrt(n1 * n1 + n2 * n2 + n3 * n3);
        if (l > 0) {
            s2 /= l;
            if (s2 * fudge_factor > s) {
                s = s2;
                normalR = nullptr;
                normalC[0] = n1 / l;
                normalC[1] = n2 / l;
                normalC[2] = n3 / l;
                invert_normal = expr1 < 0;
                code = cc;
            }
        }
        return true;
    };

    // clang-format off
    if (!faceAxis(pp[0], A[0] + B[0] * Q11 + B[1] * Q12 + B[2] * Q13, R1 + 0, 1)) return 0;
    if (!faceAxis(pp[1], A[1] + B[0] * Q21 + B[1] * Q22 + B[2] * Q23, R1 + 1, 2)) return 0;
    if (!faceAxis(pp[2], A[2] + B[0] * Q31 + B[1] * Q32 + B[2] * Q33, R1 + 2, 3)) return 0;
    if (!faceAxis(dot3s(R2 + 0, 4, p, 1), A[0] * Q11 + A[1] * Q21 + A[2] * Q31 + B[0], R2 + 0, 4)) return 0;
    if (!faceAxis(dot3s(R2 + 1, 4, p, 1), A[0] * Q12 + A[1] * Q22 + A[2] * Q32 + B[1], R2 + 1, 5)) return 0;
    if (!faceAxis(dot3s(R2 + 2, 4, p, 1), A[0] * Q13 + A[1] * Q23 + A[2] * Q33 + B[2], R2 + 2, 6)) return 0;

    if (!edgeAxis(pp[2] * R21 - pp[1] * R31, A[1] * Q31 + A[2] * Q21 + B[1] * Q13 + B[2] * Q12, 0, -R31, R21, 7)) return 0;
    if (!edgeAxis(pp[2] * R22 - pp[1] * R32, A[1] * Q32 + A[2] * Q22 + B[0] * Q13 + B[2] * Q11, 0, -R32, R22, 8)) return 0;
    if (!edgeAxis(pp[2] * R23 - pp[1] * R33, A[1] * Q33 + A[2] * Q23 + B[0] * Q12 + B[1] * Q11, 0, -R33, R23, 9)) return 0;

    if (!edgeAxis(pp[0] * R31 - pp[2] * R11, A[0] * Q31 + A[2] * Q11 + B[1] * Q23 + B[2] * Q22, R31, 0, -R11, 10)) return 0;
    if (!edgeAxis(pp[0] * R32 - pp[2] * R12, A[0] * Q32 + A[2] * Q12 + B[0] * Q23 + B[2] * Q21, R32, 0, -R12, 11)) return 0;
    if (!edgeAxis(pp[0] * R33 - pp[2] * R13, A[0] * Q33 + A[2] * Q13 + B[0] * Q22 + B[1] * Q21, R33, 0, -R13, 12)) return 0;

    if (!edgeAxis(pp[1] * R11 - pp[0] * R21, A[0] * Q21 + A[1] * Q11 + B[1] * Q33 + B[2] * Q32, -R21, R11, 0, 13)) return 0;
    if (!edgeAxis(pp[1] * R12 - pp[0] * R22, A[0] * Q22 + A[1] * Q12 + B[0] * Q33 + B[2] * Q31, -R22, R12, 0, 14)) return 0;
    if (!edgeAxis(pp[1] * R13 - pp[0] * R23, A[0] * Q23 + A[1] * Q13 + B[0] * Q32 + B[1] * Q31, -R23, R13, 0, 15)) return 0;
    // clang-format on

    // The first face axis is always taken unless the input holds NaNs; such
    // boxes touch nothing.
    if (code == 0) return 0;

    // The normal in world coordinates, pointing from box 1 toward box 2.
    if (normalR) {
        normal[0] = normalR[0];
        normal[1] = normalR[4];
        normal[2] = normalR[8];
    } else {
        mulMatVec3(normal, R1, normalC);
    }
    if (invert_normal) negate3(normal);
    normal[3] = 0;
    *depth = -s;

    if (code > 6) {
        // Edge against edge: the contact is midway between the closest points
        // of the two edge lines. Each edge is found as the one nearest the
        // other box along the normal.
        dVector3 pa, pb, ua, ub, axis;
        copy3(pa, p1);
        for (int j = 0; j < 3; ++j) {
            column(axis, R1, j);
            const dReal sign = (dot3(normal, axis) > 0) ? dReal(1) : dReal(-1);
            addScaled3(pa, axis, sign * A[j]);
        }
        copy3(pb, p2);
        for (int j = 0; j < 3; ++j) {
            column(axis, R2, j);
            const dReal sign = (dot3(normal, axis) > 0) ? dReal(-1) : dReal(1);
            addScaled3(pb, axis, sign * B[j]);
        }
        const int ia = (code - 7) / 3, ib = (code - 7) % 3;
        column(ua, R1, ia);
        column(ub, R2, ib);
        dReal alpha, beta;
        dLineClosestApproach(pa, ua, pb, ub, &alpha, &beta);
        // pa and pb are corners: each edge runs from its corner back over its
        // full length, and sa, sb are its middle's parameters.
        const dReal uaub = dot3(ua, ub);
        const dReal sa = dot3(normal, ua) > 0 ? -A[ia] : A[ia];
        const dReal sb = dot3(normal, ub) > 0 ? B[ib] : -B[ib];
        if (1 - uaub * uaub <= dReal(0.0001) || std::fabs(alpha - sa) > A[ia] ||
            std::fabs(beta - sb) > B[ib]) {
            // The closest points of the lines are off the edges: the edges are
            // nearly parallel (the lines give no point, only their corners) or
            // the axis won on a grazing touch. Points off the edges can lie off
            // both boxes, so the contact is taken from the edges themselves.
            dVector3 ma, mb;
            for (int i = 0; i < 3; ++i) {
                ma[i] = pa[i] + sa * ua[i];
                mb[i] = pb[i] + sb * ub[i];
            }
            edgeSegmentPoints(ma, ua, A[ia], mb, ub, B[ib], uaub, &alpha, &beta);
            alpha += sa;
            beta += sb;
        }
        addScaled3(pa, ua, alpha);
        addScaled3(pb, ub, beta);

        dContactGeom* c = contactAt(contact, 0, skip);
        for (int i = 0; i < 3; ++i)
            c->pos[i] = dReal(0.5) * (pa[i] + pb[i]);
        c->pos[3] = 0;
        c->depth = *depth;
        // A box with a side of zero (a plate, a stick or a point) has edges
        // of no length, or edges that are its whole width: the closest
        // points of the two edges can be far apart across the other box,
        // and the point midway between them off the flat box. Such a
        // contact goes where the flat box is inside the other.
        const bool flat1 = A[0] == 0 || A[1] == 0 || A[2] == 0;
        const bool flat2 = B[0] == 0 || B[1] == 0 || B[2] == 0;
        if (flat1 || flat2) {
            const dReal reach = *depth + dReal(1e-9) * (1 + A[0] + A[1] + A[2] + B[0] + B[1] + B[2]);
            if (distanceToBox(c->pos, p1, R1, A) > reach || distanceToBox(c->pos, p2, R2, B) > reach) {
                const int zeros1 = (A[0] == 0) + (A[1] == 0) + (A[2] == 0);
                const int zeros2 = (B[0] == 0) + (B[1] == 0) + (B[2] == 0);
                if (zeros1 >= zeros2)
                    flatOverlapPoint(p1, R1, A, p2, R2, B, c->pos);
                else
                    flatOverlapPoint(p2, R2, B, p1, R1, A, c->pos);
            }
        }
        *return_code = code;
        return 1;
    }

    // Face against something. The reference face is the face of the axis; the
    // incident face is the face of the other box most opposed to the normal.
    const dReal *Ra, *Rb, *pa, *pb, *Sa, *Sb;
    dVector3 normal2;
    if (code <= 3) {
        Ra = R1;
        Rb = R2;
        pa = p1;
        pb = p2;
        Sa = A;
        Sb = B;
        copy3(normal2, normal);
    } else {
        Ra = R2;
        Rb = R1;
        pa = p2;
        pb = p1;
        Sa = B;
        Sb = A;
        scaled3(normal2, normal, -1);
    }

    dVector3 nr, anr;
    mulMatTVec3(nr, Rb, normal2);
    for (int i = 0; i < 3; ++i)
        anr[i] = std::fabs(nr[i]);

    // The incident face's normal axis and its two edge axes.
    int lanr, a1, a2;
    if (anr[1] > anr[0]) {
        if (anr[1] > anr[2]) {
            a1 = 0;
            lanr = 1;
            a2 = 2;
        } else {
            a1 = 0;
            a2 = 1;
            lanr = 2;
        }
    } else {
        if (anr[0] > anr[2]) {
            lanr = 0;
            a1 = 1;
            a2 = 2;
        } else {
            a1 = 0;
            a2 = 1;
            lanr = 2;
        }
    }

    // Centre of the incident face relative to the reference box.
    dVector3 center, axis;
    sub3(center, pb, pa);
    column(axis, Rb, lanr);
    addScaled3(center, axis, (nr[lanr] < 0) ? Sb[lanr] : -Sb[lanr]);

    // The reference face's normal axis and its two edge axes.
    const int codeN = (code <= 3) ? code - 1 : code - 4;
    int code1, code2;
    if (codeN == 0) {
        code1 = 1;
        code2 = 2;
    } else if (codeN == 1) {
        code1 = 0;
        code2 = 2;
    } else {
        code1 = 0;
        code2 = 1;
    }

    // The incident face's corners in the reference face's 2-D coordinates.
    dVector3 ra1, ra2, rb1, rb2;
    column(ra1, Ra, code1);
    column(ra2, Ra, code2);
    column(rb1, Rb, a1);
    column(rb2, Rb, a2);
    const dReal c1 = dot3(center, ra1);
    const dReal c2 = dot3(center, ra2);
    dReal m11 = dot3(ra1, rb1), m12 = dot3(ra1, rb2);
    dReal m21 = dot3(ra2, rb1), m22 = dot3(ra2, rb2);
    {
        const dReal k1 = m11 * Sb[a1], k2 = m21 * Sb[a1];
        const dReal k3 = m12 * Sb[a2], k4 = m22 * Sb[a2];
        dReal quad[8];
        quad[0] = c1 - k1 - k3;
        quad[1] = c2 - k2 - k4;
        quad[2] = c1 - k1 + k3;
        quad[3] = c2 - k2 + k4;
        quad[4] = c1 + k1 + k3;
        quad[5] = c2 + k2 + k4;
        quad[6] = c1 + k1 - k3;
        quad[7] = c2 + k2 - k4;

        const dReal rect[2] = {Sa[code1], Sa[code2]};
        dReal ret[16];
        const int n = intersectRectQuad(rect, quad, ret);
        if (n < 1) return 0;

        // Lift the clipped 2-D points back onto the incident face and keep
        // those below the reference face.
        const dReal det1 = 1 / (m11 * m22 - m12 * m21);
        m11 *= det1;
        m12 *= det1;
        m21 *= det1;
        m22 *= det1;
        const int room = flags & NUMC_MASK;
        const bool anyContacts = (flags & CONTACTS_UNIMPORTANT) != 0;
        dReal point[3 * 8];
        dReal dep[8];
        int cnum = 0;
        for (int j = 0; j < n; ++j) {
            const dReal x = ret[2 * j] - c1, y = ret[2 * j + 1] - c2;
            const dReal k1b = m22 * x - m12 * y;
            const dReal k2b = -m21 * x + m11 * y;
            dReal* pt = point + 3 * cnum;
            for (int i = 0; i < 3; ++i)
                pt[i] = center[i] + k1b * rb1[i] + k2b * rb2[i];
            dep[cnum] = Sa[codeN] - dot3(normal2, pt);
            if (dep[cnum] >= 0) {
                ret[2 * cnum] = ret[2 * j];
                ret[2 * cnum + 1] = ret[2 * j + 1];
                ++cnum;
                if (anyContacts && cnum == room) break;
            }
        }
        if (cnum < 1) return 0;

        int maxc = room;
        if (maxc > cnum) maxc = cnum;
        if (maxc < 1) maxc = 1;

        if (cnum <= maxc) {
            for (int j = 0; j < cnum; ++j) {
                dContactGeom* c = SAFECONTACT(flags, contact, j, skip);
                add3(c->pos, point + 3 * j, pa);
                c->pos[3] = 0;
                c->depth = dep[j];
            }
        } else {
            ZARVO_IASSERT(!(flags & CONTACTS_UNIMPORTANT));
            // More points than room: keep the deepest and a spread of others.
            int i1 = 0;
            dReal maxdepth = dep[0];
            for (int i = 1; i < cnum; ++i) {
                if (dep[i] > maxdepth) {
                    maxdepth = dep[i];
                    i1 = i;
                }
            }
            int iret[8];
            cullPoints(cnum, ret, maxc, i1, iret);
            for (int j = 0; j < maxc; ++j) {
                dContactGeom* c = SAFECONTACT(flags, contact, j, skip);
                add3(c->pos, point + 3 * iret[j], pa);
                c->pos[3] = 0;
                c->depth = dep[iret[j]];
            }
            cnum = maxc;
        }
        *return_code = code;
        return cnum;
    }
}

int dBoxBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
            const dMatrix3 R2, const dVector3 side2, dVector3 normal, dReal* depth,
            int* return_code, int flags, dContactGeom* contact, int skip) {
    // The room check matters here: the search writes at least one contact
    // whenever the boxes touch.
    ZARVO_ARG(p1 && R1 && side1 && p2 && R2 && side2 && normal && depth && return_code && contact);
    ZARVO_ARG((flags & NUMC_MASK) >= 1 && skip >= int(sizeof(dContactGeom)));
    return boxBox(p1, R1, side1, p2, R2, side2, normal, depth, return_code, flags, contact, skip);
}
