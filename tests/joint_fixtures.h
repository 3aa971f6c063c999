// Shared helpers of the joint tests: a small vector type of their own (so
// the oracles do not lean on the library's vector code), rigid motions of
// bodies, and the table form of the joints' misuse checks.
//
// Everything is inline so that a test that uses only part of it compiles
// without unused-function warnings.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace {

const dReal kPi = 3.141592653589793;

// ---- small vector helpers, independent of the library's own ----

struct V3 {
    dReal x, y, z;
};
inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator-(V3 a) {
    return {-a.x, -a.y, -a.z};
}
inline V3 operator*(dReal s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline dReal dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline dReal norm(V3 a) {
    return std::sqrt(dot(a, a));
}
inline V3 unit(V3 a) {
    return (1 / norm(a)) * a;
}
inline V3 v3(const dReal* p) {
    return {p[0], p[1], p[2]};
}

// Rodrigues' rotation of v by angle about the unit axis u.
inline V3 rotate(V3 v, V3 u, dReal angle) {
    const dReal c = std::cos(angle), s = std::sin(angle);
    return c * v + s * cross(u, v) + ((1 - c) * dot(u, v)) * u;
}

#define EXPECT_V3_NEAR(a, b, tol)                                                                  \
    do {                                                                                           \
        const V3 a_ = (a), b_ = (b);                                                               \
        EXPECT_NEAR(a_.x, b_.x, tol);                                                              \
        EXPECT_NEAR(a_.y, b_.y, tol);                                                              \
        EXPECT_NEAR(a_.z, b_.z, tol);                                                              \
    } while (0)

// Wraps an angle into [-pi, pi).
inline dReal wrap(dReal a) {
    while (a >= kPi)
        a -= 2 * kPi;
    while (a < -kPi)
        a += 2 * kPi;
    return a;
}

// Difference of two angles taken the short way round.
inline dReal angleDiff(dReal a, dReal b) {
    return wrap(a - b);
}

// ---- bodies in motion ----

inline void setPose(dBodyID b, V3 p, V3 axis, dReal angle) {
    dQuaternion q;
    dQFromAxisAndAngle(q, axis.x, axis.y, axis.z, angle);
    dBodySetQuaternion(b, q);
    dBodySetPosition(b, p.x, p.y, p.z);
}

// Rigid rotation of a body's pose by angle about the world line through
// point along the unit axis u.
inline void rotateAbout(dBodyID b, V3 u, dReal angle, V3 point) {
    dQuaternion qr, q;
    dQFromAxisAndAngle(qr, u.x, u.y, u.z, angle);
    dQMultiply0(q, qr, dBodyGetQuaternion(b));
    const V3 p = point + rotate(v3(dBodyGetPosition(b)) - point, u, angle);
    dBodySetQuaternion(b, q);
    dBodySetPosition(b, p.x, p.y, p.z);
}

inline void translate(dBodyID b, V3 d) {
    const V3 p = v3(dBodyGetPosition(b)) + d;
    dBodySetPosition(b, p.x, p.y, p.z);
}

inline void setVel(dBodyID b, V3 v, V3 w) {
    dBodySetLinearVel(b, v.x, v.y, v.z);
    dBodySetAngularVel(b, w.x, w.y, w.z);
}

inline V3 getVec(void (*fn)(dJointID, dVector3), dJointID j) {
    dVector3 r = {0, 0, 0, 0};
    fn(j, r);
    return v3(r);
}

// ---- misuse tables ----

// One public joint function, the joint type it accepts, and how a null
// joint is refused.
struct CallCase {
    const char* fn;
    dJointType type;     // the type the function accepts
    bool badArgsForNull; // "Bad argument(s)" instead of "bad joint argument"
    void (*call)(dJointID);
};

// clang-format off
#define JCALL(fn, type, bad, args) {#fn, type, bad, [](dJointID j) { (void)fn args; }}
#define JGET(fn, type) {#fn, type, false, [](dJointID j) { dVector3 r; fn(j, r); }}
// clang-format on

} // namespace
