// The contact reduction of box-box: m of the clipped points, spread evenly
// in angle around their centroid.
#include <cmath>
#include <zarvo/collision.h>

#include "core/check.h"
#include "shapes/records.h"

namespace {

constexpr dReal kPi = dReal(3.141592653589793);
constexpr dReal kTwoPi = dReal(6.283185307179586);

// The distance of two angles of [-pi, pi] around the circle.
inline dReal angularDistance(dReal a, dReal b) {
    dReal d = std::fabs(a - b);
    if (d > kPi) d = kTwoPi - d;
    return d;
}

// atan2(y, x) within 1e-8, for finite non-zero x and y (false otherwise):
// atan of the ratio of the smaller to the larger coordinate, reduced by pi/6
// below tan(pi/12), where the series to the 11th power is off by at most
// 0.268^13 / 13 < 3e-9, then placed in its octant.
inline bool approximateAngle(dReal x, dReal y, dReal* angle) {
    if (!(std::isfinite(x) && std::isfinite(y) && x != 0 && y != 0)) return false;
    const dReal ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    dReal t = steep ? ax / ay : ay / ax;
    dReal base = 0;
    constexpr dReal kSqrt3 = dReal(1.7320508075688772);
    constexpr dReal kTanPiOver12 = dReal(0.2679491924311227);
    if (t > kTanPiOver12) {
        t = (t * kSqrt3 - 1) / (t + kSqrt3); // tan(atan(t) - pi/6)
        base = kPi / 6;
    }
    // t - t^3/3 + t^5/5 - ... - t^11/11, from the innermost term out.
    const dReal t2 = t * t;
    dReal series = dReal(-1.0 / 11);
    series = dReal(1.0 / 9) + t2 * series;
    series = dReal(-1.0 / 7) + t2 * series;
    series = dReal(1.0 / 5) + t2 * series;
    series = dReal(-1.0 / 3) + t2 * series;
    series = t * (1 + t2 * series);
    dReal a = base + series;
    if (steep) a = kPi / 2 - a;
    if (x < 0) a = kPi - a;
    *angle = y < 0 ? -a : a;
    return true;
}

// Room between approximate angular distances (off by at most twice the
// approximation's error, plus rounding) in which a choice may change.
constexpr dReal kAngleMargin = dReal(1e-6);

} // namespace

bool choosePointsAround(int n, const dReal p[], dReal cx, dReal cy, int m, int i0, int iret[]) {
    iret[0] = i0;
    // Every choice below compares angles of the points around the centroid.
    // The choices are those of exact angles (atan2), but most are clear from
    // a cheap approximation: the exact angle of a point is taken only when
    // its approximation comes within a margin of deciding a choice.
    dReal angle[8];
    bool exact[8];
    int avail[8];
    for (int i = 0; i < n; ++i) {
        exact[i] = i == i0 || !approximateAngle(p[2 * i] - cx, p[2 * i + 1] - cy, &angle[i]);
        if (exact[i]) angle[i] = std::atan2(p[2 * i + 1] - cy, p[2 * i] - cx);
        avail[i] = 1;
    }
    avail[i0] = 0;

    // For each further slot, the available point nearest in angle to an even
    // step around the circle from i0.
    for (int j = 1; j < m; ++j) {
        dReal target = j * (kTwoPi / m) + angle[i0];
        if (target > kPi) target -= kTwoPi;
        // The nearest point and the distance of the runner-up; a distance
        // that is not a number is neither, and never wins.
        dReal diff[8];
        dReal least = dInfinity, second = dInfinity;
        int chosen = i0;
        for (int i = 0; i < n; ++i) {
            if (!avail[i]) continue;
            const dReal d = diff[i] = angularDistance(angle[i], target);
            if (d < least) {
                second = least;
                least = d;
                chosen = i;
            } else if (d < second) {
                second = d;
            }
        }
        // A point beyond the margin of the nearest loses to it whatever the
        // exact angles. Unless the runner-up is beyond it too, the points
        // within it are decided by their exact angles, in index order, the
        // first of equals winning (and with no number at all, none is).
        if (!(second > least + kAngleMargin)) {
            dReal best = dReal(1e9);
            chosen = i0;
            for (int i = 0; i < n; ++i) {
                if (!avail[i] || diff[i] > least + kAngleMargin) continue;
                if (!exact[i]) {
                    angle[i] = std::atan2(p[2 * i + 1] - cy, p[2 * i] - cx);
                    exact[i] = true;
                }
                const dReal d = angularDistance(angle[i], target);
                if (d < best) {
                    best = d;
                    chosen = i;
                }
            }
        }
        if (chosen == i0) return false; // no point to be had (not-a-number angles)
        avail[chosen] = 0;
        iret[j] = chosen;
    }
    return true;
}

// Keeps m of the n polygon points, spread evenly in angle around the
// centroid starting from point i0, so that a reduced contact set still spans
// the contact patch.
void cullPoints(int n, const dReal p[], int m, int i0, int iret[]) {
    ZARVO_IASSERT(n >= 1 && n <= 8 && m >= 1 && m <= n && i0 >= 0 && i0 < n);
    iret[0] = i0;
    if (m == 1) return; // only the point we must keep: no angles needed
    dReal cx, cy;
    if (n == 1) {
        cx = p[0];
        cy = p[1];
    } else if (n == 2) {
        cx = dReal(0.5) * (p[0] + p[2]);
        cy = dReal(0.5) * (p[1] + p[3]);
    } else {
        // Area centroid of the closed polygon.
        dReal a = 0;
        cx = cy = 0;
        for (int i = 0; i < n - 1; ++i) {
            const dReal q = p[2 * i] * p[2 * i + 3] - p[2 * i + 2] * p[2 * i + 1];
            a += q;
            cx += q * (p[2 * i] + p[2 * i + 2]);
            cy += q * (p[2 * i + 1] + p[2 * i + 3]);
        }
        const dReal q = p[2 * n - 2] * p[1] - p[0] * p[2 * n - 1];
        // A polygon without area (its points on a line, as from a box with a
        // zero side) has no area centroid: use the mean of its points.
        dReal extent2 = 0;
        for (int i = 0; i < n; ++i) {
            const dReal r2 = p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1];
            if (r2 > extent2) extent2 = r2; // a NaN leaves it, as fmax would
        }
        if (std::fabs(a + q) > dReal(1e-12) * extent2) {
            a = 1 / (3 * (a + q));
            cx = a * (cx + q * (p[2 * n - 2] + p[0]));
            cy = a * (cy + q * (p[2 * n - 1] + p[1]));
        } else {
            cx = cy = 0;
            for (int i = 0; i < n; ++i) {
                cx += p[2 * i];
                cy += p[2 * i + 1];
            }
            cx /= n;
            cy /= n;
        }
    }
    const bool found = choosePointsAround(n, p, cx, cy, m, i0, iret);
    ZARVO_IASSERT_TEXT(found, "*iret != i0");
}
