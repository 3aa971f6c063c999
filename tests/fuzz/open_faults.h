// Faults that are known and wait to be mended. While one is open, the
// harnesses steer around it, so that fuzzing finds new faults instead of
// the known one over and over; the corpus keeps the exact reproducers
// (open_* files), which replay the fault as soon as its flag is cleared.
// Clear a flag when its fix lands and the corpus passes without it.
#pragma once

namespace fz {

// (none open)

} // namespace fz
