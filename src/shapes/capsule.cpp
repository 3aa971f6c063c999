// The capsule geom and its colliders against spheres, boxes, capsules and
// planes, and the ray-capsule collider. A capsule is the set of points within
// its radius of a segment, so most of its contacts are sphere contacts placed
// at the closest points of that segment.
#include <cmath>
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

dxCapsule::dxCapsule(dSpaceID space, dReal r, dReal length) : dxGeom(space, 1) {
    ZARVO_ARG(r >= 0 && length >= 0);
    type = dCapsuleClass;
    radius = r;
    lz = length;
    updateZeroSizedFlag(r == 0);
}

// Along world axis k the segment reaches half its length times the axis's k
// component, and the caps add the radius.
void dxCapsule::computeAABB() {
    const dReal* R = final_posr->R;
    const dReal* pos = final_posr->pos;
    for (int k = 0; k < 3; ++k) {
        const dReal ext = radius + dReal(0.5) * std::fabs(lz * R[4 * k + 2]);
        aabb[2 * k] = pos[k] - ext;
        aabb[2 * k + 1] = pos[k] + ext;
    }
}

dGeomID dCreateCapsule(dSpaceID space, dReal radius, dReal length) {
    ZARVO_UASSERT_IN(radius >= 0 && length >= 0, "Bad argument(s)", "dxCapsule");
    checkSpaceToJoin(space);
    return new dxCapsule(space, radius, length);
}

void dGeomCapsuleSetParams(dGeomID g, dReal radius, dReal length) {
    ZARVO_UASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder");
    ZARVO_ARG(radius >= 0 && length >= 0);
    dxCapsule* c = static_cast<dxCapsule*>(g);
    c->radius = radius;
    c->lz = length;
    c->updateZeroSizedFlag(radius == 0);
    dGeomMoved(g);
}

void dGeomCapsuleGetParams(dGeomID g, dReal* radius, dReal* length) {
    ZARVO_UASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder");
    ZARVO_ARG(radius && length);
    const dxCapsule* c = static_cast<const dxCapsule*>(g);
    *radius = c->radius;
    *length = c->lz;
}

dReal dGeomCapsulePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder");
    g->recomputePosr();
    const dxCapsule* c = static_cast<const dxCapsule*>(g);
    const dReal* pos = g->final_posr->pos;
    const dReal* R = g->final_posr->R;
    const dVector3 p = {x, y, z, 0};
    dVector3 d, q;
    sub3(d, p, pos);
    const dReal half = dReal(0.5) * c->lz;
    dReal beta = dot3s(d, 1, R + 2, 4);
    if (beta < -half) beta = -half;
    if (beta > half) beta = half;
    for (int i = 0; i < 3; ++i)
        q[i] = pos[i] + beta * R[4 * i + 2];
    return c->radius - distance3(p, q);
}

// ---------------------------------------------------------------------------
// Colliders

namespace {

inline void axisOf(dVector3 a, const dxGeom* g) {
    const dReal* R = g->final_posr->R;
    set3(a, R[2], R[6], R[10]);
    a[3] = 0;
}

// The point `t` along the axis from the centre.
inline void pointOnAxis(dVector3 out, const dReal* pos, const dReal* axis, dReal t) {
    for (int i = 0; i < 3; ++i)
        out[i] = pos[i] + t * axis[i];
}

// dCollideSpheres for spheres centred on capsule segments. When the two
// centres coincide the line of centres says nothing, and the generic choice
// of +x could run along a segment, where it separates nothing; push the
// shapes apart across their axes instead (both axes when they cross, else
// any direction perpendicular to the first).
int segmentSpheres(const dVector3 p1, dReal r1, const dVector3 p2, dReal r2, const dVector3 axis1,
                   const dVector3* axis2, dContactGeom* c) {
    if (!dCollideSpheres(p1, r1, p2, r2, c)) return 0;
    if (p1[0] == p2[0] && p1[1] == p2[1] && p1[2] == p2[2]) {
        dVector3 n = {0, 0, 0, 0};
        if (axis2) cross3(n, axis1, *axis2);
        const dReal l = length3(n);
        if (l > dReal(1e-9)) {
            scaled3(c->normal, n, 1 / l);
        } else {
            dVector3 p, q;
            dPlaneSpace(axis1, p, q);
            copy3(c->normal, p);
        }
    }
    return 1;
}

} // namespace

int dCollideCapsuleSphere(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dCapsuleClass);
    ZARVO_IASSERT(o2->type == dSphereClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCapsule* cap = static_cast<const dxCapsule*>(o1);
    const dxSphere* sphere = static_cast<const dxSphere*>(o2);
    const dReal* pos = o1->final_posr->pos;
    const dReal* centre = o2->final_posr->pos;
    dVector3 axis, d, p;
    axisOf(axis, o1);
    sub3(d, centre, pos);
    const dReal half = dReal(0.5) * cap->lz;
    dReal alpha = dot3(axis, d);
    if (alpha > half) alpha = half;
    if (alpha < -half) alpha = -half;
    pointOnAxis(p, pos, axis, alpha);
    if (!segmentSpheres(p, cap->radius, centre, sphere->radius, axis, nullptr, contact)) return 0;
    finishContact(contact, o1, o2);
    return 1;
}

namespace {

// The penetration of a capsule whose segment reaches into a box. The
// separating axes of a segment and a box are the box's face normals and the
// crosses of the segment with the box's edges; along each, the capsule's
// radius adds to the overlap, and the least overlap is the depth. The normal
// points from the box toward the capsule.
void capsuleIntoBox(const dVector3 cpos, const dVector3 axis, dReal half, dReal radius,
                    const dVector3 bpos, const dMatrix3 bR, const dVector3 side, dVector3 normal,
                    dReal* depth) {
    dVector3 diff, col[3];
    sub3(diff, cpos, bpos);
    for (int i = 0; i < 3; ++i) {
        set3(col[i], bR[i], bR[4 + i], bR[8 + i]);
        col[i][3] = 0;
    }
    dReal best = dInfinity;
    auto test = [&](const dReal* n) {
        dReal rb = 0;
        for (int j = 0; j < 3; ++j)
            rb += dReal(0.5) * side[j] * std::fabs(dot3(col[j], n));
        const dReal c = dot3(diff, n);
        const dReal overlap = rb + half * std::fabs(dot3(axis, n)) + radius - std::fabs(c);
        if (overlap < best) {
            best = overlap;
            scaled3(normal, n, c >= 0 ? dReal(1) : dReal(-1));
        }
    };
    for (int i = 0; i < 3; ++i)
        test(col[i]);
    for (int i = 0; i < 3; ++i) {
        dVector3 n;
        cross3(n, axis, col[i]);
        const dReal l = length3(n);
        if (l > dReal(1e-6)) {
            scale3(n, 1 / l);
            test(n);
        }
    }
    *depth = best;
}

} // namespace

int dCollideCapsuleBox(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dCapsuleClass);
    ZARVO_IASSERT(o2->type == dBoxClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCapsule* cap = static_cast<const dxCapsule*>(o1);
    const dxBox* box = static_cast<const dxBox*>(o2);
    const dReal* pos = o1->final_posr->pos;
    const dReal* bpos = o2->final_posr->pos;
    const dReal* bR = o2->final_posr->R;
    dVector3 axis, p1, p2, pl, pb;
    axisOf(axis, o1);
    const dReal half = dReal(0.5) * cap->lz;
    pointOnAxis(p1, pos, axis, half);
    pointOnAxis(p2, pos, axis, -half);
    dClosestLineBoxPoints(p1, p2, bpos, bR, box->side, pl, pb);

    // While the segment stays outside the box, the contact is that of the
    // sphere at the segment's closest point against the box's closest point.
    // Once the segment reaches the box the two points agree and carry no
    // direction, so the depth comes from the box's separating axes.
    const dReal scale = cap->lz + cap->radius + box->side[0] + box->side[1] + box->side[2];
    if (distance3(pl, pb) > dReal(1e-12) * scale) {
        if (!dCollideSpheres(pl, cap->radius, pb, 0, contact)) return 0;
    } else {
        capsuleIntoBox(pos, axis, half, cap->radius, bpos, bR, box->side, contact->normal,
                       &contact->depth);
        copy3(contact->pos, pl);
    }
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideCapsuleCapsule(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dCapsuleClass);
    ZARVO_IASSERT(o2->type == dCapsuleClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCapsule* cap1 = static_cast<const dxCapsule*>(o1);
    const dxCapsule* cap2 = static_cast<const dxCapsule*>(o2);
    const dReal* pos1 = o1->final_posr->pos;
    const dReal* pos2 = o2->final_posr->pos;
    dVector3 a1, a2;
    axisOf(a1, o1);
    axisOf(a2, o2);
    const dReal lz1 = dReal(0.5) * cap1->lz;
    const dReal lz2 = dReal(0.5) * cap2->lz;
    const dReal r1 = cap1->radius, r2 = cap2->radius;

    dReal a1a2 = dot3(a1, a2);
    const dReal det = 1 - a1a2 * a1a2;
    if (det < dReal(1e-5)) {
        // Nearly parallel: where the segments overlap along the axis, the
        // closest pairs form a whole range; its ends give a stable pair of
        // contacts (its middle when only one fits).
        if (a1a2 < 0) {
            negate3(a2);
            a1a2 = -a1a2;
        }
        dVector3 q;
        sub3(q, pos1, pos2);
        const dReal k = dot3(a1, q);
        const dReal lo = std::fmax(-lz1, -lz2 - k);
        const dReal hi = std::fmin(lz1, lz2 - k);
        if (lo <= hi) {
            dVector3 s1, s2;
            if ((flags & NUMC_MASK) >= 2 && lo < hi) {
                pointOnAxis(s1, pos1, a1, lo);
                pointOnAxis(s2, pos2, a2, lo + k);
                if (segmentSpheres(s1, r1, s2, r2, a1, nullptr, contact)) {
                    dContactGeom* c2 = SAFECONTACT(flags, contact, 1, skip);
                    pointOnAxis(s1, pos1, a1, hi);
                    pointOnAxis(s2, pos2, a2, hi + k);
                    if (segmentSpheres(s1, r1, s2, r2, a1, nullptr, c2)) {
                        finishContact(contact, o1, o2);
                        finishContact(c2, o1, o2);
                        return 2;
                    }
                }
            }
            const dReal m = dReal(0.5) * (lo + hi);
            pointOnAxis(s1, pos1, a1, m);
            pointOnAxis(s2, pos2, a2, m + k);
            if (!segmentSpheres(s1, r1, s2, r2, a1, nullptr, contact)) return 0;
            finishContact(contact, o1, o2);
            return 1;
        }
    }

    // The spheres at the closest points of the two segments.
    dVector3 e1, e2, f1, f2, cp1, cp2;
    pointOnAxis(e1, pos1, a1, lz1);
    pointOnAxis(e2, pos1, a1, -lz1);
    pointOnAxis(f1, pos2, a2, lz2);
    pointOnAxis(f2, pos2, a2, -lz2);
    dClosestLineSegmentPoints(e1, e2, f1, f2, cp1, cp2);
    if (!segmentSpheres(cp1, r1, cp2, r2, a1, &a2, contact)) return 0;
    finishContact(contact, o1, o2);
    return 1;
}

int dCollideCapsulePlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dCapsuleClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCapsule* cap = static_cast<const dxCapsule*>(o1);
    const dReal* plane = static_cast<const dxPlane*>(o2)->p;
    const dReal* pos = o1->final_posr->pos;
    dVector3 axis, p;
    axisOf(axis, o1);
    const dReal half = dReal(0.5) * cap->lz;
    const dReal r = cap->radius;

    // The end of the segment nearer the plane's inside first.
    const dReal sign = dot3(axis, plane) > 0 ? dReal(-1) : dReal(1);
    pointOnAxis(p, pos, axis, sign * half);
    const dReal depth = plane[3] - dot3(plane, p) + r;
    if (depth < 0) return 0;
    for (int i = 0; i < 3; ++i) {
        contact->pos[i] = p[i] - r * plane[i];
        contact->normal[i] = plane[i];
    }
    contact->depth = depth;
    finishContact(contact, o1, o2);
    if ((flags & NUMC_MASK) < 2) return 1;

    pointOnAxis(p, pos, axis, -sign * half);
    const dReal depth2 = plane[3] - dot3(plane, p) + r;
    if (depth2 < 0) return 1;
    dContactGeom* c = SAFECONTACT(flags, contact, 1, skip);
    for (int i = 0; i < 3; ++i) {
        c->pos[i] = p[i] - r * plane[i];
        c->normal[i] = plane[i];
    }
    c->depth = depth2;
    finishContact(c, o1, o2);
    return 2;
}

// The ray's first crossing of the capsule surface, or its exit through the
// surface when it starts inside (the normal then points inward, back toward
// the start). The cylindrical part is a quadratic in the ray parameter; a
// crossing beyond the segment's ends belongs to the cap sphere on that side.
int dCollideRayCapsule(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dCapsuleClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    dxRay* ray = static_cast<dxRay*>(o1);
    const dxCapsule* cap = static_cast<const dxCapsule*>(o2);
    const dReal* pos = o2->final_posr->pos;
    const dReal* start = ray->start();
    const dReal r = cap->radius;
    const dReal lz2 = dReal(0.5) * cap->lz;
    dVector3 axis, dir, cs, q;
    axisOf(axis, o2);
    ray->direction(dir);

    // q runs from the start to the axis; G < 0 when the start lies inside
    // the infinite cylinder.
    sub3(cs, start, pos);
    dReal k = dot3(axis, cs);
    for (int i = 0; i < 3; ++i)
        q[i] = k * axis[i] - cs[i];
    const dReal G = dot3(q, q) - r * r;

    bool inside = false;
    if (G < 0) {
        if (k < -lz2) k = -lz2;
        if (k > lz2) k = lz2;
        dVector3 c;
        pointOnAxis(c, pos, axis, k);
        dVector3 d;
        sub3(d, start, c);
        inside = dot3(d, d) < r * r;
    }

    dReal capAt;
    if (!inside && G < 0) {
        // Beyond an end but within the infinite cylinder: the ray must pass
        // that end's cap before it could reach anything else.
        capAt = (k < 0) ? -lz2 : lz2;
    } else {
        const dReal uv = dot3(axis, dir);
        dVector3 rr;
        for (int i = 0; i < 3; ++i)
            rr[i] = uv * axis[i] - dir[i];
        const dReal A = dot3(rr, rr);
        const dReal B = 2 * dot3(q, rr);
        const dReal D = B * B - 4 * A * G;
        if (A == 0 || D < 0) {
            // Parallel to the axis, or missing the infinite cylinder: only a
            // ray inside can hit anything, leaving through the cap ahead.
            if (!inside) return 0;
            capAt = (uv < 0) ? -lz2 : lz2;
        } else {
            const dReal s = std::sqrt(D);
            dReal alpha = (-B - s) / (2 * A);
            if (alpha < 0) {
                alpha = (s - B) / (2 * A);
                if (alpha < 0) return 0;
            }
            // From outside, the cylinder is met before either cap, so a
            // crossing beyond the ray's end means a miss. From inside the ray
            // may still leave through a cap before that crossing.
            if (alpha > ray->length && !inside) return 0;
            dVector3 hit;
            pointOnAxis(hit, start, dir, alpha);
            dVector3 d;
            sub3(d, hit, pos);
            const dReal kk = dot3(axis, d);
            if (kk >= -lz2 && kk <= lz2) {
                if (alpha > ray->length) return 0;
                dVector3 n, c;
                pointOnAxis(c, pos, axis, kk);
                sub3(n, hit, c);
                const dReal nl = length3(n);
                const dReal nsign = inside ? dReal(-1) : dReal(1);
                if (nl > 0)
                    scaled3(contact->normal, n, nsign / nl);
                else
                    scaled3(contact->normal, dir, -1);
                copy3(contact->pos, hit);
                contact->depth = alpha;
                finishContact(contact, o1, o2);
                return 1;
            }
            capAt = (kk < 0) ? -lz2 : lz2;
        }
    }

    dVector3 centre;
    pointOnAxis(centre, pos, axis, capAt);
    if (!ray_sphere_helper(ray, centre, r, contact, inside ? 1 : 0)) return 0;
    finishContact(contact, o1, o2);
    return 1;
}
