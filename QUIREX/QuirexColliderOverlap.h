// Exact overlap and distance tests between triangles, boxes and segments,
// shared by the volume colliders and the tree-against-tree collider. All in
// single precision, like the trees they run against.
#ifndef QUIREX_COLLIDER_OVERLAP_H
#define QUIREX_COLLIDER_OVERLAP_H

#include <cfloat>

#include "QuirexCommon.h"

namespace Quirex {

// Squared distance from p to the triangle (v0, v1, v2). The closest point is
// v0 + s (v1 - v0) + t (v2 - v0); the unconstrained minimum (s, t) falls in
// one of seven regions around the triangle, and each region clamps it to the
// part of the boundary it faces. A degenerate triangle (zero determinant)
// has no interior, so the interior region reports no distance at all
// (FLT_MAX) and lets the caller's vertex and edge checks decide.
inline float PointTriangleSqrDist(const Point& p, const Point& v0, const Point& v1, const Point& v2) {
    const Point diff = v0 - p;
    const Point e0 = v1 - v0;
    const Point e1 = v2 - v0;
    const float a00 = e0 | e0;
    const float a01 = e0 | e1;
    const float a11 = e1 | e1;
    const float b0 = diff | e0;
    const float b1 = diff | e1;
    const float c = diff | diff;
    const float det = std::fabs(a00 * a11 - a01 * a01);
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    float d;

    // Distance along the edge t = 0 (parameter s), s = 0 (parameter t).
    auto edgeS = [&](float ss) { return ss * (a00 * ss + 2.0f * b0) + c; };
    auto edgeT = [&](float tt) { return tt * (a11 * tt + 2.0f * b1) + c; };
    auto inside = [&](float ss, float tt) {
        return ss * (a00 * ss + a01 * tt + 2.0f * b0) + tt * (a01 * ss + a11 * tt + 2.0f * b1) + c;
    };
    // Closest point on the edge s = 0 (t in [0, 1]).
    auto onEdgeS0 = [&]() {
        if (b1 >= 0.0f) return c;
        if (-b1 >= a11) return a11 + 2.0f * b1 + c;
        return edgeT(-b1 / a11);
    };
    // Closest point on the edge t = 0 (s in [0, 1]).
    auto onEdgeT0 = [&]() {
        if (b0 >= 0.0f) return c;
        if (-b0 >= a00) return a00 + 2.0f * b0 + c;
        return edgeS(-b0 / a00);
    };

    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {
                // Region 4: nearest to v0, on one of its two edges.
                d = b0 < 0.0f ? onEdgeT0() : onEdgeS0();
            } else {
                // Region 3.
                d = onEdgeS0();
            }
        } else if (t < 0.0f) {
            // Region 5.
            d = onEdgeT0();
        } else {
            // Region 0: the projection falls inside the triangle.
            if (det == 0.0f) return FLT_MAX;
            const float inv = 1.0f / det;
            s *= inv;
            t *= inv;
            d = inside(s, t);
        }
    } else {
        const float denom = a00 - 2.0f * a01 + a11;
        if (s < 0.0f) {
            // Region 2: the edge (v1, v2) or the edge s = 0.
            const float tmp0 = a01 + b0;
            const float tmp1 = a11 + b1;
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                if (numer >= denom) {
                    d = a00 + 2.0f * b0 + c;
                } else {
                    s = numer / denom;
                    d = inside(s, 1.0f - s);
                }
            } else {
                if (tmp1 <= 0.0f)
                    d = a11 + 2.0f * b1 + c;
                else if (b1 >= 0.0f)
                    d = c;
                else
                    d = edgeT(-b1 / a11);
            }
        } else if (t < 0.0f) {
            // Region 6: the edge (v1, v2) or the edge t = 0.
            const float tmp0 = a01 + b1;
            const float tmp1 = a00 + b0;
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                if (numer >= denom) {
                    d = a11 + 2.0f * b1 + c;
                } else {
                    t = numer / denom;
                    d = inside(1.0f - t, t);
                }
            } else {
                if (tmp1 <= 0.0f)
                    d = a00 + 2.0f * b0 + c;
                else if (b0 >= 0.0f)
                    d = c;
                else
                    d = edgeS(-b0 / a00);
            }
        } else {
            // Region 1: the edge (v1, v2).
            const float numer = a11 + b1 - a01 - b0;
            if (numer <= 0.0f) {
                d = a11 + 2.0f * b1 + c;
            } else if (numer >= denom) {
                d = a00 + 2.0f * b0 + c;
            } else {
                s = numer / denom;
                d = inside(s, 1.0f - s);
            }
        }
    }
    // Rounding can push a touching distance slightly below zero.
    return d > 0.0f ? d : 0.0f;
}

// Squared distance between the segments (p0, p1) and (q0, q1).
inline float SegmentSegmentSqrDist(const Point& p0, const Point& p1, const Point& q0, const Point& q1) {
    const Point d1 = p1 - p0;
    const Point d2 = q1 - q0;
    const Point r = p0 - q0;
    const float a = d1 | d1;
    const float e = d2 | d2;
    const float f = d2 | r;
    auto clamp01 = [](float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); };
    float s, t;
    if (a <= FLT_MIN && e <= FLT_MIN) return r | r;
    if (a <= FLT_MIN) {
        s = 0.0f;
        t = clamp01(f / e);
    } else {
        const float c = d1 | r;
        if (e <= FLT_MIN) {
            t = 0.0f;
            s = clamp01(-c / a);
        } else {
            const float b = d1 | d2;
            const float denom = a * e - b * b;
            // Parallel segments: any s works, the clamping below fixes t.
            s = denom > 0.0f ? clamp01((b * f - c * e) / denom) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                s = clamp01(-c / a);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = clamp01((b - c) / a);
            }
        }
    }
    const Point c1 = p0 + d1 * s;
    const Point c2 = q0 + d2 * t;
    return c1.SquareDistance(c2);
}

// Squared distance between the segment (p0, p1) and the triangle. The
// closest pair either touches (the segment pierces the face), or has an end
// point of the segment on one side, or a point of the triangle's boundary on
// the other; a segment parallel to the face reaches the same distance at
// one of those.
inline float SegmentTriangleSqrDist(const Point& p0, const Point& p1, const Point& v0, const Point& v1,
                                    const Point& v2) {
    const Point n = (v1 - v0) ^ (v2 - v0);
    const float d0 = n | (p0 - v0);
    const float d1 = n | (p1 - v0);
    if (((d0 <= 0.0f && d1 >= 0.0f) || (d0 >= 0.0f && d1 <= 0.0f)) && d0 != d1) {
        const float t = d0 / (d0 - d1);
        const Point x = p0 + (p1 - p0) * t;
        if ((((v1 - v0) ^ (x - v0)) | n) >= 0.0f && (((v2 - v1) ^ (x - v1)) | n) >= 0.0f &&
            (((v0 - v2) ^ (x - v2)) | n) >= 0.0f)
            return 0.0f;
    }
    float d = TMin(PointTriangleSqrDist(p0, v0, v1, v2), PointTriangleSqrDist(p1, v0, v1, v2));
    d = TMin(d, SegmentSegmentSqrDist(p0, p1, v0, v1));
    d = TMin(d, SegmentSegmentSqrDist(p0, p1, v1, v2));
    d = TMin(d, SegmentSegmentSqrDist(p0, p1, v2, v0));
    return d;
}

// Squared distance from p to the box (centre c, half-sizes e).
inline float PointBoxSqrDist(const Point& p, const Point& c, const Point& e) {
    float d = 0.0f;
    for (udword k = 0; k < 3; k++) {
        const float x = p[k] - c[k];
        if (x < -e[k]) {
            const float s = x + e[k];
            d += s * s;
        } else if (x > e[k]) {
            const float s = x - e[k];
            d += s * s;
        }
    }
    return d;
}

// Squared distance between the segment (p0, p1) and the box (centre c,
// half-sizes e). Along the segment the squared distance is a convex,
// piecewise quadratic function of the parameter whose pieces change where
// the segment crosses a face plane; minimizing each piece gives the exact
// minimum.
inline float SegmentBoxSqrDist(const Point& p0, const Point& p1, const Point& c, const Point& e) {
    const Point p = p0 - c;
    const Point dir = p1 - p0;
    float ts[8];
    udword n = 0;
    ts[n++] = 0.0f;
    for (udword k = 0; k < 3; k++) {
        if (dir[k] == 0.0f) continue;
        const float inv = 1.0f / dir[k];
        const float ta = (-e[k] - p[k]) * inv;
        const float tb = (e[k] - p[k]) * inv;
        if (ta > 0.0f && ta < 1.0f) ts[n++] = ta;
        if (tb > 0.0f && tb < 1.0f) ts[n++] = tb;
    }
    ts[n++] = 1.0f;
    for (udword i = 2; i < n; i++) {
        const float v = ts[i - 1];
        udword j = i - 1;
        while (j > 0 && ts[j - 1] > v) {
            ts[j] = ts[j - 1];
            j--;
        }
        ts[j] = v;
    }
    auto eval = [&](float t) {
        float d = 0.0f;
        for (udword k = 0; k < 3; k++) {
            const float x = p[k] + dir[k] * t;
            if (x < -e[k]) {
                const float s = x + e[k];
                d += s * s;
            } else if (x > e[k]) {
                const float s = x - e[k];
                d += s * s;
            }
        }
        return d;
    };
    float best = FLT_MAX;
    for (udword i = 0; i + 1 < n; i++) {
        const float ta = ts[i], tb = ts[i + 1];
        const float tm = (ta + tb) * 0.5f;
        // On this piece each axis is below, inside or above its slab:
        // the squared distance is A t^2 + B t + C.
        float A = 0.0f, B = 0.0f;
        for (udword k = 0; k < 3; k++) {
            const float x = p[k] + dir[k] * tm;
            float off;
            if (x < -e[k])
                off = p[k] + e[k];
            else if (x > e[k])
                off = p[k] - e[k];
            else
                continue;
            A += dir[k] * dir[k];
            B += 2.0f * dir[k] * off;
        }
        float t = ta;
        if (A > 0.0f) {
            t = -B / (2.0f * A);
            t = t < ta ? ta : (t > tb ? tb : t);
        }
        const float d = eval(t);
        if (d < best) best = d;
        if (best == 0.0f) break;
    }
    return best;
}

// Triangle against a box centred at the origin with half-sizes e, by
// separating axes: the three box faces, the triangle's plane, and (when
// edgeAxes) the nine products of a box axis with a triangle edge. Without
// the edge axes the test is conservative: it may report a near miss.
inline bool TriBoxOverlapCentered(const Point& v0, const Point& v1, const Point& v2, const Point& e,
                                  bool edgeAxes = true) {
    // The box faces: the triangle's extent on each axis.
    for (udword k = 0; k < 3; k++) {
        const float mn = TMin(v0[k], TMin(v1[k], v2[k]));
        const float mx = TMax(v0[k], TMax(v1[k], v2[k]));
        if (mn > e[k] || mx < -e[k]) return false;
    }

    // The triangle's plane against the box corners nearest and farthest
    // along its normal.
    const Point n = (v1 - v0) ^ (v2 - v1);
    const float d = -(n | v0);
    Point vmin, vmax;
    for (udword k = 0; k < 3; k++) {
        if (n[k] > 0.0f) {
            vmin[k] = -e[k];
            vmax[k] = e[k];
        } else {
            vmin[k] = e[k];
            vmax[k] = -e[k];
        }
    }
    if ((n | vmin) + d > 0.0f) return false;
    if ((n | vmax) + d < 0.0f) return false;

    if (edgeAxes) {
        // For the edge F from a to b, a and b project alike on every axis
        // perpendicular to F; c is the third vertex.
        auto edge = [&e](const Point& a, const Point& b, const Point& c) {
            const Point f = b - a;
            const float fx = std::fabs(f.x), fy = std::fabs(f.y), fz = std::fabs(f.z);
            // x ^ F
            float pa = f.z * a.y - f.y * a.z;
            float pc = f.z * c.y - f.y * c.z;
            float rad = fz * e.y + fy * e.z;
            if (TMin(pa, pc) > rad || TMax(pa, pc) < -rad) return false;
            // y ^ F
            pa = f.x * a.z - f.z * a.x;
            pc = f.x * c.z - f.z * c.x;
            rad = fz * e.x + fx * e.z;
            if (TMin(pa, pc) > rad || TMax(pa, pc) < -rad) return false;
            // z ^ F
            pa = f.y * a.x - f.x * a.y;
            pc = f.y * c.x - f.x * c.y;
            rad = fy * e.x + fx * e.y;
            if (TMin(pa, pc) > rad || TMax(pa, pc) < -rad) return false;
            return true;
        };
        if (!edge(v0, v1, v2)) return false;
        if (!edge(v1, v2, v0)) return false;
        if (!edge(v2, v0, v1)) return false;
    }
    return true;
}

// Triangle (v0, v1, v2) against triangle (u0, u1, u2), by the intervals
// both cut on the line where their planes meet, compared without
// divisions. Signed distances below epsilon count as on the plane, and
// intervals that miss by a relative epsilon count as touching, so triangles
// sharing a vertex or an edge intersect; coplanar triangles are compared in
// the coordinate plane that best preserves them.
namespace TriTri {

const float kEpsilon = 1e-6f;

// Any edge of one crossing any edge of the other, in the projection onto
// axes (i0, i1); touching counts.
inline bool EdgeEdge(const Point& v0, float ax, float ay, const Point& u0, const Point& u1, udword i0, udword i1) {
    const float bx = u0[i0] - u1[i0];
    const float by = u0[i1] - u1[i1];
    const float cx = v0[i0] - u0[i0];
    const float cy = v0[i1] - u0[i1];
    const float f = ay * bx - ax * by;
    const float d = by * cx - bx * cy;
    if ((f > 0.0f && d >= 0.0f && d <= f) || (f < 0.0f && d <= 0.0f && d >= f)) {
        const float e = ax * cy - ay * cx;
        if (f > 0.0f) {
            if (e >= 0.0f && e <= f) return true;
        } else {
            if (e <= 0.0f && e >= f) return true;
        }
    }
    return false;
}

inline bool EdgeAgainstTriEdges(const Point& v0, const Point& v1, const Point& u0, const Point& u1, const Point& u2,
                                udword i0, udword i1) {
    const float ax = v1[i0] - v0[i0];
    const float ay = v1[i1] - v0[i1];
    return EdgeEdge(v0, ax, ay, u0, u1, i0, i1) || EdgeEdge(v0, ax, ay, u1, u2, i0, i1) ||
           EdgeEdge(v0, ax, ay, u2, u0, i0, i1);
}

// v0 strictly inside the projection of (u0, u1, u2).
inline bool PointInTri(const Point& v0, const Point& u0, const Point& u1, const Point& u2, udword i0, udword i1) {
    auto side = [&](const Point& p, const Point& q) {
        const float a = q[i1] - p[i1];
        const float b = -(q[i0] - p[i0]);
        const float c = -a * p[i0] - b * p[i1];
        return a * v0[i0] + b * v0[i1] + c;
    };
    const float d0 = side(u0, u1);
    const float d1 = side(u1, u2);
    const float d2 = side(u2, u0);
    return d0 * d1 > 0.0f && d0 * d2 > 0.0f;
}

inline bool Coplanar(const Point& n, const Point& v0, const Point& v1, const Point& v2, const Point& u0,
                     const Point& u1, const Point& u2) {
    // Drop the axis of the normal's largest component.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    udword i0, i1;
    if (ax > ay) {
        if (ax > az) {
            i0 = 1;
            i1 = 2;
        } else {
            i0 = 0;
            i1 = 1;
        }
    } else {
        if (az > ay) {
            i0 = 0;
            i1 = 1;
        } else {
            i0 = 0;
            i1 = 2;
        }
    }
    if (EdgeAgainstTriEdges(v0, v1, u0, u1, u2, i0, i1)) return true;
    if (EdgeAgainstTriEdges(v1, v2, u0, u1, u2, i0, i1)) return true;
    if (EdgeAgainstTriEdges(v2, v0, u0, u1, u2, i0, i1)) return true;
    return PointInTri(v0, u0, u1, u2, i0, i1) || PointInTri(u0, v0, v1, v2, i0, i1);
}

// The interval a triangle cuts on the line, scaled by x0 * x1 so that it
// can be compared without dividing: the vertex alone on its side of the
// other plane is the pivot. False when the triangle lies in the plane.
inline bool Interval(float p0, float p1, float p2, float d0, float d1, float d2, float d0d1, float d0d2, float& a,
                     float& b, float& c, float& x0, float& x1) {
    if (d0d1 > 0.0f) {
        // d2 alone on its side (or on the plane).
        a = p2; b = (p0 - p2) * d2; c = (p1 - p2) * d2; x0 = d2 - d0; x1 = d2 - d1;
    } else if (d0d2 > 0.0f) {
        a = p1; b = (p0 - p1) * d1; c = (p2 - p1) * d1; x0 = d1 - d0; x1 = d1 - d2;
    } else if (d1 * d2 > 0.0f || d0 != 0.0f) {
        a = p0; b = (p1 - p0) * d0; c = (p2 - p0) * d0; x0 = d0 - d1; x1 = d0 - d2;
    } else if (d1 != 0.0f) {
        a = p1; b = (p0 - p1) * d1; c = (p2 - p1) * d1; x0 = d1 - d0; x1 = d1 - d2;
    } else if (d2 != 0.0f) {
        a = p2; b = (p0 - p2) * d2; c = (p1 - p2) * d2; x0 = d2 - d0; x1 = d2 - d1;
    } else {
        return false;
    }
    return true;
}

} // namespace TriTri

inline bool TriTriOverlap(const Point& v0, const Point& v1, const Point& v2, const Point& u0, const Point& u1,
                          const Point& u2) {
    using namespace TriTri;
    // The plane of V against the vertices of U.
    const Point n1 = (v1 - v0) ^ (v2 - v0);
    const float d1 = -(n1 | v0);
    float du0 = (n1 | u0) + d1;
    float du1 = (n1 | u1) + d1;
    float du2 = (n1 | u2) + d1;
    if (std::fabs(du0) < kEpsilon) du0 = 0.0f;
    if (std::fabs(du1) < kEpsilon) du1 = 0.0f;
    if (std::fabs(du2) < kEpsilon) du2 = 0.0f;
    const float du0du1 = du0 * du1;
    const float du0du2 = du0 * du2;
    if (du0du1 > 0.0f && du0du2 > 0.0f) return false;

    // The plane of U against the vertices of V.
    const Point n2 = (u1 - u0) ^ (u2 - u0);
    const float d2 = -(n2 | u0);
    float dv0 = (n2 | v0) + d2;
    float dv1 = (n2 | v1) + d2;
    float dv2 = (n2 | v2) + d2;
    if (std::fabs(dv0) < kEpsilon) dv0 = 0.0f;
    if (std::fabs(dv1) < kEpsilon) dv1 = 0.0f;
    if (std::fabs(dv2) < kEpsilon) dv2 = 0.0f;
    const float dv0dv1 = dv0 * dv1;
    const float dv0dv2 = dv0 * dv2;
    if (dv0dv1 > 0.0f && dv0dv2 > 0.0f) return false;

    // Project onto the coordinate axis closest to the line's direction.
    const Point dir = n1 ^ n2;
    float mx = std::fabs(dir.x);
    udword index = 0;
    if (std::fabs(dir.y) > mx) {
        mx = std::fabs(dir.y);
        index = 1;
    }
    if (std::fabs(dir.z) > mx) index = 2;

    float a, b, c, x0, x1;
    if (!Interval(v0[index], v1[index], v2[index], dv0, dv1, dv2, dv0dv1, dv0dv2, a, b, c, x0, x1))
        return Coplanar(n1, v0, v1, v2, u0, u1, u2);
    float d, e, f, y0, y1;
    if (!Interval(u0[index], u1[index], u2[index], du0, du1, du2, du0du1, du0du2, d, e, f, y0, y1))
        return Coplanar(n1, v0, v1, v2, u0, u1, u2);

    const float xx = x0 * x1;
    const float yy = y0 * y1;
    const float xxyy = xx * yy;
    float tmp = a * xxyy;
    float s1a = tmp + b * x1 * yy;
    float s1b = tmp + c * x0 * yy;
    tmp = d * xxyy;
    float s2a = tmp + e * xx * y1;
    float s2b = tmp + f * xx * y0;
    if (s1a > s1b) TSwap(s1a, s1b);
    if (s2a > s2b) TSwap(s2a, s2b);
    // Intervals that meet at one point (triangles touching at a vertex)
    // come out of two different roundings: treat what they differ by as
    // touching, like the plane distances above.
    const float slack = kEpsilon * TMax(TMax(std::fabs(s1a), std::fabs(s1b)), TMax(std::fabs(s2a), std::fabs(s2b)));
    return !(s1b < s2a - slack || s2b < s1a - slack);
}

} // namespace Quirex

#endif
