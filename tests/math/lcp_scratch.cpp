// The solver form that the steppers call, with scratch they own and keep:
// a warm scratch makes no allocation, and whatever an earlier solve left in
// it does not change the next answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <zarvo/memory.h>

#include "fixtures/lcp_problems.h"
#include "fixtures/reports.h"
#include "math/lcp.h"

namespace {

// Random contact problems go through solveWith, which picks the public solver or the scratch form,
// and the tests compare exact answers, allocation counts and the name used in error reports. The
// counter below is shared by countingAlloc and the warm-scratch test, which zeroes it before each
// phase it measures. The test's handlers must go in before the first scratch solve and stay until
// the scratch is released.
int allocations = 0;
void* countingAlloc(size_t size) {
    ++allocations;
    return std::malloc(size);
}
void plainFree(void* p, size_t) {
    std::free(p);
}

struct Result {
    std::vector<dReal> x, w;
};

// The solver overwrites its inputs, so it gets copies and the same problem can be solved again. A
// null scratch selects dSolveLCP. The vectors use the standard allocator, not the library's
// handler, so they do not disturb the count.
Result solveWith(zarvo::dxLCPScratch* scratch, const zt::LcpProblem& p) {
    std::vector<dReal> A = p.A, b = p.b, lo = p.lo, hi = p.hi;
    std::vector<int> findex = p.findex;
    Result r{std::vector<dReal>(p.n), std::vector<dReal>(p.n)};
    int* f = p.anyFriction ? findex.data() : nullptr;
    if (scratch)
        zarvo::dxSolveLCP(*scratch, p.n, A.data(), r.x.data(), b.data(), r.w.data(), p.nub,
                          lo.data(), hi.data(), f);
    else
        dSolveLCP(p.n, A.data(), r.x.data(), b.data(), r.w.data(), p.nub, lo.data(), hi.data(), f);
    return r;
}

TEST(LCPScratch, ReusedScratchGivesIdenticalResults) {
    std::mt19937 rng(5);
    std::vector<zt::LcpProblem> problems;
    for (const zt::LcpShape& s : std::vector<zt::LcpShape>{{10, 2, 5, 40, true, 1e-3},
                                                           {0, 0, 0, 3, true, 1e-3},
                                                           {4, 1, 3, 15, true, 1e-3},
                                                           {0, 0, 6, 20, false, 1e-3},
                                                           {12, 0, 0, 60, true, 1e-4}})
        problems.push_back(zt::makeContactProblem(rng, s));

    zarvo::dxLCPScratch scratch;
    // The second round lets the first problem start from leftovers too, those of the last one.
    for (int round = 0; round < 2; ++round)
        for (const auto& p : problems) {
            const Result fresh = solveWith(nullptr, p);
            const Result reused = solveWith(&scratch, p);
            for (int i = 0; i < p.n; ++i) {
                ASSERT_EQ(fresh.x[i], reused.x[i]) << p.n << " row " << i;
                ASSERT_EQ(fresh.w[i], reused.w[i]) << p.n << " row " << i;
            }
        }
}

TEST(LCPScratch, WarmScratchMakesNoAllocation) {
    std::mt19937 rng(6);
    const zt::LcpProblem big = zt::makeContactProblem(rng, {8, 0, 4, 50, true, 1e-3});
    const zt::LcpProblem small = zt::makeContactProblem(rng, {2, 0, 1, 10, true, 1e-3});
    zarvo::dxLCPScratch scratch;
    EXPECT_EQ(scratch.capacity(), 0u);

    dAllocFunction* oldAlloc = dGetAllocHandler();
    dFreeFunction* oldFree = dGetFreeHandler();
    dSetAllocHandler(countingAlloc);
    dSetFreeHandler(plainFree);
    allocations = 0;
    solveWith(&scratch, big);
    const int first = allocations;
    allocations = 0;
    for (int k = 0; k < 3; ++k) {
        solveWith(&scratch, big);
        solveWith(&scratch, small);
    }
    const int warm = allocations;
    // Release while plainFree is still installed: the block came from malloc through countingAlloc
    // and must go back to free, not to the old handler.
    scratch.release();
    dSetAllocHandler(oldAlloc);
    dSetFreeHandler(oldFree);

    // The whole work area is one block, so the first solve counts one; the smaller problem then
    // fits inside it.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(warm, 0);
    EXPECT_EQ(scratch.capacity(), 0u);
    EXPECT_GE(zarvo::dxLCPScratch::bytesFor(big.n), sizeof(dReal) * big.n * big.skip);
}

TEST(LCPScratch, ReportsUnderThePublicName) {
    zarvo::dxLCPScratch scratch;
    // The row count of zero is the one bad argument here.
    dReal A[1] = {1}, x[1], b[1] = {1}, w[1], lo[1] = {0}, hi[1] = {1};
    EXPECT_BAD_ARGS(zarvo::dxSolveLCP(scratch, 0, A, x, b, w, 0, lo, hi, nullptr), "dSolveLCP");
}

} // namespace
