/* Zarvo: worlds and rigid bodies.
 *
 * A world owns its bodies and the joints created outside joint groups;
 * destroying the world destroys them. Vectors are world frame unless a name
 * says "Rel" (body frame). Getters returning const dReal* point into the
 * object and stay valid while it lives.
 *
 * Units are the host's; the defaults assume SI (metres, kilograms, seconds,
 * radians). The engine has no up axis: gravity sets it.
 *
 * The parameter setters of worlds and bodies refuse plainly invalid values:
 * NaN for any of them, a negative CFM, iteration count, auto-disable time or
 * auto-disable step count, and a sample count above the largest int (a
 * negative count passed on). A refused value is reported through dMessage
 * (number d_ERR_UASSERT, naming the setter) and the setting keeps its value;
 * a setter of two values takes each on its own. Every other value is stored
 * as given, sensible or not (an ERP above 1, a negative damping scale). The
 * maximum angular speed takes NaN, as infinity, for no clamp. */
#ifndef ZARVO_WORLD_H
#define ZARVO_WORLD_H

#include <zarvo/common.h>
#include <zarvo/mass.h>

ZARVO_BEGIN_C

/* ---- worlds ---- */

/* A new, empty world with these parameters: gravity (0, 0, 0), ERP 0.2,
 * CFM 1e-10; iterative stepper 20 sweeps with over-relaxation 1.3 and no
 * warm start; contact max correcting velocity infinity, surface layer 0;
 * auto-disable off, with thresholds 0.01 m/s and 0.01 rad/s averaged over
 * 1 sample, 10 idle steps and idle time 0; damping off (scales 0),
 * thresholds 0.01 m/s and 0.01 rad/s; maximum angular speed infinity. */
ZARVO_API dWorldID dWorldCreate(void);
/* Destroys the world, its bodies and its ungrouped joints. Grouped joints are
 * deactivated (one warning each) and die with their group; geoms survive. */
ZARVO_API void dWorldDestroy(dWorldID w);

/* Gravity acceleration (m/s^2, world frame), (0, 0, 0) in a new world; read
 * by every step. Its direction is "down": (0, 0, -9.81) makes +z up. */
ZARVO_API void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z);
ZARVO_API void dWorldGetGravity(dWorldID w, dVector3 gravity);

/* Global error reduction parameter (the fraction of a joint's or contact's
 * error corrected in one step, 0 to 1; 0.2 by default) and constraint force
 * mixing (the constraints' softness, 1e-10 by default: rigid). A spring of
 * stiffness k and damping c at step h is ERP = h k / (h k + c), CFM = 1 /
 * (h k + c). Joints copy both when they are created for their stops, motors
 * and suspension. */
ZARVO_API void dWorldSetERP(dWorldID w, dReal erp);
ZARVO_API dReal dWorldGetERP(dWorldID w);
ZARVO_API void dWorldSetCFM(dWorldID w, dReal cfm);
ZARVO_API dReal dWorldGetCFM(dWorldID w);

/* Iterative stepper: number of sweeps (20 by default) and over-relaxation
 * factor (1.3 by default; 1 is plain Gauss-Seidel). The factor applies to
 * every row except friction rows whose bounds follow their normal force
 * (dContactApprox1), which are relaxed with factor 1. Warm starting is in
 * zarvo/quickstep.h. */
ZARVO_API void dWorldSetQuickStepNumIterations(dWorldID w, int num);
ZARVO_API int dWorldGetQuickStepNumIterations(dWorldID w);
ZARVO_API void dWorldSetQuickStepW(dWorldID w, dReal param);
ZARVO_API dReal dWorldGetQuickStepW(dWorldID w);

/* Contacts: the largest velocity used to push interpenetrating bodies apart
 * (infinity by default), and the depth of penetration that is allowed to
 * remain (0 by default). */
ZARVO_API void dWorldSetContactMaxCorrectingVel(dWorldID w, dReal vel);
ZARVO_API dReal dWorldGetContactMaxCorrectingVel(dWorldID w);
ZARVO_API void dWorldSetContactSurfaceLayer(dWorldID w, dReal depth);
ZARVO_API dReal dWorldGetContactSurfaceLayer(dWorldID w);

/* Auto-disable defaults copied by bodies created later (bodies created
 * before keep theirs). A body whose linear and angular velocities, averaged
 * over the last average_samples_count steps, stay below the thresholds for
 * both the idle steps and the idle time is disabled; one touching nothing
 * never is. Defaults: off, 10 steps, time 0, 1 sample, thresholds 0.01. The
 * flag getter returns the flag's bit value (16) when set, 0 otherwise. */
ZARVO_API void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable);
ZARVO_API int dWorldGetAutoDisableFlag(dWorldID w);
ZARVO_API void dWorldSetAutoDisableTime(dWorldID w, dReal time);
ZARVO_API dReal dWorldGetAutoDisableTime(dWorldID w);
ZARVO_API void dWorldSetAutoDisableSteps(dWorldID w, int steps);
ZARVO_API int dWorldGetAutoDisableSteps(dWorldID w);
ZARVO_API void dWorldSetAutoDisableAverageSamplesCount(dWorldID w,
                                                       unsigned int average_samples_count);
ZARVO_API unsigned int dWorldGetAutoDisableAverageSamplesCount(dWorldID w);
/* Speed thresholds (m/s, rad/s) below which a body counts as idle. */
ZARVO_API void dWorldSetAutoDisableLinearThreshold(dWorldID w, dReal linear_average_threshold);
ZARVO_API dReal dWorldGetAutoDisableLinearThreshold(dWorldID w);
ZARVO_API void dWorldSetAutoDisableAngularThreshold(dWorldID w, dReal angular_average_threshold);
ZARVO_API dReal dWorldGetAutoDisableAngularThreshold(dWorldID w);

/* Damping defaults for new bodies: after each step a body faster than the
 * threshold has its velocity multiplied by (1 - scale). A non-zero scale
 * switches damping on; the defaults are 0 (off). */
ZARVO_API void dWorldSetLinearDamping(dWorldID w, dReal scale);
ZARVO_API dReal dWorldGetLinearDamping(dWorldID w);
ZARVO_API void dWorldSetAngularDamping(dWorldID w, dReal scale);
ZARVO_API dReal dWorldGetAngularDamping(dWorldID w);
ZARVO_API void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale);
/* Speeds below which no damping is applied (0.01 m/s and 0.01 rad/s). */
ZARVO_API void dWorldSetLinearDampingThreshold(dWorldID w, dReal threshold);
ZARVO_API dReal dWorldGetLinearDampingThreshold(dWorldID w);
ZARVO_API void dWorldSetAngularDampingThreshold(dWorldID w, dReal threshold);
ZARVO_API dReal dWorldGetAngularDampingThreshold(dWorldID w);

/* Angular speed clamp for new bodies (rad/s); infinity, the default,
 * switches it off. */
ZARVO_API void dWorldSetMaxAngularSpeed(dWorldID w, dReal max_speed);
ZARVO_API dReal dWorldGetMaxAngularSpeed(dWorldID w);

/* The force that delivers impulse (ix, iy, iz) over one step of stepsize. */
ZARVO_API void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz,
                                    dVector3 force);

/* ---- bodies ---- */

/* A new dynamic body owned by w: mass 1 with unit inertia, at the origin,
 * unturned, at rest, awake, gravity on, gyroscopic term on, finite rotation
 * off; auto-disable, damping and angular speed clamp as the world's are
 * now. */
ZARVO_API dBodyID dBodyCreate(dWorldID w);
/* Destroys the body; its joints stay in the world, attached to nothing, and
 * its geoms stay in their spaces, detached. */
ZARVO_API void dBodyDestroy(dBodyID b);
ZARVO_API dWorldID dBodyGetWorld(dBodyID b);

ZARVO_API void dBodySetData(dBodyID b, void* data);
ZARVO_API void* dBodyGetData(dBodyID b);

/* Pose. Rotation and quaternion are kept in step; setting either also marks
 * the body's geoms as moved. dBodySetRotation makes its matrix orthonormal;
 * one whose rows do not span space (all zeros, say) gives the rotation of the
 * quaternion taken from it instead. */
ZARVO_API void dBodySetPosition(dBodyID b, dReal x, dReal y, dReal z);
ZARVO_API void dBodySetRotation(dBodyID b, const dMatrix3 R);
ZARVO_API void dBodySetQuaternion(dBodyID b, const dQuaternion q);
ZARVO_API const dReal* dBodyGetPosition(dBodyID b);
ZARVO_API const dReal* dBodyGetRotation(dBodyID b);
ZARVO_API const dReal* dBodyGetQuaternion(dBodyID b);
ZARVO_API void dBodyCopyPosition(dBodyID b, dVector3 pos);
ZARVO_API void dBodyCopyRotation(dBodyID b, dMatrix3 R);
ZARVO_API void dBodyCopyQuaternion(dBodyID b, dQuaternion quat);

/* Velocities: linear of the centre, angular in the world frame. */
ZARVO_API void dBodySetLinearVel(dBodyID b, dReal x, dReal y, dReal z);
ZARVO_API void dBodySetAngularVel(dBodyID b, dReal x, dReal y, dReal z);
ZARVO_API const dReal* dBodyGetLinearVel(dBodyID b);
ZARVO_API const dReal* dBodyGetAngularVel(dBodyID b);

/* Mass. The centre of mass must be at the body origin. */
ZARVO_API void dBodySetMass(dBodyID b, const dMass* mass);
ZARVO_API void dBodyGetMass(dBodyID b, dMass* mass);

/* Kinematic bodies move with their velocities, unaffected by forces and
 * constraints; dBodySetDynamic restores the stored mass. */
ZARVO_API void dBodySetKinematic(dBodyID b);
ZARVO_API void dBodySetDynamic(dBodyID b);
ZARVO_API int dBodyIsKinematic(dBodyID b);

/* Forces and torques accumulated for the next step (world frame unless
 * "Rel"). At a point, a force adds the torque (p - pos) x f. */
ZARVO_API void dBodyAddForce(dBodyID b, dReal fx, dReal fy, dReal fz);
ZARVO_API void dBodyAddTorque(dBodyID b, dReal fx, dReal fy, dReal fz);
ZARVO_API void dBodyAddRelForce(dBodyID b, dReal fx, dReal fy, dReal fz);
ZARVO_API void dBodyAddRelTorque(dBodyID b, dReal fx, dReal fy, dReal fz);
ZARVO_API void dBodyAddForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                                  dReal pz);
ZARVO_API void dBodyAddForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                                     dReal pz);
ZARVO_API void dBodyAddRelForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                                     dReal pz);
ZARVO_API void dBodyAddRelForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                                        dReal pz);
ZARVO_API const dReal* dBodyGetForce(dBodyID b);
ZARVO_API const dReal* dBodyGetTorque(dBodyID b);
ZARVO_API void dBodySetForce(dBodyID b, dReal x, dReal y, dReal z);
ZARVO_API void dBodySetTorque(dBodyID b, dReal x, dReal y, dReal z);

/* Conversions between the body frame and the world frame. */
ZARVO_API void dBodyGetRelPointPos(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
ZARVO_API void dBodyGetRelPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
ZARVO_API void dBodyGetPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
ZARVO_API void dBodyGetPosRelPoint(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
ZARVO_API void dBodyVectorToWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
ZARVO_API void dBodyVectorFromWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);

/* Enabled bodies are simulated; enabling restarts the idle countdowns. */
ZARVO_API void dBodyEnable(dBodyID b);
ZARVO_API void dBodyDisable(dBodyID b);
ZARVO_API int dBodyIsEnabled(dBodyID b);

/* Gravity acts on the body unless mode is 0. */
ZARVO_API void dBodySetGravityMode(dBodyID b, int mode);
ZARVO_API int dBodyGetGravityMode(dBodyID b);

/* Finite rotation integration (off by default), optionally about a
 * preferred axis in world coordinates. A fast-spinning wheel needs it, with
 * its axle as the axis, set again before every step: the plain update tilts
 * a spinning body's axis a little each step, which steers a wheel. */
ZARVO_API void dBodySetFiniteRotationMode(dBodyID b, int mode);
ZARVO_API int dBodyGetFiniteRotationMode(dBodyID b);
ZARVO_API void dBodySetFiniteRotationAxis(dBodyID b, dReal x, dReal y, dReal z);
ZARVO_API void dBodyGetFiniteRotationAxis(dBodyID b, dVector3 result);

/* The gyroscopic term; the getter returns the flag's bit value (256) or 0. */
ZARVO_API void dBodySetGyroscopicMode(dBodyID b, int enabled);
ZARVO_API int dBodyGetGyroscopicMode(dBodyID b);

/* Called after every step that moved the body; null removes it. */
ZARVO_API void dBodySetMovedCallback(dBodyID b, void (*callback)(dBodyID));

/* Geoms attached to the body: the first, then each one's successor (null
 * at the end). */
ZARVO_API dGeomID dBodyGetFirstGeom(dBodyID b);
ZARVO_API dGeomID dBodyGetNextGeom(dGeomID geom);

/* Joints attached to the body, newest attachment first. */
ZARVO_API int dBodyGetNumJoints(dBodyID b);
ZARVO_API dJointID dBodyGetJoint(dBodyID b, int index);

/* Auto-disable settings of the body. The flag getter returns 1 or 0. */
ZARVO_API void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable);
ZARVO_API int dBodyGetAutoDisableFlag(dBodyID b);
ZARVO_API void dBodySetAutoDisableDefaults(dBodyID b);
ZARVO_API void dBodySetAutoDisableTime(dBodyID b, dReal time);
ZARVO_API dReal dBodyGetAutoDisableTime(dBodyID b);
ZARVO_API void dBodySetAutoDisableSteps(dBodyID b, int steps);
ZARVO_API int dBodyGetAutoDisableSteps(dBodyID b);
ZARVO_API void dBodySetAutoDisableAverageSamplesCount(dBodyID b,
                                                      unsigned int average_samples_count);
ZARVO_API unsigned int dBodyGetAutoDisableAverageSamplesCount(dBodyID b);
ZARVO_API void dBodySetAutoDisableLinearThreshold(dBodyID b, dReal linear_average_threshold);
ZARVO_API dReal dBodyGetAutoDisableLinearThreshold(dBodyID b);
ZARVO_API void dBodySetAutoDisableAngularThreshold(dBodyID b, dReal angular_average_threshold);
ZARVO_API dReal dBodyGetAutoDisableAngularThreshold(dBodyID b);

/* Damping settings of the body. */
ZARVO_API void dBodySetDampingDefaults(dBodyID b);
ZARVO_API void dBodySetLinearDamping(dBodyID b, dReal scale);
ZARVO_API dReal dBodyGetLinearDamping(dBodyID b);
ZARVO_API void dBodySetAngularDamping(dBodyID b, dReal scale);
ZARVO_API dReal dBodyGetAngularDamping(dBodyID b);
ZARVO_API void dBodySetDamping(dBodyID b, dReal linear_scale, dReal angular_scale);
ZARVO_API void dBodySetLinearDampingThreshold(dBodyID b, dReal threshold);
ZARVO_API dReal dBodyGetLinearDampingThreshold(dBodyID b);
ZARVO_API void dBodySetAngularDampingThreshold(dBodyID b, dReal threshold);
ZARVO_API dReal dBodyGetAngularDampingThreshold(dBodyID b);

/* Angular speed clamp of the body (rad/s); infinity switches it off. */
ZARVO_API void dBodySetMaxAngularSpeed(dBodyID b, dReal max_speed);
ZARVO_API dReal dBodyGetMaxAngularSpeed(dBodyID b);

ZARVO_END_C

#endif
