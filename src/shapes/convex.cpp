// The convex hull geom and its colliders against planes, spheres, rays and
// other hulls. A hull is read straight from the host's arrays; the only data
// of its own are the unique edge list (the edge axes of the hull-hull test)
// and the start of every polygon in the packed polygon array.
//
// Working in a hull's own frame is cheaper than moving its vertices to the
// world: a world plane (n, d) seen from hull c is (Rᵀn, d - n·pos), so a
// projection of all vertices costs one rotation instead of one per vertex.
#include <cmath>
#include <cstdio>
#include <zarvo/collision.h>
#include <zarvo/memory.h>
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

const dReal kEpsilon = 2.220446049250313e-16; // the double epsilon

inline const dReal* planeOf(const dxConvex* c, unsigned int i) { return c->planes + 4 * i; }
inline const dReal* pointOf(const dxConvex* c, unsigned int i) { return c->points + 3 * i; }

// World position of vertex i.
inline void worldPoint(dReal* w, const dxConvex* c, unsigned int i) {
    mulMatVec3(w, c->final_posr->R, pointOf(c, i));
    w[0] += c->final_posr->pos[0];
    w[1] += c->final_posr->pos[1];
    w[2] += c->final_posr->pos[2];
    w[3] = 0;
}

// Plane i in world coordinates, its normal rotated but not renormalized.
inline dReal worldPlane(dReal* n, const dxConvex* c, unsigned int i) {
    const dReal* p = planeOf(c, i);
    mulMatVec3(n, c->final_posr->R, p);
    n[3] = 0;
    return dot3(n, c->final_posr->pos) + p[3];
}

// Plane i in world coordinates with a unit normal; a zero normal is a broken
// hull and is reported by the normalization.
inline dReal worldPlaneUnit(dReal* n, const dxConvex* c, unsigned int i) {
    const dReal* p = planeOf(c, i);
    mulMatVec3(n, c->final_posr->R, p);
    n[3] = 0;
    dNormalize3(n);
    return dot3(n, c->final_posr->pos) + p[3];
}

// World point w in the frame of hull c.
inline void toLocal(dReal* l, const dxConvex* c, const dReal* w) {
    dVector3 d;
    sub3(d, w, c->final_posr->pos);
    mulMatTVec3(l, c->final_posr->R, d);
}

// The least and greatest n·v - d over the world vertices v of c.
void ComputeInterval(const dxConvex* c, const dReal* n, dReal d, dReal& min, dReal& max) {
    dVector3 nl;
    mulMatTVec3(nl, c->final_posr->R, n);
    const dReal off = d - dot3(n, c->final_posr->pos);
    min = dInfinity;
    max = -dInfinity;
    for (unsigned int i = 0; i < c->pointcount; ++i) {
        const dReal s = dot3(nl, pointOf(c, i)) - off;
        if (s < min) min = s;
        if (s > max) max = s;
    }
}

// Where the segment a..b crosses the plane (n, d), if it does within the
// segment.
bool IntersectSegmentPlane(const dReal* a, const dReal* b, const dReal* n, dReal d, dReal& t,
                           dReal* q) {
    dVector3 ab;
    sub3(ab, b, a);
    t = (d - dot3(n, a)) / dot3(n, ab);
    if (t >= 0 && t <= 1) {
        copy3(q, a);
        addScaled3(q, ab, t);
        return true;
    }
    return false;
}

// Whether point p lies over the interior of polygon i of c (within all of its
// edges, seen along the face normal n). If not, `out` receives the point of
// the polygon's boundary closest to p: for a convex polygon and a point
// outside it, that is the nearest of the edges' closest points.
bool IsPointInPolygon(const dReal* p, const dxConvex* c, unsigned int i, const dReal* n,
                      dReal* out) {
    const unsigned int* poly = c->polygon(i);
    const unsigned int count = poly[0];
    dVector3 a, b, e, m, ap;
    bool inside = true;
    for (unsigned int j = 0; j < count && inside; ++j) {
        worldPoint(a, c, poly[1 + j]);
        worldPoint(b, c, poly[1 + (j + 1) % count]);
        sub3(e, b, a);
        cross3(m, e, n); // outward in the face plane, for a counterclockwise polygon
        sub3(ap, p, a);
        if (dot3(ap, m) > 0) inside = false;
    }
    if (inside) return true;
    dReal best = dInfinity;
    for (unsigned int j = 0; j < count; ++j) {
        worldPoint(a, c, poly[1 + j]);
        worldPoint(b, c, poly[1 + (j + 1) % count]);
        sub3(e, b, a);
        sub3(ap, p, a);
        const dReal ee = dot3(e, e);
        dReal t = ee > 0 ? dot3(ap, e) / ee : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        dVector3 q;
        copy3(q, a);
        addScaled3(q, e, t);
        const dReal d2 = distance3(q, p) * distance3(q, p);
        if (d2 < best) {
            best = d2;
            copy3(out, q);
        }
    }
    return false;
}

// Index of the vertex of c farthest along the world direction dir (the first
// of equal ones).
unsigned int SupportIndex(const dxConvex* c, const dReal* dir) {
    dVector3 dl;
    mulMatTVec3(dl, c->final_posr->R, dir);
    unsigned int best = 0;
    dReal bestDot = -dInfinity;
    for (unsigned int i = 0; i < c->pointcount; ++i) {
        const dReal s = dot3(dl, pointOf(c, i));
        if (s > bestDot) {
            bestDot = s;
            best = i;
        }
    }
    return best;
}

// Index of the face of c whose normal is most aligned with the world
// direction dir (the first of equal ones).
unsigned int GetSupportSide(const dxConvex* c, const dReal* dir) {
    dVector3 dl;
    mulMatTVec3(dl, c->final_posr->R, dir);
    unsigned int best = 0;
    dReal bestDot = -dInfinity;
    for (unsigned int i = 0; i < c->planecount; ++i) {
        const dReal s = dot3(dl, planeOf(c, i));
        if (s > bestDot) {
            bestDot = s;
            best = i;
        }
    }
    return best;
}

// The working record of one hull-hull test.
struct ConvexConvexSATOutput {
    dReal min_depth;   // smallest overlap found, compared by absolute value
    int depth_type;    // 0 no candidate, 1 face, 2 edge pair
    dVector3 dist;     // position of the second hull minus that of the first
    dVector3 e1a, e1b; // world ends of the best edge of the first hull
    dVector3 e2a, e2b; // and of the second
    // The best axis, pointing from the first hull toward the second: the
    // fallback direction when the hulls' centres, or the closest points of the
    // best edges, coincide and leave nothing to normalize.
    dVector3 axis;
};

// Face axes of `a` against `b`. A face counts as a candidate only if its plane
// cuts `b`. False when a face plane separates the hulls.
bool CheckSATConvexFaces(const dxConvex* a, const dxConvex* b, ConvexConvexSATOutput& ccso,
                         bool aIsFirst) {
    dVector3 n;
    dReal minA, maxA, minB, maxB;
    for (unsigned int i = 0; i < a->planecount; ++i) {
        const dReal d = worldPlaneUnit(n, a, i);
        ComputeInterval(a, n, d, minA, maxA);
        ComputeInterval(b, n, d, minB, maxB);
        if (maxB < minA || maxA < minB) return false;
        const dReal overlap = std::fmin(maxA, maxB) - std::fmax(minA, minB);
        if (minB * maxB <= 0 && std::fabs(overlap) < std::fabs(ccso.min_depth)) {
            ccso.min_depth = -overlap;
            ccso.depth_type = 1;
            scaled3(ccso.axis, n, aIsFirst ? 1 : -1);
        }
    }
    return true;
}

// Edge axes: the edges at the first hull's vertex farthest toward the second,
// crossed with the edges at the second hull's vertex farthest toward the
// first. False when one of these axes separates the hulls.
bool CheckSATConvexEdges(const dxConvex* c1, const dxConvex* c2, ConvexConvexSATOutput& ccso) {
    const dReal* R1 = c1->final_posr->R;
    const dReal* R2 = c2->final_posr->R;
    dVector3 negDist;
    scaled3(negDist, ccso.dist, -1);
    const unsigned int s1 = SupportIndex(c1, ccso.dist);
    const unsigned int s2 = SupportIndex(c2, negDist);
    dVector3 l, d1, d2, axis;
    dReal min1, max1, min2, max2;
    for (unsigned int i = 0; i < c1->edgecount; ++i) {
        const dxConvex::edge& ea = c1->edges[i];
        if (ea.first != s1 && ea.second != s1) continue;
        sub3(l, pointOf(c1, ea.second), pointOf(c1, ea.first));
        mulMatVec3(d1, R1, l);
        for (unsigned int j = 0; j < c2->edgecount; ++j) {
            const dxConvex::edge& eb = c2->edges[j];
            if (eb.first != s2 && eb.second != s2) continue;
            sub3(l, pointOf(c2, eb.second), pointOf(c2, eb.first));
            mulMatVec3(d2, R2, l);
            cross3(axis, d1, d2);
            axis[3] = 0;
            if (dot3(axis, axis) < kEpsilon) continue;
            dNormalize3(axis);
            ComputeInterval(c1, axis, 0, min1, max1);
            ComputeInterval(c2, axis, 0, min2, max2);
            if (max2 < min1 || max1 < min2) return false;
            const dReal overlap = std::fmin(max1, max2) - std::fmax(min1, min2);
            if (std::fabs(overlap) + kEpsilon < std::fabs(ccso.min_depth)) {
                ccso.min_depth = overlap;
                ccso.depth_type = 2;
                worldPoint(ccso.e1a, c1, ea.first);
                worldPoint(ccso.e1b, c1, ea.second);
                worldPoint(ccso.e2a, c2, eb.first);
                worldPoint(ccso.e2b, c2, eb.second);
                // Orient the axis from the first hull toward the second by
                // where their projections lie.
                scaled3(ccso.axis, axis, (min2 + max2) >= (min1 + max1) ? 1 : -1);
            }
        }
    }
    return true;
}

// Closest points c1 on segment p1..q1 and c2 on segment p2..q2.
void ClosestPointBetweenSegments(const dReal* p1, const dReal* q1, const dReal* p2,
                                 const dReal* q2, dReal* c1, dReal* c2) {
    dVector3 d1, d2, r;
    sub3(d1, q1, p1);
    sub3(d2, q2, p2);
    sub3(r, p1, p2);
    const dReal a = dot3(d1, d1);
    const dReal e = dot3(d2, d2);
    const dReal f = dot3(d2, r);
    auto clamp01 = [](dReal x) { return x < 0 ? dReal(0) : (x > 1 ? dReal(1) : x); };
    dReal s, t;
    if (a <= kEpsilon && e <= kEpsilon) {
        s = t = 0;
    } else if (a <= kEpsilon) {
        s = 0;
        t = clamp01(f / e);
    } else {
        const dReal c = dot3(d1, r);
        if (e <= kEpsilon) {
            t = 0;
            s = clamp01(-c / a);
        } else {
            const dReal b = dot3(d1, d2);
            const dReal den = a * e - b * b;
            s = den != 0 ? clamp01((b * f - c * e) / den) : 0;
            t = b * s + f;
            if (t < 0) {
                t = 0;
                s = clamp01(-c / a);
            } else if (t > e) {
                t = 1;
                s = clamp01((b - c) / a);
            } else {
                t /= e;
            }
        }
    }
    copy3(c1, p1);
    addScaled3(c1, d1, s);
    copy3(c2, p2);
    addScaled3(c2, d2, t);
}

// Writes contacts below the reference face of a face contact, all with the
// same normal; refuses points that are not below the face and reports when
// the caller's room is used up.
struct FaceContactWriter {
    dxGeom* o1;
    dxGeom* o2;
    int flags;
    dContactGeom* contact;
    int skip;
    int maxc;
    int count;
    dVector3 rn; // the reference plane turned inside out
    dReal rd;

    // True once the caller's room is full.
    bool add(const dReal* x) {
        const dReal depth = dot3(rn, x) - rd;
        if (depth <= 0) return false;
        dContactGeom* c = SAFECONTACT(flags, contact, count, skip);
        copy3(c->pos, x);
        copy3(c->normal, rn);
        c->depth = depth;
        finishContact(c, o1, o2);
        return ++count == maxc;
    }
    bool hasPosition(const dReal* x) const {
        for (int i = 0; i < count; ++i) {
            const dReal* p = contactAt(contact, i, skip)->pos;
            if (p[0] == x[0] && p[1] == x[1] && p[2] == x[2]) return true;
        }
        return false;
    }
};

// Whether the local point q lies on or inside every plane of c except
// `except` (the plane q was built on, which rounding must not reject).
bool insideAllPlanes(const dxConvex* c, const dReal* q, unsigned int except) {
    for (unsigned int j = 0; j < c->planecount; ++j) {
        if (j == except) continue;
        const dReal* p = planeOf(c, j);
        if (dot3(p, q) - p[3] > 0) return false;
    }
    return true;
}

// Whether the local point q lies strictly inside every plane of c except
// `except`.
bool strictlyInsideAllPlanes(const dxConvex* c, const dReal* q, unsigned int except) {
    for (unsigned int j = 0; j < c->planecount; ++j) {
        if (j == except) continue;
        const dReal* p = planeOf(c, j);
        if (!(dot3(p, q) - p[3] < 0)) return false;
    }
    return true;
}

// Contacts of a face contact: the incident face of the second hull clipped
// to the first hull, then the reference face's corners projected onto the
// incident face where they fall inside the second hull.
int FaceContacts(dxConvex* c1, dxConvex* c2, const ConvexConvexSATOutput& ccso, int flags,
                 dContactGeom* contact, int skip) {
    dVector3 dir;
    copy3(dir, ccso.dist);
    dir[3] = 0;
    if (!dSafeNormalize3(dir)) copy3(dir, ccso.axis);
    dVector3 negDir;
    scaled3(negDir, dir, -1);
    const unsigned int i1 = GetSupportSide(c1, dir);
    const unsigned int i2 = GetSupportSide(c2, negDir);

    FaceContactWriter out{c1, c2, flags, contact, skip, flags & NUMC_MASK, 0, {0, 0, 0, 0}, 0};
    dVector3 N;
    const dReal D = worldPlaneUnit(N, c1, i1);
    scaled3(out.rn, N, -1);
    out.rd = -D;

    // a. The incident polygon's edges, in the first hull's frame.
    const unsigned int* poly = c2->polygon(i2);
    const unsigned int count = poly[0];
    dVector3 wa, wb, la, lb, q, w;
    for (unsigned int k = 0; k < count; ++k) {
        worldPoint(wa, c2, poly[1 + k]);
        worldPoint(wb, c2, poly[1 + (k + 1) % count]);
        toLocal(la, c1, wa);
        toLocal(lb, c1, wb);
        for (unsigned int j = 0; j < c1->planecount; ++j) {
            const dReal* pl = planeOf(c1, j);
            const dReal sa = dot3(pl, la) - pl[3];
            const dReal sb = dot3(pl, lb) - pl[3];
            if (!((sa > 0 && sb < 0) || (sa < 0 && sb > 0))) continue;
            dReal t;
            if (!IntersectSegmentPlane(la, lb, pl, pl[3], t, q)) continue;
            if (!insideAllPlanes(c1, q, j)) continue;
            mulMatVec3(w, c1->final_posr->R, q);
            add3(w, w, c1->final_posr->pos);
            if (out.add(w)) return out.count;
        }
        if (insideAllPlanes(c1, la, c1->planecount) && out.add(wa)) return out.count;
    }

    // b. The reference polygon's corners on the incident face.
    dVector3 nI;
    const dReal dI = worldPlaneUnit(nI, c2, i2);
    const unsigned int* ref = c1->polygon(i1);
    for (unsigned int k = 0; k < ref[0]; ++k) {
        worldPoint(w, c1, ref[1 + k]);
        copy3(q, w);
        addScaled3(q, nI, -(dot3(nI, w) - dI));
        toLocal(la, c2, q);
        if (!strictlyInsideAllPlanes(c2, la, i2)) continue;
        if (out.hasPosition(q)) continue;
        if (out.add(q)) return out.count;
    }
    return out.count;
}

int TestConvexIntersection(dxConvex* cvx1, dxConvex* cvx2, int flags, dContactGeom* contact,
                           int skip) {
    const int maxc = flags & NUMC_MASK;
    ZARVO_IASSERT(maxc != 0);
    ConvexConvexSATOutput ccso;
    ccso.min_depth = dInfinity;
    ccso.depth_type = 0;
    sub3(ccso.dist, cvx2->final_posr->pos, cvx1->final_posr->pos);
    ccso.dist[3] = 0;
    set3(ccso.axis, 1, 0, 0);
    ccso.axis[3] = 0;

    if (!CheckSATConvexFaces(cvx1, cvx2, ccso, true)) return 0;
    if (!CheckSATConvexFaces(cvx2, cvx1, ccso, false)) return 0;
    if (!CheckSATConvexEdges(cvx1, cvx2, ccso)) return 0;

    if (ccso.depth_type == 1) return FaceContacts(cvx1, cvx2, ccso, flags, contact, skip);
    if (ccso.depth_type != 2) return 0;

    dVector3 c1, c2;
    ClosestPointBetweenSegments(ccso.e1a, ccso.e1b, ccso.e2a, ccso.e2b, c1, c2);
    dContactGeom* c = SAFECONTACT(flags, contact, 0, skip);
    copy3(c->pos, c1);
    sub3(c->normal, c2, c1);
    c->normal[3] = 0;
    const dReal len = length3(c->normal);
    if (len > 0) {
        scale3(c->normal, 1 / len);
        c->depth = len;
    } else {
        // Crossing edges: the edge axis, from the second hull toward the first.
        scaled3(c->normal, ccso.axis, -1);
        c->depth = std::fabs(ccso.min_depth);
    }
    finishContact(c, cvx1, cvx2);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// The geom

dxConvex::dxConvex(dSpaceID space, const dReal* _planes, unsigned int _planecount,
                   const dReal* _points, unsigned int _pointcount, const unsigned int* _polygons)
    : dxGeom(space, 1), planes(nullptr), points(nullptr), polygons(nullptr), planecount(0),
      pointcount(0), edgecount(0), edges(nullptr), polystart(nullptr), edgecap(0), polycap(0) {
    ZARVO_ARG(_planes != nullptr && _points != nullptr && _polygons != nullptr);
    type = dConvexClass;
    planes = _planes;
    planecount = _planecount;
    points = _points;
    pointcount = _pointcount;
    polygons = _polygons;
    fillEdges();
    for (unsigned int i = 0; i < planecount; ++i) {
        const unsigned int* poly = polygon(i);
        bool indicesValid = true;
        for (unsigned int j = 0; j < poly[0]; ++j)
            indicesValid = indicesValid && poly[1 + j] < pointcount;
        if (poly[0] <= 2 || !indicesValid) {
            // Nothing refers to the arrays once construction is abandoned.
            releaseDerived();
            ZARVO_ARG(false);
        }
        const dReal* A = pointOf(this, poly[1]);
        const dReal* B = pointOf(this, poly[2]);
        const dReal* C = pointOf(this, poly[3]);
        dVector3 bc;
        cross3(bc, B, C);
        if (dot3(A, bc) < 0) std::printf("WARNING: Polygon %d is not defined counterclockwise\n", (int)i);
        if (planeOf(this, i)[3] < 0) std::printf("WARNING: Plane %d does not contain the origin\n", (int)i);
    }
}

dxConvex::~dxConvex() { releaseDerived(); }

void dxConvex::releaseDerived() {
    if (edges) dFree(edges, sizeof(edge) * edgecap);
    if (polystart) dFree(polystart, sizeof(unsigned int) * polycap);
    edges = nullptr;
    polystart = nullptr;
    edgecap = polycap = 0;
    edgecount = 0;
}

// The unique edges of all polygons in order of first appearance, and the
// start of every polygon. The edge list has at most one entry per polygon
// side, which bounds what is allocated.
void dxConvex::fillEdges() {
    if (polycap < planecount) {
        if (polystart) dFree(polystart, sizeof(unsigned int) * polycap);
        polystart = static_cast<unsigned int*>(dAlloc(sizeof(unsigned int) * planecount));
        polycap = planecount;
    }
    unsigned int sides = 0, at = 0;
    for (unsigned int i = 0; i < planecount; ++i) {
        polystart[i] = at;
        sides += polygons[at];
        at += polygons[at] + 1;
    }
    if (edgecap < sides) {
        if (edges) dFree(edges, sizeof(edge) * edgecap);
        edges = static_cast<edge*>(dAlloc(sizeof(edge) * sides));
        edgecap = sides;
    }
    edgecount = 0;
    for (unsigned int i = 0; i < planecount; ++i) {
        const unsigned int* poly = polygon(i);
        const unsigned int count = poly[0];
        for (unsigned int j = 0; j < count; ++j) {
            unsigned int a = poly[1 + j], b = poly[1 + (j + 1) % count];
            if (a > b) {
                const unsigned int t = a;
                a = b;
                b = t;
            }
            bool known = false;
            for (unsigned int k = 0; k < edgecount && !known; ++k)
                known = edges[k].first == a && edges[k].second == b;
            if (!known) edges[edgecount++] = edge{a, b};
        }
    }
}

void dxConvex::setArrays(const dReal* _planes, unsigned int _planecount, const dReal* _points,
                         unsigned int _pointcount, const unsigned int* _polygons) {
    planes = _planes;
    planecount = _planecount;
    points = _points;
    pointcount = _pointcount;
    polygons = _polygons;
    fillEdges();
}

// The box of the world positions of all vertices; a hull without vertices
// shrinks to its position.
void dxConvex::computeAABB() {
    const dReal* pos = final_posr->pos;
    if (pointcount == 0) {
        for (int k = 0; k < 3; ++k)
            aabb[2 * k] = aabb[2 * k + 1] = pos[k];
        return;
    }
    aabb[0] = aabb[2] = aabb[4] = dInfinity;
    aabb[1] = aabb[3] = aabb[5] = -dInfinity;
    dVector3 w;
    for (unsigned int i = 0; i < pointcount; ++i) {
        worldPoint(w, this, i);
        for (int k = 0; k < 3; ++k) {
            aabb[2 * k] = std::fmin(aabb[2 * k], w[k]);
            aabb[2 * k + 1] = std::fmax(aabb[2 * k + 1], w[k]);
        }
    }
}

dGeomID dCreateConvex(dSpaceID space, const dReal* planes, unsigned int planecount,
                      const dReal* points, unsigned int pointcount, const unsigned int* polygons) {
    // The constructor's checks, made before anything is allocated: every
    // polygon has at least three vertices, all of them existing points.
    ZARVO_UASSERT_IN(planes && points && polygons, "Bad argument(s)", "dxConvex");
    const unsigned int* poly = polygons;
    for (unsigned int i = 0; i < planecount; ++i) {
        bool valid = poly[0] > 2;
        for (unsigned int j = 0; j < poly[0]; ++j)
            valid = valid && poly[1 + j] < pointcount;
        ZARVO_UASSERT_IN(valid, "Bad argument(s)", "dxConvex");
        poly += poly[0] + 1;
    }
    checkSpaceToJoin(space);
    return new dxConvex(space, planes, planecount, points, pointcount, polygons);
}

namespace {
// Every polygon has at least three vertices, all of them existing points.
bool polygonsValid(unsigned int planecount, unsigned int pointcount,
                   const unsigned int* polygons) {
    unsigned int at = 0;
    for (unsigned int i = 0; i < planecount; ++i) {
        const unsigned int count = polygons[at];
        if (count <= 2) return false;
        for (unsigned int j = 0; j < count; ++j)
            if (polygons[at + 1 + j] >= pointcount) return false;
        at += count + 1;
    }
    return true;
}
} // namespace

void dGeomSetConvex(dGeomID g, const dReal* planes, unsigned int planecount, const dReal* points,
                    unsigned int pointcount, const unsigned int* polygons) {
    ZARVO_UASSERT(g && g->type == dConvexClass, "argument not a convex shape");
    ZARVO_ARG(planes != nullptr && points != nullptr && polygons != nullptr);
    ZARVO_ARG(polygonsValid(planecount, pointcount, polygons));
    static_cast<dxConvex*>(g)->setArrays(planes, planecount, points, pointcount, polygons);
    dGeomMoved(g);
}

// ---------------------------------------------------------------------------
// Colliders

// Every vertex on or below the plane, in vertex order. A hull that lies wholly
// on one side of the plane gives no contact.
int dCollideConvexPlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dConvexClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxConvex* cvx = static_cast<const dxConvex*>(o1);
    const dReal* plane = static_cast<const dxPlane*>(o2)->p;
    const int maxc = flags & NUMC_MASK;
    if (cvx->pointcount == 0) return 0;
    bool above = false, below = false;
    int count = 0;
    dVector3 w;
    for (unsigned int i = 0; i < cvx->pointcount; ++i) {
        worldPoint(w, cvx, i);
        const dReal s = dot3(plane, w) - plane[3];
        if (s >= 0) above = true;
        if (s <= 0) {
            below = true;
            if (count < maxc) {
                dContactGeom* c = SAFECONTACT(flags, contact, count, skip);
                copy3(c->pos, w);
                copy3(c->normal, plane);
                c->depth = -s;
                finishContact(c, o1, o2);
                ++count;
            }
        }
        if (count == maxc && above && below) break;
    }
    return (above && below) ? count : 0;
}

// Outside the hull the contact is at the closest point of the hull's surface;
// with the centre inside, the sphere is pushed out through the nearest face.
int dCollideSphereConvex(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dSphereClass);
    ZARVO_IASSERT(o2->type == dConvexClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dReal r = static_cast<const dxSphere*>(o1)->radius;
    const dReal* c = o1->final_posr->pos;
    const dxConvex* cvx = static_cast<const dxConvex*>(o2);
    // A hull without faces has no inside and no surface.
    if (cvx->planecount == 0) return 0;

    bool sphereinside = true;
    dReal closestdist = dInfinity;
    unsigned int closestplane = 0;
    // The nearest surface point found so far while the centre is outside.
    dReal bestL = dInfinity;
    dVector3 bestNormal = {0, 0, 0, 0}, bestOut = {0, 0, 0, 0}, n, out = {0, 0, 0, 0};
    for (unsigned int i = 0; i < cvx->planecount; ++i) {
        const dReal d = worldPlane(n, cvx, i);
        const dReal dist = dot3(n, c) - d;
        if (dist > 0) {
            sphereinside = false;
            // The whole hull lies behind this plane, farther than r.
            if (dist >= r) return 0;
            if (IsPointInPolygon(c, cvx, i, n, out)) {
                if (dist < bestL) {
                    bestL = dist;
                    copy3(bestNormal, n);
                    copy3(bestOut, c);
                    addScaled3(bestOut, n, -dist);
                }
            } else {
                const dReal L = distance3(c, out);
                if (L < bestL) {
                    bestL = L;
                    sub3(bestNormal, c, out);
                    scale3(bestNormal, 1 / L);
                    copy3(bestOut, out);
                }
            }
        } else if (sphereinside && std::fabs(dist) < closestdist) {
            closestdist = std::fabs(dist);
            closestplane = i;
        }
    }
    dContactGeom* ct = SAFECONTACT(flags, contact, 0, skip);
    if (!sphereinside) {
        if (!(bestL < r)) return 0;
        copy3(ct->normal, bestNormal);
        copy3(ct->pos, c);
        addScaled3(ct->pos, bestNormal, -r);
        ct->depth = r - bestL;
    } else {
        worldPlane(ct->normal, cvx, closestplane);
        copy3(ct->pos, c);
        ct->depth = closestdist + r;
    }
    finishContact(ct, o1, o2);
    return 1;
}

// No contacts are generated between hulls and boxes.
int dCollideConvexBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    (void)contact;
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dConvexClass);
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    return 0;
}

// No contacts are generated between hulls and capsules.
int dCollideConvexCapsule(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    (void)contact;
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dConvexClass);
    ZARVO_IASSERT(o2->type == dCapsuleClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    return 0;
}

int dCollideConvexConvex(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dConvexClass);
    ZARVO_IASSERT(o2->type == dConvexClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    return TestConvexIntersection(static_cast<dxConvex*>(o1), static_cast<dxConvex*>(o2), flags,
                                  contact, skip);
}

// The nearest entry point within the ray's length, normal facing the ray; from
// inside the hull, the nearest exit point with an inward normal.
int dCollideRayConvex(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dConvexClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    dxRay* ray = static_cast<dxRay*>(o1);
    const dxConvex* cvx = static_cast<const dxConvex*>(o2);
    const dReal* s = ray->start();
    dVector3 u;
    ray->direction(u);
    const dReal length = ray->length;

    dContactGeom* ct = SAFECONTACT(flags, contact, 0, skip);
    finishContact(ct, o1, o2);
    ct->depth = dInfinity;

    // The start counts as outside when it lies on or outside any face plane.
    dVector3 n, q, nj;
    dReal nsign = -1;
    for (unsigned int i = 0; i < cvx->planecount && nsign < 0; ++i) {
        const dReal d = worldPlane(n, cvx, i);
        if (dot3(n, s) - d >= 0) nsign = 1;
    }

    dReal best = dInfinity;
    for (unsigned int i = 0; i < cvx->planecount; ++i) {
        const dReal d = worldPlane(n, cvx, i);
        const dReal beta = dot3(n, u) * nsign;
        // Only planes the ray enters (from outside) or leaves (from inside).
        if (!(beta < -kEpsilon)) continue;
        // Distance along the ray to the plane.
        const dReal alpha = (dot3(n, s) - d) * nsign / -beta;
        if (!(alpha >= 0 && alpha <= length && alpha < best)) continue;
        copy3(q, s);
        addScaled3(q, u, alpha);
        bool onHull = true;
        for (unsigned int j = 0; j < cvx->planecount && onHull; ++j) {
            if (j == i) continue;
            const dReal dj = worldPlane(nj, cvx, j);
            onHull = dot3(nj, q) - dj <= kEpsilon;
        }
        if (!onHull) continue;
        copy3(ct->pos, q);
        scaled3(ct->normal, n, nsign);
        ct->depth = alpha;
        best = alpha;
        if (flags & CONTACTS_UNIMPORTANT) break;
    }
    return best <= length ? 1 : 0;
}
