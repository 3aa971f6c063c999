// Closest points, clipping and the sphere-sphere contact shared by colliders.
#include "collision/util.h"

#include <cmath>
#include <zarvo/shapes.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "math/vecmath.h"

using namespace zarvo;

int dCollideSpheres(const dVector3 p1, dReal r1, const dVector3 p2, dReal r2, dContactGeom* c) {
    const dReal d = distance3(p1, p2);
    if (d > r1 + r2) return 0;
    if (d <= 0) {
        // Coincident centres: any direction separates them; pick x.
        copy3(c->pos, p1);
        set3(c->normal, 1, 0, 0);
        c->depth = r1 + r2;
        return 1;
    }
    // The midpoint of the two surface points on the line of centres.
    const dReal inv = 1 / d;
    for (int i = 0; i < 3; ++i)
        c->normal[i] = (p1[i] - p2[i]) * inv;
    const dReal k = dReal(0.5) * (r2 - r1 - d);
    for (int i = 0; i < 3; ++i)
        c->pos[i] = p1[i] + k * c->normal[i];
    c->depth = r1 + r2 - d;
    return 1;
}

void dLineClosestApproach(const dVector3 pa, const dVector3 ua, const dVector3 pb,
                          const dVector3 ub, dReal* alpha, dReal* beta) {
    dVector3 p;
    sub3(p, pb, pa);
    const dReal uaub = dot3(ua, ub);
    const dReal q1 = dot3(ua, p);
    const dReal q2 = -dot3(ub, p);
    const dReal d = 1 - uaub * uaub;
    if (d <= dReal(0.0001)) {
        // Nearly parallel: every point is about as close; take the bases.
        *alpha = 0;
        *beta = 0;
        return;
    }
    const dReal inv = 1 / d;
    *alpha = (q1 + uaub * q2) * inv;
    *beta = (uaub * q1 + q2) * inv;
}

namespace {

inline dReal clampUnit(dReal t) {
    return t < 0 ? dReal(0) : (t > 1 ? dReal(1) : t);
}

inline dReal distanceSquared3(const dReal* a, const dReal* b) {
    const dReal x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

} // namespace

// The minimum of |A(s) - B(t)|² over the unit square is found by its
// optimality conditions, region by region: first the four endpoint pairs, then
// an endpoint of one segment against the inside of the other, then the inside
// of both. Each region's test holds exactly when its candidate satisfies the
// conditions, and the function is convex, so the first one that holds is the
// minimum.
void dClosestLineSegmentPoints(const dVector3 a1, const dVector3 a2, const dVector3 b1,
                               const dVector3 b2, dVector3 cp1, dVector3 cp2) {
    ZARVO_ARG(a1 && a2 && b1 && b2 && cp1 && cp2);
    dVector3 a1a2, b1b2, a1b1, a1b2, a2b1, a2b2, n;
    sub3(a1a2, a2, a1);
    sub3(b1b2, b2, b1);

    // Endpoint pairs.
    sub3(a1b1, b1, a1);
    const dReal da1 = dot3(a1a2, a1b1);
    const dReal db1 = dot3(b1b2, a1b1);
    if (da1 <= 0 && db1 >= 0) {
        copy3(cp1, a1);
        copy3(cp2, b1);
        return;
    }
    sub3(a1b2, b2, a1);
    const dReal da2 = dot3(a1a2, a1b2);
    const dReal db2 = dot3(b1b2, a1b2);
    if (da2 <= 0 && db2 <= 0) {
        copy3(cp1, a1);
        copy3(cp2, b2);
        return;
    }
    sub3(a2b1, b1, a2);
    const dReal da3 = dot3(a1a2, a2b1);
    const dReal db3 = dot3(b1b2, a2b1);
    if (da3 >= 0 && db3 >= 0) {
        copy3(cp1, a2);
        copy3(cp2, b1);
        return;
    }
    sub3(a2b2, b2, a2);
    const dReal da4 = dot3(a1a2, a2b2);
    const dReal db4 = dot3(b1b2, a2b2);
    if (da4 >= 0 && db4 <= 0) {
        copy3(cp1, a2);
        copy3(cp2, b2);
        return;
    }

    // An endpoint of B against the inside of A. For a zero-length A the
    // parameter is 0/0 and the comparisons below fail, which is what we want:
    // a point has no inside.
    const dReal la = dot3(a1a2, a1a2);
    if (da1 >= 0 && da3 <= 0) {
        const dReal k = da1 / la;
        for (int i = 0; i < 3; ++i)
            n[i] = a1b1[i] - k * a1a2[i];
        if (dot3(b1b2, n) >= 0) {
            for (int i = 0; i < 3; ++i)
                cp1[i] = a1[i] + k * a1a2[i];
            copy3(cp2, b1);
            return;
        }
    }
    if (da2 >= 0 && da4 <= 0) {
        const dReal k = da2 / la;
        for (int i = 0; i < 3; ++i)
            n[i] = a1b2[i] - k * a1a2[i];
        if (dot3(b1b2, n) <= 0) {
            for (int i = 0; i < 3; ++i)
                cp1[i] = a1[i] + k * a1a2[i];
            copy3(cp2, b2);
            return;
        }
    }

    // An endpoint of A against the inside of B.
    const dReal lb = dot3(b1b2, b1b2);
    if (db1 <= 0 && db2 >= 0) {
        const dReal k = -db1 / lb;
        for (int i = 0; i < 3; ++i)
            n[i] = -a1b1[i] - k * b1b2[i];
        if (dot3(a1a2, n) >= 0) {
            copy3(cp1, a1);
            for (int i = 0; i < 3; ++i)
                cp2[i] = b1[i] + k * b1b2[i];
            return;
        }
    }
    if (db3 <= 0 && db4 >= 0) {
        const dReal k = -db3 / lb;
        for (int i = 0; i < 3; ++i)
            n[i] = -a2b1[i] - k * b1b2[i];
        if (dot3(a1a2, n) <= 0) {
            copy3(cp1, a2);
            for (int i = 0; i < 3; ++i)
                cp2[i] = b1[i] + k * b1b2[i];
            return;
        }
    }

    // The inside of both.
    const dReal k = dot3(a1a2, b1b2);
    const dReal det = la * lb - k * k;
    dReal alpha = 0, beta = 0;
    if (det > 0) {
        const dReal inv = 1 / det;
        alpha = clampUnit((lb * da1 - k * db1) * inv);
        beta = clampUnit((k * da1 - la * db1) * inv);
    }
    for (int i = 0; i < 3; ++i) {
        cp1[i] = a1[i] + alpha * a1a2[i];
        cp2[i] = b1[i] + beta * b1b2[i];
    }
    if (det > dReal(1e-6) * la * lb) return;

    // (Nearly) parallel segments. The region tests above decide them on the
    // sign of a quantity that is zero in exact arithmetic, so rounding can
    // send them here; their closest pair then has an endpoint of one of the
    // segments, so take the best endpoint against the other segment.
    dReal best = distanceSquared3(cp1, cp2);
    dVector3 p, q;
    const dReal* ends[4] = {a1, a2, b1, b2};
    for (int e = 0; e < 4; ++e) {
        const bool onA = e < 2;
        const dReal* from = onA ? b1 : a1; // start of the other segment
        const dReal* dir = onA ? b1b2 : a1a2;
        const dReal len2 = onA ? lb : la;
        dVector3 d;
        sub3(d, ends[e], from);
        const dReal t = len2 > 0 ? clampUnit(dot3(d, dir) / len2) : 0;
        for (int i = 0; i < 3; ++i)
            p[i] = from[i] + t * dir[i];
        const dReal d2 = distanceSquared3(p, ends[e]);
        if (d2 < best) {
            best = d2;
            copy3(q, ends[e]);
            if (onA) {
                copy3(cp1, q);
                copy3(cp2, p);
            } else {
                copy3(cp1, p);
                copy3(cp2, q);
            }
        }
    }
}

// The squared distance from the segment point s + t·v to the box is a convex,
// piecewise quadratic function of t whose pieces change where a coordinate
// enters or leaves the slab [-h, h] of its axis. With every direction made
// non-negative, each coordinate runs through its regions in the order
// below (-1), inside (0), above (+1); we walk the pieces from t = 0 until the
// derivative turns non-negative, and solve for its zero within that piece.
void dClosestLineBoxPoints(const dVector3 p1, const dVector3 p2, const dVector3 c, const dMatrix3 R,
                           const dVector3 side, dVector3 lret, dVector3 bret) {
    dVector3 tmp, s, v, h;
    sub3(tmp, p1, c);
    mulMatTVec3(s, R, tmp);
    sub3(tmp, p2, p1);
    mulMatTVec3(v, R, tmp);

    dReal sign[3];
    for (int i = 0; i < 3; ++i) {
        if (v[i] < 0) {
            s[i] = -s[i];
            v[i] = -v[i];
            sign[i] = -1;
        } else {
            sign[i] = 1;
        }
        h[i] = dReal(0.5) * side[i];
    }

    // Region of each coordinate at t = 0 and the t at which it next changes.
    int region[3];
    dReal tanchor[3];
    for (int i = 0; i < 3; ++i) {
        if (v[i] > dReal(1e-307)) {
            if (s[i] < -h[i]) {
                region[i] = -1;
                tanchor[i] = (-h[i] - s[i]) / v[i];
            } else {
                region[i] = (s[i] > h[i]) ? 1 : 0;
                tanchor[i] = (h[i] - s[i]) / v[i];
            }
        } else {
            // A coordinate that does not move never changes region.
            region[i] = 0;
            tanchor[i] = 2;
        }
    }

    // Half the derivative of the squared distance at t = 0.
    dReal t = 0;
    dReal dd2dt = 0;
    for (int i = 0; i < 3; ++i)
        if (region[i]) dd2dt -= v[i] * v[i] * tanchor[i];

    if (dd2dt < 0) {
        while (t < 1) {
            dReal next_t = 1;
            for (int i = 0; i < 3; ++i)
                if (tanchor[i] > t && tanchor[i] < 1 && tanchor[i] < next_t) next_t = tanchor[i];

            dReal next_dd2dt = 0;
            for (int i = 0; i < 3; ++i)
                if (region[i]) next_dd2dt += v[i] * v[i] * (next_t - tanchor[i]);

            if (next_dd2dt >= 0) {
                // The derivative is linear within the piece: its zero.
                const dReal m = (next_dd2dt - dd2dt) / (next_t - t);
                t -= dd2dt / m;
                break;
            }
            for (int i = 0; i < 3; ++i) {
                if (tanchor[i] == next_t) {
                    tanchor[i] = (h[i] - s[i]) / v[i];
                    region[i]++;
                }
            }
            t = next_t;
            dd2dt = next_dd2dt;
        }
        if (t > 1) t = 1;
    }

    for (int i = 0; i < 3; ++i)
        lret[i] = p1[i] + t * (p2[i] - p1[i]);

    // The box point: the segment point clamped into the box.
    dVector3 q;
    for (int i = 0; i < 3; ++i) {
        dReal qi = sign[i] * (s[i] + t * v[i]);
        if (qi < -h[i])
            qi = -h[i];
        else if (qi > h[i])
            qi = h[i];
        q[i] = qi;
    }
    mulMatVec3(tmp, R, q);
    add3(bret, tmp, c);
}

// Separating-axis test of two oriented boxes: three face axes of each box and
// the nine edge-pair axes, in the frame of box 1.
int dBoxTouchesBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
                   const dMatrix3 R2, const dVector3 side2) {
    ZARVO_ARG(p1 && R1 && side1 && p2 && R2 && side2);
    dVector3 p, pp;
    sub3(p, p2, p1);
    mulMatTVec3(pp, R1, p); // p in box 1's frame
    const dReal A1 = side1[0] * dReal(0.5), A2 = side1[1] * dReal(0.5), A3 = side1[2] * dReal(0.5);
    const dReal B1 = side2[0] * dReal(0.5), B2 = side2[1] * dReal(0.5), B3 = side2[2] * dReal(0.5);

    // Rij = (axis i of box 1) · (axis j of box 2).
    // clang-format off
    dReal R11, R12, R13, R21, R22, R23, R31, R32, R33;
    dReal Q11, Q12, Q13, Q21, Q22, Q23, Q31, Q32, Q33;
    R11 = dot3s(R1 + 0, 4, R2 + 0, 4); R12 = dot3s(R1 + 0, 4, R2 + 1, 4); R13 = dot3s(R1 + 0, 4, R2 + 2, 4);
    R21 = dot3s(R1 + 1, 4, R2 + 0, 4); R22 = dot3s(R1 + 1, 4, R2 + 1, 4); R23 = dot3s(R1 + 1, 4, R2 + 2, 4);
    R31 = dot3s(R1 + 2, 4, R2 + 0, 4); R32 = dot3s(R1 + 2, 4, R2 + 1, 4); R33 = dot3s(R1 + 2, 4, R2 + 2, 4);
    Q11 = std::fabs(R11); Q12 = std::fabs(R12); Q13 = std::fabs(R13);
    Q21 = std::fabs(R21); Q22 = std::fabs(R22); Q23 = std::fabs(R23);
    Q31 = std::fabs(R31); Q32 = std::fabs(R32); Q33 = std::fabs(R33);
    // clang-format on

    // Box 1's face axes.
    if (std::fabs(pp[0]) > A1 + B1 * Q11 + B2 * Q12 + B3 * Q13) return 0;
    if (std::fabs(pp[1]) > A2 + B1 * Q21 + B2 * Q22 + B3 * Q23) return 0;
    if (std::fabs(pp[2]) > A3 + B1 * Q31 + B2 * Q32 + B3 * Q33) return 0;

    // Box 2's face axes.
    if (std::fabs(dot3s(R2 + 0, 4, p, 1)) > A1 * Q11 + A2 * Q21 + A3 * Q31 + B1) return 0;
    if (std::fabs(dot3s(R2 + 1, 4, p, 1)) > A1 * Q12 + A2 * Q22 + A3 * Q32 + B2) return 0;
    if (std::fabs(dot3s(R2 + 2, 4, p, 1)) > A1 * Q13 + A2 * Q23 + A3 * Q33 + B3) return 0;

    // Edge pairs: axis (box 1 axis i) x (box 2 axis j).
    if (std::fabs(pp[2] * R21 - pp[1] * R31) > A2 * Q31 + A3 * Q21 + B2 * Q13 + B3 * Q12) return 0;
    if (std::fabs(pp[2] * R22 - pp[1] * R32) > A2 * Q32 + A3 * Q22 + B1 * Q13 + B3 * Q11) return 0;
    if (std::fabs(pp[2] * R23 - pp[1] * R33) > A2 * Q33 + A3 * Q23 + B1 * Q12 + B2 * Q11) return 0;

    if (std::fabs(pp[0] * R31 - pp[2] * R11) > A1 * Q31 + A3 * Q11 + B2 * Q23 + B3 * Q22) return 0;
    if (std::fabs(pp[0] * R32 - pp[2] * R12) > A1 * Q32 + A3 * Q12 + B1 * Q23 + B3 * Q21) return 0;
    if (std::fabs(pp[0] * R33 - pp[2] * R13) > A1 * Q33 + A3 * Q13 + B1 * Q22 + B2 * Q21) return 0;

    if (std::fabs(pp[1] * R11 - pp[0] * R21) > A1 * Q21 + A2 * Q11 + B2 * Q33 + B3 * Q32) return 0;
    if (std::fabs(pp[1] * R12 - pp[0] * R22) > A1 * Q22 + A2 * Q12 + B1 * Q33 + B3 * Q31) return 0;
    if (std::fabs(pp[1] * R13 - pp[0] * R23) > A1 * Q23 + A2 * Q13 + B1 * Q32 + B2 * Q31) return 0;

    return 1;
}

void dInfiniteAABB(dGeomID /*geom*/, dReal aabb[6]) {
    ZARVO_ARG(aabb);
    for (int i = 0; i < 3; ++i) {
        aabb[2 * i] = -dInfinity;
        aabb[2 * i + 1] = dInfinity;
    }
}

namespace {

// The point where the edge v0..v1 crosses the plane, from the two distances.
inline void crossing(dReal* out, const dReal* v0, const dReal* v1, dReal d0, dReal d1) {
    const dReal f = d0 / (d0 - d1);
    for (int i = 0; i < 3; ++i)
        out[i] = v0[i] - (v0[i] - v1[i]) * f;
}

inline bool straddles(dReal d0, dReal d1) {
    return (d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0);
}

} // namespace

void dClipPolyToPlane(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int& ctOut,
                      const dVector4& plPlane) {
    ctOut = 0;
    for (int i0 = ctIn - 1, i1 = 0; i1 < ctIn; i0 = i1, ++i1) {
        const dReal d0 = dPointPlaneDistance(avArrayIn[i0], plPlane);
        const dReal d1 = dPointPlaneDistance(avArrayIn[i1], plPlane);
        if (d0 >= 0) copy3(avArrayOut[ctOut++], avArrayIn[i0]);
        if (straddles(d0, d1)) crossing(avArrayOut[ctOut++], avArrayIn[i0], avArrayIn[i1], d0, d1);
    }
}

void dClipPolyToCircle(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int& ctOut,
                       const dVector4& plPlane, dReal fRadius) {
    ctOut = 0;
    const dReal r2 = fRadius * fRadius;
    for (int i0 = ctIn - 1, i1 = 0; i1 < ctIn; i0 = i1, ++i1) {
        const dReal d0 = dPointPlaneDistance(avArrayIn[i0], plPlane);
        const dReal d1 = dPointPlaneDistance(avArrayIn[i1], plPlane);
        const bool near0 = lengthSquared3(avArrayIn[i0]) <= r2;
        if (d0 >= 0 && near0) copy3(avArrayOut[ctOut++], avArrayIn[i0]);
        if (straddles(d0, d1) && near0)
            crossing(avArrayOut[ctOut++], avArrayIn[i0], avArrayIn[i1], d0, d1);
    }
}

bool dClipEdgeToPlane(dVector3& vEpnt0, dVector3& vEpnt1, const dVector4& plPlane) {
    const dReal d0 = dPointPlaneDistance(vEpnt0, plPlane);
    const dReal d1 = dPointPlaneDistance(vEpnt1, plPlane);
    if (d0 < 0 && d1 < 0) return false;
    if (d0 > 0 && d1 > 0) return true;
    if (d0 > 0 && d1 < 0) {
        dVector3 x;
        crossing(x, vEpnt0, vEpnt1, d0, d1);
        copy3(vEpnt1, x);
    } else if (d0 < 0 && d1 > 0) {
        dVector3 x;
        crossing(x, vEpnt0, vEpnt1, d0, d1);
        copy3(vEpnt0, x);
    }
    // An endpoint exactly on the plane: the edge is kept as it is.
    return true;
}

// ---------------------------------------------------------------------------
// Contact kernels of the primitive shapes

int zarvo::sphereAgainstPlane(const dVector3 centre, dReal radius, const dReal plane[4],
                              dContactGeom* c) {
    const dReal depth = plane[3] - dot3(plane, centre) + radius;
    if (!(depth >= 0)) return 0;
    copy3(c->normal, plane);
    for (int i = 0; i < 3; ++i)
        c->pos[i] = centre[i] - radius * plane[i];
    c->depth = depth;
    return 1;
}

int zarvo::sphereAgainstBox(const dVector3 centre, dReal radius, const dVector3 boxPos,
                            const dMatrix3 boxR, const dVector3 boxSide, dContactGeom* c) {
    // The centre in box coordinates, clamped into the box.
    dVector3 p, t, l;
    sub3(p, centre, boxPos);
    mulMatTVec3(t, boxR, p);
    bool onborder = false;
    int clampedAxis = 0;
    for (int i = 0; i < 3; ++i) {
        l[i] = dReal(0.5) * boxSide[i];
        if (t[i] < -l[i]) {
            t[i] = -l[i];
            onborder = true;
            clampedAxis = i;
        }
        if (t[i] > l[i]) {
            t[i] = l[i];
            onborder = true;
            clampedAxis = i;
        }
    }

    int faceAxis = -1;
    dReal depth;
    if (!onborder) {
        // The centre is inside: leave through the face of least penetration
        // (the lower axis on ties).
        dReal min_distance = l[0] - std::fabs(t[0]);
        faceAxis = 0;
        for (int i = 1; i < 3; ++i) {
            const dReal face_distance = l[i] - std::fabs(t[i]);
            if (face_distance < min_distance) {
                min_distance = face_distance;
                faceAxis = i;
            }
        }
        copy3(c->pos, centre);
        depth = min_distance + radius;
    } else {
        // The centre is outside: the nearest box point is the clamped one.
        dVector3 q, r;
        mulMatVec3(q, boxR, t);
        sub3(r, p, q);
        const dReal dist = length3(r);
        depth = radius - dist;
        if (!(depth >= 0)) return 0;
        add3(c->pos, q, boxPos);
        if (dist > 0) {
            scaled3(c->normal, r, 1 / dist);
        } else {
            // The centre lies on the surface to within rounding: the face
            // it was clamped to gives the direction.
            faceAxis = clampedAxis;
        }
    }
    if (faceAxis >= 0) {
        const dReal sign = (t[faceAxis] > 0) ? dReal(1) : dReal(-1);
        for (int i = 0; i < 3; ++i)
            c->normal[i] = sign * boxR[4 * i + faceAxis];
    }
    c->depth = depth;
    return 1;
}

int zarvo::boxAgainstPlane(const dVector3 pos, const dMatrix3 R, const dVector3 side,
                           const dReal plane[4], int flags, dContactGeom* contact, int skip) {
    // Ai: the plane normal's projection on box axis i, scaled by that side;
    // Bi = |Ai| is how far a step along side i moves a corner along the normal.
    dReal A[3], B[3];
    for (int i = 0; i < 3; ++i) {
        A[i] = side[i] * dot3s(plane, 1, R + i, 4);
        B[i] = std::fabs(A[i]);
    }
    const dReal depth = plane[3] + dReal(0.5) * (B[0] + B[1] + B[2]) - dot3(plane, pos);
    if (!(depth >= 0)) return 0;

    int maxc = flags & NUMC_MASK;
    if (maxc > 3) maxc = 3;

    // The deepest corner: against the normal along every axis.
    dVector3 corner;
    copy3(corner, pos);
    for (int i = 0; i < 3; ++i) {
        const dReal step = (A[i] > 0) ? -dReal(0.5) * side[i] : dReal(0.5) * side[i];
        for (int k = 0; k < 3; ++k)
            corner[k] += step * R[4 * k + i];
    }
    dContactGeom* c = SAFECONTACT(flags, contact, 0, skip);
    copy3(c->pos, corner);
    copy3(c->normal, plane);
    c->depth = depth;
    int ret = 1;
    if (maxc == 1) return ret;

    // The neighbours of the deepest corner along the two sides that rise
    // least, the flatter first. Each sits one side length from that corner,
    // so its depth is the corner's less that side's rise.
    int order[2];
    if (B[0] < B[1]) {
        if (B[2] < B[0]) {
            order[0] = 2;
            order[1] = 0;
        } else {
            order[0] = 0;
            order[1] = (B[1] < B[2]) ? 1 : 2;
        }
    } else {
        if (B[2] < B[1]) {
            order[0] = 2;
            order[1] = 1;
        } else {
            order[0] = 1;
            order[1] = (B[0] < B[2]) ? 0 : 2;
        }
    }
    for (int k = 0; k + 1 < maxc; ++k) {
        const int j = order[k];
        const dReal d = depth - B[j];
        if (d < 0) break;
        const dReal step = (A[j] > 0) ? side[j] : -side[j];
        c = SAFECONTACT(flags, contact, ret, skip);
        for (int i = 0; i < 3; ++i)
            c->pos[i] = corner[i] + step * R[4 * i + j];
        copy3(c->normal, plane);
        c->depth = d;
        ++ret;
    }
    return ret;
}

int zarvo::rayAgainstPlane(const dVector3 start, const dVector3 dir, dReal length,
                           const dReal plane[4], dContactGeom* c) {
    const dReal b = plane[3] - dot3(plane, start);
    const dReal nsign = (b > 0) ? dReal(-1) : dReal(1); // b > 0: the start is inside
    const dReal k = dot3(plane, dir);
    if (k == 0) return 0;
    const dReal alpha = b / k;
    if (alpha < 0 || alpha > length) return 0;
    for (int i = 0; i < 3; ++i) {
        c->pos[i] = start[i] + alpha * dir[i];
        c->normal[i] = nsign * plane[i];
    }
    c->depth = alpha;
    return 1;
}

// Slab test: the ray is inside the box between the largest entry and the
// smallest exit parameter over the three axes.
int zarvo::rayAgainstBox(const dVector3 start, const dVector3 dir, dReal length,
                         const dVector3 boxPos, const dMatrix3 boxR, const dVector3 boxSide,
                         dContactGeom* c) {
    dVector3 tmp, s, v, h;
    sub3(tmp, start, boxPos);
    mulMatTVec3(s, boxR, tmp);
    mulMatTVec3(v, boxR, dir);

    // Make every direction component non-negative; sign is the outward
    // normal of the face the ray enters through, along that axis.
    dReal sign[3];
    for (int i = 0; i < 3; ++i) {
        if (v[i] < 0) {
            s[i] = -s[i];
            v[i] = -v[i];
            sign[i] = 1;
        } else {
            sign[i] = -1;
        }
        h[i] = dReal(0.5) * boxSide[i];
    }

    // Parallel to a slab and outside it, or past a slab and moving away.
    for (int i = 0; i < 3; ++i)
        if ((s[i] < -h[i] && v[i] == 0) || s[i] > h[i]) return 0;
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) return 0;

    dReal lo = -dInfinity, hi = dInfinity;
    int nlo = 0, nhi = 0;
    for (int i = 0; i < 3; ++i) {
        if (v[i] != 0) {
            dReal k = (-h[i] - s[i]) / v[i];
            if (k > lo) {
                lo = k;
                nlo = i;
            }
            k = (h[i] - s[i]) / v[i];
            if (k < hi) {
                hi = k;
                nhi = i;
            }
        }
    }
    if (lo > hi) return 0;

    // Entering face, or the exit face for a ray that starts inside.
    dReal alpha;
    int n;
    if (lo >= 0) {
        alpha = lo;
        n = nlo;
    } else {
        alpha = hi;
        n = nhi;
    }
    if (alpha < 0 || alpha > length) return 0;
    for (int i = 0; i < 3; ++i) {
        c->pos[i] = start[i] + alpha * dir[i];
        c->normal[i] = sign[n] * boxR[4 * i + n];
    }
    c->depth = alpha;
    return 1;
}

int zarvo::rayAgainstSphere(const dVector3 start, const dVector3 dir, dReal length,
                            const dVector3 centre, dReal radius, int farOnly, dContactGeom* c) {
    // |q + alpha·dir|² = radius² with q = start - centre.
    dVector3 q;
    sub3(q, start, centre);
    const dReal B = dot3(dir, q);
    const dReal G = dot3(q, q) - radius * radius; // G < 0: the start is inside
    dReal k = B * B - G;
    if (k < 0) return 0;
    k = std::sqrt(k);

    dReal alpha;
    if (farOnly && G >= 0) {
        alpha = -B + k;
        if (alpha < 0) return 0;
    } else {
        alpha = -B - k;
        if (alpha < 0) {
            alpha = -B + k;
            if (alpha < 0) return 0;
        }
    }
    if (alpha > length) return 0;

    for (int i = 0; i < 3; ++i)
        c->pos[i] = start[i] + alpha * dir[i];
    const dReal nsign = (G < 0 || farOnly) ? dReal(-1) : dReal(1);
    dVector3 n;
    sub3(n, c->pos, centre);
    const dReal nl = length3(n);
    if (nl > 0) {
        scaled3(c->normal, n, nsign / nl);
    } else {
        // A sphere of zero radius hit dead centre: face back along the ray.
        scaled3(c->normal, dir, -1);
    }
    c->depth = alpha;
    return 1;
}
