// Worlds: creation with the default parameters, the parameter accessors and
// destruction of everything the world owns.
#include <cfloat>
#include <cmath>
#include <zarvo/world.h>

#include "check.h"
#include "joints/joint.h"
#include "world.h"

// Builds a simulation world with its default parameters, gives get and set access to them, and
// tears the world down with the bodies and joints still linked to it. Bodies and joints hang off
// the world as linked lists headed by firstbody and firstjoint, which dWorldDestroy walks to the
// end. Some parameters also have a bit in body_flags, and the setter changes bit and value
// together so that they agree. Speed thresholds are kept squared, so their setters square and
// their getters take the root. Setters check the world pointer but store values without a range
// check.
dxWorld::dxWorld()
    : firstbody(nullptr), firstjoint(nullptr), nb(0), nj(0), global_erp(0.2), global_cfm(1e-10),
      body_flags(0), max_angular_speed(dInfinity), step_scratch(nullptr),
      step_scratch_release(nullptr) {
    // The fourth element is padding that the gravity accessors below neither write nor read, so it
    // keeps this zero.
    gravity[0] = gravity[1] = gravity[2] = gravity[3] = 0;

    adis.idle_time = 0;
    adis.idle_steps = 10;
    // Written as a product because the field holds the square: the getter returns 0.01 for this
    // default, not 0.0001.
    adis.linear_average_threshold = 0.01 * 0.01;
    adis.angular_average_threshold = 0.01 * 0.01;
    adis.average_samples = 1;

    qs.num_iterations = 20;
    qs.w = 1.3;

    contactp.max_vel = dInfinity;
    contactp.min_depth = 0;

    // Zero scales match body_flags starting at 0, where both damping bits are clear.
    dampingp.linear_scale = 0;
    dampingp.angular_scale = 0;
    dampingp.linear_threshold = 0.01 * 0.01;
    dampingp.angular_threshold = 0.01 * 0.01;
}

// The caller owns the world and must end it with dWorldDestroy, which also frees what is linked to
// it; a plain delete would skip that.
dWorldID dWorldCreate(void) {
    return new dxWorld;
}

void dWorldDestroy(dWorldID w) {
    ZARVO_ARG(w);

    // Bodies first: destroying a body detaches its joints, so the joints
    // below no longer point at any body.
    for (dxBody* b = w->firstbody; b;) {
        // Read the link before the body is destroyed, since b must not be touched afterwards.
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
            // The loop already holds the following joint in next, so clearing the link here does
            // not cut the walk short.
            j->next = nullptr;
            j->tome = nullptr;
            j->node[0].body = nullptr;
            j->node[0].next = nullptr;
            j->node[1].body = nullptr;
            j->node[1].next = nullptr;
            // Sent once per grouped joint, so a world with three of them reports three times.
            dMessage(0, "warning: destroying world containing grouped joints");
        } else {
            // The size has to be asked while the joint is still alive, because dFree needs it
            // after the destructor has run.
            const std::size_t size = j->size();
            j->~dxJoint();
            dFree(j, size);
        }
        j = next;
    }

    // The scratch memory is given back through the function stored beside it, and before the
    // delete, since both pointers live in the world.
    if (w->step_scratch && w->step_scratch_release) w->step_scratch_release(w->step_scratch);
    delete w;
}

void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z) {
    ZARVO_ARG(w);
    w->gravity[0] = x;
    w->gravity[1] = y;
    w->gravity[2] = z;
}

// Fills three elements only; g[3] keeps whatever the caller had there.
void dWorldGetGravity(dWorldID w, dVector3 g) {
    ZARVO_ARG(w && g);
    g[0] = w->gravity[0];
    g[1] = w->gravity[1];
    g[2] = w->gravity[2];
}

void dWorldSetERP(dWorldID w, dReal erp) {
    ZARVO_ARG(w);
    w->global_erp = erp;
}

dReal dWorldGetERP(dWorldID w) {
    ZARVO_ARG(w);
    return w->global_erp;
}

void dWorldSetCFM(dWorldID w, dReal cfm) {
    ZARVO_ARG(w);
    w->global_cfm = cfm;
}

dReal dWorldGetCFM(dWorldID w) {
    ZARVO_ARG(w);
    return w->global_cfm;
}

void dWorldSetQuickStepNumIterations(dWorldID w, int num) {
    ZARVO_ARG(w);
    w->qs.num_iterations = num;
}

int dWorldGetQuickStepNumIterations(dWorldID w) {
    ZARVO_ARG(w);
    return w->qs.num_iterations;
}

void dWorldSetQuickStepW(dWorldID w, dReal param) {
    ZARVO_ARG(w);
    w->qs.w = param;
}

dReal dWorldGetQuickStepW(dWorldID w) {
    ZARVO_ARG(w);
    return w->qs.w;
}

void dWorldSetContactMaxCorrectingVel(dWorldID w, dReal vel) {
    ZARVO_ARG(w);
    w->contactp.max_vel = vel;
}

dReal dWorldGetContactMaxCorrectingVel(dWorldID w) {
    ZARVO_ARG(w);
    return w->contactp.max_vel;
}

void dWorldSetContactSurfaceLayer(dWorldID w, dReal depth) {
    ZARVO_ARG(w);
    w->contactp.min_depth = depth;
}

dReal dWorldGetContactSurfaceLayer(dWorldID w) {
    ZARVO_ARG(w);
    return w->contactp.min_depth;
}

void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable) {
    ZARVO_ARG(w);
    if (do_auto_disable)
        w->body_flags |= dxBodyAutoDisable;
    else
        w->body_flags &= ~dxBodyAutoDisable;
}

// Returns the masked bit itself, so test the result for nonzero rather than comparing it with 1.
int dWorldGetAutoDisableFlag(dWorldID w) {
    ZARVO_ARG(w);
    return w->body_flags & dxBodyAutoDisable;
}

void dWorldSetAutoDisableTime(dWorldID w, dReal time) {
    ZARVO_ARG(w);
    w->adis.idle_time = time;
}

dReal dWorldGetAutoDisableTime(dWorldID w) {
    ZARVO_ARG(w);
    return w->adis.idle_time;
}

void dWorldSetAutoDisableSteps(dWorldID w, int steps) {
    ZARVO_ARG(w);
    w->adis.idle_steps = steps;
}

int dWorldGetAutoDisableSteps(dWorldID w) {
    ZARVO_ARG(w);
    return w->adis.idle_steps;
}

void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned int average_samples_count) {
    ZARVO_ARG(w);
    w->adis.average_samples = average_samples_count;
}

unsigned int dWorldGetAutoDisableAverageSamplesCount(dWorldID w) {
    ZARVO_ARG(w);
    return w->adis.average_samples;
}

// Squaring drops the sign: 0.05 and -0.05 are both stored as 0.0025 and read back as about 0.05.
void dWorldSetAutoDisableLinearThreshold(dWorldID w, dReal linear_average_threshold) {
    ZARVO_ARG(w);
    w->adis.linear_average_threshold = linear_average_threshold * linear_average_threshold;
}

dReal dWorldGetAutoDisableLinearThreshold(dWorldID w) {
    ZARVO_ARG(w);
    return std::sqrt(w->adis.linear_average_threshold);
}

void dWorldSetAutoDisableAngularThreshold(dWorldID w, dReal angular_average_threshold) {
    ZARVO_ARG(w);
    w->adis.angular_average_threshold = angular_average_threshold * angular_average_threshold;
}

dReal dWorldGetAutoDisableAngularThreshold(dWorldID w) {
    ZARVO_ARG(w);
    return std::sqrt(w->adis.angular_average_threshold);
}

// Any nonzero scale turns the damping bit on, and exactly zero turns it off.
void dWorldSetLinearDamping(dWorldID w, dReal scale) {
    ZARVO_ARG(w);
    if (scale)
        w->body_flags |= dxBodyLinearDamping;
    else
        w->body_flags &= ~dxBodyLinearDamping;
    // Stored in both cases, so after switching off the getter returns 0 in step with the cleared
    // bit.
    w->dampingp.linear_scale = scale;
}

dReal dWorldGetLinearDamping(dWorldID w) {
    ZARVO_ARG(w);
    return w->dampingp.linear_scale;
}

void dWorldSetAngularDamping(dWorldID w, dReal scale) {
    ZARVO_ARG(w);
    if (scale)
        w->body_flags |= dxBodyAngularDamping;
    else
        w->body_flags &= ~dxBodyAngularDamping;
    w->dampingp.angular_scale = scale;
}

dReal dWorldGetAngularDamping(dWorldID w) {
    ZARVO_ARG(w);
    return w->dampingp.angular_scale;
}

// Goes through the two setters so that each bit follows its own scale: (0.1, 0) sets the linear
// bit and clears the angular one.
void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale) {
    ZARVO_ARG(w);
    dWorldSetLinearDamping(w, linear_scale);
    dWorldSetAngularDamping(w, angular_scale);
}

void dWorldSetLinearDampingThreshold(dWorldID w, dReal threshold) {
    ZARVO_ARG(w);
    w->dampingp.linear_threshold = threshold * threshold;
}

dReal dWorldGetLinearDampingThreshold(dWorldID w) {
    ZARVO_ARG(w);
    return std::sqrt(w->dampingp.linear_threshold);
}

void dWorldSetAngularDampingThreshold(dWorldID w, dReal threshold) {
    ZARVO_ARG(w);
    w->dampingp.angular_threshold = threshold * threshold;
}

dReal dWorldGetAngularDampingThreshold(dWorldID w) {
    ZARVO_ARG(w);
    return std::sqrt(w->dampingp.angular_threshold);
}

void dWorldSetMaxAngularSpeed(dWorldID w, dReal max_speed) {
    ZARVO_ARG(w);
    // Only a finite limit switches the clamp on; +inf and NaN switch it off.
    if (max_speed <= DBL_MAX)
        w->body_flags |= dxBodyMaxAngularSpeed;
    else
        w->body_flags &= ~dxBodyMaxAngularSpeed;
    // Kept even when the clamp is off, so the getter returns infinity after infinity was set, as
    // it does for a new world.
    w->max_angular_speed = max_speed;
}

dReal dWorldGetMaxAngularSpeed(dWorldID w) {
    ZARVO_ARG(w);
    return w->max_angular_speed;
}

// Gives the constant force that adds up to the impulse over one step: an impulse of 2 with a step
// of 0.01 becomes a force of 200. The world is only checked, not used in the result. The step must
// be nonzero because it is the divisor, and force[3] is left untouched.
void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz,
                          dVector3 force) {
    ZARVO_ARG(w && force);
    const dReal inv = dReal(1) / stepsize;
    force[0] = inv * ix;
    force[1] = inv * iy;
    force[2] = inv * iz;
}
