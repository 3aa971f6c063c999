// Library initialization and shutdown, reference counted, and the
// configuration string.
#include <cstring>
#include <zarvo/init.h>

#include "core/check.h"
#include "core/lifecycle.h"

namespace {
const char zarvo_configuration[] =
    "ZARVO ZARVO_EXT_trimesh ZARVO_EXT_quirex ZARVO_QRX_new_collider ZARVO_double_precision";

// Counts successful initializations, while the mode word beside it holds one bit for each mode
// initialized so far. Both return to zero at the last close.
unsigned int g_uiZARVOInitCounter = 0;
unsigned int g_uiZARVOInitModes = 0;
constexpr unsigned int kModeCount = 2;
} // namespace

int dInitZARVO2(unsigned int uiInitFlags) {
    // With the manual cleanup flag set, mode is 1 and bit is 2; otherwise mode is 0 and bit is 1.
    const unsigned int mode = (uiInitFlags & dInitFlagManualThreadCleanup) ? 1u : 0u;
    const unsigned int bit = 1u << mode;
    if (!(g_uiZARVOInitModes & bit)) {
        // Both modes share the same subsystems, so only the first one sets them up. A failure
        // returns before the mode bit or the counter changes, so a later call can try again.
        if (g_uiZARVOInitModes == 0) {
            if (!InitQuirex()) return 0;
            dInitColliders(&registerBuiltinColliders);
        }
        g_uiZARVOInitModes |= bit;
    }
    ++g_uiZARVOInitCounter;
    return 1;
}

void dInitZARVO(void) {
    int bInitResult = dInitZARVO2(0);
    ZARVO_IASSERT(bInitResult);
    // Must follow dInitZARVO2, because this call asserts that the counter is already nonzero.
    int ibAllocResult = dAllocateZARVODataForThread(dAllocateMaskAll);
    ZARVO_IASSERT(ibAllocResult);
}

void dCloseZARVO(void) {
    ZARVO_IASSERT(g_uiZARVOInitCounter != 0);
    // Earlier closes only lower the count; mode bits stay set until the last one.
    if (--g_uiZARVOInitCounter != 0) return;
    for (unsigned int mode = 0; mode < kModeCount; ++mode) {
        const unsigned int bit = 1u << mode;
        if (!(g_uiZARVOInitModes & bit)) continue;
        g_uiZARVOInitModes &= ~bit;
        // Teardown waits for the last bit: with both modes set, the word goes from 3 to 2 to 0,
        // and the shared subsystems close once, on the second pass.
        if (g_uiZARVOInitModes == 0) {
            dClearPosrCache();
            dFinitUserClasses();
            dFinitColliders();
            quirex_collider_cleanup();
            CloseQuirex();
        }
    }
}

// The library keeps no per-thread data, so these only check initialization.
int dAllocateZARVODataForThread(unsigned int /*uiAllocateFlags*/) {
    ZARVO_IASSERT(g_uiZARVOInitCounter != 0);
    return 1;
}

void dCleanupZARVOAllDataForThread(void) { ZARVO_IASSERT(g_uiZARVOInitCounter != 0); }

const char* dGetConfiguration(void) { return zarvo_configuration; }

int dCheckConfiguration(const char* extension) {
    ZARVO_ARG(extension);
    if (extension[0] == 0 || std::strchr(extension, ' ')) return 1;
    const std::size_t len = std::strlen(extension);
    const char* start = zarvo_configuration;
    for (;;) {
        const char* hit = std::strstr(start, extension);
        if (!hit) return 0;
        // Only whole tokens count: "ZARVO_EXT" is found inside "ZARVO_EXT_trimesh" but is followed
        // by '_', so it is rejected. Testing for the string's start first keeps hit[-1] inside the
        // array.
        const bool startsToken = hit == zarvo_configuration || hit[-1] == ' ';
        const char end = hit[len];
        if (startsToken && (end == ' ' || end == 0)) return 1;
        // Nothing is missed by skipping the whole hit, since a token starting inside it would need
        // a preceding space and extension has none.
        start = hit + len;
    }
}
