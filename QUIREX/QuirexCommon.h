// Shared pieces of the tree library's Quirex namespace: the kernel types
// brought into scope, the boxes stored in optimized tree nodes, and the
// vertex access records of the mesh interface.
#ifndef QUIREX_COMMON_H
#define QUIREX_COMMON_H

#include "Tuv/Tuv.h"

namespace Quirex {

using namespace TuvMaths;
using namespace TuvCore;

// A box stored as centre and half-sizes, as in the float node formats.
class CollisionAABB {
public:
    CollisionAABB() = default;
    explicit CollisionAABB(const AABB& b) : mCenter(b.mCenter), mExtents(b.mExtents) {}

    float GetMin(udword axis) const { return mCenter[axis] - mExtents[axis]; }
    float GetMax(udword axis) const { return mCenter[axis] + mExtents[axis]; }
    Point GetMin() const { return mCenter - mExtents; }
    Point GetMax() const { return mCenter + mExtents; }
    void SetMinMax(const Point& min, const Point& max) {
        mCenter = (max + min) * 0.5f;
        mExtents = (max - min) * 0.5f;
    }
    // True when this box lies within box (inclusive).
    bool IsInside(const CollisionAABB& box) const {
        for (udword i = 0; i < 3; i++) {
            if (box.GetMin(i) > GetMin(i)) return false;
            if (box.GetMax(i) < GetMax(i)) return false;
        }
        return true;
    }

    Point mCenter;
    Point mExtents;
};

// A box quantized to 16-bit integers; the tree's coefficients scale it back
// (centre = mCenter * centre coefficient, extents = mExtents * extents
// coefficient, componentwise).
class QuantizedAABB {
public:
    sword mCenter[3];
    uword mExtents[3];
};

// Where one triangle's three vertices are.
struct VertexPointers {
    const Point* Vertex[3];

    // True when the face is seen from its back from the point source.
    bool BackfaceCulling(const Point& source) const {
        const Point& p0 = *Vertex[0];
        const Point& p1 = *Vertex[1];
        const Point& p2 = *Vertex[2];
        const Point normal = (p2 - p1) ^ (p0 - p1);
        return (normal | (source - p0)) < 0.0f;
    }
};

// Caller scratch into which double-precision vertices are converted.
typedef Point ConversionArea[3];

} // namespace Quirex

#endif
