// Mass records against independent oracles: Gauss-Legendre integration of
// the shapes' second moments (exact for these polynomial integrands), the
// parallel-axis rule, composite bodies that must equal a single larger box,
// and rotations of the tensor done here by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/reports.h"

namespace {

// Mass records are filled by the shape setters or from explicit parameters, then moved, added,
// rotated or rescaled, and compared with numbers worked out in the tests. For round shapes, gauss3
// integrates polynomials, revolve sums them over the pieces of a profile, and expectAxial compares
// the result with a record along a chosen axis. The transform tests copy a record before changing
// it, because the operations work in place. The last tests pin the consistency check, the refusal
// of bad arguments and the member forms.
const dReal kPi = 3.14159265358979323846;

// Tensor rows are four elements apart, so I(m, 2, 1) reads element 9, and elements 3, 7 and 11 are
// spares that this accessor does not reach for indices 0 to 2.
dReal I(const dMass& m, int r, int c) {
    return m.I[4 * r + c];
}

// All nine elements are compared, not just one triangle, so a change that updates one half of the
// symmetric tensor shows up.
void expectTensorNear(const dMass& m, const dReal want[3][3], dReal tol, const char* what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(I(m, r, c), want[r][c], tol) << what << " " << r << c;
}

// Three-point Gauss-Legendre on [a, b]: exact for polynomials up to degree 5.
template <typename F> dReal gauss3(dReal a, dReal b, F f) {
    const dReal x[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)};
    const dReal w[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    // The nodes are for [-1, 1]; h and m map them onto [a, b], and the sum is scaled by h at the
    // end. For t^2 on [-1, 1] this gives 2 * (5/9) * 0.6 = 2/3, the exact integral.
    const dReal h = (b - a) / 2, m = (a + b) / 2;
    dReal s = 0;
    for (int i = 0; i < 3; ++i)
        s += w[i] * f(m + h * x[i]);
    return s * h;
}

// Moments are taken about z = 0, so they match a centred record only when the profile is symmetric
// about zero.
struct AxialMoments {
    dReal mass, axial, transverse;
};

// A solid of revolution about its axis, integrated as a stack of discs: a
// disc of radius rho at height z has mass dm = density * pi * rho^2 dz,
// axial moment dm rho^2 / 2 and transverse moment dm (rho^2 / 4 + z^2) about
// the centre. rho2(z) must be a polynomial on each of the pieces.
template <typename R2>
AxialMoments revolve(dReal density, const std::vector<dReal>& breaks, R2 rho2) {
    AxialMoments m{0, 0, 0};
    // Neighbouring breaks bound one piece, and k + 1 < size also makes an empty list give zero
    // moments instead of wrapping around. The split matters because the quadrature is exact for
    // one polynomial, not across a change of formula.
    for (size_t k = 0; k + 1 < breaks.size(); ++k) {
        const dReal a = breaks[k], b = breaks[k + 1];
        m.mass += gauss3(a, b, [&](dReal z) { return density * kPi * rho2(z); });
        m.axial += gauss3(a, b, [&](dReal z) { return density * kPi * rho2(z) * rho2(z) / 2; });
        // With rho2 quadratic in z, this integrand has degree 4, within the degree 5 that gauss3
        // handles exactly.
        m.transverse +=
            gauss3(a, b, [&](dReal z) { return density * kPi * rho2(z) * (rho2(z) / 4 + z * z); });
    }
    return m;
}

// Directions count from 1, so direction 2 expects the axial moment at diagonal element 1 and the
// transverse one at 0 and 2. Off-diagonal elements and the centre, its spare included, must be
// exactly zero, while the diagonal gets a tolerance relative to the transverse moment.
void expectAxial(const dMass& m, const AxialMoments& want, int direction, const char* what) {
    const dReal tol = 1e-12 * want.transverse;
    EXPECT_NEAR(m.mass, want.mass, 1e-12 * want.mass) << what;
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(I(m, a, a), a == direction - 1 ? want.axial : want.transverse, tol)
            << what << " axis " << a;
        for (int b = 0; b < 3; ++b)
            if (a != b) {
                EXPECT_EQ(I(m, a, b), 0) << what;
            }
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(m.c[k], 0) << what;
}

TEST(MassShapes, StatedValues) {
    dMass m;
    dMassSetSphere(&m, 1, 1);
    EXPECT_EQ(m.mass, 4.1887902047863905);
    EXPECT_NEAR(I(m, 0, 0), 0.4 * m.mass, 1e-15);
    EXPECT_EQ(I(m, 1, 1), I(m, 0, 0));
    EXPECT_EQ(I(m, 2, 2), I(m, 0, 0));

    // Mass is 2 * 1 * 2 * 3 = 12, which cancels the 1/12 of the box formula: the diagonal is 4 +
    // 9, 1 + 9 and 1 + 4.
    dMassSetBox(&m, 2, 1, 2, 3);
    EXPECT_EQ(m.mass, 12);
    EXPECT_NEAR(I(m, 0, 0), 13, 1e-14);
    EXPECT_NEAR(I(m, 1, 1), 10, 1e-14);
    EXPECT_NEAR(I(m, 2, 2), 5, 1e-14);

    // A unit mass of radius 1 and length 2 along z has r^2 / 2 about its axis and r^2 / 4 + len^2
    // / 12 across it.
    dMassSetCylinderTotal(&m, 1, 3, 1, 2);
    EXPECT_EQ(I(m, 2, 2), 0.5);
    EXPECT_NEAR(I(m, 0, 0), 0.25 + 4.0 / 12, 1e-15);
    EXPECT_NEAR(I(m, 1, 1), 0.25 + 4.0 / 12, 1e-15);
}

TEST(MassShapes, CylinderAndCapsuleMatchIntegrationInEveryDirection) {
    const dReal density = 1.7, r = 0.6, len = 2.3;
    const auto cyl = revolve(density, {-len / 2, len / 2}, [&](dReal) { return r * r; });
    // The caps begin at z = -1.15 and 1.15 and end at -1.75 and 1.75. Here e is the distance past
    // the cylinder's end, so the squared radius falls from 0.36 at the seam to 0 at the tip. The
    // seams are breaks, which keeps the profile a single polynomial on each piece.
    const auto cap = revolve(density, {-len / 2 - r, -len / 2, len / 2, len / 2 + r}, [&](dReal z) {
        const dReal e = std::fabs(z) - len / 2;
        return e > 0 ? r * r - e * e : r * r;
    });
    for (int dir = 1; dir <= 3; ++dir) {
        dMass m;
        dMassSetCylinder(&m, density, dir, r, len);
        expectAxial(m, cyl, dir, "cylinder");
        dMassSetCylinderTotal(&m, 5, dir, r, len);
        // At a fixed shape the moments are proportional to mass, so the integrated ones are scaled
        // by 5 / mass to match the total-mass form.
        expectAxial(m, {5, cyl.axial * 5 / cyl.mass, cyl.transverse * 5 / cyl.mass}, dir,
                    "cylinder total");
        dMassSetCapsule(&m, density, dir, r, len);
        expectAxial(m, cap, dir, "capsule");
        dMassSetCappedCylinder(&m, density, dir, r, len);
        expectAxial(m, cap, dir, "capsule, older name");
        dMassSetCapsuleTotal(&m, 5, dir, r, len);
        expectAxial(m, {5, cap.axial * 5 / cap.mass, cap.transverse * 5 / cap.mass}, dir,
                    "capsule total");
        dMassSetCappedCylinderTotal(&m, 5, dir, r, len);
        EXPECT_NEAR(m.mass, 5, 1e-14);
    }
}

TEST(MassShapes, BoxAndSphereMatchIntegration) {
    // The box tensor by exact Gauss integration of y^2 + z^2 etc.
    const dReal lx = 0.7, ly = 1.9, lz = 2.6, rho = 3.0;
    const dReal vol = lx * ly * lz;
    // The mean of t^2 over a centred side, equal to l^2 / 12. A box's moment about one axis is its
    // mass times the sum of this value for the other two sides.
    const auto second = [](dReal l) {
        return gauss3(-l / 2, l / 2, [](dReal t) { return t * t; }) / l;
    };
    dMass m;
    dMassSetBox(&m, rho, lx, ly, lz);
    const dReal M = rho * vol;
    EXPECT_NEAR(m.mass, M, 1e-13);
    EXPECT_NEAR(I(m, 0, 0), M * (second(ly) + second(lz)), 1e-13);
    EXPECT_NEAR(I(m, 1, 1), M * (second(lx) + second(lz)), 1e-13);
    EXPECT_NEAR(I(m, 2, 2), M * (second(lx) + second(ly)), 1e-13);
    dMassSetBoxTotal(&m, 2, lx, ly, lz);
    EXPECT_NEAR(I(m, 2, 2), 2 * (second(lx) + second(ly)), 1e-13);

    const dReal r = 0.8;
    // The sphere is the same stack of discs with squared radius r^2 - z^2, one polynomial from
    // pole to pole, so no inner break is needed.
    const auto sph = revolve(rho, {-r, r}, [&](dReal z) { return r * r - z * z; });
    dMassSetSphere(&m, rho, r);
    EXPECT_NEAR(m.mass, sph.mass, 1e-12);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(I(m, a, a), sph.axial, 1e-12);
    EXPECT_NEAR(sph.axial, sph.transverse, 1e-12); // the oracle itself is consistent
    dMassSetSphereTotal(&m, 2, r);
    EXPECT_NEAR(I(m, 1, 1), 2 * sph.axial / sph.mass, 1e-12);
}

// With no cylinder between them the two caps close into a ball, so the direction passed, here 2,
// must not affect the tensor.
TEST(MassShapes, ZeroLengthCapsuleIsASphere) {
    dMass cap, sph;
    dMassSetCapsule(&cap, 2.5, 2, 0.9, 0);
    dMassSetSphere(&sph, 2.5, 0.9);
    EXPECT_NEAR(cap.mass, sph.mass, 1e-14);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(cap.I[k], sph.I[k], 1e-14) << k;
}

TEST(MassTransform, TranslateFollowsTheParallelAxisRule) {
    dMass m;
    dMassSetBox(&m, 1.5, 1, 2, 3);
    dMass base = m;
    const dReal t[3] = {0.3, -1.2, 0.7};
    dMassTranslate(&m, t[0], t[1], t[2]);
    // I + mass (|t|^2 E - t t^T) for a record centred on the reference point.
    const dReal tt = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
    // The mass is 9 and |t|^2 is 2.02, so element (0, 0) goes from 9.75 to 9.75 + 9 * (2.02 -
    // 0.09) = 27.12. Element (0, 1) becomes -9 * 0.3 * -1.2 = 3.24; the sign of the off-diagonal
    // terms is easy to get wrong.
    dReal want[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            want[r][c] = I(base, r, c) + base.mass * ((r == c ? tt : 0) - t[r] * t[c]);
    expectTensorNear(m, want, 1e-13, "translated");
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m.c[k], t[k], 1e-15);

    // A second translation composes from the new centre; undoing both
    // restores the record.
    dMassTranslate(&m, -0.5, 0.2, 1.1);
    // These amounts are the negated sum of both moves, (0.2, 1.0, -1.8), so the centre returns to
    // the origin in one step.
    dMassTranslate(&m, 0.5 - t[0], -0.2 - t[1], -1.1 - t[2]);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(m.I[k], base.I[k], 1e-12) << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m.c[k], 0, 1e-15);
    EXPECT_EQ(m.c[3], 0);
}

// Two unit cubes side by side, moved into place and added, are one 2 x 1 x 1
// box about its centre.
TEST(MassTransform, CompositeOfCubesIsTheLargerBox) {
    dMass left, right, whole;
    dMassSetBox(&left, 1, 1, 1, 1);
    dMassSetBox(&right, 1, 1, 1, 1);
    // Both cubes must be moved before the addition, since dMassAdd does not shift tensors. About y
    // each cube has 1/6 + 1/4, and the two give 5/6, the same as 2 * (4 + 1) / 12 for the whole
    // box.
    dMassTranslate(&left, -0.5, 0, 0);
    dMassTranslate(&right, 0.5, 0, 0);
    dMassAdd(&left, &right);
    dMassSetBox(&whole, 1, 2, 1, 1);
    EXPECT_EQ(left.mass, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(left.c[k], 0, 1e-15);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(left.I[k], whole.I[k], 1e-14) << k;
}

TEST(MassTransform, AddCombinesCentresAndSumsTensorsWithoutShift) {
    dMass a, b;
    // The centres lie on opposite sides at equal mass, so they cancel, while the tensor elements
    // simply double. The last three arguments are the (0, 1), (0, 2) and (1, 2) elements, as the
    // expected matrix shows.
    dMassSetParameters(&a, 1, 1, 0, 0, 1, 2, 3, 0.1, 0.2, 0.3);
    dMassSetParameters(&b, 1, -1, 0, 0, 1, 2, 3, 0.1, 0.2, 0.3);
    dMassAdd(&a, &b);
    EXPECT_EQ(a.mass, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(a.c[k], 0);
    const dReal want[3][3] = {{2, 0.2, 0.4}, {0.2, 4, 0.6}, {0.4, 0.6, 6}};
    expectTensorNear(a, want, 1e-15, "sum");

    // Unequal masses: the centre is the weighted mean.
    dMassSetParameters(&a, 3, 1, 2, 0, 1, 1, 1, 0, 0, 0);
    dMassSetParameters(&b, 1, -3, 2, 4, 1, 1, 1, 0, 0, 0);
    // Along x the mean is (3 * 1 + 1 * -3) / 4 = 0, and along z it is (3 * 0 + 1 * 4) / 4 = 1.
    dMassAdd(&a, &b);
    EXPECT_NEAR(a.c[0], 0, 1e-15);
    EXPECT_NEAR(a.c[1], 2, 1e-15);
    EXPECT_NEAR(a.c[2], 1, 1e-15);
}

TEST(MassTransform, RotateTurnsTheTensorAndTheCentre) {
    // A quarter turn about z exchanges the box's x and y sides.
    const dMatrix3 Rz = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    dMass m, turned;
    dMassSetBox(&m, 1, 1, 2, 3);
    // The x and y moments, 6.5 and 5, must change places while the z moment stays 2.5.
    dMassRotate(&m, Rz);
    dMassSetBox(&turned, 1, 2, 1, 3);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(m.I[k], turned.I[k], 1e-15) << k;

    // A general rotation (built here from an axis and angle): R I R^T, the
    // centre rotated, the trace kept; the inverse rotation brings it back.
    const dReal ax[3] = {0.48, -0.6, 0.64}, th = 0.9; // unit axis
    const dReal c = std::cos(th), s = std::sin(th), v = 1 - c;
    dMatrix3 R = {};
    // Rodrigues' formula: this loop puts in the symmetric part, cos * E + (1 - cos) * a a^T. The
    // lines after it add sin times the cross-product matrix of the axis, with opposite signs on
    // either side of the diagonal. The result is a rotation only for a unit axis.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[4 * i + j] = ax[i] * ax[j] * v + (i == j ? c : 0);
    R[1] -= ax[2] * s, R[2] += ax[1] * s, R[4] += ax[2] * s;
    R[6] -= ax[0] * s, R[8] -= ax[1] * s, R[9] += ax[0] * s;
    dMassSetBox(&m, 1, 1, 2, 3);
    // Moving the box off centre gives the record a nonzero centre and off-diagonal elements, so
    // the rotation has to transform both.
    dMassTranslate(&m, 0.2, 0.1, -0.3);
    const dMass before = m;
    dMassRotate(&m, R);
    dReal want[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            want[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    want[i][j] += R[4 * i + k] * I(before, k, l) * R[4 * j + l];
        }
    expectTensorNear(m, want, 1e-14, "rotated");
    for (int i = 0; i < 3; ++i) {
        dReal ci = 0;
        for (int k = 0; k < 3; ++k)
            ci += R[4 * i + k] * before.c[k];
        EXPECT_NEAR(m.c[i], ci, 1e-15);
    }
    EXPECT_NEAR(I(m, 0, 0) + I(m, 1, 1) + I(m, 2, 2),
                I(before, 0, 0) + I(before, 1, 1) + I(before, 2, 2), 1e-13);
    // The transpose of a rotation is its inverse.
    dMatrix3 Rt = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rt[4 * i + j] = R[4 * j + i];
    dMassRotate(&m, Rt);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(m.I[k], before.I[k], 1e-13) << k;
}

TEST(MassTransform, AdjustScalesTheTensorOnly) {
    dMass m;
    dMassSetParameters(&m, 2, 0.1, 0.2, 0.3, 4, 5, 6, 0.5, 0.25, 0.125);
    m.I[3] = m.I[7] = m.I[11] = 9; // spares are not part of the tensor
    // The factor is 3 / 2 = 1.5, so the first diagonal element goes from 4 to 6. The centre and
    // the spare elements must come through untouched.
    dMassAdjust(&m, 3);
    EXPECT_EQ(m.mass, 3);
    EXPECT_EQ(m.c[0], 0.1);
    EXPECT_EQ(I(m, 0, 0), 6);
    EXPECT_EQ(I(m, 2, 1), 0.125 * 1.5);
    EXPECT_EQ(m.I[3], 9);
    EXPECT_EQ(m.I[11], 9);
}

TEST(MassCheck, ReportsTheFirstImpossibleProperty) {
    // The check looks at mass first, then at the inertia, then at the inertia moved back to the
    // centre of mass. An offset of 0.5 leaves 1 - 0.25 = 0.75 across x and passes, while an offset
    // of 1 with moments of 0.1 leaves -0.9 and fails. The negative-mass row also has a negative
    // I11, which pins the order of the first two.
    struct Case {
        const char* what;
        dReal mass, cx, I11, I22, I33;
        const char* message; // null: consistent
    } cases[] = {
        {"consistent", 1, 0, 1, 1, 1, nullptr},
        {"consistent with offset", 1, 0.5, 1, 1, 1, nullptr},
        {"negative mass", -1, 0, -1, 1, 1, "mass must be > 0"},
        {"zero mass", 0, 0, 1, 1, 1, "mass must be > 0"},
        {"negative I11", 1, 0, -1, 1, 1, "inertia must be positive definite"},
        {"centre too far out", 1, 1, 0.1, 0.1, 0.1,
         "center of mass inconsistent with mass parameters"},
    };
    for (const auto& c : cases) {
        zt::CatchReports catcher;
        dMass m;
        dMassSetParameters(&m, c.mass, c.cx, 0, 0, c.I11, c.I22, c.I33, 0, 0, 0);
        const int verdict = dMassCheck(&m);
        if (!c.message) {
            EXPECT_EQ(verdict, 1) << c.what;
            EXPECT_TRUE(zt::messages().empty()) << c.what;
            continue;
        }
        EXPECT_EQ(verdict, 0) << c.what;
        // One report from the set operation and one from the explicit check.
        ASSERT_EQ(zt::messages().size(), 2u) << c.what;
        // The whole text must match, but the reported line number is left open so that edits to
        // the source do not break the test.
        const std::regex form(std::string(c.message) +
                              " in dMassCheck\\(\\) File mass\\.cpp Line [0-9]+");
        for (const auto& r : zt::messages()) {
            EXPECT_EQ(r.num, d_ERR_UASSERT);
            EXPECT_TRUE(std::regex_match(r.text, form)) << c.what << ": " << r.text;
        }
    }
}

TEST(MassArguments, MisuseIsRefused) {
    dMass m;
    const dMatrix3 R = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // 0 and 4 sit just outside the valid 1 to 3. The expected message does not always name the
    // function called: the capsule total form reports as dMassSetCapsule, and the cylinder density
    // form as dMassSetCylinderTotal.
    for (int dir : {0, 4}) {
        EXPECT_FATAL(dMassSetCapsule(&m, 1, dir, 1, 1), d_ERR_UASSERT,
                     "bad direction number in dMassSetCapsule()");
        EXPECT_FATAL(dMassSetCapsuleTotal(&m, 1, dir, 1, 1), d_ERR_UASSERT,
                     "bad direction number in dMassSetCapsule()");
        EXPECT_FATAL(dMassSetCylinder(&m, 1, dir, 1, 1), d_ERR_UASSERT,
                     "bad direction number in dMassSetCylinderTotal()");
    }
    EXPECT_BAD_ARGS(dMassSetZero(nullptr), "dMassSetZero");
    EXPECT_BAD_ARGS(dMassSetSphere(nullptr, 1, 1), "dMassSetSphere");
    EXPECT_BAD_ARGS(dMassSetBoxTotal(nullptr, 1, 1, 1, 1), "dMassSetBoxTotal");
    EXPECT_BAD_ARGS(dMassSetCapsuleTotal(nullptr, 1, 1, 1, 1), "dMassSetCapsuleTotal");
    EXPECT_BAD_ARGS(dMassSetCylinderTotal(nullptr, 1, 1, 1, 1), "dMassSetCylinderTotal");
    EXPECT_BAD_ARGS(dMassAdjust(nullptr, 1), "dMassAdjust");
    EXPECT_BAD_ARGS(dMassTranslate(nullptr, 1, 1, 1), "dMassTranslate");
    EXPECT_BAD_ARGS(dMassRotate(nullptr, R), "dMassRotate");
    EXPECT_BAD_ARGS(dMassAdd(&m, nullptr), "dMassAdd");
    EXPECT_BAD_ARGS(dMassCheck(nullptr), "dMassCheck");
}

TEST(MassRecord, MemberFormsForwardToTheOperations) {
    dMass m; // the constructor clears every element
    EXPECT_EQ(m.mass, 0);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(m.I[k], 0);
    // The same sequence runs through the plain functions below. Equality is exact because
    // forwarding must repeat the same arithmetic in the same order.
    m.setCapsule(2, 1, 0.5, 1.5);
    m.translate(0, 1, 0);
    m.adjust(4);
    dMass f;
    dMassSetCapsule(&f, 2, 1, 0.5, 1.5);
    dMassTranslate(&f, 0, 1, 0);
    dMassAdjust(&f, 4);
    EXPECT_EQ(m.mass, f.mass);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(m.I[k], f.I[k]);
}

} // namespace
