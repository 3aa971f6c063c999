// The joint base's row contract: the limit/motor row, the shared row
// builders and the anchor, axis and angle helpers. Rows are checked by
// what they mean: J.v of a row must be the rate of the constrained
// quantity, computed here from rigid-body kinematics, and c must drive the
// error back to zero.
//
// The helpers are internal to the library, so this test builds its own copy
// of the joint base.
#include <gtest/gtest.h>

#include "dynamics/world.h"
#include "fixtures/reports.h"
#include "joints/base.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zarvo/joint_types.h>

namespace {

// A joint type of our own, to reach the base's helpers through a joint.
struct ProbeJoint : public dxJoint {
    explicit ProbeJoint(dxWorld* w) : dxJoint(w) {}
    void getInfo1(Info1* info) override { info->m = info->nub = 0; }
    void getInfo2(Info2*) override {}
    dJointType type() const override { return dJointTypeNone; }
    std::size_t size() const override { return sizeof(*this); }
};

// Row arrays laid out as one of the steppers lays them out, initialised as
// the steppers initialise them.
struct Rows {
    std::vector<dReal> J, c, cfm, lo, hi;
    std::vector<int> findex;
    dxJoint::Info2 info{};

    Rows(int m, bool directLayout, dReal fps, dReal erp, dReal worldCfm)
        : J(size_t(m) * (directLayout ? 16 : 12), 0), c(m, 0), cfm(m, worldCfm), lo(m, -dInfinity),
          hi(m, dInfinity), findex(m, -1) {
        info.fps = fps;
        info.erp = erp;
        dReal* J1l = J.data();
        if (directLayout) {
            info.rowskip = 8;
            info.J1l = J1l;
            info.J1a = J1l + 4;
            info.J2l = J1l + 8 * m;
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

    const dReal* row(const dReal* block, int i) const { return block + i * info.rowskip; }

    // J_i . (v1, w1, v2, w2); b2 may be null.
    dReal apply(int i, const dxBody* b1, const dxBody* b2) const {
        dReal s = dot(row(info.J1l, i), b1->lvel) + dot(row(info.J1a, i), b1->avel);
        if (b2) s += dot(row(info.J2l, i), b2->lvel) + dot(row(info.J2a, i), b2->avel);
        return s;
    }
    static dReal dot(const dReal* a, const dReal* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }
};

void cross(const dReal* a, const dReal* b, dReal* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
void matVec(const dReal* R, const dReal* v, dReal* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2];
}
// Velocity of the material point of b now at world point p.
void pointVel(const dxBody* b, const dReal* p, dReal* out) {
    dReal r[3] = {p[0] - b->posr.pos[0], p[1] - b->posr.pos[1], p[2] - b->posr.pos[2]};
    cross(b->avel, r, out);
    for (int i = 0; i < 3; ++i)
        out[i] += b->lvel[i];
}
void worldPoint(const dxBody* b, const dReal* local, dReal* out) {
    matVec(b->posr.R, local, out);
    for (int i = 0; i < 3; ++i)
        out[i] += b->posr.pos[i];
}

void setPose(dBodyID b, dReal x, dReal y, dReal z, dReal ax, dReal ay, dReal az, dReal angle) {
    dQuaternion q;
    dQFromAxisAndAngle(q, ax, ay, az, angle);
    dBodySetQuaternion(b, q);
    dBodySetPosition(b, x, y, z);
}

struct RowsTest : ::testing::Test {
    dWorldID w = dWorldCreate();
    dBodyID b1 = dBodyCreate(w);
    dBodyID b2 = dBodyCreate(w);
    ProbeJoint* j = new ProbeJoint(w);

    RowsTest() {
        setPose(b1, 0.2, -0.4, 1.1, 1, 2, -1, 0.8);
        setPose(b2, -0.9, 0.3, 0.5, -1, 0.5, 2, -1.3);
        dBodySetLinearVel(b1, 0.3, -0.2, 0.9);
        dBodySetAngularVel(b1, 1.2, 0.4, -0.6);
        dBodySetLinearVel(b2, -0.5, 0.1, 0.2);
        dBodySetAngularVel(b2, -0.3, 0.8, 0.7);
    }
    ~RowsTest() override { dWorldDestroy(w); }
};

} // namespace

TEST(LimitMotor, DefaultsAndParameters) {
    dWorldID w = dWorldCreate();
    dWorldSetERP(w, 0.35);
    dWorldSetCFM(w, 1e-5);
    dxJointLimitMotor lm;
    lm.init(w);
    EXPECT_EQ(lm.vel, 0);
    EXPECT_EQ(lm.fmax, 0);
    EXPECT_EQ(lm.lostop, -dInfinity);
    EXPECT_EQ(lm.histop, dInfinity);
    EXPECT_EQ(lm.fudge_factor, 1);
    EXPECT_EQ(lm.normal_cfm, 1e-5);
    EXPECT_EQ(lm.stop_erp, 0.35);
    EXPECT_EQ(lm.stop_cfm, 1e-5);
    EXPECT_EQ(lm.bounce, 0);
    EXPECT_EQ(lm.limit, 0);
    EXPECT_EQ(lm.limit_err, 0);
    dWorldDestroy(w);

    const int nums[] = {dParamLoStop, dParamHiStop, dParamVel,     dParamFMax,   dParamFudgeFactor,
                        dParamBounce, dParamCFM,    dParamStopERP, dParamStopCFM};
    dReal value = 0.125;
    for (int n : nums) {
        lm.set(n, value);
        EXPECT_EQ(lm.get(n), value) << "parameter " << n;
        value += 0.0625;
    }
    // Out-of-range motor settings are ignored; unknown numbers read 0.
    lm.set(dParamFMax, -1);
    lm.set(dParamFudgeFactor, 1.5);
    lm.set(dParamFudgeFactor, -0.1);
    EXPECT_EQ(lm.fmax, 0.125 + 3 * 0.0625);
    EXPECT_EQ(lm.fudge_factor, 0.125 + 4 * 0.0625);
    lm.set(dParamFudgeFactor, 1);
    EXPECT_EQ(lm.fudge_factor, 1);
    const dxJointLimitMotor before = lm;
    for (int n : {int(dParamSuspensionERP), int(dParamERP), int(dParamLoStop2), -1, 12}) {
        lm.set(n, 99);
        EXPECT_EQ(lm.get(n), 0) << n;
    }
    EXPECT_EQ(std::memcmp(&before, &lm, sizeof lm), 0);
}

TEST(LimitMotor, RotationalLimitTest) {
    struct Case {
        dReal lo, hi, angle;
        int ret, limit;
        dReal err;
    } cases[] = {
        {-1, 1, 0, 0, 0, 0},
        {-1, 1, -1, 1, 1, 0},        // at the low stop
        {-1, 1, -1.25, 1, 1, -0.25}, // past it
        {-1, 1, 1.5, 1, 2, 0.5},
        {0, 0, 0, 1, 1, 0},   // locked: the low stop wins the tie
        {2, -2, 0, 1, 1, -2}, // crossed stops: the low test comes first
        {-dInfinity, dInfinity, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        dxJointLimitMotor lm{};
        lm.lostop = c.lo;
        lm.histop = c.hi;
        lm.limit_err = 0;
        EXPECT_EQ(lm.testRotationalLimit(c.angle), c.ret) << c.lo << " " << c.hi << " " << c.angle;
        EXPECT_EQ(lm.limit, c.limit);
        EXPECT_DOUBLE_EQ(lm.limit_err, c.err);
    }
    // Within the stops the old error is kept.
    dxJointLimitMotor lm{};
    lm.lostop = -1;
    lm.histop = 1;
    lm.limit_err = 7;
    lm.testRotationalLimit(0);
    EXPECT_EQ(lm.limit_err, 7);
}

TEST_F(RowsTest, LimitMotorRows) {
    const dReal ax[3] = {0, 0.6, 0.8};
    const dReal fps = 50;
    for (bool direct : {true, false}) {
        for (int rotational : {1, 0}) {
            SCOPED_TRACE(std::string(direct ? "direct" : "iterative") +
                         (rotational ? " rotational" : " linear"));
            dJointAttach(j, b1, b2);
            dxJointLimitMotor lm;
            lm.init(w);
            const dReal* J1 = nullptr;

            // Neither powered nor at a stop: no row.
            {
                Rows r(1, direct, fps, 0.2, 1e-10);
                EXPECT_EQ(lm.addLimot(j, &r.info, 0, ax, rotational), 0);
                for (dReal v : r.J)
                    EXPECT_EQ(v, 0);
            }

            // A free motor: c is the target velocity, bounded by fmax.
            {
                lm.vel = 1.5;
                lm.fmax = 3;
                lm.normal_cfm = 0.01;
                Rows r(1, direct, fps, 0.2, 1e-10);
                ASSERT_EQ(lm.addLimot(j, &r.info, 0, ax, rotational), 1);
                EXPECT_EQ(r.c[0], 1.5);
                EXPECT_EQ(r.lo[0], -3);
                EXPECT_EQ(r.hi[0], 3);
                EXPECT_EQ(r.cfm[0], 0.01);
                // J.v is the rate of the joint coordinate along ax.
                dReal rate;
                if (rotational) {
                    rate = Rows::dot(ax, b1->avel) - Rows::dot(ax, b2->avel);
                } else {
                    // Linear: relative velocity along ax of the material
                    // points now at the midpoint of the centres.
                    dReal mid[3], v1[3], v2[3];
                    for (int i = 0; i < 3; ++i)
                        mid[i] = 0.5 * (b1->posr.pos[i] + b2->posr.pos[i]);
                    pointVel(b1, mid, v1);
                    pointVel(b2, mid, v2);
                    const dReal d[3] = {v1[0] - v2[0], v1[1] - v2[1], v1[2] - v2[2]};
                    rate = Rows::dot(ax, d);
                }
                EXPECT_NEAR(r.apply(0, b1, b2), rate, 1e-12);
                J1 = rotational ? r.info.J1a : r.info.J1l;
                EXPECT_EQ(J1[0], ax[0]);
            }

            // At the low stop driving away from it: the stop row pushes one
            // way only, the motor acts directly with the fudge factor.
            {
                lm.lostop = -0.5;
                lm.histop = 0.5;
                lm.limit = 1;
                lm.limit_err = -0.1;
                lm.fudge_factor = 0.25;
                lm.stop_erp = 0.4;
                lm.stop_cfm = 0.002;
                dBodySetForce(b1, 0, 0, 0);
                dBodySetTorque(b1, 0, 0, 0);
                dBodySetForce(b2, 0, 0, 0);
                dBodySetTorque(b2, 0, 0, 0);
                Rows r(1, direct, fps, 0.2, 1e-10);
                ASSERT_EQ(lm.addLimot(j, &r.info, 0, ax, rotational), 1);
                EXPECT_DOUBLE_EQ(r.c[0], fps * 0.4 * 0.1);
                EXPECT_EQ(r.cfm[0], 0.002);
                EXPECT_EQ(r.lo[0], 0);
                EXPECT_EQ(r.hi[0], dInfinity);
                const dReal push = 0.25 * 3; // body 1 is pushed along +ax
                const dReal* acc1 = rotational ? b1->tacc : b1->facc;
                const dReal* acc2 = rotational ? b2->tacc : b2->facc;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(acc1[k], push * ax[k], 1e-15);
                    EXPECT_NEAR(acc2[k], -push * ax[k], 1e-15);
                }
                if (!rotational) {
                    // The pair of forces acts at the midpoint: the torques
                    // about each centre are those of the force there.
                    dReal mid[3], r1[3], r2[3], f1[3], t1[3], t2[3];
                    for (int i = 0; i < 3; ++i) {
                        mid[i] = 0.5 * (b1->posr.pos[i] + b2->posr.pos[i]);
                        r1[i] = mid[i] - b1->posr.pos[i];
                        r2[i] = mid[i] - b2->posr.pos[i];
                        f1[i] = push * ax[i];
                    }
                    cross(r1, f1, t1);
                    const dReal f2[3] = {-f1[0], -f1[1], -f1[2]};
                    cross(r2, f2, t2);
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_NEAR(b1->tacc[k], t1[k], 1e-15);
                        EXPECT_NEAR(b2->tacc[k], t2[k], 1e-15);
                    }
                }
            }

            // At the high stop with vel 0: full motor force, no fudge; the
            // row only pulls.
            {
                lm.vel = 0;
                lm.limit = 2;
                lm.limit_err = 0.05;
                dBodySetForce(b1, 0, 0, 0);
                dBodySetTorque(b1, 0, 0, 0);
                Rows r(1, direct, fps, 0.2, 1e-10);
                lm.addLimot(j, &r.info, 0, ax, rotational);
                EXPECT_EQ(r.lo[0], -dInfinity);
                EXPECT_EQ(r.hi[0], 0);
                EXPECT_DOUBLE_EQ(r.c[0], -fps * 0.4 * 0.05);
                const dReal* acc1 = rotational ? b1->tacc : b1->facc;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(acc1[k], 3 * ax[k], 1e-15);
            }

            // Bounce reverses the approach speed when that beats the
            // position correction.
            {
                lm.limit = 1;
                lm.limit_err = -1e-4;
                lm.bounce = 0.5;
                lm.fmax = 0;
                Rows r(1, direct, fps, 0.2, 1e-10);
                lm.addLimot(j, &r.info, 0, ax, rotational);
                const dReal v = rotational ? Rows::dot(ax, b1->avel) - Rows::dot(ax, b2->avel)
                                           : Rows::dot(ax, b1->lvel) - Rows::dot(ax, b2->lvel);
                const dReal stop = fps * 0.4 * 1e-4;
                EXPECT_DOUBLE_EQ(r.c[0], v < 0 && -0.5 * v > stop ? -0.5 * v : stop);
                lm.bounce = 0;
            }

            // Locked: two-sided, the motor ignored, bounce without effect.
            {
                lm.lostop = lm.histop = 0.2;
                lm.limit = 1;
                lm.limit_err = 0.01;
                lm.fmax = 5;
                lm.vel = 2;
                lm.bounce = 1;
                dBodySetForce(b1, 0, 0, 0);
                dBodySetTorque(b1, 0, 0, 0);
                Rows r(1, direct, fps, 0.2, 1e-10);
                ASSERT_EQ(lm.addLimot(j, &r.info, 0, ax, rotational), 1);
                EXPECT_EQ(r.lo[0], -dInfinity);
                EXPECT_EQ(r.hi[0], dInfinity);
                EXPECT_DOUBLE_EQ(r.c[0], -fps * 0.4 * 0.01);
                EXPECT_EQ(r.cfm[0], 0.002);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(b1->facc[k], 0);
                    EXPECT_EQ(b1->tacc[k], 0);
                }
            }

            // With one body the second blocks stay clear.
            {
                dJointAttach(j, b1, nullptr);
                lm.init(w);
                lm.fmax = 1;
                Rows r(1, direct, fps, 0.2, 1e-10);
                lm.addLimot(j, &r.info, 0, ax, rotational);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(r.info.J2l[k], 0);
                    EXPECT_EQ(r.info.J2a[k], 0);
                }
                if (!rotational) {
                    for (int k = 0; k < 3; ++k)
                        EXPECT_EQ(r.info.J1a[k], 0);
                }
            }
        }
    }
}

TEST_F(RowsTest, AnchorsAndAxesRoundTrip) {
    const dReal p[3] = {0.7, -1.5, 0.25};
    dVector3 a1 = {9, 9, 9, 9}, a2 = {9, 9, 9, 9}, out;

    // No body: nothing stored but the spares.
    setAnchors(j, p[0], p[1], p[2], a1, a2);
    EXPECT_EQ(a1[0], 9);
    EXPECT_EQ(a2[0], 9);
    EXPECT_EQ(a1[3], 0);
    EXPECT_EQ(a2[3], 0);
    setAxes(j, 1, 2, 3, a1, a2);
    EXPECT_EQ(a1[0], 9);

    // Two bodies: each anchor is the world point in its body's frame.
    dJointAttach(j, b1, b2);
    setAnchors(j, p[0], p[1], p[2], a1, a2);
    getAnchor(j, out, a1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], p[i], 1e-12);
    getAnchor2(j, out, a2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], p[i], 1e-12);

    setAxes(j, 0, 3, 4, a1, a2);
    getAxis(j, out, a1);
    EXPECT_NEAR(out[0], 0, 1e-12);
    EXPECT_NEAR(out[1], 0.6, 1e-12);
    EXPECT_NEAR(out[2], 0.8, 1e-12);
    getAxis2(j, out, a2);
    EXPECT_NEAR(out[1], 0.6, 1e-12);
    EXPECT_NEAR(a1[0] * a1[0] + a1[1] * a1[1] + a1[2] * a1[2], 1, 1e-12);

    // One body: the second anchor and axis are kept in world terms, the
    // axis exactly as given.
    dJointAttach(j, b1, nullptr);
    setAnchors(j, p[0], p[1], p[2], a1, a2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a2[i], p[i]);
    getAnchor2(j, out, a2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i], p[i]);
    setAxes(j, 0, 3, 4, a1, a2);
    EXPECT_EQ(a2[1], 3);
    EXPECT_EQ(a2[2], 4);
    setAxes(j, 0, 3, 4, nullptr, a2); // either output may be skipped
    setAxes(j, 0, 3, 4, a1, nullptr);
}

TEST_F(RowsTest, BallRowsHoldTheAnchorsTogether) {
    for (bool twoBodies : {true, false}) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(twoBodies ? "two bodies" : "one body") +
                         (direct ? " direct" : " iterative"));
            dJointAttach(j, b1, twoBodies ? b2 : nullptr);
            dVector3 a1, a2;
            setAnchors(j, 0.1, 0.2, -0.3, a1, a2);
            // Open a gap: move body 1 after the anchors were fixed.
            dBodySetPosition(b1, 0.25, -0.35, 1.0);

            const dReal fps = 100, erp = 0.3;
            Rows r(3, direct, fps, erp, 1e-10);
            setBall(j, &r.info, a1, a2);

            dReal p1[3], p2[3], v1[3], v2[3];
            worldPoint(b1, a1, p1);
            if (twoBodies)
                worldPoint(b2, a2, p2);
            else
                for (int i = 0; i < 3; ++i)
                    p2[i] = a2[i];
            pointVel(b1, p1, v1);
            if (twoBodies)
                pointVel(b2, p2, v2);
            else
                v2[0] = v2[1] = v2[2] = 0;
            for (int i = 0; i < 3; ++i) {
                // Row i: the rate of separation of the anchors along axis i,
                // asked to close k times the gap.
                EXPECT_NEAR(r.apply(i, b1, twoBodies ? b2 : nullptr), v1[i] - v2[i], 1e-12);
                EXPECT_NEAR(r.c[i], fps * erp * (p2[i] - p1[i]), 1e-12);
                EXPECT_EQ(r.lo[i], -dInfinity);
                EXPECT_EQ(r.findex[i], -1);
            }
            dBodySetPosition(b1, 0.2, -0.4, 1.1);
        }
    }
}

TEST_F(RowsTest, Ball2RowsUseTheAxisFrame) {
    dJointAttach(j, b1, b2);
    dVector3 a1, a2;
    setAnchors(j, 0.1, 0.2, -0.3, a1, a2);
    dBodySetPosition(b2, -0.85, 0.33, 0.45);
    dVector3 axis = {1, 2, 2, 0};
    for (int i = 0; i < 3; ++i)
        axis[i] /= 3;

    const dReal fps = 60, erp = 0.2, erp1 = 0.9;
    Rows r(3, false, fps, erp, 1e-10);
    setBall2(j, &r.info, a1, a2, axis, erp1);

    dReal p1[3], p2[3], v1[3], v2[3], dv[3], e[3];
    worldPoint(b1, a1, p1);
    worldPoint(b2, a2, p2);
    pointVel(b1, p1, v1);
    pointVel(b2, p2, v2);
    for (int i = 0; i < 3; ++i) {
        dv[i] = v1[i] - v2[i];
        e[i] = p2[i] - p1[i];
    }
    // The three directions are orthonormal and the first is the axis.
    const dReal* d[3] = {r.row(r.info.J1l, 0), r.row(r.info.J1l, 1), r.row(r.info.J1l, 2)};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(Rows::dot(d[a], d[b]), a == b ? 1 : 0, 1e-12);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(d[0][k], axis[k], 1e-15);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.apply(i, b1, b2), Rows::dot(d[i], dv), 1e-12);
        EXPECT_NEAR(r.c[i], fps * (i == 0 ? erp1 : erp) * Rows::dot(d[i], e), 1e-12);
    }
}

TEST_F(RowsTest, FixedOrientationRowsUndoTheTwist) {
    const dReal fps = 100, erp = 0.25, k = fps * erp;
    const dReal theta = 0.3;
    const dReal u[3] = {0, 0.6, 0.8};

    // Two bodies: configured aligned, then body 2 turned by theta about u.
    setPose(b1, 0, 0, 0, 1, 0, 0, 0);
    setPose(b2, 1, 0, 0, 1, 0, 0, 0);
    dJointAttach(j, b1, b2);
    dQuaternion qrel;
    computeRelativeRotation(j, qrel);
    setPose(b2, 1, 0, 0, u[0], u[1], u[2], theta);
    Rows r(4, true, fps, erp, 1e-10);
    setFixedOrientation(j, &r.info, qrel, 1);
    for (int i = 0; i < 3; ++i) {
        // Rows 1..3: w1 - w2 along the world axes; c asks body 2 to turn back.
        dReal want = b1->avel[i] - b2->avel[i];
        EXPECT_NEAR(r.apply(1 + i, b1, b2), want, 1e-12);
        EXPECT_NEAR(r.c[1 + i], 2 * k * std::sin(theta / 2) * u[i], 1e-12);
    }
    EXPECT_EQ(r.c[0], 0); // rows before start_row untouched

    // One body: configured at identity, then turned by theta.
    dJointAttach(j, b1, nullptr);
    setPose(b1, 0, 0, 0, 1, 0, 0, 0);
    computeRelativeRotation(j, qrel);
    setPose(b1, 0, 0, 0, u[0], u[1], u[2], theta);
    Rows r1(3, false, fps, erp, 1e-10);
    setFixedOrientation(j, &r1.info, qrel, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r1.apply(i, b1, nullptr), b1->avel[i], 1e-12);
        EXPECT_NEAR(r1.c[i], -2 * k * std::sin(theta / 2) * u[i], 1e-12);
    }
    // More than half a turn is corrected the short way round.
    setPose(b1, 0, 0, 0, u[0], u[1], u[2], 2 * M_PI - theta);
    Rows r2(3, false, fps, erp, 1e-10);
    setFixedOrientation(j, &r2.info, qrel, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r2.c[i], 2 * k * std::sin(theta / 2) * u[i], 1e-12);
}

TEST_F(RowsTest, HingeAngles) {
    const dVector3 axis = {0, 0, 1, 0};
    const dQuaternion identity = {1, 0, 0, 0};
    const dQuaternion quarter = {std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4)};
    EXPECT_EQ(getHingeAngleFromRelativeQuat(identity, axis), 0);
    // The angle is the negated rotation of qrel, in [-pi, pi).
    EXPECT_NEAR(getHingeAngleFromRelativeQuat(quarter, axis), -M_PI / 2, 1e-15);

    const dReal angles[] = {0.4, -1.2, 3.0, 3.5, -3.5};
    for (dReal a : angles) {
        SCOPED_TRACE(a);
        const dReal wrapped = std::remainder(a, 2 * M_PI);
        // Body 1 turned by a about the axis relative to body 2 reads a.
        setPose(b1, 0, 0, 0, 0, 0, 1, a);
        setPose(b2, 0, 0, 0, 0, 0, 1, 0);
        EXPECT_NEAR(getHingeAngle(b1, b2, axis, identity), wrapped, 1e-12);
        // Body 2 turned instead reads -a.
        setPose(b1, 0, 0, 0, 0, 0, 1, 0);
        setPose(b2, 0, 0, 0, 0, 0, 1, a);
        EXPECT_NEAR(getHingeAngle(b1, b2, axis, identity), -wrapped, 1e-12);
        // A lone body measured from its configured orientation reads a.
        setPose(b1, 0, 0, 0, 1, 1, 0, 0.7);
        dJointAttach(j, b1, nullptr);
        dQuaternion q0;
        computeRelativeRotation(j, q0);
        dQuaternion turn, q;
        dQFromAxisAndAngle(turn, 0, 0, 1, a);
        // Turn about the body-frame axis: q = q_initial * turn.
        dQMultiply0(q, b1->q, turn);
        dBodySetQuaternion(b1, q);
        EXPECT_NEAR(getHingeAngle(b1, nullptr, axis, q0), wrapped, 1e-12);
    }
}

TEST_F(RowsTest, EnabledForTheSteppers) {
    dJointAttach(j, b1, b2);
    EXPECT_TRUE(j->isEnabled());
    dJointDisable(j);
    EXPECT_FALSE(j->isEnabled());
    dJointEnable(j);
    // Only bodies the constraint can move count.
    dBodySetKinematic(b1);
    EXPECT_TRUE(j->isEnabled());
    dBodySetKinematic(b2);
    EXPECT_FALSE(j->isEnabled());
    dJointAttach(j, b1, nullptr);
    EXPECT_FALSE(j->isEnabled());
    dBodySetDynamic(b1);
    EXPECT_TRUE(j->isEnabled());
    EXPECT_EQ(dJointIsEnabled(j), 1);
}

TEST(JointBase, ConstructionRegistersWithTheWorld) {
    dWorldID w = dWorldCreate();
    ProbeJoint* a = new ProbeJoint(w);
    ProbeJoint* b = new ProbeJoint(w);
    EXPECT_EQ(w->nj, 2);
    EXPECT_EQ(w->firstjoint, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->tome, reinterpret_cast<dObjectLink*>(&b->next));
    EXPECT_EQ(dJointGetType(a), dJointTypeNone);
    EXPECT_FATAL(new ProbeJoint(nullptr), d_ERR_IASSERT,
                 "assertion \"w\" failed in dxJoint() [base.cpp]");
    dJointDestroy(a);
    EXPECT_EQ(w->nj, 1);
    EXPECT_EQ(b->next, nullptr);
    dWorldDestroy(w);
}

// Every joint type's parameter setter refuses a plainly invalid value (NaN;
// a negative CFM or maximum force; a fudge factor outside [0, 1]) and a
// parameter the type does not have, with one non-fatal report naming the
// setter, and leaves every parameter as it was; the edge values the joint
// takes are stored without a report.
TEST(JointBase, ParametersRefusePlainlyInvalidValues) {
    dWorldID w = dWorldCreate();
    const dReal nan = std::nan("");
    struct Param {
        int index; // within a group
        std::vector<dReal> refused, allowed;
    };
    const std::vector<Param> limot = {
        {dParamLoStop, {nan}, {-dInfinity, 0.5}},
        {dParamHiStop, {nan}, {dInfinity, -0.5}}, // below the low stop: taken
        {dParamVel, {nan}, {-3, 0}},
        {dParamFMax, {nan, -1}, {0, 10}},
        {dParamFudgeFactor, {nan, -0.1, 1.5}, {0, 1}},
        {dParamBounce, {nan}, {0, 1}},
        {dParamCFM, {nan, -1}, {0, 1e-5}},
        {dParamStopERP, {nan}, {-0.5, 1.5}},
        {dParamStopCFM, {nan, -1e-9}, {0, 0.1}},
    };
    struct Kind {
        const char* setter;
        dJointID j;
        void (*set)(dJointID, int, dReal);
        dReal (*get)(dJointID, int);
        std::vector<int> groups;   // groups of limit-motor parameters
        std::vector<Param> extras; // parameters of the type's own
        std::vector<int> unknown;
    };
    const std::vector<Param> soft = {{dParamCFM, {nan, -1}, {0, 0.1}},
                                     {dParamERP, {nan}, {-0.5, 0.9}}};
    dJointID amotor = dJointCreateAMotor(w, nullptr), lmotor = dJointCreateLMotor(w, nullptr);
    dJointSetAMotorNumAxes(amotor, 3);
    dJointSetLMotorNumAxes(lmotor, 3);
    const Kind kinds[] = {
        {"dJointSetHingeParam",
         dJointCreateHinge(w, nullptr),
         dJointSetHingeParam,
         dJointGetHingeParam,
         {dParamGroup1},
         {},
         {dParamSuspensionERP, dParamERP, dParamLoStop2, -1, 999}},
        {"dJointSetSliderParam",
         dJointCreateSlider(w, nullptr),
         dJointSetSliderParam,
         dJointGetSliderParam,
         {dParamGroup1},
         {},
         {dParamERP, dParamVel2}},
        {"dJointSetUniversalParam",
         dJointCreateUniversal(w, nullptr),
         dJointSetUniversalParam,
         dJointGetUniversalParam,
         {dParamGroup1, dParamGroup2},
         {},
         {dParamVel3, dParamERP2}},
        {"dJointSetHinge2Param",
         dJointCreateHinge2(w, nullptr),
         dJointSetHinge2Param,
         dJointGetHinge2Param,
         {dParamGroup1, dParamGroup2},
         {{dParamSuspensionERP, {nan}, {-0.5, 0.4}}, {dParamSuspensionCFM, {nan, -1}, {0, 0.01}}},
         {dParamERP, dParamSuspensionERP2, dParamLoStop3}},
        {"dJointSetPRParam",
         dJointCreatePR(w, nullptr),
         dJointSetPRParam,
         dJointGetPRParam,
         {dParamGroup1, dParamGroup2},
         {},
         {dParamVel3, 0x300}},
        {"dJointSetPUParam",
         dJointCreatePU(w, nullptr),
         dJointSetPUParam,
         dJointGetPUParam,
         {dParamGroup1, dParamGroup2, dParamGroup3},
         {},
         {0x300, dParamERP3}},
        {"dJointSetPistonParam",
         dJointCreatePiston(w, nullptr),
         dJointSetPistonParam,
         dJointGetPistonParam,
         {dParamGroup1, dParamGroup2},
         {},
         {dParamFMax3}},
        {"dJointSetAMotorParam",
         amotor,
         dJointSetAMotorParam,
         dJointGetAMotorParam,
         {dParamGroup1, dParamGroup2, dParamGroup3},
         {},
         {dParamERP, dParamSuspensionCFM2}},
        {"dJointSetLMotorParam",
         lmotor,
         dJointSetLMotorParam,
         dJointGetLMotorParam,
         {dParamGroup1, dParamGroup2, dParamGroup3},
         {},
         {dParamERP3}},
        {"dJointSetPlane2DXParam",
         dJointCreatePlane2D(w, nullptr),
         dJointSetPlane2DXParam,
         nullptr,
         {dParamGroup1},
         {},
         {dParamERP}},
        {"dJointSetBallParam",
         dJointCreateBall(w, nullptr),
         dJointSetBallParam,
         dJointGetBallParam,
         {},
         soft,
         {dParamVel, dParamCFM2}},
        {"dJointSetFixedParam",
         dJointCreateFixed(w, nullptr),
         dJointSetFixedParam,
         dJointGetFixedParam,
         {},
         soft,
         {dParamLoStop}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.setter);
        std::vector<std::pair<int, const Param*>> all;
        for (int g : k.groups)
            for (const Param& p : limot)
                all.push_back({g + p.index, &p});
        for (const Param& p : k.extras)
            all.push_back({p.index, &p});
        // Every parameter's value, to see that a refusal changes none.
        auto values = [&] {
            std::vector<dReal> v;
            if (k.get)
                for (const auto& a : all)
                    v.push_back(k.get(k.j, a.first));
            return v;
        };
        auto expectOneReport = [&](const std::string& text) {
            ASSERT_EQ(zt::messages().size(), 1u) << text;
            EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
            EXPECT_EQ(zt::messages()[0].text.rfind(text, 0), 0u) << zt::messages()[0].text;
        };
        zt::CatchReports reports;
        for (const auto& a : all) {
            SCOPED_TRACE(a.first);
            zt::messages().clear();
            for (dReal v : a.second->allowed) {
                k.set(k.j, a.first, v);
                if (!k.get) continue; // a plane-2D joint has no parameter getters
                EXPECT_EQ(k.get(k.j, a.first), v) << "allowed " << v;
            }
            EXPECT_TRUE(zt::messages().empty());
            for (dReal v : a.second->refused) {
                const std::vector<dReal> before = values();
                zt::messages().clear();
                k.set(k.j, a.first, v);
                const std::vector<dReal> after = values();
                for (size_t i = 0; i < before.size(); ++i)
                    EXPECT_EQ(std::memcmp(&before[i], &after[i], sizeof(dReal)), 0)
                        << "refused " << v;
                char text[128];
                std::snprintf(text, sizeof text,
                              "invalid value %g of joint parameter %d in %s() File ", double(v),
                              a.first, k.setter);
                expectOneReport(text);
            }
        }
        for (int n : k.unknown) {
            const std::vector<dReal> before = values();
            zt::messages().clear();
            k.set(k.j, n, 0.25);
            const std::vector<dReal> after = values();
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(std::memcmp(&before[i], &after[i], sizeof(dReal)), 0) << "unknown " << n;
            expectOneReport("unknown joint parameter " + std::to_string(n) + " in " + k.setter +
                            "() File ");
        }
    }
    dWorldDestroy(w);
}
