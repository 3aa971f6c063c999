// Bodies: defaults, pose kept consistent between matrix and quaternion,
// frame conversions and forces checked against matrix arithmetic done here,
// mass and body kinds, and the per-body settings.
#include <gtest/gtest.h>

#include "dynamics/world.h"
#include "fixtures/alloc_ledger.h"
#include "fixtures/reports.h"
#include <cmath>
#include <vector>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>

namespace {

// gtest builds a new fixture object for each test, so every test starts with a world of its own.
// Tests may leave bodies and joints behind and rely on dWorldDestroy for them.
struct WorldFixture : ::testing::Test {
    dWorldID w = dWorldCreate();
    ~WorldFixture() override { dWorldDestroy(w); }
};

// ---- reference arithmetic, independent of the library ----

void matVec(const dReal* R, const dReal* v, dReal* out) {
    // R has three rows of four, so row i starts at 4 * i and elements 3, 7 and 11 are never read.
    // out must not overlap v, which is still read after the first component is written.
    for (int i = 0; i < 3; ++i)
        out[i] = R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2];
}
// Multiplies by the transpose, walking down column i instead of along row i. For a rotation the
// transpose is the inverse, so this takes world vectors into the body frame.
void matTVec(const dReal* R, const dReal* v, dReal* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = R[i] * v[0] + R[4 + i] * v[1] + R[8 + i] * v[2];
}
// out must be a separate array, as a and b are read again after out[0] is written.
void cross(const dReal* a, const dReal* b, dReal* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// The rotation matrix of unit quaternion q = (w, x, y, z).
void matrixOfQuat(const dReal* q, dReal* R) {
    // Expects unit length and does not divide by the norm. A half turn about y, (0, 0, 1, 0),
    // gives the diagonal -1, 1, -1.
    const dReal w = q[0], x = q[1], y = q[2], z = q[3];
    const dReal M[12] = {
        1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),     0,
        2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),     0,
        2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y), 0};
    for (int i = 0; i < 12; ++i)
        R[i] = M[i];
}
// A unit quaternion of angle a about (x, y, z).
void quatOf(dReal x, dReal y, dReal z, dReal a, dReal* q) {
    // The axis may have any length but zero, since it is divided by l. An axis (0, 0, 2) with a
    // half turn gives (0, 0, 0, 1) up to rounding.
    const dReal l = std::sqrt(x * x + y * y + z * z);
    q[0] = std::cos(a / 2);
    for (int i = 0; i < 3; ++i)
        q[i + 1] = std::sin(a / 2) * (i == 0 ? x : i == 1 ? y : z) / l;
}

// A tolerance of 0 demands equal values, which the test of the defaults uses.
void expectNear3(const dReal* a, const dReal* b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Goes from quaternion to matrix and not back, because q and -q stand for the same rotation and
// the matrix has no such choice of sign.
void expectRotationMatchesQuaternion(dBodyID b) {
    dReal R[12];
    matrixOfQuat(dBodyGetQuaternion(b), R);
    const dReal* BR = dBodyGetRotation(b);
    for (int i = 0; i < 12; ++i) {
        // Leaves out the fourth column, which is padding.
        if (i % 4 != 3) {
            EXPECT_NEAR(BR[i], R[i], 1e-12) << "element " << i;
        }
    }
    const dReal* q = dBodyGetQuaternion(b);
    // matrixOfQuat is only right for unit length, so the comparison above depends on this too.
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-12);
}

// A body at a general pose and motion.
dBodyID makeMovingBody(dWorldID w) {
    // Position, axis and velocities have no zero or repeated components, so a swapped axis, a
    // wrong sign or a transposed matrix in the library changes the results.
    dBodyID b = dBodyCreate(w);
    dQuaternion q;
    quatOf(1, -2, 0.5, 0.9, q);
    dBodySetQuaternion(b, q);
    dBodySetPosition(b, 0.3, -1.2, 2.5);
    dBodySetLinearVel(b, 0.4, 0.1, -0.7);
    dBodySetAngularVel(b, -1.1, 0.6, 2.0);
    return b;
}

} // namespace

using Body = WorldFixture;

// Reads the public getters and also the internal fields from dynamics/world.h, so a renamed or
// repurposed field shows up here as well.
TEST_F(Body, FreshBodyDefaults) {
    dBodyID b = dBodyCreate(w);
    EXPECT_EQ(dBodyGetWorld(b), w);
    EXPECT_EQ(w->nb, 1);
    EXPECT_EQ(w->firstbody, b);
    const dReal zero[3] = {0, 0, 0};
    expectNear3(dBodyGetPosition(b), zero, 0);
    expectNear3(dBodyGetLinearVel(b), zero, 0);
    expectNear3(dBodyGetAngularVel(b), zero, 0);
    expectNear3(dBodyGetForce(b), zero, 0);
    expectNear3(dBodyGetTorque(b), zero, 0);
    const dReal* q = dBodyGetQuaternion(b);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 0);
    const dReal* R = dBodyGetRotation(b);
    // Covers the padding elements too: they must be exactly zero.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(R[i], (i == 0 || i == 5 || i == 10) ? 1 : 0) << i;

    dMass m;
    dBodyGetMass(b, &m);
    EXPECT_EQ(m.mass, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.c[i], 0);
    // The index 4 * r + c steps over the padding column, which is not checked here.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.I[4 * r + c], r == c ? 1 : 0);
    EXPECT_EQ(b->invMass, 1);

    EXPECT_EQ(dBodyIsEnabled(b), 1);
    EXPECT_EQ(dBodyGetGravityMode(b), 1);
    EXPECT_EQ(dBodyGetFiniteRotationMode(b), 0);
    // Switched on reads as 256 and not 1, unlike the gravity mode. Code that uses the result
    // should test for non-zero.
    EXPECT_EQ(dBodyGetGyroscopicMode(b), 256);
    EXPECT_EQ(dBodyIsKinematic(b), 0);
    EXPECT_EQ(dBodyGetNumJoints(b), 0);
    // Asking past the end of the joint list gives null instead of an error, here already at index
    // 0.
    EXPECT_EQ(dBodyGetJoint(b, 0), nullptr);
    EXPECT_EQ(dBodyGetFirstGeom(b), nullptr);
    EXPECT_EQ(dBodyGetData(b), nullptr);
    EXPECT_EQ(b->moved_callback, nullptr);

    // Auto-disable: the world's parameters, full countdowns, one-sample rings.
    EXPECT_EQ(dBodyGetAutoDisableFlag(b), 0);
    EXPECT_EQ(dBodyGetAutoDisableSteps(b), 10);
    EXPECT_EQ(dBodyGetAutoDisableTime(b), 0);
    EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 1u);
    // Thresholds are held as squares, as SettingsRoundTripAndThresholdsAreSquared shows, so the
    // value read back is compared with a few units of rounding allowed.
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableLinearThreshold(b), 0.01);
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableAngularThreshold(b), 0.01);
    // The countdowns start at the full settings: 10 steps and no time.
    EXPECT_EQ(b->adis_stepsleft, 10);
    EXPECT_EQ(b->adis_timeleft, 0);
    // The sample rings exist from the start, even though auto-disable is off.
    EXPECT_NE(b->average_lvel_buffer, nullptr);
    EXPECT_NE(b->average_avel_buffer, nullptr);
    EXPECT_EQ(b->average_counter, 0u);
    EXPECT_EQ(b->average_ready, 0);
    EXPECT_DOUBLE_EQ(dBodyGetLinearDampingThreshold(b), 0.01);
    EXPECT_EQ(dBodyGetMaxAngularSpeed(b), INFINITY);
}

// Bodies go in at the front, so creating a, b, c gives the list c, b, a. The order is fixed by
// this test.
TEST_F(Body, NewestBodyHeadsTheList) {
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dBodyID c = dBodyCreate(w);
    EXPECT_EQ(w->firstbody, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    // Removing from the middle keeps the back links right.
    dBodyDestroy(b);
    EXPECT_EQ(w->nb, 2);
    EXPECT_EQ(c->next, a);
    // tome holds the address of the link that points at the body, either the previous body's next
    // or the world's firstbody. With b gone, a hangs on c->next; with c gone as well, it hangs on
    // the world. The cast only matches the pointer types.
    EXPECT_EQ(a->tome, reinterpret_cast<dObjectLink*>(&c->next));
    dBodyDestroy(c);
    EXPECT_EQ(w->firstbody, a);
    EXPECT_EQ(a->tome, reinterpret_cast<dObjectLink*>(&w->firstbody));
}

TEST_F(Body, RotationAndQuaternionStayInStep) {
    dBodyID b = dBodyCreate(w);

    dQuaternion q;
    quatOf(0.3, -1, 2, 2.2, q);
    dBodySetQuaternion(b, q);
    expectRotationMatchesQuaternion(b);

    // An unnormalized quaternion is normalized before use.
    const dQuaternion q2 = {0, 0, 3, 0}; // a half turn about y, length 3
    // Dividing by the length 3 gives (0, 0, 1, 0), so the y component must come out as 1.
    dBodySetQuaternion(b, q2);
    EXPECT_NEAR(dBodyGetQuaternion(b)[2], 1, 1e-15);
    expectRotationMatchesQuaternion(b);

    // A rotation matrix given with drift is made orthonormal, and the
    // quaternion follows it.
    dReal R[12];
    quatOf(-2, 1, 1, 0.7, q);
    matrixOfQuat(q, R);
    // The scaling spoils the length of the rows, and the change to one element spoils the right
    // angles between them, so both kinds of drift have to be repaired.
    for (int i = 0; i < 12; ++i)
        R[i] *= 1.001;
    R[1] += 1e-4;
    dBodySetRotation(b, R);
    const dReal* BR = dBodyGetRotation(b);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The dot product of rows r and c: 1 for a row with itself, 0 for two different rows.
            const dReal d = BR[4 * r] * BR[4 * c] + BR[4 * r + 1] * BR[4 * c + 1] +
                            BR[4 * r + 2] * BR[4 * c + 2];
            EXPECT_NEAR(d, r == c ? 1 : 0, 1e-12) << r << "," << c;
        }
    const dReal* bq = dBodyGetQuaternion(b);
    // The absolute value accepts either sign of the quaternion. The change of 1e-4 may turn the
    // result slightly, but the product falls below 1 only with the square of that angle, roughly
    // 1e-9, so 1e-7 leaves room.
    EXPECT_NEAR(std::fabs(bq[0] * q[0] + bq[1] * q[1] + bq[2] * q[2] + bq[3] * q[3]), 1, 1e-7);
    EXPECT_NEAR(bq[0] * bq[0] + bq[1] * bq[1] + bq[2] * bq[2] + bq[3] * bq[3], 1, 1e-12);

    dReal Rc[12], qc[4], pc[4];
    dBodySetPosition(b, 1, 2, 3);
    dBodyCopyRotation(b, Rc);
    dBodyCopyQuaternion(b, qc);
    dBodyCopyPosition(b, pc);
    // A copy must equal the getter's array exactly, padding included.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Rc[i], BR[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qc[i], bq[i]);
    EXPECT_EQ(pc[0], 1);
    EXPECT_EQ(pc[1], 2);
    EXPECT_EQ(pc[2], 3);

    const dQuaternion zero = {0, 0, 0, 0};
    // A zero quaternion has no direction to normalize. The expected text contains the asserted
    // expression, the function and the file name, so renaming any of them in the library means
    // changing this string.
    EXPECT_FATAL(dBodySetQuaternion(b, zero), d_ERR_IASSERT,
                 "assertion \"bNormalizationResult\" failed in dBodySetQuaternion() [body.cpp]");
}

// Each conversion is computed a second time with matVec, matTVec and cross. The same p is taken as
// a body point in some calls and as a world point in others, and that decides which formula
// applies.
TEST_F(Body, FrameConversionsMatchMatrixArithmetic) {
    dBodyID b = makeMovingBody(w);
    // These pointers come from the body's getters and are used through the whole test, which is
    // why the body is not changed again below.
    const dReal* R = dBodyGetRotation(b);
    const dReal* pos = dBodyGetPosition(b);
    const dReal* v = dBodyGetLinearVel(b);
    const dReal* om = dBodyGetAngularVel(b);
    const dReal p[3] = {1.5, -0.25, 0.75};
    dReal got[4], want[3], t[3], u[3];

    // Body point to world: rotate, then add the position.
    dBodyGetRelPointPos(b, p[0], p[1], p[2], got);
    matVec(R, p, t);
    for (int i = 0; i < 3; ++i)
        want[i] = t[i] + pos[i];
    expectNear3(got, want);

    // A body point taken to the world and back is the same point.
    dBodyGetPosRelPoint(b, got[0], got[1], got[2], t);
    expectNear3(t, p);

    // World point to body: subtract the position first, then apply the transpose. The other order
    // would give a different point.
    dBodyGetPosRelPoint(b, p[0], p[1], p[2], got);
    for (int i = 0; i < 3; ++i)
        u[i] = p[i] - pos[i];
    matTVec(R, u, want);
    expectNear3(got, want);

    // Velocity of a body point: the arm is p turned into the world frame, and the spin adds om x
    // arm to the linear velocity.
    dBodyGetRelPointVel(b, p[0], p[1], p[2], got);
    matVec(R, p, t);
    cross(om, t, u);
    for (int i = 0; i < 3; ++i)
        want[i] = v[i] + u[i];
    expectNear3(got, want);

    // Here p is already in the world, so the arm is p less the position and no rotation is
    // applied.
    dBodyGetPointVel(b, p[0], p[1], p[2], got);
    for (int i = 0; i < 3; ++i)
        t[i] = p[i] - pos[i];
    cross(om, t, u);
    for (int i = 0; i < 3; ++i)
        want[i] = v[i] + u[i];
    expectNear3(got, want);

    // Directions are only rotated; the position must not enter.
    dBodyVectorToWorld(b, p[0], p[1], p[2], got);
    matVec(R, p, want);
    expectNear3(got, want);

    dBodyVectorFromWorld(b, p[0], p[1], p[2], got);
    matTVec(R, p, want);
    expectNear3(got, want);

    // The velocity of a body point is also the rate of change of its world
    // position: compare with a central difference over a small rotation.
    const dReal h = 1e-6;
    // The rate of turn in radians per unit of time. Over a time h the body turns by wl * h about
    // the direction of om, which quatOf brings to unit length itself.
    const dReal wl = std::sqrt(om[0] * om[0] + om[1] * om[1] + om[2] * om[2]);
    dReal qm[4], qp[4], Rm[12], Rp[12], dq[4];
    const dReal* q = dBodyGetQuaternion(b);
    // Runs twice, with s = -1 for the pose a moment earlier and s = 1 for the pose a moment later.
    for (int s = -1; s <= 1; s += 2) {
        quatOf(om[0], om[1], om[2], s * wl * h, dq);
        dReal* out = s < 0 ? qm : qp;
        // out = dq * q (world-frame rotation applied after the body's)
        out[0] = dq[0] * q[0] - dq[1] * q[1] - dq[2] * q[2] - dq[3] * q[3];
        out[1] = dq[0] * q[1] + dq[1] * q[0] + dq[2] * q[3] - dq[3] * q[2];
        out[2] = dq[0] * q[2] + dq[2] * q[0] + dq[3] * q[1] - dq[1] * q[3];
        out[3] = dq[0] * q[3] + dq[3] * q[0] + dq[1] * q[2] - dq[2] * q[1];
    }
    matrixOfQuat(qm, Rm);
    matrixOfQuat(qp, Rp);
    dReal xm[3], xp[3];
    matVec(Rm, p, xm);
    matVec(Rp, p, xp);
    // Only the rotation was stepped, so the linear velocity is added on its own. The poses lie 2 *
    // h apart in time. The tolerance is wider than elsewhere because dividing a tiny difference by
    // 2e-6 magnifies its rounding error.
    for (int i = 0; i < 3; ++i)
        want[i] = v[i] + (xp[i] - xm[i]) / (2 * h);
    dBodyGetRelPointVel(b, p[0], p[1], p[2], got);
    expectNear3(got, want, 1e-7);
}

TEST_F(Body, ForcesAtPointsProduceTheirMoments) {
    const dReal f[3] = {2, -1, 0.5};
    const dReal p[3] = {-0.5, 1.25, 3};
    // One row per function, with flags for the frame in which it takes the force and the point.
    // All four share a signature, so one loop checks them.
    struct Case {
        const char* name;
        void (*add)(dBodyID, dReal, dReal, dReal, dReal, dReal, dReal);
        bool forceRel, pointRel;
    } cases[] = {
        {"AtPos", dBodyAddForceAtPos, false, false},
        {"AtRelPos", dBodyAddForceAtRelPos, false, true},
        {"RelAtPos", dBodyAddRelForceAtPos, true, false},
        {"RelAtRelPos", dBodyAddRelForceAtRelPos, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = makeMovingBody(w);
        // Starting from non-zero totals shows that the functions add to what is there and do not
        // replace it.
        dBodySetForce(b, 1, 1, 1);
        dBodySetTorque(b, -1, 0, 2);
        const dReal* R = dBodyGetRotation(b);
        const dReal* pos = dBodyGetPosition(b);
        dReal fw[3], r[3], tq[3];
        // Brings the force into the world frame, in which the totals are compared.
        if (c.forceRel)
            matVec(R, f, fw);
        else
            for (int i = 0; i < 3; ++i)
                fw[i] = f[i];
        // The arm runs from the body's position to the point, in world axes. A body point is only
        // rotated, since its origin is that position.
        if (c.pointRel)
            matVec(R, p, r);
        else
            for (int i = 0; i < 3; ++i)
                r[i] = p[i] - pos[i];
        cross(r, fw, tq);

        c.add(b, f[0], f[1], f[2], p[0], p[1], p[2]);
        // The starting values come back as summands. The torque began at (-1, 0, 2), so its middle
        // component has nothing to add.
        const dReal wantF[3] = {1 + fw[0], 1 + fw[1], 1 + fw[2]};
        const dReal wantT[3] = {-1 + tq[0], tq[1], 2 + tq[2]};
        expectNear3(dBodyGetForce(b), wantF);
        expectNear3(dBodyGetTorque(b), wantT);
        dBodyDestroy(b);
    }

    // Plain and body-frame forces and torques.
    dBodyID b = makeMovingBody(w);
    const dReal* R = dBodyGetRotation(b);
    dReal fw[3];
    matVec(R, f, fw);
    // The world-frame and body-frame calls go to the same total, which becomes f + R f. The torque
    // calls get the same numbers, so one expected vector serves both.
    dBodyAddForce(b, f[0], f[1], f[2]);
    dBodyAddRelForce(b, f[0], f[1], f[2]);
    dBodyAddTorque(b, f[0], f[1], f[2]);
    dBodyAddRelTorque(b, f[0], f[1], f[2]);
    const dReal want[3] = {f[0] + fw[0], f[1] + fw[1], f[2] + fw[2]};
    expectNear3(dBodyGetForce(b), want);
    expectNear3(dBodyGetTorque(b), want);
    // Setting replaces the sum gathered so far, so exactly 5 is read.
    dBodySetForce(b, 4, 5, 6);
    EXPECT_EQ(dBodyGetForce(b)[1], 5);
}

TEST_F(Body, MassAndKinds) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    // Total mass 2 with sides 1, 2 and 3, three different sides so that mixed-up axes show in the
    // inertia.
    dMassSetBoxTotal(&m, 2, 1, 2, 3);
    dBodySetMass(b, &m);
    EXPECT_DOUBLE_EQ(b->invMass, 0.5);
    // invI is the inverse of the box inertia diag(m(ly²+lz²)/12, ...).
    const dReal Ixx = 2 * (4 + 9) / 12.0, Iyy = 2 * (1 + 9) / 12.0, Izz = 2 * (1 + 4) / 12.0;
    EXPECT_NEAR(b->invI[0], 1 / Ixx, 1e-12);
    EXPECT_NEAR(b->invI[5], 1 / Iyy, 1e-12);
    EXPECT_NEAR(b->invI[10], 1 / Izz, 1e-12);
    EXPECT_NEAR(b->invI[1], 0, 1e-15);

    // A kinematic body has zero inverse mass and zero inverse inertia, padding included, while the
    // stored mass record stays. That record is what lets dBodySetDynamic bring the inverses back
    // without being given a mass again.
    dBodySetKinematic(b);
    EXPECT_EQ(dBodyIsKinematic(b), 1);
    EXPECT_EQ(b->invMass, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(b->invI[i], 0) << i;
    dMass kept;
    dBodyGetMass(b, &kept);
    EXPECT_EQ(kept.mass, 2); // the mass record survives
    EXPECT_EQ(kept.I[0], m.I[0]);

    dBodySetDynamic(b);
    EXPECT_EQ(dBodyIsKinematic(b), 0);
    EXPECT_DOUBLE_EQ(b->invMass, 0.5);
    EXPECT_NEAR(b->invI[10], 1 / Izz, 1e-12);

    // A rotated (non-diagonal) inertia: invI * I is the identity.
    dMatrix3 Rot;
    dRFromAxisAndAngle(Rot, 1, 1, 0, 0.6);
    // Turning the box about an axis off its edges fills the off-diagonal elements, which a library
    // that inverted only the diagonal would get wrong.
    dMassRotate(&m, Rot);
    dBodySetMass(b, &m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            dReal s = 0;
            // Row r of the inverse times column c of the inertia, skipping the padding on both
            // sides.
            for (int k = 0; k < 3; ++k)
                s += b->invI[4 * r + k] * m.I[4 * k + c];
            EXPECT_NEAR(s, r == c ? 1 : 0, 1e-12);
        }

    // Setting a mass makes a kinematic body dynamic again.
    dBodySetKinematic(b);
    dBodySetMass(b, &m);
    EXPECT_EQ(dBodyIsKinematic(b), 0);

    // The centre of mass must sit at the body origin.
    dMass off = m;
    dMassTranslate(&off, 0, 0.1, 0);
    EXPECT_FATAL(dBodySetMass(b, &off), d_ERR_UASSERT,
                 "The centre of mass must be at the origin. in dBodySetMass()");
    dMass bad = m;
    bad.mass = -1;
    EXPECT_FATAL(dBodySetMass(b, &bad), d_ERR_IASSERT,
                 "assertion \"dMassCheck(mass)\" failed in dBodySetMass() [body.cpp]");
    // Were the last record stored in spite of the error, -1 would be read here.
    dBodyGetMass(b, &kept);
    EXPECT_EQ(kept.mass, 2); // refused records are not stored
}

TEST_F(Body, EnableGravityAndIntegrationModes) {
    dBodyID b = dBodyCreate(w);
    dBodyDisable(b);
    EXPECT_EQ(dBodyIsEnabled(b), 0);
    // Puts the countdowns to spent values by hand, so the 4 and 0.5 read after dBodyEnable must
    // have come from the settings.
    b->adis_stepsleft = 0;
    b->adis_timeleft = -1;
    dBodySetAutoDisableSteps(b, 4);
    dBodySetAutoDisableTime(b, 0.5);
    dBodyEnable(b);
    EXPECT_EQ(dBodyIsEnabled(b), 1);
    EXPECT_EQ(b->adis_stepsleft, 4); // countdowns restart
    EXPECT_EQ(b->adis_timeleft, 0.5);

    dBodySetGravityMode(b, 0);
    EXPECT_EQ(dBodyGetGravityMode(b), 0);
    EXPECT_TRUE(b->flags & dxBodyNoGravity);
    // Any non-zero argument switches the mode on and reads back as 1. Internally the flag has the
    // opposite sense: it is set when gravity is off.
    dBodySetGravityMode(b, 7);
    EXPECT_EQ(dBodyGetGravityMode(b), 1);

    dBodySetGyroscopicMode(b, 0);
    EXPECT_EQ(dBodyGetGyroscopicMode(b), 0);
    // The 3 is not stored; on always reads as 256.
    dBodySetGyroscopicMode(b, 3);
    EXPECT_EQ(dBodyGetGyroscopicMode(b), 256);

    // The axis is normalized and flagged whatever the mode; the mode
    // re-derives the axis flag from the stored axis.
    dBodySetFiniteRotationAxis(b, 0, 3, 4);
    dVector3 a;
    dBodyGetFiniteRotationAxis(b, a);
    EXPECT_DOUBLE_EQ(a[0], 0);
    EXPECT_DOUBLE_EQ(a[1], 0.6);
    EXPECT_DOUBLE_EQ(a[2], 0.8);
    EXPECT_EQ(b->flags & (dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis),
              unsigned(dxBodyFlagFiniteRotationAxis));
    dBodySetFiniteRotationMode(b, 1);
    EXPECT_EQ(dBodyGetFiniteRotationMode(b), 1);
    EXPECT_EQ(b->flags & (dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis),
              unsigned(dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis));
    // Switching the mode off clears the axis flag along with it, so the two flags are not
    // independent.
    dBodySetFiniteRotationMode(b, 0);
    EXPECT_EQ(b->flags & (dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis), 0u);
    // With a zero axis stored, switching the mode on sets the mode flag alone.
    dBodySetFiniteRotationAxis(b, 0, 0, 0);
    dBodySetFiniteRotationMode(b, 1);
    EXPECT_EQ(b->flags & (dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis),
              unsigned(dxBodyFlagFiniteRotation));

    auto cb = [](dBodyID) {};
    dBodySetMovedCallback(b, cb);
    // A lambda without captures converts to a plain function pointer; the cast gives both sides of
    // the comparison the same type.
    EXPECT_EQ(b->moved_callback, static_cast<void (*)(dBodyID)>(cb));
    dBodySetMovedCallback(b, nullptr);
    EXPECT_EQ(b->moved_callback, nullptr);

    // Only the address matters, so the variable needs no value.
    int token;
    dBodySetData(b, &token);
    EXPECT_EQ(dBodyGetData(b), &token);
}

// The fields must hold the squares, 0.5 as 0.25 and 3 as 9, while the getters return the number
// that was set. Code that touches the fields directly has to square and take roots itself.
TEST_F(Body, SettingsRoundTripAndThresholdsAreSquared) {
    dBodyID b = dBodyCreate(w);
    dBodySetAutoDisableLinearThreshold(b, 0.5);
    dBodySetAutoDisableAngularThreshold(b, 0.2);
    dBodySetLinearDampingThreshold(b, 3);
    dBodySetAngularDampingThreshold(b, 0.1);
    EXPECT_DOUBLE_EQ(b->adis.linear_average_threshold, 0.25);
    EXPECT_DOUBLE_EQ(b->adis.angular_average_threshold, 0.04);
    EXPECT_DOUBLE_EQ(b->dampingp.linear_threshold, 9);
    EXPECT_DOUBLE_EQ(b->dampingp.angular_threshold, 0.01);
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableLinearThreshold(b), 0.5);
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableAngularThreshold(b), 0.2);
    EXPECT_DOUBLE_EQ(dBodyGetLinearDampingThreshold(b), 3);
    EXPECT_DOUBLE_EQ(dBodyGetAngularDampingThreshold(b), 0.1);

    dBodySetDamping(b, 0.1, 0.3);
    EXPECT_EQ(dBodyGetLinearDamping(b), 0.1);
    EXPECT_EQ(dBodyGetAngularDamping(b), 0.3);
    EXPECT_EQ(b->flags & (dxBodyLinearDamping | dxBodyAngularDamping),
              unsigned(dxBodyLinearDamping | dxBodyAngularDamping));
    // A scale of zero clears that direction's flag and leaves the other one alone.
    dBodySetLinearDamping(b, 0);
    EXPECT_EQ(b->flags & (dxBodyLinearDamping | dxBodyAngularDamping),
              unsigned(dxBodyAngularDamping));

    // Damping defaults come back from the world, bits included.
    dWorldSetLinearDamping(w, 0.05);
    dWorldSetLinearDampingThreshold(w, 0.7);
    dBodySetDampingDefaults(b);
    EXPECT_EQ(dBodyGetLinearDamping(b), 0.05);
    EXPECT_EQ(dBodyGetAngularDamping(b), 0);
    EXPECT_DOUBLE_EQ(dBodyGetLinearDampingThreshold(b), 0.7);
    EXPECT_DOUBLE_EQ(dBodyGetAngularDampingThreshold(b), 0.01);
    EXPECT_EQ(b->flags & (dxBodyLinearDamping | dxBodyAngularDamping),
              unsigned(dxBodyLinearDamping));

    dBodySetMaxAngularSpeed(b, 4);
    EXPECT_EQ(dBodyGetMaxAngularSpeed(b), 4);
    EXPECT_TRUE(b->flags & dxBodyMaxAngularSpeed);
    // Infinity stands for no limit and clears the flag that the finite speed set.
    dBodySetMaxAngularSpeed(b, INFINITY);
    EXPECT_FALSE(b->flags & dxBodyMaxAngularSpeed);
}

TEST_F(Body, AutoDisableSettings) {
    dBodyID b = dBodyCreate(w);
    // Any non-zero value is accepted and reads back as 1.
    dBodySetAutoDisableFlag(b, 5);
    EXPECT_EQ(dBodyGetAutoDisableFlag(b), 1);

    // Switching it off wakes the body and restores the world's idle
    // criteria, but not its thresholds or the countdowns.
    dWorldSetAutoDisableSteps(w, 3);
    dWorldSetAutoDisableTime(w, 0.25);
    dWorldSetAutoDisableAverageSamplesCount(w, 4);
    dBodySetAutoDisableSteps(b, 99);
    dBodySetAutoDisableLinearThreshold(b, 2);
    dBodyDisable(b);
    // A marker that must survive: switching the flag off wakes the body but does not reload the
    // countdown, unlike dBodyEnable, which does.
    b->adis_stepsleft = 42;
    dBodySetAutoDisableFlag(b, 0);
    EXPECT_EQ(dBodyGetAutoDisableFlag(b), 0);
    EXPECT_EQ(dBodyIsEnabled(b), 1);
    EXPECT_EQ(dBodyGetAutoDisableSteps(b), 3);
    EXPECT_EQ(dBodyGetAutoDisableTime(b), 0.25);
    EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 4u);
    // The body's own 2 is kept, although the steps went from 99 to the world's 3.
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableLinearThreshold(b), 2);
    EXPECT_EQ(b->adis_stepsleft, 42);

    // A new count resets the rings; a zero count drops them.
    b->average_counter = 2;
    b->average_ready = 1;
    dBodySetAutoDisableAverageSamplesCount(b, 6);
    EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 6u);
    EXPECT_EQ(b->average_counter, 0u);
    EXPECT_EQ(b->average_ready, 0);
    EXPECT_NE(b->average_lvel_buffer, nullptr);
    dBodySetAutoDisableAverageSamplesCount(b, 0);
    EXPECT_EQ(b->average_lvel_buffer, nullptr);
    EXPECT_EQ(b->average_avel_buffer, nullptr);

    // Defaults copy the world's whole record, thresholds included.
    dWorldSetAutoDisableAngularThreshold(w, 0.5);
    // Now the thresholds follow as well: the linear one goes from the body's 2 back to the world's
    // 0.01.
    dBodySetAutoDisableDefaults(b);
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableAngularThreshold(b), 0.5);
    EXPECT_DOUBLE_EQ(dBodyGetAutoDisableLinearThreshold(b), 0.01);
    EXPECT_EQ(dBodyGetAutoDisableSteps(b), 3);
    EXPECT_EQ(dBodyGetAutoDisableFlag(b), 0);
}

TEST_F(Body, AutoDisableDefaultsResizeTheRings) {
    // With the world's flag on, taking the world's defaults must still give
    // rings of the world's sample count: the idle test fills that many.
    dBodyID b = dBodyCreate(w); // one-sample rings
    dWorldSetAutoDisableFlag(w, 1);
    dWorldSetAutoDisableAverageSamplesCount(w, 5);
    zt::AllocLedger ledger;
    {
        zt::LedgerScope hooks(ledger);
        dBodySetAutoDisableDefaults(b);
        EXPECT_EQ(dBodyGetAutoDisableFlag(b), 1);
        EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 5u);
        // Fatal, because the lookups with [] below would quietly add an empty entry for an unknown
        // pointer and spoil the final check.
        ASSERT_EQ(ledger.live.count(b->average_lvel_buffer), 1u);
        // Five samples of one dVector3 each, for linear and angular velocity alike.
        EXPECT_EQ(ledger.live[b->average_lvel_buffer], 5 * sizeof(dVector3));
        EXPECT_EQ(ledger.live[b->average_avel_buffer], 5 * sizeof(dVector3));
        // Has to happen inside the scope: the rings were allocated through the hooks and go back
        // through them, which leaves the ledger empty.
        dBodySetAutoDisableAverageSamplesCount(b, 0); // returned under the hooks
    }
    EXPECT_TRUE(ledger.live.empty());
}

TEST_F(Body, JointAccessorsListNewestAttachmentFirst) {
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dJointID j1 = dJointCreateNull(w, nullptr);
    dJointID j2 = dJointCreateNull(w, nullptr);
    dJointID j3 = dJointCreateNull(w, nullptr);
    // Attached in the order j2, j1, j3, which differs from the order of creation, so the expected
    // j3, j1, j2 can only come from attachment. Body a stands first in one call and second in the
    // others, and that must not matter.
    dJointAttach(j2, a, b);
    dJointAttach(j1, nullptr, a);
    dJointAttach(j3, b, a);
    EXPECT_EQ(dBodyGetNumJoints(a), 3);
    EXPECT_EQ(dBodyGetJoint(a, 0), j3);
    EXPECT_EQ(dBodyGetJoint(a, 1), j1);
    EXPECT_EQ(dBodyGetJoint(a, 2), j2);
    // An index past either end gives null.
    EXPECT_EQ(dBodyGetJoint(a, 3), nullptr);
    EXPECT_EQ(dBodyGetJoint(a, -1), nullptr);
    EXPECT_EQ(dBodyGetNumJoints(b), 2);
    EXPECT_EQ(dBodyGetJoint(b, 0), j3);
}

TEST_F(Body, GeomsFollowAndSurviveTheirBody) {
    dBodyID b = dBodyCreate(w);
    dGeomID g1 = dCreateSphere(nullptr, 1);
    dGeomID g2 = dCreateSphere(nullptr, 0.5);
    dGeomSetBody(g1, b);
    dGeomSetBody(g2, b);
    // The geom attached last comes first, as with joints.
    EXPECT_EQ(dBodyGetFirstGeom(b), g2);
    EXPECT_EQ(dBodyGetNextGeom(g2), g1);
    EXPECT_EQ(dBodyGetNextGeom(g1), nullptr);

    // Moving the body makes its geoms' boxes stale, so they are recomputed.
    dReal box[6];
    // Reading the box before the move matters: if the library kept this result, the next read
    // would still show -1 instead of 4.
    dGeomGetAABB(g1, box);
    EXPECT_EQ(box[0], -1);
    dBodySetPosition(b, 5, 0, 0);
    dGeomGetAABB(g1, box);
    EXPECT_EQ(box[0], 4);
    EXPECT_EQ(box[1], 6);
    // Centre 5 and radius 0.5 give 4.5 to 5.5; the box lists the lowest x at index 0 and the
    // highest at index 1.
    dGeomGetAABB(g2, box);
    EXPECT_EQ(box[0], 4.5);
    dQuaternion q = {0, 0, 0, 1};
    dBodySetQuaternion(b, q); // marks them too
    EXPECT_NE(dGeomGetPosition(g1), nullptr);

    // The geoms outlive the body, detached, where the body left them.
    dBodyDestroy(b);
    EXPECT_EQ(dGeomGetBody(g1), nullptr);
    EXPECT_EQ(dGeomGetBody(g2), nullptr);
    // The body is gone, so the position must by now be held by the geom itself.
    EXPECT_EQ(dGeomGetPosition(g1)[0], 5);
    dGeomGetAABB(g2, box);
    EXPECT_EQ(box[1], 5.5);
    // The geoms were created outside any space, so the test has to destroy them.
    dGeomDestroy(g1);
    dGeomDestroy(g2);
}

// Checks one or more calls from several groups of functions, and the report must name the function
// that was called. v and m only serve as non-null arguments, which leaves the null body as the
// reason for the refusal.
TEST_F(Body, NullArgumentsAreRefused) {
    dVector3 v;
    dMass m;
    EXPECT_BAD_ARGS(dBodyDestroy(nullptr), "dBodyDestroy");
    EXPECT_BAD_ARGS(dBodySetPosition(nullptr, 0, 0, 0), "dBodySetPosition");
    EXPECT_BAD_ARGS(dBodyGetRotation(nullptr), "dBodyGetRotation");
    EXPECT_BAD_ARGS(dBodyAddRelForceAtRelPos(nullptr, 0, 0, 0, 0, 0, 0),
                    "dBodyAddRelForceAtRelPos");
    EXPECT_BAD_ARGS(dBodyGetPointVel(nullptr, 0, 0, 0, v), "dBodyGetPointVel");
    EXPECT_BAD_ARGS(dBodySetMass(nullptr, &m), "dBodySetMass");
    EXPECT_BAD_ARGS(dBodySetAutoDisableDefaults(nullptr), "dBodySetAutoDisableDefaults");
    EXPECT_BAD_ARGS(dBodyGetMaxAngularSpeed(nullptr), "dBodyGetMaxAngularSpeed");
    EXPECT_BAD_ARGS(dBodyGetNextGeom(nullptr), "dBodyGetNextGeom");

    // With a live body the null second argument is the only thing left to refuse.
    dBodyID b = dBodyCreate(w);
    EXPECT_BAD_ARGS(dBodySetRotation(b, nullptr), "dBodySetRotation");
    EXPECT_BAD_ARGS(dBodySetQuaternion(b, nullptr), "dBodySetQuaternion");
    EXPECT_BAD_ARGS(dBodySetMass(b, nullptr), "dBodySetMass");
    EXPECT_BAD_ARGS(dBodyGetMass(b, nullptr), "dBodyGetMass");
    // Result arrays are checked too: writing through null would crash.
    EXPECT_BAD_ARGS(dBodyCopyPosition(b, nullptr), "dBodyCopyPosition");
    EXPECT_BAD_ARGS(dBodyVectorToWorld(b, 1, 0, 0, nullptr), "dBodyVectorToWorld");
}
