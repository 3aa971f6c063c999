// Piston joint.
//
// Body 1 carries the axis a1 = R1 axis1 and the anchor A1 = p1 + R1 anchor1;
// body 2 carries its copy of the axis, a2 = R2 axis2, and the anchor
// A2 = p2 + R2 anchor2. (p, q) span the plane normal to a1.
//
// Rows 0..1: the relative rotation is about a1 only:
//     J1a = p, q;  J2a = -p, -q;  c = k (p . b), k (q . b),  b = a1 x a2.
// Rows 2..3: A2 stays on the line through A1 along a1. With dist = A2 - p1
// and la2 = A2 - p2, row i (direction d = p, q) is the rate of d . (A1 - A2)
// for d carried by body 1:
//     J1l = d, J1a = dist x d, J2l = -d, J2a = d x la2,  c = k d . (A2 - A1).
// Row 4 (optional): stops and motor of the slide, a force pair along a1
// through A2 (see addSlideLimot). Row 4 or 5 (optional): stops and motor of
// the rotation about a1.
//
// The position a1 . (A1 - A2) grows when body 1 moves along a1 relative to
// body 2; the angle grows when body 1 turns positively about a1 relative to
// body 2.
#include "joints/piston.h"

#include <zarvo/joint_types.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "joints/pr.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointPiston::dxJointPiston(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        axis1[i] = axis2[i] = 0;
        qrel[i] = 0;
        anchor1[i] = anchor2[i] = 0;
    }
    axis1[0] = 1;
    axis2[0] = 1;
    limotP.init(w);
    limotR.init(w);
}

dReal dxJointPiston::position() const {
    return slidePosition(this, axis1, anchor1, anchor2);
}

dReal dxJointPiston::positionRate() const {
    return slidePositionRate(this, axis1, anchor2);
}

dReal dxJointPiston::angle() const {
    return jointHingeAngle(this, axis1, qrel);
}

dReal dxJointPiston::angleRate() const {
    return jointHingeAngleRate(this, axis1);
}

void dxJointPiston::getInfo1(Info1* info) {
    info->m = 4;
    info->nub = 4;

    // Stops are tested on the readings in the caller's sense, and the rows
    // of getInfo2 act on those readings. Any finite stop is examined, for the
    // rotation too.
    limotP.limit = 0;
    if (limotP.hasStops())
        limotP.testRotationalLimit(position());
    if (limotP.limit || limotP.fmax > 0) info->m++;

    limotR.limit = 0;
    if (limotR.hasStops())
        limotR.testRotationalLimit(angle());
    if (limotR.limit || limotR.fmax > 0) info->m++;
}

void dxJointPiston::getInfo2(Info2* info) {
    const int s = info->rowskip;
    const dReal k = info->fps * info->erp;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    dVector3 ax1, p, q;
    mulMatVec3(ax1, b1->posr.R, axis1);
    dPlaneSpace(ax1, p, q);

    dVector3 la2 = {0, 0, 0, 0}, dist, ax2;
    if (b2) {
        mulMatVec3(la2, b2->posr.R, anchor2);
        add3(dist, la2, b2->posr.pos);
        sub3(dist, dist, b1->posr.pos);
        mulMatVec3(ax2, b2->posr.R, axis2);
    } else {
        sub3(dist, anchor2, b1->posr.pos);
        copy3(ax2, axis2);
    }

    // Rows 0..1: only the rotation about ax1 is free.
    copy3(info->J1a, p);
    copy3(info->J1a + s, q);
    if (b2) {
        scaled3(info->J2a, p, -1);
        scaled3(info->J2a + s, q, -1);
    }
    dVector3 b;
    cross3(b, ax1, ax2);
    info->c[0] = k * dot3(p, b);
    info->c[1] = k * dot3(q, b);

    // Rows 2..3: the anchors stay on one line along ax1.
    dVector3 a1, err;
    mulMatVec3(a1, b1->posr.R, anchor1);
    sub3(err, dist, a1);
    const dReal* dirs[2] = {p, q};
    for (int r = 0; r < 2; ++r) {
        const int row = 2 + r;
        copy3(info->J1l + row * s, dirs[r]);
        cross3(info->J1a + row * s, dist, dirs[r]);
        if (b2) {
            scaled3(info->J2l + row * s, dirs[r], -1);
            cross3(info->J2a + row * s, dirs[r], la2);
        }
        info->c[row] = k * dot3(dirs[r], err);
    }

    // The stops and motors act on the readings in the caller's sense.
    if (flags & dJOINT_REVERSE) negate3(ax1);
    const int row = 4 + addSlideLimot(limotP, this, info, 4, ax1, dist, la2);
    limotR.addLimot(this, info, row, ax1, 1);
}

void dxJointPiston::setRelativeValues() {
    dVector3 v;
    dJointGetPistonAnchor(this, v);
    setAnchors(this, v[0], v[1], v[2], anchor1, anchor2);
    dJointGetPistonAxis(this, v);
    setAxes(this, v[0], v[1], v[2], axis1, axis2);
    computeRelativeRotation(this, qrel);
}

// ---- public interface ----

namespace {
dxJointPiston* asPiston(dJointID j) {
    return static_cast<dxJointPiston*>(j);
}
} // namespace

#define CHECK_PISTON(j) ZARVO_UASSERT((j)->type() == dJointTypePiston, "joint type is not Piston")

dJointID dJointCreatePiston(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointPiston>(w, group);
}

void dJointSetPistonAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    setAnchors(p, x, y, z, p->anchor1, p->anchor2);
    computeRelativeRotation(p, p->qrel);
}

void dJointSetPistonAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy,
                                 dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    // Keep the caller's sense: the reading is to be +(dx, dy, dz) along the
    // axis whichever side the body was attached on.
    if (p->flags & dJOINT_REVERSE) {
        dx = -dx;
        dy = -dy;
        dz = -dz;
    }
    // Record body 1's anchor as if body 1 stood back by the offset: in the
    // real pose its end of the piston is then at (x, y, z) + offset.
    if (dxBody* b1 = p->node[0].body) {
        dVector3 saved;
        copy3(saved, b1->posr.pos);
        b1->posr.pos[0] -= dx;
        b1->posr.pos[1] -= dy;
        b1->posr.pos[2] -= dz;
        setAnchors(p, x, y, z, p->anchor1, p->anchor2);
        copy3(b1->posr.pos, saved);
    } else {
        setAnchors(p, x, y, z, p->anchor1, p->anchor2);
    }
    computeRelativeRotation(p, p->qrel);
}

void dJointSetPistonAxis(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    setAxes(p, x, y, z, p->axis1, p->axis2);
    computeRelativeRotation(p, p->qrel);
}

void dJointSetPistonAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    setAxes(p, x, y, z, p->axis1, p->axis2);
    computeRelativeRotation(p, p->qrel);

    // Body 1's end of the piston goes to body 2's anchor less the delta, so
    // the pose reads as a piston shortened by the delta's share along the
    // axis. (Measuring it from the centres instead would leave the anchors
    // off each other's line and make the bodies jump on the next step.)
    const dxBody* b1 = p->node[0].body;
    if (!b1) return;
    if (p->flags & dJOINT_REVERSE) { // keep the caller's sense of the reading
        dx = -dx;
        dy = -dy;
        dz = -dz;
    }
    dVector3 A2, c;
    getAnchor2(p, A2, p->anchor2);
    c[0] = A2[0] - dx - b1->posr.pos[0];
    c[1] = A2[1] - dy - b1->posr.pos[1];
    c[2] = A2[2] - dz - b1->posr.pos[2];
    mulMatTVec3(p->anchor1, b1->posr.R, c);
    p->anchor1[3] = 0;
}

void dJointGetPistonAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    if (p->flags & dJOINT_REVERSE)
        getAnchor2(p, result, p->anchor2);
    else
        getAnchor(p, result, p->anchor1);
}

void dJointGetPistonAnchor2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    if (p->flags & dJOINT_REVERSE)
        getAnchor(p, result, p->anchor1);
    else
        getAnchor2(p, result, p->anchor2);
}

void dJointGetPistonAxis(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    getAxis(p, result, p->axis1);
}

dReal dJointGetPistonPosition(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    if (!p->node[0].body) {
        ZARVO_WARN("The function always return 0 since no body are attached");
        return 0;
    }
    return p->position();
}

dReal dJointGetPistonPositionRate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    return asPiston(j)->positionRate();
}

dReal dJointGetPistonAngle(dJointID j) {
    ZARVO_ARG(j);
    CHECK_PISTON(j);
    return asPiston(j)->angle();
}

dReal dJointGetPistonAngleRate(dJointID j) {
    ZARVO_ARG(j);
    CHECK_PISTON(j);
    return asPiston(j)->angleRate();
}

void dJointAddPistonForce(dJointID j, dReal force) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    dxBody* b1 = p->node[0].body;
    if (!b1) return; // no body to push: there is no axis either

    if (p->flags & dJOINT_REVERSE) force = -force;
    dVector3 f;
    mulMatVec3(f, b1->posr.R, p->axis1);
    scale3(f, force);
    dBodyAddForce(b1, f[0], f[1], f[2]);
    if (dxBody* b2 = p->node[1].body) {
        dBodyAddForce(b2, -f[0], -f[1], -f[2]);
        // Each force acts at its body's anchor, so the pair lies on the
        // piston's line and adds no net torque.
        dVector3 r, t;
        mulMatVec3(r, b1->posr.R, p->anchor1);
        cross3(t, r, f);
        dBodyAddTorque(b1, t[0], t[1], t[2]);
        mulMatVec3(r, b2->posr.R, p->anchor2);
        cross3(t, r, f);
        dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
    }
}

void dJointSetPistonParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    ZARVO_JOINT_PARAM_REPORT(isParamGroup2(parameter) ? p->limotR.set(parameter & 0xff, value)
                                                      : p->limotP.set(parameter, value),
                             parameter, value);
}

dReal dJointGetPistonParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PISTON(j);
    dxJointPiston* p = asPiston(j);
    if (isParamGroup2(parameter)) return p->limotR.get(parameter & 0xff);
    return p->limotP.get(parameter);
}
