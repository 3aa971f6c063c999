// Costs of the per-body orientation kernels and the generator that the
// iterative steppers draw from for every constraint they reshuffle.
#include <benchmark/benchmark.h>

#include <zarvo/zarvo.h>

namespace {

void BM_QFromRFromQ(benchmark::State& state) {
    // A batch of orientations in every branch of the matrix-to-quaternion
    // conversion (positive trace and each dominant diagonal).
    constexpr int kN = 64;
    dMatrix3 R[kN];
    for (int i = 0; i < kN; ++i)
        dRFromAxisAndAngle(R[i], i % 3 - 1, (i * 7) % 5 - 2, 1, 0.1 * i);
    dQuaternion q;
    for (auto _ : state) {
        for (int i = 0; i < kN; ++i) {
            dQfromR(q, R[i]);
            dRfromQ(R[i], q);
        }
        benchmark::DoNotOptimize(R);
    }
    state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_QFromRFromQ);

void BM_IntegrateOrientation(benchmark::State& state) {
    // One orientation update as a body step does it:
    // rate, add, renormalize, rebuild the matrix.
    dQuaternion q;
    dQFromAxisAndAngle(q, 1, 2, 3, 0.5);
    const dVector3 w = {0.3, -0.2, 0.9, 0};
    dMatrix3 R;
    for (auto _ : state) {
        dReal dq[4];
        dDQfromW(dq, w, q);
        for (int i = 0; i < 4; ++i)
            q[i] += 0.001 * dq[i];
        dNormalize4(q);
        dRfromQ(R, q);
        benchmark::DoNotOptimize(R);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegrateOrientation);

void BM_OrthogonalizeR(benchmark::State& state) {
    dMatrix3 R0, R;
    dRFromEulerAngles(R0, 0.1, 0.2, 0.3);
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i)
            R[i] = R0[i] * 1.0000001;
        dOrthogonalizeR(R);
        benchmark::DoNotOptimize(R);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrthogonalizeR);

void BM_SafeNormalize3(benchmark::State& state) {
    dVector3 a = {3, -4, 12, 0};
    for (auto _ : state) {
        a[0] += 1e-9;
        dSafeNormalize3(a);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafeNormalize3);

void BM_PlaneSpace(benchmark::State& state) {
    dVector3 n = {0.48, 0.6, 0.64, 0}, p, q;
    for (auto _ : state) {
        dPlaneSpace(n, p, q);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(q);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaneSpace);

void BM_RandInt(benchmark::State& state) {
    dRandSetSeed(1);
    const int n = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dRandInt(n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandInt)->Arg(2)->Arg(1000)->Arg(100000);

} // namespace
