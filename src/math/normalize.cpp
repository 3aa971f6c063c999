// Normalization of 3- and 4-vectors and the plane space of a unit normal.
#include <cfloat>
#include <cmath>
#include <zarvo/error.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "math/vecmath.h"

namespace {

// Scales by the largest absolute component before taking the length, so the
// squares neither underflow for tiny vectors nor overflow for huge ones.
int safeNormalize3(dReal* a) {
    const dReal aa0 = std::fabs(a[0]), aa1 = std::fabs(a[1]), aa2 = std::fabs(a[2]);
    int idx;
    if (aa1 > aa0)
        idx = (aa2 > aa1) ? 2 : 1;
    else
        idx = (aa2 > aa0) ? 2 : 0;
    const dReal big = (idx == 0) ? aa0 : (idx == 1) ? aa1 : aa2;
    // Not greater than zero: the zero vector (or a NaN component).
    if (!(big > 0)) {
        a[0] = 1;
        a[1] = 0;
        a[2] = 0;
        return 0;
    }
    a[0] /= big;
    a[1] /= big;
    a[2] /= big;
    const dReal k = 1 / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    a[0] *= k;
    a[1] *= k;
    a[2] *= k;
    return 1;
}

int safeNormalize4(dReal* a) {
    dReal l = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
    if (!(l > 0 && l <= DBL_MAX)) {
        // The squares overflowed (or all underflowed): scaled by the
        // largest component first, a finite non-zero vector still has a
        // direction. Zero and NaN still fail below.
        const dReal big = std::fmax(std::fmax(std::fabs(a[0]), std::fabs(a[1])),
                                    std::fmax(std::fabs(a[2]), std::fabs(a[3])));
        if (big > 0 && big <= DBL_MAX) {
            for (int i = 0; i < 4; ++i) a[i] /= big;
            l = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
        }
    }
    if (l > 0 && l <= DBL_MAX) {
        const dReal k = 1 / std::sqrt(l);
        a[0] *= k;
        a[1] *= k;
        a[2] *= k;
        a[3] *= k;
        return 1;
    }
    a[0] = 1;
    a[1] = 0;
    a[2] = 0;
    a[3] = 0;
    return 0;
}

// A zero vector handed to an asserting normalization is an internal error of
// the caller; the report names the normalization and the maths header.
[[noreturn]] void normalizationFailed(const char* fname) {
    dDebug(d_ERR_IASSERT, "assertion \"bNormalizationResult\" failed in %s() [%s]", fname,
           "zmath.h");
}

} // namespace

int dSafeNormalize3(dVector3 a) {
    ZARVO_ARG(a);
    return safeNormalize3(a);
}

int _dSafeNormalize3(dVector3 a) {
    ZARVO_ARG(a);
    return safeNormalize3(a);
}

int dSafeNormalize4(dVector4 a) {
    ZARVO_ARG(a);
    return safeNormalize4(a);
}

int _dSafeNormalize4(dVector4 a) {
    ZARVO_ARG(a);
    return safeNormalize4(a);
}

void dNormalize3(dVector3 a) {
    ZARVO_ARG(a);
    if (!safeNormalize3(a)) normalizationFailed("_dNormalize3");
}

void dNormalize4(dVector4 a) {
    ZARVO_ARG(a);
    if (!safeNormalize4(a)) normalizationFailed("_dNormalize4");
}

void dPlaneSpace(const dVector3 n, dVector3 p, dVector3 q) {
    ZARVO_ARG(n && p && q);
    zarvo::planeSpace(n, p, q);
}
