// Mass records: the primitive shapes, explicit parameters, and the
// transformations (rescale, translate, rotate, add). Every operation that
// produces a record ends with dMassCheck, whose messages tell the caller the
// parameters are physically impossible; the record is still set as computed.
#include <zarvo/mass.h>
#include <zarvo/matrix.h>

#include "core/check.h"
#include "math/vecmath.h"

namespace {

const dReal kPi = 3.14159265358979323846;
// (4/3) * pi, the volume of the unit sphere.
const dReal kUnitSphereVolume = 4.1887902047863905;
const dReal kTwelfth = 0.08333333333333333;

// The inertia tensor is symmetric; rounding in the transformations can make
// the two triangles drift apart, so the lower one is rebuilt from the upper.
void symmetrize(dReal* I) {
    I[4] = I[1];
    I[8] = I[2];
    I[9] = I[6];
}

} // namespace

int dMassCheck(const dMass* m) {
    ZARVO_ARG(m);
    if (m->mass <= 0) {
        ZARVO_WARN("mass must be > 0");
        return 0;
    }
    if (!dIsPositiveDefinite(m->I, 3)) {
        ZARVO_WARN("inertia must be positive definite");
        return 0;
    }
    // The inertia about the centre of mass, I + mass * C^2 (C = the
    // cross-product matrix of c), must be positive definite as well.
    dMatrix3 chat, I2;
    zarvo::crossMatrix3(chat, m->c);
    zarvo::mulMat3(I2, chat, chat);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            I2[4 * r + c] = m->I[4 * r + c] + m->mass * I2[4 * r + c];
    if (!dIsPositiveDefinite(I2, 3)) {
        ZARVO_WARN("center of mass inconsistent with mass parameters");
        return 0;
    }
    return 1;
}

void dMassSetZero(dMass* m) {
    ZARVO_ARG(m);
    m->mass = 0;
    for (int i = 0; i < 4; ++i)
        m->c[i] = 0;
    for (int i = 0; i < 12; ++i)
        m->I[i] = 0;
}

void dMassSetParameters(dMass* m, dReal themass, dReal cgx, dReal cgy, dReal cgz, dReal I11,
                        dReal I22, dReal I33, dReal I12, dReal I13, dReal I23) {
    ZARVO_ARG(m);
    dMassSetZero(m);
    m->mass = themass;
    m->c[0] = cgx;
    m->c[1] = cgy;
    m->c[2] = cgz;
    m->I[0] = I11;
    m->I[5] = I22;
    m->I[10] = I33;
    m->I[1] = m->I[4] = I12;
    m->I[2] = m->I[8] = I13;
    m->I[6] = m->I[9] = I23;
    dMassCheck(m);
}

void dMassSetSphere(dMass* m, dReal density, dReal radius) {
    ZARVO_ARG(m);
    dMassSetSphereTotal(m, kUnitSphereVolume * radius * radius * radius * density, radius);
}

void dMassSetSphereTotal(dMass* m, dReal total_mass, dReal radius) {
    ZARVO_ARG(m);
    dMassSetZero(m);
    m->mass = total_mass;
    const dReal II = dReal(0.4) * total_mass * radius * radius;
    m->I[0] = m->I[5] = m->I[10] = II;
    dMassCheck(m);
}

void dMassSetCapsule(dMass* m, dReal density, int direction, dReal radius, dReal length) {
    ZARVO_ARG(m);
    ZARVO_UASSERT(direction >= 1 && direction <= 3, "bad direction number");
    dMassSetZero(m);
    const dReal r2 = radius * radius;
    const dReal M1 = kPi * r2 * length * density;               // cylinder
    const dReal M2 = kUnitSphereVolume * r2 * radius * density; // both caps
    m->mass = M1 + M2;
    // Transverse: the cylinder about its centre plus the two hemispheres
    // carried out to the ends by the parallel-axis rule.
    const dReal Ia =
        M1 * (dReal(0.25) * r2 + length * length * kTwelfth) +
        M2 * (dReal(0.4) * r2 + dReal(0.375) * radius * length + dReal(0.25) * length * length);
    m->I[0] = m->I[5] = m->I[10] = Ia;
    const dReal Ib = (dReal(0.5) * M1 + dReal(0.4) * M2) * r2;
    m->I[(direction - 1) * 5] = Ib;
    dMassCheck(m);
}

void dMassSetCapsuleTotal(dMass* m, dReal total_mass, int direction, dReal radius, dReal length) {
    ZARVO_ARG(m);
    dMassSetCapsule(m, 1.0, direction, radius, length);
    dMassAdjust(m, total_mass);
}

void dMassSetCappedCylinder(dMass* m, dReal density, int direction, dReal radius, dReal length) {
    ZARVO_ARG(m);
    dMassSetCapsule(m, density, direction, radius, length);
}

void dMassSetCappedCylinderTotal(dMass* m, dReal total_mass, int direction, dReal radius,
                                 dReal length) {
    ZARVO_ARG(m);
    dMassSetCapsuleTotal(m, total_mass, direction, radius, length);
}

void dMassSetCylinder(dMass* m, dReal density, int direction, dReal radius, dReal length) {
    ZARVO_ARG(m);
    dMassSetCylinderTotal(m, kPi * radius * radius * length * density, direction, radius, length);
}

void dMassSetCylinderTotal(dMass* m, dReal total_mass, int direction, dReal radius, dReal length) {
    ZARVO_ARG(m);
    ZARVO_UASSERT(direction >= 1 && direction <= 3, "bad direction number");
    dMassSetZero(m);
    const dReal r2 = radius * radius;
    m->mass = total_mass;
    const dReal I = total_mass * (dReal(0.25) * r2 + length * length * kTwelfth);
    m->I[0] = m->I[5] = m->I[10] = I;
    m->I[(direction - 1) * 5] = total_mass * dReal(0.5) * r2;
    dMassCheck(m);
}

void dMassSetBox(dMass* m, dReal density, dReal lx, dReal ly, dReal lz) {
    ZARVO_ARG(m);
    dMassSetBoxTotal(m, lx * ly * lz * density, lx, ly, lz);
}

void dMassSetBoxTotal(dMass* m, dReal total_mass, dReal lx, dReal ly, dReal lz) {
    ZARVO_ARG(m);
    dMassSetZero(m);
    m->mass = total_mass;
    m->I[0] = total_mass / 12 * (ly * ly + lz * lz);
    m->I[5] = total_mass / 12 * (lx * lx + lz * lz);
    m->I[10] = total_mass / 12 * (lx * lx + ly * ly);
    dMassCheck(m);
}

void dMassAdjust(dMass* m, dReal newmass) {
    ZARVO_ARG(m);
    const dReal scale = newmass / m->mass;
    m->mass = newmass;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m->I[4 * r + c] *= scale;
    dMassCheck(m);
}

// Parallel-axis rule. A point mass at offset c contributes -mass * [c]x^2 to
// the inertia about the reference point, so the inertia is first brought to
// the centre of mass (+ mass * [c_old]x^2) and then out to the new offset
// (- mass * [c_new]x^2).
void dMassTranslate(dMass* m, dReal x, dReal y, dReal z) {
    ZARVO_ARG(m);
    dMatrix3 ahat, chat, t1, t2;
    dVector3 a;
    a[0] = m->c[0] + x;
    a[1] = m->c[1] + y;
    a[2] = m->c[2] + z;
    a[3] = 0;
    zarvo::crossMatrix3(ahat, m->c);
    zarvo::mulMat3(t1, ahat, ahat);
    zarvo::crossMatrix3(chat, a);
    zarvo::mulMat3(t2, chat, chat);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m->I[4 * r + c] += m->mass * (t1[4 * r + c] - t2[4 * r + c]);
    symmetrize(m->I);
    m->c[0] = a[0];
    m->c[1] = a[1];
    m->c[2] = a[2];
    dMassCheck(m);
}

void dMassRotate(dMass* m, const dMatrix3 R) {
    ZARVO_ARG(m && R);
    dMatrix3 t1, t2;
    zarvo::mulMat3T(t1, m->I, R); // I * R^T
    zarvo::mulMat3(t2, R, t1);    // R * I * R^T
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m->I[4 * r + c] = t2[4 * r + c];
    symmetrize(m->I);
    dVector3 c;
    zarvo::mulMatVec3(c, R, m->c);
    m->c[0] = c[0];
    m->c[1] = c[1];
    m->c[2] = c[2];
    dMassCheck(m);
}

void dMassAdd(dMass* a, const dMass* b) {
    ZARVO_ARG(a && b);
    const dReal k = 1 / (a->mass + b->mass);
    for (int i = 0; i < 3; ++i)
        a->c[i] = k * (a->c[i] * a->mass + b->c[i] * b->mass);
    a->mass += b->mass;
    for (int i = 0; i < 12; ++i)
        a->I[i] += b->I[i];
}
