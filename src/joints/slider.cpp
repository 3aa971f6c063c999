// Slider joint.
//
// Rows 0..2: the relative orientation stays at qrel (see setFixedOrientation).
// Rows 3..4: body 1 may move relative to body 2 only along a1 = R1 axis1.
// With (p, q) spanning the plane normal to a1, d = p2 - p1 and the target
// separation e = d + R2 offset (zero in the configured pose):
//     row 3: J1l = p, J2l = -p, J1a = J2a = (d x p) / 2,   c3 = k (p . e)
//     row 4: J1l = q, J2l = -q, J1a = J2a = (d x q) / 2,   c4 = k (q . e)
// The angular terms couple the rows to a common rotation of both bodies
// about their midpoint, so a rigid spin of the pair breaks nothing.
// Without body 2 the target is the world point offset: e = offset - p1.
// Row 5 (optional): the stops and motor of the translation along a1.
//
// The position is a1 . (p1 - p2 - R2 offset): how far body 1 has moved along
// the axis from where it was relative to body 2 when the joint was set.
#include "joints/slider.h"

#include <zarvo/joint_types.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointSlider::dxJointSlider(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        axis1[i] = 0;
        qrel[i] = 0;
        offset[i] = 0;
    }
    axis1[0] = 1;
    limot.init(w);
}

void dxJointSlider::computeOffset() {
    const dxBody* b1 = node[0].body;
    if (!b1) return;
    if (const dxBody* b2 = node[1].body) {
        dVector3 d;
        sub3(d, b1->posr.pos, b2->posr.pos);
        mulMatTVec3(offset, b2->posr.R, d);
    } else {
        copy3(offset, b1->posr.pos);
    }
}

dReal dxJointSlider::position() const {
    const dxBody* b1 = node[0].body;
    if (!b1) return 0;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, axis1);
    if (const dxBody* b2 = node[1].body) {
        dVector3 o, d;
        mulMatVec3(o, b2->posr.R, offset);
        for (int k = 0; k < 3; ++k)
            d[k] = b1->posr.pos[k] - o[k] - b2->posr.pos[k];
        return dot3(a, d);
    }
    dVector3 d;
    sub3(d, b1->posr.pos, offset);
    dReal pos = dot3(a, d);
    return (flags & dJOINT_REVERSE) ? -pos : pos;
}

dReal dxJointSlider::positionRate() const {
    const dxBody* b1 = node[0].body;
    if (!b1) return 0;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, axis1);
    if (const dxBody* b2 = node[1].body) return dot3(a, b1->lvel) - dot3(a, b2->lvel);
    dReal rate = dot3(a, b1->lvel);
    return (flags & dJOINT_REVERSE) ? -rate : rate;
}

void dxJointSlider::getInfo1(Info1* info) {
    info->nub = 5;
    info->m = limot.fmax > 0 ? 6 : 5;
    limot.limit = 0;
    if (limot.hasStops()) {
        const dReal pos = position();
        if (pos <= limot.lostop) {
            limot.limit = 1;
            limot.limit_err = pos - limot.lostop;
            info->m = 6;
        } else if (pos >= limot.histop) {
            limot.limit = 2;
            limot.limit_err = pos - limot.histop;
            info->m = 6;
        }
    }
}

void dxJointSlider::getInfo2(Info2* info) {
    setFixedOrientation(this, info, qrel, 0);

    const int s = info->rowskip;
    const int s3 = 3 * s, s4 = 4 * s;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    dVector3 ax1, p, q;
    mulMatVec3(ax1, b1->posr.R, axis1);
    dPlaneSpace(ax1, p, q);
    for (int k = 0; k < 3; ++k) {
        info->J1l[s3 + k] = p[k];
        info->J1l[s4 + k] = q[k];
    }

    const dReal k = info->fps * info->erp;
    dVector3 e;
    if (b2) {
        dVector3 d, t;
        sub3(d, b2->posr.pos, b1->posr.pos);
        cross3(t, d, p);
        scale3(t, 0.5);
        for (int i = 0; i < 3; ++i)
            info->J1a[s3 + i] = info->J2a[s3 + i] = t[i];
        cross3(t, d, q);
        scale3(t, 0.5);
        for (int i = 0; i < 3; ++i)
            info->J1a[s4 + i] = info->J2a[s4 + i] = t[i];
        for (int i = 0; i < 3; ++i) {
            info->J2l[s3 + i] = -p[i];
            info->J2l[s4 + i] = -q[i];
        }
        dVector3 o;
        mulMatVec3(o, b2->posr.R, offset);
        add3(e, d, o);
    } else {
        sub3(e, offset, b1->posr.pos);
    }
    info->c[3] = k * dot3(p, e);
    info->c[4] = k * dot3(q, e);

    // The stop and motor act on the position in the caller's sense.
    if (flags & dJOINT_REVERSE) negate3(ax1);
    limot.addLimot(this, info, 5, ax1, 0);
}

void dxJointSlider::setRelativeValues() {
    computeOffset();
    computeRelativeRotation(this, qrel);
}

namespace {
dxJointSlider* asSlider(dJointID j) {
    return static_cast<dxJointSlider*>(j);
}
} // namespace

#define CHECK_SLIDER(j) ZARVO_UASSERT((j)->type() == dJointTypeSlider, "joint type is not Slider")

dJointID dJointCreateSlider(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointSlider>(w, group);
}

void dJointSetSliderAxis(dJointID j, dReal x, dReal y, dReal z) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    dxJointSlider* s = asSlider(j);
    setAxes(s, x, y, z, s->axis1, nullptr);
    s->computeOffset();
    computeRelativeRotation(s, s->qrel);
}

void dJointSetSliderAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    dxJointSlider* s = asSlider(j);
    setAxes(s, x, y, z, s->axis1, nullptr);
    s->computeOffset();
    if (!s->node[1].body) {
        s->offset[0] += dx;
        s->offset[1] += dy;
        s->offset[2] += dz;
    }
    computeRelativeRotation(s, s->qrel);
}

void dJointGetSliderAxis(dJointID j, dVector3 result) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(result, "bad result argument");
    CHECK_SLIDER(j);
    dxJointSlider* s = asSlider(j);
    getAxis(s, result, s->axis1);
}

void dJointSetSliderParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    ZARVO_JOINT_PARAM_REPORT(asSlider(j)->limot.set(parameter, value), parameter, value);
}

dReal dJointGetSliderParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    return asSlider(j)->limot.get(parameter);
}

dReal dJointGetSliderPosition(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    return asSlider(j)->position();
}

dReal dJointGetSliderPositionRate(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    return asSlider(j)->positionRate();
}

void dJointAddSliderForce(dJointID j, dReal force) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_SLIDER(j);
    dxJointSlider* s = asSlider(j);
    dxBody* b1 = s->node[0].body;
    if (!b1) return; // no body to push: there is no axis either

    if (s->flags & dJOINT_REVERSE) force = -force;
    dVector3 f;
    mulMatVec3(f, b1->posr.R, s->axis1);
    scale3(f, force);
    dBodyAddForce(b1, f[0], f[1], f[2]);
    if (dxBody* b2 = s->node[1].body) {
        dBodyAddForce(b2, -f[0], -f[1], -f[2]);
        // The pair of forces acts along the axis through the midpoint, not
        // through each centre: add the torque that moves them there.
        dVector3 cm, t;
        sub3(cm, b2->posr.pos, b1->posr.pos);
        scale3(cm, 0.5);
        cross3(t, cm, f);
        dBodyAddTorque(b1, t[0], t[1], t[2]);
        dBodyAddTorque(b2, t[0], t[1], t[2]);
    }
}
