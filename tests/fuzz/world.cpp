// The world loop: bodies, joints of every type and contacts, stepped by the
// direct, iterative and fast iterative steppers, with bodies and joints
// destroyed and created between steps.
//
// Input, in order:
//   world     gravity (three reals in [-20, 20]), ERP [0, 1], CFM [1e-6, 1],
//             iterations [1, 40], over-relaxation [0.1, 1.9], correcting
//             velocity [0, 100], surface layer [0, 0.1], auto-disable flag,
//             linear and angular damping [0, 0.5], max angular speed flag
//             and value [0.1, 100]
//   bodies    count [1, 8], then each body (BodyDesc)
//   joints    count [0, 12], then each joint (JointDesc)
//   steps     count [1, 12], then each step (StepDesc): the stepper (one
//             byte mod 3: direct, iterative, fast iterative with [1, 20]
//             iterations), the step size [0.001, 0.05], and up to three
//             changes made before it (destroy or create a body or a joint,
//             empty the contact group, enable or disable a body, push a
//             body, move a body)
//   invalid   flag: invalid settings (negative iterations and CFM, NaN ERP
//             and gravity) are tried before the bodies are made and must be
//             refused with a report each, the world keeping its values
// A body: position (three reals in [-5, 5]), orientation (four reals,
// normalized; zero gives the identity), linear and angular velocity
// ([-10, 10]), mass (shape mod 4: sphere, box, capsule, cylinder; total
// [0.1, 10]; sizes [0.1, 3]), flags (no gravity, finite rotation with an
// axis, kinematic, auto-disable, gyroscopic off).
// A joint: type (one byte mod 14: ball, hinge, slider, contact, universal,
// hinge-2, fixed, null, angular motor, linear motor, plane-2D, PR, PU,
// piston), two body indices in [-1, 7] (-1 or one past the bodies: none),
// anchor ([-5, 5]), three axes ([-1, 1]; near-zero ones become +z, and one
// within about 8 degrees of an earlier one but not parallel to it is made
// perpendicular to it), up to
// six parameters (group [0, 2], number within the joint's numbers, value
// within its valid range), motor axes and modes for the motors, and a
// feedback flag. A contact joint reads its surface (mode bits, friction,
// bounce, softness (CFM [1e-6, 1]), motion, slip [1e-6, 1]) and its point,
// normal and depth. Every CFM a joint reads is at least 1e-6.
// After every step every body's position, orientation, velocities and every
// feedback record must be finite and each orientation a unit quaternion,
// unless a body had run away before the step (its spin times the step
// times its ratio of largest to smallest moment of inertia above one, or a
// speed above 1e4); no step may raise an internal assertion.
#include <cmath>
#include <memory>

#include "io.h"

namespace {

struct BodyDesc {
    double pos[3] = {0, 0, 0};
    double q[4] = {1, 0, 0, 0};
    double v[3] = {0, 0, 0}, w[3] = {0, 0, 0};
    int massShape = 0;
    double total = 1;
    double dims[3] = {0.5, 0.5, 0.5};
    bool noGravity = false, finiteRot = false, kinematic = false, autoDisable = false, noGyro = false;
    double finiteAxis[3] = {0, 0, 0};
};

template <class IO> void describe(IO& io, BodyDesc& d) {
    io.vec(d.pos, 3, -5, 5);
    io.vec(d.q, 4, -1, 1);
    io.vec(d.v, 3, -10, 10);
    io.vec(d.w, 3, -10, 10);
    io.pick(d.massShape, 4);
    io.real(d.total, 0.1, 10);
    io.vec(d.dims, 3, 0.1, 3);
    io.flag(d.noGravity);
    io.flag(d.finiteRot);
    if (d.finiteRot) io.vec(d.finiteAxis, 3, -1, 1);
    io.flag(d.kinematic);
    io.flag(d.autoDisable);
    io.flag(d.noGyro);
}

struct ParamDesc {
    int group = 0, num = 0;
    double value = 0;
};

struct JointDesc {
    int type = 0;
    int b1 = 0, b2 = 1;
    double anchor[3] = {0, 0, 0};
    double axes[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    std::vector<ParamDesc> params;
    int motorAxes = 0, motorMode = 0;
    int rel[3] = {0, 0, 0};
    double angles[3] = {0, 0, 0};
    bool feedback = false;
    // contact
    int mode = 0;
    double mu = 1, mu2 = 1, bounce = 0, bounceVel = 0, softErp = 0.2, softCfm = 1e-5;
    double motion[3] = {0, 0, 0}, slip[2] = {0, 0};
    bool infiniteMu = false;
    double cpos[3] = {0, 0, 0}, cnormal[3] = {0, 0, 1}, cdepth = 0.01;
};

// The last parameter number (within a group) each joint type documents.
int lastParam(int type) {
    switch (type) {
    case dJointTypeBall:
    case dJointTypeFixed: return dParamERP;
    case dJointTypeHinge2: return dParamSuspensionCFM;
    default: return dParamStopCFM;
    }
}

int groupsOf(int type) {
    switch (type) {
    case dJointTypeUniversal:
    case dJointTypeHinge2:
    case dJointTypePR:
    case dJointTypePiston: return 2;
    case dJointTypeAMotor:
    case dJointTypeLMotor:
    case dJointTypePU:
    case dJointTypePlane2D: return 3; // plane-2D: x, y and angle motors
    default: return 1;
    }
}

template <class IO> void describeValue(IO& io, ParamDesc& p) {
    switch (p.num) {
    case dParamLoStop:
    case dParamHiStop: io.real(p.value, -4, 4); break;
    case dParamVel: io.real(p.value, -10, 10); break;
    case dParamFMax: io.real(p.value, 0, 100); break;
    case dParamCFM:
    case dParamStopCFM:
    case dParamSuspensionCFM: io.real(p.value, 1e-6, 1); break;
    default: io.real(p.value, 0, 1); break; // fudge, bounce and the ERPs
    }
}

template <class IO> void describe(IO& io, JointDesc& d) {
    io.range(d.type, 1, 14);
    io.range(d.b1, -1, 7);
    io.range(d.b2, -1, 7);
    if (d.type == dJointTypeContact) {
        io.range(d.mode, 0, 0x3fff);
        io.flag(d.infiniteMu);
        io.real(d.mu, 0, 10);
        io.real(d.mu2, 0, 10);
        io.real(d.bounce, 0, 1);
        io.real(d.bounceVel, 0, 5);
        io.real(d.softErp, 0, 1);
        io.real(d.softCfm, 1e-6, 1);
        io.vec(d.motion, 3, -5, 5);
        // (a slip of zero takes all softness from the friction rows: two
        // opposed contacts with unbounded friction then make the solver's
        // matrix singular, as a zero CFM would)
        io.vec(d.slip, 2, 1e-6, 1);
        io.vec(d.cpos, 3, -5, 5);
        io.vec(d.cnormal, 3, -1, 1);
        io.real(d.cdepth, -0.1, 1);
        io.flag(d.feedback);
        return;
    }
    io.vec(d.anchor, 3, -5, 5);
    for (auto& a : d.axes)
        io.vec(a, 3, -1, 1);
    io.count(d.params, 0, 6);
    const int last = lastParam(d.type);
    for (ParamDesc& p : d.params) {
        io.range(p.group, 0, groupsOf(d.type) - 1);
        if (last == dParamERP) {
            io.range(p.num, 0, 1);
            p.num = p.num ? dParamCFM : dParamERP;
        } else {
            io.range(p.num, 0, last);
        }
        describeValue(io, p);
    }
    if (d.type == dJointTypeAMotor || d.type == dJointTypeLMotor) {
        io.range(d.motorAxes, 0, 3);
        io.range(d.motorMode, 0, 1);
        for (int& r : d.rel)
            io.range(r, 0, 2);
        io.vec(d.angles, 3, -3, 3);
    }
    io.flag(d.feedback);
}

struct ChangeDesc {
    int kind = 0;
    int index = 0;
    BodyDesc body;
    JointDesc joint;
    double vec[6] = {0, 0, 0, 0, 0, 0};
};

template <class IO> void describe(IO& io, ChangeDesc& d) {
    io.pick(d.kind, 8);
    io.range(d.index, 0, 15);
    if (d.kind == 1) describe(io, d.body);
    if (d.kind == 3) describe(io, d.joint);
    if (d.kind >= 6) io.vec(d.vec, 6, -10, 10);
}

struct StepDesc {
    int stepper = 1, fastIterations = 5;
    double dt = 0.01;
    std::vector<ChangeDesc> changes;
};

template <class IO> void describe(IO& io, StepDesc& d) {
    io.pick(d.stepper, 3);
    if (d.stepper == 2) io.range(d.fastIterations, 1, 20);
    io.real(d.dt, 0.001, 0.05);
    io.count(d.changes, 0, 3);
    for (ChangeDesc& c : d.changes)
        describe(io, c);
}

struct WorldDesc {
    double gravity[3] = {0, 0, -9.81};
    double erp = 0.2, cfm = 1e-5;
    int iterations = 20;
    double sor = 1.3, maxVel = 100, layer = 0;
    bool autoDisable = false;
    double linDamp = 0, angDamp = 0;
    bool limitAngular = false;
    double maxAngular = 100;
    bool invalid = false;
    std::vector<BodyDesc> bodies;
    std::vector<JointDesc> joints;
    std::vector<StepDesc> steps;
};

template <class IO> void describe(IO& io, WorldDesc& d) {
    io.vec(d.gravity, 3, -20, 20);
    io.real(d.erp, 0, 1);
    // (below about 1e-6, rows that depend on each other, such as those of
    // axes given nearly parallel, leave the solvers a pivot of almost zero)
    io.real(d.cfm, 1e-6, 1);
    io.range(d.iterations, 1, 40);
    io.real(d.sor, 0.1, 1.9);
    io.real(d.maxVel, 0, 100);
    io.real(d.layer, 0, 0.1);
    io.flag(d.autoDisable);
    io.real(d.linDamp, 0, 0.5);
    io.real(d.angDamp, 0, 0.5);
    io.flag(d.limitAngular);
    if (d.limitAngular) io.real(d.maxAngular, 0.1, 100);
    io.count(d.bodies, 1, 8);
    for (BodyDesc& b : d.bodies)
        describe(io, b);
    io.count(d.joints, 0, 12);
    for (JointDesc& j : d.joints)
        describe(io, j);
    io.count(d.steps, 1, 12);
    for (StepDesc& s : d.steps)
        describe(io, s);
    // Last, so that inputs written before it decode as they did.
    io.flag(d.invalid);
}

// A unit vector from v, or +z for a near-zero one.
void unit(const double* v, double* out) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l < 1e-3) {
        out[0] = out[1] = 0, out[2] = 1;
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] / l;
}

class Run {
  public:
    explicit Run(const WorldDesc& d) : world_(dWorldCreate()), group_(dJointGroupCreate(0)) {
        dWorldSetGravity(world_, d.gravity[0], d.gravity[1], d.gravity[2]);
        dWorldSetERP(world_, d.erp);
        dWorldSetCFM(world_, d.cfm);
        dWorldSetQuickStepNumIterations(world_, d.iterations);
        dWorldSetQuickStepW(world_, d.sor);
        dWorldSetContactMaxCorrectingVel(world_, d.maxVel);
        dWorldSetContactSurfaceLayer(world_, d.layer);
        dWorldSetAutoDisableFlag(world_, d.autoDisable);
        dWorldSetLinearDamping(world_, d.linDamp);
        dWorldSetAngularDamping(world_, d.angDamp);
        if (d.limitAngular) dWorldSetMaxAngularSpeed(world_, d.maxAngular);
        if (d.invalid) refuseInvalidSettings();
        for (const BodyDesc& b : d.bodies)
            addBody(b);
        for (const JointDesc& j : d.joints)
            addJoint(j);
    }

    // Plainly invalid settings are refused with a report, keeping the
    // values the world had.
    void refuseInvalidSettings() {
        const double nan = std::nan("");
        dVector3 g0, g1;
        dWorldGetGravity(world_, g0);
        const dReal erp = dWorldGetERP(world_), cfm = dWorldGetCFM(world_);
        const int iterations = dWorldGetQuickStepNumIterations(world_);
        const int before = fz::messageCount();
        dWorldSetQuickStepNumIterations(world_, -5);
        dWorldSetCFM(world_, -1);
        dWorldSetERP(world_, nan);
        dWorldSetGravity(world_, nan, 0, 0);
        dWorldGetGravity(world_, g1);
        FZ_CHECK(dWorldGetQuickStepNumIterations(world_) == iterations && dWorldGetCFM(world_) == cfm &&
                     dWorldGetERP(world_) == erp && g1[0] == g0[0] && g1[1] == g0[1] && g1[2] == g0[2],
                 "an invalid world setting was stored");
        FZ_CHECK(fz::messageCount() - before == 4, "%d reports for 4 invalid settings", fz::messageCount() - before);
    }
    ~Run() {
        dJointGroupDestroy(group_);
        dWorldDestroy(world_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void step(const StepDesc& s, int index) {
        for (const ChangeDesc& c : s.changes)
            change(c);
        // An explicit integrator can be driven into overflow by a light,
        // thin body spun hard: its gyroscopic term grows with the square of
        // its spin, and a step is stable only while the spin times the step
        // (times the ratio of the largest to the smallest moment of inertia)
        // stays below about one radian. Once a body is past that, or moves
        // faster than 1e4, the run has left physics: later steps must still
        // not crash, but need not stay finite.
        for (dBodyID b : bodies_) {
            if (!b) continue;
            dMass m;
            dBodyGetMass(b, &m);
            const double lo = std::fmin(m.I[0], std::fmin(m.I[5], m.I[10]));
            const double hi = std::fmax(m.I[0], std::fmax(m.I[5], m.I[10]));
            const double ratio = lo > 0 ? hi / lo : 1e30;
            if (fz::len3(dBodyGetAngularVel(b)) * s.dt * ratio > 1 || fz::len3(dBodyGetLinearVel(b)) > 1e4)
                runaway_ = true;
        }
        switch (s.stepper) {
        case 0: dWorldStep(world_, s.dt); break;
        case 1: dWorldQuickStep(world_, s.dt); break;
        default: dWorldStepFast1(world_, s.dt, s.fastIterations); break;
        }
        check(index, s.stepper);
    }

  private:
    void addBody(const BodyDesc& d) {
        dBodyID b = dBodyCreate(world_);
        dBodySetPosition(b, d.pos[0], d.pos[1], d.pos[2]);
        const double l = std::sqrt(d.q[0] * d.q[0] + d.q[1] * d.q[1] + d.q[2] * d.q[2] + d.q[3] * d.q[3]);
        dQuaternion q = {1, 0, 0, 0};
        if (l > 1e-3)
            for (int i = 0; i < 4; ++i)
                q[i] = d.q[i] / l;
        dBodySetQuaternion(b, q);
        dBodySetLinearVel(b, d.v[0], d.v[1], d.v[2]);
        dBodySetAngularVel(b, d.w[0], d.w[1], d.w[2]);
        dMass m;
        switch (d.massShape) {
        case 0: dMassSetSphereTotal(&m, d.total, d.dims[0]); break;
        case 1: dMassSetBoxTotal(&m, d.total, d.dims[0], d.dims[1], d.dims[2]); break;
        case 2: dMassSetCapsuleTotal(&m, d.total, 3, d.dims[0], d.dims[1]); break;
        default: dMassSetCylinderTotal(&m, d.total, 3, d.dims[0], d.dims[1]); break;
        }
        dBodySetMass(b, &m);
        dBodySetGravityMode(b, !d.noGravity);
        if (d.finiteRot) {
            dBodySetFiniteRotationMode(b, 1);
            dBodySetFiniteRotationAxis(b, d.finiteAxis[0], d.finiteAxis[1], d.finiteAxis[2]);
        }
        if (d.kinematic) dBodySetKinematic(b);
        dBodySetAutoDisableFlag(b, d.autoDisable);
        if (d.noGyro) dBodySetGyroscopicMode(b, 0);
        bodies_.push_back(b);
    }

    // A motor axis may be relative to a body the joint has (1 its first, 2
    // its second); otherwise it is a world axis (0).
    static int relative(dJointID j, int rel) {
        if (rel == 1 && !dJointGetBody(j, 0)) return 0;
        if (rel == 2 && !dJointGetBody(j, 1)) return 0;
        return rel;
    }

    dBodyID bodyAt(int i) const { return i >= 0 && i < (int)bodies_.size() ? bodies_[i] : nullptr; }

    void addJoint(const JointDesc& d) {
        dBodyID b1 = bodyAt(d.b1), b2 = bodyAt(d.b2);
        if (b1 == b2) b2 = nullptr;
        if (d.type == dJointTypeHinge2 && (b1 == nullptr) != (b2 == nullptr)) b1 = b2 = nullptr;
        double ax[3][3];
        for (int i = 0; i < 3; ++i)
            unit(d.axes[i], ax[i]);
        // Axes nearly but not exactly parallel leave rows that almost
        // depend on each other, and the solvers a pivot near zero: they are
        // made perpendicular. Exactly parallel axes stay (the joints act
        // across the first one).
        for (int i = 0; i < 3; ++i)
            for (int k = i + 1; k < 3; ++k) {
                const double c = ax[i][0] * ax[k][0] + ax[i][1] * ax[k][1] + ax[i][2] * ax[k][2];
                if (std::fabs(c) > 0.99 && std::fabs(c) < 1) {
                    double v[3];
                    for (int r = 0; r < 3; ++r)
                        v[r] = ax[k][r] - c * ax[i][r];
                    unit(v, ax[k]);
                }
            }
        const double* p = d.anchor;
        dJointID j = nullptr;
        bool grouped = false;
        switch (d.type) {
        case dJointTypeBall:
            j = dJointCreateBall(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetBallAnchor(j, p[0], p[1], p[2]);
            break;
        case dJointTypeHinge:
            j = dJointCreateHinge(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetHingeAnchor(j, p[0], p[1], p[2]);
            dJointSetHingeAxis(j, ax[0][0], ax[0][1], ax[0][2]);
            break;
        case dJointTypeSlider:
            j = dJointCreateSlider(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetSliderAxis(j, ax[0][0], ax[0][1], ax[0][2]);
            break;
        case dJointTypeContact: {
            dContact c;
            std::memset(&c, 0, sizeof(c));
            c.surface.mode = d.mode;
            c.surface.mu = d.infiniteMu ? dInfinity : d.mu;
            c.surface.mu2 = d.mu2;
            c.surface.bounce = d.bounce;
            c.surface.bounce_vel = d.bounceVel;
            c.surface.soft_erp = d.softErp;
            c.surface.soft_cfm = d.softCfm;
            c.surface.motion1 = d.motion[0];
            c.surface.motion2 = d.motion[1];
            c.surface.motionN = d.motion[2];
            c.surface.slip1 = d.slip[0];
            c.surface.slip2 = d.slip[1];
            for (int i = 0; i < 3; ++i)
                c.geom.pos[i] = d.cpos[i];
            double n[3];
            unit(d.cnormal, n);
            for (int i = 0; i < 3; ++i)
                c.geom.normal[i] = n[i];
            c.geom.depth = d.cdepth;
            c.geom.side1 = c.geom.side2 = -1;
            // A first friction direction normal to the contact normal.
            const double t[3] = {std::fabs(n[0]) < 0.6 ? 1.0 : 0.0, std::fabs(n[0]) < 0.6 ? 0.0 : 1.0, 0};
            const double f[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
            double fu[3];
            unit(f, fu);
            for (int i = 0; i < 3; ++i)
                c.fdir1[i] = fu[i];
            j = dJointCreateContact(world_, group_, &c);
            dJointAttach(j, b1, b2);
            grouped = true;
            break;
        }
        case dJointTypeUniversal:
            j = dJointCreateUniversal(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetUniversalAnchor(j, p[0], p[1], p[2]);
            dJointSetUniversalAxis1(j, ax[0][0], ax[0][1], ax[0][2]);
            dJointSetUniversalAxis2(j, ax[1][0], ax[1][1], ax[1][2]);
            break;
        case dJointTypeHinge2:
            j = dJointCreateHinge2(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetHinge2Anchor(j, p[0], p[1], p[2]);
            dJointSetHinge2Axis1(j, ax[0][0], ax[0][1], ax[0][2]);
            dJointSetHinge2Axis2(j, ax[1][0], ax[1][1], ax[1][2]);
            break;
        case dJointTypeFixed:
            j = dJointCreateFixed(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetFixed(j);
            break;
        case dJointTypeNull:
            j = dJointCreateNull(world_, nullptr);
            dJointAttach(j, b1, b2);
            break;
        case dJointTypeAMotor:
            j = dJointCreateAMotor(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetAMotorMode(j, d.motorMode);
            dJointSetAMotorNumAxes(j, d.motorAxes);
            for (int i = 0; i < 3; ++i)
                dJointSetAMotorAxis(j, i, relative(j, d.rel[i]), ax[i][0], ax[i][1], ax[i][2]);
            for (int i = 0; i < 3; ++i)
                dJointSetAMotorAngle(j, i, d.angles[i]);
            break;
        case dJointTypeLMotor:
            j = dJointCreateLMotor(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetLMotorNumAxes(j, d.motorAxes);
            for (int i = 0; i < 3; ++i)
                dJointSetLMotorAxis(j, i, relative(j, d.rel[i]), ax[i][0], ax[i][1], ax[i][2]);
            break;
        case dJointTypePlane2D:
            j = dJointCreatePlane2D(world_, nullptr);
            dJointAttach(j, b1, b2);
            break;
        case dJointTypePR:
            j = dJointCreatePR(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetPRAnchor(j, p[0], p[1], p[2]);
            dJointSetPRAxis1(j, ax[0][0], ax[0][1], ax[0][2]);
            dJointSetPRAxis2(j, ax[1][0], ax[1][1], ax[1][2]);
            break;
        case dJointTypePU:
            j = dJointCreatePU(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetPUAnchor(j, p[0], p[1], p[2]);
            dJointSetPUAxis1(j, ax[0][0], ax[0][1], ax[0][2]);
            dJointSetPUAxis2(j, ax[1][0], ax[1][1], ax[1][2]);
            dJointSetPUAxisP(j, ax[2][0], ax[2][1], ax[2][2]);
            break;
        case dJointTypePiston:
            j = dJointCreatePiston(world_, nullptr);
            dJointAttach(j, b1, b2);
            dJointSetPistonAnchor(j, p[0], p[1], p[2]);
            dJointSetPistonAxis(j, ax[0][0], ax[0][1], ax[0][2]);
            break;
        }
        for (const ParamDesc& pd : d.params) {
            const int param = pd.num + pd.group * dParamGroup;
            switch (d.type) {
            case dJointTypeBall: dJointSetBallParam(j, param, pd.value); break;
            case dJointTypeHinge: dJointSetHingeParam(j, param, pd.value); break;
            case dJointTypeSlider: dJointSetSliderParam(j, param, pd.value); break;
            case dJointTypeUniversal: dJointSetUniversalParam(j, param, pd.value); break;
            case dJointTypeHinge2: dJointSetHinge2Param(j, param, pd.value); break;
            case dJointTypeFixed: dJointSetFixedParam(j, param, pd.value); break;
            case dJointTypeAMotor: dJointSetAMotorParam(j, param, pd.value); break;
            case dJointTypeLMotor: dJointSetLMotorParam(j, param, pd.value); break;
            case dJointTypePlane2D:
                if (pd.group == 0) dJointSetPlane2DXParam(j, pd.num, pd.value);
                else if (pd.group == 1) dJointSetPlane2DYParam(j, pd.num, pd.value);
                else dJointSetPlane2DAngleParam(j, pd.num, pd.value);
                break;
            case dJointTypePR: dJointSetPRParam(j, param, pd.value); break;
            case dJointTypePU: dJointSetPUParam(j, param, pd.value); break;
            case dJointTypePiston: dJointSetPistonParam(j, param, pd.value); break;
            default: break;
            }
        }
        if (d.feedback) {
            feedback_.emplace_back(new dJointFeedback());
            dJointSetFeedback(j, feedback_.back().get());
        }
        joints_.push_back({j, grouped});
    }

    void change(const ChangeDesc& c) {
        const int nb = (int)bodies_.size(), nj = (int)joints_.size();
        switch (c.kind) {
        case 0:
            if (nb && bodies_[c.index % nb]) {
                dBodyDestroy(bodies_[c.index % nb]);
                bodies_[c.index % nb] = nullptr;
            }
            break;
        case 1:
            if (nb < 16) addBody(c.body);
            break;
        case 2:
            if (nj && joints_[c.index % nj].id) {
                dJointDestroy(joints_[c.index % nj].id);
                joints_[c.index % nj].id = nullptr;
            }
            break;
        case 3:
            if (nj < 24) addJoint(c.joint);
            break;
        case 4:
            dJointGroupEmpty(group_);
            for (auto& j : joints_)
                if (j.grouped) j.id = nullptr;
            break;
        case 5:
            if (nb && bodies_[c.index % nb]) {
                dBodyID b = bodies_[c.index % nb];
                if (dBodyIsEnabled(b)) dBodyDisable(b);
                else dBodyEnable(b);
            }
            break;
        case 6:
            if (nb && bodies_[c.index % nb]) {
                dBodyID b = bodies_[c.index % nb];
                dBodyAddForce(b, c.vec[0], c.vec[1], c.vec[2]);
                dBodyAddRelTorque(b, c.vec[3], c.vec[4], c.vec[5]);
            }
            break;
        default:
            if (nb && bodies_[c.index % nb]) {
                dBodyID b = bodies_[c.index % nb];
                dBodySetPosition(b, c.vec[0] * 0.5, c.vec[1] * 0.5, c.vec[2] * 0.5);
                dBodySetLinearVel(b, c.vec[3], c.vec[4], c.vec[5]);
            }
            break;
        }
    }

    void check(int index, int stepper) const {
        if (runaway_) return;
        for (size_t i = 0; i < bodies_.size(); ++i) {
            const dBodyID b = bodies_[i];
            if (!b) continue;
            const dReal* q = dBodyGetQuaternion(b);
            const double ql = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            FZ_CHECK(fz::finite3(dBodyGetPosition(b)) && fz::finite3(dBodyGetLinearVel(b)) &&
                         fz::finite3(dBodyGetAngularVel(b)) && std::isfinite(ql),
                     "step %d (stepper %d): body %zu has a non-finite state", index, stepper, i);
            FZ_CHECK(std::fabs(ql - 1) < 1e-6, "step %d (stepper %d): body %zu has |q| = %.9g", index, stepper, i, ql);
        }
        for (const auto& f : feedback_)
            FZ_CHECK(fz::finite3(f->f1) && fz::finite3(f->t1) && fz::finite3(f->f2) && fz::finite3(f->t2),
                     "step %d (stepper %d): a joint feedback is not finite", index, stepper);
    }

    struct Joint {
        dJointID id;
        bool grouped;
    };
    bool runaway_ = false;
    dWorldID world_;
    dJointGroupID group_;
    std::vector<dBodyID> bodies_;
    std::vector<Joint> joints_;
    std::vector<std::unique_ptr<dJointFeedback>> feedback_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::setUp();
    fz::In in(data, size);
    WorldDesc d;
    describe(in, d);
    Run run(d);
    for (size_t i = 0; i < d.steps.size(); ++i)
        run.step(d.steps[i], (int)i);
    return 0;
}

void zarvoFuzzSeeds(std::vector<fz::Seed>& out) {
    // A chain of two bodies for each joint type, stepped by each stepper,
    // with a contact against the ground and a change between steps.
    for (int type = 1; type <= 14; ++type)
        for (int stepper = 0; stepper < 3; ++stepper) {
            if ((type + stepper) % 2 && type != dJointTypeContact) continue;
            WorldDesc d;
            d.bodies.resize(2);
            d.bodies[0].pos[2] = 1;
            d.bodies[1].pos[0] = 0.7;
            d.bodies[1].pos[2] = 1.2;
            d.bodies[1].massShape = type % 4;
            d.bodies[1].w[1] = 2;
            JointDesc j;
            j.type = type;
            j.b1 = 0, j.b2 = 1;
            j.anchor[0] = 0.35, j.anchor[2] = 1.1;
            j.params = {{0, dParamLoStop, -0.5}, {0, dParamHiStop, 0.5}, {0, dParamVel, 1}, {0, dParamFMax, 10}};
            if (type == dJointTypeBall || type == dJointTypeFixed) j.params = {{0, 0, 0.5}, {0, 1, 1e-4}};
            j.motorAxes = 2, j.rel[1] = 1, j.rel[2] = 2;
            j.feedback = true;
            d.joints.push_back(j);
            JointDesc ground;
            ground.type = dJointTypeContact;
            ground.b1 = 0, ground.b2 = -1;
            ground.mode = dContactBounce | dContactSoftCFM | dContactApprox1;
            ground.bounce = 0.3;
            ground.cpos[2] = 0.5;
            d.joints.push_back(ground);
            for (int s = 0; s < 6; ++s) {
                StepDesc st;
                st.stepper = stepper;
                st.dt = 0.01;
                if (s == 2) {
                    ChangeDesc c;
                    c.kind = 4; // the contacts go
                    st.changes.push_back(c);
                }
                if (s == 4) {
                    ChangeDesc c;
                    c.kind = 0, c.index = 1; // the second body goes
                    st.changes.push_back(c);
                }
                d.steps.push_back(st);
            }
            char name[64];
            std::snprintf(name, sizeof(name), "joint%d_stepper%d", type, stepper);
            out.push_back(fz::seedOf(name, d));
        }
    // Joints whose axes are given parallel, so that nothing lies across
    // them, under each stepper.
    for (int type : {dJointTypeUniversal, dJointTypeHinge2, dJointTypeAMotor, dJointTypePU})
        for (int stepper = 0; stepper < 3; ++stepper) {
            WorldDesc d;
            d.bodies.resize(2);
            d.bodies[1].pos[0] = 1;
            d.bodies[1].w[1] = 0.5;
            JointDesc j;
            j.type = type;
            j.b1 = 0, j.b2 = 1;
            j.anchor[0] = 0.5;
            for (auto& a : j.axes)
                a[0] = 0, a[1] = 0, a[2] = 1;
            j.motorAxes = 3, j.motorMode = dAMotorEuler, j.rel[0] = 1, j.rel[2] = 2;
            j.params = {{0, dParamFMax, 1}};
            d.joints.push_back(j);
            d.steps.resize(4);
            for (StepDesc& st : d.steps)
                st.stepper = stepper;
            char name[64];
            std::snprintf(name, sizeof(name), "parallel_axes_joint%d_stepper%d", type, stepper);
            out.push_back(fz::seedOf(name, d));
        }
    // Bodies created and joints made between steps, auto-disable on, after
    // invalid settings were refused.
    {
        WorldDesc d;
        d.autoDisable = true;
        d.invalid = true;
        d.bodies.resize(3);
        for (int i = 0; i < 3; ++i)
            d.bodies[i].pos[0] = i;
        for (int s = 0; s < 8; ++s) {
            StepDesc st;
            st.stepper = s % 3;
            ChangeDesc c;
            c.kind = s % 2 ? 1 : 3;
            c.body.pos[1] = s;
            c.joint.type = 1 + s;
            c.joint.b1 = s % 3, c.joint.b2 = (s + 1) % 4;
            st.changes.push_back(c);
            ChangeDesc push;
            push.kind = 6, push.index = s;
            push.vec[0] = 5, push.vec[4] = 2;
            st.changes.push_back(push);
            d.steps.push_back(st);
        }
        out.push_back(fz::seedOf("create_between_steps", d));
    }
}
