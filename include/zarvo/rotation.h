/* Zarvo: rotation matrices and quaternions, their products and conversions.
 * A dMatrix3 maps body coordinates to world coordinates (world = R * body) and
 * has a spare fourth element per row; every builder here writes 0 into the
 * spares. Quaternions are (w, x, y, z). Nothing here allocates. */
#ifndef ZARVO_ROTATION_H
#define ZARVO_ROTATION_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Makes the rows of m orthonormal in place (Gram-Schmidt, row 2 = row 0 x row 1). */
ZARVO_API void dOrthogonalizeR(dMatrix3 m);

/* R = identity. */
ZARVO_API void dRSetIdentity(dMatrix3 R);

/* Rotation of angle radians about (ax, ay, az), any non-zero length; a zero
 * axis gives the identity. */
ZARVO_API void dRFromAxisAndAngle(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal angle);

/* Rotation from the Euler angles phi, theta, psi (radians). */
ZARVO_API void dRFromEulerAngles(dMatrix3 R, dReal phi, dReal theta, dReal psi);

/* Rotation whose first column is a normalized, second column b made
 * orthogonal to a and normalized, third column their cross product. A zero a,
 * or b parallel to a, is reported as a message and leaves R unchanged. */
ZARVO_API void dRFrom2Axes(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal bx, dReal by, dReal bz);

/* Rotation whose third column is the normalized axis (which must not be zero). */
ZARVO_API void dRFromZAxis(dMatrix3 R, dReal ax, dReal ay, dReal az);

/* q = (1, 0, 0, 0). */
ZARVO_API void dQSetIdentity(dQuaternion q);

/* Unit quaternion of a rotation of angle radians about (ax, ay, az); a zero
 * axis gives the identity. */
ZARVO_API void dQFromAxisAndAngle(dQuaternion q, dReal ax, dReal ay, dReal az, dReal angle);

/* Hamilton products; qa must be a different array from qb and qc.
 * 0: qa = qb * qc, 1: qa = conj(qb) * qc, 2: qa = qb * conj(qc),
 * 3: qa = conj(qb) * conj(qc). */
ZARVO_API void dQMultiply0(dQuaternion qa, const dQuaternion qb, const dQuaternion qc);
ZARVO_API void dQMultiply1(dQuaternion qa, const dQuaternion qb, const dQuaternion qc);
ZARVO_API void dQMultiply2(dQuaternion qa, const dQuaternion qb, const dQuaternion qc);
ZARVO_API void dQMultiply3(dQuaternion qa, const dQuaternion qb, const dQuaternion qc);

/* Rotation matrix of a unit quaternion (q is not normalized first). */
ZARVO_API void dRfromQ(dMatrix3 R, const dQuaternion q);

/* Unit quaternion of a rotation matrix. */
ZARVO_API void dQfromR(dQuaternion q, const dMatrix3 R);

/* Time derivative of q under the angular velocity w: dq = 1/2 (0, w) * q. */
ZARVO_API void dDQfromW(dReal dq[4], const dVector3 w, const dQuaternion q);

ZARVO_END_C

#endif
