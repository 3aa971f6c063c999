// PU joint.
//
// Body 1 carries the universal axis a1 = R1 axis1, the prismatic axis
// aP = R1 axisP1 and the anchor A1 = p1 + R1 anchor1; body 2 carries the
// universal axis a2 = R2 axis2 and the anchor A2 = p2 + R2 anchor2. q =
// a1 x aP completes a1 and aP to a frame (the axes are perpendicular).
//
// Row 0: a1 and a2 stay perpendicular (as in the universal joint):
//     J1a = p, J2a = -p with p the unit direction of a1 x a2, c = -k (a1 . a2).
// Rows 1..2: A2 stays on the line through A1 along aP. With dist = A2 - p1
// and wa2 = A2 - p2, row i (direction d = a1, q, carried by body 1) is the
// rate of d . (A1 - A2):
//     J1l = d, J1a = dist x d, J2l = -d, J2a = d x wa2,  c = k d . (A2 - A1).
// Then, each optional: the stops and motors of the two rotations, and those
// of the slide, a force pair along aP through A2 (see addSlideLimot).
//
// The position aP . (A1 - A2) grows when body 1 moves along aP relative to
// body 2. Angles are those of the universal joint: both grow when body 1
// turns positively relative to body 2, about a1 and about a2.
#include "joints/pu.h"

#include <zarvo/joint_types.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "joints/pr.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointPU::dxJointPU(dxWorld* w) : dxJointUniversal(w) {
    // The universal part's defaults, turned so that the slide runs along x,
    // across both rotation axes.
    set3(axis1, 0, 1, 0);
    set3(axis2, 0, 0, 1);
    set3(axisP1, 1, 0, 0);
    axisP1[3] = 0;
    limotP.init(w);
}

dReal dxJointPU::position() const {
    if (!node[0].body) return 0;
    return slidePosition(this, axisP1, anchor1, anchor2);
}

dReal dxJointPU::positionRate() const {
    return slidePositionRate(this, axisP1, anchor2);
}

void dxJointPU::readAngles(dReal* angle1, dReal* angle2) const {
    if (flags & dJOINT_REVERSE)
        getAngles(angle2, angle1);
    else
        getAngles(angle1, angle2);
}

void dxJointPU::callerAxis(int which, dVector3 result) const {
    const bool stored1 = (which == 1) != ((flags & dJOINT_REVERSE) != 0);
    if (stored1)
        getAxis(this, result, axis1);
    else
        getAxis2(this, result, axis2);
}

dReal dxJointPU::angleRate(int which) const {
    const dxBody* b1 = node[0].body;
    if (!b1) return 0;
    dVector3 a;
    callerAxis(which, a);
    dReal rate = dot3(a, b1->avel);
    if (const dxBody* b2 = node[1].body) rate -= dot3(a, b2->avel);
    return rate;
}

void dxJointPU::getInfo1(Info1* info) {
    info->m = 3;
    info->nub = 3;

    // Stops are tested on the readings as the caller gets them, and the rows
    // of getInfo2 act on those readings.
    limotP.limit = 0;
    if (limotP.hasStops())
        limotP.testRotationalLimit(position());
    if (limotP.limit || limotP.fmax > 0) info->m++;

    // Both limit states are recomputed every step, so stops that are cleared
    // stop acting at once.
    limot1.limit = 0;
    limot2.limit = 0;
    const bool test1 = limot1.hasReachableAngleStops();
    const bool test2 = limot2.hasReachableAngleStops();
    if (test1 || test2) {
        dReal a1, a2;
        readAngles(&a1, &a2);
        if (test1) limot1.testRotationalLimit(a1);
        if (test2) limot2.testRotationalLimit(a2);
    }
    if (limot1.limit || limot1.fmax > 0) info->m++;
    if (limot2.limit || limot2.fmax > 0) info->m++;
}

void dxJointPU::getInfo2(Info2* info) {
    const int s = info->rowskip;
    const dReal k = info->fps * info->erp;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    dVector3 axP, ax1, ax2;
    mulMatVec3(axP, b1->posr.R, axisP1);
    getAxes(ax1, ax2);

    dVector3 wa2 = {0, 0, 0, 0}, dist;
    if (b2) {
        mulMatVec3(wa2, b2->posr.R, anchor2);
        add3(dist, wa2, b2->posr.pos);
        sub3(dist, dist, b1->posr.pos);
    } else {
        sub3(dist, anchor2, b1->posr.pos);
    }

    // Row 0: the universal axes stay perpendicular.
    const dReal kk = dot3(ax1, ax2);
    dVector3 ax2t, p;
    copy3(ax2t, ax2);
    addScaled3(ax2t, ax1, -kk);
    cross3(p, ax1, ax2t);
    normalizeAcross(p, ax1);
    copy3(info->J1a, p);
    if (b2) scaled3(info->J2a, p, -1);
    info->c[0] = -k * kk;

    // Rows 1..2: the anchor stays on the slide line.
    dVector3 q, a1, err;
    cross3(q, ax1, axP);
    mulMatVec3(a1, b1->posr.R, anchor1);
    sub3(err, dist, a1);
    const dReal* dirs[2] = {ax1, q};
    for (int r = 0; r < 2; ++r) {
        const int row = 1 + r;
        copy3(info->J1l + row * s, dirs[r]);
        cross3(info->J1a + row * s, dist, dirs[r]);
        if (b2) {
            scaled3(info->J2l + row * s, dirs[r], -1);
            cross3(info->J2a + row * s, dirs[r], wa2);
        }
        info->c[row] = k * dot3(dirs[r], err);
    }

    // The stops and motors act on the readings as the caller gets them: the
    // caller's axis 1 is the stored axis 2 when reversed (the angles are
    // exchanged, not negated), and the position is negated.
    const bool reversed = (flags & dJOINT_REVERSE) != 0;
    int row = 3 + limot1.addLimot(this, info, 3, reversed ? ax2 : ax1, 1);
    row += limot2.addLimot(this, info, row, reversed ? ax1 : ax2, 1);
    if (reversed) negate3(axP);
    addSlideLimot(limotP, this, info, row, axP, dist, wa2);
}

// Keeps the anchor where body 2 carries it and the axes where their bodies
// carry them, and measures angles and the position from the new pose.
void dxJointPU::setRelativeValues() {
    dVector3 v, a1, a2;
    getAnchor2(this, v, anchor2);
    setAnchors(this, v[0], v[1], v[2], anchor1, anchor2);
    getAxis(this, a1, axis1);
    getAxis2(this, a2, axis2);
    setAxes(this, a1[0], a1[1], a1[2], axis1, nullptr);
    setAxes(this, a2[0], a2[1], a2[2], nullptr, axis2);
    getAxis(this, v, axisP1);
    setAxes(this, v[0], v[1], v[2], axisP1, nullptr);
    computeInitialRelativeRotations();
}

// ---- public interface ----

namespace {

dxJointPU* asPU(dJointID j) {
    return static_cast<dxJointPU*>(j);
}

// The caller's axis `which` lives in the other slot when reversed.
void setCallerAxis(dxJointPU* u, int which, dReal x, dReal y, dReal z) {
    if ((which == 1) != ((u->flags & dJOINT_REVERSE) != 0))
        setAxes(u, x, y, z, u->axis1, nullptr);
    else
        setAxes(u, x, y, z, nullptr, u->axis2);
}

// Records the anchor with body 1 shifted by `shift`, so that in the real
// pose body 1's end of the slide is at (x, y, z) - shift.
void setShiftedAnchor(dxJointPU* u, dReal x, dReal y, dReal z, dReal sx, dReal sy, dReal sz) {
    if (dxBody* b1 = u->node[0].body) {
        dVector3 saved;
        copy3(saved, b1->posr.pos);
        b1->posr.pos[0] += sx;
        b1->posr.pos[1] += sy;
        b1->posr.pos[2] += sz;
        setAnchors(u, x, y, z, u->anchor1, u->anchor2);
        copy3(b1->posr.pos, saved);
    } else {
        setAnchors(u, x, y, z, u->anchor1, u->anchor2);
    }
}

} // namespace

#define CHECK_PU(j) ZARVO_UASSERT((j)->type() == dJointTypePU, "joint type is not PU")

dJointID dJointCreatePU(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointPU>(w, group);
}

void dJointSetPUAnchor(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setAnchors(u, x, y, z, u->anchor1, u->anchor2);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    // The reading is to be +(dx, dy, dz) along the axis in the caller's
    // sense, whichever side the body was attached on.
    if (u->flags & dJOINT_REVERSE) {
        dx = -dx;
        dy = -dy;
        dz = -dz;
    }
    setShiftedAnchor(u, x, y, z, -dx, -dy, -dz);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setShiftedAnchor(u, x, y, z, dx, dy, dz);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAxis1(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setCallerAxis(u, 1, x, y, z);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAxis2(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setCallerAxis(u, 2, x, y, z);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAxis3(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setAxes(u, x, y, z, u->axisP1, nullptr);
    u->computeInitialRelativeRotations();
}

void dJointSetPUAxisP(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    setAxes(u, x, y, z, u->axisP1, nullptr);
    u->computeInitialRelativeRotations();
}

void dJointGetPUAnchor(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    getAnchor2(u, result, u->anchor2);
}

void dJointGetPUAxis1(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PU(j);
    asPU(j)->callerAxis(1, result);
}

void dJointGetPUAxis2(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PU(j);
    asPU(j)->callerAxis(2, result);
}

void dJointGetPUAxis3(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    getAxis(u, result, u->axisP1);
}

void dJointGetPUAxisP(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    getAxis(u, result, u->axisP1);
}

dReal dJointGetPUAngle1(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    const dxJointPU* u = asPU(j);
    return (u->flags & dJOINT_REVERSE) ? u->getAngle2() : u->getAngle1();
}

dReal dJointGetPUAngle2(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    const dxJointPU* u = asPU(j);
    return (u->flags & dJOINT_REVERSE) ? u->getAngle1() : u->getAngle2();
}

void dJointGetPUAngles(dJointID j, dReal* angle1, dReal* angle2) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(angle1 && angle2, "bad result argument");
    CHECK_PU(j);
    asPU(j)->readAngles(angle1, angle2);
}

dReal dJointGetPUAngle1Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    return asPU(j)->angleRate(1);
}

dReal dJointGetPUAngle2Rate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    return asPU(j)->angleRate(2);
}

dReal dJointGetPUPosition(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    return asPU(j)->position();
}

dReal dJointGetPUPositionRate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    return asPU(j)->positionRate();
}

void dJointSetPUParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    dxJointPU* u = asPU(j);
    dxParamResult result = dxParamUnknown;
    switch (parameter & 0xff00) {
    case dParamGroup1:
        result = u->limot1.set(parameter, value);
        break;
    case dParamGroup2:
        result = u->limot2.set(parameter & 0xff, value);
        break;
    case dParamGroup3:
        result = u->limotP.set(parameter & 0xff, value);
        break;
    default:
        break;
    }
    ZARVO_JOINT_PARAM_REPORT(result, parameter, value);
}

dReal dJointGetPUParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_PU(j);
    const dxJointPU* u = asPU(j);
    switch (parameter & 0xff00) {
    case dParamGroup1:
        return u->limot1.get(parameter);
    case dParamGroup2:
        return u->limot2.get(parameter & 0xff);
    case dParamGroup3:
        return u->limotP.get(parameter & 0xff);
    default:
        return 0;
    }
}
