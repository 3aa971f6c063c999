// Worlds: creation with the default parameters, the parameter accessors and
// destruction of everything the world owns.
#include <zarvo/world.h>

#include "core/check.h"
#include "dynamics/body_params.h"
#include "dynamics/world.h"
#include "joints/base.h"

using zarvo::setDampingScale;
using zarvo::setFlagBit;
using zarvo::setMaxAngularSpeedClamp;

dxWorld::dxWorld()
    : firstbody(nullptr), firstjoint(nullptr), nb(0), nj(0), global_erp(0.2), global_cfm(1e-10),
      body_flags(0), max_angular_speed(dInfinity), step_scratch(nullptr),
      step_scratch_release(nullptr), warm_cache(nullptr), warm_cache_release(nullptr),
      step_count(0), last_warm_id(0) {
    gravity[0] = gravity[1] = gravity[2] = gravity[3] = 0;

    adis.idle_time = 0;
    adis.idle_steps = 10;
    adis.linear_average_threshold = 0.01 * 0.01;
    adis.angular_average_threshold = 0.01 * 0.01;
    adis.average_samples = 1;

    qs.num_iterations = 20;
    qs.w = 1.3;
    qs.warm_start = 0;

    contactp.max_vel = dInfinity;
    contactp.min_depth = 0;

    dampingp.linear_scale = 0;
    dampingp.angular_scale = 0;
    dampingp.linear_threshold = 0.01 * 0.01;
    dampingp.angular_threshold = 0.01 * 0.01;
}

dWorldID dWorldCreate(void) {
    return new dxWorld;
}

void dWorldDestroy(dWorldID w) {
    ZARVO_ARG(w);

    // Bodies first: destroying a body detaches its joints, so the joints
    // below no longer point at any body.
    for (dxBody* b = w->firstbody; b;) {
        dxBody* next = static_cast<dxBody*>(b->next);
        dxBodyDestroy(b);
        b = next;
    }

    for (dxJoint* j = w->firstjoint; j;) {
        dxJoint* next = static_cast<dxJoint*>(j->next);
        if (j->flags & dJOINT_INGROUP) {
            // The group owns the record: leave it there, cut off from the
            // dying world, for the group to skip when it is emptied.
            j->world = nullptr;
            j->next = nullptr;
            j->tome = nullptr;
            j->node[0].body = nullptr;
            j->node[0].next = nullptr;
            j->node[1].body = nullptr;
            j->node[1].next = nullptr;
            dMessage(0, "warning: destroying world containing grouped joints");
        } else {
            const std::size_t size = j->size();
            j->~dxJoint();
            dFree(j, size);
        }
        j = next;
    }

    if (w->step_scratch && w->step_scratch_release) w->step_scratch_release(w->step_scratch);
    if (w->warm_cache && w->warm_cache_release) w->warm_cache_release(w->warm_cache);
    delete w;
}

void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z) {
    ZARVO_ARG(w);
    ZARVO_REFUSE_UNLESS(x == x && y == y && z == z, "gravity must not be NaN");
    w->gravity[0] = x;
    w->gravity[1] = y;
    w->gravity[2] = z;
}

void dWorldGetGravity(dWorldID w, dVector3 g) {
    ZARVO_ARG(w && g);
    g[0] = w->gravity[0];
    g[1] = w->gravity[1];
    g[2] = w->gravity[2];
}

// ERP, W, the correcting velocity and the surface layer take any number (the
// steppers read them as given); CFM and counts make no sense below zero.
ZARVO_PARAM_ACCESSORS(World, ERP, dReal, global_erp, value == value, "ERP must not be NaN")
ZARVO_PARAM_ACCESSORS(World, CFM, dReal, global_cfm, value >= 0, "CFM must be a number not below 0")
ZARVO_PARAM_ACCESSORS(World, QuickStepNumIterations, int, qs.num_iterations, value >= 0,
                      "the number of iterations must not be negative")
ZARVO_PARAM_ACCESSORS(World, QuickStepW, dReal, qs.w, value == value, "W must not be NaN")
ZARVO_PARAM_ACCESSORS(World, ContactMaxCorrectingVel, dReal, contactp.max_vel, value == value,
                      "the maximum correcting velocity must not be NaN")
ZARVO_PARAM_ACCESSORS(World, ContactSurfaceLayer, dReal, contactp.min_depth, value == value,
                      "the surface layer must not be NaN")

// The defaults for new bodies; a body has the same accessors for its own copy.
ZARVO_SHARED_BODY_PARAM_ACCESSORS(World)

void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable) {
    ZARVO_ARG(w);
    setFlagBit(w->body_flags, dxBodyAutoDisable, do_auto_disable != 0);
}

int dWorldGetAutoDisableFlag(dWorldID w) {
    ZARVO_ARG(w);
    return w->body_flags & dxBodyAutoDisable;
}

void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned int average_samples_count) {
    ZARVO_ARG(w);
    ZARVO_REFUSE_UNLESS(ZARVO_SAMPLE_COUNT_VALID(average_samples_count), ZARVO_SAMPLE_COUNT_TEXT);
    w->adis.average_samples = average_samples_count;
}

void dWorldSetLinearDamping(dWorldID w, dReal scale) {
    ZARVO_ARG(w);
    ZARVO_REFUSE_UNLESS(scale == scale, "the linear damping must not be NaN");
    setDampingScale(w->body_flags, dxBodyLinearDamping, w->dampingp.linear_scale, scale);
}

void dWorldSetAngularDamping(dWorldID w, dReal scale) {
    ZARVO_ARG(w);
    ZARVO_REFUSE_UNLESS(scale == scale, "the angular damping must not be NaN");
    setDampingScale(w->body_flags, dxBodyAngularDamping, w->dampingp.angular_scale, scale);
}

void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale) {
    ZARVO_ARG(w);
    dWorldSetLinearDamping(w, linear_scale);
    dWorldSetAngularDamping(w, angular_scale);
}

void dWorldSetMaxAngularSpeed(dWorldID w, dReal max_speed) {
    ZARVO_ARG(w);
    setMaxAngularSpeedClamp(w->body_flags, w->max_angular_speed, max_speed);
}

void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz,
                          dVector3 force) {
    ZARVO_ARG(w && force);
    const dReal inv = dReal(1) / stepsize;
    force[0] = inv * ix;
    force[1] = inv * iy;
    force[2] = inv * iz;
}
