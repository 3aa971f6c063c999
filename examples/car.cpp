// A car on bumpy ground: a box chassis on four sphere wheels, each on a
// hinge-2 joint (steering axis up, axle across the car) whose suspension
// row is a spring and damper, driven by the joints' axle motors and steered
// by the front joints' steering motors, on a heightfield terrain.
//
// The car settles, drives straight for four seconds at the commanded speed,
// then steers left. It prints a line every second and, at the end, the
// figures that show it works: its speed against the commanded one, its yaw
// rate against the one the steering angle asks for, how deep any wheel went
// into the ground, and how far the locked rear wheels steered by themselves.
//
//   zarvo_car [--steps N] [--iterative] [--iterations N] [--warm-start R]
//             [--no-finite-rotation] [--quiet] [--record FILE]
//
// The direct stepper is the default: five bodies and a few dozen constraint
// rows cost little, and it solves joints and contacts exactly. --iterative uses
// the iterative stepper instead, with warm starting and 40 sweeps (change them
// with --warm-start R, 0 to 1, and --iterations N). --no-finite-rotation leaves the wheels on
// the plain rotation update, to show why wheels need the other one.
// --record FILE writes a replay for the browser viewer (scripts/view FILE).
// Exits with 1 when the run goes wrong (a NaN, a failed recording), 2 on a
// usage error.
//
// The world is y-up: gravity is -9.81 m/s^2 along y, the heightfield's
// heights are along its local y, and the car faces +x, so its left is -z.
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
constexpr dReal kPi = dReal(3.14159265358979323846);

// Terrain: a square of kTerrainSize metres with a sample every metre.
constexpr int kSamples = 81;
constexpr dReal kTerrainSize = 80;

// The car.
constexpr dReal kChassisLength = 2.4, kChassisHeight = 0.4, kChassisWidth = 1.2;
constexpr dReal kChassisMass = 400;
constexpr dReal kWheelRadius = 0.35, kWheelMass = 15;
constexpr dReal kWheelBase = 1.7;  // front axle to rear axle
constexpr dReal kTrack = 1.7;      // left wheel centre to right wheel centre
constexpr dReal kRideHeight = 0.3; // chassis centre above the wheel centres

// Suspension per wheel: spring stiffness (N/m) and damping (N s/m).
constexpr dReal kSpring = 40000, kDamper = 2500;

// The drive: speed, steering angle and when each applies.
constexpr dReal kSpeed = 5;         // m/s
constexpr dReal kSteerAngle = 0.25; // rad, wheels turned to the left
constexpr dReal kDriveStart = 1, kSteerStart = 5;
constexpr dReal kDriveTorque = 150; // N m per wheel, the axle motors' FMax
constexpr dReal kSteerTorque = 400; // N m, the steering motors' FMax
constexpr dReal kSteerGain = 10;    // 1/s: steering rate per radian of error

struct Settings : examples::StepperOptions {
    Settings() {
        steps = 720;
        // The iterative stepper as the guide advises for jointed bodies under
        // load: warm starting on and twice the default sweeps.
        iterations = 40;
    }
    bool finiteRotation = true;
};

struct Car {
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID contacts = nullptr;
    dHeightfieldDataID terrainData = nullptr;
    dGeomID terrain = nullptr;
    // The samples stay ours: the heightfield data refers to them without
    // copying, so they must outlive it.
    std::vector<double> heights;
    dBodyID chassis = nullptr;
    dBodyID wheel[4] = {};
    dJointID joint[4] = {}; // 0 front left, 1 front right, 2 rear left, 3 rear right
    dRecorderID recorder = nullptr;
};

// Bumps of 10 cm on every third sample along x and every second along z,
// on swells of 3 cm.
double terrainSample(int ix, int iz) {
    const double x = ix, z = iz;
    const double bump = (ix % 3 == 0 && iz % 2 == 0) ? 0.1 : 0.0;
    return bump + 0.03 * std::sin(0.9 * x) * std::cos(0.7 * z);
}

// World x of sample column ix (and z of sample row iz, the grid being
// square): sample (0, 0) lies at (-size/2, -size/2) and samples are
// size / (n - 1) apart.
dReal sampleX(int ix) {
    return -kTerrainSize / 2 + ix * kTerrainSize / (kSamples - 1);
}

// ---- distance from a point to the terrain, for the figures ----

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Closest point to p on triangle abc (by its regions of vertices, edges and
// face).
V3 closestOnTriangle(V3 p, V3 a, V3 b, V3 c) {
    const V3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const V3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + (d1 / (d1 - d3)) * ab;
    const V3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + (d2 / (d2 - d6)) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    const double den = 1 / (va + vb + vc);
    return a + (vb * den) * ab + (vc * den) * ac;
}

// Signed distance from p to the terrain surface, the two triangles of every
// cell split along the diagonal from sample (x + 1, z) to (x, z + 1):
// negative below the surface.
double terrainDistance(const Car& car, const dReal* p) {
    const double cell = kTerrainSize / (kSamples - 1);
    const V3 q{p[0], p[1], p[2]};
    const int cx = int(std::floor((q.x + kTerrainSize / 2) / cell));
    const int cz = int(std::floor((q.z + kTerrainSize / 2) / cell));
    double best = HUGE_VAL;
    double below = 1;
    auto vertex = [&](int ix, int iz) {
        return V3{sampleX(ix), car.heights[std::size_t(ix + iz * kSamples)], sampleX(iz)};
    };
    for (int iz = std::max(0, cz - 2); iz <= std::min(kSamples - 2, cz + 2); ++iz)
        for (int ix = std::max(0, cx - 2); ix <= std::min(kSamples - 2, cx + 2); ++ix) {
            const V3 a = vertex(ix, iz), b = vertex(ix + 1, iz), c = vertex(ix, iz + 1),
                     d = vertex(ix + 1, iz + 1);
            const V3 tris[2][3] = {{a, c, b}, {b, c, d}};
            for (const auto& t : tris) {
                const V3 k = closestOnTriangle(q, t[0], t[1], t[2]);
                const double dist = std::sqrt(dot(q - k, q - k));
                if (dist < best) {
                    best = dist;
                    // Upward normal of the triangle (wound counterclockwise
                    // seen from above).
                    const V3 e1 = t[1] - t[0], e2 = t[2] - t[0];
                    const V3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                               e1.x * e2.y - e1.y * e2.x};
                    below = dot(q - k, n) < 0 ? -1 : 1;
                }
            }
        }
    return below * best;
}

// ---- the frame loop ----

void nearCallback(void* data, dGeomID o1, dGeomID o2) {
    Car* car = static_cast<Car*>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    // Bodies joined by a joint (the chassis and its wheels) overlap by
    // design: no contacts between them.
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    constexpr int kMax = 8;
    dContact c[kMax];
    const int n = dCollide(o1, o2, kMax, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        c[i].surface = dSurfaceParameters{};
        // Friction proportional to the load, and a slightly soft contact so
        // that four wheels on uneven ground do not fight each other.
        c[i].surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        c[i].surface.mu = 1.0;
        c[i].surface.soft_erp = 0.5;
        c[i].surface.soft_cfm = 1e-5;
        dJointAttach(dJointCreateContact(car->world, car->contacts, &c[i]), b1, b2);
    }
    if (car->recorder) dRecorderAddContacts(car->recorder, &c[0].geom, n, sizeof(dContact));
}

void build(Car& car, const Settings& s) {
    car.world = dWorldCreate();
    dWorldSetGravity(car.world, 0, -9.81, 0);
    car.space = dHashSpaceCreate(nullptr);
    car.contacts = dJointGroupCreate(0);

    car.heights.resize(std::size_t(kSamples) * kSamples);
    for (int iz = 0; iz < kSamples; ++iz)
        for (int ix = 0; ix < kSamples; ++ix)
            car.heights[std::size_t(ix + iz * kSamples)] = terrainSample(ix, iz);
    car.terrainData = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildDouble(car.terrainData, car.heights.data(), 0, kTerrainSize,
                                    kTerrainSize, kSamples, kSamples, 1, 0, 1, 0);
    car.terrain = dCreateHeightfield(car.space, car.terrainData, 1);

    // Start near the -x edge, facing +x, wheels just above the ground.
    const dReal x0 = -30, z0 = 0;
    const dReal y0 = kWheelRadius + 0.2 + 0.1;
    car.chassis = dBodyCreate(car.world);
    dMass m;
    dMassSetBoxTotal(&m, kChassisMass, kChassisLength, kChassisHeight, kChassisWidth);
    dBodySetMass(car.chassis, &m);
    dBodySetPosition(car.chassis, x0, y0 + kRideHeight, z0);
    dGeomSetBody(dCreateBox(car.space, kChassisLength, kChassisHeight, kChassisWidth), car.chassis);

    // Suspension ERP and CFM from the spring and damper: a row with these
    // values behaves as stiffness kSpring and damping kDamper at this step.
    const dReal erp = kStep * kSpring / (kStep * kSpring + kDamper);
    const dReal cfm = 1 / (kStep * kSpring + kDamper);

    for (int i = 0; i < 4; ++i) {
        const bool front = i < 2, left = i % 2 == 0;
        const dReal wx = x0 + (front ? kWheelBase / 2 : -kWheelBase / 2);
        const dReal wz = z0 + (left ? -kTrack / 2 : kTrack / 2);
        dBodyID w = dBodyCreate(car.world);
        dMassSetSphereTotal(&m, kWheelMass, kWheelRadius);
        dBodySetMass(w, &m);
        dBodySetPosition(w, wx, y0, wz);
        dGeomSetBody(dCreateSphere(car.space, kWheelRadius), w);
        // A spinning wheel turns far in one step: integrate its spin about
        // the axle exactly, or the axle tilts and the wheel steers by
        // itself. The axle direction is set again every step (see drive).
        dBodySetFiniteRotationMode(w, s.finiteRotation ? 1 : 0);
        car.wheel[i] = w;

        // Attach first: anchors and axes are kept in the bodies' frames, so
        // they are set after the bodies are known.
        dJointID j = dJointCreateHinge2(car.world, nullptr);
        dJointAttach(j, car.chassis, w);
        dJointSetHinge2Anchor(j, wx, y0, wz);
        dJointSetHinge2Axis1(j, 0, 1, 0); // steering, carried by the chassis
        dJointSetHinge2Axis2(j, 0, 0, 1); // axle, carried by the wheel
        dJointSetHinge2Param(j, dParamSuspensionERP, erp);
        dJointSetHinge2Param(j, dParamSuspensionCFM, cfm);
        dJointSetHinge2Param(j, dParamFMax2, kDriveTorque);
        if (front) {
            dJointSetHinge2Param(j, dParamLoStop, -0.6);
            dJointSetHinge2Param(j, dParamHiStop, 0.6);
            dJointSetHinge2Param(j, dParamFMax, kSteerTorque);
        } else {
            // Equal stops lock the rear wheels' steering.
            dJointSetHinge2Param(j, dParamLoStop, 0);
            dJointSetHinge2Param(j, dParamHiStop, 0);
        }
        car.joint[i] = j;
    }
}

// The driver: sets the motors for the time t, and the wheels' finite
// rotation axes for the coming step.
void drive(Car& car, dReal t, bool finiteRotation) {
    // The axle motor drives the rate of the chassis relative to the wheel
    // about the axle (+z). Rolling towards +x on ground below turns the
    // wheel about -z at speed / radius, so the chassis turns relative to the
    // wheel about +z at that rate.
    const dReal spin = t >= kDriveStart ? kSpeed / kWheelRadius : 0;
    // Steering angle 1 measures the chassis relative to the wheel about the
    // steering axis (+y): a wheel turned to the left, about +y, reads a
    // negative angle.
    const dReal steer = t >= kSteerStart ? -kSteerAngle : 0;
    for (int i = 0; i < 4; ++i) {
        dJointSetHinge2Param(car.joint[i], dParamVel2, spin);
        if (i < 2) {
            const dReal error = steer - dJointGetHinge2Angle1(car.joint[i]);
            dJointSetHinge2Param(car.joint[i], dParamVel, kSteerGain * error);
        }
        if (finiteRotation) {
            dVector3 axle;
            dJointGetHinge2Axis2(car.joint[i], axle);
            dBodySetFiniteRotationAxis(car.wheel[i], axle[0], axle[1], axle[2]);
        }
    }
}

// Heading of the chassis: the angle of its forward axis (body x) about +y,
// counterclockwise seen from above (towards the left is positive).
dReal heading(dBodyID b) {
    const dReal* R = dBodyGetRotation(b);
    // Column 0 of R is the body's x axis in world coordinates.
    return std::atan2(-R[8], R[0]);
}

bool finite3(const dReal* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    if (const int rc = examples::parseStepperOptions(
            argc, argv, s,
            "usage: zarvo_car [--steps N] [--iterative] [--iterations N] "
            "[--warm-start R] [--no-finite-rotation] [--quiet] [--record FILE]",
            [&s](const std::string& a) {
                if (a != "--no-finite-rotation") return false;
                s.finiteRotation = false;
                return true;
            }))
        return rc;

    dInitZARVO();
    Car car;
    build(car, s);
    if (s.iterative) {
        dWorldSetQuickStepNumIterations(car.world, s.iterations);
        dWorldSetQuickStepWarmStart(car.world, s.warmStart);
    }
    if (s.record && !(car.recorder = dRecorderOpen(s.record))) {
        std::fprintf(stderr, "zarvo_car: cannot record to %s\n", s.record);
        return 1;
    }
    std::printf("zarvo car: hinge-2 wheels on a bumpy heightfield, %d steps of 1/60 s, %s, "
                "wheels %s\n",
                s.steps, examples::stepperName(s).c_str(),
                s.finiteRotation ? "in finite rotation mode" : "on the plain rotation update");

    // Figures gathered along the way.
    double straightSpeedSum = 0;
    int straightSamples = 0;
    double yaw = 0, lastHeading = 0; // heading unwrapped
    double turnStartYaw = 0, turnStartTime = -1, turnEndYaw = 0, turnEndTime = -1;
    double deepest = 0;      // deepest wheel penetration into the terrain
    double clearanceSum = 0; // of every wheel's lowest point above the terrain
    int clearanceSamples = 0;
    double rearSteer = 0; // largest steering angle of the locked rear wheels
    double frontSteerSum = 0;
    int frontSteerSamples = 0;
    bool broken = false, recordFailed = false;

    for (int step = 1; step <= s.steps; ++step) {
        const dReal t = step * kStep;
        drive(car, t, s.finiteRotation);
        dSpaceCollide(car.space, &car, nearCallback);
        if (s.iterative)
            dWorldQuickStep(car.world, kStep);
        else
            dWorldStep(car.world, kStep);
        dJointGroupEmpty(car.contacts);
        if (car.recorder &&
            dRecorderWriteFrame(car.recorder, car.world, car.space, t, -1) != dRecorderOk) {
            recordFailed = true; // the message said why
            dRecorderClose(car.recorder);
            car.recorder = nullptr;
        }

        const dReal* p = dBodyGetPosition(car.chassis);
        const dReal* v = dBodyGetLinearVel(car.chassis);
        if (!finite3(p) || !finite3(v)) {
            broken = true;
            break;
        }
        // After the drop, every wheel's lowest point against the terrain.
        if (t >= 0.5) {
            for (dBodyID w : car.wheel) {
                const double gap = terrainDistance(car, dBodyGetPosition(w)) - kWheelRadius;
                deepest = std::max(deepest, -gap);
                clearanceSum += gap;
                ++clearanceSamples;
            }
            for (int i = 2; i < 4; ++i)
                rearSteer =
                    std::max(rearSteer, std::fabs(double(dJointGetHinge2Angle1(car.joint[i]))));
        }
        // Heading, unwrapped as it goes round.
        const dReal h = heading(car.chassis);
        yaw += std::remainder(double(h) - lastHeading, 2 * double(kPi));
        lastHeading = h;
        // Speed along the heading over the last two seconds of the straight.
        if (t >= kSteerStart - 2 && t < kSteerStart) {
            straightSpeedSum += v[0] * std::cos(h) - v[2] * std::sin(h);
            ++straightSamples;
        }
        // Yaw rate and steering angle once the steering has settled, from
        // one second into the turn.
        if (t >= kSteerStart + 1) {
            if (turnStartTime < 0) {
                turnStartTime = t;
                turnStartYaw = yaw;
            }
            turnEndTime = t;
            turnEndYaw = yaw;
            for (int i = 0; i < 2; ++i) {
                frontSteerSum += -dJointGetHinge2Angle1(car.joint[i]);
                ++frontSteerSamples;
            }
        }
        if (!s.quiet && step % 60 == 0) {
            const dReal speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
            std::printf("  t %5.1f s  position (%6.2f, %5.2f, %6.2f)  speed %5.2f m/s  heading "
                        "%7.3f rad\n",
                        double(t), double(p[0]), double(p[1]), double(p[2]), double(speed),
                        double(h));
        }
    }

    std::printf("figures:\n");
    if (straightSamples > 0)
        std::printf("  forward speed: %.3f m/s (commanded %.3f m/s)\n",
                    straightSpeedSum / straightSamples, double(kSpeed));
    if (turnEndTime > turnStartTime && frontSteerSamples > 0) {
        // A car whose front wheels point delta to the side of its heading
        // turns at speed tan(delta) / wheelbase when nothing slips.
        const double steerAngle = frontSteerSum / frontSteerSamples;
        std::printf("  yaw rate: %.3f rad/s (%.3f rad/s from the steering angle %.3f rad)\n",
                    (turnEndYaw - turnStartYaw) / (turnEndTime - turnStartTime),
                    kSpeed * std::tan(steerAngle) / kWheelBase, steerAngle);
    }
    std::printf("  deepest wheel penetration: %.4f m\n", deepest);
    if (clearanceSamples > 0)
        std::printf("  mean wheel clearance: %.4f m\n", clearanceSum / clearanceSamples);
    std::printf("  rear wheel steering drift: %.4f rad\n", rearSteer);
    if (broken) std::printf("FAILED: a pose or velocity is not finite\n");

    if (car.recorder) recordFailed = dRecorderClose(car.recorder) != dRecorderOk || recordFailed;
    if (recordFailed) std::printf("FAILED: the recording %s is incomplete\n", s.record);

    dJointGroupDestroy(car.contacts);
    dSpaceDestroy(car.space); // and the geoms in it
    dGeomHeightfieldDataDestroy(car.terrainData);
    dWorldDestroy(car.world); // and the bodies and joints
    dCloseZARVO();
    return broken || recordFailed ? 1 : 0;
}
