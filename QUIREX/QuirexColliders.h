// The tree library's colliders: volumes, rays and tree against tree.
#ifndef QUIREX_COLLIDERS_H
#define QUIREX_COLLIDERS_H

#include "Quirex.h"
#include "QuirexCollider.h"
#include "QuirexSphereCollider.h"
#include "QuirexOBBCollider.h"
#include "QuirexAABBCollider.h"
#include "QuirexLSSCollider.h"
#include "QuirexPlanesCollider.h"
#include "QuirexRayCollider.h"
#include "QuirexTreeCollider.h"
#include "QuirexHybridColliders.h"

#endif
