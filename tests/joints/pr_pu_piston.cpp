// What the PR, PU and piston joints share, checked over all three: argument
// checks, creation and parameters, row counts, readings against prescribed
// rigid motion (rates against finite differences), anchors and axes carried
// by their bodies, constraint rows against the kinematics they encode, and
// the joints under stepping against conservation laws. Each joint's own
// readings and behaviour under stepping are in its own file.
//
// The rows are internal: the test reaches them through the joint record's
// virtual interface, exactly as a stepper does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/joints.h"
#include "fixtures/pr_pu_piston.h"
#include "fixtures/reports.h"
#include "joints/base.h"

// ---------------------------------------------------------------------------
// Argument checks, creation, parameters
// ---------------------------------------------------------------------------

namespace {
const CallCase kCalls[] = {
    JCALL(dJointSetPRAnchor, dJointTypePR, false, (j, 0, 0, 0)),
    JGET(dJointGetPRAnchor, dJointTypePR),
    JCALL(dJointSetPRAxis1, dJointTypePR, false, (j, 0, 1, 0)),
    JCALL(dJointSetPRAxis2, dJointTypePR, false, (j, 1, 0, 0)),
    JGET(dJointGetPRAxis1, dJointTypePR),
    JGET(dJointGetPRAxis2, dJointTypePR),
    JCALL(dJointGetPRPosition, dJointTypePR, false, (j)),
    JCALL(dJointGetPRPositionRate, dJointTypePR, false, (j)),
    JCALL(dJointGetPRAngle, dJointTypePR, true, (j)),
    JCALL(dJointGetPRAngleRate, dJointTypePR, true, (j)),
    JCALL(dJointAddPRTorque, dJointTypePR, true, (j, 1)),
    JCALL(dJointSetPRParam, dJointTypePR, false, (j, dParamVel, 1)),
    JCALL(dJointGetPRParam, dJointTypePR, false, (j, dParamVel)),

    JCALL(dJointSetPUAnchor, dJointTypePU, false, (j, 0, 0, 0)),
    JCALL(dJointSetPUAnchorOffset, dJointTypePU, false, (j, 0, 0, 0, 1, 1, 1)),
    JCALL(dJointSetPUAnchorDelta, dJointTypePU, false, (j, 0, 0, 0, 1, 1, 1)),
    JCALL(dJointSetPUAxis1, dJointTypePU, false, (j, 0, 1, 0)),
    JCALL(dJointSetPUAxis2, dJointTypePU, false, (j, 0, 0, 1)),
    JCALL(dJointSetPUAxis3, dJointTypePU, false, (j, 1, 0, 0)),
    JCALL(dJointSetPUAxisP, dJointTypePU, false, (j, 1, 0, 0)),
    JGET(dJointGetPUAnchor, dJointTypePU),
    JGET(dJointGetPUAxis1, dJointTypePU),
    JGET(dJointGetPUAxis2, dJointTypePU),
    JGET(dJointGetPUAxis3, dJointTypePU),
    JGET(dJointGetPUAxisP, dJointTypePU),
    JCALL(dJointGetPUAngle1, dJointTypePU, false, (j)),
    JCALL(dJointGetPUAngle2, dJointTypePU, false, (j)),
    {"dJointGetPUAngles", dJointTypePU, false,
     [](dJointID j) {
         dReal a, b;
         dJointGetPUAngles(j, &a, &b);
     }},
    JCALL(dJointGetPUAngle1Rate, dJointTypePU, false, (j)),
    JCALL(dJointGetPUAngle2Rate, dJointTypePU, false, (j)),
    JCALL(dJointGetPUPosition, dJointTypePU, false, (j)),
    JCALL(dJointGetPUPositionRate, dJointTypePU, false, (j)),
    JCALL(dJointSetPUParam, dJointTypePU, false, (j, dParamVel, 1)),
    JCALL(dJointGetPUParam, dJointTypePU, false, (j, dParamVel)),

    JCALL(dJointSetPistonAnchor, dJointTypePiston, false, (j, 0, 0, 0)),
    JCALL(dJointSetPistonAnchorOffset, dJointTypePiston, false, (j, 0, 0, 0, 1, 1, 1)),
    JCALL(dJointSetPistonAxis, dJointTypePiston, false, (j, 1, 0, 0)),
    JCALL(dJointSetPistonAxisDelta, dJointTypePiston, false, (j, 1, 0, 0, 1, 1, 1)),
    JGET(dJointGetPistonAnchor, dJointTypePiston),
    JGET(dJointGetPistonAnchor2, dJointTypePiston),
    JGET(dJointGetPistonAxis, dJointTypePiston),
    JCALL(dJointGetPistonPosition, dJointTypePiston, false, (j)),
    JCALL(dJointGetPistonPositionRate, dJointTypePiston, false, (j)),
    JCALL(dJointGetPistonAngle, dJointTypePiston, true, (j)),
    JCALL(dJointGetPistonAngleRate, dJointTypePiston, true, (j)),
    JCALL(dJointAddPistonForce, dJointTypePiston, false, (j, 1)),
    JCALL(dJointSetPistonParam, dJointTypePiston, false, (j, dParamVel, 1)),
    JCALL(dJointGetPistonParam, dJointTypePiston, false, (j, dParamVel)),
};

const char* typeName(dJointType t) {
    return t == dJointTypePR ? "PR" : t == dJointTypePU ? "PU" : "Piston";
}
} // namespace

TEST_F(PrPuPiston, MisuseIsReportedWithTheFunctionName) {
    // A universal joint is the PU joint's base: it must still be refused.
    dJointID other = dJointCreateUniversal(w, nullptr);
    dJointID pr = dJointCreatePR(w, nullptr);
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.fn);
        const std::string fn = std::string(" in ") + c.fn + "()";
        EXPECT_FATAL(c.call(nullptr), d_ERR_UASSERT,
                     (c.badArgsForNull ? "Bad argument(s)" : "bad joint argument") + fn);
        EXPECT_FATAL(c.call(c.type == dJointTypePR ? other : pr), d_ERR_UASSERT,
                     std::string("joint type is not ") + typeName(c.type) + fn);
    }

    struct ResultCase {
        const char* fn;
        void (*get)(dJointID, dVector3);
        dJointID j;
    } results[] = {
        {"dJointGetPRAnchor", dJointGetPRAnchor, pr},
        {"dJointGetPRAxis1", dJointGetPRAxis1, pr},
        {"dJointGetPRAxis2", dJointGetPRAxis2, pr},
    };
    for (const ResultCase& r : results)
        EXPECT_FATAL(r.get(r.j, nullptr), d_ERR_UASSERT,
                     std::string("bad result argument in ") + r.fn + "()");
    dJointID pu = dJointCreatePU(w, nullptr);
    EXPECT_FATAL(dJointGetPUAxis3(pu, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetPUAxis3()");
    dReal a = 0;
    EXPECT_FATAL(dJointGetPUAngles(pu, &a, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetPUAngles()");
    dJointID piston = dJointCreatePiston(w, nullptr);
    EXPECT_FATAL(dJointGetPistonAnchor2(piston, nullptr), d_ERR_UASSERT,
                 "bad result argument in dJointGetPistonAnchor2()");

    EXPECT_BAD_ARGS(dJointCreatePR(nullptr, nullptr), "dJointCreatePR");
    EXPECT_BAD_ARGS(dJointCreatePU(nullptr, nullptr), "dJointCreatePU");
    EXPECT_BAD_ARGS(dJointCreatePiston(nullptr, nullptr), "dJointCreatePiston");
}

TEST_F(PrPuPiston, CreationGivesTypeGroupMembershipAndDefaultAxes) {
    dJointGroupID group = dJointGroupCreate(0);
    struct {
        dJointID (*create)(dWorldID, dJointGroupID);
        dJointType type;
    } cases[] = {{dJointCreatePR, dJointTypePR},
                 {dJointCreatePU, dJointTypePU},
                 {dJointCreatePiston, dJointTypePiston}};
    for (const auto& c : cases) {
        for (dJointGroupID g : {static_cast<dJointGroupID>(nullptr), group}) {
            dJointID j = c.create(w, g);
            EXPECT_EQ(dJointGetType(j), c.type);
            dJointAttach(j, b1, b2);
            dJointDestroy(j);
            EXPECT_EQ(dConnectingJoint(b1, b2) == j, g != nullptr);
        }
    }
    dJointGroupDestroy(group);

    // Default axes, read in the first body's frame: the PR slides along y
    // and turns about x; the PU slides along x and turns about y (body 1)
    // and z (body 2); the piston slides along and turns about x.
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dJointID pr = dJointCreatePR(w, nullptr);
    dJointAttach(pr, a, b);
    EXPECT_V3_NEAR(getVec(dJointGetPRAxis1, pr), (V3{0, 1, 0}), 0);
    EXPECT_V3_NEAR(getVec(dJointGetPRAxis2, pr), (V3{1, 0, 0}), 0);
    dJointID pu = dJointCreatePU(w, nullptr);
    dJointAttach(pu, a, b);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis1, pu), (V3{0, 1, 0}), 0);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis2, pu), (V3{0, 0, 1}), 0);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis3, pu), (V3{1, 0, 0}), 0);
    dJointID pi = dJointCreatePiston(w, nullptr);
    dJointAttach(pi, a, b);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAxis, pi), (V3{1, 0, 0}), 0);
}

TEST_F(PrPuPiston, ParametersReachTheLimitMotorOfTheirGroup) {
    dWorldSetERP(w, 0.35);
    dWorldSetCFM(w, 2e-5);
    // The group each degree of freedom answers to; -1: a group that is
    // ignored (the getter returns 0 for it).
    struct Case {
        const char* name;
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        dJointID (*create)(dWorldID, dJointGroupID);
        std::vector<int> groups; // the live groups
        std::vector<int> ignored;
    } cases[] = {
        {"PR",
         dJointSetPRParam,
         dJointGetPRParam,
         dJointCreatePR,
         {dParamGroup1, dParamGroup2},
         {dParamGroup3, 0x300}},
        {"PU",
         dJointSetPUParam,
         dJointGetPUParam,
         dJointCreatePU,
         {dParamGroup1, dParamGroup2, dParamGroup3},
         {0x300, 0x400}},
        {"Piston",
         dJointSetPistonParam,
         dJointGetPistonParam,
         dJointCreatePiston,
         {dParamGroup1, dParamGroup2},
         {dParamGroup3, 0x300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dJointID j = c.create(w, nullptr);
        for (int g : c.groups) {
            EXPECT_EQ(c.get(j, g + dParamLoStop), -dInfinity);
            EXPECT_EQ(c.get(j, g + dParamHiStop), dInfinity);
            EXPECT_EQ(c.get(j, g + dParamFMax), 0);
            EXPECT_EQ(c.get(j, g + dParamFudgeFactor), 1);
            EXPECT_EQ(c.get(j, g + dParamCFM), 2e-5);
            EXPECT_EQ(c.get(j, g + dParamStopERP), 0.35);
            EXPECT_EQ(c.get(j, g + dParamStopCFM), 2e-5);
        }
        // Each group's value lands in its own limit motor only.
        for (size_t i = 0; i < c.groups.size(); ++i)
            c.set(j, c.groups[i] + dParamVel, 1.0 + i);
        for (size_t i = 0; i < c.groups.size(); ++i)
            EXPECT_EQ(c.get(j, c.groups[i] + dParamVel), 1.0 + i);
        for (int g : c.ignored) {
            c.set(j, g + dParamVel, 9);
            EXPECT_EQ(c.get(j, g + dParamVel), 0) << g;
        }
        for (size_t i = 0; i < c.groups.size(); ++i)
            EXPECT_EQ(c.get(j, c.groups[i] + dParamVel), 1.0 + i);
        // Numbers past the limit motor's own within a live group read 0.
        EXPECT_EQ(c.get(j, c.groups.back() + dParamERP), 0);
        // The limit motor's own range checks still apply.
        c.set(j, c.groups.back() + dParamFMax, -1);
        EXPECT_EQ(c.get(j, c.groups.back() + dParamFMax), 0);
    }
}

namespace {

// Row counts and rows, taken through the joint's own interface in the
// layout of a stepper (direct: linear and angular parts side by side,
// rowskip 8; iterative: the four blocks of a row together, rowskip 12).
struct Rows {
    int m = 0, nub = 0;
    std::vector<dReal> J, c, cfm, lo, hi;
    std::vector<int> findex;
    dxJoint::Info2 info{};

    Rows(dJointID j, bool direct, dReal fps, dReal erp, dReal worldCfm = 1e-5) {
        dxJoint::Info1 i1;
        j->getInfo1(&i1);
        m = i1.m;
        nub = i1.nub;
        const size_t n = std::max(m, 1);
        J.assign(n * (direct ? 16 : 12), 0);
        c.assign(n, 0);
        cfm.assign(n, worldCfm);
        lo.assign(n, -dInfinity);
        hi.assign(n, dInfinity);
        findex.assign(n, -1);
        info.fps = fps;
        info.erp = erp;
        if (direct) {
            info.rowskip = 8;
            info.J1l = J.data();
            info.J1a = J.data() + 4;
            info.J2l = J.data() + 8 * n;
            info.J2a = info.J2l + 4;
        } else {
            info.rowskip = 12;
            info.J1l = J.data();
            info.J1a = J.data() + 3;
            info.J2l = J.data() + 6;
            info.J2a = J.data() + 9;
        }
        info.c = c.data();
        info.cfm = cfm.data();
        info.lo = lo.data();
        info.hi = hi.data();
        info.findex = findex.data();
        if (m > 0) j->getInfo2(&info);
    }
    V3 J1l(int i) const { return v3(info.J1l + i * info.rowskip); }
    V3 J1a(int i) const { return v3(info.J1a + i * info.rowskip); }
    V3 J2l(int i) const { return v3(info.J2l + i * info.rowskip); }
    V3 J2a(int i) const { return v3(info.J2a + i * info.rowskip); }
    // J_i . v for the bodies' current velocities (stored bodies of the
    // joint: body 1 first).
    dReal apply(int i, dJointID j) const {
        const dxBody* a = j->node[0].body;
        const dxBody* b = j->node[1].body;
        dReal s = dot(J1l(i), v3(a->lvel)) + dot(J1a(i), v3(a->avel));
        if (b) s += dot(J2l(i), v3(b->lvel)) + dot(J2a(i), v3(b->avel));
        return s;
    }
};

} // namespace

TEST_F(PrPuPiston, RowCountsFollowStopsAndMotors) {
    const Geometry g = skewGeometry();
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::pair<int, dReal>> params;
        int m;
    } cases[] = {
        {"PR plain", kPR, {}, 4},
        {"PR slide motor", kPR, {{dParamFMax, 1}}, 5},
        {"PR rotoide motor", kPR, {{dParamFMax2, 1}}, 5},
        {"PR both motors", kPR, {{dParamFMax, 1}, {dParamFMax2, 1}}, 6},
        {"PR group-3 motor does nothing", kPR, {{dParamFMax3, 1}}, 4},
        {"PR at the slide's low stop", kPR, {{dParamLoStop, 0.01}}, 5},
        {"PR at its locked slide and rotoide",
         kPR,
         {{dParamLoStop, 0}, {dParamHiStop, 0}, {dParamLoStop2, 0}, {dParamHiStop2, 0}},
         6},
        {"PR rotoide stops beyond +-pi never met",
         kPR,
         {{dParamLoStop2, -4}, {dParamHiStop2, 4}},
         4},
        {"PR crossed slide stops", kPR, {{dParamLoStop, 0.5}, {dParamHiStop, -0.5}}, 4},
        {"PU plain", kPU, {}, 3},
        {"PU motor 1", kPU, {{dParamFMax1, 1}}, 4},
        {"PU motor 2", kPU, {{dParamFMax2, 1}}, 4},
        {"PU slide motor", kPU, {{dParamFMax3, 1}}, 4},
        {"PU all motors", kPU, {{dParamFMax1, 1}, {dParamFMax2, 1}, {dParamFMax3, 1}}, 6},
        {"PU group-4 motor does nothing", kPU, {{0x300 + dParamFMax, 1}}, 3},
        {"PU at stop 2 and the slide's high stop",
         kPU,
         {{dParamHiStop2, -0.01}, {dParamHiStop3, -0.01}},
         5},
        {"Piston plain", kPiston, {}, 4},
        {"Piston both motors", kPiston, {{dParamFMax, 1}, {dParamFMax2, 1}}, 6},
        {"Piston at both high stops", kPiston, {{dParamHiStop, -0.01}, {dParamHiStop2, -0.01}}, 6},
        {"Piston rotation stops crossed", kPiston, {{dParamLoStop2, 1}, {dParamHiStop2, -1}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dJointID j = makeJoint(c.kind, w, b1, b2, g);
        for (const auto& p : c.params)
            setParam(c.kind, j, p.first, p.second);
        const Rows rows(j, true, 100, 0.2);
        EXPECT_EQ(rows.m, c.m);
        // The constraint rows come first and are all unbounded.
        EXPECT_EQ(rows.nub, c.kind == kPU ? 3 : 4);
        dJointDestroy(j);
    }
}

// ---------------------------------------------------------------------------
// Readings against prescribed motion
// ---------------------------------------------------------------------------

TEST_F(PrPuPiston, PositionFollowsPrescribedMotionAndItsRateIsItsDerivative) {
    const Geometry g = skewGeometry();
    const V3 perp = g.R1; // across the slide
    const V3 u = unit({0.1, 0.7, -1});
    for (Kind k : kKinds) {
        for (const Attachment& at : kAttachments) {
            SCOPED_TRACE(std::string(kindName(k)) + ", " + at.name);
            resetPoses();
            dBodyID first = pick(at.first, b1), second = pick(at.second, b2);
            dJointID j = makeJoint(k, w, first, second, g);
            EXPECT_NEAR(position(k, j), 0, 1e-12);
            EXPECT_V3_NEAR(slideAxis(k, j), g.S, 1e-12);

            // The position is the caller's first body's displacement along
            // the axis relative to the second (or to the world); moves
            // across the axis do not count.
            dBodyID moved = first ? first : second;
            const dReal sense = first ? 1 : -1;
            translate(moved, 0.35 * g.S + 0.2 * perp);
            EXPECT_NEAR(position(k, j), sense * 0.35, 1e-12);

            // A rigid motion of the pair changes nothing but the axis.
            if (first && second) {
                rotateAbout(b1, u, 1.1, {1, 1, 1});
                rotateAbout(b2, u, 1.1, {1, 1, 1});
                EXPECT_NEAR(position(k, j), 0.35, 1e-12);
                EXPECT_V3_NEAR(slideAxis(k, j), rotate(g.S, u, 1.1), 1e-12);
            }

            // The rate is the derivative of the position along any motion,
            // turning included: the axis and the anchor of the first body
            // turn with it.
            const V3 vels[4] = {
                {0.8, -0.3, 0.5}, {-0.6, 1.1, 0.2}, {0.3, 0.2, -0.9}, {1.3, -0.7, 0.4}};
            if (first) setVel(first, vels[0], vels[1]);
            if (second) setVel(second, vels[2], vels[3]);
            std::vector<dBodyID> bodies;
            for (dBodyID b : {first, second})
                if (b) bodies.push_back(b);
            const dReal fd = rateOf([&] { return position(k, j); }, bodies);
            EXPECT_NEAR(positionRate(k, j), fd, 1e-7);
            EXPECT_GT(std::fabs(fd), 0.1);
            dJointDestroy(j);
        }
    }
}

TEST_F(PrPuPiston, AnglesFollowPrescribedRotation) {
    // PR and piston: one free rotation, about the rotoide axis (PR) or the
    // slide axis (piston), through the anchor.
    const Geometry g = skewGeometry();
    const dReal kTurns[] = {0.4, -1.3, 3.0, -3.1, kPi / 2};
    for (Kind k : {kPR, kPiston}) {
        for (const Attachment& at : kAttachments) {
            SCOPED_TRACE(std::string(kindName(k)) + ", " + at.name);
            resetPoses();
            dBodyID first = pick(at.first, b1), second = pick(at.second, b2);
            dJointID j = makeJoint(k, w, first, second, g);
            auto angle = [&] { return k == kPR ? dJointGetPRAngle(j) : dJointGetPistonAngle(j); };
            auto rate = [&] {
                return k == kPR ? dJointGetPRAngleRate(j) : dJointGetPistonAngleRate(j);
            };
            const V3 A = k == kPR ? g.R1 : g.S;
            EXPECT_V3_NEAR(k == kPR ? getVec(dJointGetPRAxis2, j) : getVec(dJointGetPistonAxis, j),
                           A, 1e-12);
            EXPECT_NEAR(angle(), 0, 1e-12);

            // The angle is that of the caller's first body relative to the
            // second (or the world): turning the second by phi reads -phi.
            dBodyID turned = second ? second : first;
            const dReal sense = second ? -1 : 1;
            dReal total = 0;
            for (dReal phi : kTurns) {
                rotateAbout(turned, A, phi, g.P);
                total += phi;
                EXPECT_NEAR(wrap(angle() - sense * total), 0, 1e-9) << phi;
            }

            // The rate is the derivative of the angle while the bodies spin
            // about the axis at different speeds under a common turning.
            const V3 W = {0.3, -0.2, 0.4};
            if (first) setVel(first, {0, 0, 0}, 0.7 * A);
            if (second) setVel(second, {0, 0, 0}, -0.4 * A);
            if (first && second) {
                addCommonMotion(b1, {0, 0, 0}, W, g.P);
                addCommonMotion(b2, {0, 0, 0}, W, g.P);
            }
            std::vector<dBodyID> bodies;
            for (dBodyID b : {first, second})
                if (b) bodies.push_back(b);
            const dReal expected = (first ? 0.7 : 0) - (second ? -0.4 : 0);
            EXPECT_NEAR(rate(), expected, 1e-12);
            EXPECT_NEAR(rateOf(angle, bodies), expected, 1e-6);
            dJointDestroy(j);
        }
    }
}

TEST_F(PrPuPiston, AnchorsAndAxesAreCarriedByTheirBodies) {
    const Geometry g = skewGeometry();
    const V3 u = unit({1, 1, -0.2});
    const V3 pivot = {-1, 0.5, 2};
    const V3 d = {0.05, -0.1, 0.2};

    // A rigid motion of the pair carries every anchor and axis along.
    dJointID pr = makeJoint(kPR, w, b1, b2, g);
    dJointID pu = makeJoint(kPU, w, b1, b2, g);
    dJointID pi = makeJoint(kPiston, w, b1, b2, g);
    rotateAbout(b1, u, -1.3, pivot);
    rotateAbout(b2, u, -1.3, pivot);
    const V3 P = pivot + rotate(g.P - pivot, u, -1.3);
    const V3 S = rotate(g.S, u, -1.3), R1 = rotate(g.R1, u, -1.3), R2 = rotate(g.R2, u, -1.3);
    EXPECT_V3_NEAR(getVec(dJointGetPRAnchor, pr), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPRAxis1, pr), S, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPRAxis2, pr), R1, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAnchor, pu), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis1, pu), R1, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis2, pu), R2, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxis3, pu), S, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAxisP, pu), S, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor, pi), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor2, pi), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAxis, pi), S, 1e-12);

    // The anchor getters of the PR and PU joints read body 2's point; the
    // piston's read each body's own.
    translate(b2, d);
    EXPECT_V3_NEAR(getVec(dJointGetPRAnchor, pr), P + d, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPUAnchor, pu), P + d, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor, pi), P, 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor2, pi), P + d, 1e-12);
    translate(b1, d);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor, pi), P + d, 1e-12);

    // With one body the world end stays where it was set.
    dJointID one = makeJoint(kPR, w, b1, nullptr, g);
    translate(b1, d);
    EXPECT_V3_NEAR(getVec(dJointGetPRAnchor, one), g.P, 0);
    dJointID rev = makeJoint(kPiston, w, nullptr, b1, g);
    translate(b1, d);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor, rev), g.P, 0);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor2, rev), g.P + d, 1e-12);

    // Without bodies nothing is stored and nothing can be measured.
    for (Kind k : kKinds) {
        dJointID lone = makeJoint(k, w, nullptr, nullptr, g);
        if (k != kPiston) {
            EXPECT_EQ(position(k, lone), 0);
        }
        EXPECT_EQ(positionRate(k, lone), 0);
    }
    dJointID lone = dJointCreatePR(w, nullptr);
    EXPECT_EQ(dJointGetPRAngle(lone), 0);
    EXPECT_EQ(dJointGetPRAngleRate(lone), 0);
    lone = dJointCreatePU(w, nullptr);
    EXPECT_EQ(dJointGetPUAngle1(lone), 0);
    EXPECT_EQ(dJointGetPUAngle2Rate(lone), 0);
}

TEST_F(PrPuPiston, ReattachingKeepsTheWorldAxesAndRestartsTheReadings) {
    const Geometry g = skewGeometry();
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        resetPoses();
        dJointID j = makeJoint(k, w, b1, b2, g);
        // Move the bodies off the configured pose, then attach again.
        translate(b1, 0.2 * g.S);
        rotateAbout(b2, k == kPiston ? g.S : g.R2, 0.3, g.P);
        const V3 S = slideAxis(k, j);
        dJointAttach(j, b1, b2);
        EXPECT_V3_NEAR(slideAxis(k, j), S, 1e-12);
        EXPECT_NEAR(position(k, j), 0, 1e-12);
        if (k == kPR) EXPECT_V3_NEAR(getVec(dJointGetPRAxis2, j), g.R1, 1e-12);
        if (k == kPU) {
            EXPECT_V3_NEAR(getVec(dJointGetPUAxis1, j), g.R1, 1e-12);
            EXPECT_NEAR(dJointGetPUAngle2(j), 0, 1e-12);
        }
        if (k == kPiston) {
            EXPECT_NEAR(dJointGetPistonAngle(j), 0, 1e-12);
        }
        dJointDestroy(j);
    }
}

TEST_F(PrPuPiston, AnchorOffsetsAndDeltasSetTheReading) {
    const Geometry g = skewGeometry();
    const V3 d = {0.3, 0.1, -0.2};
    const dReal along = dot(g.S, d);
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(dJointID)> set;
        dReal expected, expectedReversed;
    } cases[] = {
        // The offset reads in the caller's sense whichever way the joint
        // is attached; the PU delta is the opposite shift and is never
        // sign-corrected.
        {"PU anchor offset", kPU,
         [&](dJointID j) { dJointSetPUAnchorOffset(j, g.P.x, g.P.y, g.P.z, d.x, d.y, d.z); }, along,
         along},
        {"PU anchor delta", kPU,
         [&](dJointID j) { dJointSetPUAnchorDelta(j, g.P.x, g.P.y, g.P.z, d.x, d.y, d.z); }, -along,
         along},
        {"piston anchor offset", kPiston,
         [&](dJointID j) { dJointSetPistonAnchorOffset(j, g.P.x, g.P.y, g.P.z, d.x, d.y, d.z); },
         along, along},
        {"piston axis delta", kPiston,
         [&](dJointID j) { dJointSetPistonAxisDelta(j, g.S.x, g.S.y, g.S.z, d.x, d.y, d.z); },
         -along, -along},
    };
    for (const Case& c : cases) {
        for (const Attachment& at : kAttachments) {
            SCOPED_TRACE(std::string(c.name) + ", " + at.name);
            resetPoses();
            dJointID j = makeJoint(c.kind, w, pick(at.first, b1), pick(at.second, b2), g);
            c.set(j);
            EXPECT_NEAR(position(c.kind, j), at.first ? c.expected : c.expectedReversed, 1e-12);
            dJointDestroy(j);
        }
    }

    // The axis delta moves the first body's end onto the second's line: a
    // delta along the axis leaves the joint satisfied, and a step without
    // forces moves nothing.
    resetPoses();
    dJointID j = makeJoint(kPiston, w, b1, b2, g);
    const V3 dd = 0.25 * g.S;
    dJointSetPistonAxisDelta(j, g.S.x, g.S.y, g.S.z, dd.x, dd.y, dd.z);
    EXPECT_V3_NEAR(getVec(dJointGetPistonAnchor, j), getVec(dJointGetPistonAnchor2, j) - dd, 1e-12);
    const V3 p1 = v3(dBodyGetPosition(b1)), p2 = v3(dBodyGetPosition(b2));
    dWorldSetGravity(w, 0, 0, 0);
    dWorldStep(w, 0.01);
    EXPECT_V3_NEAR(v3(dBodyGetPosition(b1)), p1, 1e-12);
    EXPECT_V3_NEAR(v3(dBodyGetPosition(b2)), p2, 1e-12);
}

// ---------------------------------------------------------------------------
// Constraint rows
// ---------------------------------------------------------------------------

namespace {

// Where each joint type keeps its rows.
struct RowMap {
    std::vector<int> rotation; // relative rotation held to the free axes
    int perpendicular;         // PU: axes kept perpendicular (-1: none)
    std::vector<int> slide;    // anchor held on the slide line
};
RowMap rowMap(Kind k) {
    if (k == kPU) return {{}, 0, {1, 2}};
    return {{0, 1}, -1, {2, 3}};
}

// A copy of the stepper's view: the stored bodies, body 1 first.
dBodyID storedBody(dJointID j, int i) {
    return j->node[i].body;
}

} // namespace

TEST_F(PrPuPiston, RowsAreTheRatesOfTheConstraintsTheyHold) {
    // For poses off the constraint and arbitrary velocities, each row's J.v
    // must be the time derivative of the quantity it holds at zero, worked
    // out here from the rigid motion of the tracked anchor points and axes,
    // and c must drive that quantity back by the fraction k = fps * erp per
    // unit time. Between two bodies every row must also be a force pair that
    // moves neither the pair's momentum nor its angular momentum.
    const Geometry g = skewGeometry();
    const dReal fps = 50, erp = 0.3, k = fps * erp;
    for (Kind kind : kKinds) {
        for (const Attachment& at : kAttachments) {
            for (bool direct : {true, false}) {
                SCOPED_TRACE(std::string(kindName(kind)) + ", " + at.name +
                             (direct ? ", direct layout" : ", iterative layout"));
                resetPoses();
                dJointID j = makeJoint(kind, w, pick(at.first, b1), pick(at.second, b2), g);
                dBodyID s1 = storedBody(j, 0), s2 = storedBody(j, 1);
                // The anchor ends and the rotation axis copies, as configured.
                const Carried A1 = Carried::point(s1, g.P), A2 = Carried::point(s2, g.P);
                const V3 rotAxis = kind == kPR ? g.R1 : g.S;
                const Carried axisOn2 = Carried::vector(s2, rotAxis);
                // Motors on every degree of freedom, so that each has its row.
                for (int group : {dParamGroup1, dParamGroup2, dParamGroup3}) {
                    setParam(kind, j, group + dParamFMax, 5);
                    setParam(kind, j, group + dParamVel, 0.25 + group / 256.0);
                }

                // Off the constraint, moving.
                rotateAbout(s1, unit({1, 0.5, -0.2}), 0.15, {0, 0, 0});
                translate(s1, {0.04, -0.03, 0.02});
                setVel(s1, {0.8, -0.3, 0.5}, {-0.6, 1.1, 0.2});
                if (s2) {
                    rotateAbout(s2, unit({-0.3, 1, 0.4}), -0.1, {1, 0, 0});
                    setVel(s2, {0.3, 0.2, -0.9}, {1.3, -0.7, 0.4});
                }
                std::vector<dBodyID> moving = {s1};
                if (s2) moving.push_back(s2);

                const Rows r(j, direct, fps, erp);
                ASSERT_EQ(r.m, 6);
                const RowMap map = rowMap(kind);
                const V3 S = slideAxis(kind, j);

                for (int i : map.slide) {
                    SCOPED_TRACE("slide row " + std::to_string(i));
                    const V3 d = r.J1l(i);
                    EXPECT_NEAR(norm(d), 1, 1e-12);
                    EXPECT_NEAR(dot(d, S), 0, 1e-12);
                    const Carried dc = Carried::vector(s1, d);
                    auto f = [&] { return dot(dc.world(), A1.world() - A2.world()); };
                    EXPECT_NEAR(r.apply(i, j), rateOf(f, moving), 1e-7);
                    EXPECT_NEAR(r.c[i], -k * f(), 1e-12);
                    EXPECT_GT(std::fabs(f()), 1e-3); // the pose is really off
                }
                if (kind == kPU) {
                    const int i = map.perpendicular;
                    const V3 p = r.J1a(i);
                    auto kk = [&] {
                        return dot(getVec(dJointGetPUAxis1, j), getVec(dJointGetPUAxis2, j));
                    };
                    const dReal sinAngle =
                        norm(cross(getVec(dJointGetPUAxis1, j), getVec(dJointGetPUAxis2, j)));
                    EXPECT_NEAR(norm(p), 1, 1e-12);
                    EXPECT_NEAR(r.apply(i, j) * sinAngle, rateOf(kk, moving), 1e-7);
                    EXPECT_NEAR(r.c[i], -k * kk(), 1e-12);
                    EXPECT_GT(std::fabs(kk()), 1e-3);
                }
                for (int i : map.rotation) {
                    SCOPED_TRACE("rotation row " + std::to_string(i));
                    // A pure relative rotation about a direction across the
                    // free axis, set back by the axes' misalignment.
                    const V3 a1 = kind == kPR ? getVec(dJointGetPRAxis2, j) : S;
                    EXPECT_V3_NEAR(r.J1l(i), (V3{0, 0, 0}), 0);
                    EXPECT_V3_NEAR(r.J2l(i), (V3{0, 0, 0}), 0);
                    EXPECT_NEAR(norm(r.J1a(i)), 1, 1e-12);
                    EXPECT_NEAR(dot(r.J1a(i), a1), 0, 1e-12);
                    EXPECT_V3_NEAR(r.J2a(i), (s2 ? -r.J1a(i) : V3{0, 0, 0}), 0);
                    EXPECT_NEAR(r.c[i], k * dot(r.J1a(i), cross(a1, axisOn2.world())), 1e-12);
                }
                if (map.rotation.size() == 2) {
                    EXPECT_NEAR(dot(r.J1a(map.rotation[0]), r.J1a(map.rotation[1])), 0, 1e-12);
                }

                // The motor rows drive the readings the caller gets, at the
                // speeds asked for.
                struct Motor {
                    int row;
                    std::function<dReal()> reading, rate;
                    dReal vel;
                };
                std::vector<Motor> motors;
                const int base = kind == kPU ? 3 : 4;
                auto slideMotor = [&](int row) {
                    motors.push_back({row, [&] { return position(kind, j); },
                                      [&] { return positionRate(kind, j); },
                                      0.25 + slideGroup(kind) / 256.0});
                };
                if (kind == kPU) {
                    motors.push_back({base, [&] { return dJointGetPUAngle1(j); },
                                      [&] { return dJointGetPUAngle1Rate(j); }, 0.25});
                    motors.push_back({base + 1, [&] { return dJointGetPUAngle2(j); },
                                      [&] { return dJointGetPUAngle2Rate(j); }, 1.25});
                    slideMotor(base + 2);
                } else {
                    slideMotor(base);
                    if (kind == kPR)
                        motors.push_back({base + 1, [&] { return dJointGetPRAngle(j); },
                                          [&] { return dJointGetPRAngleRate(j); }, 1.25});
                    else
                        motors.push_back({base + 1, [&] { return dJointGetPistonAngle(j); },
                                          [&] { return dJointGetPistonAngleRate(j); }, 1.25});
                }
                for (const Motor& mo : motors) {
                    SCOPED_TRACE("motor row " + std::to_string(mo.row));
                    EXPECT_NEAR(r.apply(mo.row, j), mo.rate(), 1e-12);
                    EXPECT_EQ(r.c[mo.row], mo.vel);
                    EXPECT_EQ(r.lo[mo.row], -5);
                    EXPECT_EQ(r.hi[mo.row], 5);
                }
                // The slide's rate is exact off the constraint too.
                const Motor& sm = kind == kPU ? motors[2] : motors[0];
                EXPECT_NEAR(r.apply(sm.row, j), rateOf(sm.reading, moving), 1e-7);

                if (s2) {
                    const V3 p1 = v3(dBodyGetPosition(s1)), p2 = v3(dBodyGetPosition(s2));
                    for (int i = 0; i < r.m; ++i) {
                        SCOPED_TRACE("balance of row " + std::to_string(i));
                        EXPECT_V3_NEAR(r.J1l(i) + r.J2l(i), (V3{0, 0, 0}), 1e-12);
                        EXPECT_V3_NEAR(r.J1a(i) + r.J2a(i) + cross(p1, r.J1l(i)) +
                                           cross(p2, r.J2l(i)),
                                       (V3{0, 0, 0}), 1e-12);
                    }
                }
                for (int i = 0; i < r.m; ++i)
                    EXPECT_EQ(r.findex[i], -1);
                dJointDestroy(j);
            }
        }
    }
}

TEST_F(PrPuPiston, StopRowsPushTheCallersReadingBackInside) {
    // Each degree of freedom is moved to a known reading, and a stop is put
    // 0.01 short of it: the stop row must act on the reading the caller gets
    // (whichever way the joint is attached), one-sided, with c the stop ERP's
    // share of the overshoot.
    const Geometry g = skewGeometry();
    const dReal fps = 100, stopErp = 0.4, over = 0.01;
    struct Dof {
        const char* name;
        Kind kind;
        int group;
        std::function<dReal(dJointID)> reading, rate;
        bool rotation;
    } dofs[] = {
        {"PR slide", kPR, dParamGroup1, [](dJointID j) { return dJointGetPRPosition(j); },
         [](dJointID j) { return dJointGetPRPositionRate(j); }, false},
        {"PR rotoide", kPR, dParamGroup2, [](dJointID j) { return dJointGetPRAngle(j); },
         [](dJointID j) { return dJointGetPRAngleRate(j); }, true},
        {"PU axis 1", kPU, dParamGroup1, [](dJointID j) { return dJointGetPUAngle1(j); },
         [](dJointID j) { return dJointGetPUAngle1Rate(j); }, true},
        {"PU axis 2", kPU, dParamGroup2, [](dJointID j) { return dJointGetPUAngle2(j); },
         [](dJointID j) { return dJointGetPUAngle2Rate(j); }, true},
        {"PU slide", kPU, dParamGroup3, [](dJointID j) { return dJointGetPUPosition(j); },
         [](dJointID j) { return dJointGetPUPositionRate(j); }, false},
        {"piston slide", kPiston, dParamGroup1,
         [](dJointID j) { return dJointGetPistonPosition(j); },
         [](dJointID j) { return dJointGetPistonPositionRate(j); }, false},
        {"piston rotation", kPiston, dParamGroup2,
         [](dJointID j) { return dJointGetPistonAngle(j); },
         [](dJointID j) { return dJointGetPistonAngleRate(j); }, true},
    };
    for (const Dof& dof : dofs) {
        for (const Attachment& at : kAttachments) {
            for (bool high : {true, false}) {
                SCOPED_TRACE(std::string(dof.name) + ", " + at.name + (high ? ", high" : ", low"));
                resetPoses();
                dBodyID first = pick(at.first, b1), second = pick(at.second, b2);
                dJointID j = makeJoint(dof.kind, w, first, second, g);
                // Move along the degree of freedom: slide, or turn the
                // stored body about its own axis of that rotation.
                dBodyID s1 = storedBody(j, 0);
                if (!dof.rotation) {
                    translate(s1, 0.2 * g.S);
                } else {
                    V3 ax = g.S;
                    if (dof.kind == kPR) ax = g.R1;
                    if (dof.kind == kPU)
                        ax = getVec(dof.group == dParamGroup1 ? dJointGetPUAxis1 : dJointGetPUAxis2,
                                    j);
                    rotateAbout(s1, ax, 0.3, g.P);
                }
                const dReal reading = dof.reading(j);
                EXPECT_GT(std::fabs(reading), 0.1);
                setParam(dof.kind, j, dof.group + dParamStopERP, stopErp);
                setParam(dof.kind, j, dof.group + (high ? dParamHiStop : dParamLoStop),
                         high ? reading - over : reading + over);
                const Rows r(j, true, fps, 0.2);
                const int row = r.m - 1;
                ASSERT_EQ(r.m, (dof.kind == kPU ? 3 : 4) + 1);
                EXPECT_NEAR(r.c[row], (high ? -1 : 1) * fps * stopErp * over, 1e-9);
                EXPECT_EQ(r.lo[row], high ? -dInfinity : 0);
                EXPECT_EQ(r.hi[row], high ? 0 : dInfinity);
                setVel(s1, {0.8, -0.3, 0.5}, {-0.6, 1.1, 0.2});
                if (storedBody(j, 1)) setVel(storedBody(j, 1), {0.3, 0.2, -0.9}, {1.3, -0.7, 0.4});
                EXPECT_NEAR(r.apply(row, j), dof.rate(j), 1e-12);

                // A motor driving on into the stop pushes the bodies directly,
                // with its full force, as the stop row itself would push:
                // along the row's direction and through the same point.
                const dReal fmax = 2;
                setParam(dof.kind, j, dof.group + dParamFMax, fmax);
                setParam(dof.kind, j, dof.group + dParamVel, high ? 1 : -1);
                dBodyID stored[2] = {storedBody(j, 0), storedBody(j, 1)};
                for (dBodyID b : stored)
                    if (b) dBodySetForce(b, 0, 0, 0), dBodySetTorque(b, 0, 0, 0);
                const Rows pushed(j, true, fps, 0.2);
                ASSERT_EQ(pushed.m, r.m);
                const dReal sigma = (high ? 1 : -1) * fmax;
                EXPECT_V3_NEAR(v3(dBodyGetForce(stored[0])), sigma * pushed.J1l(row), 1e-12);
                EXPECT_V3_NEAR(v3(dBodyGetTorque(stored[0])), sigma * pushed.J1a(row), 1e-12);
                if (stored[1]) {
                    EXPECT_V3_NEAR(v3(dBodyGetForce(stored[1])), sigma * pushed.J2l(row), 1e-12);
                    EXPECT_V3_NEAR(v3(dBodyGetTorque(stored[1])), sigma * pushed.J2a(row), 1e-12);
                }
                dJointDestroy(j);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Forces and torques added by the caller
// ---------------------------------------------------------------------------

TEST_F(PrPuPiston, AddedForceAndTorqueDriveTheReadingInTheirOwnSense) {
    const Geometry g = skewGeometry();
    for (const Attachment& at : kAttachments) {
        SCOPED_TRACE(at.name);
        resetPoses();
        dBodyID first = pick(at.first, b1), second = pick(at.second, b2);
        dBodyID bodies[2] = {first, second};

        // PR torque: take each body's torque as the angular velocity it
        // produces; the angle must grow at the torque's rate per body pushed.
        dJointID pr = makeJoint(kPR, w, first, second, g);
        dJointAddPRTorque(pr, 1.5);
        V3 total = {0, 0, 0};
        for (dBodyID b : bodies) {
            if (!b) continue;
            const V3 t = v3(dBodyGetTorque(b));
            EXPECT_NEAR(norm(cross(t, g.R1)), 0, 1e-12);
            total = total + t;
            setVel(b, {0, 0, 0}, t);
            dBodySetTorque(b, 0, 0, 0);
        }
        EXPECT_NEAR(dJointGetPRAngleRate(pr), 1.5 * ((first ? 1 : 0) + (second ? 1 : 0)), 1e-12);
        if (first && second) EXPECT_V3_NEAR(total, (V3{0, 0, 0}), 1e-12);
        dJointDestroy(pr);
        for (dBodyID b : bodies)
            if (b) setVel(b, {0, 0, 0}, {0, 0, 0});

        // Piston force: likewise with force and velocity; between two bodies
        // the pair acts along the piston's line, so it has no net force and
        // no net moment, and each force acts at its body's anchor.
        dJointID pi = makeJoint(kPiston, w, first, second, g);
        translate(b2, 0.3 * g.S); // anchors apart along the line
        dJointAddPistonForce(pi, -2);
        V3 force = {0, 0, 0}, moment = {0, 0, 0};
        const V3 anchors[2] = {getVec(dJointGetPistonAnchor, pi),
                               getVec(dJointGetPistonAnchor2, pi)};
        for (int i = 0; i < 2; ++i) {
            dBodyID b = bodies[i];
            if (!b) continue;
            const V3 f = v3(dBodyGetForce(b)), t = v3(dBodyGetTorque(b));
            const V3 p = v3(dBodyGetPosition(b));
            force = force + f;
            moment = moment + cross(p, f) + t;
            if (first && second) EXPECT_V3_NEAR(t, cross(anchors[i] - p, f), 1e-12);
            setVel(b, f, {0, 0, 0});
            dBodySetForce(b, 0, 0, 0);
            dBodySetTorque(b, 0, 0, 0);
        }
        EXPECT_NEAR(dJointGetPistonPositionRate(pi), -2.0 * ((first ? 1 : 0) + (second ? 1 : 0)),
                    1e-12);
        if (first && second) {
            EXPECT_V3_NEAR(force, (V3{0, 0, 0}), 1e-12);
            EXPECT_V3_NEAR(moment, (V3{0, 0, 0}), 1e-12);
        }
        dJointDestroy(pi);
    }
    // Without bodies there is nothing to push.
    dJointAddPRTorque(dJointCreatePR(w, nullptr), 1);
    dJointAddPistonForce(dJointCreatePiston(w, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Under stepping
// ---------------------------------------------------------------------------

TEST_F(PrPuPistonDynamics, AttachingToTheSecondBodyOnlyChangesOnlyTheSignsOfTheReadings) {
    // The same body on the same joint, attached once as the first body and
    // once as the second, in two worlds: the motion must be the same. The
    // readings of the reversed joint are negated (PU: its angles exchanged),
    // so its stops and motors are given in that sense.
    struct Side {
        dWorldID world;
        dBodyID b;
        dJointID j;
    };
    const V3 P = {0.2, -0.1, 0.3};
    const V3 S = unit({1, 0.2, -0.3});
    const V3 R1 = unit(cross(S, {0, 0, 1}));
    const V3 R2 = cross(S, R1);
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Side sides[2];
        for (int rev = 0; rev < 2; ++rev) {
            Side& s = sides[rev];
            s.world = dWorldCreate();
            dWorldSetGravity(s.world, 1.5, -2, -g);
            s.b = box(s.world, 1.2, {0.3, 0.4, 0.5}, {0, 0, 0});
            setPose(s.b, {0, 0, 0}, {1, 1, 0}, 0.3);
            setVel(s.b, {0.2, 0.4, -0.1}, {0.5, -0.8, 1.1});
            dBodyID first = rev ? nullptr : s.b, second = rev ? s.b : nullptr;
            const dReal sign = rev ? -1 : 1;
            switch (k) {
            case kPR:
                s.j = makeJoint(kPR, s.world, first, second, {P, S, R1, R2});
                break;
            case kPU:
                // The caller's axis 1 is carried by the caller's first body:
                // reversed, the world's axis is the caller's axis 1.
                s.j = makeJoint(kPU, s.world, first, second, {P, S, rev ? R2 : R1, rev ? R1 : R2});
                break;
            case kPiston:
                s.j = makeJoint(kPiston, s.world, first, second, {P, S, R1, R2});
                break;
            }
            // Slide stops and a weak slide motor, mirrored.
            const int sg = slideGroup(k);
            setParam(k, s.j, sg + (rev ? dParamHiStop : dParamLoStop), sign * -0.05);
            setParam(k, s.j, sg + (rev ? dParamLoStop : dParamHiStop), sign * 0.08);
            setParam(k, s.j, sg + dParamVel, sign * 0.5);
            setParam(k, s.j, sg + dParamFMax, 0.3);
            // A rotation stop and motor on the stored body's own axis.
            const int rg = k == kPU ? (rev ? dParamGroup1 : dParamGroup2) : dParamGroup2;
            const dReal rsign = k == kPU ? 1 : sign;
            setParam(k, s.j, rg + (rsign > 0 ? dParamLoStop : dParamHiStop), rsign * -0.2);
            setParam(k, s.j, rg + dParamVel, rsign * -1.0);
            setParam(k, s.j, rg + dParamFMax, 0.05);
        }
        for (int i = 0; i < 300; ++i) {
            dWorldStep(sides[0].world, 0.005);
            dWorldStep(sides[1].world, 0.005);
            ASSERT_LT(norm(v3(dBodyGetPosition(sides[0].b)) - v3(dBodyGetPosition(sides[1].b))),
                      1e-9)
                << "step " << i;
            const dReal* q0 = dBodyGetQuaternion(sides[0].b);
            const dReal* q1 = dBodyGetQuaternion(sides[1].b);
            for (int n = 0; n < 4; ++n)
                ASSERT_NEAR(q0[n], q1[n], 1e-9);
        }
        EXPECT_NEAR(position(k, sides[1].j), -position(k, sides[0].j), 1e-9);
        EXPECT_NEAR(positionRate(k, sides[1].j), -positionRate(k, sides[0].j), 1e-9);
        if (k == kPR) {
            EXPECT_NEAR(dJointGetPRAngle(sides[1].j), -dJointGetPRAngle(sides[0].j), 1e-9);
        }
        if (k == kPiston) {
            EXPECT_NEAR(dJointGetPistonAngle(sides[1].j), -dJointGetPistonAngle(sides[0].j), 1e-9);
        }
        if (k == kPU) {
            EXPECT_NEAR(dJointGetPUAngle1(sides[1].j), dJointGetPUAngle2(sides[0].j), 1e-9);
            EXPECT_NEAR(dJointGetPUAngle2(sides[1].j), dJointGetPUAngle1(sides[0].j), 1e-9);
            EXPECT_NEAR(dJointGetPUAngle1Rate(sides[1].j), dJointGetPUAngle2Rate(sides[0].j), 1e-9);
        }
        for (Side& s : sides)
            dWorldDestroy(s.world);
    }
}

TEST_F(PrPuPistonDynamics, FreePairsKeepTheirMomentum) {
    // Two free bodies with isotropic inertia, joined and spinning in empty
    // space, with motors pushing into stops: every force the joint applies,
    // through its rows or directly, is internal, so the pair's momentum and
    // angular momentum stay what they were.
    const Geometry g = skewGeometry();
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        const dReal m1 = 1.3, m2 = 0.7, r1 = 0.2, r2 = 0.3;
        dBodyID a = dBodyCreate(w), b = dBodyCreate(w);
        dMass m;
        dMassSetSphereTotal(&m, m1, r1);
        dBodySetMass(a, &m);
        dMassSetSphereTotal(&m, m2, r2);
        dBodySetMass(b, &m);
        setPose(a, {0.3, -0.2, 0.5}, {1, 2, 3}, 0.7);
        setPose(b, {-0.4, 0.5, 0.1}, {-2, 0.5, 1}, 2.1);
        dJointID j = makeJoint(k, w, a, b, g);
        for (int group : {dParamGroup1, dParamGroup2, dParamGroup3}) {
            setParam(k, j, group + dParamLoStop, -0.05);
            setParam(k, j, group + dParamHiStop, 0.05);
            setParam(k, j, group + dParamVel, 1);
            setParam(k, j, group + dParamFMax, 0.4);
        }
        setVel(a, {0.5, -0.3, 0.8}, {1.2, 0.4, -0.6});
        setVel(b, {-0.2, 0.6, 0.1}, {-0.3, 0.8, 0.7});
        const dReal I1 = 0.4 * m1 * r1 * r1, I2 = 0.4 * m2 * r2 * r2;
        auto momentum = [&] {
            return m1 * v3(dBodyGetLinearVel(a)) + m2 * v3(dBodyGetLinearVel(b));
        };
        auto angular = [&] {
            return m1 * cross(v3(dBodyGetPosition(a)), v3(dBodyGetLinearVel(a))) +
                   m2 * cross(v3(dBodyGetPosition(b)), v3(dBodyGetLinearVel(b))) +
                   I1 * v3(dBodyGetAngularVel(a)) + I2 * v3(dBodyGetAngularVel(b));
        };
        const V3 p0 = momentum(), L0 = angular();
        dReal atStop = 0;
        for (int i = 0; i < 300; ++i) {
            dWorldStep(w, 0.005);
            ASSERT_LT(norm(momentum() - p0), 1e-10) << "step " << i;
            ASSERT_LT(norm(angular() - L0), 1e-10) << "step " << i;
            atStop = std::max(atStop, std::fabs(position(k, j)));
        }
        EXPECT_GT(atStop, 0.045); // the slide did reach its stops
        dJointDestroy(j);
        dBodyDestroy(a);
        dBodyDestroy(b);
    }
}

// A PU joint with its two rotation axes given parallel leaves no direction
// across them; the step still runs and the bodies stay finite.
TEST_F(PrPuPiston, PuWithParallelAxesLeavesTheStepRunning) {
    for (int stepper = 0; stepper < 3; ++stepper) {
        setPose(b1, {0, 0, 0}, {0, 0, 1}, 0);
        setPose(b2, {1, 0, 0}, {0, 0, 1}, 0);
        dBodySetAngularVel(b2, 0, 0.5, 0);
        dJointID j = dJointCreatePU(w, nullptr);
        dJointAttach(j, b1, b2);
        dJointSetPUAnchor(j, 0.5, 0, 0);
        dJointSetPUAxis1(j, 0, 0, 1);
        dJointSetPUAxis2(j, 0, 0, 1);
        dJointSetPUAxisP(j, 1, 0, 0);
        for (int s = 0; s < 10; ++s) {
            if (stepper == 0) dWorldStep(w, 0.01);
            else if (stepper == 1) dWorldQuickStep(w, 0.01);
            else dWorldStepFast1(w, 0.01, 10);
        }
        for (dBodyID b : {b1, b2})
            for (int k = 0; k < 3; ++k) {
                EXPECT_TRUE(std::isfinite(dBodyGetPosition(b)[k])) << stepper;
                EXPECT_TRUE(std::isfinite(dBodyGetAngularVel(b)[k])) << stepper;
            }
        dJointDestroy(j);
    }
}
