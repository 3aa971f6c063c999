// Rigid bodies: creation and destruction, pose and velocity, mass, forces,
// frame conversions, and the per-body auto-disable, damping and integration
// settings.
#include <cfloat>
#include <cmath>
#include <zarvo/collision.h>
#include <zarvo/mass.h>
#include <zarvo/matrix.h>
#include <zarvo/rotation.h>
#include <zarvo/world.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "dynamics/body_params.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "joints/group.h"
#include "math/vecmath.h"

using namespace zarvo;

namespace {

void releaseSampleRings(dxBody* b) {
    const std::size_t bytes = sizeof(dVector3) * b->adis.average_samples;
    if (b->average_lvel_buffer) dFree(b->average_lvel_buffer, bytes);
    if (b->average_avel_buffer) dFree(b->average_avel_buffer, bytes);
    b->average_lvel_buffer = nullptr;
    b->average_avel_buffer = nullptr;
}

// Stores the sample count and gives the body rings of that many samples.
// Rings of the right size are kept (their contents are undefined either way),
// so re-applying the same count costs no allocation.
void setAverageSamples(dxBody* b, unsigned int count) {
    const bool keep = count != 0 && count == b->adis.average_samples && b->average_lvel_buffer &&
                      b->average_avel_buffer;
    if (!keep) {
        releaseSampleRings(b);
        b->adis.average_samples = count;
        if (count) {
            const std::size_t bytes = sizeof(dVector3) * count;
            b->average_lvel_buffer = static_cast<dVector3*>(dAlloc(bytes));
            b->average_avel_buffer = static_cast<dVector3*>(dAlloc(bytes));
        }
    }
    b->average_counter = 0;
    b->average_ready = 0;
}

void setAutoDisableFlag(dxBody* b, int do_auto_disable) {
    if (do_auto_disable) {
        b->flags |= dxBodyAutoDisable;
    } else {
        // Switching auto-disable off wakes the body and restores the
        // world's idle criteria.
        if (b->flags & dxBodyDisabled) dxBodyRenewWarmId(b);
        b->flags &= ~(dxBodyAutoDisable | dxBodyDisabled);
        b->adis.idle_steps = b->world->adis.idle_steps;
        b->adis.idle_time = b->world->adis.idle_time;
        setAverageSamples(b, b->world->adis.average_samples);
    }
}

void setAutoDisableDefaults(dxBody* b) {
    const dxWorld* w = b->world;
    const unsigned int samples = b->adis.average_samples;
    b->adis = w->adis;
    // The rings were sized for the old count; keep the record consistent
    // with them until setAverageSamples re-sizes them.
    const unsigned int wanted = b->adis.average_samples;
    b->adis.average_samples = samples;
    if (wanted != samples) setAverageSamples(b, wanted);
    setAutoDisableFlag(b, w->body_flags & dxBodyAutoDisable);
}

void setDampingDefaults(dxBody* b) {
    const dxWorld* w = b->world;
    b->dampingp = w->dampingp;
    const unsigned int mask = dxBodyLinearDamping | dxBodyAngularDamping;
    b->flags = (b->flags & ~mask) | (unsigned(w->body_flags) & mask);
}

void setLinearDamping(dxBody* b, dReal scale) {
    setDampingScale(b->flags, dxBodyLinearDamping, b->dampingp.linear_scale, scale);
}

void setAngularDamping(dxBody* b, dReal scale) {
    setDampingScale(b->flags, dxBodyAngularDamping, b->dampingp.angular_scale, scale);
}

// fname is the public operation the reports name.
void setMass(dxBody* b, const dMass* mass, const char* fname) {
    if (!dMassCheck(mass))
        dDebug(d_ERR_IASSERT, "assertion \"dMassCheck(mass)\" failed in %s() [%s]", fname,
               ZARVO_FILE_NAME);
    // The dynamics assume the centre of mass at the body origin.
    const dReal eps = DBL_EPSILON;
    if (!(std::fabs(mass->c[0]) <= eps && std::fabs(mass->c[1]) <= eps &&
          std::fabs(mass->c[2]) <= eps))
        dDebug(d_ERR_UASSERT, "The centre of mass must be at the origin. in %s()", fname);

    if (mass != &b->mass) b->mass = *mass;
    if (!dInvertPDMatrix(b->mass.I, b->invI, 3)) {
        ZARVO_WARN_IN("inertia must be positive definite!", fname);
        setIdentity3(b->invI);
    }
    b->invMass = dReal(1) / b->mass.mass;
}

// The torque of force f applied at world offset r from the centre.
void addForceAtOffset(dxBody* b, const dReal* f, const dReal* r) {
    dVector3 t;
    cross3(t, r, f);
    add3(b->facc, b->facc, f);
    add3(b->tacc, b->tacc, t);
}

} // namespace

dxBody::dxBody(dxWorld* w) : dObject(w) {}

// A body carries its geoms: moving it marks them moved here, and placing a
// geom on a body moves the body (collision/placement.cpp), so dynamics/ and
// collision/ use each other.
void dxBodyMarkGeomsMoved(dxBody* b) {
    for (dGeomID g = b->geom; g; g = dGeomGetBodyNext(g))
        dGeomMoved(g);
}

void dxBodyDestroy(dxBody* b) {
    // Geoms outlive their body: they stay in their spaces, static.
    for (dGeomID g = b->geom; g;) {
        dGeomID next = dGeomGetBodyNext(g);
        dGeomSetBody(g, nullptr);
        g = next;
    }

    // Joints outlive their body too, detached from every body.
    for (dxJointNode* n = b->firstjoint; n;) {
        dxJointNode* next = n->next;
        n->next = nullptr;
        dxJoint* j = n->joint;
        // n is in this body's list, so the joint's other node holds b.
        dxJointNode* mine = (n == &j->node[0]) ? &j->node[1] : &j->node[0];
        mine->body = nullptr;
        removeJointReferencesFromAttachedBodies(j);
        n = next;
    }
    b->firstjoint = nullptr;

    dxWorld* w = b->world;
    removeObjectFromList(b);
    w->nb--;

    delete b;
}

dBodyID dBodyCreate(dWorldID w) {
    ZARVO_ARG(w);
    dxBody* b = new dxBody(w);

    b->firstjoint = nullptr;
    b->flags = 0;
    b->geom = nullptr;
    b->average_lvel_buffer = nullptr;
    b->average_avel_buffer = nullptr;

    dMassSetParameters(&b->mass, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0);
    setIdentity3(b->invI);
    b->invMass = 1;

    b->posr.pos[0] = b->posr.pos[1] = b->posr.pos[2] = b->posr.pos[3] = 0;
    b->q[0] = 1;
    b->q[1] = b->q[2] = b->q[3] = 0;
    setIdentity3(b->posr.R);

    for (int i = 0; i < 4; ++i) {
        b->lvel[i] = b->avel[i] = b->facc[i] = b->tacc[i] = b->finite_rot_axis[i] = 0;
    }

    addBodyToWorld(b, w);
    dxBodyRenewWarmId(b);

    // Auto-disable: the world's defaults, the countdowns full, empty rings.
    b->adis.average_samples = 0;
    setAutoDisableDefaults(b);
    b->adis_timeleft = b->adis.idle_time;
    b->adis_stepsleft = b->adis.idle_steps;
    setAverageSamples(b, b->adis.average_samples);

    b->moved_callback = nullptr;
    setDampingDefaults(b);

    b->flags |= unsigned(w->body_flags) & dxBodyMaxAngularSpeed;
    b->max_angular_speed = w->max_angular_speed;

    b->flags |= dxBodyGyroscopic;
    return b;
}

void dBodyDestroy(dBodyID b) {
    ZARVO_ARG(b);
    dxBodyDestroy(b);
}

dWorldID dBodyGetWorld(dBodyID b) {
    ZARVO_ARG(b);
    return b->world;
}

void dBodySetData(dBodyID b, void* data) {
    ZARVO_ARG(b);
    b->userdata = data;
}

void* dBodyGetData(dBodyID b) {
    ZARVO_ARG(b);
    return b->userdata;
}

// ---- pose ----

// Every setter of the pose, the velocities or the mass makes the body a new
// one to the warm start: the forces it remembers were found for the body as
// it was (a teleported body landing elsewhere, a body thrown with a new
// velocity), and applying them to it now would push it for no reason.

void dBodySetPosition(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->posr.pos, x, y, z);
    dxBodyRenewWarmId(b);
    dxBodyMarkGeomsMoved(b);
}

void dBodySetRotation(dBodyID b, const dMatrix3 R) {
    ZARVO_ARG(b && R);
    copyMatrix3(b->posr.R, R);
    dOrthogonalizeR(b->posr.R);
    // The quaternion comes from the matrix as given; the normalization
    // below removes the scale of a slightly non-orthogonal input.
    dQfromR(b->q, R);
    const int bNormalizationResult = dSafeNormalize4(b->q);
    ZARVO_IASSERT(bNormalizationResult);
    // A matrix whose rows do not span space (all zeros, say) leaves no
    // rotation after orthogonalization: the body then takes the rotation of
    // its quaternion, as the next step would, so that its geoms never see a
    // matrix that is no rotation.
    if (!isRotation(b->posr.R)) dRfromQ(b->posr.R, b->q);
    dxBodyRenewWarmId(b);
    dxBodyMarkGeomsMoved(b);
}

void dBodySetQuaternion(dBodyID b, const dQuaternion q) {
    ZARVO_ARG(b && q);
    copy4(b->q, q);
    const int bNormalizationResult = dSafeNormalize4(b->q);
    ZARVO_IASSERT(bNormalizationResult);
    dRfromQ(b->posr.R, b->q);
    dxBodyRenewWarmId(b);
    dxBodyMarkGeomsMoved(b);
}

const dReal* dBodyGetPosition(dBodyID b) {
    ZARVO_ARG(b);
    return b->posr.pos;
}

const dReal* dBodyGetRotation(dBodyID b) {
    ZARVO_ARG(b);
    return b->posr.R;
}

const dReal* dBodyGetQuaternion(dBodyID b) {
    ZARVO_ARG(b);
    return b->q;
}

void dBodyCopyPosition(dBodyID b, dVector3 pos) {
    ZARVO_ARG(b && pos);
    copy3(pos, b->posr.pos);
}

void dBodyCopyRotation(dBodyID b, dMatrix3 R) {
    ZARVO_ARG(b && R);
    copyMatrix3(R, b->posr.R);
}

void dBodyCopyQuaternion(dBodyID b, dQuaternion quat) {
    ZARVO_ARG(b && quat);
    copy4(quat, b->q);
}

// ---- velocities ----

void dBodySetLinearVel(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->lvel, x, y, z);
    dxBodyRenewWarmId(b);
}

void dBodySetAngularVel(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->avel, x, y, z);
    dxBodyRenewWarmId(b);
}

const dReal* dBodyGetLinearVel(dBodyID b) {
    ZARVO_ARG(b);
    return b->lvel;
}

const dReal* dBodyGetAngularVel(dBodyID b) {
    ZARVO_ARG(b);
    return b->avel;
}

// ---- mass and body kind ----

void dBodySetMass(dBodyID b, const dMass* mass) {
    ZARVO_ARG(b && mass);
    setMass(b, mass, __func__);
    dxBodyRenewWarmId(b);
}

void dBodyGetMass(dBodyID b, dMass* mass) {
    ZARVO_ARG(b && mass);
    *mass = b->mass;
}

void dBodySetKinematic(dBodyID b) {
    ZARVO_ARG(b);
    for (int i = 0; i < 12; ++i)
        b->invI[i] = 0;
    b->invMass = 0;
    dxBodyRenewWarmId(b);
}

void dBodySetDynamic(dBodyID b) {
    ZARVO_ARG(b);
    setMass(b, &b->mass, __func__);
    dxBodyRenewWarmId(b);
}

int dBodyIsKinematic(dBodyID b) {
    ZARVO_ARG(b);
    return b->invMass == 0;
}

// ---- forces ----

void dBodyAddForce(dBodyID b, dReal fx, dReal fy, dReal fz) {
    ZARVO_ARG(b);
    b->facc[0] += fx;
    b->facc[1] += fy;
    b->facc[2] += fz;
}

void dBodyAddTorque(dBodyID b, dReal fx, dReal fy, dReal fz) {
    ZARVO_ARG(b);
    b->tacc[0] += fx;
    b->tacc[1] += fy;
    b->tacc[2] += fz;
}

void dBodyAddRelForce(dBodyID b, dReal fx, dReal fy, dReal fz) {
    ZARVO_ARG(b);
    const dVector3 f = {fx, fy, fz, 0};
    dVector3 t;
    mulMatVec3(t, b->posr.R, f);
    add3(b->facc, b->facc, t);
}

void dBodyAddRelTorque(dBodyID b, dReal fx, dReal fy, dReal fz) {
    ZARVO_ARG(b);
    const dVector3 f = {fx, fy, fz, 0};
    dVector3 t;
    mulMatVec3(t, b->posr.R, f);
    add3(b->tacc, b->tacc, t);
}

void dBodyAddForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
    ZARVO_ARG(b);
    const dVector3 f = {fx, fy, fz, 0};
    const dVector3 p = {px, py, pz, 0};
    dVector3 r;
    sub3(r, p, b->posr.pos);
    addForceAtOffset(b, f, r);
}

void dBodyAddForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
    ZARVO_ARG(b);
    const dVector3 f = {fx, fy, fz, 0};
    const dVector3 p = {px, py, pz, 0};
    dVector3 r;
    mulMatVec3(r, b->posr.R, p);
    addForceAtOffset(b, f, r);
}

void dBodyAddRelForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
    ZARVO_ARG(b);
    const dVector3 frel = {fx, fy, fz, 0};
    const dVector3 p = {px, py, pz, 0};
    dVector3 f, r;
    mulMatVec3(f, b->posr.R, frel);
    sub3(r, p, b->posr.pos);
    addForceAtOffset(b, f, r);
}

void dBodyAddRelForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                              dReal pz) {
    ZARVO_ARG(b);
    const dVector3 frel = {fx, fy, fz, 0};
    const dVector3 prel = {px, py, pz, 0};
    dVector3 f, r;
    mulMatVec3(f, b->posr.R, frel);
    mulMatVec3(r, b->posr.R, prel);
    addForceAtOffset(b, f, r);
}

const dReal* dBodyGetForce(dBodyID b) {
    ZARVO_ARG(b);
    return b->facc;
}

const dReal* dBodyGetTorque(dBodyID b) {
    ZARVO_ARG(b);
    return b->tacc;
}

void dBodySetForce(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->facc, x, y, z);
}

void dBodySetTorque(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->tacc, x, y, z);
}

// ---- frame conversions ----

void dBodyGetRelPointPos(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 prel = {px, py, pz, 0};
    dVector3 p;
    mulMatVec3(p, b->posr.R, prel);
    add3(result, p, b->posr.pos);
}

void dBodyGetRelPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 prel = {px, py, pz, 0};
    dVector3 r, v;
    mulMatVec3(r, b->posr.R, prel);
    cross3(v, b->avel, r);
    add3(result, b->lvel, v);
}

void dBodyGetPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 p = {px, py, pz, 0};
    dVector3 r, v;
    sub3(r, p, b->posr.pos);
    cross3(v, b->avel, r);
    add3(result, b->lvel, v);
}

void dBodyGetPosRelPoint(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 p = {px, py, pz, 0};
    dVector3 r;
    sub3(r, p, b->posr.pos);
    mulMatTVec3(result, b->posr.R, r);
}

void dBodyVectorToWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 v = {px, py, pz, 0};
    mulMatVec3(result, b->posr.R, v);
}

void dBodyVectorFromWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
    ZARVO_ARG(b && result);
    const dVector3 v = {px, py, pz, 0};
    mulMatTVec3(result, b->posr.R, v);
}

// ---- enabling, gravity, integration modes ----

void dBodyEnable(dBodyID b) {
    ZARVO_ARG(b);
    // A body woken by the host starts afresh (one woken by an island that
    // reaches it was stepped with that island already).
    if (b->flags & dxBodyDisabled) dxBodyRenewWarmId(b);
    b->flags &= ~dxBodyDisabled;
    b->adis_stepsleft = b->adis.idle_steps;
    b->adis_timeleft = b->adis.idle_time;
}

void dBodyDisable(dBodyID b) {
    ZARVO_ARG(b);
    b->flags |= dxBodyDisabled;
}

int dBodyIsEnabled(dBodyID b) {
    ZARVO_ARG(b);
    return (b->flags & dxBodyDisabled) == 0;
}

void dBodySetGravityMode(dBodyID b, int mode) {
    ZARVO_ARG(b);
    if (mode)
        b->flags &= ~dxBodyNoGravity;
    else
        b->flags |= dxBodyNoGravity;
}

int dBodyGetGravityMode(dBodyID b) {
    ZARVO_ARG(b);
    return (b->flags & dxBodyNoGravity) == 0;
}

void dBodySetFiniteRotationMode(dBodyID b, int mode) {
    ZARVO_ARG(b);
    b->flags &= ~(dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis);
    if (mode) {
        b->flags |= dxBodyFlagFiniteRotation;
        const dReal* a = b->finite_rot_axis;
        if (a[0] != 0 || a[1] != 0 || a[2] != 0) b->flags |= dxBodyFlagFiniteRotationAxis;
    }
}

int dBodyGetFiniteRotationMode(dBodyID b) {
    ZARVO_ARG(b);
    return (b->flags & dxBodyFlagFiniteRotation) ? 1 : 0;
}

void dBodySetFiniteRotationAxis(dBodyID b, dReal x, dReal y, dReal z) {
    ZARVO_ARG(b);
    set3(b->finite_rot_axis, x, y, z);
    if (x != 0 || y != 0 || z != 0) {
        const int bNormalizationResult = dSafeNormalize3(b->finite_rot_axis);
        ZARVO_IASSERT(bNormalizationResult);
        b->flags |= dxBodyFlagFiniteRotationAxis;
    } else {
        b->flags &= ~dxBodyFlagFiniteRotationAxis;
    }
}

void dBodyGetFiniteRotationAxis(dBodyID b, dVector3 result) {
    ZARVO_ARG(b && result);
    copy3(result, b->finite_rot_axis);
}

void dBodySetGyroscopicMode(dBodyID b, int enabled) {
    ZARVO_ARG(b);
    if (enabled)
        b->flags |= dxBodyGyroscopic;
    else
        b->flags &= ~dxBodyGyroscopic;
}

int dBodyGetGyroscopicMode(dBodyID b) {
    ZARVO_ARG(b);
    return b->flags & dxBodyGyroscopic;
}

void dBodySetMovedCallback(dBodyID b, void (*callback)(dBodyID)) {
    ZARVO_ARG(b);
    b->moved_callback = callback;
}

// ---- attached objects ----

dGeomID dBodyGetFirstGeom(dBodyID b) {
    ZARVO_ARG(b);
    return b->geom;
}

dGeomID dBodyGetNextGeom(dGeomID geom) {
    ZARVO_ARG(geom);
    return dGeomGetBodyNext(geom);
}

int dBodyGetNumJoints(dBodyID b) {
    ZARVO_ARG(b);
    int count = 0;
    for (const dxJointNode* n = b->firstjoint; n; n = n->next)
        ++count;
    return count;
}

dJointID dBodyGetJoint(dBodyID b, int index) {
    ZARVO_ARG(b);
    int i = 0;
    for (dxJointNode* n = b->firstjoint; n; n = n->next, ++i)
        if (i == index) return n->joint;
    return nullptr;
}

// ---- auto-disable ----

void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable) {
    ZARVO_ARG(b);
    setAutoDisableFlag(b, do_auto_disable);
}

int dBodyGetAutoDisableFlag(dBodyID b) {
    ZARVO_ARG(b);
    return (b->flags & dxBodyAutoDisable) ? 1 : 0;
}

void dBodySetAutoDisableDefaults(dBodyID b) {
    ZARVO_ARG(b);
    ZARVO_ARG(b->world);
    setAutoDisableDefaults(b);
}

void dBodySetAutoDisableAverageSamplesCount(dBodyID b, unsigned int average_samples_count) {
    ZARVO_ARG(b);
    ZARVO_REFUSE_UNLESS(ZARVO_SAMPLE_COUNT_VALID(average_samples_count), ZARVO_SAMPLE_COUNT_TEXT);
    setAverageSamples(b, average_samples_count);
}

// ---- damping and speed clamp ----

void dBodySetDampingDefaults(dBodyID b) {
    ZARVO_ARG(b);
    ZARVO_ARG(b->world);
    setDampingDefaults(b);
}

void dBodySetLinearDamping(dBodyID b, dReal scale) {
    ZARVO_ARG(b);
    ZARVO_REFUSE_UNLESS(scale == scale, "the linear damping must not be NaN");
    setLinearDamping(b, scale);
}

void dBodySetAngularDamping(dBodyID b, dReal scale) {
    ZARVO_ARG(b);
    ZARVO_REFUSE_UNLESS(scale == scale, "the angular damping must not be NaN");
    setAngularDamping(b, scale);
}

// Each scale on its own, as the world's version does with its two setters.
void dBodySetDamping(dBodyID b, dReal linear_scale, dReal angular_scale) {
    ZARVO_ARG(b);
    if (linear_scale == linear_scale)
        setLinearDamping(b, linear_scale);
    else
        ZARVO_WARN("the linear damping must not be NaN");
    if (angular_scale == angular_scale)
        setAngularDamping(b, angular_scale);
    else
        ZARVO_WARN("the angular damping must not be NaN");
}

void dBodySetMaxAngularSpeed(dBodyID b, dReal max_speed) {
    ZARVO_ARG(b);
    setMaxAngularSpeedClamp(b->flags, b->max_angular_speed, max_speed);
}

// The same accessors as the world's defaults, here for the body's own copy.
ZARVO_SHARED_BODY_PARAM_ACCESSORS(Body)
