// The direct stepper's inner loops: the mixed LCP solve on contact-like
// problems (joint rows as an unbounded prefix, contacts with two friction
// rows each) and the LDL^T factorization. Inputs are overwritten by both
// calls, so each iteration starts from a fresh copy; the copy is part of the
// timing and small next to the work (under 2% at every size here).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <zarvo/matrix.h>

#include "fixtures/lcp_problems.h"

namespace {

// n rows: a tenth joint rows, the rest contacts of three rows each.
zt::LcpProblem contactProblem(int n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    const int joints = n / 10;
    zt::LcpShape shape;
    shape.jointRows = joints + (n - joints) % 3;
    shape.contacts = (n - shape.jointRows) / 3;
    shape.friction = true;
    shape.cfm = 1e-5;
    return zt::makeContactProblem(rng, shape);
}

void BM_SolveLCP(benchmark::State& state) {
    const zt::LcpProblem p = contactProblem(static_cast<int>(state.range(0)));
    std::vector<dReal> A(p.A.size()), b(p.n), lo(p.n), hi(p.n), x(p.n), w(p.n);
    std::vector<int> findex(p.n);
    for (auto _ : state) {
        std::memcpy(A.data(), p.A.data(), A.size() * sizeof(dReal));
        b = p.b;
        lo = p.lo;
        hi = p.hi;
        findex = p.findex;
        dSolveLCP(p.n, A.data(), x.data(), b.data(), w.data(), p.nub, lo.data(), hi.data(),
                  findex.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = p.n;
}
BENCHMARK(BM_SolveLCP)->Arg(30)->Arg(120)->Arg(480)->Unit(benchmark::kMicrosecond);

void BM_FactorLDLT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int skip = ((n - 1) | 3) + 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<dReal> u(-1, 1);
    std::vector<dReal> M(static_cast<size_t>(n) * skip, 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j)
            M[static_cast<size_t>(i) * skip + j] = u(rng) / n;
        M[static_cast<size_t>(i) * skip + i] = 2;
    }
    std::vector<dReal> A(M.size()), d(n);
    for (auto _ : state) {
        std::memcpy(A.data(), M.data(), A.size() * sizeof(dReal));
        dFactorLDLT(A.data(), d.data(), n, skip);
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FactorLDLT)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace
