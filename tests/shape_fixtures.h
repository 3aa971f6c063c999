// Geometry helpers shared by the shape tests and benchmarks: seeded random
// poses, and brute-force facts about boxes written independently of the
// library (corners, point distance, projected radii).
#pragma once

#include <cmath>
#include <random>
#include <zarvo/zarvo.h>

namespace fx {

struct Rng {
    std::mt19937_64 gen;
    explicit Rng(unsigned seed) : gen(seed) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }
    void vec(dReal* v, double a, double b) {
        for (int i = 0; i < 3; ++i)
            v[i] = uniform(a, b);
        v[3] = 0;
    }
    void unit(dReal* v) {
        double l;
        do {
            vec(v, -1, 1);
            l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        } while (l < 0.1 || l > 1);
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
    }
    // A uniformly random rotation, from a random unit quaternion.
    void rotation(dReal* R) {
        double q[4], l;
        do {
            for (double& x : q)
                x = uniform(-1, 1);
            l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        } while (l < 0.1 || l > 1);
        for (double& x : q)
            x /= l;
        fromQuat(R, q);
    }
    static void fromQuat(dReal* R, const double q[4]) {
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        // clang-format off
        R[0] = 1 - 2 * (y * y + z * z); R[1] = 2 * (x * y - w * z);     R[2] = 2 * (x * z + w * y);
        R[4] = 2 * (x * y + w * z);     R[5] = 1 - 2 * (x * x + z * z); R[6] = 2 * (y * z - w * x);
        R[8] = 2 * (x * z - w * y);     R[9] = 2 * (y * z + w * x);     R[10] = 1 - 2 * (x * x + y * y);
        // clang-format on
        R[3] = R[7] = R[11] = 0;
    }
};

inline void identity(dReal* R) {
    for (int i = 0; i < 12; ++i)
        R[i] = 0;
    R[0] = R[5] = R[10] = 1;
}

// Rotation by `angle` about the unit axis (x, y, z).
inline void axisAngle(dReal* R, double x, double y, double z, double angle) {
    const double l = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2) / l;
    const double q[4] = {std::cos(angle / 2), x * s, y * s, z * s};
    Rng::fromQuat(R, q);
}

// A = B * C for dMatrix3.
inline void mul(dReal* A, const dReal* B, const dReal* C) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            A[4 * i + j] = B[4 * i] * C[j] + B[4 * i + 1] * C[4 + j] + B[4 * i + 2] * C[8 + j];
        A[4 * i + 3] = 0;
    }
}

inline double dot(const dReal* a, const dReal* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double dist(const dReal* a, const dReal* b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}
inline void col(dReal* out, const dReal* R, int c) {
    out[0] = R[c];
    out[1] = R[4 + c];
    out[2] = R[8 + c];
    out[3] = 0;
}

struct Box {
    dVector3 pos;
    dMatrix3 R;
    dVector3 side;

    // Point in box coordinates.
    void local(const dReal* p, double q[3]) const {
        const double d[3] = {p[0] - pos[0], p[1] - pos[1], p[2] - pos[2]};
        for (int i = 0; i < 3; ++i)
            q[i] = d[0] * R[i] + d[1] * R[4 + i] + d[2] * R[8 + i];
    }
    // Distance from p to the solid box (0 inside).
    double distance(const dReal* p) const {
        double q[3], s = 0;
        local(p, q);
        for (int i = 0; i < 3; ++i) {
            const double e = std::fabs(q[i]) - side[i] / 2;
            if (e > 0) s += e * e;
        }
        return std::sqrt(s);
    }
    // Signed: positive inside (distance to the nearest face), negative outside.
    double depth(const dReal* p) const {
        const double d = distance(p);
        if (d > 0) return -d;
        double q[3], m = 1e300;
        local(p, q);
        for (int i = 0; i < 3; ++i)
            m = std::fmin(m, side[i] / 2 - std::fabs(q[i]));
        return m;
    }
    void corner(int k, dReal* out) const {
        for (int r = 0; r < 3; ++r) {
            out[r] = pos[r];
            for (int i = 0; i < 3; ++i) {
                const double s = ((k >> i) & 1) ? 0.5 : -0.5;
                out[r] += s * side[i] * R[4 * r + i];
            }
        }
        out[3] = 0;
    }
    // Half the extent of the box along the unit direction n.
    double radius(const dReal* n) const {
        double r = 0;
        for (int i = 0; i < 3; ++i) {
            dVector3 a;
            col(a, R, i);
            r += side[i] / 2 * std::fabs(dot(a, n));
        }
        return r;
    }
};

inline Box randomBox(Rng& rng, double spread, double minSide, double maxSide) {
    Box b;
    rng.vec(b.pos, -spread, spread);
    rng.rotation(b.R);
    rng.vec(b.side, minSide, maxSide);
    return b;
}

// The 15 candidate separating axes of two boxes in world coordinates (the
// face normals of each box and the cross products of their edges); parallel
// edge pairs give zero axes, which are left out. Returns the count.
inline int candidateAxes(const Box& a, const Box& b, dReal axes[15][4]) {
    int n = 0;
    dVector3 u[3], w[3];
    for (int i = 0; i < 3; ++i) {
        col(u[i], a.R, i);
        col(w[i], b.R, i);
    }
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k)
            axes[n][k] = u[i][k];
        ++n;
    }
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k)
            axes[n][k] = w[i][k];
        ++n;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            dReal c[4] = {u[i][1] * w[j][2] - u[i][2] * w[j][1],
                          u[i][2] * w[j][0] - u[i][0] * w[j][2],
                          u[i][0] * w[j][1] - u[i][1] * w[j][0], 0};
            const double l = std::sqrt(dot(c, c));
            if (l < 1e-9) continue;
            for (int k = 0; k < 3; ++k)
                axes[n][k] = c[k] / l;
            axes[n][3] = 0;
            ++n;
        }
    }
    return n;
}

// Overlap of the two boxes' projections on the unit axis n (negative when
// the axis separates them).
inline double overlapAlong(const Box& a, const Box& b, const dReal* n) {
    dVector3 p = {b.pos[0] - a.pos[0], b.pos[1] - a.pos[1], b.pos[2] - a.pos[2], 0};
    return a.radius(n) + b.radius(n) - std::fabs(dot(p, n));
}

} // namespace fx
