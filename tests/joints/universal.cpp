// The universal joint: anchor and axes carried by the bodies, the measured
// angles against prescribed motion, the constraint rows checked by what they
// mean (J.v of a row is the rate of the constrained quantity, measured by
// finite differences along the bodies' motion), its stops, and a driveshaft
// under stepping against the cardan relation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/joints.h"
#include "fixtures/reports.h"
#include "fixtures/universal_hinge2_motors.h"
#include "joints/universal.h"

namespace {
class Universal : public UniversalHinge2Motors {};
class UniversalDynamics : public UniversalHinge2MotorsDynamics {};
} // namespace

TEST_F(Universal, AnchorAndAxesAreCarriedByTheBodies) {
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

// After attaching, axis 1 is the first body's x axis and axis 2 the second
// body's y axis. An axis set parallel to the other one as it stands leaves
// the joint nothing to measure its angles from, which the rotation helper
// reports; setting first the axis that is not parallel to the other one's
// present value (and, when the wanted axes swap the defaults, a third
// direction in between) gives no message and a working joint.
TEST_F(Universal, DefaultAxesAndAnOrderOfSettingThemWithoutParallelAxes) {
    dJointID d = dJointCreateUniversal(w, nullptr);
    dJointAttach(d, b1, b2);
    const dReal* R1 = dBodyGetRotation(b1);
    const dReal* R2 = dBodyGetRotation(b2);
    EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis1, d), (V3{R1[0], R1[4], R1[8]}), 1e-12);
    EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis2, d), (V3{R2[1], R2[5], R2[9]}), 1e-12);
    dJointDestroy(d);

    // Bodies in the identity pose: the defaults are world x and world y.
    dBodyID c1 = dBodyCreate(w), c2 = dBodyCreate(w);
    const V3 P = {0, -0.5, 0}, X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1};
    auto fresh = [&] {
        dJointID j = dJointCreateUniversal(w, nullptr);
        dJointAttach(j, c1, c2);
        dJointSetUniversalAnchor(j, P.x, P.y, P.z);
        return j;
    };
    auto set1 = [](dJointID j, V3 a) { dJointSetUniversalAxis1(j, a.x, a.y, a.z); };
    auto set2 = [](dJointID j, V3 a) { dJointSetUniversalAxis2(j, a.x, a.y, a.z); };

    struct Order {
        const char* name;
        V3 a1, a2;                            // the axes wanted
        std::vector<std::pair<int, V3>> sets; // axis number and value, in order
        bool reported;
    };
    const Order kOrders[] = {
        {"axis 1 onto the default axis 2", Y, Z, {{1, Y}, {2, Z}}, true},
        {"axis 2 first", Y, Z, {{2, Z}, {1, Y}}, false},
        {"axis 1 first, clear of axis 2", Z, X, {{1, Z}, {2, X}}, false},
        {"the defaults swapped, directly", Y, X, {{2, X}, {1, Y}}, true},
        {"the defaults swapped, through a third axis", Y, X, {{2, Z}, {1, Y}, {2, X}}, false},
    };
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        dMatrix3 identity;
        dRSetIdentity(identity);
        for (dBodyID c : {c1, c2}) {
            dBodySetRotation(c, identity);
            setVel(c, {0, 0, 0}, {0, 0, 0});
        }
        dBodySetPosition(c1, 0, 0, 0);
        dBodySetPosition(c2, 0, -1, 0);
        dJointID j = fresh();
        {
            zt::CatchReports reports;
            for (const auto& s : o.sets)
                (s.first == 1 ? set1 : set2)(j, s.second);
            bool zeroLength = false;
            for (const zt::Report& r : zt::messages())
                zeroLength |= r.text.rfind("zero length vector in dRFrom2Axes()", 0) == 0;
            EXPECT_EQ(zeroLength, o.reported);
            if (o.reported) {
                dJointDestroy(j);
                continue;
            }
            EXPECT_TRUE(zt::messages().empty());
        }
        // The joint works: it keeps the axes asked for, reads its pose as
        // angles 0, and measures a turn about each axis.
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis1, j), o.a1, 1e-12);
        EXPECT_V3_NEAR(getVec(dJointGetUniversalAxis2, j), o.a2, 1e-12);
        EXPECT_NEAR(angle1(j), 0, 1e-12);
        EXPECT_NEAR(angle2(j), 0, 1e-12);
        cardanTurn(c1, c2, P, o.a1, o.a2, 0.4, -0.3);
        EXPECT_NEAR(angle1(j), 0.4, 1e-9);
        EXPECT_NEAR(angle2(j), -0.3, 1e-9);
        // Stepped with the bodies tumbling, it holds them together with its
        // axes perpendicular.
        setVel(c1, {0.2, 0, 0}, {1, -2, 0.5});
        dReal worstGap = 0, worstDot = 0;
        for (int i = 0; i < 100; ++i) {
            dWorldStep(w, 0.01);
            worstGap = std::max(worstGap, norm(getVec(dJointGetUniversalAnchor, j) -
                                               getVec(dJointGetUniversalAnchor2, j)));
            worstDot = std::max(worstDot, std::fabs(dot(getVec(dJointGetUniversalAxis1, j),
                                                        getVec(dJointGetUniversalAxis2, j))));
        }
        EXPECT_LT(worstGap, 1e-3);
        EXPECT_LT(worstDot, 1e-3);
        dJointDestroy(j);
    }
}

TEST_F(Universal, AnglesFollowPrescribedRotation) {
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

TEST_F(Universal, OffsetsMakeThePoseReadThem) {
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

TEST_F(Universal, RowsMatchTheirConditions) {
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

TEST_F(Universal, StopsActOnTheAnglesAsRead) {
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

TEST_F(UniversalDynamics, DriveshaftFollowsTheCardanRelation) {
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
