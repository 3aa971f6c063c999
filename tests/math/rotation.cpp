// Normalization, plane spaces, rotation matrices and quaternions, checked
// against formulas computed independently here: Rodrigues' rotation formula,
// elementary rotations, quaternion conjugation q v q*, orthonormality and the
// determinant, and finite differences for the quaternion rate.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <regex>
#include <string>

#include "fixtures/reports.h"

namespace {

// Library results are copied into the plain types M3 and Q and compared with the same rotation
// computed by other formulas. The table kRotCases feeds the axis-angle, orthogonalization and
// quaternion tests, so a new entry reaches all of them. Matrices in library layout have four
// values per row, and the fourth is dropped on conversion, so builders are checked for it
// separately. Quaternion tests start from axis-angle conversion and go on to matrices, products
// and rates. Bad input is tested by the report it raises, and where the call returns, by the
// output it leaves alone.
const dReal kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- helpers
// Plain 3x3 matrices and quaternions of the test's own, independent of the
// library's layout helpers.

struct M3 {
    // Row first, then column; a matrix acts on column vectors, so column c is the image of axis c.
    dReal a[3][3];
};

// Skips R[3], R[7] and R[11], so a wrong spare value goes unseen in any comparison made through
// M3.
M3 fromLib(const dMatrix3 R) {
    M3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.a[r][c] = R[4 * r + c];
    return m;
}

M3 mul(const M3& x, const M3& y) {
    // The braces zero the entries, which the loop below adds to.
    M3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m.a[r][c] += x.a[r][k] * y.a[k][c];
    return m;
}

M3 transpose(const M3& x) {
    M3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.a[r][c] = x.a[c][r];
    return m;
}

// Expands along the first row. The sign is what matters: +1 for a rotation, -1 for a mirrored
// frame.
dReal det(const M3& m) {
    const auto& a = m.a;
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Rodrigues: R = I + sin(t) K + (1 - cos(t)) K^2 for the unit axis k.
M3 rodrigues(dReal x, dReal y, dReal z, dReal t) {
    // Divides by the axis length, so a zero axis is not allowed here; the tests check that input
    // without this function.
    const dReal l = std::sqrt(x * x + y * y + z * z);
    x /= l, y /= l, z /= l;
    // K is the cross product with the unit axis written as a matrix. For the z axis K[1][0] = 1
    // and K[0][1] = -1, so a positive angle gives R[1][0] = sin(t) and turns x toward y.
    const M3 K = {{{0, -z, y}, {z, 0, -x}, {-y, x, 0}}};
    const M3 K2 = mul(K, K);
    M3 R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R.a[r][c] = (r == c) + std::sin(t) * K.a[r][c] + (1 - std::cos(t)) * K2.a[r][c];
    return R;
}

// Uses EXPECT rather than ASSERT, so every wrong entry is reported with its position. A tolerance
// of 0 demands equal values.
void expectNear(const M3& x, const M3& y, dReal tol) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(x.a[r][c], y.a[r][c], tol) << "(" << r << "," << c << ")";
}

// Both checks are needed: diag(1, 1, -1) passes R R^T = I, but its determinant is -1.
void expectRotation(const M3& R, dReal tol) {
    expectNear(mul(R, transpose(R)), M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, tol);
    EXPECT_NEAR(det(R), 1, tol);
}

void expectSparesZero(const dMatrix3 R) {
    EXPECT_EQ(R[3], 0);
    EXPECT_EQ(R[7], 0);
    EXPECT_EQ(R[11], 0);
}

// The scalar part comes first, matching the order in which fromLibQ reads a dQuaternion.
struct Q {
    dReal w, x, y, z;
};

// Hamilton product in scalar-vector form: (b0 c0 - b.c, b0 c + c0 b + b x c).
Q qmul(const Q& b, const Q& c) {
    return {b.w * c.w - (b.x * c.x + b.y * c.y + b.z * c.z),
            b.w * c.x + c.w * b.x + (b.y * c.z - b.z * c.y),
            b.w * c.y + c.w * b.y + (b.z * c.x - b.x * c.z),
            b.w * c.z + c.w * b.z + (b.x * c.y - b.y * c.x)};
}

// For a unit quaternion this is also the inverse, which the v -> q v q* check relies on. For other
// lengths it is not.
Q conj(const Q& q) {
    return {q.w, -q.x, -q.y, -q.z};
}

Q fromLibQ(const dQuaternion q) {
    return {q[0], q[1], q[2], q[3]};
}

// Sensitive to the overall sign, so it suits results whose sign is fixed by a formula. Use
// expectSameRotationQ where either sign is acceptable.
void expectNearQ(const dQuaternion got, const Q& want, dReal tol) {
    EXPECT_NEAR(got[0], want.w, tol);
    EXPECT_NEAR(got[1], want.x, tol);
    EXPECT_NEAR(got[2], want.y, tol);
    EXPECT_NEAR(got[3], want.z, tol);
}

// Quaternions q and -q are the same rotation.
void expectSameRotationQ(const dQuaternion got, const Q& want, dReal tol) {
    // A negative dot product means the two point to opposite halves of the sphere, so the expected
    // value is flipped. With got = (-1, 0, 0, 0) and want = (1, 0, 0, 0) the product is -1, and
    // want becomes (-1, 0, 0, 0).
    const dReal s =
        (got[0] * want.w + got[1] * want.x + got[2] * want.y + got[3] * want.z) < 0 ? -1 : 1;
    expectNearQ(got, {s * want.w, s * want.x, s * want.y, s * want.z}, tol);
}

// The angle is in radians and the axis may have any length except zero, because rodrigues and the
// quaternion tests divide by it.
struct RotCase {
    const char* name;
    dReal ax, ay, az, angle;
};

const RotCase kRotCases[] = {
    {"x quarter", 1, 0, 0, kPi / 2},
    {"y eighth", 0, 1, 0, kPi / 4},
    {"tilted, not unit", 1, 1, 0, 0.3},
    {"long axis", 3, -4, 12, 2.0},
    {"negative z, negative angle", 0, 0, -2, -1.2},
    {"near half turn", 0.2, -0.5, 1, 3.1},
    {"half turn about y", 0, 1, 0, kPi},
    {"half turn, oblique", 1, 1, 1, kPi},
    {"more than a turn", 1, 2, 3, 7.0},
    {"tiny angle", -1, 0.5, 0.25, 1e-9},
};

// ---------------------------------------------------------- normalization

TEST(Normalize, SafeNormalize3Cases) {
    const dReal r3 = 1 / std::sqrt(dReal(3));
    // Squaring 1e300 overflows and squaring 1e-300 underflows to zero, so a plain square root of
    // the sum fails on both. For 4.9e-324 even the reciprocal overflows, so scaling must divide by
    // the component instead. The zero vector returns 0 and is replaced by the x axis.
    struct Case {
        const char* name;
        dReal in[3];
        int ok;
        dReal out[3];
    } cases[] = {
        {"zero", {0, 0, 0}, 0, {1, 0, 0}},
        {"tiny", {1e-300, 0, 0}, 1, {1, 0, 0}},
        {"denormal", {0, -4.9e-324, 0}, 1, {0, -1, 0}},
        {"huge", {1e300, -1e300, 0}, 1, {std::sqrt(0.5), -std::sqrt(0.5), 0}},
        {"three-four-five", {-3, 4, 0}, 1, {-0.6, 0.8, 0}},
        {"all equal", {2, 2, 2}, 1, {r3, r3, r3}},
        {"z largest", {1, -2, -2}, 1, {1.0 / 3, -2.0 / 3, -2.0 / 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain and the underscore form have to agree on return value and output, so both run
        // through the same table.
        for (auto fn : {dSafeNormalize3, _dSafeNormalize3}) {
            dVector3 a = {c.in[0], c.in[1], c.in[2], 42};
            EXPECT_EQ(fn(a), c.ok);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(a[i], c.out[i], 1e-15) << i;
            EXPECT_EQ(a[3], 42) << "the spare must not be touched";
        }
    }
    // Ties go to the lower index: the result is bit-identical across axes.
    dVector3 a = {2, 2, 2, 0};
    dSafeNormalize3(a);
    EXPECT_EQ(a[0], a[1]);
    EXPECT_EQ(a[1], a[2]);
}

TEST(Normalize, SafeNormalize4Cases) {
    for (auto fn : {dSafeNormalize4, _dSafeNormalize4}) {
        dVector4 z = {0, 0, 0, 0};
        EXPECT_EQ(fn(z), 0);
        EXPECT_EQ(z[0], 1);
        EXPECT_EQ(z[1], 0);
        EXPECT_EQ(z[2], 0);
        EXPECT_EQ(z[3], 0);
        // The length is sqrt(1 + 4 + 4 + 16) = 5, which gives 0.2, -0.4, 0.4 and 0.8.
        dVector4 a = {1, -2, 2, 4};
        EXPECT_EQ(fn(a), 1);
        EXPECT_NEAR(a[0], 0.2, 1e-15);
        EXPECT_NEAR(a[1], -0.4, 1e-15);
        EXPECT_NEAR(a[2], 0.4, 1e-15);
        EXPECT_NEAR(a[3], 0.8, 1e-15);
        // Components whose squares overflow or underflow still give the
        // unit vector of their direction, as the three-component form does.
        for (const dReal s : {1e200, 1e-200, 4.9e-324}) {
            dVector4 b = {s, -2 * s, 2 * s, 4 * s};
            // For the smallest denormal the vector becomes (0, -s, 0, s): two equal components, so
            // each must have size sqrt(1/2) afterwards instead of the 0.8 expected for the other
            // scales.
            if (s < 1e-300) b[0] = b[2] = 0, b[1] = -s, b[3] = s;
            EXPECT_EQ(fn(b), 1) << s;
            const dReal l = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]);
            EXPECT_NEAR(l, 1, 1e-15) << s;
            EXPECT_NEAR(b[3], s < 1e-300 ? std::sqrt(0.5) : 0.8, 1e-15) << s;
        }
        // A NaN component counts as failure, not success. Only the return value is checked; what
        // the vector holds afterwards is left open.
        dVector4 n = {std::nan(""), 0, 0, 0};
        EXPECT_EQ(fn(n), 0);
    }
}

TEST(Normalize, AssertingFormsRejectZero) {
    dVector3 a = {0, 3, 4, 0};
    dNormalize3(a);
    EXPECT_NEAR(a[1], 0.6, 1e-15);
    dVector4 b = {0, 0, 0, 2};
    dNormalize4(b);
    EXPECT_EQ(b[3], 1);

    // The expected text names _dNormalize3 although dNormalize3 is called, because the assertion
    // fires in the inner form. A null pointer, by contrast, is reported under the outer name in
    // RotationArgs.
    dVector3 z3 = {0, 0, 0, 0};
    dVector4 z4 = {0, 0, 0, 0};
    EXPECT_FATAL(dNormalize3(z3), d_ERR_IASSERT,
                 "assertion \"bNormalizationResult\" failed in _dNormalize3() [zmath.h]");
    EXPECT_FATAL(dNormalize4(z4), d_ERR_IASSERT,
                 "assertion \"bNormalizationResult\" failed in _dNormalize4() [zmath.h]");
}

// ------------------------------------------------------------ plane space

TEST(PlaneSpace, KnownFramesAndBranchThreshold) {
    // These frames fix the signs, which orthonormality alone leaves open. For n = z, p = (0, -1,
    // 0) and q = (1, 0, 0), and p x q gives (0, 0, 1) again.
    struct Case {
        const char* name;
        dReal n[3], p[3], q[3];
    } cases[] = {
        {"z", {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {"x", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"-z", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dVector3 n = {c.n[0], c.n[1], c.n[2], 0}, p = {9, 9, 9, 42}, q = {9, 9, 9, 42};
        dPlaneSpace(n, p, q);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p[i], c.p[i]) << i;
            EXPECT_EQ(q[i], c.q[i]) << i;
        }
        EXPECT_EQ(p[3], 42);
        EXPECT_EQ(q[3], 42);
    }
    // |n[2]| exactly at sqrt(1/2) takes the x-y branch (p[2] = 0, p[0] not);
    // just above it takes the y-z branch (p[0] = 0, p[2] not).
    const dReal t = 0.7071067811865476, s = std::sqrt((1 - t * t) / 2);
    // s is chosen so that 2 s^2 + t^2 = 1, which keeps n a unit vector with equal, nonzero x and y
    // parts. That makes the zero component of p depend on the branch alone.
    dVector3 n = {s, s, t, 0}, p, q;
    dPlaneSpace(n, p, q);
    EXPECT_EQ(p[2], 0);
    EXPECT_NE(p[0], 0);
    // Moves n[2] to the next representable number above the threshold. The change in length is of
    // rounding size, so only the choice of branch differs.
    n[2] = std::nextafter(t, 1.0);
    dPlaneSpace(n, p, q);
    EXPECT_EQ(p[0], 0);
    EXPECT_NE(p[2], 0);
}

TEST(PlaneSpace, RightHandedOrthonormalFrames) {
    std::mt19937 gen(3);
    std::normal_distribution<dReal> g;
    for (int i = 0; i < 500; ++i) {
        // Three independent normal draws have no preferred direction, so after scaling the normals
        // cover the sphere evenly.
        dVector3 n = {g(gen), g(gen), g(gen), 0}, p, q;
        // Every fiftieth normal, ten in total, is exactly plus or minus z, where the x and y parts
        // vanish; random draws would practically never hit that.
        if (i % 50 == 0) n[0] = n[1] = 0; // pure z
        const dReal l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            n[k] /= l;
        dPlaneSpace(n, p, q);
        auto dot = [](const dReal* a, const dReal* b) {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        };
        ASSERT_NEAR(dot(p, p), 1, 1e-14);
        ASSERT_NEAR(dot(q, q), 1, 1e-14);
        ASSERT_NEAR(dot(p, n), 0, 1e-14);
        ASSERT_NEAR(dot(q, n), 0, 1e-14);
        // p x q = n: the frame (p, q, n) is right-handed.
        ASSERT_NEAR(p[1] * q[2] - p[2] * q[1], n[0], 1e-14);
        ASSERT_NEAR(p[2] * q[0] - p[0] * q[2], n[1], 1e-14);
        ASSERT_NEAR(p[0] * q[1] - p[1] * q[0], n[2], 1e-14);

        // The output may overwrite the input.
        dVector3 v = {n[0], n[1], n[2], 0}, w;
        // v is both input and first output. The results must equal the separate-output ones bit
        // for bit, so the routine may not read a component of n after overwriting it.
        dPlaneSpace(v, v, w);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(v[k], p[k]);
            ASSERT_EQ(w[k], q[k]);
        }
    }
}

// ------------------------------------------------------ matrix builders

TEST(Rotation, AxisAndAngleMatchesRodrigues) {
    for (const RotCase& c : kRotCases) {
        SCOPED_TRACE(c.name);
        dMatrix3 R;
        // The axis is passed without normalizing it, so the routine itself must cope with lengths
        // such as 13 for (3, -4, 12).
        dRFromAxisAndAngle(R, c.ax, c.ay, c.az, c.angle);
        expectNear(fromLib(R), rodrigues(c.ax, c.ay, c.az, c.angle), 1e-14);
        expectRotation(fromLib(R), 1e-14);
        expectSparesZero(R);
    }
    // A zero axis gives the identity whatever the angle.
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 0, 1.7);
    expectNear(fromLib(R), M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0);
    dQuaternion q = {9, 9, 9, 9};
    dQFromAxisAndAngle(q, 0, 0, 0, -3);
    expectNearQ(q, {1, 0, 0, 0}, 0);
}

TEST(Rotation, EulerAnglesAreElementaryRotations) {
    // Elementary turns in which a positive angle takes y to z, z to x and x to y respectively. The
    // sines of Ry sit on the opposite sides because its cycle runs from z to x.
    auto Rx = [](dReal t) {
        return M3{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
    };
    auto Ry = [](dReal t) {
        return M3{{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
    };
    auto Rz = [](dReal t) {
        return M3{{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}};
    };
    // The last row has a pitch of a quarter turn, where roll and yaw act about the same line.
    // Comparing matrices instead of recovered angles avoids that ambiguity.
    const dReal angles[][3] = {{0, 0, 0},   {0.3, 0, 0},      {0, 0.4, 0},
                               {0, 0, 0.5}, {0.3, -1.1, 2.5}, {kPi, kPi / 2, -kPi / 3}};
    for (const auto& e : angles) {
        SCOPED_TRACE(testing::Message() << e[0] << " " << e[1] << " " << e[2]);
        dMatrix3 R;
        // The transpose shows in the signs: for angles (0.3, 0, 0) entry (1, 2) must be +sin(0.3),
        // about 0.296, whereas Rx(0.3) itself has -sin(0.3) there.
        dRFromEulerAngles(R, e[0], e[1], e[2]);
        // The matrix is the inverse of yaw psi after pitch theta after roll phi.
        expectNear(fromLib(R), transpose(mul(Rz(e[2]), mul(Ry(e[1]), Rx(e[0])))), 1e-15);
        expectRotation(fromLib(R), 1e-14);
        expectSparesZero(R);
    }
}

TEST(Rotation, TwoAxesFrame) {
    // The second vector need be neither unit nor perpendicular to the first. For a = (0, 0, 3) and
    // b = (1, 0, 1) the columns are z, x and y: the part of b along z is removed and what is left
    // points along x.
    const dReal cases[][6] = {
        {1, 0, 0, 0, 1, 0}, {0, 0, 3, 1, 0, 1}, {1, 2, 3, -1, 0.5, 2}, {-2, 0.1, 0, 5, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        dMatrix3 R;
        dRFrom2Axes(R, c[0], c[1], c[2], c[3], c[4], c[5]);
        const M3 m = fromLib(R);
        expectRotation(m, 1e-14);
        expectSparesZero(R);
        const dReal la = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m.a[r][0], c[r] / la, 1e-15);
        // b lies in the plane of the first two columns, on the side of column 1.
        const dReal b1 = m.a[0][1] * c[3] + m.a[1][1] * c[4] + m.a[2][1] * c[5];
        const dReal b2 = m.a[0][2] * c[3] + m.a[1][2] * c[4] + m.a[2][2] * c[5];
        EXPECT_GT(b1, 0);
        EXPECT_NEAR(b2, 0, 1e-14);
    }
}

TEST(Rotation, TwoAxesRefusesDegenerateInput) {
    // A pattern instead of a fixed string, because the report contains a source line number that
    // moves with edits to the library.
    const std::regex text(
        "zero length vector in dRFrom2Axes\\(\\) File rotation\\.cpp Line [0-9]+");
    // A zero first vector, then a parallel and an antiparallel second one. In the parallel case
    // removing the projection leaves 2 - 2 = 0, so no second axis remains.
    const dReal cases[][6] = {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 2, 0, 0}, {0, 3, 0, 0, -1, 0}};
    for (const auto& c : cases) {
        zt::CatchReports catcher;
        dMatrix3 R;
        // Every entry gets a different value, so swapped entries would be noticed as well as
        // overwritten ones.
        for (int i = 0; i < 12; ++i)
            R[i] = 100 + i;
        dRFrom2Axes(R, c[0], c[1], c[2], c[3], c[4], c[5]);
        // The call returns after reporting, so exactly one message is expected and R can still be
        // examined afterwards.
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
        EXPECT_TRUE(std::regex_match(zt::messages()[0].text, text)) << zt::messages()[0].text;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(R[i], 100 + i) << "R changed at " << i;
    }
}

TEST(Rotation, ZAxisFrame) {
    const dReal cases[][3] = {{0, 0, 1}, {0, 0, -5}, {1, 0, 0}, {1, 2, 3}, {-0.1, 0.2, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        dMatrix3 R;
        // Only the third column is prescribed by the input. The other two may be any pair
        // completing a rotation, so they are checked for orthonormality alone.
        dRFromZAxis(R, c[0], c[1], c[2]);
        const M3 m = fromLib(R);
        expectRotation(m, 1e-14);
        expectSparesZero(R);
        const dReal l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m.a[r][2], c[r] / l, 1e-15);
    }
    dMatrix3 R;
    // A zero axis is caught by the normalization assertion and not by a message of dRFromZAxis.
    EXPECT_FATAL(dRFromZAxis(R, 0, 0, 0), d_ERR_IASSERT,
                 "assertion \"bNormalizationResult\" failed in _dNormalize3() [zmath.h]");
}

TEST(Rotation, OrthogonalizeRepairsDrift) {
    // An exact identity passes through untouched, apart from its spares.
    dMatrix3 I = {1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9};
    dOrthogonalizeR(I);
    const dMatrix3 want = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(I[i], want[i]) << i;

    std::mt19937 gen(11);
    std::uniform_real_distribution<dReal> u(-1e-3, 1e-3);
    for (const RotCase& c : kRotCases) {
        SCOPED_TRACE(c.name);
        dMatrix3 R;
        dRFromAxisAndAngle(R, c.ax, c.ay, c.az, c.angle);
        const M3 clean = fromLib(R);
        // The noise, at most 1e-3 per entry, also hits the spares, so they must be cleared and not
        // merely preserved.
        for (int i = 0; i < 12; ++i)
            R[i] += u(gen);
        // Saved before the call, since the matrix is repaired in place and the noisy first row is
        // needed below.
        dReal row0[3] = {R[0], R[1], R[2]};
        dOrthogonalizeR(R);
        const M3 m = fromLib(R);
        expectRotation(m, 1e-14);
        expectSparesZero(R);
        // The tolerance is ten times the noise: the repair may shift entries a little but must not
        // end up at a different rotation.
        expectNear(m, clean, 1e-2);
        // Gram-Schmidt keeps the direction of the first row.
        const dReal l = std::sqrt(row0[0] * row0[0] + row0[1] * row0[1] + row0[2] * row0[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(m.a[0][k], row0[k] / l, 1e-15);
    }
}

TEST(Rotation, BuildersClearSpares) {
    // One table entry per routine that writes a whole matrix. A new builder belongs here, so that
    // its spares are checked from the same NaN start.
    const std::pair<const char*, std::function<void(dReal*)>> builders[] = {
        {"dRSetIdentity", [](dReal* R) { dRSetIdentity(R); }},
        {"dRFromAxisAndAngle", [](dReal* R) { dRFromAxisAndAngle(R, 1, 2, 3, 0.4); }},
        {"dRFromEulerAngles", [](dReal* R) { dRFromEulerAngles(R, 0.1, 0.2, 0.3); }},
        {"dRFrom2Axes", [](dReal* R) { dRFrom2Axes(R, 1, 2, 3, 0, 1, 0); }},
        {"dRFromZAxis", [](dReal* R) { dRFromZAxis(R, 1, 2, 3); }},
        {"dRfromQ",
         [](dReal* R) {
             const dQuaternion q = {0.5, 0.5, -0.5, 0.5};
             dRfromQ(R, q);
         }},
        {"dOrthogonalizeR",
         [](dReal* R) {
             // This routine needs a valid rotation as input, which the NaN fill is not. The spares
             // are then set to 5, so their zeros must come from dOrthogonalizeR and not from the
             // call before it.
             dRFromZAxis(R, 1, 1, 0);
             R[3] = R[7] = R[11] = 5;
             dOrthogonalizeR(R);
         }},
    };
    for (const auto& b : builders) {
        SCOPED_TRACE(b.first);
        dMatrix3 R;
        // With NaN everywhere, a spare that is never written fails the comparison with 0, and any
        // other skipped entry fails the isnan check.
        for (dReal& x : R)
            x = NAN;
        b.second(R);
        expectSparesZero(R);
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_FALSE(std::isnan(R[i])) << i;
    }
    dMatrix3 R;
    dRSetIdentity(R);
    expectNear(fromLib(R), M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0);
}

// ------------------------------------------------------------ quaternions

TEST(Quaternion, MatrixRotatesLikeConjugation) {
    const dReal vs[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -2, 5}};
    for (const RotCase& c : kRotCases) {
        SCOPED_TRACE(c.name);
        dQuaternion q;
        dQFromAxisAndAngle(q, c.ax, c.ay, c.az, c.angle);
        // The unit quaternion of a turn t about k is (cos t/2, sin t/2 k).
        const dReal l = std::sqrt(c.ax * c.ax + c.ay * c.ay + c.az * c.az);
        // Dividing by the length here lets the raw axis be used below. For (3, -4, 12) and angle
        // 2, l = 13, so w = cos(1), about 0.540, and x = 3 sin(1) / 13, about 0.194.
        const dReal s = std::sin(c.angle / 2) / l;
        expectNearQ(q, {std::cos(c.angle / 2), c.ax * s, c.ay * s, c.az * s}, 1e-15);

        dMatrix3 R;
        dRfromQ(R, q);
        expectSparesZero(R);
        const M3 m = fromLib(R);
        for (const auto& v : vs) {
            // The vector is embedded as a quaternion with scalar part 0, and the vector part of q
            // v q* is the rotated vector. Testing the three axes fixes each matrix column; the
            // fourth vector mixes them.
            const Q r = qmul(qmul(fromLibQ(q), {0, v[0], v[1], v[2]}), conj(fromLibQ(q)));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(m.a[i][0] * v[0] + m.a[i][1] * v[1] + m.a[i][2] * v[2], (&r.x)[i],
                            1e-14);
        }
    }
}

TEST(Quaternion, ProductsAreHamiltonWithConjugates) {
    // The unit table: ij = k, jk = i, ki = j, ji = -k, ii = -1.
    const dQuaternion i = {0, 1, 0, 0}, j = {0, 0, 1, 0}, k = {0, 0, 0, 1};
    dQuaternion r;
    // Checking i j and j i fixes the order of the operands: swapped arguments would give -k in
    // place of k.
    dQMultiply0(r, i, j);
    expectNearQ(r, {0, 0, 0, 1}, 0);
    dQMultiply0(r, j, k);
    expectNearQ(r, {0, 1, 0, 0}, 0);
    dQMultiply0(r, k, i);
    expectNearQ(r, {0, 0, 1, 0}, 0);
    dQMultiply0(r, j, i);
    expectNearQ(r, {0, 0, 0, -1}, 0);
    dQMultiply0(r, i, i);
    expectNearQ(r, {-1, 0, 0, 0}, 0);

    std::mt19937 gen(5);
    std::uniform_real_distribution<dReal> u(-2, 2);
    for (int n = 0; n < 50; ++n) {
        // The operands are deliberately not of unit length, since the product formulas must hold
        // for any quaternion and may not normalize.
        const dQuaternion b = {u(gen), u(gen), u(gen), u(gen)},
                          c = {u(gen), u(gen), u(gen), u(gen)};
        const Q B = fromLibQ(b), C = fromLibQ(c);
        // The trailing digit selects the conjugated operand: 0 none, 1 the first, 2 the second, 3
        // both. Form 3 is conj(b) conj(c), which equals conj(c b) and in general differs from
        // conj(b c).
        const struct {
            void (*fn)(dReal*, const dReal*, const dReal*);
            Q want;
        } forms[] = {{dQMultiply0, qmul(B, C)},
                     {dQMultiply1, qmul(conj(B), C)},
                     {dQMultiply2, qmul(B, conj(C))},
                     {dQMultiply3, qmul(conj(B), conj(C))}};
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(f);
            forms[f].fn(r, b, c);
            expectNearQ(r, forms[f].want, 1e-14);
            // The result may be stored over either operand.
            dQuaternion x = {b[0], b[1], b[2], b[3]}, y = {c[0], c[1], c[2], c[3]};
            // x and y are new copies for each form, because the call destroys the operand it
            // writes over. A kernel that stored a component before finishing its reads would fail
            // here.
            forms[f].fn(x, x, c);
            expectNearQ(x, forms[f].want, 1e-14);
            forms[f].fn(y, b, y);
            expectNearQ(y, forms[f].want, 1e-14);
        }
    }
}

TEST(Quaternion, ProductsComposeRotations) {
    // For unit quaternions, R(b c) = R(b) R(c) and conj(b) gives R(b)^T.
    const dQuaternion b = {std::cos(0.4), std::sin(0.4) * 0.6, 0, std::sin(0.4) * 0.8};
    dQuaternion c;
    dQFromAxisAndAngle(c, -1, 2, 0.5, 2.2);
    // b is a turn of 0.8 about (0.6, 0, 0.8), a unit axis as 0.36 + 0.64 = 1. Comparing matrices
    // makes the sign of the product irrelevant.
    dMatrix3 Rb, Rc, Rr;
    dRfromQ(Rb, b);
    dRfromQ(Rc, c);
    const M3 mb = fromLib(Rb), mc = fromLib(Rc);
    const struct {
        void (*fn)(dReal*, const dReal*, const dReal*);
        M3 want;
    } forms[] = {{dQMultiply0, mul(mb, mc)},
                 {dQMultiply1, mul(transpose(mb), mc)},
                 {dQMultiply2, mul(mb, transpose(mc))},
                 {dQMultiply3, mul(transpose(mb), transpose(mc))}};
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        dQuaternion r;
        forms[f].fn(r, b, c);
        dRfromQ(Rr, r);
        expectNear(fromLib(Rr), forms[f].want, 1e-14);
    }
}

TEST(Quaternion, FromMatrixRecoversTheRotation) {
    // Exact results for the identity and half turns about each axis, which
    // reach the trace branch and each diagonal case.
    struct Exact {
        // For a half turn 1 + trace = 1 + 1 - 1 - 1 = 0, so the scalar part is 0 and cannot serve
        // as divisor; the largest diagonal entry has to lead instead. Results must match exactly,
        // with the nonzero component positive.
        const char* name;
        dMatrix3 R;
        Q q;
    } exact[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0}},
        {"half turn x", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0}, {0, 1, 0, 0}},
        {"half turn y", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}, {0, 0, 1, 0}},
        {"half turn z", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1}},
    };
    for (const Exact& e : exact) {
        SCOPED_TRACE(e.name);
        dQuaternion q;
        dQfromR(q, e.R);
        expectNearQ(q, e.q, 0);
    }

    // Rotations built independently, near and far from half turns, about
    // axes dominated by each coordinate.
    for (const RotCase& c : kRotCases) {
        SCOPED_TRACE(c.name);
        // Taken from rodrigues and not from dRFromAxisAndAngle, so an error shared by the
        // library's two conversions cannot cancel out.
        const M3 m = rodrigues(c.ax, c.ay, c.az, c.angle);
        dMatrix3 R = {};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                R[4 * r + k] = m.a[r][k];
        dQuaternion q;
        dQfromR(q, R);
        const dReal l = std::sqrt(c.ax * c.ax + c.ay * c.ay + c.az * c.az);
        const dReal s = std::sin(c.angle / 2) / l;
        // The matrix does not tell q from -q. For the 7.0 radian case the formula gives a negative
        // scalar part, so the result may rightly have the opposite sign.
        expectSameRotationQ(q, {std::cos(c.angle / 2), c.ax * s, c.ay * s, c.az * s}, 1e-14);
    }
    std::mt19937 gen(8);
    std::uniform_real_distribution<dReal> u(-1, 1);
    for (int n = 0; n < 300; ++n) {
        // Angles lie between 0.8 pi and pi, where the scalar part cos(t / 2) falls from about 0.31
        // to 0 and the trace is negative, so recovery has to work from the diagonal cases.
        const dReal x = u(gen), y = u(gen), z = u(gen), t = kPi * (0.9 + 0.1 * u(gen));
        dMatrix3 R;
        dRFromAxisAndAngle(R, x, y, z, t);
        dQuaternion q, back;
        dQfromR(q, R);
        dQFromAxisAndAngle(back, x, y, z, t);
        expectSameRotationQ(q, fromLibQ(back), 1e-13);
    }
}

TEST(Quaternion, RateMatchesFiniteDifference) {
    // Under a constant world angular velocity w, q(t) = r(w t) q(0) with r the
    // turn of |w| t about w; its derivative at 0 is the rate.
    const dReal ws[][3] = {{0, 0, 1}, {0.5, -2, 1.5}, {10, 0, 0}};
    // Starts from a general orientation, so that the order of the product with w matters.
    dQuaternion q0;
    dQFromAxisAndAngle(q0, 1, -1, 2, 0.7);
    for (const auto& w : ws) {
        SCOPED_TRACE(testing::Message() << w[0] << " " << w[1] << " " << w[2]);
        const dVector3 wv = {w[0], w[1], w[2], 0};
        dReal dq[4];
        dDQfromW(dq, wv, q0);
        const dReal speed = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // The central difference errs by about |w|^3 h^2 / 48, for |w| = 10 some 2e-9, and
        // rounding adds roughly 1e-11. Both fit within the 1e-8 tolerance; a much larger or
        // smaller step would not.
        const dReal h = 1e-5;
        dQuaternion rp, rm, qp, qm;
        dQFromAxisAndAngle(rp, w[0], w[1], w[2], speed * h);
        dQFromAxisAndAngle(rm, w[0], w[1], w[2], -speed * h);
        // The small turn stands on the left because w is given in world coordinates. On the right
        // it would describe a velocity in the body's own frame.
        dQMultiply0(qp, rp, q0);
        dQMultiply0(qm, rm, q0);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(dq[i], (qp[i] - qm[i]) / (2 * h), 1e-8) << i;
        // A unit quaternion's rate is orthogonal to it.
        EXPECT_NEAR(dq[0] * q0[0] + dq[1] * q0[1] + dq[2] * q0[2] + dq[3] * q0[3], 0, 1e-15);

        // The rate may be written over the quaternion.
        dQuaternion same = {q0[0], q0[1], q0[2], q0[3]};
        // Here the quaternion is input and output at once; equality with dq is exact because the
        // same arithmetic must run on the same values.
        dDQfromW(same, wv, same);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(same[i], dq[i]);
    }
}

// ------------------------------------------------------ argument checks

TEST(RotationArgs, NullPointersAreRefused) {
    // Supplies the arguments that are not null. Being an identity matrix in library layout, it is
    // usable as a matrix, vector or quaternion.
    dReal v[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The name is the text expected in the report, so it must match the called function exactly,
    // underscore included. The null moves between output and input positions, so the checks cover
    // more than the first parameter.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"dSafeNormalize3", [] { dSafeNormalize3(nullptr); }},
        {"_dSafeNormalize3", [] { _dSafeNormalize3(nullptr); }},
        {"dSafeNormalize4", [] { dSafeNormalize4(nullptr); }},
        {"_dSafeNormalize4", [] { _dSafeNormalize4(nullptr); }},
        {"dNormalize3", [] { dNormalize3(nullptr); }},
        {"dNormalize4", [] { dNormalize4(nullptr); }},
        {"dPlaneSpace", [&] { dPlaneSpace(v, nullptr, v + 4); }},
        {"dOrthogonalizeR", [] { dOrthogonalizeR(nullptr); }},
        {"dRSetIdentity", [] { dRSetIdentity(nullptr); }},
        {"dRFromAxisAndAngle", [] { dRFromAxisAndAngle(nullptr, 1, 0, 0, 1); }},
        {"dRFromEulerAngles", [] { dRFromEulerAngles(nullptr, 1, 0, 0); }},
        {"dRFrom2Axes", [] { dRFrom2Axes(nullptr, 1, 0, 0, 0, 1, 0); }},
        {"dRFromZAxis", [] { dRFromZAxis(nullptr, 0, 0, 1); }},
        {"dQSetIdentity", [] { dQSetIdentity(nullptr); }},
        {"dQFromAxisAndAngle", [] { dQFromAxisAndAngle(nullptr, 1, 0, 0, 1); }},
        {"dQMultiply0", [&] { dQMultiply0(v, nullptr, v + 4); }},
        {"dQMultiply1", [&] { dQMultiply1(v, v + 4, nullptr); }},
        {"dQMultiply2", [&] { dQMultiply2(nullptr, v, v + 4); }},
        {"dQMultiply3", [&] { dQMultiply3(v, nullptr, nullptr); }},
        {"dRfromQ", [&] { dRfromQ(nullptr, v); }},
        {"dQfromR", [&] { dQfromR(v, nullptr); }},
        {"dDQfromW", [&] { dDQfromW(v, nullptr, v + 4); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.first);
        // Null pointers must be reported with the user error number, unlike the zero-length
        // vectors above, which raise the internal assertion number.
        EXPECT_FATAL(c.second(), d_ERR_UASSERT,
                     std::string("Bad argument(s) in ") + c.first + "()");
    }
}

} // namespace
