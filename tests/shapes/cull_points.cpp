// The box-box contact reduction's choice of points around the centroid,
// held against the rule it implements, with the exact angle (atan2) of every
// point, over random polygons and over the symmetric and nearly tied ones
// where a choice turns on the last bits of the angles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "shapes/records.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The rule: iret[0] = i0; for each further slot j the remaining point
// nearest in angle around (cx, cy) to angle(i0) + j 2 pi / m, the first of
// equals winning.
std::vector<int> byExactAngles(const std::vector<double>& p, double cx, double cy, int m, int i0) {
    const int n = int(p.size() / 2);
    std::vector<double> angle(static_cast<size_t>(n));
    std::vector<bool> avail(static_cast<size_t>(n), true);
    for (int i = 0; i < n; ++i)
        angle[size_t(i)] = std::atan2(p[size_t(2 * i + 1)] - cy, p[size_t(2 * i)] - cx);
    avail[size_t(i0)] = false;
    std::vector<int> out{i0};
    for (int j = 1; j < m; ++j) {
        double target = j * (kTwoPi / m) + angle[size_t(i0)];
        if (target > kPi) target -= kTwoPi;
        double best = 1e9;
        int chosen = i0;
        for (int i = 0; i < n; ++i) {
            if (!avail[size_t(i)]) continue;
            double diff = std::fabs(angle[size_t(i)] - target);
            if (diff > kPi) diff = kTwoPi - diff;
            if (diff < best) {
                best = diff;
                chosen = i;
            }
        }
        if (chosen == i0) break; // nothing to choose: the list ends short
        avail[size_t(chosen)] = false;
        out.push_back(chosen);
    }
    return out;
}

// The choices made, up to the first slot left unfilled.
std::vector<int> chosen(const std::vector<double>& p, double cx, double cy, int m, int i0) {
    int iret[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const bool full = choosePointsAround(int(p.size() / 2), p.data(), cx, cy, m, i0, iret);
    std::vector<int> out(iret, iret + m);
    while (!out.empty() && out.back() == -1)
        out.pop_back();
    EXPECT_EQ(full, int(out.size()) == m);
    return out;
}

// Every room and every first point of one polygon.
int compareAll(const std::vector<double>& p, double cx, double cy) {
    const int n = int(p.size() / 2);
    int checked = 0;
    for (int m = 2; m <= n; ++m)
        for (int i0 = 0; i0 < n; ++i0) {
            EXPECT_EQ(chosen(p, cx, cy, m, i0), byExactAngles(p, cx, cy, m, i0))
                << "n " << n << " m " << m << " i0 " << i0 << " centre " << cx << ", " << cy;
            ++checked;
        }
    return checked;
}

} // namespace

TEST(CullPoints, RandomPolygonsChooseAsExactAnglesDo) {
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 3000; ++k) {
        const int n = 2 + int(rng() % 7);
        const double scale = std::pow(10.0, 6 * u(rng) - 3);
        const double ox = scale * (u(rng) - 0.5) * 10, oy = scale * (u(rng) - 0.5) * 10;
        std::vector<double> p;
        double a = kTwoPi * u(rng);
        for (int i = 0; i < n; ++i) {
            a += kTwoPi / n * (0.5 + u(rng));
            const double r = scale * (0.2 + u(rng));
            p.push_back(ox + r * std::cos(a));
            p.push_back(oy + r * std::sin(a));
        }
        compareAll(p, ox + scale * 0.1 * (u(rng) - 0.5), oy + scale * 0.1 * (u(rng) - 0.5));
    }
}

// Points placed symmetrically give exactly equal angular distances, which
// the first of equals decides; points on the axes through the centre and
// points at the centre take angles that need no approximation.
TEST(CullPoints, SymmetricPolygonsKeepTheFirstOfEquals) {
    int checked = 0;
    for (int n = 2; n <= 8; ++n)
        for (double turn : {0.0, kPi / 4, kPi / n, 0.3}) {
            std::vector<double> p;
            for (int i = 0; i < n; ++i) {
                p.push_back(std::cos(turn + kTwoPi * i / n));
                p.push_back(std::sin(turn + kTwoPi * i / n));
            }
            checked += compareAll(p, 0, 0);
        }
    // A square's corners and its edge midpoints, as two equal boxes turned by
    // 45 degrees clip to, on a grid of halves.
    const std::vector<double> octagon = {0.5,  0, 0.5,  0.5,  0, 0.5,  -0.5, 0.5,
                                         -0.5, 0, -0.5, -0.5, 0, -0.5, 0.5,  -0.5};
    checked += compareAll(octagon, 0, 0);
    checked += compareAll(octagon, 0.5, 0); // centre on a point: its angle is atan2(0, 0)
    checked += compareAll(octagon, 0.25, 0.25);
    // Repeated points.
    checked += compareAll({1, 1, 1, 1, -1, 1, -1, -1, 1, -1}, 0, 0);
    EXPECT_GT(checked, 300);
}

// A pair of points on either side of the angle sought, at distances that
// differ by less than, about, and more than any approximation could tell.
TEST(CullPoints, NearTiesAreDecidedByTheExactAngles) {
    for (double gap : {0.0, 1e-15, 1e-12, 1e-9, 3e-7, 1e-6, 3e-6, 1e-4})
        for (double offset : {0.0, 1e-13, 2e-8, 7e-7}) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << " offset " << offset);
            // Point 0 at angle 0; with m = 4 the angles sought are multiples
            // of pi / 2, with two candidates close around each.
            std::vector<double> p = {1, 0};
            for (double c : {kPi / 2, kPi, -kPi / 2}) {
                for (double d : {-(offset + gap), offset}) {
                    p.push_back(0.7 * std::cos(c + d));
                    p.push_back(0.7 * std::sin(c + d));
                }
            }
            p.push_back(0); // and one at the centre itself
            p.push_back(0);
            for (int m = 2; m <= 8; ++m)
                EXPECT_EQ(chosen(p, 0, 0, m, 0), byExactAngles(p, 0, 0, m, 0)) << "m " << m;
        }
}

// A point without an angle never wins a slot; where it is all that is left,
// the slot stays empty (which the reduction reports as a broken invariant).
TEST(CullPoints, PointsWithoutAnAngleAreNeverChosen) {
    const double nan = std::nan("");
    const std::vector<double> p = {1, 0, nan, 0, 0, 1, -1, 0};
    for (int m = 2; m <= 4; ++m)
        for (int i0 : {0, 2, 3}) {
            const std::vector<int> got = chosen(p, 0, 0, m, i0);
            EXPECT_EQ(got, byExactAngles(p, 0, 0, m, i0)) << "m " << m << " i0 " << i0;
            for (int i : got)
                EXPECT_NE(i, 1);
        }
}
