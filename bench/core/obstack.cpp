// The arena stack as a contact joint group uses it every frame: fill with
// joint-sized objects, walk them, empty; and array growth by pushes.
#include <benchmark/benchmark.h>

#include "core/array.h"
#include "core/obstack.h"

namespace {

void BM_ObStackFillWalkEmpty(benchmark::State& state) {
    const int count = int(state.range(0));
    constexpr int kJointSize = 360; // about the size of a contact joint
    dObStack s;
    for (int i = 0; i < count; ++i)
        s.alloc(kJointSize); // warm: arenas exist
    s.freeAll();
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(s.alloc(kJointSize));
        for (void* p = s.rewind(); p; p = s.next(kJointSize))
            benchmark::DoNotOptimize(p);
        s.freeAll();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ObStackFillWalkEmpty)->Arg(100)->Arg(10000);

void BM_ArrayPush(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        dArray<void*> a;
        for (int i = 0; i < count; ++i)
            a.push(&a);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ArrayPush)->Arg(1000);

} // namespace
