// Rotation matrices and quaternions: builders, products and conversions.
//
// A dMatrix3 is three rows of four (element (r, c) at 4r + c, the fourth of
// each row a spare that every builder sets to 0). Quaternions are (w, x, y, z)
// and multiply by the Hamilton product:
//   (b0, b) * (c0, c) = (b0 c0 - b.c, b0 c + c0 b + b x c).
#include <cmath>
#include <zarvo/rotation.h>
#include <zarvo/zmath.h>

#include "core/check.h"

namespace {

inline dReal at(const dReal* R, int r, int c) {
    return R[4 * r + c];
}

// clang-format off
inline void setRows(dReal* R, dReal r00, dReal r01, dReal r02, dReal r10, dReal r11, dReal r12,
                    dReal r20, dReal r21, dReal r22) {
    R[0] = r00; R[1] = r01; R[2] = r02; R[3] = 0;
    R[4] = r10; R[5] = r11; R[6] = r12; R[7] = 0;
    R[8] = r20; R[9] = r21; R[10] = r22; R[11] = 0;
}
// clang-format on

// qa = (sb * b) * (sc * c) with sb, sc = +1 or -1 selecting the conjugate's
// vector part. The result is formed before it is stored, so qa may be the
// same array as qb or qc.
inline void hamilton(dReal* qa, const dReal* qb, dReal sb, const dReal* qc, dReal sc) {
    const dReal b0 = qb[0], b1 = sb * qb[1], b2 = sb * qb[2], b3 = sb * qb[3];
    const dReal c0 = qc[0], c1 = sc * qc[1], c2 = sc * qc[2], c3 = sc * qc[3];
    const dReal a0 = b0 * c0 - b1 * c1 - b2 * c2 - b3 * c3;
    const dReal a1 = b0 * c1 + b1 * c0 + b2 * c3 - b3 * c2;
    const dReal a2 = b0 * c2 + b2 * c0 + b3 * c1 - b1 * c3;
    const dReal a3 = b0 * c3 + b3 * c0 + b1 * c2 - b2 * c1;
    qa[0] = a0;
    qa[1] = a1;
    qa[2] = a2;
    qa[3] = a3;
}

inline dReal dotRow(const dReal* a, const dReal* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

void dOrthogonalizeR(dMatrix3 m) {
    ZARVO_ARG(m);
    dReal* r0 = m;
    dReal* r1 = m + 4;
    dReal* r2 = m + 8;
    // The exact comparisons skip the work for rows that are already unit or
    // orthogonal, so a clean matrix passes through bit for bit.
    if (dotRow(r0, r0) != 1) dSafeNormalize3(r0);
    const dReal d = dotRow(r0, r1);
    if (d != 0) {
        r1[0] -= d * r0[0];
        r1[1] -= d * r0[1];
        r1[2] -= d * r0[2];
    }
    if (dotRow(r1, r1) != 1) dSafeNormalize3(r1);
    r2[0] = r0[1] * r1[2] - r0[2] * r1[1];
    r2[1] = r0[2] * r1[0] - r0[0] * r1[2];
    r2[2] = r0[0] * r1[1] - r0[1] * r1[0];
    r0[3] = r1[3] = r2[3] = 0;
}

void dRSetIdentity(dMatrix3 R) {
    ZARVO_ARG(R);
    setRows(R, 1, 0, 0, 0, 1, 0, 0, 0, 1);
}

void dRFromAxisAndAngle(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal angle) {
    ZARVO_ARG(R);
    dQuaternion q;
    dQFromAxisAndAngle(q, ax, ay, az, angle);
    dRfromQ(R, q);
}

void dRFromEulerAngles(dMatrix3 R, dReal phi, dReal theta, dReal psi) {
    ZARVO_ARG(R);
    const dReal sphi = std::sin(phi), cphi = std::cos(phi);
    const dReal stheta = std::sin(theta), ctheta = std::cos(theta);
    const dReal spsi = std::sin(psi), cpsi = std::cos(psi);
    // clang-format off
    setRows(R,
            cpsi * ctheta, spsi * ctheta, -stheta,
            cpsi * stheta * sphi - spsi * cphi, spsi * stheta * sphi + cpsi * cphi, ctheta * sphi,
            cpsi * stheta * cphi + spsi * sphi, spsi * stheta * cphi - cpsi * sphi, ctheta * cphi);
    // clang-format on
}

void dRFrom2Axes(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal bx, dReal by, dReal bz) {
    ZARVO_ARG(R);
    dReal l = std::sqrt(ax * ax + ay * ay + az * az);
    if (l <= 0) {
        ZARVO_WARN("zero length vector");
        return;
    }
    l = 1 / l;
    ax *= l;
    ay *= l;
    az *= l;
    // Remove a's share from b, leaving the part of b orthogonal to a.
    const dReal k = ax * bx + ay * by + az * bz;
    bx -= k * ax;
    by -= k * ay;
    bz -= k * az;
    l = std::sqrt(bx * bx + by * by + bz * bz);
    if (l <= 0) {
        ZARVO_WARN("zero length vector");
        return;
    }
    l = 1 / l;
    bx *= l;
    by *= l;
    bz *= l;
    // clang-format off
    setRows(R,
            ax, bx, ay * bz - az * by,
            ay, by, az * bx - ax * bz,
            az, bz, ax * by - ay * bx);
    // clang-format on
}

void dRFromZAxis(dMatrix3 R, dReal ax, dReal ay, dReal az) {
    ZARVO_ARG(R);
    dVector3 n = {ax, ay, az, 0};
    dNormalize3(n);
    dVector3 p, q;
    dPlaneSpace(n, p, q);
    // clang-format off
    setRows(R,
            p[0], q[0], n[0],
            p[1], q[1], n[1],
            p[2], q[2], n[2]);
    // clang-format on
}

void dQSetIdentity(dQuaternion q) {
    ZARVO_ARG(q);
    q[0] = 1;
    q[1] = 0;
    q[2] = 0;
    q[3] = 0;
}

void dQFromAxisAndAngle(dQuaternion q, dReal ax, dReal ay, dReal az, dReal angle) {
    ZARVO_ARG(q);
    const dReal l = ax * ax + ay * ay + az * az;
    if (l > 0) {
        const dReal h = angle * dReal(0.5);
        q[0] = std::cos(h);
        const dReal s = std::sin(h) / std::sqrt(l);
        q[1] = ax * s;
        q[2] = ay * s;
        q[3] = az * s;
    } else {
        q[0] = 1;
        q[1] = 0;
        q[2] = 0;
        q[3] = 0;
    }
}

void dQMultiply0(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
    ZARVO_ARG(qa && qb && qc);
    hamilton(qa, qb, 1, qc, 1);
}

void dQMultiply1(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
    ZARVO_ARG(qa && qb && qc);
    hamilton(qa, qb, -1, qc, 1);
}

void dQMultiply2(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
    ZARVO_ARG(qa && qb && qc);
    hamilton(qa, qb, 1, qc, -1);
}

void dQMultiply3(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
    ZARVO_ARG(qa && qb && qc);
    hamilton(qa, qb, -1, qc, -1);
}

void dRfromQ(dMatrix3 R, const dQuaternion q) {
    ZARVO_ARG(q && R);
    const dReal q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const dReal qq1 = 2 * q1 * q1, qq2 = 2 * q2 * q2, qq3 = 2 * q3 * q3;
    // clang-format off
    setRows(R,
            1 - qq2 - qq3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
            2 * (q1 * q2 + q0 * q3), 1 - qq1 - qq3, 2 * (q2 * q3 - q0 * q1),
            2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), 1 - qq1 - qq2);
    // clang-format on
}

void dQfromR(dQuaternion q, const dMatrix3 R) {
    ZARVO_ARG(q && R);
    const dReal tr = at(R, 0, 0) + at(R, 1, 1) + at(R, 2, 2);
    if (tr >= 0) {
        dReal s = std::sqrt(tr + 1);
        q[0] = dReal(0.5) * s;
        s = dReal(0.5) / s;
        q[1] = (at(R, 2, 1) - at(R, 1, 2)) * s;
        q[2] = (at(R, 0, 2) - at(R, 2, 0)) * s;
        q[3] = (at(R, 1, 0) - at(R, 0, 1)) * s;
        return;
    }
    // Negative trace: build from the largest diagonal element, whose
    // quaternion component is then far from zero and safe to divide by.
    enum { X, Y, Z } c;
    if (at(R, 1, 1) > at(R, 0, 0))
        c = (at(R, 2, 2) > at(R, 1, 1)) ? Z : Y;
    else
        c = (at(R, 2, 2) > at(R, 0, 0)) ? Z : X;
    dReal s;
    switch (c) {
    case X:
        s = std::sqrt((at(R, 0, 0) - (at(R, 1, 1) + at(R, 2, 2))) + 1);
        q[1] = dReal(0.5) * s;
        s = dReal(0.5) / s;
        q[2] = (at(R, 0, 1) + at(R, 1, 0)) * s;
        q[3] = (at(R, 2, 0) + at(R, 0, 2)) * s;
        q[0] = (at(R, 2, 1) - at(R, 1, 2)) * s;
        break;
    case Y:
        s = std::sqrt((at(R, 1, 1) - (at(R, 2, 2) + at(R, 0, 0))) + 1);
        q[2] = dReal(0.5) * s;
        s = dReal(0.5) / s;
        q[3] = (at(R, 1, 2) + at(R, 2, 1)) * s;
        q[1] = (at(R, 0, 1) + at(R, 1, 0)) * s;
        q[0] = (at(R, 0, 2) - at(R, 2, 0)) * s;
        break;
    case Z:
        s = std::sqrt((at(R, 2, 2) - (at(R, 0, 0) + at(R, 1, 1))) + 1);
        q[3] = dReal(0.5) * s;
        s = dReal(0.5) / s;
        q[1] = (at(R, 2, 0) + at(R, 0, 2)) * s;
        q[2] = (at(R, 1, 2) + at(R, 2, 1)) * s;
        q[0] = (at(R, 1, 0) - at(R, 0, 1)) * s;
        break;
    }
}

void dDQfromW(dReal dq[4], const dVector3 w, const dQuaternion q) {
    ZARVO_ARG(w && q && dq);
    // dq = 1/2 (0, w) * q, formed before it is stored so dq may be q.
    const dReal w0 = w[0], w1 = w[1], w2 = w[2];
    const dReal q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    dq[0] = dReal(0.5) * (-w0 * q1 - w1 * q2 - w2 * q3);
    dq[1] = dReal(0.5) * (w0 * q0 + w1 * q3 - w2 * q2);
    dq[2] = dReal(0.5) * (-w0 * q3 + w1 * q0 + w2 * q1);
    dq[3] = dReal(0.5) * (w0 * q2 - w1 * q1 + w2 * q0);
}
