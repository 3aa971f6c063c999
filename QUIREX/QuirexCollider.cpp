// Construction of the collider bases. Every setting bit starts clear: no
// first-contact mode, no temporal coherence, exact primitive tests on.
#include "QuirexCollider.h"

namespace Quirex {

Collider::Collider() : mFlags(0), mCurrentModel(nullptr), mIMesh(nullptr) {}

Collider::~Collider() {}

VolumeCollider::VolumeCollider()
    : mTouchedPrimitives(nullptr), mCenterCoeff(0.0f, 0.0f, 0.0f), mExtentsCoeff(0.0f, 0.0f, 0.0f),
      mNbVolumeBVTests(0), mNbVolumePrimTests(0) {}

VolumeCollider::~VolumeCollider() {}

} // namespace Quirex
