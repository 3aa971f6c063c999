// The world and body records shared by the dynamics code: the world's
// parameters and lists, and everything a body carries between steps.
#ifndef ZARVO_DYNAMICS_WORLD_H
#define ZARVO_DYNAMICS_WORLD_H

#include <cstddef>
#include <cstdint>
#include <zarvo/common.h>
#include <zarvo/mass.h>
#include <zarvo/memory.h>
#include <zarvo/world.h>

#include "core/objects.h"

struct dxJoint;
struct dxJointNode;

// Auto-disable parameters (world defaults, copied into each body). The two
// thresholds are stored squared so the idle test compares squared speeds.
struct dxAutoDisable {
    dReal idle_time;                 // seconds of idleness before disabling
    int idle_steps;                  // steps of idleness before disabling
    dReal linear_average_threshold;  // squared
    dReal angular_average_threshold; // squared
    unsigned int average_samples;    // velocity samples averaged
};

// Damping parameters; thresholds stored squared.
struct dxDampingParameters {
    dReal linear_scale;
    dReal angular_scale;
    dReal linear_threshold;
    dReal angular_threshold;
};

// Iterative stepper settings.
struct dxQuickStepParameters {
    int num_iterations;
    dReal w;          // over-relaxation factor
    dReal warm_start; // share of the last step's multipliers the sweeps start from (0: none)
};

// Contact correction limits.
struct dxContactParameters {
    dReal max_vel;   // largest velocity used to correct penetration
    dReal min_depth; // penetration left uncorrected (surface layer)
};

// Body flags (dxBody::flags, and the defaults in dxWorld::body_flags).
enum {
    dxBodyFlagFiniteRotation = 1,     // finite-rotation integration
    dxBodyFlagFiniteRotationAxis = 2, // finite_rot_axis is set
    dxBodyDisabled = 4,               // not simulated
    dxBodyNoGravity = 8,              // gravity does not act
    dxBodyAutoDisable = 16,           // auto-disable active
    dxBodyLinearDamping = 32,         // linear damping active
    dxBodyAngularDamping = 64,        // angular damping active
    dxBodyMaxAngularSpeed = 128,      // angular speed clamped
    dxBodyGyroscopic = 256            // gyroscopic term in the stepper
};

struct dxBody : public dObject {
    dxJointNode* firstjoint;  // head of this body's joint-node list
    unsigned int flags;       // dxBody... flags
    dGeomID geom;             // first attached geom; the rest follow the geoms' body chain
    dMass mass;               // centre of mass always at the body origin
    dMatrix3 invI;            // inverse inertia, body frame (zero when kinematic)
    dReal invMass;            // 1 / mass (zero when kinematic)
    dxPosR posr;              // position and rotation (body to world)
    dQuaternion q;            // orientation (w, x, y, z), kept in step with posr.R
    dVector3 lvel;            // linear velocity of the centre
    dVector3 avel;            // angular velocity, world frame
    dVector3 facc;            // force accumulator, world frame
    dVector3 tacc;            // torque accumulator, world frame
    dVector3 finite_rot_axis; // preferred finite-rotation axis: unit or zero

    dxAutoDisable adis;            // this body's auto-disable parameters
    dReal adis_timeleft;           // idle time still required before disabling
    int adis_stepsleft;            // idle steps still required before disabling
    dVector3* average_lvel_buffer; // ring of adis.average_samples samples, or null
    dVector3* average_avel_buffer; // the same for angular velocity
    unsigned int average_counter;  // next ring slot
    int average_ready;             // 1 once the ring has been filled

    void (*moved_callback)(dBodyID); // called after a step moved the body
    dxDampingParameters dampingp;    // this body's damping parameters
    dReal max_angular_speed;         // clamp, used when dxBodyMaxAngularSpeed is set

    // Who this body is to the iterative stepper's warm start: unique in its
    // world, renewed whenever the host moves the body or sets its
    // velocities or mass, so that forces remembered for it are not applied
    // to what is in effect another body (dxBodyRenewWarmId).
    std::uint64_t warm_id;

    explicit dxBody(dxWorld* w);
    // Releases the sample rings. Inline, so that the record's type
    // information is available wherever the record is used.
    ~dxBody() override {
        const std::size_t bytes = sizeof(dVector3) * adis.average_samples;
        if (average_lvel_buffer) dFree(average_lvel_buffer, bytes);
        if (average_avel_buffer) dFree(average_avel_buffer, bytes);
    }

    dxBody(const dxBody&) = delete;
    dxBody& operator=(const dxBody&) = delete;
};

// Opaque scratch that the steppers may keep in a world between steps.
struct dxWorldStepScratch;
namespace zarvo {
class WarmStartCache;
}

struct dxWorld : public dBase {
    dxBody* firstbody;   // head of the body list, newest first
    dxJoint* firstjoint; // head of the joint list, newest first
    int nb;              // number of bodies
    int nj;              // number of joints
    dVector3 gravity;
    dReal global_erp;
    dReal global_cfm;
    dxAutoDisable adis; // defaults for new bodies
    int body_flags;     // defaults for new bodies: auto-disable, damping, speed clamp bits
    dxQuickStepParameters qs;
    dxContactParameters contactp;
    dxDampingParameters dampingp; // defaults for new bodies
    dReal max_angular_speed;      // default for new bodies

    // Reusable stepper memory (null until a stepper makes it). The stepper
    // that creates it sets the release function; dWorldDestroy calls it.
    dxWorldStepScratch* step_scratch;
    void (*step_scratch_release)(dxWorldStepScratch*);

    // The iterative stepper's memory of the last step's contacts for warm
    // starting (null until it is first needed), released the same way.
    zarvo::WarmStartCache* warm_cache;
    void (*warm_cache_release)(zarvo::WarmStartCache*);
    std::uint64_t step_count;   // world steps taken, by any stepper
    std::uint64_t last_warm_id; // the latest body warm id handed out

    dxWorld();
};

// Body list helpers (O(1)).
inline void addBodyToWorld(dxBody* b, dxWorld* w) {
    addObjectToList(b, reinterpret_cast<dObjectLink*>(&w->firstbody));
    w->nb++;
}

// Marks every geom attached to b as moved (their placements and boxes become
// stale); used after the body's pose changed.
void dxBodyMarkGeomsMoved(dxBody* b);

// Gives b a new warm id: what the warm start remembers of it no longer
// applies.
inline void dxBodyRenewWarmId(dxBody* b) {
    b->warm_id = ++b->world->last_warm_id;
}

// Destroys body b: geoms detached, joints detached, list removal, release.
// The caller has checked b.
void dxBodyDestroy(dxBody* b);

// Verifies the world's lists, counts and adjacency; any violation is a fatal
// report (d_ERR_UNKNOWN). Defined in world_check.cpp.
void dWorldCheck(dxWorld* w);

#endif
