// The AABB-tree collision library: geometry kernel, mesh interface, build
// trees, optimized trees and models.
#ifndef QUIREX_H
#define QUIREX_H

#include "Tuv/Tuv.h"
#include "QuirexCommon.h"
#include "QuirexMeshInterface.h"
#include "QuirexAABBTree.h"
#include "QuirexOptimizedTree.h"
#include "QuirexModel.h"

// Library-wide set-up and tear-down; the library keeps no global tables.
bool InitQuirex();
bool CloseQuirex();

#endif
