/* Zarvo: library initialization, shutdown and the configuration string. */
#ifndef ZARVO_INIT_H
#define ZARVO_INIT_H

#include <zarvo/common.h>

/* Declares process-wide start-up and shutdown, per-thread data set-up and clean-up, and
   configuration queries, all with C linkage. */
ZARVO_BEGIN_C

enum dInitZARVOFlags {
    dInitFlagManualThreadCleanup = 0x00000001
};

enum dAllocateZARVODataFlags {
    /* Has no bit of its own, so OR-ing it in changes nothing. */
    dAllocateFlagBasicData = 0,
    dAllocateFlagCollisionData = 0x00000001,
    /* The int -1, which converts to an unsigned argument with every bit set. */
    dAllocateMaskAll = ~0
};

ZARVO_API void dInitZARVO(void);
ZARVO_API int dInitZARVO2(unsigned int uiInitFlags);
ZARVO_API void dCloseZARVO(void);
ZARVO_API int dAllocateZARVODataForThread(unsigned int uiAllocateFlags);
ZARVO_API void dCleanupZARVOAllDataForThread(void);

ZARVO_API const char* dGetConfiguration(void);
ZARVO_API int dCheckConfiguration(const char* extension);

ZARVO_END_C

#endif
