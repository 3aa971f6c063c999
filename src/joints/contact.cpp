// Contact joint.
//
// n is the contact normal (pushing body 1 out of body 2), r1 = x - p1 and
// r2 = x - p2 the lever arms of the contact point x. Every row measures the
// relative velocity of the two surfaces at x along one direction d:
//     J1l = d, J1a = r1 x d, J2l = -d, J2a = -(r2 x d).
// Row 0 (d = n): non-penetration. lambda >= 0 (the surfaces only push), and
//     c0 = min(max_vel, k * max(depth - surface_layer, 0) + motionN),
// k = fps * erp, so penetration deeper than the world's surface layer is
// removed at a bounded speed; with restitution, c0 is raised to
// -bounce * (approach velocity) when the approach is fast enough.
// Rows 1..2 (d = t1, t2 spanning the tangent plane): friction, each with
// |lambda| <= mu, either as a constant force (the default) or as mu times
// the normal force (the pyramid approximation, through the friction link to
// row 0). Surface motion sets the target tangential velocity, slip softens
// the row through its CFM (velocity = slip * force).
#include "joints/contact.h"

#include <cstddef>

#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

// Hosts fill these records field by field in their own code: pin the layout.
static_assert(offsetof(dSurfaceParameters, mu) == 8 && sizeof(dSurfaceParameters) == 96,
              "dSurfaceParameters layout");
static_assert(offsetof(dContact, geom) == 96 && offsetof(dContact, fdir1) == 192 &&
                  sizeof(dContact) == 224,
              "dContact layout");

namespace {
// Which friction directions take part: the first whenever mu > 0, the
// second whenever its own coefficient (mu2 with dContactMu2, else mu) is > 0.
inline bool hasFriction1(const dSurfaceParameters& s) {
    return s.mu > 0;
}
inline bool hasFriction2(const dSurfaceParameters& s) {
    return (s.mode & dContactMu2) ? s.mu2 > 0 : s.mu > 0;
}

// Writes one tangential or normal row: relative surface velocity along d.
inline void setContactRow(dxJoint::Info2* info, int row, const dReal* d, const dReal* c1,
                          const dReal* c2, bool twoBodies) {
    const int r = row * info->rowskip;
    dVector3 t;
    for (int k = 0; k < 3; ++k)
        info->J1l[r + k] = d[k];
    cross3(t, c1, d);
    for (int k = 0; k < 3; ++k)
        info->J1a[r + k] = t[k];
    if (twoBodies) {
        for (int k = 0; k < 3; ++k)
            info->J2l[r + k] = -d[k];
        cross3(t, c2, d);
        for (int k = 0; k < 3; ++k)
            info->J2a[r + k] = -t[k];
    } else {
        // Every value of the row is written, so that the iterative stepper
        // need not clear contact rows before they are filled.
        for (int k = 0; k < 3; ++k) {
            info->J2l[r + k] = 0;
            info->J2a[r + k] = 0;
        }
    }
}
} // namespace

void dxJointContact::getInfo1(Info1* info) {
    dSurfaceParameters& s = contact.surface;
    if (s.mu < 0) s.mu = 0;

    int nub;
    if (s.mode & dContactMu2) {
        if (s.mu2 < 0) s.mu2 = 0;
        nub = (s.mu == dInfinity ? 1 : 0) + (s.mu2 == dInfinity ? 1 : 0);
    } else {
        nub = s.mu == dInfinity ? 2 : 0;
    }
    info->m = 1 + (hasFriction1(s) ? 1 : 0) + (hasFriction2(s) ? 1 : 0);
    info->nub = nub;
    the_m = info->m;
}

void dxJointContact::getInfo2(Info2* info) {
    fillRows(info, world->contactp.min_depth, 1);
}

void dxJointContact::fillRows(Info2* info, dReal layer, dReal erpShare) {
    const dSurfaceParameters& s = contact.surface;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;
    const dxWorld* w = world;

    // Normal: toward body 1 as the caller attached it.
    dVector3 normal;
    copy3(normal, contact.geom.normal);
    if (flags & dJOINT_REVERSE) negate3(normal);

    dVector3 c1, c2 = {0, 0, 0, 0};
    sub3(c1, contact.geom.pos, b1->posr.pos);
    if (b2) sub3(c2, contact.geom.pos, b2->posr.pos);

    // ---- row 0: non-penetration ----
    setContactRow(info, 0, normal, c1, c2, b2 != nullptr);

    const dReal erp = ((s.mode & dContactSoftERP) ? s.soft_erp : info->erp) * erpShare;
    const dReal k = info->fps * erp;
    dReal depth = contact.geom.depth - layer;
    if (depth < 0) depth = 0;
    if (s.mode & dContactSoftCFM) info->cfm[0] = s.soft_cfm;
    const dReal motionN = (s.mode & dContactMotionN) ? s.motionN : 0;

    dReal c0 = k * depth + motionN;
    if (c0 > w->contactp.max_vel) c0 = w->contactp.max_vel;
    info->c[0] = c0;

    if (s.mode & dContactBounce) {
        // Separation speed of the surfaces now (row 0 times the velocities),
        // relative to the surface's own normal motion.
        dReal outgoing = dot3(info->J1l, b1->lvel) + dot3(info->J1a, b1->avel);
        if (b2) outgoing += dot3(info->J2l, b2->lvel) + dot3(info->J2a, b2->avel);
        outgoing -= motionN;
        if (s.bounce_vel >= 0 && -outgoing > s.bounce_vel) {
            const dReal newc = -s.bounce * outgoing + motionN;
            if (newc > info->c[0]) info->c[0] = newc;
        }
    }

    info->lo[0] = 0;
    info->hi[0] = dInfinity;

    if (the_m < 2) return;

    // ---- friction directions ----
    dVector3 t1, t2;
    if (s.mode & dContactFDir1) {
        copy3(t1, contact.fdir1);
        cross3(t2, normal, t1);
    } else {
        dPlaneSpace(normal, t1, t2);
    }

    // Rows follow in direction order; a direction without friction has no
    // row, so the second direction's row is row 1 when the first has none.
    int row = 1;
    if (hasFriction1(s)) {
        setContactRow(info, row, t1, c1, c2, b2 != nullptr);
        if (s.mode & dContactMotion1) info->c[row] = s.motion1;
        info->lo[row] = -s.mu;
        info->hi[row] = s.mu;
        if (s.mode & dContactApprox1_1) info->findex[row] = 0;
        if (s.mode & dContactSlip1) info->cfm[row] = s.slip1;
        ++row;
    }
    if (row < the_m) {
        const dReal mu2 = (s.mode & dContactMu2) ? s.mu2 : s.mu;
        setContactRow(info, row, t2, c1, c2, b2 != nullptr);
        if (s.mode & dContactMotion2) info->c[row] = s.motion2;
        info->lo[row] = -mu2;
        info->hi[row] = mu2;
        if (s.mode & dContactApprox1_2) info->findex[row] = 0;
        if (s.mode & dContactSlip2) info->cfm[row] = s.slip2;
    }
}

dJointID dJointCreateContact(dWorldID w, dJointGroupID group, const dContact* c) {
    ZARVO_ARG(w && c);
    dxJointContact* j = createJoint<dxJointContact>(w, group);
    j->contact = *c;
    return j;
}
