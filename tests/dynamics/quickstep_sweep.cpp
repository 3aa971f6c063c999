// The solver's inner loop, built for wide registers and for the baseline, on
// the same problems: both must give the same bits, and both must follow the
// plain projected Gauss-Seidel rule, written out here row by row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dynamics/quickstep_sweep.h"

namespace zarvo {
unsigned long rand_seed = 0; // this binary's own generator state
} // namespace zarvo

using zarvo::kFcSkip;
using zarvo::SweepRow;

namespace {

__attribute__((target("avx2"))) void sweepWide(const SweepRow* rows, int m, int unlinked, int it,
                                               dReal* lam, dReal* fcw, IndexError* order) {
    zarvo::sweepRowsKernel(rows, m, unlinked, it, lam, fcw, order);
}

void sweepBase(const SweepRow* rows, int m, int unlinked, int it, dReal* lam, dReal* fcw,
               IndexError* order) {
    zarvo::sweepRowsKernel(rows, m, unlinked, it, lam, fcw, order);
}

// An island of nb bodies and m rows as the stepper packs them: some rows on
// one body (their second half on the body's shadow slot), every third row a
// friction row of the row before it (relaxed with w = 1, as the stepper
// packs them), the others with assorted bounds.
struct Problem {
    int nb, m;
    std::vector<SweepRow> rows;
    std::vector<dReal> J, iMJ; // unscaled, 12 per row, for the reference
    std::vector<dReal> w;      // relaxation factor per row
    std::vector<int> b1, b2;

    Problem(int nb_, int m_, unsigned seed) : nb(nb_), m(m_), rows(std::size_t(m_)) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1, 1), pos(0.2, 2);
        std::vector<double> invMass(static_cast<std::size_t>(nb_)), invI(static_cast<std::size_t>(nb_));
        for (int i = 0; i < nb; ++i) {
            invMass[std::size_t(i)] = pos(gen);
            invI[std::size_t(i)] = pos(gen);
        }
        J.assign(std::size_t(m) * 12, 0);
        iMJ.assign(std::size_t(m) * 12, 0);
        const dReal cfm = 1e-5;
        for (int i = 0; i < m; ++i) {
            const int first = int(gen() % unsigned(nb));
            int second = (i % 4 == 1) ? -1 : int(gen() % unsigned(nb));
            if (second == first) second = (first + 1) % nb;
            b1.push_back(first);
            b2.push_back(second);
            dReal* Ji = &J[std::size_t(i) * 12];
            dReal* Mi = &iMJ[std::size_t(i) * 12];
            dReal diag = cfm;
            for (int h = 0; h < (second >= 0 ? 2 : 1); ++h) {
                const int body = h ? second : first;
                for (int k = 0; k < 6; ++k) {
                    Ji[6 * h + k] = u(gen);
                    Mi[6 * h + k] = Ji[6 * h + k] * (k < 3 ? invMass : invI)[std::size_t(body)];
                    diag += Ji[6 * h + k] * Mi[6 * h + k];
                }
            }
            w.push_back(i % 3 == 2 ? 1.0 : 1.3);
            const dReal Ad = w.back() / diag;
            SweepRow& r = rows[std::size_t(i)];
            for (int k = 0; k < 4; ++k) {
                r.J1a[k] = Ji[k] * Ad;
                r.J2a[k] = Ji[6 + k] * Ad;
                r.iMJ1a[k] = Mi[k];
                r.iMJ2a[k] = Mi[6 + k];
            }
            for (int k = 0; k < 2; ++k) {
                r.J1b[k] = Ji[4 + k] * Ad;
                r.J2b[k] = Ji[10 + k] * Ad;
                r.iMJ1b[k] = Mi[4 + k];
                r.iMJ2b[k] = Mi[10 + k];
            }
            r.b = u(gen) * Ad;
            r.cfmAd = cfm * Ad;
            if (i % 3 == 2) {
                r.nidx = i - 1;
                r.hiA = 0.5;
                r.loA = -0.5;
            } else {
                r.nidx = m;
                const int kind = i % 3;
                r.loA = kind == 0 ? 0 : -0.3;
                r.hiA = kind == 0 ? INFINITY : 0.3;
            }
            r.fc1 = kFcSkip * first;
            r.fc2 = second >= 0 ? kFcSkip * second : kFcSkip * (nb + first);
        }
    }
};

// Where every run starts: zero multipliers (and the constant slot 1), zero fc,
// the stepper's initial order (rows without a friction link first, in row
// order, then the friction rows), the same generator state.
struct Start {
    std::vector<dReal> lam, fc;
    std::vector<IndexError> order;
    int unlinked = 0;
    explicit Start(const Problem& p)
        : lam(std::size_t(p.m) + 1, 0), fc(std::size_t(p.nb) * 2 * kFcSkip, 0),
          order(std::size_t(p.m)) {
        lam[std::size_t(p.m)] = 1;
        int k = p.m;
        for (int i = 0; i < p.m; ++i) {
            if (p.rows[std::size_t(i)].nidx == p.m)
                order[std::size_t(unlinked++)].index = i;
            else
                order[std::size_t(--k)].index = i;
        }
        zarvo::rand_seed = 77;
    }
    // The multipliers followed by every fc slot.
    std::vector<dReal> result() const {
        std::vector<dReal> all = lam;
        all.insert(all.end(), fc.begin(), fc.end());
        return all;
    }
};

template <class Fn> std::vector<dReal> run(const Problem& p, int iterations, Fn sweep) {
    Start st(p);
    sweep(p.rows.data(), p.m, st.unlinked, iterations, st.lam.data(), st.fc.data(),
          st.order.data());
    return st.result();
}

// The rule itself: delta = w (rhs - cfm lambda - J M^-1 J^T lambda) / (diagonal),
// projected; friction bounds from the normal multiplier at the visit. The
// order is reshuffled every 8 sweeps: the first time the unlinked rows and
// the friction rows each among themselves, later all together.
std::vector<dReal> reference(const Problem& p, int iterations) {
    Start st(p);
    std::vector<dReal>& lam = st.lam;
    std::vector<dReal>& fc = st.fc;
    std::vector<IndexError>& order = st.order;
    for (int it = 0; it < iterations; ++it) {
        auto shuffle = [&order](int from, int n) {
            for (int i = 1; i < n; ++i) {
                const int j = zarvo::randInt(i + 1);
                std::swap(order[std::size_t(from + i)], order[std::size_t(from + j)]);
            }
        };
        if (it % 8 == 0 && p.m > 1) {
            if (it == 0) {
                shuffle(0, st.unlinked);
                shuffle(st.unlinked, p.m - st.unlinked);
            } else {
                shuffle(0, p.m);
            }
        }
        for (const IndexError& e : order) {
            const int i = e.index;
            const SweepRow& r = p.rows[std::size_t(i)];
            const dReal* Ji = &p.J[std::size_t(i) * 12];
            const dReal* Mi = &p.iMJ[std::size_t(i) * 12];
            dReal* f1 = &fc[std::size_t(r.fc1)];
            dReal* f2 = &fc[std::size_t(r.fc2)];
            dReal Jfc = 0, diag = 0;
            for (int k = 0; k < 6; ++k) {
                Jfc += Ji[k] * f1[k] + Ji[6 + k] * f2[k];
                diag += Ji[k] * Mi[k] + Ji[6 + k] * Mi[6 + k];
            }
            const dReal Ad = p.w[std::size_t(i)] / (diag + 1e-5);
            const dReal rhs = r.b / Ad;
            dReal next = lam[std::size_t(i)] + Ad * (rhs - 1e-5 * lam[std::size_t(i)] - Jfc);
            const dReal scale = std::fabs(lam[std::size_t(r.nidx)]);
            next = std::max(next, r.loA * scale);
            next = std::min(next, r.hiA * scale);
            const dReal change = next - lam[std::size_t(i)];
            lam[std::size_t(i)] = next;
            for (int k = 0; k < 6; ++k) {
                f1[k] += change * Mi[k];
                f2[k] += change * Mi[6 + k];
            }
        }
    }
    return st.result();
}

} // namespace

TEST(SweepKernel, WideAndBaselineBuildsGiveTheSameBits) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no wide registers here";
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const Problem p(6, 90, seed);
        const std::vector<dReal> a = run(p, 20, sweepWide), b = run(p, 20, sweepBase);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(dReal) * a.size()), 0) << "seed " << seed;
    }
}

TEST(SweepKernel, FollowsTheProjectedGaussSeidelRule) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const Problem p(6, 90, seed);
        const std::vector<dReal> got = run(p, 20, sweepBase), want = reference(p, 20);
        dReal largest = 0;
        for (dReal v : want)
            largest = std::max(largest, std::fabs(v));
        ASSERT_GT(largest, 0.01);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-9 * largest) << "value " << i << ", seed " << seed;
        // The shadow slots of one-body rows stay exactly zero.
        for (int b = 0; b < p.nb; ++b)
            for (int k = 0; k < kFcSkip; ++k)
                EXPECT_EQ(got[std::size_t(p.m + 1 + (p.nb + b) * kFcSkip + k)], 0.0);
    }
}
