// Accessors for the parameters that exist twice: a world keeps them as the
// defaults it gives new bodies, and every body keeps its own copy under the
// same member names. One definition serves both owners, so the world's and
// the body's versions cannot drift apart.
//
// The macros define the public functions themselves (dWorldGet<Name>,
// dBodySet<Name>, ...), so the argument check stays in the function the
// report names.
#ifndef ZARVO_DYNAMICS_BODY_PARAMS_H
#define ZARVO_DYNAMICS_BODY_PARAMS_H

#include <cfloat>
#include <cmath>

#include "core/check.h"
#include "dynamics/world.h"

namespace zarvo {

// Sets or clears one bit of a flag word: the world's int defaults and a
// body's unsigned flags alike.
template <class Flags>
inline void setFlagBit(Flags& flags, int bit, bool on) {
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

// A damping scale of zero switches that damping off.
template <class Flags>
inline void setDampingScale(Flags& flags, int bit, dReal& slot, dReal scale) {
    setFlagBit(flags, bit, scale != 0);
    slot = scale;
}

// Only a finite limit switches the clamp on; +inf and NaN switch it off.
template <class Flags>
inline void setMaxAngularSpeedClamp(Flags& flags, dReal& slot, dReal max_speed) {
    setFlagBit(flags, dxBodyMaxAngularSpeed, max_speed <= DBL_MAX);
    slot = max_speed;
}

} // namespace zarvo

// Owner is World or Body; member is the field path inside the record.
#define ZARVO_PARAM_GETTER(Owner, Name, T, member) \
    T d##Owner##Get##Name(d##Owner##ID o) {        \
        ZARVO_ARG(o);                              \
        return o->member;                          \
    }

// A plainly invalid value (NaN; a negative count, time or CFM) is refused:
// a non-fatal report names the public setter, and the parameter keeps its
// value. `valid` is an expression in `value`.
#define ZARVO_REFUSE_UNLESS(valid, text)                                                           \
    do {                                                                                           \
        if (!(valid)) {                                                                            \
            ZARVO_WARN(text);                                                                      \
            return;                                                                                \
        }                                                                                          \
    } while (0)

#define ZARVO_PARAM_ACCESSORS(Owner, Name, T, member, valid, text)                                 \
    void d##Owner##Set##Name(d##Owner##ID o, T value) {                                            \
        ZARVO_ARG(o);                                                                              \
        ZARVO_REFUSE_UNLESS(valid, text);                                                          \
        o->member = value;                                                                         \
    }                                                                                              \
    ZARVO_PARAM_GETTER(Owner, Name, T, member)

// Speed thresholds are stored squared, so the per-step tests compare squared
// speeds without a square root. Only NaN is refused: the sign is squared away.
#define ZARVO_SQUARED_PARAM_ACCESSORS(Owner, Name, member, text)                                   \
    void d##Owner##Set##Name(d##Owner##ID o, dReal value) {                                        \
        ZARVO_ARG(o);                                                                              \
        ZARVO_REFUSE_UNLESS(value == value, text);                                                 \
        o->member = value * value;                                                                 \
    }                                                                                              \
    dReal d##Owner##Get##Name(d##Owner##ID o) {                                                    \
        ZARVO_ARG(o);                                                                              \
        return std::sqrt(o->member);                                                               \
    }

// The accessors that are the same for a world and a body. The setters left
// out (sample count, damping scales, speed clamp, auto-disable flag) differ
// between the two and are written out where they are defined.
#define ZARVO_SHARED_BODY_PARAM_ACCESSORS(Owner)                                                   \
    ZARVO_PARAM_ACCESSORS(Owner, AutoDisableTime, dReal, adis.idle_time, value >= 0,               \
                          "the auto-disable time must be a number not below 0")                    \
    ZARVO_PARAM_ACCESSORS(Owner, AutoDisableSteps, int, adis.idle_steps, value >= 0,               \
                          "the number of auto-disable steps must not be negative")                 \
    ZARVO_PARAM_GETTER(Owner, AutoDisableAverageSamplesCount, unsigned int, adis.average_samples)  \
    ZARVO_SQUARED_PARAM_ACCESSORS(Owner, AutoDisableLinearThreshold,                               \
                                  adis.linear_average_threshold,                                   \
                                  "the auto-disable linear threshold must not be NaN")             \
    ZARVO_SQUARED_PARAM_ACCESSORS(Owner, AutoDisableAngularThreshold,                              \
                                  adis.angular_average_threshold,                                  \
                                  "the auto-disable angular threshold must not be NaN")            \
    ZARVO_PARAM_GETTER(Owner, LinearDamping, dReal, dampingp.linear_scale)                         \
    ZARVO_PARAM_GETTER(Owner, AngularDamping, dReal, dampingp.angular_scale)                       \
    ZARVO_SQUARED_PARAM_ACCESSORS(Owner, LinearDampingThreshold, dampingp.linear_threshold,        \
                                  "the linear damping threshold must not be NaN")                  \
    ZARVO_SQUARED_PARAM_ACCESSORS(Owner, AngularDampingThreshold, dampingp.angular_threshold,      \
                                  "the angular damping threshold must not be NaN")                 \
    ZARVO_PARAM_GETTER(Owner, MaxAngularSpeed, dReal, max_angular_speed)

// A sample count is unsigned; one above the largest int is a negative count
// passed on.
#define ZARVO_SAMPLE_COUNT_VALID(count) ((count) <= 2147483647u)
#define ZARVO_SAMPLE_COUNT_TEXT "the number of auto-disable samples must not be negative"

#endif
