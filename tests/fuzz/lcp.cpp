// dSolveLCP on valid problems, checked by the conditions that define its
// answer.
//
// Input, in order:
//   n          integer in [1, 24]: the problem size
//   nub        integer in [0, n]: leading unbounded variables
//   k          integer in [1, n]: columns of B
//   scale      real e in [-3, 3]: A and b are scaled by 10^e
//   shift      real in [0.05, 2]
//   B          n * k reals in [-1, 1]; A = 10^e (B Bt + shift I), symmetric
//              positive definite with a bounded condition number
//   per row i: b[i] real in [-10, 10] (times 10^e); then for i >= nub a
//              bound kind, one byte mod 6: 0 lo = 0, hi = inf; 1 both
//              infinite; 2 lo = -real [0, 10], hi = real [0, 10]; 3 lo =
//              hi = 0; 4 lo = -inf, hi = real [0, 10]; 5 friction: hi =
//              real [0, 2] (a coefficient), findex = integer [0, n-1] (a
//              row that is itself no friction row and not i, else the row
//              falls back to kind 0)
//   findex     flag: pass the friction indices (without it friction rows
//              are kind 0 rows)
// Every call must give finite x and w with A x = b + w to within a
// tolerance relative to the row's scale, and, unless the solver reported
// that it gave up, x within its bounds and w of the sign its bound allows
// (w = 0 strictly inside); a friction row, whose bounds the solver derives,
// has w of the sign opposite to x's where w is not zero.
#include <cmath>

#include "io.h"

namespace {

const double kInf = INFINITY;

struct Row {
    double b = 0;
    int kind = 0;
    double lo = 0, hi = 0, mu = 0;
    int ref = 0;
};

struct LcpDesc {
    int n = 1, nub = 0, k = 1;
    double scale = 0, shift = 1;
    std::vector<double> B;
    std::vector<Row> rows;
    bool findex = true;
};

template <class IO> void describe(IO& io, LcpDesc& d) {
    io.range(d.n, 1, 24);
    io.range(d.nub, 0, d.n);
    io.range(d.k, 1, d.n);
    io.real(d.scale, -3, 3);
    io.real(d.shift, 0.05, 2);
    d.B.resize((size_t)d.n * d.k);
    for (double& x : d.B)
        io.real(x, -1, 1);
    d.rows.resize(d.n);
    for (int i = 0; i < d.n; ++i) {
        Row& r = d.rows[i];
        io.real(r.b, -10, 10);
        if (i < d.nub) continue;
        io.pick(r.kind, 6);
        if (r.kind == 2) {
            io.real(r.lo, 0, 10);
            io.real(r.hi, 0, 10);
        }
        if (r.kind == 4) io.real(r.hi, 0, 10);
        if (r.kind == 5) {
            io.real(r.mu, 0, 2);
            io.range(r.ref, 0, d.n - 1);
        }
    }
    io.flag(d.findex);
}

void fail(const LcpDesc& d, const char* what, int i, double a, double b) {
    fz::fail("dSolveLCP(n %d, nub %d, scale 1e%g): %s at row %d (%g, %g)", d.n, d.nub, d.scale, what, i, a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::setUp();
    fz::In in(data, size);
    LcpDesc d;
    describe(in, d);
    const int n = d.n;
    const int nskip = n > 1 ? (n + 3) / 4 * 4 : n;
    const double s = std::pow(10.0, d.scale);

    std::vector<double> A0((size_t)n * nskip, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0;
            for (int c = 0; c < d.k; ++c)
                v += d.B[(size_t)i * d.k + c] * d.B[(size_t)j * d.k + c];
            if (i == j) v += d.shift;
            A0[(size_t)i * nskip + j] = s * v;
        }
    // The rows' bounds and friction indices; friction rows must refer to a
    // row that is no friction row.
    std::vector<double> b0(n), lo0(n), hi0(n);
    std::vector<int> findex(n, -1);
    for (int i = 0; i < n; ++i) {
        const Row& r = d.rows[i];
        b0[i] = s * r.b;
        int kind = i < d.nub ? 1 : r.kind;
        if (kind == 5 && (!d.findex || r.ref == i || d.rows[r.ref].kind == 5 || r.ref < 0)) kind = 0;
        switch (kind) {
        case 0: lo0[i] = 0, hi0[i] = kInf; break;
        case 1: lo0[i] = -kInf, hi0[i] = kInf; break;
        case 2: lo0[i] = -r.lo, hi0[i] = r.hi; break;
        case 3: lo0[i] = 0, hi0[i] = 0; break;
        case 4: lo0[i] = -kInf, hi0[i] = r.hi; break;
        case 5:
            lo0[i] = -r.mu, hi0[i] = r.mu;
            findex[i] = r.ref;
            break;
        }
    }
    // A friction row's reference must not itself be a friction row after
    // the fallbacks above.
    for (int i = 0; i < n; ++i)
        if (findex[i] >= 0 && findex[findex[i]] >= 0) {
            findex[i] = -1;
            lo0[i] = 0, hi0[i] = kInf;
        }
    bool anyFriction = false;
    for (int f : findex)
        anyFriction |= f >= 0;

    std::vector<double> A = A0, b = b0, lo = lo0, hi = hi0, x(n, 0.0), w(n, 0.0);
    std::vector<int> fi = findex;
    const int before = fz::messageCount();
    dSolveLCP(n, A.data(), x.data(), b.data(), w.data(), d.nub, lo.data(), hi.data(),
              anyFriction ? fi.data() : nullptr);
    const bool gaveUp = fz::messageCount() != before;

    double xmax = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(w[i])) fail(d, "x or w not finite", i, x[i], w[i]);
        xmax = std::fmax(xmax, std::fabs(x[i]));
    }
    if (gaveUp) return 0;
    // The tolerances: the solver's rounding grows with the condition number
    // (at most about n * k / shift here) and with the size of the terms.
    const double cond = (n * d.k + d.shift) / d.shift;
    const double rel = 1e-12 * cond * n;
    const double xtol = 1e-9 + rel * (1 + xmax);
    for (int i = 0; i < n; ++i) {
        double ax = 0, terms = std::fabs(b0[i]) + std::fabs(w[i]);
        for (int j = 0; j < n; ++j) {
            const double a = A0[(size_t)i * nskip + j];
            ax += a * x[j];
            terms += std::fabs(a * x[j]);
        }
        const double wtol = 1e-9 * s + rel * terms;
        const double r = ax - b0[i] - w[i];
        if (std::fabs(r) > wtol) fail(d, "A x - b - w not zero", i, r, wtol);
        if (findex[i] >= 0) {
            if (w[i] > wtol && x[i] > xtol) fail(d, "friction row pushed and moving the same way", i, x[i], w[i]);
            if (w[i] < -wtol && x[i] < -xtol) fail(d, "friction row pushed and moving the same way", i, x[i], w[i]);
            continue;
        }
        if (x[i] < lo0[i] - xtol || x[i] > hi0[i] + xtol) fail(d, "x outside its bounds", i, x[i], lo0[i]);
        const bool atLo = std::isfinite(lo0[i]) && x[i] <= lo0[i] + xtol;
        const bool atHi = std::isfinite(hi0[i]) && x[i] >= hi0[i] - xtol;
        if (!atLo && !atHi && std::fabs(w[i]) > wtol) fail(d, "w not zero strictly inside the bounds", i, x[i], w[i]);
        if (atLo && !atHi && w[i] < -wtol) fail(d, "w negative at the lower bound", i, x[i], w[i]);
        if (atHi && !atLo && w[i] > wtol) fail(d, "w positive at the upper bound", i, x[i], w[i]);
    }
    return 0;
}

void zarvoFuzzSeeds(std::vector<fz::Seed>& out) {
    // One variable: A = 1 * 1 + 1 = 2.
    auto one = [](double b, int kind, double hi) {
        LcpDesc d;
        d.B = {1};
        d.rows.resize(1);
        d.rows[0].b = b;
        d.rows[0].kind = kind;
        d.rows[0].lo = 0;
        d.rows[0].hi = hi;
        return d;
    };
    out.push_back(fz::seedOf("one_at_upper_bound", one(4, 2, 1)));
    out.push_back(fz::seedOf("one_at_lower_bound", one(-4, 0, 0)));
    out.push_back(fz::seedOf("one_fixed_zero", one(3, 3, 0)));
    // All unbounded, a dense 5 x 5 system.
    {
        LcpDesc d;
        d.n = 5, d.nub = 5, d.k = 5, d.shift = 0.5;
        for (int i = 0; i < 25; ++i)
            d.B.push_back(std::sin(1.0 + i * 1.3));
        d.rows.resize(5);
        for (int i = 0; i < 5; ++i)
            d.rows[i].b = i - 2.0;
        out.push_back(fz::seedOf("all_unbounded", d));
    }
    // Contact-like problems: normal rows with two friction rows each, at
    // several scales, with and without the friction indices; unbounded rows
    // placed after bounded ones.
    for (int variant = 0; variant < 6; ++variant) {
        LcpDesc d;
        d.n = 9, d.nub = variant % 2, d.k = 3 + variant;
        if (d.k > d.n) d.k = d.n;
        d.scale = variant - 2.5;
        d.shift = 0.1 + 0.2 * variant;
        for (int i = 0; i < d.n * d.k; ++i)
            d.B.push_back(std::cos(0.3 + i * 0.77 * (variant + 1)));
        d.rows.resize(d.n);
        for (int i = 0; i < d.n; ++i) {
            Row& r = d.rows[i];
            r.b = (i % 3 == 0) ? 4.0 - i : 0.5 * std::sin(i);
            r.kind = (i % 3 == 0) ? 0 : 5;
            r.mu = 0.1 * (i + variant);
            r.ref = i / 3 * 3;
        }
        if (variant >= 4) d.rows[7].kind = 1, d.rows[8].kind = 4, d.rows[8].hi = 1;
        d.findex = variant != 3;
        char name[64];
        std::snprintf(name, sizeof(name), "contacts_%d", variant);
        out.push_back(fz::seedOf(name, d));
    }
    // A friction row whose normal ends at zero.
    {
        LcpDesc d;
        d.n = 2, d.k = 2;
        d.B = {1, 0, 0.5, 1};
        d.rows.resize(2);
        d.rows[0].b = -1, d.rows[0].kind = 0;
        d.rows[1].b = 2, d.rows[1].kind = 5, d.rows[1].mu = 1, d.rows[1].ref = 0;
        out.push_back(fz::seedOf("friction_on_zero_normal", d));
    }
    // Box bounds of every kind over a 24-variable problem.
    {
        LcpDesc d;
        d.n = 24, d.nub = 3, d.k = 10, d.shift = 0.05;
        for (int i = 0; i < 240; ++i)
            d.B.push_back(std::sin(i * 2.1));
        d.rows.resize(24);
        for (int i = 0; i < 24; ++i) {
            Row& r = d.rows[i];
            r.b = 5 * std::cos(i * 0.9);
            r.kind = i % 6;
            r.lo = 0.5 + (i % 4), r.hi = 1 + (i % 3), r.mu = 0.5, r.ref = (i + 1) % 3;
        }
        out.push_back(fz::seedOf("bounds_of_every_kind", d));
    }
}
