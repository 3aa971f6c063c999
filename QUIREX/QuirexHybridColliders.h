// The volume colliders over hybrid models, whose trees hold boxes of
// leaves of up to 16 triangles: the touched leaves come from the tree, and
// their triangles get the exact test.
#ifndef QUIREX_HYBRIDCOLLIDERS_H
#define QUIREX_HYBRIDCOLLIDERS_H

#include "QuirexAABBCollider.h"
#include "QuirexLSSCollider.h"
#include "QuirexOBBCollider.h"
#include "QuirexPlanesCollider.h"
#include "QuirexSphereCollider.h"

namespace Quirex {

// Each takes the same arguments as the collider it extends, with a hybrid
// model in place of a model, and gives the same answer. False without a
// model, mesh interface or usable tree, or when memory runs out.

class HybridSphereCollider : public SphereCollider {
public:
    using SphereCollider::Collide;
    bool Collide(SphereCache& cache, const Sphere& sphere, const HybridModel& model, const Matrix4x4* worlds = nullptr,
                 const Matrix4x4* worldm = nullptr);

protected:
    Container mTouchedBoxes; // leaves whose boxes the sphere touches
};

class HybridOBBCollider : public OBBCollider {
public:
    using OBBCollider::Collide;
    bool Collide(OBBCache& cache, const OBB& box, const HybridModel& model, const Matrix4x4* worldb = nullptr,
                 const Matrix4x4* worldm = nullptr);

protected:
    Container mTouchedBoxes;
};

class HybridAABBCollider : public AABBCollider {
public:
    using AABBCollider::Collide;
    bool Collide(AABBCache& cache, const CollisionAABB& box, const HybridModel& model);

protected:
    Container mTouchedBoxes;
};

class HybridLSSCollider : public LSSCollider {
public:
    using LSSCollider::Collide;
    bool Collide(LSSCache& cache, const LSS& lss, const HybridModel& model, const Matrix4x4* worldl = nullptr,
                 const Matrix4x4* worldm = nullptr);

protected:
    Container mTouchedBoxes;
};

class HybridPlanesCollider : public PlanesCollider {
public:
    using PlanesCollider::Collide;
    bool Collide(PlanesCache& cache, const Plane* planes, udword nbPlanes, const HybridModel& model,
                 const Matrix4x4* worldm = nullptr);

protected:
    Container mTouchedBoxes;
};

} // namespace Quirex

#endif
