// A ragdoll falling down stairs: eleven capsules (head, chest, pelvis, upper
// arms, forearms, thighs, shins) joined as a body is, by ball joints (neck,
// shoulders), hinges (elbows, knees) and universal joints (spine, hips), each
// limited the way the body's joint is, tumbling onto stairs made of a
// triangle mesh until it comes to rest and falls asleep.
//
// It prints a line every second and, at the end, the figures that show it
// works: how far any joint's two anchors came apart, how far any limited
// angle went past its stop, and when the ragdoll came to rest.
//
//   zarvo_ragdoll [--steps N] [--iterative] [--iterations N] [--warm-start R] [--quiet]
//                 [--record FILE]
//
// The direct stepper is the default: eleven bodies with ten joints and their
// contacts make islands of a few hundred rows at most, which it solves
// exactly, so joints hold and bodies at rest stay at rest. --iterative uses
// the iterative stepper instead, with warm starting and 20 sweeps (change them
// with --warm-start R, 0 to 1, and --iterations N). --record FILE writes a replay for the
// browser viewer (scripts/view FILE). Exits with 1 when the run goes wrong
// (a NaN, a failed recording), 2 on a usage error.
//
// The world is y-up (gravity -9.81 m/s^2 along y); the stairs go down
// towards +x.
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

// Stairs: kSteps steps of kTread by kRise going down towards +x from a
// landing at x < 0, onto a floor at y = 0; kWidth across (z).
constexpr int kSteps = 6;
constexpr dReal kTread = 0.3, kRise = 0.18, kWidth = 3;

struct Settings : examples::StepperOptions {
    // The iterative stepper with warm starting on. A ragdoll carries no load,
    // so the stepper's own 20 sweeps are enough for it.
    Settings() {
        steps = 600;
        iterations = 20;
    }
};

// A point or direction of the ragdoll standing upright at the origin, facing
// +x with its right side towards +z, and the pose it is dropped in.
struct Pose {
    dMatrix3 R; // turns the standing ragdoll into the dropped one
    dReal offset[3];
    void point(dReal x, dReal y, dReal z, dReal out[3]) const {
        for (int i = 0; i < 3; ++i)
            out[i] = R[4 * i] * x + R[4 * i + 1] * y + R[4 * i + 2] * z + offset[i];
    }
    void direction(dReal x, dReal y, dReal z, dReal out[3]) const {
        for (int i = 0; i < 3; ++i)
            out[i] = R[4 * i] * x + R[4 * i + 1] * y + R[4 * i + 2] * z;
    }
};

// A joint with its anchor reading and the stops it must respect.
struct Limb {
    dJointID joint;
    const char* name;
};

struct Ragdoll {
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID contacts = nullptr;
    // The mesh arrays stay ours: the mesh data refers to them without
    // copying, so they must outlive it.
    std::vector<dReal> vertices; // four dReal a vertex (x, y, z, unused)
    std::vector<dTriIndex> triangles;
    dTriMeshDataID stairsData = nullptr;
    std::vector<dBodyID> bodies;
    std::vector<Limb> joints;
    dRecorderID recorder = nullptr;
};

// ---- the stairs ----

// A quad a, b, c, d, counterclockwise seen from the side bodies rest on.
void quad(Ragdoll& r, const dReal (&p)[4][3]) {
    const dTriIndex base = dTriIndex(r.vertices.size() / 4);
    for (const auto& v : p) {
        r.vertices.insert(r.vertices.end(), {v[0], v[1], v[2], 0});
    }
    r.triangles.insert(r.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Horizontal rectangle x0..x1 by -w/2..w/2 at height y, facing up.
void tread(Ragdoll& r, dReal x0, dReal x1, dReal y) {
    const dReal z0 = -kWidth / 2, z1 = kWidth / 2;
    quad(r, {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}});
}

// Vertical rectangle at x from y0 up to y1, facing +x.
void riser(Ragdoll& r, dReal x, dReal y0, dReal y1) {
    const dReal z0 = -kWidth / 2, z1 = kWidth / 2;
    quad(r, {{x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}});
}

void buildStairs(Ragdoll& r) {
    const dReal top = kSteps * kRise;
    tread(r, -2, 0, top); // the landing
    for (int i = 0; i < kSteps; ++i) {
        const dReal x = (i + 1) * kTread;
        const dReal y = top - (i + 1) * kRise;
        riser(r, x - kTread, y, y + kRise);
        tread(r, x - kTread, x, y);
    }
    r.stairsData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(r.stairsData, r.vertices.data(), int(r.vertices.size() / 4),
                                r.triangles.data(), int(r.triangles.size()));
    dCreateTriMesh(r.space, r.stairsData, nullptr, nullptr, nullptr);
    // The floor is a plane, a half-space: unlike a mesh, which is a thin
    // sheet, nothing can pass through it between two steps however fast.
    dCreatePlane(r.space, 0, 1, 0, 0);
}

// ---- the ragdoll ----

// A capsule body from joint point a to joint point b (standing pose) with
// its caps ending at the points: the geom's length is the distance less one
// diameter, since a capsule's length leaves out its caps.
dBodyID segment(Ragdoll& r, const Pose& pose, const dReal a[3], const dReal b[3], dReal radius,
                dReal mass) {
    dReal pa[3], pb[3];
    pose.point(a[0], a[1], a[2], pa);
    pose.point(b[0], b[1], b[2], pb);
    const dReal d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const dReal span = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const dReal length = span - 2 * radius;

    dBodyID body = dBodyCreate(r.world);
    dBodySetPosition(body, (pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2);
    // A capsule lies along its local z: turn the body's z onto a -> b.
    dMatrix3 R;
    dRFromZAxis(R, d[0], d[1], d[2]);
    dBodySetRotation(body, R);
    dMass m;
    dMassSetCapsuleTotal(&m, mass, 3, radius, length); // 3: along the body's z
    dBodySetMass(body, &m);
    dGeomSetBody(dCreateCapsule(r.space, radius, length), body);
    r.bodies.push_back(body);
    return body;
}

// Joint friction: a motor held at speed 0 with a small force limit resists
// any motion of the joint with at most that torque, so a limp body settles.
constexpr dReal kFriction = 1.5; // N m

void ball(Ragdoll& r, const Pose& pose, dBodyID b1, dBodyID b2, const dReal at[3],
          const char* name) {
    dJointID j = dJointCreateBall(r.world, nullptr);
    dJointAttach(j, b1, b2);
    dReal p[3];
    pose.point(at[0], at[1], at[2], p);
    dJointSetBallAnchor(j, p[0], p[1], p[2]);
    r.joints.push_back({j, name});
}

// A hinge about axis (standing pose) whose angle, the first body's rotation
// relative to the second, stays within lo..hi.
void hinge(Ragdoll& r, const Pose& pose, dBodyID b1, dBodyID b2, const dReal at[3],
           const dReal axis[3], dReal lo, dReal hi, const char* name) {
    dJointID j = dJointCreateHinge(r.world, nullptr);
    dJointAttach(j, b1, b2); // first: anchors and axes are kept in the bodies' frames
    dReal p[3], a[3];
    pose.point(at[0], at[1], at[2], p);
    pose.direction(axis[0], axis[1], axis[2], a);
    dJointSetHingeAnchor(j, p[0], p[1], p[2]);
    dJointSetHingeAxis(j, a[0], a[1], a[2]); // the current pose reads angle 0
    dJointSetHingeParam(j, dParamLoStop, lo);
    dJointSetHingeParam(j, dParamHiStop, hi);
    dJointSetHingeParam(j, dParamVel, 0);
    dJointSetHingeParam(j, dParamFMax, kFriction);
    r.joints.push_back({j, name});
}

bool parallel(const dReal u[3], const dReal v[3]) {
    const dReal c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const dReal uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const dReal vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return c[0] * c[0] + c[1] * c[1] + c[2] * c[2] <= 1e-6 * uu * vv;
}

// Sets both axes of a universal joint (perpendicular, world coordinates).
// Each axis set must not be parallel to the other one as it stands, or the
// joint cannot measure its angles ("zero length vector in dRFrom2Axes()");
// after attaching, axis 1 is the first body's x axis and axis 2 the second
// body's y axis. So axis 1 goes first unless it is parallel to the present
// axis 2; then axis 2 goes first, unless it is parallel to the present
// axis 1 too (the two defaults swapped), when a third direction, across
// both, comes in between.
void setUniversalAxes(dJointID j, const dReal a1[3], const dReal a2[3]) {
    dVector3 now1, now2;
    dJointGetUniversalAxis1(j, now1);
    dJointGetUniversalAxis2(j, now2);
    if (!parallel(a1, now2)) {
        dJointSetUniversalAxis1(j, a1[0], a1[1], a1[2]);
        dJointSetUniversalAxis2(j, a2[0], a2[1], a2[2]);
        return;
    }
    if (parallel(a2, now1))
        dJointSetUniversalAxis2(j, a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2],
                                a1[0] * a2[1] - a1[1] * a2[0]);
    else
        dJointSetUniversalAxis2(j, a2[0], a2[1], a2[2]);
    dJointSetUniversalAxis1(j, a1[0], a1[1], a1[2]);
    dJointSetUniversalAxis2(j, a2[0], a2[1], a2[2]);
}

// A universal joint with axis 1 carried by the first body and axis 2 by the
// second, each angle within its stops.
void universal(Ragdoll& r, const Pose& pose, dBodyID b1, dBodyID b2, const dReal at[3],
               const dReal axis1[3], dReal lo1, dReal hi1, const dReal axis2[3], dReal lo2,
               dReal hi2, const char* name) {
    dJointID j = dJointCreateUniversal(r.world, nullptr);
    dJointAttach(j, b1, b2);
    dReal p[3], a1[3], a2[3];
    pose.point(at[0], at[1], at[2], p);
    pose.direction(axis1[0], axis1[1], axis1[2], a1);
    pose.direction(axis2[0], axis2[1], axis2[2], a2);
    dJointSetUniversalAnchor(j, p[0], p[1], p[2]);
    setUniversalAxes(j, a1, a2);
    dJointSetUniversalParam(j, dParamLoStop, lo1);
    dJointSetUniversalParam(j, dParamHiStop, hi1);
    dJointSetUniversalParam(j, dParamLoStop2, lo2);
    dJointSetUniversalParam(j, dParamHiStop2, hi2);
    dJointSetUniversalParam(j, dParamFMax, kFriction);
    dJointSetUniversalParam(j, dParamFMax2, kFriction);
    r.joints.push_back({j, name});
}

void buildRagdoll(Ragdoll& r, const Pose& pose) {
    // Joint points of the standing body (metres).
    const dReal neck[3] = {0, 1.62, 0}, headTop[3] = {0, 1.88, 0};
    const dReal spine[3] = {0, 1.12, 0}, chestTop[3] = {0, 1.55, 0};
    const dReal pelvisL[3] = {0, 1.0, -0.22}, pelvisR[3] = {0, 1.0, 0.22};
    const dReal shoulder[2][3] = {{0, 1.48, -0.3}, {0, 1.48, 0.3}};
    const dReal elbow[2][3] = {{0, 1.20, -0.3}, {0, 1.20, 0.3}};
    const dReal wrist[2][3] = {{0, 0.93, -0.3}, {0, 0.93, 0.3}};
    const dReal hip[2][3] = {{0, 0.95, -0.1}, {0, 0.95, 0.1}};
    const dReal knee[2][3] = {{0, 0.52, -0.1}, {0, 0.52, 0.1}};
    const dReal ankle[2][3] = {{0, 0.06, -0.1}, {0, 0.06, 0.1}};

    dBodyID head = segment(r, pose, neck, headTop, 0.1, 5);
    dBodyID chest = segment(r, pose, spine, chestTop, 0.14, 20);
    dBodyID pelvis = segment(r, pose, pelvisL, pelvisR, 0.12, 10);

    const dReal forward[3] = {1, 0, 0}, across[3] = {0, 0, 1};

    // The neck: a ball joint, whose rotation an angular motor limits.
    ball(r, pose, chest, head, neck, "neck");
    dJointID neckLimit = dJointCreateAMotor(r.world, nullptr);
    dJointAttach(neckLimit, chest, head);
    dJointSetAMotorMode(neckLimit, dAMotorEuler);
    {
        // Euler mode: axis 0 carried by the chest (twist about the spine),
        // axis 2 by the head (nodding about the across direction); the
        // joint measures the three angles and holds each within its stops.
        dReal a0[3], a2[3];
        pose.direction(0, 1, 0, a0);
        pose.direction(across[0], across[1], across[2], a2);
        dJointSetAMotorAxis(neckLimit, 0, 1, a0[0], a0[1], a0[2]);
        dJointSetAMotorAxis(neckLimit, 2, 2, a2[0], a2[1], a2[2]);
        dJointSetAMotorParam(neckLimit, dParamLoStop, -1.0);
        dJointSetAMotorParam(neckLimit, dParamHiStop, 1.0);
        dJointSetAMotorParam(neckLimit, dParamLoStop2, -0.4);
        dJointSetAMotorParam(neckLimit, dParamHiStop2, 0.4);
        dJointSetAMotorParam(neckLimit, dParamLoStop3, -0.6);
        dJointSetAMotorParam(neckLimit, dParamHiStop3, 0.6);
        for (int g = 0; g < 3; ++g)
            dJointSetAMotorParam(neckLimit, dParamFMax + g * dParamGroup, kFriction);
    }

    // The spine: bending forward and back about the across axis (on the
    // pelvis), sideways about the forward axis (on the chest).
    universal(r, pose, pelvis, chest, spine, across, -0.6, 0.4, forward, -0.4, 0.4, "spine");

    for (int s = 0; s < 2; ++s) {
        const dReal out = s == 0 ? -1 : 1; // the outward direction along z
        dBodyID upper = segment(r, pose, shoulder[s], elbow[s], 0.05, 2.5);
        dBodyID fore = segment(r, pose, elbow[s], wrist[s], 0.045, 1.5);
        dBodyID thigh = segment(r, pose, hip[s], knee[s], 0.07, 8);
        dBodyID shin = segment(r, pose, knee[s], ankle[s], 0.055, 4);

        // Shoulders swing widely: a plain ball joint.
        ball(r, pose, chest, upper, shoulder[s], s == 0 ? "left shoulder" : "right shoulder");
        // The elbow bends the forearm forward: the forearm turns about +z
        // relative to the upper arm, so the upper arm's angle relative to
        // the forearm runs negative, from 0 (straight) to -2.5 rad.
        hinge(r, pose, upper, fore, elbow[s], across, -2.5, 0,
              s == 0 ? "left elbow" : "right elbow");
        // The knee bends the shin backward: the thigh's angle relative to
        // the shin runs positive, 0 (straight) to 2.4 rad.
        hinge(r, pose, thigh, shin, knee[s], across, 0, 2.4, s == 0 ? "left knee" : "right knee");
        // The hip: flexion about the across axis (carried by the pelvis),
        // -1.6 rad with the thigh forward to 0.4 rad back; abduction about
        // the forward axis (carried by the thigh), out to 0.8 rad and in to
        // 0.3 rad, whose sign depends on the side.
        const dReal abdLo = out > 0 ? -0.3 : -0.8, abdHi = out > 0 ? 0.8 : 0.3;
        universal(r, pose, pelvis, thigh, hip[s], across, -1.6, 0.4, forward, abdLo, abdHi,
                  s == 0 ? "left hip" : "right hip");
    }
}

// ---- the frame loop ----

void nearCallback(void* data, dGeomID o1, dGeomID o2) {
    Ragdoll* r = static_cast<Ragdoll*>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    // Neighbouring segments overlap at their joints: no contacts between
    // bodies a joint connects.
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    constexpr int kMax = 8;
    dContact c[kMax];
    const int n = dCollide(o1, o2, kMax, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        c[i].surface = dSurfaceParameters{};
        c[i].surface.mode = dContactApprox1;
        c[i].surface.mu = 0.8;
        dJointAttach(dJointCreateContact(r->world, r->contacts, &c[i]), b1, b2);
    }
    if (r->recorder) dRecorderAddContacts(r->recorder, &c[0].geom, n, sizeof(dContact));
}

// The distance between a joint's two anchors: the first body's and the
// second body's idea of where the joint is.
dReal anchorGap(dJointID j) {
    dVector3 a, b;
    switch (dJointGetType(j)) {
    case dJointTypeBall:
        dJointGetBallAnchor(j, a);
        dJointGetBallAnchor2(j, b);
        break;
    case dJointTypeHinge:
        dJointGetHingeAnchor(j, a);
        dJointGetHingeAnchor2(j, b);
        break;
    case dJointTypeUniversal:
        dJointGetUniversalAnchor(j, a);
        dJointGetUniversalAnchor2(j, b);
        break;
    default:
        return 0;
    }
    const dReal d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// How far the joint's limited angles are past their stops (0 within them).
dReal pastStops(dJointID j) {
    auto past = [](dReal angle, dReal lo, dReal hi) {
        return std::max(dReal(0), std::max(lo - angle, angle - hi));
    };
    switch (dJointGetType(j)) {
    case dJointTypeHinge:
        return past(dJointGetHingeAngle(j), dJointGetHingeParam(j, dParamLoStop),
                    dJointGetHingeParam(j, dParamHiStop));
    case dJointTypeUniversal: {
        dReal a1, a2;
        dJointGetUniversalAngles(j, &a1, &a2);
        return std::max(past(a1, dJointGetUniversalParam(j, dParamLoStop),
                             dJointGetUniversalParam(j, dParamHiStop)),
                        past(a2, dJointGetUniversalParam(j, dParamLoStop2),
                             dJointGetUniversalParam(j, dParamHiStop2)));
    }
    default:
        return 0;
    }
}

dReal length3(const dReal* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    if (const int rc = examples::parseStepperOptions(
            argc, argv, s,
            "usage: zarvo_ragdoll [--steps N] [--iterative] [--iterations N] "
            "[--warm-start R] [--quiet] [--record FILE]",
            [](const std::string&) { return false; }))
        return rc;

    dInitZARVO();
    dRandSetSeed(1); // the iterative stepper shuffles its rows: runs repeat
    Ragdoll r;
    r.world = dWorldCreate();
    dWorldSetGravity(r.world, 0, -9.81, 0);
    if (s.iterative) {
        dWorldSetQuickStepNumIterations(r.world, s.iterations);
        dWorldSetQuickStepWarmStart(r.world, s.warmStart);
    }
    // Bodies idle for half a second fall asleep; an island sleeps only when
    // all its bodies are idle, so the ragdoll sleeps as a whole.
    dWorldSetAutoDisableFlag(r.world, 1);
    dWorldSetAutoDisableAverageSamplesCount(r.world, 10);
    dWorldSetAutoDisableLinearThreshold(r.world, 0.05);
    dWorldSetAutoDisableAngularThreshold(r.world, 0.1);
    dWorldSetAutoDisableTime(r.world, 0.5);
    r.space = dHashSpaceCreate(nullptr);
    r.contacts = dJointGroupCreate(0);
    buildStairs(r);

    // Pitched forward, nearly flat, over the landing and turned a little
    // about the vertical, then pushed down the stairs.
    Pose pose;
    dMatrix3 pitch, turn;
    dRFromAxisAndAngle(pitch, 0, 0, 1, -1.4);
    dRFromAxisAndAngle(turn, 0, 1, 0, 0.4);
    dMultiply0(pose.R, turn, pitch, 3, 3, 3);
    pose.offset[0] = -0.8;
    pose.offset[1] = kSteps * kRise + 0.3;
    pose.offset[2] = 0;
    buildRagdoll(r, pose);
    for (dBodyID b : r.bodies)
        dBodySetLinearVel(b, 1.5, 0, 0);

    if (s.record && !(r.recorder = dRecorderOpen(s.record))) {
        std::fprintf(stderr, "zarvo_ragdoll: cannot record to %s\n", s.record);
        return 1;
    }
    std::printf("zarvo ragdoll: %zu capsules, %zu joints, down %d stairs, %d steps of 1/60 s, "
                "%s\n",
                r.bodies.size(), r.joints.size(), kSteps, s.steps,
                examples::stepperName(s).c_str());

    // The joints' worst while falling, and at the last step.
    dReal worstGap = 0, worstPast = 0, lastGap = 0, lastPast = 0;
    const char* worstGapJoint = "";
    double restTime = -1; // since when every body has been asleep
    bool broken = false, recordFailed = false;
    int asleep = 0;
    dReal fastest = 0, lowest = HUGE_VAL;
    for (int step = 1; step <= s.steps; ++step) {
        const dReal t = step * kStep;
        dSpaceCollide(r.space, &r, nearCallback);
        if (s.iterative)
            dWorldQuickStep(r.world, kStep);
        else
            dWorldStep(r.world, kStep);
        dJointGroupEmpty(r.contacts);
        if (r.recorder && dRecorderWriteFrame(r.recorder, r.world, r.space, t, -1) != dRecorderOk) {
            recordFailed = true; // the message said why
            dRecorderClose(r.recorder);
            r.recorder = nullptr;
        }

        lastGap = lastPast = 0;
        for (const Limb& l : r.joints) {
            const dReal gap = anchorGap(l.joint);
            if (gap > worstGap) {
                worstGap = gap;
                worstGapJoint = l.name;
            }
            lastGap = std::max(lastGap, gap);
            lastPast = std::max(lastPast, pastStops(l.joint));
        }
        worstPast = std::max(worstPast, lastPast);
        asleep = 0;
        fastest = 0;
        for (dBodyID b : r.bodies) {
            const dReal* p = dBodyGetPosition(b);
            const dReal* v = dBodyGetLinearVel(b);
            if (!std::isfinite(p[0] + p[1] + p[2] + v[0] + v[1] + v[2])) broken = true;
            if (!dBodyIsEnabled(b)) ++asleep;
            fastest = std::max(fastest, length3(v));
            lowest = std::min(lowest, p[1]);
        }
        if (broken) break;
        if (asleep == int(r.bodies.size())) {
            if (restTime < 0) restTime = t;
        } else {
            restTime = -1;
        }
        if (!s.quiet && step % 60 == 0) {
            const dReal* pelvis = dBodyGetPosition(r.bodies[2]);
            std::printf("  t %5.1f s  pelvis (%5.2f, %5.2f, %5.2f)  fastest body %5.2f m/s  "
                        "asleep %2d\n",
                        double(t), double(pelvis[0]), double(pelvis[1]), double(pelvis[2]),
                        double(fastest), asleep);
        }
    }

    std::printf("figures:\n");
    std::printf("  widest joint gap: %.5f m (%s)\n", double(worstGap), worstGapJoint);
    std::printf("  widest joint gap at the end: %.6f m\n", double(lastGap));
    std::printf("  furthest past a stop: %.4f rad\n", double(worstPast));
    std::printf("  furthest past a stop at the end: %.5f rad\n", double(lastPast));
    std::printf("  lowest body centre: %.4f m\n", double(lowest));
    std::printf("  bodies asleep at the end: %d of %zu\n", asleep, r.bodies.size());
    std::printf("  fastest body at the end: %.4f m/s\n", double(fastest));
    if (restTime >= 0)
        std::printf("  at rest from: %.2f s\n", restTime);
    else
        std::printf("  at rest from: never\n");
    if (broken) std::printf("FAILED: a pose or velocity is not finite\n");

    if (r.recorder) recordFailed = dRecorderClose(r.recorder) != dRecorderOk || recordFailed;
    if (recordFailed) std::printf("FAILED: the recording %s is incomplete\n", s.record);

    dJointGroupDestroy(r.contacts);
    dSpaceDestroy(r.space);                // and the geoms in it
    dGeomTriMeshDataDestroy(r.stairsData); // after the geoms that use it
    dWorldDestroy(r.world);                // and the bodies and joints
    dCloseZARVO();
    return broken || recordFailed ? 1 : 0;
}
