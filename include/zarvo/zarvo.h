/* Zarvo: the umbrella header that hosts include. */
#ifndef ZARVO_ZARVO_H
#define ZARVO_ZARVO_H

#include <zarvo/common.h>
#include <zarvo/error.h>
#include <zarvo/memory.h>
#include <zarvo/init.h>
#include <zarvo/misc.h>
#include <zarvo/zmath.h>
#include <zarvo/rotation.h>
#include <zarvo/mass.h>
#include <zarvo/matrix.h>
#include <zarvo/world.h>
#include <zarvo/joint.h>
#include <zarvo/joint_types.h>
#include <zarvo/contact.h>
#include <zarvo/step.h>
#include <zarvo/quickstep.h>
#include <zarvo/stepfast.h>
#include <zarvo/timer.h>
#include <zarvo/collision.h>
#include <zarvo/space.h>
#include <zarvo/shapes.h>
#include <zarvo/heightfield.h>
#include <zarvo/trimesh.h>
#include <zarvo/trimesh_distance.h>
#include <zarvo/export.h>
#include <zarvo/record.h>

#endif
