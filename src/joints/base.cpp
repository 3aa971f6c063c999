// The joint base: construction into the world, the limit/motor row of one
// degree of freedom, and the anchor, axis and row builders the joint types
// share.
//
// Notation: body 1 = node[0].body with rotation R1, position p1, velocities
// v1, w1; body 2 = node[1].body likewise (absent for the static
// environment). [a]x is the cross-product matrix of a, so [a]x b = a x b.
//
// Ball rows (anchor a1 on body 1, a2 on body 2, world offsets r1 = R1 a1,
// r2 = R2 a2): the anchor points move together,
//     v1 - [r1]x w1 - v2 + [r2]x w2 = k (r2 + p2 - r1 - p1),   k = fps * erp,
// J1l = I, J1a = -[r1]x, J2l = -I, J2a = [r2]x.
//
// Orientation rows (relative orientation held at qrel): w1 - w2 = c with
// c = 2 fps erp R1 v, v the vector part of the error rotation
// conj(q1) q2 conj(qrel) taken with a non-negative scalar part.
#include <cmath>
#include <zarvo/rotation.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "joints/base.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJoint::dxJoint(dxWorld* w) : dObject(w) {
    ZARVO_IASSERT(w);
    flags = 0;
    node[0].joint = this;
    node[0].body = nullptr;
    node[0].next = nullptr;
    node[1].joint = this;
    node[1].body = nullptr;
    node[1].next = nullptr;
    for (dReal& l : lambda)
        l = 0;
    warm_key = 0;
    warm_rows = 0;
    addObjectToList(this, reinterpret_cast<dObjectLink*>(&w->firstjoint));
    w->nj++;
    feedback = nullptr;
}

// ---- limit and motor ----

void dxJointLimitMotor::init(const dxWorld* world) {
    vel = 0;
    fmax = 0;
    lostop = -dInfinity;
    histop = dInfinity;
    fudge_factor = 1;
    normal_cfm = world->global_cfm;
    stop_erp = world->global_erp;
    stop_cfm = world->global_cfm;
    bounce = 0;
    limit = 0;
    limit_err = 0;
}

dxParamResult dxJointLimitMotor::set(int num, dReal value) {
    dReal* slot = nullptr;
    bool valid = jointParamNumber(value);
    switch (num) {
    case dParamLoStop:
        slot = &lostop;
        break;
    case dParamHiStop:
        slot = &histop;
        break;
    case dParamVel:
        slot = &vel;
        break;
    case dParamFMax:
        slot = &fmax;
        valid = value >= 0;
        break;
    case dParamFudgeFactor:
        slot = &fudge_factor;
        valid = value >= 0 && value <= 1;
        break;
    case dParamBounce:
        slot = &bounce;
        break;
    case dParamCFM:
        slot = &normal_cfm;
        valid = jointParamCFM(value);
        break;
    case dParamStopERP:
        slot = &stop_erp;
        break;
    case dParamStopCFM:
        slot = &stop_cfm;
        valid = jointParamCFM(value);
        break;
    default:
        return dxParamUnknown;
    }
    if (!valid) return dxParamRefused;
    *slot = value;
    return dxParamStored;
}

dReal dxJointLimitMotor::get(int num) const {
    switch (num) {
    case dParamLoStop:
        return lostop;
    case dParamHiStop:
        return histop;
    case dParamVel:
        return vel;
    case dParamFMax:
        return fmax;
    case dParamFudgeFactor:
        return fudge_factor;
    case dParamBounce:
        return bounce;
    case dParamCFM:
        return normal_cfm;
    case dParamStopERP:
        return stop_erp;
    case dParamStopCFM:
        return stop_cfm;
    default:
        return 0;
    }
}

int dxJointLimitMotor::testRotationalLimit(dReal angle) {
    // The low stop is tested first, so a locked joint (lostop == histop)
    // at its stop reports the low one.
    if (angle <= lostop) {
        limit = 1;
        limit_err = angle - lostop;
        return 1;
    }
    if (angle >= histop) {
        limit = 2;
        limit_err = angle - histop;
        return 1;
    }
    limit = 0;
    return 0;
}

int dxJointLimitMotor::addLimot(dxJoint* joint, dxJoint::Info2* info, int row, const dReal* ax1,
                                int rotational) {
    const int srow = row * info->rowskip;
    const bool powered = fmax > 0;
    if (!powered && limit == 0) return 0;

    dxBody* b1 = joint->node[0].body;
    dxBody* b2 = joint->node[1].body;
    dReal* J1 = rotational ? info->J1a : info->J1l;
    dReal* J2 = rotational ? info->J2a : info->J2l;

    for (int k = 0; k < 3; ++k)
        J1[srow + k] = ax1[k];
    if (b2)
        for (int k = 0; k < 3; ++k)
            J2[srow + k] = -ax1[k];

    // A linear row between two bodies acts at the midpoint of their centres,
    // which couples it to their rotations.
    dVector3 ltd = {0, 0, 0, 0};
    if (!rotational && b2) {
        dVector3 cvec;
        sub3(cvec, b2->posr.pos, b1->posr.pos);
        scale3(cvec, dReal(0.5));
        cross3(ltd, cvec, ax1);
        for (int k = 0; k < 3; ++k) {
            info->J1a[srow + k] = ltd[k];
            info->J2a[srow + k] = ltd[k];
        }
    }

    // The motor, unless the degree of freedom is locked at a stop.
    if (limit == 0 || lostop != histop) {
        if (powered) {
            info->cfm[row] = normal_cfm;
            if (limit == 0) {
                info->c[row] = vel;
                info->lo[row] = -fmax;
                info->hi[row] = fmax;
                return 1;
            }
            // At a stop the stop row takes the row; the motor pushes the
            // bodies directly, weakened by the fudge factor when it drives
            // away from the stop.
            dReal fm = fmax;
            if (vel > 0 || (vel == 0 && limit == 2)) fm = -fm;
            if ((limit == 1 && vel > 0) || (limit == 2 && vel < 0)) fm *= fudge_factor;
            if (rotational) {
                addScaled3(b1->tacc, ax1, -fm);
                if (b2) addScaled3(b2->tacc, ax1, fm);
            } else {
                addScaled3(b1->facc, ax1, -fm);
                if (b2) {
                    addScaled3(b2->facc, ax1, fm);
                    addScaled3(b1->tacc, ltd, -fm);
                    addScaled3(b2->tacc, ltd, -fm);
                }
            }
        }
    }

    // The stop row.
    info->c[row] = -(info->fps * stop_erp) * limit_err;
    info->cfm[row] = stop_cfm;

    if (lostop == histop) {
        // Locked: the row holds both ways.
        info->lo[row] = -dInfinity;
        info->hi[row] = dInfinity;
    } else {
        if (limit == 1) {
            info->lo[row] = 0;
            info->hi[row] = dInfinity;
        } else {
            info->lo[row] = -dInfinity;
            info->hi[row] = 0;
        }

        // Bounce: reflect the approach velocity if that asks for more than
        // the position correction does.
        if (bounce > 0) {
            dReal v;
            if (rotational) {
                v = dot3(ax1, b1->avel);
                if (b2) v -= dot3(ax1, b2->avel);
            } else {
                v = dot3(ax1, b1->lvel);
                if (b2) v -= dot3(ax1, b2->lvel);
            }
            if (limit == 1) {
                if (v < 0) {
                    const dReal newc = -bounce * v;
                    if (newc > info->c[row]) info->c[row] = newc;
                }
            } else {
                if (v > 0) {
                    const dReal newc = -bounce * v;
                    if (newc < info->c[row]) info->c[row] = newc;
                }
            }
        }
    }
    return 1;
}

// ---- anchors and axes ----

void setAnchors(dxJoint* j, dReal x, dReal y, dReal z, dVector3 anchor1, dVector3 anchor2) {
    const dxBody* b1 = j->node[0].body;
    const dxBody* b2 = j->node[1].body;
    if (b1) {
        const dVector3 p = {x, y, z, 0};
        dVector3 d;
        sub3(d, p, b1->posr.pos);
        mulMatTVec3(anchor1, b1->posr.R, d);
        if (b2) {
            sub3(d, p, b2->posr.pos);
            mulMatTVec3(anchor2, b2->posr.R, d);
        } else {
            copy3(anchor2, p);
        }
    }
    anchor1[3] = 0;
    anchor2[3] = 0;
}

void normalizeAcross(dVector3 v, const dVector3 ref) {
    if (dSafeNormalize3(v)) return;
    dVector3 r = {ref[0], ref[1], ref[2], 0}, other;
    if (!dSafeNormalize3(r)) r[0] = 1, r[1] = r[2] = 0;
    dPlaneSpace(r, v, other);
}

void setAxes(dxJoint* j, dReal x, dReal y, dReal z, dVector3 axis1, dVector3 axis2) {
    const dxBody* b1 = j->node[0].body;
    const dxBody* b2 = j->node[1].body;
    if (!b1) return;
    dVector3 q = {x, y, z, 0};
    // An axis read back from a body whose state went NaN has no direction:
    // it is kept as it is (NaN, like the body) rather than ending the
    // process in the normalization check, which still catches a zero axis.
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) dNormalize3(q);
    if (axis1) {
        mulMatTVec3(axis1, b1->posr.R, q);
        axis1[3] = 0;
    }
    if (axis2) {
        if (b2) {
            mulMatTVec3(axis2, b2->posr.R, q);
        } else {
            set3(axis2, x, y, z);
        }
        axis2[3] = 0;
    }
}

void getAnchor(const dxJoint* j, dVector3 result, const dVector3 anchor1) {
    const dxBody* b1 = j->node[0].body;
    if (!b1) return;
    mulMatVec3(result, b1->posr.R, anchor1);
    add3(result, result, b1->posr.pos);
}

void getAnchor2(const dxJoint* j, dVector3 result, const dVector3 anchor2) {
    const dxBody* b2 = j->node[1].body;
    if (b2) {
        mulMatVec3(result, b2->posr.R, anchor2);
        add3(result, result, b2->posr.pos);
    } else {
        copy3(result, anchor2);
    }
}

void getAxis(const dxJoint* j, dVector3 result, const dVector3 axis1) {
    const dxBody* b1 = j->node[0].body;
    if (b1) mulMatVec3(result, b1->posr.R, axis1);
}

void getAxis2(const dxJoint* j, dVector3 result, const dVector3 axis2) {
    const dxBody* b2 = j->node[1].body;
    if (b2)
        mulMatVec3(result, b2->posr.R, axis2);
    else
        copy3(result, axis2);
}

// ---- row builders ----

void setBall(dxJoint* joint, dxJoint::Info2* info, const dVector3 anchor1, const dVector3 anchor2) {
    const int s = info->rowskip;
    const dReal k = info->fps * info->erp;
    const dxBody* b1 = joint->node[0].body;
    const dxBody* b2 = joint->node[1].body;

    info->J1l[0] = 1;
    info->J1l[s + 1] = 1;
    info->J1l[2 * s + 2] = 1;

    dVector3 a1;
    mulMatVec3(a1, b1->posr.R, anchor1);
    // J1a = -[a1]x
    dReal* J1a = info->J1a;
    J1a[1] = a1[2];
    J1a[2] = -a1[1];
    J1a[s + 0] = -a1[2];
    J1a[s + 2] = a1[0];
    J1a[2 * s + 0] = a1[1];
    J1a[2 * s + 1] = -a1[0];

    if (b2) {
        info->J2l[0] = -1;
        info->J2l[s + 1] = -1;
        info->J2l[2 * s + 2] = -1;
        dVector3 a2;
        mulMatVec3(a2, b2->posr.R, anchor2);
        // J2a = [a2]x
        dReal* J2a = info->J2a;
        J2a[1] = -a2[2];
        J2a[2] = a2[1];
        J2a[s + 0] = a2[2];
        J2a[s + 2] = -a2[0];
        J2a[2 * s + 0] = -a2[1];
        J2a[2 * s + 1] = a2[0];
        for (int i = 0; i < 3; ++i)
            info->c[i] = k * (a2[i] + b2->posr.pos[i] - a1[i] - b1->posr.pos[i]);
    } else {
        // Without body 2, anchor2 is a world point.
        for (int i = 0; i < 3; ++i)
            info->c[i] = k * (anchor2[i] - a1[i] - b1->posr.pos[i]);
    }
}

void setBall2(dxJoint* joint, dxJoint::Info2* info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1) {
    const int s = info->rowskip;
    const dReal k1 = info->fps * erp1;
    const dReal k = info->fps * info->erp;
    const dxBody* b1 = joint->node[0].body;
    const dxBody* b2 = joint->node[1].body;

    dVector3 q1, q2;
    dPlaneSpace(axis, q1, q2);
    const dReal* dirs[3] = {axis, q1, q2};

    dVector3 a1;
    mulMatVec3(a1, b1->posr.R, anchor1);
    for (int r = 0; r < 3; ++r) {
        copy3(info->J1l + r * s, dirs[r]);
        cross3(info->J1a + r * s, a1, dirs[r]);
    }

    dVector3 e;
    if (b2) {
        dVector3 a2;
        mulMatVec3(a2, b2->posr.R, anchor2);
        for (int r = 0; r < 3; ++r) {
            dReal* J2l = info->J2l + r * s;
            dReal* J2a = info->J2a + r * s;
            scaled3(J2l, dirs[r], -1);
            cross3(J2a, dirs[r], a2); // -(a2 x dir)
        }
        for (int i = 0; i < 3; ++i)
            e[i] = a2[i] + b2->posr.pos[i] - a1[i] - b1->posr.pos[i];
    } else {
        for (int i = 0; i < 3; ++i)
            e[i] = anchor2[i] - a1[i] - b1->posr.pos[i];
    }
    info->c[0] = k1 * dot3(axis, e);
    info->c[1] = k * dot3(q1, e);
    info->c[2] = k * dot3(q2, e);
}

void setFixedOrientation(dxJoint* joint, dxJoint::Info2* info, const dQuaternion qrel,
                         int start_row) {
    const int s = info->rowskip;
    const int start = start_row * s;
    const dxBody* b1 = joint->node[0].body;
    const dxBody* b2 = joint->node[1].body;

    info->J1a[start + 0] = 1;
    info->J1a[start + s + 1] = 1;
    info->J1a[start + 2 * s + 2] = 1;
    if (b2) {
        info->J2a[start + 0] = -1;
        info->J2a[start + s + 1] = -1;
        info->J2a[start + 2 * s + 2] = -1;
    }

    // The error rotation, taken the short way round.
    dQuaternion qerr;
    if (b2) {
        dQuaternion qq;
        dQMultiply1(qq, b1->q, b2->q);
        dQMultiply2(qerr, qq, qrel);
    } else {
        dQMultiply3(qerr, b1->q, qrel);
    }
    if (qerr[0] < 0) {
        qerr[1] = -qerr[1];
        qerr[2] = -qerr[2];
        qerr[3] = -qerr[3];
    }
    dVector3 e;
    mulMatVec3(e, b1->posr.R, qerr + 1);
    const dReal k = 2 * info->fps * info->erp;
    for (int i = 0; i < 3; ++i)
        info->c[start_row + i] = k * e[i];
}

// ---- relative rotations and angles ----

void computeRelativeRotation(const dxJoint* joint, dQuaternion qrel) {
    const dxBody* b1 = joint->node[0].body;
    const dxBody* b2 = joint->node[1].body;
    if (!b1) return;
    if (b2) {
        dQMultiply1(qrel, b1->q, b2->q);
    } else {
        qrel[0] = b1->q[0];
        qrel[1] = -b1->q[1];
        qrel[2] = -b1->q[2];
        qrel[3] = -b1->q[3];
    }
}

dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis) {
    const dReal sint2 = std::sqrt(qrel[1] * qrel[1] + qrel[2] * qrel[2] + qrel[3] * qrel[3]);
    const dReal cost2 = dot3(qrel + 1, axis) >= 0 ? qrel[0] : -qrel[0];
    dReal theta = 2 * std::atan2(sint2, cost2);
    if (theta > M_PI) theta -= 2 * M_PI;
    return -theta;
}

dReal getHingeAngle(const dxBody* body1, const dxBody* body2, const dVector3 axis,
                    const dQuaternion q_initial) {
    dQuaternion qrel;
    if (body2) {
        dQuaternion qq;
        dQMultiply1(qq, body1->q, body2->q);
        dQMultiply2(qrel, qq, q_initial);
    } else {
        dQMultiply3(qrel, body1->q, q_initial);
    }
    return getHingeAngleFromRelativeQuat(qrel, axis);
}

// ---- motors of several axes ----

dxJointLimitMotor& limotForParameter(dxJointLimitMotor limot[3], int parameter) {
    int g = parameter >> 8;
    if (g < 0) g = 0;
    if (g > 2) g = 2;
    return limot[g];
}

void addMotorRows(dxJoint* joint, dxJoint::Info2* info, dxJointLimitMotor limot[], dVector3 ax[],
                  int num, int rotational) {
    if (joint->flags & dJOINT_REVERSE)
        for (int i = 0; i < num; ++i)
            negate3(ax[i]);
    int row = 0;
    for (int i = 0; i < num; ++i)
        row += limot[i].addLimot(joint, info, row, ax[i], rotational);
}

// ---- readings of a rotation about one axis ----

dReal jointHingeAngle(const dxJoint* j, const dVector3 axis, const dQuaternion qrel) {
    if (!j->node[0].body) return 0;
    const dReal a = getHingeAngle(j->node[0].body, j->node[1].body, axis, qrel);
    return (j->flags & dJOINT_REVERSE) ? -a : a;
}

dReal jointHingeAngleRate(const dxJoint* j, const dVector3 axis) {
    const dxBody* b1 = j->node[0].body;
    if (!b1) return 0;
    dVector3 a;
    mulMatVec3(a, b1->posr.R, axis);
    dReal rate = dot3(a, b1->avel);
    if (j->node[1].body) rate -= dot3(a, j->node[1].body->avel);
    return (j->flags & dJOINT_REVERSE) ? -rate : rate;
}
