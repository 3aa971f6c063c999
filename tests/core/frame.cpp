// Initialization, configuration, the reporting channels and allocation hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include "fixtures/reports.h"

// The whole string is compared, so adding, dropping or reordering a token in the build means
// updating it here. The table then checks lookups of single words.
TEST(Configuration, StringAndTokens) {
    EXPECT_STREQ(dGetConfiguration(),
                 "ZARVO ZARVO_EXT_trimesh ZARVO_EXT_quirex ZARVO_QRX_new_collider "
                 "ZARVO_double_precision");
    struct Case {
        const char* ext;
        int want;
    } cases[] = {
        {"ZARVO", 1},                  // first token, starts the string
        {"ZARVO_double_precision", 1}, // last token, ends the string
        {"ZARVO_EXT_trimesh", 1},
        {"ZARVO_EXT_quirex", 1},
        {"ZARVO_QRX_new_collider", 1},
        {"ZARVO_EXT_tri", 0},          // proper prefix of a token
        {"EXT_trimesh", 0},            // tail not starting after a blank
        {"precision", 0},
        {"ZARVO_single_precision", 0}, // absent word
        {"ZARV", 0},
        {"", 1},                       // empty: accepted without searching
        {"no such token", 1},          // any blank: accepted
    };
    // The streamed argument names the failing row, since the loop gives every row the same source
    // position.
    for (const Case& c : cases) EXPECT_EQ(dCheckConfiguration(c.ext), c.want) << c.ext;
}

// The count goes 1, 2, then 1 after the first close and 0 after the second. Only at 0 do the three
// guarded calls trip the assertion.
TEST(Initialization, CountsAndModes) {
    // Nested initializations are counted; only the last close tears down.
    EXPECT_EQ(dInitZARVO2(0), 1);
    EXPECT_EQ(dInitZARVO2(dInitFlagManualThreadCleanup), 1);
    EXPECT_EQ(dAllocateZARVODataForThread(dAllocateMaskAll), 1);
    dCloseZARVO();
    // One of the two initializations is still open, so per-thread allocation must succeed, here
    // for data already requested with a wider mask.
    EXPECT_EQ(dAllocateZARVODataForThread(dAllocateFlagBasicData), 1); // still initialized
    dCleanupZARVOAllDataForThread();
    dCloseZARVO();
    // The expected texts pin the asserted expression, the function and the source file, so
    // renaming the counter or moving one of these functions breaks the match.
    EXPECT_FATAL(dCloseZARVO(), d_ERR_IASSERT,
                 "assertion \"g_uiZARVOInitCounter != 0\" failed in dCloseZARVO() [init.cpp]");
    EXPECT_FATAL(dAllocateZARVODataForThread(0), d_ERR_IASSERT,
                 "assertion \"g_uiZARVOInitCounter != 0\" failed in "
                 "dAllocateZARVODataForThread() [init.cpp]");
    EXPECT_FATAL(dCleanupZARVOAllDataForThread(), d_ERR_IASSERT,
                 "assertion \"g_uiZARVOInitCounter != 0\" failed in "
                 "dCleanupZARVOAllDataForThread() [init.cpp]");
    // A last balanced pair shows that the library can be initialized again after the rejected
    // calls.
    dInitZARVO();
    dCloseZARVO();
}

TEST(Channels, HandlersRoundTrip) {
    EXPECT_EQ(dGetDebugHandler(), nullptr);
    EXPECT_EQ(dGetErrorHandler(), nullptr);
    EXPECT_EQ(dGetMessageHandler(), nullptr);
    {
        // The catcher lives only for the inner block. Its end must put the earlier handlers back,
        // which the null check after the block confirms for the debug channel.
        zt::CatchReports catcher;
        EXPECT_EQ(dGetDebugHandler(), &zt::throwingHandler);
        EXPECT_EQ(dGetMessageHandler(), &zt::recordingHandler);
        dMessage(7, "value %d of %s", 42, "x");
        // A fatal check, because the next lines index element 0.
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(zt::messages()[0].num, 7);
        EXPECT_EQ(zt::messages()[0].text, "value 42 of x");
        EXPECT_FATAL(dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", "dThing"), d_ERR_UASSERT,
                     "Bad argument(s) in dThing()");
        EXPECT_FATAL(dError(3, "lost %d", 5), 3, "lost 5");
    }
    EXPECT_EQ(dGetDebugHandler(), nullptr);
}

// Relies on no message handler being installed. Number 0 leaves the number out of the heading,
// while 5 gives "Message 5:". Each message starts and ends with a newline, hence the blank line
// between the two.
TEST(Channels, DefaultMessageForms) {
    testing::internal::CaptureStderr();
    dMessage(0, "plain %s", "warning");
    dMessage(5, "numbered");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\nZARVO Message: plain warning\n\nZARVO Message 5: numbered\n");
}

namespace {
// Returns normally, so that ending the process is left to the channel itself.
void returningHandler(int, const char*, va_list) {}
} // namespace

using ChannelsDeathTest = testing::Test;

// Each statement dies in a child process, so handlers installed inside one never reach the parent
// or the later tests.
TEST_F(ChannelsDeathTest, FatalChannelsNeverReturn) {
    // Default reports go to standard error; dDebug aborts, dError exits 1.
    EXPECT_DEATH(dDebug(2, "broken %d", 9), "ZARVO INTERNAL ERROR 2: broken 9");
    EXPECT_EXIT(dError(4, "bad %s", "thing"), testing::ExitedWithCode(1), "ZARVO Error 4: bad thing");
    // A handler that returns does not save the process.
    EXPECT_DEATH(
        {
            dSetDebugHandler(returningHandler);
            dDebug(1, "x");
        },
        "");
    // The empty pattern matches any output, so the exit status alone decides: it must be exactly 1
    // even though the handler returned.
    EXPECT_EXIT(
        {
            dSetErrorHandler(returningHandler);
            dError(1, "x");
        },
        testing::ExitedWithCode(1), "");
}

// The pattern is anchored at both ends, so a 1000th character or a missing final newline would
// fail.
TEST_F(ChannelsDeathTest, LongMessagesAreTruncated) {
    std::string longText(3000, 'a');
    // 999 characters shown, never more.
    EXPECT_DEATH(dDebug(0, "%s", longText.c_str()), "^ZARVO INTERNAL ERROR 0: a{999}\n$");
}

namespace {
// Hooks receive no context argument, so they share this one object. Nothing resets it, and the
// test's exact counts rely on it starting at zero.
struct HookLog {
    int allocs = 0, reallocs = 0, frees = 0;
    size_t lastFreeSize = 0, lastOld = 0, lastNew = 0;
} hooks;
void* countingAlloc(size_t n) {
    ++hooks.allocs;
    return std::malloc(n);
}
// The old size is only recorded, as the runtime's realloc has no use for it.
void* countingRealloc(void* p, size_t o, size_t n) {
    ++hooks.reallocs;
    hooks.lastOld = o;
    hooks.lastNew = n;
    return std::realloc(p, n);
}
void countingFree(void* p, size_t n) {
    ++hooks.frees;
    hooks.lastFreeSize = n;
    std::free(p);
}
} // namespace

// One block is followed through its life: obtained at 24 bytes, resized from 24 to 96, released at
// 96. Each hook must see the sizes the caller passed.
TEST(Allocation, HooksSeeEveryCallWithSizes) {
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    dSetFreeHandler(countingFree);
    EXPECT_EQ(dGetAllocHandler(), &countingAlloc);
    void* p = dAlloc(24);
    ASSERT_NE(p, nullptr);
    p = dRealloc(p, 24, 96);
    dFree(p, 96);
    dFree(nullptr, 10); // a null block reaches neither hook nor runtime
    EXPECT_EQ(hooks.allocs, 1);
    EXPECT_EQ(hooks.reallocs, 1);
    EXPECT_EQ(hooks.lastOld, 24u);
    EXPECT_EQ(hooks.lastNew, 96u);
    EXPECT_EQ(hooks.frees, 1);
    EXPECT_EQ(hooks.lastFreeSize, 96u);
    // Null selects the default allocator again. The tracked block is already released, so no block
    // is obtained under one set of handlers and released under the other.
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_EQ(dGetFreeHandler(), nullptr);
    void* q = dAlloc(8); // back on the runtime allocator
    dFree(q, 8);
    // The counts stay at 1, which shows that the second block bypassed the hooks.
    EXPECT_EQ(hooks.allocs, 1);
    EXPECT_EQ(hooks.frees, 1);
}
