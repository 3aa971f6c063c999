// The joint base class, its row contract with the steppers, the limit/motor
// component of one degree of freedom, and the geometry helpers every joint
// type builds its rows with.
//
// Each step a stepper asks every enabled joint for its row counts
// (getInfo1), then hands it arrays to fill (getInfo2). Row i of a joint is a
// scalar velocity constraint
//     J1l_i . v1 + J1a_i . w1 + J2l_i . v2 + J2a_i . w2 = c_i
// with multiplier bounds lo_i <= lambda_i <= hi_i, constraint force mixing
// cfm_i and an optional friction link findex_i (the row, counted from the
// joint's first row, whose multiplier scales this row's bounds).
#ifndef ZARVO_JOINTS_BASE_H
#define ZARVO_JOINTS_BASE_H

#include <cstddef>
#include <cstdint>
#include <zarvo/common.h>
#include <zarvo/joint.h>

#include "core/check.h"
#include "core/objects.h"
// A world owns its bodies and joints: joints read and push the bodies they
// connect, while bodies detach their joints and the steppers ask them for
// rows, so joints/ and dynamics/ use each other.
#include "dynamics/world.h"

struct dxJoint;

// Joint flags (dxJoint::flags).
enum {
    dJOINT_INGROUP = 1,   // lives in a joint group's arena
    dJOINT_REVERSE = 2,   // attached with a null first body: bodies stored exchanged
    dJOINT_TWOBODIES = 4, // may be attached to two bodies or none, never one
    dJOINT_DISABLED = 8   // ignored by the steppers
};

// One end of a joint in a body's list. node[1] of a joint is linked into the
// list of node[0].body and node[0] into that of node[1].body, so a node found
// in body B's list names the joint and (in .body) the body it connects B to.
struct dxJointNode {
    dxJoint* joint;    // the owning joint
    dxBody* body;      // node[0]: first body; node[1]: second body or null
    dxJointNode* next; // next node in the list this node is in
};

struct dxJoint : public dObject {
    // Row counts for this step: m rows, of which nub are unbounded
    // (lo = -inf, hi = +inf, no friction link).
    struct Info1 {
        int m;
        int nub;
    };

    // Row arrays positioned at the joint's first row. The stepper has zeroed
    // the Jacobian blocks and c, and set cfm to the world's CFM, lo/hi to
    // -inf/+inf and findex to -1; a joint writes only what differs. Rows are
    // reached only through the pointers and rowskip.
    struct Info2 {
        dReal fps;  // 1 / step size
        dReal erp;  // the world's ERP (a joint may replace it for its own rows)
        dReal* J1l; // body 1 linear block, row i at i * rowskip
        dReal* J1a; // body 1 angular block
        dReal* J2l; // body 2 linear block
        dReal* J2a; // body 2 angular block
        int rowskip;
        dReal* c;
        dReal* cfm;
        dReal* lo;
        dReal* hi;
        int* findex;
    };

    unsigned int flags;       // dJOINT_... flags
    dxJointNode node[2];      // attachment nodes
    dJointFeedback* feedback; // caller's record for applied forces, or null
    dReal lambda[6];          // multipliers kept by the iterative steppers

    // The warm start of the iterative stepper reads lambda only while they
    // still describe this joint: warm_rows rows written in the world step
    // before the current one, between the same bodies. warm_key is a
    // fingerprint of that step's number and the bodies' warm ids (kept to
    // 8 bytes: every contact joint carries it too).
    std::uint64_t warm_key;
    int warm_rows;

    // Adds the joint to w's list (newest first) and counts it.
    explicit dxJoint(dxWorld* w);
    ~dxJoint() override {}

    dxJoint(const dxJoint&) = delete;
    dxJoint& operator=(const dxJoint&) = delete;

    virtual void getInfo1(Info1* info) = 0;
    virtual void getInfo2(Info2* info) = 0;
    virtual dJointType type() const = 0;
    // Size of the concrete object: a group arena is walked with it.
    virtual std::size_t size() const = 0;
    // Re-expresses stored anchors and axes relative to newly attached bodies
    // so the joint keeps its world-space configuration.
    virtual void setRelativeValues() {}

    // Not disabled, and at least one attached body is dynamic. Asked only of
    // joints attached to at least one body.
    bool isEnabled() const {
        return (flags & dJOINT_DISABLED) == 0 &&
               (node[0].body->invMass > 0 || (node[1].body && node[1].body->invMass > 0));
    }
};

// Limit stops and motor of one degree of freedom, contributing at most one
// row. Stops are positions (or angles) on the joint's coordinate.
// What a joint's parameter setter made of a value.
enum dxParamResult { dxParamStored, dxParamUnknown, dxParamRefused };

// Whether a joint parameter may take value: never NaN, and a CFM never a
// negative value.
inline bool jointParamNumber(dReal value) {
    return value == value;
}
inline bool jointParamCFM(dReal value) {
    return value >= 0;
}

// The non-fatal report of a parameter setter, naming the public function: a
// parameter the joint does not have, or a value it refuses. The parameter
// keeps its value either way.
#define ZARVO_JOINT_PARAM_REPORT(result, parameter, value)                                         \
    do {                                                                                           \
        const dxParamResult r_ = (result);                                                         \
        if (r_ == dxParamUnknown)                                                                  \
            dMessage(d_ERR_UASSERT, "unknown joint parameter %d in %s() File %s Line %d",          \
                     int(parameter), __func__, ZARVO_FILE_NAME, __LINE__);                         \
        else if (r_ == dxParamRefused)                                                             \
            dMessage(d_ERR_UASSERT,                                                                \
                     "invalid value %g of joint parameter %d in %s() File %s Line %d",             \
                     double(value), int(parameter), __func__, ZARVO_FILE_NAME, __LINE__);          \
    } while (0)

struct dxJointLimitMotor {
    dReal vel;          // desired motor velocity
    dReal fmax;         // maximum motor force or torque; 0 switches the motor off
    dReal lostop;       // low stop
    dReal histop;       // high stop
    dReal fudge_factor; // scale of the motor force while driving into a stop
    dReal normal_cfm;   // CFM of the motor row away from the stops
    dReal stop_erp;     // ERP of the stop row
    dReal stop_cfm;     // CFM of the stop row
    dReal bounce;       // restitution of the stops
    int limit;          // 0: within the stops; 1: at the low stop; 2: at the high stop
    dReal limit_err;    // coordinate minus the stop that is hit

    // Defaults, with ERP and CFM taken from the world.
    void init(const dxWorld* world);
    // num is a group-1 parameter number (dParamLoStop .. dParamStopCFM). A
    // value that is no number, a negative CFM or maximum force and a fudge
    // factor outside [0, 1] are refused, other numbers unknown; the
    // parameter then keeps its value, and the caller reports it.
    dxParamResult set(int num, dReal value);
    dReal get(int num) const;
    // Updates limit and limit_err for the given angle; 1 if a stop is hit.
    int testRotationalLimit(dReal angle);
    // Writes the limit and/or motor row at index row for the degree of
    // freedom along the world unit axis ax1; returns 1 if a row was written.
    // At a stop the motor's force is applied to the bodies directly.
    int addLimot(dxJoint* joint, dxJoint::Info2* info, int row, const dReal* ax1, int rotational);

    // Some stop is finite and the stops are not crossed: the stops are worth
    // testing on a coordinate of unlimited range.
    bool hasStops() const { return (lostop > -dInfinity || histop < dInfinity) && lostop <= histop; }
    // The same for an angle, which lies in [-pi, pi): stops outside that
    // range on both sides can never be met, and crossed stops never hold.
    bool hasReachableAngleStops() const {
        const dReal pi = 3.141592653589793;
        return (lostop >= -pi || histop <= pi) && lostop <= histop;
    }
};

// Motors of up to three axes: parameter groups 1, 2, 3 address limot[0..2];
// numbers below the first group count as group 1, past the third as group 3.
dxJointLimitMotor& limotForParameter(dxJointLimitMotor limot[3], int parameter);

// Writes the rows of the num motors along the world unit axes ax[0..num-1],
// packed from row 0. A joint attached to its second body only stores that
// body first, so the caller's relative velocity (the absent first body
// against the stored one) is the opposite of the stored body's: the axes are
// negated then (in place).
void addMotorRows(dxJoint* joint, dxJoint::Info2* info, dxJointLimitMotor limot[], dVector3 ax[],
                  int num, int rotational);

// ---- geometry shared by the joint types ----
// body 1 is node[0].body (rotation R1, position pos1), body 2 node[1].body.

// World point (x, y, z) into anchor1 (body-1 frame) and anchor2 (body-2
// frame, or the world point without body 2). Nothing is stored without
// body 1; the fourth elements become 0 in every case.
void setAnchors(dxJoint* j, dReal x, dReal y, dReal z, dVector3 anchor1, dVector3 anchor2);
// World axis (x, y, z), normalized, into axis1 (body-1 frame) and axis2
// (body-2 frame, or the unnormalized world axis without body 2); either
// may be null. Nothing is stored without body 1.
void setAxes(dxJoint* j, dReal x, dReal y, dReal z, dVector3 axis1, dVector3 axis2);
// World position of anchor1 (result untouched without body 1).
// Normalizes v, the cross product of two joint axes. Axes that are (or have
// come) parallel leave nothing to normalize; the rows then act along a
// direction perpendicular to the unit axis `ref` instead of stopping the
// step with a failed assertion.
void normalizeAcross(dVector3 v, const dVector3 ref);
void getAnchor(const dxJoint* j, dVector3 result, const dVector3 anchor1);
// World position of anchor2 (anchor2 itself without body 2).
void getAnchor2(const dxJoint* j, dVector3 result, const dVector3 anchor2);
// World direction of axis1 (result untouched without body 1).
void getAxis(const dxJoint* j, dVector3 result, const dVector3 axis1);
// World direction of axis2 (axis2 itself without body 2).
void getAxis2(const dxJoint* j, dVector3 result, const dVector3 axis2);

// Rows 0..2: the two anchors coincide.
void setBall(dxJoint* joint, dxJoint::Info2* info, const dVector3 anchor1, const dVector3 anchor2);
// Rows 0..2: the anchors coincide, expressed along axis and two directions
// normal to it; row 0 uses its own ERP erp1.
void setBall2(dxJoint* joint, dxJoint::Info2* info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1);
// Rows start_row..start_row+2: the relative orientation stays at qrel.
void setFixedOrientation(dxJoint* joint, dxJoint::Info2* info, const dQuaternion qrel,
                         int start_row);

// The relative orientation angles are measured from: conj(q1) q2 with two
// bodies, conj(q1) with one; qrel is left alone without bodies.
void computeRelativeRotation(const dxJoint* joint, dQuaternion qrel);
// Signed angle about axis contained in the relative rotation qrel, in
// [-pi, pi).
dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis);
// Angle of body 2 relative to body 1 about axis (body-1 frame), measured
// from the relative orientation q_initial; body2 may be null.
dReal getHingeAngle(const dxBody* body1, const dxBody* body2, const dVector3 axis,
                    const dQuaternion q_initial);

// Joint j's angle about axis (body-1 frame) from qrel, and its rate, in the
// caller's sense (a reversed joint negates them); 0 without body 1.
dReal jointHingeAngle(const dxJoint* j, const dVector3 axis, const dQuaternion qrel);
dReal jointHingeAngleRate(const dxJoint* j, const dVector3 axis);

#endif
