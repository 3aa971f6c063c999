// Warm starting of the iterative stepper: its setting, what carries over from
// one step to the next and what starts afresh, memory, repeatability, and
// the scenes it is for.
//
// Many checks read the carried forces directly: a step with zero sweeps
// applies exactly the multipliers it starts from, so a resting body whose
// support carried over stays at rest in it, and one whose support was
// forgotten falls freely for that step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/alloc_counter.h"
#include "fixtures/host_loop.h"
#include "fixtures/reports.h"

namespace {

constexpr dReal kG = dReal(9.81);
constexpr dReal kH = dReal(1) / 60;

class WarmStart : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        dRandSetSeed(0);
    }
    void TearDown() override { dCloseZARVO(); }
};

// A 1 m box of 5 kg resting on the plane y = 0, its four bottom corners made
// into contacts by hand each frame (the host's collision pass).
struct RestingBox {
    dWorldID w = dWorldCreate();
    dJointGroupID g = dJointGroupCreate(0);
    dBodyID b;
    dSurfaceParameters surface{};
    dReal shift[3] = {0, 0, 0}; // moves the contact points the host reports
    dReal fdirAngle = 0;        // turns the first friction direction about y

    explicit RestingBox(dReal ratio, const dReal* gravity = nullptr) {
        if (gravity)
            dWorldSetGravity(w, gravity[0], gravity[1], gravity[2]);
        else
            dWorldSetGravity(w, 0, -kG, 0);
        dWorldSetQuickStepWarmStart(w, ratio);
        b = dBodyCreate(w);
        dMass m;
        dMassSetBoxTotal(&m, 5, 1, 1, 1);
        dBodySetMass(b, &m);
        dBodySetPosition(b, 0, dReal(0.5), 0);
        surface.mode = dContactApprox1 | dContactFDir1;
        surface.mu = dReal(0.8);
    }
    ~RestingBox() {
        dJointGroupDestroy(g);
        dWorldDestroy(w);
    }
    RestingBox(const RestingBox&) = delete;
    RestingBox& operator=(const RestingBox&) = delete;

    void frame(int sweeps) {
        dWorldSetQuickStepNumIterations(w, sweeps);
        for (int i = 0; i < 4; ++i) {
            dContact c;
            std::memset(&c, 0, sizeof(c));
            c.surface = surface;
            dVector3 p;
            dBodyGetRelPointPos(b, (i & 1) ? dReal(0.5) : dReal(-0.5), dReal(-0.5),
                                (i & 2) ? dReal(0.5) : dReal(-0.5), p);
            for (int k = 0; k < 3; ++k)
                c.geom.pos[k] = p[k] + shift[k];
            c.geom.normal[1] = 1;
            c.geom.depth = -p[1];
            c.fdir1[0] = std::cos(fdirAngle);
            c.fdir1[2] = std::sin(fdirAngle);
            dJointAttach(dJointCreateContact(w, g, &c), b, nullptr);
        }
        dWorldQuickStep(w, kH);
        dJointGroupEmpty(g);
    }
    void settle() {
        for (int i = 0; i < 120; ++i)
            frame(20);
    }
    const dReal* v() const { return dBodyGetLinearVel(b); }
};

} // namespace

TEST_F(WarmStart, SettingIsARatioFromZeroToOne) {
    dWorldID w = dWorldCreate();
    EXPECT_EQ(dWorldGetQuickStepWarmStart(w), 0);
    for (dReal r : {dReal(0.5), dReal(1), dReal(0)}) {
        dWorldSetQuickStepWarmStart(w, r);
        EXPECT_EQ(dWorldGetQuickStepWarmStart(w), r);
    }
    dWorldSetQuickStepWarmStart(w, dReal(0.75));
    for (dReal bad : {dReal(-0.01), dReal(1.01), dReal(NAN), dReal(INFINITY), -dReal(INFINITY)}) {
        SCOPED_TRACE(bad);
        zt::CatchReports reports;
        dWorldSetQuickStepWarmStart(w, bad);
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
        EXPECT_EQ(zt::messages()[0].text.rfind("warm start ratio must be between 0 and 1 in "
                                               "dWorldSetQuickStepWarmStart() File quickstep.cpp "
                                               "Line ",
                                               0),
                  0u)
            << zt::messages()[0].text;
        EXPECT_EQ(dWorldGetQuickStepWarmStart(w), dReal(0.75));
    }
    dWorldDestroy(w);
    EXPECT_FATAL(dWorldSetQuickStepWarmStart(nullptr, 1), d_ERR_UASSERT,
                 "Bad argument(s) in dWorldSetQuickStepWarmStart()");
    EXPECT_FATAL(dWorldGetQuickStepWarmStart(nullptr), d_ERR_UASSERT,
                 "Bad argument(s) in dWorldGetQuickStepWarmStart()");
}

// The box's support carries over: a step without sweeps holds it as the
// converged steps did, or holds the share `ratio` of its weight.
TEST_F(WarmStart, CarriesContactForcesToTheNextStep) {
    for (dReal ratio : {dReal(1), dReal(0.5)}) {
        SCOPED_TRACE(ratio);
        RestingBox box(ratio);
        box.settle();
        const dReal before = box.v()[1];
        EXPECT_LT(std::fabs(before), 1e-7);
        box.frame(0);
        EXPECT_NEAR(box.v()[1] - before, -(1 - ratio) * kG * kH, 1e-6);
    }
    // Without warm starting a step without sweeps is free fall.
    RestingBox cold(0);
    cold.settle();
    const dReal before = cold.v()[1];
    cold.frame(0);
    EXPECT_NEAR(cold.v()[1] - before, -kG * kH, 1e-12);
}

// Whatever makes the remembered forces wrong for the new step starts it from
// zero: the body was moved or given a velocity or mass by the host, woken by
// the host, the contact's surface changed, it turned or moved away, or
// another stepper ran in between. Contacts that only moved a little, or
// nothing changed at all, carry over.
TEST_F(WarmStart, StartsAfreshWhenTheContactNoLongerApplies) {
    struct Case {
        const char* name;
        bool carries;
        void (*change)(RestingBox&);
    } cases[] = {
        {"nothing changed", true, [](RestingBox&) {}},
        {"contacts moved 2 mm", true, [](RestingBox& r) { r.shift[0] = dReal(0.002); }},
        {"position set", false,
         [](RestingBox& r) {
             const dReal* p = dBodyGetPosition(r.b);
             dBodySetPosition(r.b, p[0], p[1], p[2]);
         }},
        {"rotation set", false,
         [](RestingBox& r) {
             dMatrix3 R;
             std::memcpy(R, dBodyGetRotation(r.b), sizeof(R));
             dBodySetRotation(r.b, R);
         }},
        {"quaternion set", false,
         [](RestingBox& r) {
             dQuaternion q;
             std::memcpy(q, dBodyGetQuaternion(r.b), sizeof(q));
             dBodySetQuaternion(r.b, q);
         }},
        {"linear velocity set", false, [](RestingBox& r) { dBodySetLinearVel(r.b, 0, 0, 0); }},
        {"angular velocity set", false, [](RestingBox& r) { dBodySetAngularVel(r.b, 0, 0, 0); }},
        {"mass set", false,
         [](RestingBox& r) {
             dMass m;
             dBodyGetMass(r.b, &m);
             dBodySetMass(r.b, &m);
         }},
        {"disabled and enabled", false,
         [](RestingBox& r) {
             dBodyDisable(r.b);
             dBodyEnable(r.b);
         }},
        {"friction changed", false, [](RestingBox& r) { r.surface.mu = dReal(0.9); }},
        {"surface mode changed", false, [](RestingBox& r) { r.surface.mode |= dContactSoftCFM; }},
        {"contacts moved 2 cm", false, [](RestingBox& r) { r.shift[2] = dReal(0.02); }},
        {"another stepper in between", false, [](RestingBox& r) { dWorldStep(r.w, kH); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestingBox box(1);
        box.settle();
        c.change(box);
        const dReal before = box.v()[1];
        box.frame(0);
        if (c.carries)
            EXPECT_NEAR(box.v()[1] - before, 0, 1e-6);
        else
            EXPECT_NEAR(box.v()[1] - before, -kG * kH, 1e-12);
    }
}

// On a slope the contacts carry friction. The host turns the first friction
// direction between two steps: the friction force carries over as the same
// force, split onto the new directions, and the box stays put.
TEST_F(WarmStart, FrictionCarriesOverAsAForce) {
    const dReal theta = dReal(0.4); // tan 0.4 = 0.42 < mu 0.8: the box sticks
    const dReal gravity[3] = {kG * std::sin(theta), -kG * std::cos(theta), 0};
    for (dReal turn : {dReal(0), dReal(1.0), dReal(2.5)}) {
        SCOPED_TRACE(turn);
        RestingBox box(1, gravity);
        box.settle();
        dReal before[3];
        std::memcpy(before, box.v(), sizeof(before));
        box.fdirAngle = turn;
        box.frame(0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(box.v()[k] - before[k], 0, 1e-6);
    }
}

// Other joints keep their own multipliers: a body hanging on a ball joint
// is held by the carried force in a step without sweeps, and falls when the
// host has moved it.
TEST_F(WarmStart, JointsKeepTheirMultipliers) {
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved);
        dWorldID w = dWorldCreate();
        dWorldSetGravity(w, 0, -kG, 0);
        dWorldSetQuickStepWarmStart(w, 1);
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetSphereTotal(&m, 2, dReal(0.1));
        dBodySetMass(b, &m);
        dBodySetPosition(b, 0, -1, 0);
        dJointID j = dJointCreateBall(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetBallAnchor(j, 0, 0, 0);
        dWorldSetQuickStepNumIterations(w, 20);
        for (int i = 0; i < 60; ++i)
            dWorldQuickStep(w, kH);
        if (moved) dBodySetPosition(b, 0, -1, 0);
        const dReal before = dBodyGetLinearVel(b)[1];
        dWorldSetQuickStepNumIterations(w, 0);
        dWorldQuickStep(w, kH);
        if (moved)
            EXPECT_NEAR(dBodyGetLinearVel(b)[1] - before, -kG * kH, 1e-12);
        else
            EXPECT_NEAR(dBodyGetLinearVel(b)[1] - before, 0, 1e-6);
        dWorldDestroy(w);
    }
}

// At the default nothing of the warm start is used: a world that stepped
// with it and had it switched off steps on exactly like a fresh world put in
// the same state that never had it.
TEST_F(WarmStart, OffStepsExactlyAsWithoutIt) {
    auto build = [](HostLoop& h) {
        for (int i = 0; i < 4; ++i)
            h.addBox(2, dReal(0.4), dReal(0.4), dReal(0.4), dReal(0.05) * i,
                     dReal(0.25) + dReal(0.45) * i, 0);
    };
    HostLoop warm;
    build(warm);
    dWorldSetQuickStepWarmStart(warm.world, 1);
    for (int i = 0; i < 30; ++i)
        warm.frame();
    dWorldSetQuickStepWarmStart(warm.world, 0);

    HostLoop fresh;
    build(fresh);
    for (std::size_t i = 0; i < warm.bodies.size(); ++i) {
        const dReal* p = dBodyGetPosition(warm.bodies[i]);
        const dReal* v = dBodyGetLinearVel(warm.bodies[i]);
        const dReal* a = dBodyGetAngularVel(warm.bodies[i]);
        dBodySetPosition(fresh.bodies[i], p[0], p[1], p[2]);
        dBodySetQuaternion(fresh.bodies[i], dBodyGetQuaternion(warm.bodies[i]));
        dBodySetLinearVel(fresh.bodies[i], v[0], v[1], v[2]);
        dBodySetAngularVel(fresh.bodies[i], a[0], a[1], a[2]);
        // The setters renormalize the quaternion: give the stepped world the
        // same rounding.
        dBodySetQuaternion(warm.bodies[i], dBodyGetQuaternion(warm.bodies[i]));
    }
    auto run = [](HostLoop& h) {
        dRandSetSeed(3);
        for (int i = 0; i < 90; ++i)
            h.frame();
        std::vector<dReal> s;
        for (dBodyID b : h.bodies) {
            const dReal* p = dBodyGetPosition(b);
            const dReal* v = dBodyGetLinearVel(b);
            s.insert(s.end(), {p[0], p[1], p[2], v[0], v[1], v[2]});
        }
        return s;
    };
    const std::vector<dReal> a = run(warm), b = run(fresh);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(dReal) * a.size()), 0);
}

namespace {

// Three 3 kg links (0.5 x 0.08 x 0.08) in a horizontal row from a hinge on
// the world at the origin, each hinge about z held by its motor (speed 0,
// largest torque 1000). Returns how far the free end sank in 2 s.
dReal motorArmDroop(dReal warm, int sweeps) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    dWorldSetQuickStepNumIterations(w, sweeps);
    dWorldSetQuickStepWarmStart(w, warm);
    dBodyID prev = nullptr;
    for (int i = 0; i < 3; ++i) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetBoxTotal(&m, 3, dReal(0.5), dReal(0.08), dReal(0.08));
        dBodySetMass(b, &m);
        dBodySetPosition(b, dReal(0.25) + dReal(0.5) * i, 0, 0);
        dJointID j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, b, prev);
        dJointSetHingeAnchor(j, dReal(0.5) * i, 0, 0);
        dJointSetHingeAxis(j, 0, 0, 1);
        dJointSetHingeParam(j, dParamVel, 0);
        dJointSetHingeParam(j, dParamFMax, 1000);
        prev = b;
    }
    for (int i = 0; i < 120; ++i)
        dWorldQuickStep(w, kH);
    dVector3 tip;
    dBodyGetRelPointPos(prev, dReal(0.25), 0, 0, tip);
    dWorldDestroy(w);
    return -tip[1];
}

} // namespace

namespace {

// A box of 100 kg of side 0.5 resting on one of 1 kg on the plane y = 0,
// touching exactly, with four contacts on each face (the host's collision
// pass, made by hand) that report their forces. One step from rest with
// one sweep; returns the heavy box's vertical velocity after it, and the
// vertical forces of the ground's and the middle contacts.
struct StackStep {
    dReal heavyVel, groundForce, middleForce;
};

StackStep heavyOnLight(dReal ratio) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -kG, 0);
    dWorldSetQuickStepWarmStart(w, ratio);
    dWorldSetQuickStepNumIterations(w, 1);
    dJointGroupID g = dJointGroupCreate(0);
    dBodyID light = dBodyCreate(w), heavy = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, 1, dReal(0.5), dReal(0.5), dReal(0.5));
    dBodySetMass(light, &m);
    dMassSetBoxTotal(&m, 100, dReal(0.5), dReal(0.5), dReal(0.5));
    dBodySetMass(heavy, &m);
    dBodySetPosition(light, 0, dReal(0.25), 0);
    dBodySetPosition(heavy, 0, dReal(0.75), 0);
    std::vector<dJointFeedback> fb(8);
    for (int i = 0; i < 8; ++i) {
        dContact c;
        std::memset(&c, 0, sizeof(c));
        c.surface.mode = dContactApprox1;
        c.surface.mu = dReal(0.5);
        c.geom.pos[0] = (i & 1) ? dReal(0.25) : dReal(-0.25);
        c.geom.pos[1] = i < 4 ? 0 : dReal(0.5);
        c.geom.pos[2] = (i & 2) ? dReal(0.25) : dReal(-0.25);
        c.geom.normal[1] = 1;
        dJointID j = dJointCreateContact(w, g, &c);
        if (i < 4)
            dJointAttach(j, light, nullptr);
        else
            dJointAttach(j, heavy, light);
        dJointSetFeedback(j, &fb[std::size_t(i)]);
    }
    dWorldQuickStep(w, kH);
    StackStep r{dBodyGetLinearVel(heavy)[1], 0, 0};
    for (int i = 0; i < 8; ++i)
        (i < 4 ? r.groundForce : r.middleForce) += fb[std::size_t(i)].f1[1];
    dJointGroupDestroy(g);
    dWorldDestroy(w);
    return r;
}

} // namespace

// Gauss-Seidel contracts the error of a heavy body's contact on a light one
// by only 1 / (1 + 1/100) per sweep. With warm starting an island this
// small is solved exactly instead: a single step from rest, even with one
// sweep asked for, holds both boxes in static equilibrium, the ground
// carrying both weights and the middle contacts the heavy one. The plain
// stepper's one sweep lets the heavy box sink.
TEST_F(WarmStart, SmallIslandIsSolvedExactly) {
    const StackStep warm = heavyOnLight(1);
    EXPECT_NEAR(warm.heavyVel, 0, 1e-6); // free fall would reach -0.16
    // Four contacts on a face are redundant: the solve of the nearly
    // singular system keeps about six digits of their sum.
    EXPECT_NEAR(warm.groundForce, 101 * kG, 1e-2);
    EXPECT_NEAR(warm.middleForce, 100 * kG, 1e-2);
    const StackStep cold = heavyOnLight(0);
    EXPECT_LT(cold.heavyVel, -0.01);
}

// A box dropped at 2 m/s onto a resting stack of five (an island too large
// for the exact solve) makes contacts the warm start has nothing for: their
// impulse has to reach the ground within the step, where a converged solve
// of these inelastic contacts stops every box. The island takes the sweeps
// for it: after the landing step the box falls at less than a tenth of its
// landing speed (ten sweeps alone leave it 0.3 m/s).
TEST_F(WarmStart, ImpactOnAStackIsStoppedWithinTheStep) {
    for (unsigned long seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        dRandSetSeed(seed);
        HostLoop h;
        dWorldSetQuickStepWarmStart(h.world, 1);
        dWorldSetQuickStepNumIterations(h.world, 10);
        // On a box's face: the plane gives a resting box three corners.
        dGeomDestroy(dSpaceGetGeom(h.space, 0));
        dGeomSetPosition(dCreateBox(h.space, 10, 1, 10), 0, dReal(-0.5), 0);
        const dReal side = dReal(0.4);
        for (int i = 0; i < 5; ++i)
            h.addBox(2, side, side, side, 0, side / 2 + side * i, 0);
        for (int i = 0; i < 600; ++i)
            h.frame();
        ASSERT_LT(h.maxSpeed(), 1e-4);
        const dReal* top = dBodyGetPosition(h.bodies.back());
        dBodyID landing =
            h.addBox(2, side, side, side, top[0], top[1] + side - dReal(0.0005), top[2]);
        dBodySetLinearVel(landing, 0, -2, 0);
        h.frame();
        EXPECT_GT(dBodyGetLinearVel(landing)[1], -0.2);
    }
}

// Motor rows hold a velocity, not a position: whatever an unconverged step
// lets through stays as droop. Carrying the holding torques from step to
// step keeps the arm up to within a centimetre at 20 sweeps.
TEST_F(WarmStart, MotorHeldArmStaysUp) {
    EXPECT_LT(motorArmDroop(1, 20), 0.01);
    EXPECT_GT(motorArmDroop(1, 20), -0.01);
}

// A heap of jointed bodies: chains of three boxes on hinges, two lying on
// the ground and two across them. With warm starting the contact and joint
// forces settle and every body goes to sleep.
TEST_F(WarmStart, RestingJointedHeapFallsAsleep) {
    for (unsigned long seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        dRandSetSeed(seed);
        HostLoop h;
        dWorldSetQuickStepWarmStart(h.world, 1);
        dWorldSetAutoDisableFlag(h.world, 1);
        struct Chain {
            dReal x, y, z, angle;
        } chains[] = {{-0.4, 0.05, -0.3, 0},
                      {-0.4, 0.05, 0.3, 0},
                      {0, 0.16, -0.6, dReal(M_PI / 2)},
                      {-0.5, 0.28, -0.1, dReal(0.3)}};
        for (const Chain& c : chains) {
            const dReal dx = std::cos(c.angle), dz = std::sin(c.angle);
            dMatrix3 R;
            dRFromAxisAndAngle(R, 0, 1, 0, -c.angle);
            dBodyID prev = nullptr;
            for (int i = 0; i < 3; ++i) {
                dBodyID b = h.addBox(2, dReal(0.392), dReal(0.1), dReal(0.1),
                                     c.x + dx * dReal(0.4) * i, c.y, c.z + dz * dReal(0.4) * i);
                dBodySetRotation(b, R);
                if (prev) {
                    dJointID j = dJointCreateHinge(h.world, nullptr);
                    dJointAttach(j, prev, b);
                    dJointSetHingeAnchor(j, c.x + dx * dReal(0.4) * (dReal(i) - dReal(0.5)), c.y,
                                         c.z + dz * dReal(0.4) * (dReal(i) - dReal(0.5)));
                    dJointSetHingeAxis(j, -dz, 0, dx);
                }
                prev = b;
            }
        }
        int frame = 0;
        while (frame < 10 * 60 && h.awake() > 0) {
            h.frame();
            ++frame;
        }
        EXPECT_EQ(h.awake(), 0) << "after " << frame << " frames";
        for (dBodyID b : h.bodies)
            EXPECT_GT(dBodyGetPosition(b)[1], 0.04);
    }
}

namespace {

// A few boxes dropped in a heap, stepped with warm starting.
void boxHeap(HostLoop& h, int n) {
    for (int i = 0; i < n; ++i)
        h.addBox(2, dReal(0.4), dReal(0.4), dReal(0.4), dReal(0.13) * (i % 3),
                 dReal(0.25) + dReal(0.42) * (i / 3), dReal(0.07) * (i % 2));
}

} // namespace

// The cache names bodies by id, never by address: bodies, their geoms and
// joints destroyed between steps (and new ones made at the same addresses)
// leave nothing behind that a later step could reach. Run under the
// address sanitizer, a dangling reference would be reported here.
TEST_F(WarmStart, SurvivesDestructionBetweenSteps) {
    HostLoop h;
    dWorldSetQuickStepWarmStart(h.world, 1);
    boxHeap(h, 12);
    std::vector<dJointID> hinges;
    for (std::size_t i = 0; i + 1 < h.bodies.size(); i += 2) {
        dJointID j = dJointCreateBall(h.world, nullptr);
        dJointAttach(j, h.bodies[i], h.bodies[i + 1]);
        const dReal* p = dBodyGetPosition(h.bodies[i]);
        dJointSetBallAnchor(j, p[0], p[1], p[2]);
        hinges.push_back(j);
    }
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 20; ++i)
            h.frame();
        // A joint, a body with its geom, and a fresh body in their place.
        if (!hinges.empty()) {
            dJointDestroy(hinges.back());
            hinges.pop_back();
        }
        dBodyID victim = h.bodies[std::size_t(round)];
        dGeomDestroy(dBodyGetFirstGeom(victim));
        dBodyDestroy(victim);
        h.bodies[std::size_t(round)] =
            h.addBox(2, dReal(0.4), dReal(0.4), dReal(0.4), 0, dReal(3) + round, 0);
        h.bodies.pop_back();
    }
    for (int i = 0; i < 60; ++i)
        h.frame();
    for (dBodyID b : h.bodies)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isfinite(dBodyGetPosition(b)[k]));
}

// Memory is bounded by the live contacts: once warm, a long run takes
// nothing from the allocator and holds its memory steady; a scene that
// loses most of its contacts gives the room back.
TEST_F(WarmStart, MemoryFollowsTheContacts) {
#if defined(__SANITIZE_ADDRESS__)
    const int frames = 10000; // the same check, shorter under the sanitizer
#else
    const int frames = 100000;
#endif
    HostLoop h;
    dWorldSetQuickStepWarmStart(h.world, 1);
    boxHeap(h, 9);
    for (int i = 0; i < 600; ++i)
        h.frame();
    countAllocations(true);
    g_allocs = g_frees = 0;
    const long long live = g_liveBytes;
    int fewest = h.lastContacts;
    for (int i = 0; i < frames; ++i) {
        h.frame();
        fewest = std::min(fewest, h.lastContacts);
    }
    countAllocations(false);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(g_frees, 0);
    EXPECT_EQ(g_liveBytes, live);
    EXPECT_GT(fewest, 0); // the heap is resting on its contacts throughout
}

TEST_F(WarmStart, GivesMemoryBackWhenContactsGo) {
    countAllocations(true);
    HostLoop h;
    dWorldSetQuickStepWarmStart(h.world, 1);
    boxHeap(h, 60);
    for (int i = 0; i < 300; ++i)
        h.frame();
    const long long big = g_liveBytes;
    // All but one box go; the ground contacts of the last one remain.
    while (h.bodies.size() > 1) {
        dGeomDestroy(dBodyGetFirstGeom(h.bodies.back()));
        dBodyDestroy(h.bodies.back());
        h.bodies.pop_back();
    }
    const long long afterDestroy = g_liveBytes;
    for (int i = 0; i < 10; ++i)
        h.frame();
    const long long after = g_liveBytes;
    countAllocations(false);
    EXPECT_LT(after, afterDestroy); // the cache shrank with the contacts
    EXPECT_LT(after, big);
}

// Runs repeat to the last bit for the same seed, wherever their objects
// happen to be allocated.
TEST_F(WarmStart, RepeatsExactly) {
    auto run = []() {
        dRandSetSeed(11);
        HostLoop h;
        dWorldSetQuickStepWarmStart(h.world, dReal(0.9));
        boxHeap(h, 9);
        for (int i = 0; i < 240; ++i)
            h.frame();
        std::vector<dReal> s;
        for (dBodyID b : h.bodies) {
            const dReal* p = dBodyGetPosition(b);
            const dReal* q = dBodyGetQuaternion(b);
            s.insert(s.end(), {p[0], p[1], p[2], q[0], q[1], q[2], q[3]});
        }
        return s;
    };
    const std::vector<dReal> a = run();
    HostLoop other; // moves later allocations
    boxHeap(other, 5);
    const std::vector<dReal> b = run();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(dReal) * a.size()), 0);
}
