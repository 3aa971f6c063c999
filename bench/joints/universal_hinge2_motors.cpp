// Cost of the universal, hinge-2, angular motor, linear motor and plane-2D
// joints: their own row building (getInfo1 + getInfo2 of one joint, no
// solver), and whole steps of scenes built from them with the direct
// stepper.
#include <benchmark/benchmark.h>

#include <vector>
#include <zarvo/zarvo.h>

#include "joints/base.h"

namespace {

// Measures joints at two levels. The row benchmark puts one joint between two boxes and calls its
// getInfo1 and getInfo2 directly, on arrays laid out by hand, while the two scene benchmarks time
// dWorldStep on a chain and on a set of cars. Each run has its own World, declared before the
// other locals so that it is destroyed after them, and the world goes before the library is
// closed. No geoms are created, so nothing collides and joints are the only constraints.
struct World {
    dWorldID w;
    World() {
        dInitZARVO();
        w = dWorldCreate();
        dWorldSetGravity(w, 0, 0, -9.81);
    }
    ~World() {
        dWorldDestroy(w);
        dCloseZARVO();
    }
};

// The mass is the total, not a density, and lx, ly and lz are full side lengths.
dBodyID makeBox(dWorldID w, dReal x, dReal y, dReal z, dReal lx, dReal ly, dReal lz, dReal mass) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, mass, lx, ly, lz);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
}

// Row arrays in the direct stepper's layout, prepared once.
struct Rows {
    // Two blocks of six rows, eight numbers a row: body 1 from index 0, body 2 from 48. The linear
    // part starts at 0 in a row and the angular part at 4, so body 2's angular part in row 5
    // starts at 52 + 5 * 8 = 92, inside the 96.
    dReal J[6 * 16] = {};
    dReal c[6] = {}, cfm[6] = {}, lo[6] = {}, hi[6] = {};
    int findex[6] = {};
    // Holds pointers into this same object, so a copied Rows would still write to the arrays of
    // the first.
    dxJoint::Info2 info{};
    Rows() {
        info.fps = 100;
        info.erp = 0.2;
        info.rowskip = 8;
        info.J1l = J;
        info.J1a = J + 4;
        info.J2l = J + 48;
        info.J2a = J + 52;
        info.c = c;
        info.cfm = cfm;
        info.lo = lo;
        info.hi = hi;
        info.findex = findex;
    }
};

// One joint of each kind between two bodies in general poses, with its
// stops and motors active, so every row is built.
dJointID makeJoint(dWorldID w, int kind, dBodyID a, dBodyID b) {
    dJointID j = nullptr;
    switch (kind) {
    case 0:
        j = dJointCreateUniversal(w, nullptr);
        dJointAttach(j, a, b);
        dJointSetUniversalAnchor(j, 0.5, 0, 0);
        dJointSetUniversalAxis1(j, 0, 1, 0);
        dJointSetUniversalAxis2(j, 0, 0, 1);
        dJointSetUniversalParam(j, dParamFMax, 1);
        dJointSetUniversalParam(j, dParamLoStop2, -0.5);
        dJointSetUniversalParam(j, dParamHiStop2, 0.5);
        break;
    case 1:
        j = dJointCreateHinge2(w, nullptr);
        dJointAttach(j, a, b);
        dJointSetHinge2Anchor(j, 0.5, 0, 0);
        dJointSetHinge2Axis1(j, 0, 0, 1);
        dJointSetHinge2Axis2(j, 0, 1, 0);
        dJointSetHinge2Param(j, dParamLoStop, -0.5);
        dJointSetHinge2Param(j, dParamHiStop, 0.5);
        dJointSetHinge2Param(j, dParamFMax2, 1);
        break;
    case 2:
        j = dJointCreateAMotor(w, nullptr);
        dJointAttach(j, a, b);
        dJointSetAMotorMode(j, dAMotorEuler);
        // In Euler mode only axes 0 and 2 are given, the first fixed to body 1 and the second to
        // body 2; the joint derives axis 1 from them.
        dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
        dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);
        for (int p : {int(dParamFMax), int(dParamFMax2), int(dParamFMax3)})
            dJointSetAMotorParam(j, p, 1);
        break;
    case 3:
        j = dJointCreateLMotor(w, nullptr);
        dJointAttach(j, a, b);
        dJointSetLMotorNumAxes(j, 3);
        for (int i = 0; i < 3; ++i) {
            // The index also picks the frame: axis 0 is fixed to the world, 1 to the first body, 2
            // to the second. The comparisons yield the unit vectors x, y and z.
            dJointSetLMotorAxis(j, i, i, i == 0, i == 1, i == 2);
            // Parameters of successive axes lie 256 apart, so i = 2 addresses the third axis's
            // force limit.
            dJointSetLMotorParam(j, dParamFMax + 256 * i, 1);
        }
        break;
    default:
        j = dJointCreatePlane2D(w, nullptr);
        dJointAttach(j, a, nullptr);
        dJointSetPlane2DXParam(j, dParamFMax, 1);
        dJointSetPlane2DYParam(j, dParamFMax, 1);
        dJointSetPlane2DAngleParam(j, dParamFMax, 1);
        break;
    }
    return j;
}

// Indexed by the benchmark argument, so the order must follow the cases of makeJoint and the
// length must cover the DenseRange below.
const char* const kKinds[] = {"universal", "hinge2", "amotor_euler", "lmotor", "plane2d"};

void BM_JointRows(benchmark::State& state) {
    World s;
    dBodyID a = makeBox(s.w, 0, 0, 0, 1, 1, 1, 1);
    dBodyID b = makeBox(s.w, 1, 0.1, -0.1, 1, 1, 1, 1);
    dJointID j = makeJoint(s.w, int(state.range(0)), a, b);
    dQuaternion q;
    // The turn comes after the joint is set up with both boxes unturned, so b is 0.1 rad away from
    // the pose the joint was made in.
    dQFromAxisAndAngle(q, 1, 2, 3, 0.1);
    dBodySetQuaternion(b, q);
    Rows rows;
    dxJoint::Info1 counts;
    for (auto _ : state) {
        // The same order as in a step: getInfo1 reports the row count, then getInfo2 fills the
        // rows.
        j->getInfo1(&counts);
        j->getInfo2(&rows.info);
        benchmark::DoNotOptimize(rows.c[0]);
    }
    state.SetLabel(kKinds[state.range(0)]);
    state.counters["rows"] = counts.m;
}
BENCHMARK(BM_JointRows)->DenseRange(0, 4);

// A chain of n boxes hanging from the world by universal joints, swinging:
// one direct step per iteration.
void BM_UniversalChainStep(benchmark::State& state) {
    const int n = int(state.range(0));
    World s;
    std::vector<dBodyID> boxes;
    dBodyID prev = nullptr;
    for (int i = 0; i < n; ++i) {
        dBodyID b = makeBox(s.w, 0.5 + i, 0, 0, 1, 0.1, 0.1, 1);
        dJointID j = dJointCreateUniversal(s.w, nullptr);
        dJointAttach(j, b, prev);
        // The anchor is the box's near end: box 3 is centred at 3.5, spans 3 to 4 and hangs from x
        // = 3. The first joint has no second body and so holds to the world.
        dJointSetUniversalAnchor(j, i, 0, 0);
        dJointSetUniversalAxis1(j, 0, 1, 0);
        dJointSetUniversalAxis2(j, 0, 0, 1);
        boxes.push_back(b);
        prev = b;
    }
    for (auto _ : state)
        dWorldStep(s.w, 0.01);
    state.counters["bodies"] = n;
}
BENCHMARK(BM_UniversalChainStep)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// n four-wheeled cars (chassis plus hinge-2 wheels with suspension, driven
// and steered by their motors), falling freely: one direct step per
// iteration.
void BM_Hinge2CarsStep(benchmark::State& state) {
    const int n = int(state.range(0));
    World s;
    for (int c = 0; c < n; ++c) {
        const dReal x = 3.0 * c;
        dBodyID chassis = makeBox(s.w, x, 0, 1, 2, 1, 0.3, 10);
        for (int k = 0; k < 4; ++k) {
            // Bit 0 of k picks the end and bit 1 the side: k = 1 gives +0.8 and -0.6, k = 3 gives
            // +0.8 and +0.6.
            const dReal wx = x + (k & 1 ? 0.8 : -0.8), wy = k & 2 ? 0.6 : -0.6;
            dBodyID wheel = makeBox(s.w, wx, wy, 0.7, 0.5, 0.2, 0.5, 1);
            dJointID j = dJointCreateHinge2(s.w, nullptr);
            // The chassis must be the first body and the wheel the second, since axis 1 (steering,
            // vertical) belongs to the first and axis 2 (the axle) to the second.
            dJointAttach(j, chassis, wheel);
            dJointSetHinge2Anchor(j, wx, wy, 0.7);
            dJointSetHinge2Axis1(j, 0, 0, 1);
            dJointSetHinge2Axis2(j, 0, 1, 0);
            dJointSetHinge2Param(j, dParamSuspensionERP, 0.4);
            dJointSetHinge2Param(j, dParamSuspensionCFM, 0.01);
            // Parameters without a suffix act on the steering axis, those ending in 2 on the axle.
            // At its full 0.2 rad/s the steering would need about 250 steps of 0.01 to reach the
            // stop at 0.5.
            dJointSetHinge2Param(j, dParamVel, 0.2);
            dJointSetHinge2Param(j, dParamFMax, 10);
            dJointSetHinge2Param(j, dParamLoStop, -0.5);
            dJointSetHinge2Param(j, dParamHiStop, 0.5);
            dJointSetHinge2Param(j, dParamVel2, 5);
            dJointSetHinge2Param(j, dParamFMax2, 10);
        }
    }
    for (auto _ : state)
        dWorldStep(s.w, 0.01);
    state.counters["cars"] = n;
}
BENCHMARK(BM_Hinge2CarsStep)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
