// Helpers for the dense algebra and LCP tests: padded matrices with a plain
// row-major reference layout, random symmetric positive definite matrices,
// and a runner that executes a function on a thread with a fixed 8 MiB stack.
#pragma once

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <zarvo/common.h>

namespace zt {

inline int pad(int m) {
    return m > 1 ? ((m - 1) | 3) + 1 : m;
}

const dReal kNaN = std::numeric_limits<dReal>::quiet_NaN();

// An n x m matrix stored with an explicit row stride; the spare columns of
// each row are filled with NaN so that a kernel reading them shows up.
struct Mat {
    int n = 0, m = 0, skip = 0;
    std::vector<dReal> v;
    Mat() = default;
    Mat(int rows, int cols, int stride = -1)
        : n(rows), m(cols), skip(stride < 0 ? pad(cols) : stride),
          v(static_cast<size_t>(rows) * skip + 1, kNaN) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j)
                (*this)(i, j) = 0;
    }
    dReal& operator()(int i, int j) { return v[static_cast<size_t>(i) * skip + j]; }
    dReal operator()(int i, int j) const { return v[static_cast<size_t>(i) * skip + j]; }
    dReal* data() { return v.data(); }
    const dReal* data() const { return v.data(); }
};

inline Mat randomMat(std::mt19937& rng, int n, int m, int stride = -1) {
    std::uniform_real_distribution<dReal> u(-1, 1);
    Mat a(n, m, stride);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            a(i, j) = u(rng);
    return a;
}

// M = G * G^T + n * shift * I: symmetric positive definite and reasonably
// conditioned for the shifts used in the tests.
inline Mat randomSPD(std::mt19937& rng, int n, int stride = -1, dReal shift = 0.5) {
    const Mat g = randomMat(rng, n, n);
    Mat a(n, n, stride);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            dReal s = 0;
            for (int k = 0; k < n; ++k)
                s += g(i, k) * g(j, k);
            a(i, j) = s + (i == j ? shift * n : 0);
        }
    return a;
}

// Naive LDL^T (unit L, D itself, not its reciprocal) of a full symmetric
// matrix given as a function of (i, j).
struct NaiveLDLT {
    std::vector<std::vector<dReal>> L;
    std::vector<dReal> D;
};

inline NaiveLDLT naiveLDLT(int n, const std::function<dReal(int, int)>& M) {
    NaiveLDLT f;
    f.L.assign(n, std::vector<dReal>(n, 0));
    f.D.assign(n, 0);
    for (int j = 0; j < n; ++j) {
        dReal s = M(j, j);
        for (int k = 0; k < j; ++k)
            s -= f.L[j][k] * f.L[j][k] * f.D[k];
        f.D[j] = s;
        f.L[j][j] = 1;
        for (int i = j + 1; i < n; ++i) {
            dReal t = M(i, j);
            for (int k = 0; k < j; ++k)
                t -= f.L[i][k] * f.L[j][k] * f.D[k];
            f.L[i][j] = t / s;
        }
    }
    return f;
}

inline dReal maxAbs(const std::vector<dReal>& a) {
    dReal m = 0;
    for (dReal x : a)
        m = std::max(m, std::fabs(x));
    return m;
}

// Runs fn on a new thread whose stack is exactly 8 MiB (the usual default),
// so a kernel whose stack use grows with the problem overflows it.
inline void runWithStack8MiB(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t th;
    auto tramp = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    std::function<void()> job = fn;
    pthread_create(&th, &attr, tramp, &job);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace zt
