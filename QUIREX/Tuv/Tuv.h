// The tree library's single-precision geometry kernel and containers.
#ifndef TUV_H
#define TUV_H

#include "TuvTypes.h"
#include "TuvPoint.h"
#include "TuvMatrix.h"
#include "TuvPlane.h"
#include "TuvSegment.h"
#include "TuvBoxes.h"
#include "TuvTriangle.h"
#include "TuvContainer.h"
#include "TuvRadixSort.h"

#endif
