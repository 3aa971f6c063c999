// The flat-ended cylinder geom and its colliders against spheres and planes,
// and the ray-cylinder collider. (Cylinder against box has a file of its own.)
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

dxCylinder::dxCylinder(dSpaceID space, dReal r, dReal length) : dxGeom(space, 1) {
    ZARVO_ARG(r >= 0 && length >= 0);
    type = dCylinderClass;
    radius = r;
    lz = length;
    updateZeroSizedFlag(r == 0 || length == 0);
}

// The box around the square prism that holds the cylinder: along world axis
// k, the radius times the k components of the two cross-section axes, plus
// half the length times the axis's.
void dxCylinder::computeAABB() {
    const dReal* R = final_posr->R;
    const dReal* pos = final_posr->pos;
    for (int k = 0; k < 3; ++k) {
        const dReal ext = std::fabs(radius * R[4 * k]) + std::fabs(radius * R[4 * k + 1]) +
                          dReal(0.5) * std::fabs(lz * R[4 * k + 2]);
        aabb[2 * k] = pos[k] - ext;
        aabb[2 * k + 1] = pos[k] + ext;
    }
}

dGeomID dCreateCylinder(dSpaceID space, dReal radius, dReal length) {
    ZARVO_UASSERT_IN(radius >= 0 && length >= 0, "Bad argument(s)", "dxCylinder");
    checkSpaceToJoin(space);
    return new dxCylinder(space, radius, length);
}

void dGeomCylinderSetParams(dGeomID g, dReal radius, dReal length) {
    ZARVO_UASSERT(g && g->type == dCylinderClass, "argument not a ccylinder");
    ZARVO_ARG(radius >= 0 && length >= 0);
    dxCylinder* c = static_cast<dxCylinder*>(g);
    c->radius = radius;
    c->lz = length;
    c->updateZeroSizedFlag(radius == 0 || length == 0);
    dGeomMoved(g);
}

void dGeomCylinderGetParams(dGeomID g, dReal* radius, dReal* length) {
    ZARVO_UASSERT(g && g->type == dCylinderClass, "argument not a ccylinder");
    ZARVO_ARG(radius && length);
    const dxCylinder* c = static_cast<const dxCylinder*>(g);
    *radius = c->radius;
    *length = c->lz;
}

// ---------------------------------------------------------------------------
// Colliders

namespace {

inline void axisOf(dVector3 a, const dxGeom* g) {
    const dReal* R = g->final_posr->R;
    set3(a, R[2], R[6], R[10]);
    a[3] = 0;
}

inline void pointOnAxis(dVector3 out, const dReal* pos, const dReal* axis, dReal t) {
    for (int i = 0; i < 3; ++i)
        out[i] = pos[i] + t * axis[i];
}

} // namespace

// The sphere's deepest contact with the cylinder, by the region of its
// centre: beyond a rim (the rim point), over a cap (straight along the axis)
// or beside the curved side (straight toward the axis).
int dCollideCylinderSphere(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT_TEXT(o1->type == dCylinderClass, "Cylinder->type == dCylinderClass");
    ZARVO_IASSERT_TEXT(o2->type == dSphereClass, "Sphere->type == dSphereClass");
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCylinder* cyl = static_cast<const dxCylinder*>(o1);
    const dReal* pos = o1->final_posr->pos;
    const dReal* S = o2->final_posr->pos;
    const dReal rs = static_cast<const dxSphere*>(o2)->radius;
    const dReal r = cyl->radius;
    const dReal L = cyl->lz;
    const dReal h = dReal(0.5) * L;
    dVector3 axis, G1, d, q;
    axisOf(axis, o1);

    // t: the centre's height above the bottom cap; q: from the centre to the
    // axis, s its length.
    pointOnAxis(G1, pos, axis, -h);
    sub3(d, S, G1);
    const dReal t = dot3(d, axis);
    if (t < -rs || t > rs + L) return 0;
    for (int i = 0; i < 3; ++i)
        q[i] = G1[i] + t * axis[i] - S[i];
    const dReal s = length3(q);
    if (s > r + rs) return 0;

    dReal depth;
    if (s > r && (t <= 0 || t > L)) {
        // Beyond a rim: the nearest point is on the rim, toward the sphere.
        const dReal dt = (t <= 0) ? t : t - L;
        depth = rs - std::sqrt((s - r) * (s - r) + dt * dt);
        if (depth < 0) return 0;
        dVector3 capCentre;
        if (t <= 0)
            copy3(capCentre, G1);
        else
            pointOnAxis(capCentre, pos, axis, h);
        for (int i = 0; i < 3; ++i)
            contact->pos[i] = capCentre[i] - r * q[i] / s;
        const dReal dist = rs - depth;
        for (int i = 0; i < 3; ++i)
            contact->normal[i] = (contact->pos[i] - S[i]) / dist;
    } else if (t < r - s || L - t < r - s) {
        // Nearer a cap than the side (only possible over the cap disc).
        if (t > dReal(0.5) * L) {
            depth = rs + L - t;
            if (depth < 0) return 0;
            for (int i = 0; i < 3; ++i) {
                contact->pos[i] = S[i] - rs * axis[i];
                contact->normal[i] = -axis[i];
            }
        } else {
            depth = rs + t;
            if (depth < 0) return 0;
            for (int i = 0; i < 3; ++i) {
                contact->pos[i] = S[i] + rs * axis[i];
                contact->normal[i] = axis[i];
            }
        }
    } else {
        // Beside the curved side: straight toward the axis.
        depth = r + rs - s;
        if (depth < 0) return 0;
        dVector3 n;
        if (s > 0) {
            scaled3(n, q, 1 / s);
        } else {
            // The centre on the axis itself: every direction across the axis
            // is as deep; take one.
            dVector3 other;
            dPlaneSpace(axis, n, other);
        }
        copy3(contact->normal, n);
        if (s <= rs + dReal(1e-7))
            add3(contact->pos, S, q); // the sphere holds the axis point
        else
            for (int i = 0; i < 3; ++i)
                contact->pos[i] = S[i] + rs * n[i];
    }
    contact->depth = depth;
    finishContact(contact, o1, o2);
    return 1;
}

// The deepest rim points: for a tilted cylinder one on each cap, in the
// direction across the axis that points most into the plane; for an upright
// one, four points spread around the lower rim.
int dCollideCylinderPlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT_TEXT(o1->type == dCylinderClass, "Cylinder->type == dCylinderClass");
    ZARVO_IASSERT_TEXT(o2->type == dPlaneClass, "Plane->type == dPlaneClass");
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    const dxCylinder* cyl = static_cast<const dxCylinder*>(o1);
    const dReal* n = static_cast<const dxPlane*>(o2)->p;
    const dReal dPlane = n[3];
    const dReal* pos = o1->final_posr->pos;
    const dReal r = cyl->radius;
    const dReal h = dReal(0.5) * cyl->lz;
    const int maxc = flags & NUMC_MASK;
    dVector3 axis, G1, G2;
    axisOf(axis, o1);
    pointOnAxis(G1, pos, axis, h);
    pointOnAxis(G2, pos, axis, -h);

    const dReal t = dot3(n, axis);
    const dReal e = (t >= 0) ? t - 1 : t + 1;
    int count = 0;
    auto emit = [&](const dReal* p, dReal depth) {
        dContactGeom* c = SAFECONTACT(flags, contact, count, skip);
        copy3(c->pos, p);
        copy3(c->normal, n);
        c->depth = depth;
        finishContact(c, o1, o2);
        ++count;
    };

    if (std::fabs(e) >= dReal(1e-7)) {
        dVector3 u, p;
        for (int i = 0; i < 3; ++i)
            u[i] = t * axis[i] - n[i];
        scale3(u, r / length3(u));
        add3(p, G2, u);
        dReal depth = dPlane - dot3(n, p);
        if (depth >= 0) {
            emit(p, depth);
            if (maxc == 1) return count;
        }
        add3(p, G1, u);
        depth = dPlane - dot3(n, p);
        if (depth >= 0) emit(p, depth);
        return count;
    }

    // Upright: the lower cap lies flat on the plane.
    const dReal depth1 = dPlane - dot3(n, G1);
    const dReal depth2 = dPlane - dot3(n, G2);
    const dReal* centre = (depth1 > depth2) ? G1 : G2;
    if (std::fmax(depth1, depth2) < 0) return 0;
    dVector3 V1, A, B;
    copy3(V1, axis);
    if (std::fabs(axis[0]) >= dReal(1e-7))
        V1[1] += 1;
    else
        V1[0] += 1;
    cross3(A, V1, axis);
    scale3(A, r / length3(A));
    cross3(B, A, axis);
    const dReal signs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}}; // (A, B) weights
    for (int k = 0; k < 4 && count < maxc; ++k) {
        dVector3 p;
        for (int i = 0; i < 3; ++i)
            p[i] = centre[i] + signs[k][0] * A[i] + signs[k][1] * B[i];
        const dReal depth = dPlane - dot3(n, p);
        if (depth > 0) emit(p, depth);
    }
    return count;
}

// The ray against the solid cylinder: the ray is inside it where it is both
// between the cap planes (a slab along the axis) and within the radius of
// the axis (a quadratic in the ray parameter). The first point of that
// interval is the hit; from inside, the last. The normal faces back toward
// the start: the outward normal where the ray enters, the inward one where it
// leaves.
int dCollideRayCylinder(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dRayClass);
    ZARVO_IASSERT(o2->type == dCylinderClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    dxRay* ray = static_cast<dxRay*>(o1);
    const dxCylinder* cyl = static_cast<const dxCylinder*>(o2);
    const dReal* pos = o2->final_posr->pos;
    const dReal* start = ray->start();
    const dReal r = cyl->radius;
    const dReal half = dReal(0.5) * cyl->lz;
    dVector3 axis, dir, rs, q, rr;
    axisOf(axis, o2);
    ray->direction(dir);

    sub3(rs, start, pos);
    const dReal d0 = dot3(axis, rs);
    const dReal uv = dot3(axis, dir);

    // The slab between the cap planes.
    dReal slo = -dInfinity, shi = dInfinity;
    if (uv != 0) {
        const dReal ta = (-half - d0) / uv, tb = (half - d0) / uv;
        slo = ta < tb ? ta : tb;
        shi = ta < tb ? tb : ta;
    } else if (d0 < -half || d0 > half) {
        return 0;
    }

    // Within the radius: |q + t rr|² <= r², q from the start to the axis and
    // rr the direction's part across the axis (negated).
    for (int i = 0; i < 3; ++i) {
        q[i] = d0 * axis[i] - rs[i];
        rr[i] = uv * axis[i] - dir[i];
    }
    const dReal A = dot3(rr, rr);
    const dReal B = 2 * dot3(q, rr);
    const dReal G = dot3(q, q) - r * r;
    dReal clo = -dInfinity, chi = dInfinity;
    if (A > 0) {
        const dReal disc = B * B - 4 * A * G;
        if (disc < 0) return 0;
        // The roots without cancellation.
        const dReal k = dReal(-0.5) * (B + std::copysign(std::sqrt(disc), B));
        if (k != 0) {
            const dReal t1 = k / A, t2 = G / k;
            clo = t1 < t2 ? t1 : t2;
            chi = t1 < t2 ? t2 : t1;
        } else {
            clo = chi = 0;
        }
    } else if (G > 0) {
        return 0; // parallel to the axis and beyond the radius
    }

    const bool enterByCap = slo > clo;
    const bool leaveByCap = shi < chi;
    const dReal lo = enterByCap ? slo : clo;
    const dReal hi = leaveByCap ? shi : chi;
    if (lo > hi) return 0;
    dReal alpha;
    bool cap;
    if (lo >= 0) {
        alpha = lo;
        cap = enterByCap;
    } else if (hi >= 0) {
        alpha = hi;
        cap = leaveByCap;
    } else {
        return 0;
    }
    if (alpha > ray->length) return 0;

    pointOnAxis(contact->pos, start, dir, alpha);
    if (cap) {
        // Entering through a cap the ray runs against its outward normal;
        // leaving through one, along it: either way the normal faces the ray.
        scaled3(contact->normal, axis, uv < 0 ? dReal(1) : dReal(-1));
    } else {
        dVector3 c, n;
        sub3(n, contact->pos, pos);
        pointOnAxis(c, pos, axis, dot3(axis, n));
        sub3(n, contact->pos, c);
        const dReal nl = length3(n);
        const dReal nsign = (lo >= 0) ? dReal(1) : dReal(-1);
        if (nl > 0)
            scaled3(contact->normal, n, nsign / nl);
        else
            scaled3(contact->normal, dir, -1);
    }
    contact->depth = alpha;
    finishContact(contact, o1, o2);
    return 1;
}
