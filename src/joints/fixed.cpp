// Fixed joint.
//
// Rows 3..5: the relative orientation stays at qrel (see setFixedOrientation),
// with the world's ERP and CFM.
// Rows 0..2: body 1's centre stays at p2 + R1 offset, with ofs = R1 offset:
//     C = p1 - p2 - ofs = 0,  dC/dt = v1 - v2 - w1 x ofs = v1 - v2 + [ofs]x w1
// so J1l = I, J1a = [ofs]x, J2l = -I and c = k (p2 - p1 + ofs), with the
// joint's own erp and cfm. Without body 2 the centre stays at the world point
// offset: c = k (offset - p1) and J1a = 0.
#include "joints/fixed.h"

#include <zarvo/joint_types.h>

#include "core/check.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

dxJointFixed::dxJointFixed(dxWorld* w) : dxJoint(w) {
    for (int i = 0; i < 4; ++i) {
        qrel[i] = 0;
        offset[i] = 0;
    }
    erp = w->global_erp;
    cfm = w->global_cfm;
}

void dxJointFixed::getInfo1(Info1* info) {
    info->m = 6;
    info->nub = 6;
}

void dxJointFixed::getInfo2(Info2* info) {
    // Orientation rows first, while the record still carries the world's ERP.
    setFixedOrientation(this, info, qrel, 3);

    const int s = info->rowskip;
    const dxBody* b1 = node[0].body;
    const dxBody* b2 = node[1].body;

    info->J1l[0] = 1;
    info->J1l[s + 1] = 1;
    info->J1l[2 * s + 2] = 1;

    info->erp = erp;
    info->cfm[0] = cfm;
    info->cfm[1] = cfm;
    info->cfm[2] = cfm;
    const dReal k = info->fps * info->erp;

    dVector3 ofs;
    mulMatVec3(ofs, b1->posr.R, offset);
    if (b2) {
        dReal* J1a = info->J1a;
        J1a[1] = -ofs[2];
        J1a[2] = ofs[1];
        J1a[s + 0] = ofs[2];
        J1a[s + 2] = -ofs[0];
        J1a[2 * s + 0] = -ofs[1];
        J1a[2 * s + 1] = ofs[0];

        info->J2l[0] = -1;
        info->J2l[s + 1] = -1;
        info->J2l[2 * s + 2] = -1;
        for (int i = 0; i < 3; ++i)
            info->c[i] = k * (b2->posr.pos[i] - b1->posr.pos[i] + ofs[i]);
    } else {
        for (int i = 0; i < 3; ++i)
            info->c[i] = k * (offset[i] - b1->posr.pos[i]);
    }
}

namespace {
dxJointFixed* asFixed(dJointID j) {
    return static_cast<dxJointFixed*>(j);
}
} // namespace

#define CHECK_FIXED(j) ZARVO_UASSERT((j)->type() == dJointTypeFixed, "joint type is not Fixed")

dJointID dJointCreateFixed(dWorldID w, dJointGroupID group) {
    ZARVO_ARG(w);
    return createJoint<dxJointFixed>(w, group);
}

void dJointSetFixed(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_FIXED(j);
    dxJointFixed* f = asFixed(j);
    if (const dxBody* b1 = f->node[0].body) {
        if (const dxBody* b2 = f->node[1].body) {
            dVector3 d;
            sub3(d, b1->posr.pos, b2->posr.pos);
            mulMatTVec3(f->offset, b1->posr.R, d);
        } else {
            copy3(f->offset, b1->posr.pos);
        }
    }
    computeRelativeRotation(f, f->qrel);
}

void dJointSetFixedParam(dJointID j, int parameter, dReal value) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_FIXED(j);
    dxJointFixed* f = asFixed(j);
    dxParamResult result = dxParamRefused;
    switch (parameter) {
    case dParamCFM:
        if (jointParamCFM(value)) {
            f->cfm = value;
            result = dxParamStored;
        }
        break;
    case dParamERP:
        if (jointParamNumber(value)) {
            f->erp = value;
            result = dxParamStored;
        }
        break;
    default:
        result = dxParamUnknown;
        break;
    }
    ZARVO_JOINT_PARAM_REPORT(result, parameter, value);
}

dReal dJointGetFixedParam(dJointID j, int parameter) {
    ZARVO_UASSERT(j, "bad joint argument");
    CHECK_FIXED(j);
    dxJointFixed* f = asFixed(j);
    switch (parameter) {
    case dParamCFM:
        return f->cfm;
    case dParamERP:
        return f->erp;
    default:
        return 0;
    }
}
