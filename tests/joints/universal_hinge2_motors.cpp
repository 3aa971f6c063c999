// Universal, hinge-2, angular motor, linear motor and plane-2D joints:
// argument checks, measured angles and rates against prescribed motion, the
// constraint rows checked by what they mean (J.v of a row is the rate of the
// constrained quantity, measured here by finite differences along the
// bodies' motion), joints attached the other way round against a static
// body in the world's place, and behaviour under stepping against
// closed-form mechanics.
//
// The rows are reached through the joints' records (internal headers); the
// calls go through the library's own virtual functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "joints/amotor.h"
#include "joints/hinge2.h"
#include "joints/lmotor.h"
#include "joints/plane2d.h"
#include "joints/universal.h"
#include "fixtures/joints.h"
#include "fixtures/reports.h"

namespace {

// Moves every body along its current velocities for time dt (exactly, for
// constant velocities): the centre by v dt, the orientation by the rotation
// w dt.
void advance(const std::vector<dBodyID>& bodies, dReal dt) {
    for (dBodyID b : bodies) {
        const V3 w = v3(dBodyGetAngularVel(b));
        const V3 v = v3(dBodyGetLinearVel(b));
        dQuaternion qr, q;
        const dReal speed = norm(w);
        if (speed > 0)
            dQFromAxisAndAngle(qr, w.x, w.y, w.z, speed * dt);
        else
            dQSetIdentity(qr);
        dQMultiply0(q, qr, dBodyGetQuaternion(b));
        dBodySetQuaternion(b, q);
        translate(b, dt * v);
    }
}

// Time derivative of f along the bodies' current motion (central
// difference); the poses are restored afterwards.
dReal rateOf(const std::vector<dBodyID>& bodies, const std::function<dReal()>& f) {
    struct Saved {
        dQuaternion q;
        dVector3 p;
    };
    std::vector<Saved> saved(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        dBodyCopyQuaternion(bodies[i], saved[i].q);
        dBodyCopyPosition(bodies[i], saved[i].p);
    }
    auto restore = [&] {
        for (size_t i = 0; i < bodies.size(); ++i) {
            dBodySetQuaternion(bodies[i], saved[i].q);
            dBodySetPosition(bodies[i], saved[i].p[0], saved[i].p[1], saved[i].p[2]);
        }
    };
    const dReal h = 1e-6;
    advance(bodies, -h);
    const dReal before = f();
    restore();
    advance(bodies, h);
    const dReal after = f();
    restore();
    return (after - before) / (2 * h);
}

// Row arrays laid out as one of the steppers lays them out and prepared as
// the steppers prepare them.
struct Rows {
    std::vector<dReal> J, c, cfm, lo, hi;
    std::vector<int> findex;
    dxJoint::Info2 info{};
    dxJoint::Info1 counts{};
    dReal worldCfm;

    Rows(bool directLayout, dReal fps, dReal erp, dReal cfm0)
        : J(6 * 16, 0), c(6, 0), cfm(6, cfm0), lo(6, -dInfinity), hi(6, dInfinity), findex(6, -1),
          worldCfm(cfm0) {
        info.fps = fps;
        info.erp = erp;
        dReal* J1l = J.data();
        if (directLayout) {
            info.rowskip = 8;
            info.J1l = J1l;
            info.J1a = J1l + 4;
            info.J2l = J1l + 8 * 6;
            info.J2a = info.J2l + 4;
        } else {
            info.rowskip = 12;
            info.J1l = J1l;
            info.J1a = J1l + 3;
            info.J2l = J1l + 6;
            info.J2a = J1l + 9;
        }
        info.c = c.data();
        info.cfm = cfm.data();
        info.lo = lo.data();
        info.hi = hi.data();
        info.findex = findex.data();
    }

    // getInfo1, then (for m > 0) getInfo2 on freshly prepared arrays.
    void fill(dJointID j) {
        std::fill(J.begin(), J.end(), 0);
        std::fill(c.begin(), c.end(), 0);
        std::fill(cfm.begin(), cfm.end(), worldCfm);
        std::fill(lo.begin(), lo.end(), -dInfinity);
        std::fill(hi.begin(), hi.end(), dInfinity);
        std::fill(findex.begin(), findex.end(), -1);
        j->getInfo1(&counts);
        ASSERT_LE(counts.m, 6);
        if (counts.m > 0) j->getInfo2(&info);
    }

    V3 j1l(int i) const { return v3(info.J1l + i * info.rowskip); }
    V3 j1a(int i) const { return v3(info.J1a + i * info.rowskip); }
    V3 j2l(int i) const { return v3(info.J2l + i * info.rowskip); }
    V3 j2a(int i) const { return v3(info.J2a + i * info.rowskip); }

    // J_i . (v1, w1, v2, w2) with the joint's stored bodies.
    dReal apply(int i, dJointID j) const {
        const dxBody* b1 = j->node[0].body;
        const dxBody* b2 = j->node[1].body;
        dReal s = dot(j1l(i), v3(b1->lvel)) + dot(j1a(i), v3(b1->avel));
        if (b2) s += dot(j2l(i), v3(b2->lvel)) + dot(j2a(i), v3(b2->avel));
        return s;
    }
};

const bool kLayouts[] = {true, false};

// Reads of the joints' own records. Their type information stays inside the
// library, so a checker of dynamic types (UBSan's vptr check) cannot follow
// these reads; it is switched off for them alone.
#define ZT_RECORD_READ __attribute__((no_sanitize("vptr")))
ZT_RECORD_READ dReal plane2DMotorVel(dJointID j, int which) {
    const dxJointPlane2D* p = static_cast<dxJointPlane2D*>(j);
    return which == 0 ? p->motor_x.vel : which == 1 ? p->motor_y.vel : p->motor_angle.vel;
}
ZT_RECORD_READ void hinge2References(dJointID j, V3* v1, V3* v2) {
    const dxJointHinge2* h = static_cast<dxJointHinge2*>(j);
    *v1 = v3(h->v1);
    *v2 = v3(h->v2);
}
ZT_RECORD_READ void eulerReferences(dJointID j, V3* r1, V3* r2) {
    const dxJointAMotor* m = static_cast<dxJointAMotor*>(j);
    *r1 = v3(m->reference1);
    *r2 = v3(m->reference2);
}
ZT_RECORD_READ int amotorLimit(dJointID j, int i) {
    return static_cast<dxJointAMotor*>(j)->limot[i].limit;
}

// World with a few bodies in unrelated poses, the library initialized.
class Joints2 : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        w = dWorldCreate();
        b1 = dBodyCreate(w);
        b2 = dBodyCreate(w);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
    }
    void TearDown() override {
        dWorldDestroy(w);
        dCloseZARVO();
    }

    dWorldID w = nullptr;
    dBodyID b1 = nullptr, b2 = nullptr;
    std::mt19937 rng{12345};

    dReal uniform(dReal lo, dReal hi) { return std::uniform_real_distribution<dReal>(lo, hi)(rng); }
    V3 randomVec(dReal r) { return {uniform(-r, r), uniform(-r, r), uniform(-r, r)}; }
    void randomPose(dBodyID b) {
        setPose(b, randomVec(1), randomVec(1) + V3{0.1, 0, 0}, uniform(-3, 3));
    }
    void randomVel(dBodyID b) { setVel(b, randomVec(1), randomVec(2)); }
};

// The three ways of attaching a joint to one or two bodies, with the
// caller's bodies.
struct Attachment {
    const char* name;
    bool first, second;
};
const Attachment kAttachments[] = {{"two bodies", true, true},
                                   {"first body only", true, false},
                                   {"second body only", false, true}};

} // namespace

// ---------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------

namespace {
const CallCase kCalls[] = {
    JCALL(dJointSetUniversalAnchor, dJointTypeUniversal, false, (j, 0, 0, 0)),
    JCALL(dJointSetUniversalAxis1, dJointTypeUniversal, false, (j, 0, 0, 1)),
    JCALL(dJointSetUniversalAxis2, dJointTypeUniversal, false, (j, 0, 0, 1)),
    JCALL(dJointSetUniversalAxis1Offset, dJointTypeUniversal, false, (j, 0, 0, 1, 0.1, 0.2)),
    JCALL(dJointSetUniversalAxis2Offset, dJointTypeUniversal, false, (j, 0, 0, 1, 0.1, 0.2)),
    JGET(dJointGetUniversalAnchor, dJointTypeUniversal),
    JGET(dJointGetUniversalAnchor2, dJointTypeUniversal),
    JGET(dJointGetUniversalAxis1, dJointTypeUniversal),
    JGET(dJointGetUniversalAxis2, dJointTypeUniversal),
    JCALL(dJointGetUniversalAngle1, dJointTypeUniversal, false, (j)),
    JCALL(dJointGetUniversalAngle2, dJointTypeUniversal, false, (j)),
    {"dJointGetUniversalAngles", dJointTypeUniversal, false,
     [](dJointID j) {
         dReal a, b;
         dJointGetUniversalAngles(j, &a, &b);
     }},
    JCALL(dJointGetUniversalAngle1Rate, dJointTypeUniversal, false, (j)),
    JCALL(dJointGetUniversalAngle2Rate, dJointTypeUniversal, false, (j)),
    JCALL(dJointAddUniversalTorques, dJointTypeUniversal, true, (j, 1, 2)),
    JCALL(dJointSetUniversalParam, dJointTypeUniversal, false, (j, dParamVel, 1)),
    JCALL(dJointGetUniversalParam, dJointTypeUniversal, false, (j, dParamVel)),

    JCALL(dJointSetHinge2Anchor, dJointTypeHinge2, false, (j, 0, 0, 0)),
    JCALL(dJointSetHinge2Axis1, dJointTypeHinge2, false, (j, 0, 0, 1)),
    JCALL(dJointSetHinge2Axis2, dJointTypeHinge2, false, (j, 0, 1, 0)),
    JGET(dJointGetHinge2Anchor, dJointTypeHinge2),
    JGET(dJointGetHinge2Anchor2, dJointTypeHinge2),
    JGET(dJointGetHinge2Axis1, dJointTypeHinge2),
    JGET(dJointGetHinge2Axis2, dJointTypeHinge2),
    JCALL(dJointGetHinge2Angle1, dJointTypeHinge2, false, (j)),
    JCALL(dJointGetHinge2Angle1Rate, dJointTypeHinge2, false, (j)),
    JCALL(dJointGetHinge2Angle2Rate, dJointTypeHinge2, false, (j)),
    JCALL(dJointAddHinge2Torques, dJointTypeHinge2, false, (j, 1, 2)),
    JCALL(dJointSetHinge2Param, dJointTypeHinge2, false, (j, dParamVel, 1)),
    JCALL(dJointGetHinge2Param, dJointTypeHinge2, false, (j, dParamVel)),

    JCALL(dJointSetAMotorNumAxes, dJointTypeAMotor, true, (j, 1)),
    JCALL(dJointGetAMotorNumAxes, dJointTypeAMotor, true, (j)),
    JCALL(dJointSetAMotorAxis, dJointTypeAMotor, true, (j, 0, 0, 1, 0, 0)),
    {"dJointGetAMotorAxis", dJointTypeAMotor, true,
     [](dJointID j) {
         dVector3 r;
         dJointGetAMotorAxis(j, 0, r);
     }},
    JCALL(dJointGetAMotorAxisRel, dJointTypeAMotor, true, (j, 0)),
    JCALL(dJointSetAMotorAngle, dJointTypeAMotor, true, (j, 0, 0.5)),
    JCALL(dJointGetAMotorAngle, dJointTypeAMotor, true, (j, 0)),
    JCALL(dJointGetAMotorAngleRate, dJointTypeAMotor, true, (j)),
    JCALL(dJointSetAMotorMode, dJointTypeAMotor, true, (j, dAMotorUser)),
    JCALL(dJointGetAMotorMode, dJointTypeAMotor, true, (j)),
    JCALL(dJointAddAMotorTorques, dJointTypeAMotor, true, (j, 1, 2, 3)),
    JCALL(dJointSetAMotorParam, dJointTypeAMotor, true, (j, dParamVel, 1)),
    JCALL(dJointGetAMotorParam, dJointTypeAMotor, true, (j, dParamVel)),

    JCALL(dJointSetLMotorNumAxes, dJointTypeLMotor, true, (j, 1)),
    JCALL(dJointGetLMotorNumAxes, dJointTypeLMotor, true, (j)),
    JCALL(dJointSetLMotorAxis, dJointTypeLMotor, true, (j, 0, 0, 1, 0, 0)),
    {"dJointGetLMotorAxis", dJointTypeLMotor, true,
     [](dJointID j) {
         dVector3 r;
         dJointGetLMotorAxis(j, 0, r);
     }},
    JCALL(dJointSetLMotorParam, dJointTypeLMotor, true, (j, dParamVel, 1)),
    JCALL(dJointGetLMotorParam, dJointTypeLMotor, true, (j, dParamVel)),

    JCALL(dJointSetPlane2DXParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
    JCALL(dJointSetPlane2DYParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
    JCALL(dJointSetPlane2DAngleParam, dJointTypePlane2D, false, (j, dParamVel, 1)),
};

const char* typeName(dJointType t) {
    switch (t) {
    case dJointTypeUniversal:
        return "Universal";
    case dJointTypeHinge2:
        return "Hinge2";
    case dJointTypeAMotor:
        return "AMotor";
    case dJointTypeLMotor:
        return "LMotor";
    default:
        return "Plane2D";
    }
}
} // namespace

TEST_F(Joints2, MisuseIsReportedWithTheFunctionName) {
    dJointID universal = dJointCreateUniversal(w, nullptr);
    dJointID hinge2 = dJointCreateHinge2(w, nullptr);
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.fn);
        const std::string fn = std::string(" in ") + c.fn + "()";
        EXPECT_FATAL(c.call(nullptr), d_ERR_UASSERT,
                     (c.badArgsForNull ? "Bad argument(s)" : "bad joint argument") + fn);
        dJointID other = c.type == dJointTypeUniversal ? hinge2 : universal;
        EXPECT_FATAL(c.call(other), d_ERR_UASSERT,
                     std::string("joint type is not ") + typeName(c.type) + fn);
    }

    struct {
        const char* fn;
        void (*get)(dJointID, dVector3);
        dJointID j;
    } results[] = {
        {"dJointGetUniversalAnchor", dJointGetUniversalAnchor, universal},
        {"dJointGetUniversalAnchor2", dJointGetUniversalAnchor2, universal},
        {"dJointGetUniversalAxis1", dJointGetUniversalAxis1, universal},
        {"dJointGetUniversalAxis2", dJointGetUniversalAxis2, universal},
        {"dJointGetHinge2Anchor", dJointGetHinge2Anchor, hinge2},
        {"dJointGetHinge2Anchor2", dJointGetHinge2Anchor2, hinge2},
        {"dJointGetHinge2Axis1", dJointGetHinge2Axis1, hinge2},
        {"dJointGetHinge2Axis2", dJointGetHinge2Axis2, hinge2},
    };
    for (const auto& r : results)
        EXPECT_FATAL(r.get(r.j, nullptr), d_ERR_UASSERT,
                     std::string("bad result argument in ") + r.fn + "()");
    dReal a = 0;
    EXPECT_FATAL(dJointGetUniversalAngles(universal, nullptr, &a), d_ERR_UASSERT,
                 "bad result argument in dJointGetUniversalAngles()");
    EXPECT_FATAL(dJointGetUniversalAngles(universal, &a, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetUniversalAngles()");

    EXPECT_BAD_ARGS(dJointCreateUniversal(nullptr, nullptr), "dJointCreateUniversal");
    EXPECT_BAD_ARGS(dJointCreateHinge2(nullptr, nullptr), "dJointCreateHinge2");
    EXPECT_BAD_ARGS(dJointCreateAMotor(nullptr, nullptr), "dJointCreateAMotor");
    EXPECT_BAD_ARGS(dJointCreateLMotor(nullptr, nullptr), "dJointCreateLMotor");
    EXPECT_BAD_ARGS(dJointCreatePlane2D(nullptr, nullptr), "dJointCreatePlane2D");

    // A hinge-2 joint is attached to two bodies or to none.
    const char* oneBody = "joint can not be attached to just one body in dJointAttach()";
    EXPECT_FATAL(dJointAttach(hinge2, b1, nullptr), d_ERR_UASSERT, oneBody);
    EXPECT_FATAL(dJointAttach(hinge2, nullptr, b1), d_ERR_UASSERT, oneBody);
    dJointAttach(hinge2, b1, b2);
    dJointAttach(hinge2, nullptr, nullptr);
    EXPECT_EQ(dJointGetNumBodies(hinge2), 0);
}

TEST_F(Joints2, MotorIndicesAndFramesAreChecked) {
    dJointID am = dJointCreateAMotor(w, nullptr);
    dJointID lm = dJointCreateLMotor(w, nullptr);
    dVector3 r;
    EXPECT_BAD_ARGS(dJointSetAMotorNumAxes(am, 4), "dJointSetAMotorNumAxes");
    EXPECT_BAD_ARGS(dJointSetAMotorNumAxes(am, -1), "dJointSetAMotorNumAxes");
    EXPECT_EQ(dJointGetAMotorNumAxes(am), 0); // unchanged
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, 3, 0, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, 0, 3, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointSetAMotorAxis(am, -1, 0, 1, 0, 0), "dJointSetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxis(am, 3, r), "dJointGetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxis(am, 0, nullptr), "dJointGetAMotorAxis");
    EXPECT_BAD_ARGS(dJointGetAMotorAxisRel(am, -1), "dJointGetAMotorAxisRel");
    EXPECT_BAD_ARGS(dJointSetAMotorAngle(am, 3, 0), "dJointSetAMotorAngle");
    EXPECT_BAD_ARGS(dJointGetAMotorAngle(am, 3), "dJointGetAMotorAngle");
    EXPECT_BAD_ARGS(dJointSetLMotorNumAxes(lm, 4), "dJointSetLMotorNumAxes");
    EXPECT_BAD_ARGS(dJointSetLMotorAxis(lm, 3, 0, 1, 0, 0), "dJointSetLMotorAxis");
    EXPECT_BAD_ARGS(dJointSetLMotorAxis(lm, 0, -1, 1, 0, 0), "dJointSetLMotorAxis");
    EXPECT_BAD_ARGS(dJointGetLMotorAxis(lm, 3, r), "dJointGetLMotorAxis");
    EXPECT_BAD_ARGS(dJointGetLMotorAxis(lm, 0, nullptr), "dJointGetLMotorAxis");

    // Axes fixed in a body the joint does not have.
    const char* noFirst = "no first body, can't set axis rel=1 in dJointSetAMotorAxis()";
    const char* noSecond = "no second body, can't set axis rel=2 in dJointSetAMotorAxis()";
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 1, 1, 0, 0), d_ERR_UASSERT, noFirst);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);
    dJointAttach(am, b1, nullptr);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);
    dJointAttach(am, nullptr, b1);
    EXPECT_FATAL(dJointSetAMotorAxis(am, 0, 1, 1, 0, 0), d_ERR_UASSERT, noFirst);
    // ... while the reversed joint's second body is its stored first.
    dJointSetAMotorAxis(am, 0, 2, 0, 0, 3);
    EXPECT_EQ(dJointGetAMotorAxisRel(am, 0), 1);
    EXPECT_V3_NEAR(getVec([](dJointID j, dVector3 v) { dJointGetAMotorAxis(j, 0, v); }, am),
                   (V3{0, 0, 1}), 1e-12);
    dJointAttach(am, nullptr, nullptr); // detached: nothing to fix the axis in
    EXPECT_FATAL(dJointSetAMotorAxis(am, 1, 2, 1, 0, 0), d_ERR_UASSERT, noSecond);

    // Features the angular motor does not have.
    EXPECT_FATAL(dJointGetAMotorAngleRate(am), d_ERR_UNKNOWN, "not yet implemented");
    dJointAttach(am, nullptr, b1);
    dJointSetAMotorNumAxes(am, 1);
    EXPECT_FATAL(dJointAddAMotorTorques(am, 1, 0, 0), d_ERR_UASSERT,
                 "dJointAddAMotorTorques not yet implemented for reverse AMotor joints in "
                 "dJointAddAMotorTorques()");
    dJointSetAMotorNumAxes(am, 0);
    dJointAddAMotorTorques(am, 1, 0, 0); // no axes: nothing to do, nothing reported
}

TEST_F(Joints2, CreationGivesTypeAndGroupMembership) {
    dJointGroupID group = dJointGroupCreate(0);
    struct {
        dJointID (*create)(dWorldID, dJointGroupID);
        dJointType type;
    } cases[] = {{dJointCreateUniversal, dJointTypeUniversal},
                 {dJointCreateHinge2, dJointTypeHinge2},
                 {dJointCreateAMotor, dJointTypeAMotor},
                 {dJointCreateLMotor, dJointTypeLMotor},
                 {dJointCreatePlane2D, dJointTypePlane2D}};
    for (const auto& c : cases) {
        for (dJointGroupID g : {static_cast<dJointGroupID>(nullptr), group}) {
            dJointID j = c.create(w, g);
            EXPECT_EQ(dJointGetType(j), c.type);
            EXPECT_EQ(dJointGetNumBodies(j), 0);
            dJointAttach(j, b1, b2);
            dJointDestroy(j); // a grouped joint survives this; an ungrouped one is gone
            EXPECT_EQ(dConnectingJoint(b1, b2) == j, g != nullptr);
        }
    }
    dJointGroupDestroy(group);
    EXPECT_EQ(dConnectingJoint(b1, b2), nullptr);
}

TEST_F(Joints2, ParametersReachTheirAxes) {
    dWorldSetERP(w, 0.35);
    dWorldSetCFM(w, 2e-5);

    // Universal and hinge-2: group 2 addresses the second axis, anything else
    // goes to the first unchanged (so group 3 has no effect).
    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } twoAxis[] = {
        {dJointSetUniversalParam, dJointGetUniversalParam, dJointCreateUniversal(w, nullptr)},
        {dJointSetHinge2Param, dJointGetHinge2Param, dJointCreateHinge2(w, nullptr)}};
    for (const auto& k : twoAxis) {
        for (int base : {int(dParamGroup1), int(dParamGroup2)}) {
            EXPECT_EQ(k.get(k.j, base + dParamLoStop), -dInfinity);
            EXPECT_EQ(k.get(k.j, base + dParamCFM), 2e-5);
            EXPECT_EQ(k.get(k.j, base + dParamStopERP), 0.35);
        }
        k.set(k.j, dParamVel, 1.5);
        k.set(k.j, dParamVel2, -2.5);
        k.set(k.j, dParamFMax2, 4);
        k.set(k.j, dParamVel3, 9);
        k.set(k.j, dParamFMax2, -1); // ignored, as for any limit motor
        EXPECT_EQ(k.get(k.j, dParamVel), 1.5);
        EXPECT_EQ(k.get(k.j, dParamVel2), -2.5);
        EXPECT_EQ(k.get(k.j, dParamFMax), 0);
        EXPECT_EQ(k.get(k.j, dParamFMax2), 4);
        EXPECT_EQ(k.get(k.j, dParamVel3), 0);
    }
    // Only the hinge-2 joint has a suspension, defaulting to the world's.
    dJointID h = twoAxis[1].j;
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionERP), 0.35);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionCFM), 2e-5);
    dJointSetHinge2Param(h, dParamSuspensionERP, 0.4);
    dJointSetHinge2Param(h, dParamSuspensionCFM, 0.01);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionERP), 0.4);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamSuspensionCFM), 0.01);
    EXPECT_EQ(dJointGetHinge2Param(h, dParamStopERP), 0.35);
    dJointID u = twoAxis[0].j;
    dJointSetUniversalParam(u, dParamSuspensionERP, 0.4);
    EXPECT_EQ(dJointGetUniversalParam(u, dParamSuspensionERP), 0);

    // The motors: groups 1, 2, 3 are axes 0, 1, 2; numbers below group 1
    // count as group 1 and numbers past group 3 as group 3.
    struct {
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID j;
    } motors[] = {{dJointSetAMotorParam, dJointGetAMotorParam, dJointCreateAMotor(w, nullptr)},
                  {dJointSetLMotorParam, dJointGetLMotorParam, dJointCreateLMotor(w, nullptr)}};
    for (const auto& k : motors) {
        k.set(k.j, dParamVel, 1);
        k.set(k.j, dParamVel2, 2);
        k.set(k.j, dParamVel3, 3);
        EXPECT_EQ(k.get(k.j, dParamVel), 1);
        EXPECT_EQ(k.get(k.j, dParamVel2), 2);
        EXPECT_EQ(k.get(k.j, dParamVel3), 3);
        k.set(k.j, 0x300 + dParamVel, 7);
        EXPECT_EQ(k.get(k.j, dParamVel3), 7);
        EXPECT_EQ(k.get(k.j, 0x700 + dParamVel), 7);
        EXPECT_EQ(k.get(k.j, dParamStopCFM2), 2e-5);
        EXPECT_EQ(k.get(k.j, -1), 0);
    }

    // Plane-2D: one limit motor per direction, group-1 numbers.
    dJointID p = dJointCreatePlane2D(w, nullptr);
    dJointSetPlane2DXParam(p, dParamVel, 1);
    dJointSetPlane2DYParam(p, dParamVel, 2);
    dJointSetPlane2DAngleParam(p, dParamVel, 3);
    dJointSetPlane2DAngleParam(p, dParamVel2, 9); // not a group-1 number: ignored
    EXPECT_EQ(plane2DMotorVel(p, 0), 1);
    EXPECT_EQ(plane2DMotorVel(p, 1), 2);
    EXPECT_EQ(plane2DMotorVel(p, 2), 3);
}

// ---------------------------------------------------------------------------
// Universal joint
// ---------------------------------------------------------------------------

namespace {

dReal angle1(dJointID j) {
    return dJointGetUniversalAngle1(j);
}
dReal angle2(dJointID j) {
    return dJointGetUniversalAngle2(j);
}

// A universal joint configured at anchor P with world axes A1, A2 in the
// bodies' current poses.
dJointID makeUniversal(dWorldID w, dBodyID first, dBodyID second, V3 P, V3 A1, V3 A2) {
    dJointID j = dJointCreateUniversal(w, nullptr);
    dJointAttach(j, first, second);
    dJointSetUniversalAnchor(j, P.x, P.y, P.z);
    dJointSetUniversalAxis1(j, A1.x, A1.y, A1.z);
    dJointSetUniversalAxis2(j, A2.x, A2.y, A2.z);
    return j;
}

// Turns the caller's first body relative to its second by the cardan
// rotation G = Rot(a2, beta) Rot(a1, alpha) about the anchor: angle 1 then
// reads alpha and angle 2 beta. Without a first body the second body takes
// the inverse motion, which is the same relative motion.
void cardanTurn(dBodyID first, dBodyID second, V3 P, V3 a1, V3 a2, dReal alpha, dReal beta) {
    if (first) {
        rotateAbout(first, a1, alpha, P);
        rotateAbout(first, a2, beta, P);
    } else {
        rotateAbout(second, a2, -beta, P);
        rotateAbout(second, a1, -alpha, P);
    }
}

} // namespace

TEST_F(Joints2, UniversalAnchorAndAxesAreCarriedByTheBodies) {
    const V3 P = {0.1, 0.3, 0.6};
    const V3 A1 = {0, 0, 2}, A2 = {3, 0, 0}; // not unit: the joint normalizes them
    const V3 u = unit({1, 1, -0.2});
    const V3 pivot = {-1, 0.5, 2};
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        dBodyID first = at.first ? b1 : nullptr;
        dBodyID second = at.second ? b2 : nullptr;
        dJointID j = makeUniversal(w, first, second, P, A1, A2);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAnchor, j), P, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAnchor2, j), P, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis1, j), unit(A1), 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis2, j), unit(A2), 1e-12);

        // Each body carries its own end; the world keeps the missing one.
        for (dBodyID b : {first, second})
            if (b) rotateAbout(b, u, 0.8, pivot);
        const V3 moved = pivot + rotate(P - pivot, u, 0.8);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAnchor, j), first ? moved : P, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAnchor2, j), second ? moved : P, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis1, j),
                       first ? rotate(unit(A1), u, 0.8) : unit(A1), 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis2, j),
                       second ? rotate(unit(A2), u, 0.8) : unit(A2), 1e-12);
        dJointDestroy(j);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
    }

    // Re-attaching keeps the world configuration and reads angles 0 again.
    dJointID j = makeUniversal(w, b1, nullptr, P, A1, A2);
    dJointAttach(j, b1, b2);
    EXPECT_V3_NEAR(getVec(dJointGetUniversalAnchor2, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis1, j), unit(A1), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis2, j), unit(A2), 1e-12);
    EXPECT_NEAR(angle1(j), 0, 1e-12);
    EXPECT_NEAR(angle2(j), 0, 1e-12);

    // Default axes x and y on bodies in the identity pose: nothing to
    // correct, angles 0.
    dBodyID c1 = dBodyCreate(w), c2 = dBodyCreate(w);
    dJointID d = dJointCreateUniversal(w, nullptr);
    dJointAttach(d, c1, c2);
    Rows rows(true, 100, 0.2, 1e-5);
    rows.fill(d);
    EXPECT_EQ(rows.counts.m, 4);
    EXPECT_EQ(rows.c[3], 0);
    EXPECT_EQ(angle1(d), 0);
    EXPECT_EQ(angle2(d), 0);

    // Without bodies nothing is stored and nothing can be measured.
    dJointID lone = dJointCreateUniversal(w, nullptr);
    dJointSetUniversalAxis1(lone, 0, 1, 0);
    EXPECT_EQ(angle1(lone), 0);
    EXPECT_EQ(angle2(lone), 0);
    EXPECT_EQ(dJointGetUniversalAngle1Rate(lone), 0);
    dJointAddUniversalTorques(lone, 1, 1);
}

TEST_F(Joints2, UniversalAnglesFollowPrescribedRotation) {
    const V3 P = {0.2, -0.1, 0.5};
    const V3 A1 = unit({1, -2, 0.5});
    const V3 A2 = unit(cross(A1, {0.3, 1, 1}));
    const dReal kTurns[][2] = {{0.4, -0.3}, {-1.3, 1.1}, {3.0, 0.2}, {-0.2, -1.4}, {kPi / 2, 0}};

    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
        setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        dBodyID first = at.first ? b1 : nullptr;
        dBodyID second = at.second ? b2 : nullptr;
        std::vector<dBodyID> bodies;
        for (dBodyID b : {first, second})
            if (b) bodies.push_back(b);
        dJointID j = makeUniversal(w, first, second, P, A1, A2);

        for (const auto& t : kTurns) {
            SCOPED_TRACE(t[0]);
            setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
            setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
            cardanTurn(first, second, P, A1, A2, t[0], t[1]);
            EXPECT_NEAR(angleDiff(angle1(j), t[0]), 0, 1e-9);
            EXPECT_NEAR(angleDiff(angle2(j), t[1]), 0, 1e-9);
            dReal both[2];
            dJointGetUniversalAngles(j, &both[0], &both[1]);
            EXPECT_NEAR(angleDiff(both[0], t[0]), 0, 1e-9);
            EXPECT_NEAR(angleDiff(both[1], t[1]), 0, 1e-9);

            // A common rigid motion of both bodies changes no angle.
            if (first && second) {
                const V3 u = unit({0.3, 0.1, -1});
                rotateAbout(b1, u, 1.7, {1, 0, 0});
                rotateAbout(b2, u, 1.7, {1, 0, 0});
                EXPECT_NEAR(angleDiff(angle1(j), t[0]), 0, 1e-9);
                EXPECT_NEAR(angleDiff(angle2(j), t[1]), 0, 1e-9);
            }

            // The rates are the derivatives of the angles along any motion
            // of the bodies.
            for (dBodyID b : bodies)
                randomVel(b);
            EXPECT_NEAR(dJointGetUniversalAngle1Rate(j), rateOf(bodies, [&] { return angle1(j); }),
                        1e-6);
            EXPECT_NEAR(dJointGetUniversalAngle2Rate(j), rateOf(bodies, [&] { return angle2(j); }),
                        1e-6);
            for (dBodyID b : bodies)
                setVel(b, {0, 0, 0}, {0, 0, 0});
        }
        dJointDestroy(j);
    }
}

TEST_F(Joints2, UniversalOffsetsMakeThePoseReadThem) {
    const V3 P = {0, 0, 0};
    for (const Attachment& at : kAttachments) {
        for (int form = 1; form <= 2; ++form) {
            SCOPED_TRACE(std::string(at.name) + (form == 1 ? ", axis 1 form" : ", axis 2 form"));
            dBodyID first = at.first ? b1 : nullptr;
            dBodyID second = at.second ? b2 : nullptr;
            setPose(b1, {1, 0, 0}, {0.2, -1, 0.3}, 1.9);
            setPose(b2, {0, 1, 0}, {3, 1, -1}, -0.6);
            const V3 A1 = unit({0, 1, 1}), A2 = unit({1, 1, -1});
            dJointID j = makeUniversal(w, first, second, P, A1, A2);
            if (form == 1)
                dJointSetUniversalAxis1Offset(j, A1.x, A1.y, A1.z, 0.3, -0.2);
            else
                dJointSetUniversalAxis2Offset(j, A2.x, A2.y, A2.z, 0.3, -0.2);
            EXPECT_NEAR(angle1(j), 0.3, 1e-12);
            EXPECT_NEAR(angle2(j), -0.2, 1e-12);
            // Further turns add to the offsets.
            cardanTurn(first, second, P, A1, A2, 0.5, -0.7);
            EXPECT_NEAR(angle1(j), 0.8, 1e-9);
            EXPECT_NEAR(angle2(j), -0.9, 1e-9);
            dJointDestroy(j);
        }
    }
}

TEST_F(Joints2, UniversalRowsMatchTheirConditions) {
    // Rows 0..2 hold the anchor points together and row 3 the axes at right
    // angles: J.v is the rate of the anchor separation and of
    // (a1 . a2) / |a1 x a2|, and c removes the fraction erp of the error per
    // step. Rows 4 and 5, the motors, act on the rates of the angles.
    const dReal fps = 50, erp = 0.3;
    for (bool direct : kLayouts) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(trial);
            randomPose(b1);
            randomPose(b2);
            const bool two = trial % 2 == 0;
            dJointID j =
                makeUniversal(w, b1, two ? b2 : nullptr, randomVec(1), randomVec(1), randomVec(1));
            dJointSetUniversalParam(j, dParamFMax, 1);
            dJointSetUniversalParam(j, dParamFMax2, 1);
            dJointSetUniversalParam(j, dParamVel, 0.5);
            dJointSetUniversalParam(j, dParamVel2, -0.25);
            std::vector<dBodyID> bodies = {b1};
            if (two) bodies.push_back(b2);

            // Violate the joint: move the bodies apart and turn one.
            translate(b1, randomVec(0.1));
            rotateAbout(b1, unit(randomVec(1) + V3{0, 0, 0.1}), 0.2, v3(dBodyGetPosition(b1)));
            for (dBodyID b : bodies)
                randomVel(b);
            Rows rows(direct, fps, erp, 1e-5);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 6);
            EXPECT_EQ(rows.counts.nub, 4);

            auto sep = [&](int k) {
                const V3 d =
                    getVec(dJointGetUniversalAnchor, j) - getVec(dJointGetUniversalAnchor2, j);
                return k == 0 ? d.x : k == 1 ? d.y : d.z;
            };
            auto perp = [&] {
                const V3 a1 = getVec(dJointGetUniversalAxis1, j);
                const V3 a2 = getVec(dJointGetUniversalAxis2, j);
                return dot(a1, a2);
            };
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(rows.apply(k, j), rateOf(bodies, [&] { return sep(k); }), 1e-6);
                EXPECT_NEAR(rows.c[k], -fps * erp * sep(k), 1e-12);
            }
            const V3 a1 = getVec(dJointGetUniversalAxis1, j),
                     a2 = getVec(dJointGetUniversalAxis2, j);
            EXPECT_NEAR(rows.apply(3, j) * norm(cross(a1, a2)), rateOf(bodies, perp), 1e-6);
            EXPECT_NEAR(rows.c[3], -fps * erp * perp(), 1e-12);

            // The motor rows: target speeds within +-fmax, along each axis.
            EXPECT_V3_NEAR(rows.j1a(4), a1, 1e-12);
            EXPECT_V3_NEAR(rows.j1a(5), a2, 1e-12);
            EXPECT_EQ(rows.c[4], 0.5);
            EXPECT_EQ(rows.c[5], -0.25);
            EXPECT_EQ(rows.lo[5], -1);
            EXPECT_EQ(rows.hi[5], 1);
            EXPECT_NEAR(rows.apply(4, j), dJointGetUniversalAngle1Rate(j), 1e-12);
            EXPECT_NEAR(rows.apply(5, j), dJointGetUniversalAngle2Rate(j), 1e-12);
            dJointDestroy(j);
        }
    }
}

TEST_F(Joints2, UniversalStopsActOnTheAnglesAsRead) {
    dWorldSetERP(w, 0.2);
    const V3 P = {0, 0, 0}, A1 = {1, 0, 0}, A2 = {0, 1, 0};
    dJointID j = makeUniversal(w, b1, b2, P, A1, A2);
    const V3 a1 = getVec(dJointGetUniversalAxis1, j), a2 = getVec(dJointGetUniversalAxis2, j);
    cardanTurn(b1, b2, P, a1, a2, 0.4, -0.6);
    Rows rows(true, 100, 0.2, 1e-5);
    auto rowsWith = [&](int param, dReal value) {
        dJointSetUniversalParam(j, param, value);
        rows.fill(j);
        return rows.counts.m;
    };
    EXPECT_EQ(rowsWith(dParamLoStop3, 0), 4);  // a third group has no stops
    EXPECT_EQ(rowsWith(dParamHiStop, 0.3), 5); // angle 1 = 0.4 is past it
    EXPECT_EQ(rows.hi[4], 0);                  // pushes the angle down only
    EXPECT_NEAR(rows.c[4], -100 * 0.2 * 0.1, 1e-9);
    EXPECT_EQ(rowsWith(dParamLoStop2, -0.5), 6); // angle 2 = -0.6 is below it
    EXPECT_EQ(rows.lo[5], 0);
    EXPECT_NEAR(rows.c[5], 100 * 0.2 * 0.1, 1e-9);
    // Stops cleared again stop acting at once; crossed stops never act.
    EXPECT_EQ(rowsWith(dParamHiStop, dInfinity), 5);
    EXPECT_EQ(rowsWith(dParamLoStop2, -dInfinity), 4);
    dJointSetUniversalParam(j, dParamLoStop, 0.5);
    EXPECT_EQ(rowsWith(dParamHiStop, -0.5), 4);
}

TEST_F(Joints2, JointsAttachedTheOtherWayReadLikeAStaticBodyInTheWorldsPlace) {
    // A joint attached to one body sees the world where the other body would
    // be. Put a body that never moves there instead: every reading, and the
    // constraint each row puts on the moving body, must be the same. Rows of
    // equalities may differ in sign; bounded rows (stops, motors) may not.
    dBodyID still = dBodyCreate(w);
    setPose(still, {0.4, 0.4, -0.3}, {0, 1, 0.5}, 0.9);
    dBodyID mover = b2;
    const V3 P = {0.2, 0.1, 0.3};
    const V3 A1 = unit({1, 0.5, 0}), A2 = unit(cross(A1, {0, 0.2, 1}));

    // The joint with the moving body on either side.
    for (bool moverSecond : {true, false}) {
        SCOPED_TRACE(moverSecond ? "(null, body)" : "(body, null)");
        setPose(mover, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
        dBodyID f1 = moverSecond ? nullptr : mover, f2 = moverSecond ? mover : nullptr;
        dBodyID s1 = moverSecond ? still : mover, s2 = moverSecond ? mover : still;

        struct Pair {
            const char* name;
            dJointID alone, withStill;
        };
        std::vector<Pair> pairs;
        {
            dJointID a = makeUniversal(w, f1, f2, P, A1, A2);
            dJointID b = makeUniversal(w, s1, s2, P, A1, A2);
            for (dJointID j : {a, b}) {
                dJointSetUniversalAxis1Offset(j, A1.x, A1.y, A1.z, 0.25, -0.5);
                dJointSetUniversalParam(j, dParamHiStop, 0.5);
                dJointSetUniversalParam(j, dParamFMax2, 2);
                dJointSetUniversalParam(j, dParamVel2, 0.7);
            }
            pairs.push_back({"universal", a, b});
        }
        for (int k = 0; k < 2; ++k) {
            const bool lmotor = k == 1;
            dJointID a = lmotor ? dJointCreateLMotor(w, nullptr) : dJointCreateAMotor(w, nullptr);
            dJointID b = lmotor ? dJointCreateLMotor(w, nullptr) : dJointCreateAMotor(w, nullptr);
            dJointAttach(a, f1, f2);
            dJointAttach(b, s1, s2);
            for (dJointID j : {a, b}) {
                if (lmotor) {
                    dJointSetLMotorNumAxes(j, 2);
                    dJointSetLMotorAxis(j, 0, 0, A1.x, A1.y, A1.z);
                    dJointSetLMotorAxis(j, 1, moverSecond ? 2 : 1, A2.x, A2.y, A2.z);
                    dJointSetLMotorParam(j, dParamFMax, 3);
                    dJointSetLMotorParam(j, dParamVel, -0.4);
                    dJointSetLMotorParam(j, dParamFMax2, 3);
                    dJointSetLMotorParam(j, dParamVel2, 0.9);
                } else {
                    dJointSetAMotorNumAxes(j, 2);
                    dJointSetAMotorAxis(j, 0, 0, A1.x, A1.y, A1.z);
                    dJointSetAMotorAxis(j, 1, moverSecond ? 2 : 1, A2.x, A2.y, A2.z);
                    dJointSetAMotorAngle(j, 0, 0.3);
                    dJointSetAMotorParam(j, dParamHiStop, 0.2);
                    dJointSetAMotorParam(j, dParamFMax2, 3);
                    dJointSetAMotorParam(j, dParamVel2, 0.9);
                }
            }
            pairs.push_back({lmotor ? "linear motor" : "angular motor", a, b});
        }
        {
            // Euler mode: axis 0 in the caller's first body (the world or the
            // still body), axis 2 in its second, a stop on the middle angle.
            dJointID a = dJointCreateAMotor(w, nullptr);
            dJointID b = dJointCreateAMotor(w, nullptr);
            dJointAttach(a, f1, f2);
            dJointAttach(b, s1, s2);
            for (dJointID j : {a, b}) {
                const bool firstIsWorld = j == a && moverSecond;
                const bool secondIsWorld = j == a && !moverSecond;
                dJointSetAMotorMode(j, dAMotorEuler);
                dJointSetAMotorAxis(j, 0, firstIsWorld ? 0 : 1, A1.x, A1.y, A1.z);
                dJointSetAMotorAxis(j, 2, secondIsWorld ? 0 : 2, A2.x, A2.y, A2.z);
                dJointSetAMotorParam(j, dParamHiStop2, 0.1);
                dJointSetAMotorParam(j, dParamFMax3, 3);
                dJointSetAMotorParam(j, dParamVel3, -0.6);
            }
            pairs.push_back({"Euler angular motor", a, b});
        }

        // Move the body, away from the joint's configuration too.
        cardanTurn(f1, f2, P, A1, A2, 0.6, -0.3);
        rotateAbout(mover, unit(cross(A2, A1)), moverSecond ? -0.4 : 0.4, P);
        translate(mover, {0.01, -0.02, 0.03});
        randomVel(mover);

        for (const Pair& p : pairs) {
            SCOPED_TRACE(p.name);
            if (dJointGetType(p.alone) == dJointTypeUniversal) {
                EXPECT_NEAR(angle1(p.alone), angle1(p.withStill), 1e-9);
                EXPECT_NEAR(angle2(p.alone), angle2(p.withStill), 1e-9);
                dReal a[2], b[2];
                dJointGetUniversalAngles(p.alone, &a[0], &a[1]);
                dJointGetUniversalAngles(p.withStill, &b[0], &b[1]);
                EXPECT_NEAR(a[0], b[0], 1e-9);
                EXPECT_NEAR(a[1], b[1], 1e-9);
                EXPECT_NEAR(dJointGetUniversalAngle1Rate(p.alone),
                            dJointGetUniversalAngle1Rate(p.withStill), 1e-12);
                EXPECT_NEAR(dJointGetUniversalAngle2Rate(p.alone),
                            dJointGetUniversalAngle2Rate(p.withStill), 1e-12);
                for (auto fn : {dJointGetUniversalAnchor, dJointGetUniversalAnchor2,
                                dJointGetUniversalAxis1, dJointGetUniversalAxis2})
                    EXPECT_V3_NEAR(getVec(fn, p.alone), getVec(fn, p.withStill), 1e-12);
            }

            Rows ra(true, 100, 0.2, 1e-5), rb(true, 100, 0.2, 1e-5);
            ra.fill(p.alone);
            rb.fill(p.withStill);
            if (dJointGetType(p.alone) == dJointTypeAMotor) {
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(dJointGetAMotorAngle(p.alone, i),
                                dJointGetAMotorAngle(p.withStill, i), 1e-9);
                EXPECT_EQ(ra.counts.m, 2); // a stop or motor row, and a motor row
            }
            ASSERT_EQ(ra.counts.m, rb.counts.m);
            ASSERT_GT(ra.counts.m, 0);
            for (int i = 0; i < ra.counts.m; ++i) {
                SCOPED_TRACE(i);
                // The moving body's blocks in the joint with the still body.
                const bool moverIs1 = !moverSecond;
                const V3 l = moverIs1 ? rb.j1l(i) : rb.j2l(i);
                const V3 a = moverIs1 ? rb.j1a(i) : rb.j2a(i);
                const bool bounded = rb.lo[i] != -dInfinity || rb.hi[i] != dInfinity;
                const dReal s = bounded || dot(ra.j1l(i), l) + dot(ra.j1a(i), a) >= 0 ? 1 : -1;
                EXPECT_V3_NEAR(ra.j1l(i), s * l, 1e-9);
                if (dJointGetType(p.alone) != dJointTypeLMotor)
                    EXPECT_V3_NEAR(ra.j1a(i), s * a, 1e-9);
                EXPECT_NEAR(ra.c[i], s * rb.c[i], 1e-9);
                EXPECT_EQ(ra.lo[i], rb.lo[i]);
                EXPECT_EQ(ra.hi[i], rb.hi[i]);
            }
        }
        for (const Pair& p : pairs) {
            dJointDestroy(p.alone);
            dJointDestroy(p.withStill);
        }
    }
}

// ---------------------------------------------------------------------------
// Hinge-2 joint
// ---------------------------------------------------------------------------

namespace {

// Chassis b1 and wheel b2 joined at P, steering axis A1, axle A2.
dJointID makeHinge2(dWorldID w, dBodyID chassis, dBodyID wheel, V3 P, V3 A1, V3 A2) {
    dJointID j = dJointCreateHinge2(w, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, P.x, P.y, P.z);
    dJointSetHinge2Axis1(j, A1.x, A1.y, A1.z);
    dJointSetHinge2Axis2(j, A2.x, A2.y, A2.z);
    return j;
}

} // namespace

TEST_F(Joints2, Hinge2SteeringAngleAndRatesFollowPrescribedMotion) {
    const V3 P = {0.2, -0.1, 0.5};
    const V3 A1 = unit({0.2, 0.1, 1});
    const V3 A2 =
        unit(rotate(unit(cross(A1, {1, 0, 0})), unit(cross(A1, cross(A1, {1, 0, 0}))), 0.2));
    dJointID j = makeHinge2(w, b1, b2, P, 3 * A1, A2); // axes need not be unit
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Anchor, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Anchor2, j), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Axis1, j), A1, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetHinge2Axis2, j), A2, 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0, 1e-12);

    // Steering the wheel by theta about the steering axis reads -theta (the
    // angle is the chassis's relative to the wheel); spinning the wheel about
    // its axle changes nothing.
    dReal total = 0;
    for (dReal theta : {0.3, -1.0, 2.5, 0.9}) {
        rotateAbout(b2, A1, theta, P);
        total += theta;
        EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);
        const V3 axle = getVec(dJointGetHinge2Axis2, j);
        EXPECT_V3_NEAR(axle, rotate(A2, A1, total), 1e-9);
        rotateAbout(b2, axle, 1.2, P);
        EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);
    }
    // A common motion of chassis and wheel changes nothing either.
    rotateAbout(b1, unit({1, -1, 0.3}), 0.8, {0, 0, 0});
    rotateAbout(b2, unit({1, -1, 0.3}), 0.8, {0, 0, 0});
    EXPECT_NEAR(angleDiff(dJointGetHinge2Angle1(j), wrap(-total)), 0, 1e-9);

    // Rates: steering at s and spinning at r (the chassis relative to the
    // wheel) on top of any common turn.
    const V3 a1 = getVec(dJointGetHinge2Axis1, j), a2 = getVec(dJointGetHinge2Axis2, j);
    const dReal s = 0.7, r = -3;
    const V3 common = {0.4, -0.9, 0.2};
    setVel(b1, {0.1, 0.2, 0.3}, common + s * a1 + r * a2);
    setVel(b2, {-0.3, 0, 0.1}, common);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), s + r * dot(a1, a2), 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), s * dot(a1, a2) + r, 1e-12);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j) - r * dot(a1, a2),
                rateOf({b1, b2}, [&] { return dJointGetHinge2Angle1(j); }), 1e-6);

    // Torques: steering torque about a1 and drive torque about a2, equal and
    // opposite on the two bodies.
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    dJointAddHinge2Torques(j, 1.5, -2);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b1)), 1.5 * a1 - 2 * a2, 1e-12);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b2)), -1.5 * a1 + 2 * a2, 1e-12);

    // Identical axes give no steering reference: the old one is kept.
    V3 v1, v2, v1after, v2after;
    hinge2References(j, &v1, &v2);
    dJointSetHinge2Axis2(j, a1.x, a1.y, a1.z);
    hinge2References(j, &v1after, &v2after);
    EXPECT_V3_NEAR(v1after, v1, 0);
    EXPECT_V3_NEAR(v2after, v2, 0);

    // Without bodies there is nothing to measure or push.
    dJointID lone = dJointCreateHinge2(w, nullptr);
    dVector3 untouched = {7, 7, 7, 0};
    dJointGetHinge2Axis1(lone, untouched);
    dJointGetHinge2Axis2(lone, untouched);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(dJointGetHinge2Angle1(lone), 0);
    EXPECT_EQ(dJointGetHinge2Angle1Rate(lone), 0);
    EXPECT_EQ(dJointGetHinge2Angle2Rate(lone), 0);
    dJointAddHinge2Torques(lone, 1, 1);
}

TEST_F(Joints2, Hinge2RowsMatchTheirConditions) {
    // Rows 0..2 hold the anchors together along the steering axis (with the
    // suspension's ERP and CFM) and two directions across it; row 3 holds
    // the angle phi between the axes at its configured value: J.v = -dphi/dt
    // and c = k sin(phi - phi0).
    const dReal fps = 50, erp = 0.3, cfm = 1e-5;
    for (bool direct : kLayouts) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(trial);
            randomPose(b1);
            randomPose(b2);
            const V3 A1 = unit(randomVec(1) + V3{0, 0, 0.1});
            const V3 A2 = unit(randomVec(1) + V3{0.1, 0, 0});
            const dReal phi0 = std::acos(dot(A1, A2));
            dJointID j = makeHinge2(w, b1, b2, randomVec(1), A1, A2);
            dJointSetHinge2Param(j, dParamSuspensionERP, 0.6);
            dJointSetHinge2Param(j, dParamSuspensionCFM, 0.02);

            translate(b1, randomVec(0.1));
            rotateAbout(b1, unit(randomVec(1) + V3{0, 0.1, 0}), 0.2, v3(dBodyGetPosition(b1)));
            randomVel(b1);
            randomVel(b2);
            Rows rows(direct, fps, erp, cfm);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 4);
            EXPECT_EQ(rows.counts.nub, 4);

            const V3 a1 = getVec(dJointGetHinge2Axis1, j);
            EXPECT_V3_NEAR(rows.j1l(0), a1, 1e-12);
            const V3 err = getVec(dJointGetHinge2Anchor2, j) - getVec(dJointGetHinge2Anchor, j);
            for (int k = 0; k < 3; ++k) {
                const V3 dir = rows.j1l(k);
                auto along = [&] {
                    return dot(dir, getVec(dJointGetHinge2Anchor, j) -
                                        getVec(dJointGetHinge2Anchor2, j));
                };
                EXPECT_NEAR(rows.apply(k, j), rateOf({b1, b2}, along), 1e-6);
                EXPECT_NEAR(rows.c[k], fps * (k == 0 ? 0.6 : erp) * dot(dir, err), 1e-12);
                EXPECT_EQ(rows.cfm[k], k == 0 ? 0.02 : cfm);
            }
            auto phi = [&] {
                return std::acos(
                    dot(getVec(dJointGetHinge2Axis1, j), getVec(dJointGetHinge2Axis2, j)));
            };
            EXPECT_NEAR(rows.apply(3, j), -rateOf({b1, b2}, phi), 1e-6);
            EXPECT_NEAR(rows.c[3], fps * erp * std::sin(phi() - phi0), 1e-12);

            // Motors: the axle's alone adds one row; a steering stop and both
            // motors make six.
            dJointSetHinge2Param(j, dParamFMax2, 1);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 5);
            EXPECT_V3_NEAR(rows.j1a(4), getVec(dJointGetHinge2Axis2, j), 1e-12);
            dJointSetHinge2Param(j, dParamFMax, 1);
            const dReal steer = dJointGetHinge2Angle1(j);
            dJointSetHinge2Param(j, dParamHiStop, steer - 0.05);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 6);
            EXPECT_V3_NEAR(rows.j1a(4), a1, 1e-12);
            EXPECT_EQ(rows.hi[4], 0);
            EXPECT_V3_NEAR(rows.j1a(5), getVec(dJointGetHinge2Axis2, j), 1e-12);
            dJointDestroy(j);
        }
    }
}

// ---------------------------------------------------------------------------
// Angular motor
// ---------------------------------------------------------------------------

namespace {

dReal amotorAngle(dJointID j, int i) {
    dxJoint::Info1 counts;
    j->getInfo1(&counts); // Euler mode measures here
    return dJointGetAMotorAngle(j, i);
}

V3 amotorAxis(dJointID j, int i) {
    dVector3 r;
    dJointGetAMotorAxis(j, i, r);
    return v3(r);
}

// Euler-mode motor with axis 0 = A0 fixed in the caller's first body and
// axis 2 = A2 fixed in the second (or the world).
dJointID makeEuler(dWorldID w, dBodyID first, dBodyID second, V3 A0, V3 A2) {
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, first, second);
    dJointSetAMotorMode(j, dAMotorEuler);
    dJointSetAMotorAxis(j, 0, 1, A0.x, A0.y, A0.z);
    dJointSetAMotorAxis(j, 2, second ? 2 : 0, A2.x, A2.y, A2.z);
    return j;
}

} // namespace

TEST_F(Joints2, AMotorEulerAnglesFollowPrescribedRotation) {
    // Turning the first body relative to the second by
    //     G = Rot(a2, t2) Rot(n, t1) Rot(a0, t0),   n = a2 x a0,
    // reads the Euler angles (t0, t1, t2).
    const V3 A0 = unit({1, 0.3, -0.2});
    const V3 A2 = unit(cross(A0, {0.2, 1, 0.4}));
    const V3 n = unit(cross(A2, A0));
    const dReal kAngles[][3] = {{0.3, -0.4, 1.2}, {-2.5, 1.2, -0.7}, {3.0, 0.1, -3.0}};
    for (bool two : {true, false}) {
        SCOPED_TRACE(two ? "two bodies" : "first body only");
        for (const auto& t : kAngles) {
            setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
            setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
            dJointID j = makeEuler(w, b1, two ? b2 : nullptr, A0, A2);
            EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(amotorAngle(j, i), 0, 1e-12);
            rotateAbout(b1, A0, t[0], {0, 0, 0});
            rotateAbout(b1, n, t[1], {0, 0, 0});
            rotateAbout(b1, A2, t[2], {0, 0, 0});
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(angleDiff(amotorAngle(j, i), t[i]), 0, 1e-9) << i;
            // A common turn of both bodies reads the same.
            if (two) {
                rotateAbout(b1, unit({0, 1, 1}), -1.1, {0, 0, 0});
                rotateAbout(b2, unit({0, 1, 1}), -1.1, {0, 0, 0});
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(angleDiff(amotorAngle(j, i), t[i]), 0, 1e-9) << i;
            }
            // The caller's angles and axis count do not apply in Euler mode.
            dJointSetAMotorAngle(j, 0, 5);
            dJointSetAMotorNumAxes(j, 1);
            EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
            EXPECT_NEAR(angleDiff(dJointGetAMotorAngle(j, 0), t[0]), 0, 1e-9);
            dJointDestroy(j);
        }
    }

    // The references are recomputed from the axes whenever one is set, so
    // the order of the calls does not matter.
    setPose(b1, {0.3, -0.2, 1.1}, {1, 2, 3}, 0.7);
    setPose(b2, {-0.5, 0.9, 0.4}, {-2, 0.5, 1}, 2.1);
    dJointID a = makeEuler(w, b1, b2, A0, A2);
    dJointID b = dJointCreateAMotor(w, nullptr);
    dJointAttach(b, b1, b2);
    dJointSetAMotorAxis(b, 0, 1, A0.x, A0.y, A0.z);
    dJointSetAMotorAxis(b, 2, 2, A2.x, A2.y, A2.z);
    dJointSetAMotorMode(b, dAMotorEuler);
    V3 ra1, ra2, rb1, rb2;
    eulerReferences(a, &ra1, &ra2);
    eulerReferences(b, &rb1, &rb2);
    EXPECT_V3_NEAR(ra1, rb1, 1e-15);
    EXPECT_V3_NEAR(ra2, rb2, 1e-15);
}

TEST_F(Joints2, AMotorEulerRowsHoldEachAngle) {
    // The relative angular velocity is t0' a0 + t1' a1 + t2' a2, so the row
    // directions a1 x a2, a1 and a0 x a1 see one Euler rate each:
    //     J0.v = t0' |a2 x a0|,   J1.v = t1',   J2.v = t2' |a2 x a0|.
    const V3 A0 = unit({0.2, -1, 0.3});
    const V3 A2 = unit(cross(A0, {1, 0.5, 0.4}));
    for (bool direct : kLayouts) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(trial);
            const bool two = trial % 2 == 0;
            randomPose(b1);
            randomPose(b2);
            dJointID j = makeEuler(w, b1, two ? b2 : nullptr, A0, A2);
            for (int p : {int(dParamFMax), int(dParamFMax2), int(dParamFMax3)})
                dJointSetAMotorParam(j, p, 1);
            randomPose(b1); // anywhere away from the configuration
            randomVel(b1);
            randomVel(b2);
            std::vector<dBodyID> bodies = {b1};
            if (two) bodies.push_back(b2);

            Rows rows(direct, 100, 0.2, 1e-5);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 3);
            const V3 a0 = amotorAxis(j, 0), a2 = amotorAxis(j, 2);
            const dReal f = norm(cross(a2, a0));
            for (int i = 0; i < 3; ++i) {
                const dReal rate = rateOf(bodies, [&] { return amotorAngle(j, i); });
                EXPECT_NEAR(rows.apply(i, j), (i == 1 ? 1 : f) * rate, 1e-6) << i;
            }
            dJointDestroy(j);
        }
    }
}

TEST_F(Joints2, AMotorUserAxesAnglesAndStops) {
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, b1, b2);
    Rows rows(true, 100, 0.2, 1e-5);
    rows.fill(j);
    EXPECT_EQ(rows.counts.m, 0); // no axes, no rows

    // One axis in each frame: the world's, body 1's, body 2's.
    const V3 A[3] = {unit({1, 2, 0}), unit({0, 1, -1}), unit({-1, 0, 2})};
    dJointSetAMotorNumAxes(j, 3);
    for (int i = 0; i < 3; ++i) {
        dJointSetAMotorAxis(j, i, i, 5 * A[i].x, 5 * A[i].y, 5 * A[i].z);
        EXPECT_EQ(dJointGetAMotorAxisRel(j, i), i);
        EXPECT_V3_NEAR(amotorAxis(j, i), A[i], 1e-12);
    }
    const V3 u = unit({1, 1, 1});
    rotateAbout(b1, u, 0.5, {0, 0, 0});
    rotateAbout(b2, u, -0.9, {0, 0, 0});
    const V3 now[3] = {A[0], rotate(A[1], u, 0.5), rotate(A[2], u, -0.9)};
    for (int i = 0; i < 3; ++i)
        EXPECT_V3_NEAR(amotorAxis(j, i), now[i], 1e-12);

    // The caller's angles meet the stops: with stops +-0.5, an angle of 0.7
    // on axis 0 is at the high stop and makes one row pushing it back.
    for (int p : {int(dParamLoStop), int(dParamLoStop2), int(dParamLoStop3)})
        dJointSetAMotorParam(j, p, -0.5);
    for (int p : {int(dParamHiStop), int(dParamHiStop2), int(dParamHiStop3)})
        dJointSetAMotorParam(j, p, 0.5);
    dJointSetAMotorAngle(j, 0, 0.7);
    EXPECT_EQ(dJointGetAMotorAngle(j, 0), 0.7);
    rows.fill(j);
    ASSERT_EQ(rows.counts.m, 1);
    EXPECT_EQ(amotorLimit(j, 0), 2);
    EXPECT_V3_NEAR(rows.j1a(0), now[0], 1e-12);
    EXPECT_V3_NEAR(rows.j2a(0), -now[0], 1e-12);
    EXPECT_EQ(rows.lo[0], -dInfinity);
    EXPECT_EQ(rows.hi[0], 0);
    // A motor on axis 2 comes after it, about body 2's axis.
    dJointSetAMotorParam(j, dParamFMax3, 2);
    dJointSetAMotorParam(j, dParamVel3, 0.25);
    rows.fill(j);
    ASSERT_EQ(rows.counts.m, 2);
    EXPECT_V3_NEAR(rows.j1a(1), now[2], 1e-12);
    EXPECT_EQ(rows.c[1], 0.25);
    EXPECT_EQ(rows.hi[1], 2);
    // Fewer axes in use: only the first counts.
    dJointSetAMotorNumAxes(j, 1);
    rows.fill(j);
    EXPECT_EQ(rows.counts.m, 1);

    // Torques about the axes in use, opposite on the two bodies.
    dJointSetAMotorNumAxes(j, 2);
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    dJointAddAMotorTorques(j, 2, -1, 100);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b1)), 2 * now[0] - now[1], 1e-12);
    EXPECT_V3_NEAR(v3(dBodyGetTorque(b2)), now[1] - 2 * now[0], 1e-12);
}

// ---------------------------------------------------------------------------
// Linear motor and plane-2D joint
// ---------------------------------------------------------------------------

TEST_F(Joints2, LMotorRowsDriveTheRelativeVelocityAtTheMidpoint) {
    // Between two bodies a row drives the relative velocity, along its axis,
    // of the two bodies' material points at the midpoint of their centres;
    // with one body, the body's velocity along the axis.
    const V3 A[3] = {unit({1, 2, 0}), unit({0, 1, -1}), unit({-1, 0, 2})};
    for (bool direct : kLayouts) {
        for (bool two : {true, false}) {
            SCOPED_TRACE(two ? "two bodies" : "one body");
            randomPose(b1);
            randomPose(b2);
            dJointID j = dJointCreateLMotor(w, nullptr);
            dJointAttach(j, b1, two ? b2 : nullptr);
            dJointSetLMotorNumAxes(j, 3);
            for (int i = 0; i < 3; ++i) {
                dJointSetLMotorAxis(j, i, two ? i : std::min(i, 1), 2 * A[i].x, 2 * A[i].y,
                                    2 * A[i].z);
                dJointSetLMotorParam(j, dParamLoStop + 256 * i, -1);
                dJointSetLMotorParam(j, dParamHiStop + 256 * i, -0.5); // never enforced
            }
            // Body 1's axis is kept in its frame.
            dVector3 stored;
            dJointGetLMotorAxis(j, 1, stored);
            dVector3 expect;
            dBodyVectorFromWorld(b1, A[1].x, A[1].y, A[1].z, expect);
            EXPECT_V3_NEAR(v3(stored), v3(expect), 1e-12);

            Rows rows(direct, 100, 0.2, 1e-5);
            rows.fill(j);
            EXPECT_EQ(rows.counts.m, 0); // unpowered motors make no rows

            dJointSetLMotorParam(j, dParamFMax, 1);
            dJointSetLMotorParam(j, dParamFMax3, 1);
            dJointSetLMotorParam(j, dParamVel3, -0.3);
            randomPose(b1);
            randomVel(b1);
            randomVel(b2);
            rows.fill(j);
            ASSERT_EQ(rows.counts.m, 2);
            EXPECT_EQ(rows.c[1], -0.3);
            const V3 p1 = v3(dBodyGetPosition(b1)), p2 = v3(dBodyGetPosition(b2));
            const V3 mid = 0.5 * (p1 + p2);
            for (int r = 0; r < 2; ++r) {
                const int axis = r == 0 ? 0 : 2;
                const int rel = two ? axis : std::min(axis, 1);
                dVector3 world;
                dJointGetLMotorAxis(j, axis, stored);
                if (rel == 0)
                    dJointGetLMotorAxis(j, axis, world);
                else
                    dBodyVectorToWorld(rel == 1 ? b1 : b2, stored[0], stored[1], stored[2], world);
                const V3 a = v3(world);
                EXPECT_V3_NEAR(rows.j1l(r), a, 1e-12);
                dVector3 u1, u2;
                dReal expected;
                if (two) {
                    dBodyGetPointVel(b1, mid.x, mid.y, mid.z, u1);
                    dBodyGetPointVel(b2, mid.x, mid.y, mid.z, u2);
                    expected = dot(a, v3(u1) - v3(u2));
                } else {
                    expected = dot(a, v3(dBodyGetLinearVel(b1)));
                }
                EXPECT_NEAR(rows.apply(r, j), expected, 1e-12);
            }
            dJointDestroy(j);
        }
    }

    // Attached to a first body only, an axis fixed in the caller's second
    // "body" stays fixed in the world.
    dJointID j = dJointCreateLMotor(w, nullptr);
    dJointAttach(j, b1, nullptr);
    dJointSetLMotorNumAxes(j, 1);
    dJointSetLMotorAxis(j, 0, 2, 0, 3, 0);
    dJointSetLMotorParam(j, dParamFMax, 1);
    rotateAbout(b1, {1, 0, 0}, 1.0, {0, 0, 0});
    Rows rows(true, 100, 0.2, 1e-5);
    rows.fill(j);
    EXPECT_V3_NEAR(rows.j1l(0), (V3{0, 1, 0}), 1e-12);
}

TEST_F(Joints2, Plane2DRowsHoldTheBodyInThePlane) {
    dJointID j = dJointCreatePlane2D(w, nullptr);
    dJointAttach(j, b1, nullptr);
    setPose(b1, {0.5, -0.3, 0.1}, {0, 0, 1}, 0.4);
    randomVel(b1);
    const V3 v = v3(dBodyGetLinearVel(b1)), av = v3(dBodyGetAngularVel(b1));
    for (bool direct : kLayouts) {
        Rows rows(direct, 100, 0.2, 1e-5);
        rows.fill(j);
        EXPECT_EQ(rows.counts.m, 3);
        EXPECT_EQ(rows.counts.nub, 3);
        // Height out of the plane, and turning about x and y.
        EXPECT_NEAR(rows.apply(0, j), v.z, 1e-15);
        EXPECT_NEAR(rows.apply(1, j), av.x, 1e-15);
        EXPECT_NEAR(rows.apply(2, j), av.y, 1e-15);
        EXPECT_NEAR(rows.c[0], -0.1 * 100 * 0.2, 1e-12);
        EXPECT_EQ(rows.c[1], 0);
        EXPECT_EQ(rows.c[2], 0);

        // The y and angle motors on: rows 3 and 4, in that order.
        dJointSetPlane2DYParam(j, dParamFMax, 2);
        dJointSetPlane2DYParam(j, dParamVel, 0.5);
        dJointSetPlane2DAngleParam(j, dParamFMax, 3);
        dJointSetPlane2DAngleParam(j, dParamVel, -1);
        rows.fill(j);
        ASSERT_EQ(rows.counts.m, 5);
        EXPECT_NEAR(rows.apply(3, j), v.y, 1e-15);
        EXPECT_NEAR(rows.apply(4, j), av.z, 1e-15);
        EXPECT_EQ(rows.c[3], 0.5);
        EXPECT_EQ(rows.c[4], -1);
        EXPECT_EQ(rows.hi[3], 2);
        EXPECT_EQ(rows.lo[4], -3);
        // All three: x first.
        dJointSetPlane2DXParam(j, dParamFMax, 1);
        rows.fill(j);
        ASSERT_EQ(rows.counts.m, 6);
        EXPECT_NEAR(rows.apply(3, j), v.x, 1e-15);
        EXPECT_NEAR(rows.apply(5, j), av.z, 1e-15);
        for (auto set :
             {dJointSetPlane2DXParam, dJointSetPlane2DYParam, dJointSetPlane2DAngleParam})
            set(j, dParamFMax, 0);
    }
}

// ---------------------------------------------------------------------------
// Under stepping
// ---------------------------------------------------------------------------

namespace {

class Joints2Dynamics : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        w = dWorldCreate();
    }
    void TearDown() override {
        dWorldDestroy(w);
        dCloseZARVO();
    }
    dBodyID box(dReal mass, dReal lx, dReal ly, dReal lz, V3 pos) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetBoxTotal(&m, mass, lx, ly, lz);
        dBodySetMass(b, &m);
        dBodySetPosition(b, pos.x, pos.y, pos.z);
        return b;
    }
    void run(int steps, dReal h) {
        for (int i = 0; i < steps; ++i)
            dWorldStep(w, h);
    }

    dWorldID w = nullptr;
    const dReal g = 9.81;
};

} // namespace

TEST_F(Joints2Dynamics, UniversalDriveshaftFollowsTheCardanRelation) {
    // Two shafts hinged to the world, their axes meeting at the origin at an
    // angle beta, coupled by a universal joint whose cross arm on the input
    // shaft starts perpendicular to the plane of the shafts. Driven at
    // constant speed against a load on the output, the output angle follows
    //     tan(phi) = cos(beta) tan(theta),
    // and its rate theta' cos(beta) / (1 - sin^2(beta) sin^2(theta)).
    const dReal beta = 0.5, omega = 2, h = 0.002;
    const V3 d = {std::cos(beta), std::sin(beta), 0};
    dBodyID in = box(1, 0.8, 0.1, 0.1, {-0.5, 0, 0});
    dBodyID out = box(1, 0.8, 0.1, 0.1, 0.5 * d);
    setPose(out, 0.5 * d, {0, 0, 1}, beta);

    dJointID hin = dJointCreateHinge(w, nullptr);
    dJointAttach(hin, in, nullptr);
    dJointSetHingeAnchor(hin, -0.5, 0, 0);
    dJointSetHingeAxis(hin, 1, 0, 0);
    dJointSetHingeParam(hin, dParamVel, omega);
    dJointSetHingeParam(hin, dParamFMax, 1000);
    dJointID hout = dJointCreateHinge(w, nullptr);
    dJointAttach(hout, out, nullptr);
    dJointSetHingeAnchor(hout, 0.5 * d.x, 0.5 * d.y, 0);
    dJointSetHingeAxis(hout, d.x, d.y, d.z);
    dJointID u = makeUniversal(w, in, out, {0, 0, 0}, {0, 0, 1}, {-d.y, d.x, 0});

    dReal worstAngle = 0, worstRate = 0, worstPerp = 0, worstGap = 0, turned = 0, prev = 0;
    const int steps = int(2.0 / h);
    for (int i = 0; i < steps; ++i) {
        dJointAddHingeTorque(hout, -0.3); // the load
        dWorldStep(w, h);
        const dReal theta = dJointGetHingeAngle(hin), phi = dJointGetHingeAngle(hout);
        turned += angleDiff(theta, prev);
        prev = theta;
        if (i < 10) continue; // the motor takes the input up to speed
        const dReal s = std::sin(theta);
        worstAngle = std::max(
            worstAngle, std::fabs(angleDiff(phi, std::atan2(std::cos(beta) * s, std::cos(theta)))));
        const dReal expectedRate = dJointGetHingeAngleRate(hin) * std::cos(beta) /
                                   (1 - std::sin(beta) * std::sin(beta) * s * s);
        worstRate = std::max(worstRate, std::fabs(dJointGetHingeAngleRate(hout) - expectedRate));
        worstPerp = std::max(worstPerp, std::fabs(dot(getVec(dJointGetUniversalAxis1, u),
                                                      getVec(dJointGetUniversalAxis2, u))));
        worstGap = std::max(worstGap, norm(getVec(dJointGetUniversalAnchor, u) -
                                           getVec(dJointGetUniversalAnchor2, u)));
    }
    EXPECT_NEAR(dJointGetHingeAngleRate(hin), omega, 1e-6);
    EXPECT_NEAR(turned, omega * 2.0, 0.01); // over half a turn: every quadrant
    EXPECT_LT(worstAngle, 1e-4);
    EXPECT_LT(worstRate, 5e-3);
    EXPECT_LT(worstPerp, 1e-4);
    EXPECT_LT(worstGap, 1e-9);
}

TEST_F(Joints2Dynamics, Hinge2SuspensionIsASpringOfStiffnessErpOverCfmH) {
    // A wheel hanging from a chassis that does not move: at rest, the
    // suspension row's force k e balances the weight, with the stiffness
    // k = erp / (cfm h) of a soft row. Across the steering axis the anchor
    // stays rigid.
    struct Case {
        dReal erp, cfm, h, mass;
    } cases[] = {{0.4, 0.01, 0.01, 2}, {0.8, 1e-3, 0.005, 5}, {0.2, 2e-3, 0.01, 1}};
    dWorldSetGravity(w, 0, 0, -g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.erp);
        dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
        dBodySetKinematic(chassis);
        dBodyID wheel = box(c.mass, 0.5, 0.2, 0.5, {0.3, 0, -0.5});
        dJointID j = makeHinge2(w, chassis, wheel, {0.3, 0, -0.5}, {0, 0, 1}, {0, 1, 0});
        dJointSetHinge2Param(j, dParamSuspensionERP, c.erp);
        dJointSetHinge2Param(j, dParamSuspensionCFM, c.cfm);
        dJointSetHinge2Param(j, dParamLoStop, 0);
        dJointSetHinge2Param(j, dParamHiStop, 0);
        run(int(6 / c.h), c.h);
        const V3 e = getVec(dJointGetHinge2Anchor, j) - getVec(dJointGetHinge2Anchor2, j);
        const dReal k = c.erp / (c.cfm * c.h);
        EXPECT_NEAR(e.z / (c.mass * g / k), 1, 1e-6);
        EXPECT_NEAR(e.x, 0, 1e-9);
        EXPECT_NEAR(e.y, 0, 1e-9);
        EXPECT_NEAR(dBodyGetLinearVel(wheel)[2], 0, 1e-9);
        dBodyDestroy(wheel);
        dBodyDestroy(chassis);
        dJointDestroy(j);
    }
}

TEST_F(Joints2Dynamics, Hinge2MotorsReachTheirSpeedsAndTheSteeringStopHolds) {
    // A wheel on a chassis that does not move, no gravity. The axle (y) is
    // a principal axis of the wheel, so a saturated drive accelerates it at
    // fmax / I; a strong one reaches the speed in one step.
    const dReal m = 3, lx = 0.6, ly = 0.2, lz = 0.6, h = 0.01;
    const dReal Iaxle = m * (lx * lx + lz * lz) / 12;
    struct Case {
        const char* name;
        dReal fmax;
        int steps;
        dReal expected;
    } cases[] = {{"strong", 500, 1, 8}, {"saturated", 0.5, 40, 0.5 / Iaxle * 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
        dBodySetKinematic(chassis);
        dBodyID wheel = box(m, lx, ly, lz, {0, 0.8, 0});
        dJointID j = makeHinge2(w, chassis, wheel, {0, 0.8, 0}, {0, 0, 1}, {0, 1, 0});
        dJointSetHinge2Param(j, dParamVel2, 8);
        dJointSetHinge2Param(j, dParamFMax2, c.fmax);
        run(c.steps, h);
        EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), c.expected, 1e-6 * c.expected);
        // The wheel spins about its axle and nothing else.
        EXPECT_V3_NEAR(v3(dBodyGetAngularVel(wheel)), (V3{0, -c.expected, 0}), 1e-6 * c.expected);
        dBodyDestroy(wheel);
        dBodyDestroy(chassis);
        dJointDestroy(j);
    }

    // Steering driven at 0.5 rad/s into a stop at 0.3 (the angle is the
    // chassis's relative to the wheel, so the wheel turns the other way).
    dBodyID chassis = box(10, 1, 1, 0.2, {0, 0, 0});
    dBodySetKinematic(chassis);
    dBodyID wheel = box(m, lx, ly, lz, {0, 0.8, 0});
    dJointID j = makeHinge2(w, chassis, wheel, {0, 0.8, 0}, {0, 0, 1}, {0, 1, 0});
    dJointSetHinge2Param(j, dParamVel, 0.5);
    dJointSetHinge2Param(j, dParamFMax, 50);
    dJointSetHinge2Param(j, dParamHiStop, 0.3);
    run(20, h);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0.5, 1e-6);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0.1, 0.006);
    dReal highest = 0;
    for (int i = 0; i < 200; ++i) {
        dWorldStep(w, h);
        highest = std::max(highest, dJointGetHinge2Angle1(j));
    }
    EXPECT_LT(highest, 0.3 + 0.5 * h + 1e-3);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0.3, 2e-3);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0, 1e-3);
}

TEST_F(Joints2Dynamics, AngularMotorReachesItsSpeedOrSaturates) {
    // Cubes have the same inertia I = m s^2 / 6 about every axis, so a
    // motor torque fmax turns them up at fmax / I with nothing else
    // coupling in; between two free cubes the relative rate grows at
    // fmax (1/I1 + 1/I2) and the total angular momentum stays zero.
    const V3 A = unit({1, -2, 0.5});
    const dReal s = 0.4, m1 = 2, m2 = 5, h = 0.01, vel = 3;
    const dReal I1 = m1 * s * s / 6, I2 = m2 * s * s / 6;
    struct Case {
        const char* name;
        bool two, reversed;
        dReal fmax;
        int steps;
        dReal expected; // the relative rate of the caller's first body
    } cases[] = {
        {"strong", false, false, 500, 1, vel},
        {"saturated", false, false, 0.2, 50, 0.2 / I1 * 0.5},
        {"second body only", false, true, 500, 1, vel},
        {"second body only, saturated", false, true, 0.2, 50, 0.2 / I1 * 0.5},
        {"two bodies, saturated", true, false, 0.2, 50, 0.2 * (1 / I1 + 1 / I2) * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID a = box(m1, s, s, s, {0, 0, 0});
        setPose(a, {0, 0, 0}, {1, 1, 0}, 0.6);
        dBodyID b = c.two ? box(m2, s, s, s, {1, 0, 0}) : nullptr;
        dJointID j = dJointCreateAMotor(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, a);
        else
            dJointAttach(j, a, b);
        dJointSetAMotorNumAxes(j, 1);
        dJointSetAMotorAxis(j, 0, 0, A.x, A.y, A.z);
        dJointSetAMotorParam(j, dParamVel, vel);
        dJointSetAMotorParam(j, dParamFMax, c.fmax);
        run(c.steps, h);
        // The caller's first body turns relative to its second; without a
        // first body, the world relative to the body.
        V3 rel = c.reversed ? -v3(dBodyGetAngularVel(a)) : v3(dBodyGetAngularVel(a));
        if (b) rel = rel - v3(dBodyGetAngularVel(b));
        EXPECT_V3_NEAR(rel, c.expected * A, 1e-6 * c.expected);
        if (b) {
            const V3 L = I1 * v3(dBodyGetAngularVel(a)) + I2 * v3(dBodyGetAngularVel(b));
            EXPECT_V3_NEAR(L, (V3{0, 0, 0}), 1e-12);
            dBodyDestroy(b);
        }
        dBodyDestroy(a);
        dJointDestroy(j);
    }
}

TEST_F(Joints2Dynamics, EulerAngularMotorHoldsAnglesAndStops) {
    // A free cube with an Euler-mode motor to the world: axes 0 and 2 held
    // at rest by their motors, axis 1 free up to a stop at 0.3. A steady
    // torque about the middle axis turns the cube onto the stop, which holds.
    dBodyID b = box(1, 0.3, 0.3, 0.3, {0, 0, 0});
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetAMotorMode(j, dAMotorEuler);
    dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
    dJointSetAMotorAxis(j, 2, 0, 0, 0, 1);
    dJointSetAMotorParam(j, dParamFMax, 100);
    dJointSetAMotorParam(j, dParamFMax3, 100);
    dJointSetAMotorParam(j, dParamHiStop2, 0.3);
    const dReal h = 0.01;
    dReal highest = 0, worstOthers = 0;
    for (int i = 0; i < 300; ++i) {
        // About the middle axis (the line of nodes), plus a disturbance
        // about the others that the motors must hold off.
        const V3 a0 = amotorAxis(j, 0), a2 = amotorAxis(j, 2);
        const V3 t = 0.5 * unit(cross(a2, a0)) + 0.2 * a0 - 0.1 * a2;
        dBodyAddTorque(b, t.x, t.y, t.z);
        dWorldStep(w, h);
        highest = std::max(highest, dJointGetAMotorAngle(j, 1));
        worstOthers = std::max({worstOthers, std::fabs(dJointGetAMotorAngle(j, 0)),
                                std::fabs(dJointGetAMotorAngle(j, 2))});
    }
    EXPECT_NEAR(amotorAngle(j, 1), 0.3, 2e-3);
    EXPECT_LT(highest, 0.31);
    EXPECT_LT(worstOthers, 1e-9);
    EXPECT_NEAR(norm(v3(dBodyGetAngularVel(b))), 0, 1e-3);
}

TEST_F(Joints2Dynamics, LinearMotorReachesItsSpeedOrSaturates) {
    const V3 A = unit({1, 1, -0.5});
    const dReal m1 = 2, m2 = 3, h = 0.01, vel = 1.5;
    struct Case {
        const char* name;
        bool two, reversed;
        dReal fmax;
        int steps;
        dReal expected;
    } cases[] = {
        {"strong", false, false, 1000, 1, vel},
        {"saturated", false, false, 0.6, 100, 0.6 / m1 * 1.0},
        {"second body only", false, true, 1000, 1, vel},
        {"two bodies, saturated", true, false, 0.6, 100, 0.6 * (1 / m1 + 1 / m2) * 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID a = box(m1, 0.3, 0.3, 0.3, {0, 0, 0});
        dBodyID b = c.two ? box(m2, 0.3, 0.3, 0.3, -1.0 * A) : nullptr;
        dJointID j = dJointCreateLMotor(w, nullptr);
        if (c.reversed)
            dJointAttach(j, nullptr, a);
        else
            dJointAttach(j, a, b);
        dJointSetLMotorNumAxes(j, 1);
        dJointSetLMotorAxis(j, 0, 0, A.x, A.y, A.z);
        dJointSetLMotorParam(j, dParamVel, vel);
        dJointSetLMotorParam(j, dParamFMax, c.fmax);
        run(c.steps, h);
        V3 rel = c.reversed ? -v3(dBodyGetLinearVel(a)) : v3(dBodyGetLinearVel(a));
        if (b) rel = rel - v3(dBodyGetLinearVel(b));
        EXPECT_V3_NEAR(rel, c.expected * A, 1e-6 * c.expected);
        if (b) {
            // Internal forces only, acting along the line of the centres.
            const V3 p = m1 * v3(dBodyGetLinearVel(a)) + m2 * v3(dBodyGetLinearVel(b));
            EXPECT_V3_NEAR(p, (V3{0, 0, 0}), 1e-12);
            EXPECT_NEAR(norm(v3(dBodyGetAngularVel(a))), 0, 1e-12);
            dBodyDestroy(b);
        }
        dBodyDestroy(a);
        dJointDestroy(j);
    }
}

TEST_F(Joints2Dynamics, Plane2DBodyStaysInItsPlane) {
    // Gravity and a tumbling push try to take the body out of z = 0 and to
    // tilt it; the joint only lets it slide and turn in the plane, where its
    // motors drive it.
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = box(2, 0.5, 0.3, 0.2, {0.4, -0.2, 0});
    setPose(b, {0.4, -0.2, 0}, {0, 0, 1}, 0.3);
    dBodySetLinearVel(b, 0.5, 0.2, 0);
    dJointID j = dJointCreatePlane2D(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetPlane2DXParam(j, dParamVel, -1);
    dJointSetPlane2DXParam(j, dParamFMax, 100);
    dJointSetPlane2DAngleParam(j, dParamVel, 2);
    dJointSetPlane2DAngleParam(j, dParamFMax, 100);
    dReal worstZ = 0, worstTilt = 0;
    for (int i = 0; i < 500; ++i) {
        dBodyAddForce(b, 3 * std::sin(0.1 * i), 2, 15);
        dBodyAddTorque(b, 1, -2 * std::cos(0.05 * i), 0.5);
        dWorldStep(w, 0.005);
        worstZ = std::max(worstZ, std::fabs(dBodyGetPosition(b)[2]));
        const dReal* R = dBodyGetRotation(b);
        worstTilt = std::max(worstTilt, std::fabs(R[10] - 1));
    }
    EXPECT_LT(worstZ, 1e-9);
    EXPECT_LT(worstTilt, 1e-9);
    EXPECT_NEAR(dBodyGetLinearVel(b)[0], -1, 1e-9);
    EXPECT_NEAR(dBodyGetAngularVel(b)[2], 2, 1e-9);
    // The y direction is free: the steady push of 2 accelerates the body.
    EXPECT_NEAR(dBodyGetLinearVel(b)[1], 0.2 + 2.0 / 2 * 500 * 0.005, 1e-9);
}
