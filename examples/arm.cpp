// A robot arm carrying a box: a turret turning about the vertical, an upper
// arm and a forearm each on a hinge, driven by the hinges' motors, with a
// 2 kg box held at the forearm's end by a fixed joint (the gripper). A
// simple controller moves it through a list of poses: each joint follows a
// smooth path from pose to pose, and its motor is set every step to the
// path's speed plus a correction proportional to the angle error.
//
// It prints a line per pose and, at the end, the figures that show it works:
// how far any joint fell behind its path, how far the box ended from where
// the arm's geometry puts it at each pose, and how far the box moved in the
// gripper.
//
//   zarvo_arm [--steps N] [--iterative] [--iterations N] [--warm-start R] [--quiet]
//             [--record FILE]
//
// The direct stepper is the default: a motor solved exactly holds its joint
// at the commanded speed against any load its force limit allows, so the
// arm tracks its path. --iterative uses the iterative stepper instead, with
// warm starting and 40 sweeps (change them with --warm-start R, 0 to 1, and
// --iterations N).
// --record FILE writes a replay for the browser viewer (scripts/view FILE).
// Exits with 1 when the run goes wrong (a NaN, a failed recording), 2 on a
// usage error.
//
// The world is y-up: gravity is -9.81 m/s^2 along y.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "options.h"

namespace {

constexpr dReal kStep = dReal(1) / dReal(60);

// The arm: a turret on the ground, then two links of kLinkLength.
constexpr dReal kShoulderHeight = 0.3;
constexpr dReal kLinkLength = 0.5, kLinkSide = 0.08, kLinkMass = 3;
constexpr dReal kBoxSide = 0.15, kBoxMass = 2;
constexpr dReal kMaxTorque[3] = {100, 200, 100}; // N m: turret, shoulder, elbow
constexpr dReal kGain = 10;                      // 1/s: correction speed per radian of error

// The poses (turret, shoulder, elbow angles in radians) from the one the arm
// is built in, and the time to move to each and hold it.
constexpr int kPoses = 6;
constexpr dReal kPose[kPoses][3] = {{0, 0, 0},         {0, 0.3, -0.6},   {0.8, 0.6, -1.2},
                                    {-0.7, 0.1, -0.3}, {0.3, 0.9, -1.8}, {0, 0.3, -0.6}};
constexpr dReal kMoveTime = 1.5, kHoldTime = 0.5;

struct Settings : examples::StepperOptions {
    Settings() {
        steps = int((kPoses - 1) * (kMoveTime + kHoldTime) * 60) + 30;
        // The iterative stepper as the guide advises for jointed bodies under
        // load: warm starting on and twice the default sweeps.
        iterations = 40;
    }
};

struct Arm {
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID contacts = nullptr;
    dBodyID link[3] = {};   // turret, upper arm, forearm
    dJointID joint[3] = {}; // each link's hinge to the one before (or to the world)
    dBodyID box = nullptr;
    dRecorderID recorder = nullptr;
};

// Where the box centre is, by the arm's geometry alone, at angles q.
void boxByGeometry(const dReal q[3], dReal out[3]) {
    const dReal reach =
        kLinkLength * std::cos(q[1]) + (kLinkLength + kBoxSide / 2) * std::cos(q[1] + q[2]);
    const dReal height = kShoulderHeight + kLinkLength * std::sin(q[1]) +
                         (kLinkLength + kBoxSide / 2) * std::sin(q[1] + q[2]);
    // The turret turns the arm's vertical plane about +y.
    out[0] = reach * std::cos(q[0]);
    out[1] = height;
    out[2] = -reach * std::sin(q[0]);
}

// The path: from pose i - 1 to pose i in kMoveTime along a smooth (quintic)
// curve that starts and ends at rest, then a hold. Writes the angles and
// their rates at time t.
void path(dReal t, dReal q[3], dReal rate[3]) {
    const dReal leg = kMoveTime + kHoldTime;
    int i = int(t / leg) + 1;
    dReal s = 1, ds = 0;
    if (i >= kPoses) {
        i = kPoses - 1;
    } else {
        const dReal u = std::min(dReal(1), (t - (i - 1) * leg) / kMoveTime);
        s = u * u * u * (10 - 15 * u + 6 * u * u);
        ds = u < 1 ? 30 * u * u * (1 - u) * (1 - u) / kMoveTime : 0;
    }
    for (int k = 0; k < 3; ++k) {
        const dReal from = kPose[i - 1][k], to = kPose[i][k];
        q[k] = from + s * (to - from);
        rate[k] = ds * (to - from);
    }
}

// Angle of each joint: the link's rotation relative to the one before it,
// as each hinge is attached (link, previous link).
void angles(const Arm& a, dReal q[3]) {
    for (int k = 0; k < 3; ++k)
        q[k] = dJointGetHingeAngle(a.joint[k]);
}

void nearCallback(void* data, dGeomID o1, dGeomID o2) {
    Arm* a = static_cast<Arm*>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    // Links meet at their joints and the box sits on the forearm: no
    // contacts between bodies a joint connects.
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    constexpr int kMax = 4;
    dContact c[kMax];
    const int n = dCollide(o1, o2, kMax, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        c[i].surface = dSurfaceParameters{};
        c[i].surface.mode = dContactApprox1;
        c[i].surface.mu = 0.8;
        dJointAttach(dJointCreateContact(a->world, a->contacts, &c[i]), b1, b2);
    }
    if (a->recorder) dRecorderAddContacts(a->recorder, &c[0].geom, n, sizeof(dContact));
}

dBodyID boxBody(Arm& a, dReal lx, dReal ly, dReal lz, dReal mass, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(a.world);
    dMass m;
    dMassSetBoxTotal(&m, mass, lx, ly, lz);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dGeomSetBody(dCreateBox(a.space, lx, ly, lz), b);
    return b;
}

// A hinge about axis (world) at anchor, attached (body, previous): its angle
// is the body's rotation relative to the previous one, and its motor drives
// that angle's rate.
dJointID motorHinge(Arm& a, dBodyID body, dBodyID previous, const dReal anchor[3],
                    const dReal axis[3], dReal maxTorque) {
    dJointID j = dJointCreateHinge(a.world, nullptr);
    dJointAttach(j, body, previous); // first: anchor and axis are kept in the bodies' frames
    dJointSetHingeAnchor(j, anchor[0], anchor[1], anchor[2]);
    dJointSetHingeAxis(j, axis[0], axis[1], axis[2]); // this pose reads angle 0
    dJointSetHingeParam(j, dParamVel, 0);
    dJointSetHingeParam(j, dParamFMax, maxTorque);
    return j;
}

void build(Arm& a) {
    a.world = dWorldCreate();
    dWorldSetGravity(a.world, 0, -9.81, 0);
    a.space = dSimpleSpaceCreate(nullptr); // a handful of geoms: test every pair
    a.contacts = dJointGroupCreate(0);
    dCreatePlane(a.space, 0, 1, 0, 0);

    // Built in the pose with all angles 0: both links straight out along +x.
    const dReal turretHeight = kShoulderHeight - 0.02;
    a.link[0] = boxBody(a, 0.2, turretHeight, 0.2, 5, 0, 0.02 + turretHeight / 2, 0);
    a.link[1] = boxBody(a, kLinkLength, kLinkSide, kLinkSide, kLinkMass, kLinkLength / 2,
                        kShoulderHeight, 0);
    a.link[2] = boxBody(a, kLinkLength, kLinkSide, kLinkSide, kLinkMass, 1.5 * kLinkLength,
                        kShoulderHeight, 0);
    a.box = boxBody(a, kBoxSide, kBoxSide, kBoxSide, kBoxMass, 2 * kLinkLength + kBoxSide / 2,
                    kShoulderHeight, 0);

    const dReal up[3] = {0, 1, 0}, across[3] = {0, 0, 1};
    const dReal base[3] = {0, 0, 0}, shoulder[3] = {0, kShoulderHeight, 0},
                elbow[3] = {kLinkLength, kShoulderHeight, 0};
    // The turret's hinge holds it to the world (no second body).
    a.joint[0] = motorHinge(a, a.link[0], nullptr, base, up, kMaxTorque[0]);
    a.joint[1] = motorHinge(a, a.link[1], a.link[0], shoulder, across, kMaxTorque[1]);
    a.joint[2] = motorHinge(a, a.link[2], a.link[1], elbow, across, kMaxTorque[2]);

    // The gripper: the box keeps its pose relative to the forearm.
    dJointID grip = dJointCreateFixed(a.world, nullptr);
    dJointAttach(grip, a.box, a.link[2]);
    dJointSetFixed(grip);
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    if (const int rc = examples::parseStepperOptions(
            argc, argv, s,
            "usage: zarvo_arm [--steps N] [--iterative] [--iterations N] "
            "[--warm-start R] [--quiet] [--record FILE]",
            [](const std::string&) { return false; }))
        return rc;

    dInitZARVO();
    dRandSetSeed(1); // the iterative stepper shuffles its rows: runs repeat
    Arm a;
    build(a);
    if (s.iterative) {
        dWorldSetQuickStepNumIterations(a.world, s.iterations);
        dWorldSetQuickStepWarmStart(a.world, s.warmStart);
    }
    if (s.record && !(a.recorder = dRecorderOpen(s.record))) {
        std::fprintf(stderr, "zarvo_arm: cannot record to %s\n", s.record);
        return 1;
    }
    std::printf("zarvo arm: 3 hinge motors carrying a %.0f kg box through %d poses, %d steps of "
                "1/60 s, %s\n",
                double(kBoxMass), kPoses - 1, s.steps, examples::stepperName(s).c_str());

    // The box's place in the forearm's frame, which the gripper must keep.
    dVector3 held;
    {
        const dReal* p = dBodyGetPosition(a.box);
        dBodyGetPosRelPoint(a.link[2], p[0], p[1], p[2], held);
    }

    dReal worstLag = 0;      // largest |angle - path| of any joint, any time
    dReal worstHoldLag = 0;  // the same at the end of each hold
    dReal worstBoxError = 0; // box against the geometry at the end of each hold
    dReal worstSlip = 0;     // box moved in the gripper
    int posesReached = 0;
    bool broken = false, recordFailed = false;
    const dReal leg = kMoveTime + kHoldTime;
    for (int step = 1; step <= s.steps; ++step) {
        const dReal t = step * kStep;
        // The controller, for the step from t - h to t: the path's speed
        // halfway through the step, plus a correction of the error at its
        // start.
        dReal q[3], qRef[3], rate[3], unused[3];
        angles(a, q);
        path(t - kStep, qRef, unused);
        path(t - kStep / 2, unused, rate);
        for (int k = 0; k < 3; ++k)
            dJointSetHingeParam(a.joint[k], dParamVel, rate[k] + kGain * (qRef[k] - q[k]));

        dSpaceCollide(a.space, &a, nearCallback);
        if (s.iterative)
            dWorldQuickStep(a.world, kStep);
        else
            dWorldStep(a.world, kStep);
        dJointGroupEmpty(a.contacts);
        if (a.recorder && dRecorderWriteFrame(a.recorder, a.world, a.space, t, -1) != dRecorderOk) {
            recordFailed = true; // the message said why
            dRecorderClose(a.recorder);
            a.recorder = nullptr;
        }

        angles(a, q);
        path(t, qRef, unused);
        const dReal* box = dBodyGetPosition(a.box);
        if (!std::isfinite(q[0] + q[1] + q[2] + box[0] + box[1] + box[2])) {
            broken = true;
            break;
        }
        dReal lag = 0;
        for (int k = 0; k < 3; ++k)
            lag = std::max(lag, std::fabs(q[k] - qRef[k]));
        worstLag = std::max(worstLag, lag);
        dVector3 inGripper;
        dBodyGetPosRelPoint(a.link[2], box[0], box[1], box[2], inGripper);
        const dReal slip[3] = {inGripper[0] - held[0], inGripper[1] - held[1],
                               inGripper[2] - held[2]};
        worstSlip = std::max(worstSlip,
                             std::sqrt(slip[0] * slip[0] + slip[1] * slip[1] + slip[2] * slip[2]));

        // The last step of a hold: the pose is reached.
        const int done = int(std::floor(t / leg + 1e-9));
        if (done > posesReached && done <= kPoses - 1) {
            posesReached = done;
            dReal expect[3];
            boxByGeometry(kPose[done], expect);
            const dReal e[3] = {box[0] - expect[0], box[1] - expect[1], box[2] - expect[2]};
            const dReal boxError = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            worstBoxError = std::max(worstBoxError, boxError);
            worstHoldLag = std::max(worstHoldLag, lag);
            if (!s.quiet)
                std::printf("  t %5.2f s  pose %d  angles (%6.3f, %6.3f, %6.3f)  box (%6.3f, "
                            "%6.3f, %6.3f), %.4f m from the geometry's place\n",
                            double(t), done, double(q[0]), double(q[1]), double(q[2]),
                            double(box[0]), double(box[1]), double(box[2]), double(boxError));
        }
    }

    std::printf("figures:\n");
    std::printf("  poses reached: %d of %d\n", posesReached, kPoses - 1);
    std::printf("  largest path error: %.5f rad\n", double(worstLag));
    std::printf("  largest error holding a pose: %.6f rad\n", double(worstHoldLag));
    std::printf("  box from its place at the poses: %.5f m\n", double(worstBoxError));
    std::printf("  box moved in the gripper: %.6f m\n", double(worstSlip));
    if (broken) std::printf("FAILED: a pose or velocity is not finite\n");

    if (a.recorder) recordFailed = dRecorderClose(a.recorder) != dRecorderOk || recordFailed;
    if (recordFailed) std::printf("FAILED: the recording %s is incomplete\n", s.record);

    dJointGroupDestroy(a.contacts);
    dSpaceDestroy(a.space); // and the geoms in it
    dWorldDestroy(a.world); // and the bodies and joints
    dCloseZARVO();
    return broken || recordFailed ? 1 : 0;
}
