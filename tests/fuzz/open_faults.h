// Faults that are known and being mended elsewhere (issue 16). While one is
// open, the harnesses steer around it, so that fuzzing finds new faults
// instead of the known one over and over; the corpus keeps the exact
// reproducers, which replay the fault as soon as its flag is cleared. Clear
// a flag when its fix lands and the corpus passes without it.
#pragma once

namespace fz {

// Wrapped heightfields allocate scratch for the whole cell range under the
// other geom: pairs that would visit more than kWrapCellLimit cells are
// skipped.
constexpr bool kWrapScratchOpen = true;
constexpr double kWrapCellLimit = 1 << 16;

// Cylinder against box gives contacts outside both shapes: the bounding-box
// check of that pair is skipped.
constexpr bool kCylinderBoxOutsideOpen = true;

// Triangle-mesh colliders against boxes, capsules, cylinders and
// heightfields give contacts outside the other geom's bounding box (found
// by fuzzing; the reproducers are in the corpus): the box check of pairs
// with a mesh is skipped.
constexpr bool kMeshContactsOutsideOpen = true;

// Box against box on an edge axis whose edges are nearly parallel puts the
// contact midway between two corners, which can lie off both boxes (found
// by fuzzing; mending it changes the benchmark pile, so it waits for a
// decision): the box check of box pairs is skipped.
constexpr bool kBoxEdgeContactsOpen = true;

// Degenerate rotations (zero, skewed, not normalized) make colliders return
// non-finite contacts or assert: raw rotations are replaced by proper ones.
constexpr bool kDegenerateRotationsOpen = true;

} // namespace fz
