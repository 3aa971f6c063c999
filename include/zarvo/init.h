/* Zarvo: library initialization, shutdown and the configuration string.
 *
 * Initialization is required: call dInitZARVO before using the library and
 * dCloseZARVO when done. It fills the table of colliders that dCollide looks
 * up for every pair of shape classes and starts the triangle-mesh library;
 * without it the first collision is a fatal report ("Please call ZARVO
 * initialization (dInitZARVO() or similar) before using the library").
 * Calls nest: each initialization needs one dCloseZARVO, and only the last
 * releases the tables; closing more often than initializing is a fatal
 * report. Handlers and allocation hooks may be installed before
 * initialization and stay installed after shutdown. The library keeps no
 * per-thread data and starts no threads. */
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

/* Initializes the library, or counts one more initialization when it
 * already is; a failed set-up is a fatal report. */
ZARVO_API void dInitZARVO(void);
/* The same, returning 1, or 0 when the set-up fails. */
ZARVO_API int dInitZARVO2(unsigned int uiInitFlags);
/* Undoes one initialization; the last one releases the collider table and
 * the triangle-mesh library. */
ZARVO_API void dCloseZARVO(void);
/* There is no per-thread data: these only check that the library is
 * initialized (the first then returns 1). */
ZARVO_API int dAllocateZARVODataForThread(unsigned int uiAllocateFlags);
ZARVO_API void dCleanupZARVOAllDataForThread(void);

/* "ZARVO ZARVO_EXT_trimesh ZARVO_EXT_quirex ZARVO_QRX_new_collider
 * ZARVO_double_precision". */
ZARVO_API const char* dGetConfiguration(void);
/* 1 when extension is one of the configuration string's words. */
ZARVO_API int dCheckConfiguration(const char* extension);

ZARVO_END_C

#endif
