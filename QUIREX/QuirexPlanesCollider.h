// Which triangles of a model may lie inside a convex set of planes (the
// intersection of their negative sides, n.p + d <= 0).
#ifndef QUIREX_PLANESCOLLIDER_H
#define QUIREX_PLANESCOLLIDER_H

#include "QuirexCollider.h"

namespace Quirex {

// A planes query keeps only its list: there is no fat volume to reuse.
struct PlanesCache : VolumeCache {};

class PlanesCollider : public VolumeCollider {
public:
    // The clip mask is one bit per plane in a 32-bit word.
    static const udword kMaxPlanes = 31;

    PlanesCollider();
    ~PlanesCollider() override;

    // The planes are in world space and the model is placed by worldm (null:
    // identity). A triangle is reported unless all of its vertices lie on
    // the positive side of one plane, so a triangle that crosses two planes
    // outside the volume may be reported too. False without a model, mesh
    // interface or usable tree, for more than kMaxPlanes planes, or when
    // memory runs out.
    bool Collide(PlanesCache& cache, const Plane* planes, udword nbPlanes, const Model& model,
                 const Matrix4x4* worldm = nullptr);

    // Temporal coherence needs first-contact mode here.
    const char* ValidateSettings() override;

protected:
    udword mNbPlanes;    // planes of the current query
    udword mMaxNbPlanes; // room in mPlanes
    Plane* mPlanes;      // in model space
    udword mAllPlanes;   // the clip mask of the root

    bool ReservePlanes(udword nbPlanes);
    bool InitPlanesQuery(PlanesCache& cache, const Plane* planes, udword nbPlanes, const Matrix4x4* worldm);

    udword InitialState() const { return mAllPlanes; }
    NodeClass ClassifyNode(const Point& center, const Point& extents, udword in, udword& out);
    bool TriangleTouches(udword index, udword mask);

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
