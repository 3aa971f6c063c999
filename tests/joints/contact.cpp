// Contact joints filled by hand (no collision detection): resting,
// restitution, friction in its variants, surface motion, slip, softness and
// the world's correction limits, each against closed-form mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures/reports.h"

namespace {

struct V3 {
    dReal x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(dReal s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
dReal dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 v3(const dReal* p) {
    return {p[0], p[1], p[2]};
}

#define EXPECT_V3_NEAR(a, b, tol)                                                                  \
    do {                                                                                           \
        const V3 a_ = (a), b_ = (b);                                                               \
        EXPECT_NEAR(a_.x, b_.x, tol);                                                              \
        EXPECT_NEAR(a_.y, b_.y, tol);                                                              \
        EXPECT_NEAR(a_.z, b_.z, tol);                                                              \
    } while (0)

const dReal g = 9.81;

dContact makeContact(V3 pos, V3 normal, dReal depth, int mode, dReal mu) {
    dContact c = {};
    c.surface.mode = mode;
    c.surface.mu = mu;
    c.geom.pos[0] = pos.x;
    c.geom.pos[1] = pos.y;
    c.geom.pos[2] = pos.z;
    c.geom.normal[0] = normal.x;
    c.geom.normal[1] = normal.y;
    c.geom.normal[2] = normal.z;
    c.geom.depth = depth;
    c.geom.side1 = c.geom.side2 = -1;
    return c;
}

void setFdir1(dContact* c, V3 d) {
    c->fdir1[0] = d.x;
    c->fdir1[1] = d.y;
    c->fdir1[2] = d.z;
}

class ContactJoint : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        w = dWorldCreate();
        group = dJointGroupCreate(0);
    }
    void TearDown() override {
        dJointGroupDestroy(group);
        dWorldDestroy(w);
        dCloseZARVO();
    }

    dBodyID sphere(dReal mass, dReal radius, V3 pos) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetSphereTotal(&m, mass, radius);
        dBodySetMass(b, &m);
        dBodySetPosition(b, pos.x, pos.y, pos.z);
        return b;
    }
    dBodyID box(dReal mass, V3 size, V3 pos) {
        dBodyID b = dBodyCreate(w);
        dMass m;
        dMassSetBoxTotal(&m, mass, size.x, size.y, size.z);
        dBodySetMass(b, &m);
        dBodySetPosition(b, pos.x, pos.y, pos.z);
        return b;
    }
    // A contact joint for the coming step between a (pushed along the
    // normal) and b (null: the static world).
    dJointID touch(const dContact& c, dBodyID a, dBodyID b = nullptr) {
        dJointID j = dJointCreateContact(w, group, &c);
        dJointAttach(j, a, b);
        return j;
    }
    void step(dReal h) {
        dWorldStep(w, h);
        dJointGroupEmpty(group);
    }

    dWorldID w = nullptr;
    dJointGroupID group = nullptr;
};

// Contact of a sphere with the plane through the origin with unit normal n,
// or nothing when they are apart by more than a rounding-sized margin.
bool sphereOnPlane(dBodyID b, dReal r, V3 n, int mode, dReal mu, dContact* out) {
    const V3 p = v3(dBodyGetPosition(b));
    const dReal depth = r - dot(n, p);
    if (depth < -1e-9) return false;
    *out = makeContact(p - r * n, n, depth, mode, mu);
    return true;
}

} // namespace

TEST_F(ContactJoint, CreationChecksAndCountsRows) {
    dContact c = makeContact({0, 0, 0}, {0, 0, 1}, 0, 0, 0);
    EXPECT_BAD_ARGS(dJointCreateContact(nullptr, group, &c), "dJointCreateContact");
    EXPECT_BAD_ARGS(dJointCreateContact(w, group, nullptr), "dJointCreateContact");
    dJointID j = dJointCreateContact(w, nullptr, &c);
    EXPECT_EQ(dJointGetType(j), dJointTypeContact);
    dJointDestroy(j);
}

TEST_F(ContactJoint, RestingBodyStaysPutAndCarriesItsWeight) {
    // A sphere on the ground, and one resting on top of it: nothing moves,
    // and each contact carries the weight above it. The ground contact is
    // also tried with the body attached second and the normal flipped, which
    // is the same contact seen from the other side.
    dWorldSetGravity(w, 0, 0, -g);
    const dReal r = 0.5, mA = 2, mB = 3;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "body attached second" : "body attached first");
        dBodyID lower = sphere(mB, r, {0.3, -0.2, r});
        dBodyID upper = sphere(mA, r, {0.3, -0.2, 3 * r});
        dJointFeedback ground, between;
        for (int i = 0; i < 500; ++i) {
            const V3 pl = v3(dBodyGetPosition(lower)), pu = v3(dBodyGetPosition(upper));
            const int mode = dContactApprox1;
            dContact c =
                makeContact(pl - V3{0, 0, r}, {0, 0, reversed ? -1.0 : 1.0}, r - pl.z, mode, 1);
            dJointSetFeedback(reversed ? touch(c, nullptr, lower) : touch(c, lower), &ground);
            c = makeContact(0.5 * (pl + pu), {0, 0, 1}, 2 * r - (pu.z - pl.z), mode, 1);
            dJointSetFeedback(touch(c, upper, lower), &between);
            step(0.01);
        }
        EXPECT_V3_NEAR(v3(dBodyGetPosition(lower)), (V3{0.3, -0.2, r}), 1e-6);
        EXPECT_V3_NEAR(v3(dBodyGetPosition(upper)), (V3{0.3, -0.2, 3 * r}), 1e-6);
        EXPECT_V3_NEAR(v3(dBodyGetLinearVel(upper)), (V3{0, 0, 0}), 1e-6);
        // Forces of the last step: the ground carries both, the lower sphere
        // pushes the upper one up by its weight and is pushed down as much.
        // (Feedback follows the joint's stored body order: a joint attached
        // to its second body only reports that body's force as f1.)
        const V3 fg = v3(ground.f1);
        EXPECT_V3_NEAR(fg, (V3{0, 0, (mA + mB) * g}), 1e-6);
        EXPECT_V3_NEAR(v3(between.f1), (V3{0, 0, mA * g}), 1e-6);
        EXPECT_V3_NEAR(v3(between.f2), (V3{0, 0, -mA * g}), 1e-6);
        dBodyDestroy(lower);
        dBodyDestroy(upper);
    }
}

TEST_F(ContactJoint, BoxOnFourCornersHasBalancedSupport) {
    // The lever arms of the rows: four corner contacts of a box hold it
    // without turning it, their forces adding up to the weight and their
    // moments about the centre cancelling.
    dWorldSetGravity(w, 0, 0, -g);
    const V3 size = {1.0, 0.6, 0.4};
    const dReal m = 4;
    dBodyID b = box(m, size, {0, 0, size.z / 2});
    dJointFeedback fb[4];
    for (int i = 0; i < 300; ++i) {
        int k = 0;
        for (dReal sx : {-0.5, 0.5})
            for (dReal sy : {-0.5, 0.5}) {
                dVector3 corner;
                dBodyGetRelPointPos(b, sx * size.x, sy * size.y, -size.z / 2, corner);
                dContact c = makeContact(v3(corner), {0, 0, 1}, -corner[2], dContactApprox1, 0.5);
                dJointSetFeedback(touch(c, b), &fb[k++]);
            }
        step(0.01);
    }
    EXPECT_V3_NEAR(v3(dBodyGetPosition(b)), (V3{0, 0, size.z / 2}), 1e-6);
    EXPECT_V3_NEAR(v3(dBodyGetAngularVel(b)), (V3{0, 0, 0}), 1e-6);
    V3 force = {0, 0, 0}, torque = {0, 0, 0};
    for (const dJointFeedback& f : fb) {
        force = force + v3(f.f1);
        torque = torque + v3(f.t1);
        EXPECT_GE(f.f1[2], 0);
    }
    EXPECT_V3_NEAR(force, (V3{0, 0, m * g}), 1e-6);
    EXPECT_V3_NEAR(torque, (V3{0, 0, 0}), 1e-6);
}

TEST_F(ContactJoint, BounceReturnsTheRestitutionSquaredOfTheHeight) {
    // Dropped from height H onto the ground, a body leaves the contact with
    // bounce times its impact speed and so climbs to bounce^2 H, unless the
    // impact is slower than bounce_vel. The contact's own ERP is 0 so that
    // pushing out the penetration of the impact step adds no speed.
    struct Case {
        const char* name;
        dReal bounce, bounce_vel, apex; // apex relative to H
    } cases[] = {
        {"half restitution", 0.5, 0.1, 0.25},
        {"full restitution", 1.0, 0.1, 1.0},
        {"impact slower than bounce_vel", 0.5, 100, 0},
        {"negative bounce_vel never bounces", 0.5, -1, 0},
    };
    dWorldSetGravity(w, 0, 0, -g);
    const dReal r = 0.1, H = 2, h = 0.001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = sphere(1, r, {0, 0, H + r});
        bool touched = false;
        dReal apex = 0;
        for (int i = 0; i < 2000; ++i) {
            dContact ct;
            if (sphereOnPlane(b, r, {0, 0, 1}, dContactBounce | dContactSoftERP, 0, &ct)) {
                ct.surface.soft_erp = 0;
                ct.surface.bounce = c.bounce;
                ct.surface.bounce_vel = c.bounce_vel;
                touch(ct, b);
                touched = true;
            }
            step(h);
            if (touched) apex = std::max(apex, dBodyGetPosition(b)[2] - r);
        }
        ASSERT_TRUE(touched);
        EXPECT_NEAR(apex / H, c.apex, 0.02);
        dBodyDestroy(b);
    }
}

TEST_F(ContactJoint, FrictionOnATiltedContactSticksOrSlides) {
    // A block on a contact whose normal is tilted by theta from the vertical,
    // the contact at the block's centre so that it cannot tip. The pyramid
    // friction (bound mu N) holds it when mu > tan theta and otherwise lets
    // it slide at g (sin theta - mu cos theta); a constant-force bound mu
    // gives g sin theta - mu / m.
    const dReal theta = 0.3;
    const V3 n = {-std::sin(theta), 0, std::cos(theta)};
    const V3 down = {-std::cos(theta), 0, -std::sin(theta)}; // down the slope
    const V3 across = {0, 1, 0};
    const dReal gs = g * std::sin(theta), gc = g * std::cos(theta);
    ASSERT_GT(0.4, std::tan(theta));
    ASSERT_LT(0.2, std::tan(theta));

    enum Dir { Default, Down, Across };
    struct Case {
        const char* name;
        int mode;
        dReal mu, mu2, mass;
        Dir fdir;
        dReal accel;
    } cases[] = {
        {"pyramid, mu > tan: sticks", dContactApprox1, 0.4, 0, 1, Default, 0},
        {"pyramid, mu < tan: slides", dContactApprox1, 0.2, 0, 3, Down, gs - 0.2 * gc},
        {"pyramid across the slope", dContactApprox1, 0.2, 0, 3, Across, gs - 0.2 * gc},
        {"frictionless", dContactApprox1, 0, 0, 1, Default, gs},
        {"negative mu is frictionless", 0, -1, 0, 1, Default, gs},
        {"infinite mu sticks", 0, dInfinity, 0, 1, Default, 0},
        {"constant bound, light block", 0, 1.0, 0, 1, Down, gs - 1.0 / 1},
        {"constant bound, heavy block", 0, 1.0, 0, 3, Down, gs - 1.0 / 3},
        {"pyramid in the first direction only", dContactApprox1_1, 0.2, 0, 3, Down, gs - 0.2 * gc},
        {"...which leaves the second constant", dContactApprox1_1, 0.2, 0, 3, Across, gs - 0.2 / 3},
        {"pyramid in the second direction only", dContactApprox1_2, 0.2, 0, 3, Across,
         gs - 0.2 * gc},
        {"...which leaves the first constant", dContactApprox1_2, 0.2, 0, 3, Down, gs - 0.2 / 3},
        {"mu2: first direction uses mu", dContactApprox1 | dContactMu2, 0.1, 0.25, 2, Down,
         gs - 0.1 * gc},
        {"mu2: second direction uses mu2", dContactApprox1 | dContactMu2, 0.1, 0.25, 2, Across,
         gs - 0.25 * gc},
        {"mu2 = 0 frees the second direction", dContactApprox1 | dContactMu2, 0.25, 0, 2, Across,
         gs},
        {"mu = 0 with mu2 still resists in the second", dContactApprox1 | dContactMu2, 0, 0.25, 2,
         Across, gs - 0.25 * gc},
        {"mu = 0 with mu2 frees the first", dContactApprox1 | dContactMu2, 0, 0.25, 2, Down, gs},
    };
    dWorldSetGravity(w, 0, 0, -g);
    const dReal h = 0.01;
    const int steps = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V3 start = {1, 2, 3};
        dBodyID b = box(c.mass, {0.2, 0.2, 0.2}, start);
        for (int i = 0; i < steps; ++i) {
            const V3 p = v3(dBodyGetPosition(b));
            int mode = c.mode;
            dContact ct = makeContact(p, n, dot(n, start - p), mode, c.mu);
            ct.surface.mu2 = c.mu2;
            if (c.fdir != Default) {
                ct.surface.mode |= dContactFDir1;
                // The other friction direction is n x fdir1.
                setFdir1(&ct, c.fdir == Down ? down : across);
            }
            touch(ct, b);
            step(h);
        }
        const V3 v = v3(dBodyGetLinearVel(b));
        EXPECT_NEAR(dot(v, down), c.accel * h * steps, 1e-6);
        EXPECT_NEAR(dot(v, across), 0, 1e-9);
        EXPECT_NEAR(dot(v, n), 0, 1e-6);
        EXPECT_V3_NEAR(v3(dBodyGetAngularVel(b)), (V3{0, 0, 0}), 1e-9);
        dBodyDestroy(b);
    }
}

TEST_F(ContactJoint, SphereRollsDownAnIncline) {
    // With enough friction at its lowest point a solid sphere rolls without
    // slipping: it accelerates at (5/7) g sin theta and spins at v / r.
    const dReal theta = 0.4, r = 0.2, m = 1.3;
    const V3 n = {-std::sin(theta), 0, std::cos(theta)};
    const V3 down = {-std::cos(theta), 0, -std::sin(theta)};
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = sphere(m, r, r * n);
    const dReal h = 0.005;
    const int steps = 200;
    for (int i = 0; i < steps; ++i) {
        dContact ct;
        ASSERT_TRUE(sphereOnPlane(b, r, n, dContactApprox1, 1.0, &ct)) << i;
        touch(ct, b);
        step(h);
    }
    const dReal v = dot(v3(dBodyGetLinearVel(b)), down);
    EXPECT_NEAR(v / (5.0 / 7.0 * g * std::sin(theta) * h * steps), 1, 1e-4);
    // Rolling: the contact point is at rest, w x (-r n) = -v.
    const V3 spin = v3(dBodyGetAngularVel(b));
    EXPECT_V3_NEAR(cross(spin, -r * n) + v3(dBodyGetLinearVel(b)), (V3{0, 0, 0}), 1e-4);
}

TEST_F(ContactJoint, FirstFrictionDirectionFollowsFdir1) {
    // Friction without limit along fdir1 and none across it: pushed
    // diagonally on level ground, the block moves only along n x fdir1.
    dWorldSetGravity(w, 0, 0, -g);
    const dReal alpha = 0.6, m = 2, h = 0.01;
    const V3 fdir = {std::cos(alpha), std::sin(alpha), 0};
    const V3 t2 = cross({0, 0, 1}, fdir);
    const V3 push = {3, 1, 0};
    dBodyID b = box(m, {0.2, 0.2, 0.2}, {0, 0, 0.1});
    for (int i = 0; i < 50; ++i) {
        const V3 p = v3(dBodyGetPosition(b));
        dContact c = makeContact(p, {0, 0, 1}, 0.1 - p.z, dContactMu2 | dContactFDir1, dInfinity);
        c.surface.mu2 = 0;
        setFdir1(&c, fdir);
        touch(c, b);
        dBodyAddForce(b, push.x, push.y, push.z);
        step(h);
    }
    const V3 v = v3(dBodyGetLinearVel(b));
    EXPECT_NEAR(dot(v, fdir), 0, 1e-9);
    EXPECT_NEAR(dot(v, t2), dot(push, t2) / m * 50 * h, 1e-9);
}

TEST_F(ContactJoint, SurfaceMotionDragsTheBody) {
    dWorldSetGravity(w, 0, 0, -g);
    const dReal h = 0.01;
    struct Case {
        const char* name;
        int mode;
        dReal mu;
        int steps;
        V3 expected; // velocity
    } cases[] = {
        // Unlimited friction: the body moves with the surface at once.
        {"both directions", dContactMotion1 | dContactMotion2, dInfinity, 1, {0.7, -0.2, 0}},
        // Pyramid friction mu: the belt accelerates the body at mu g until
        // it has the belt's speed.
        {"first direction, slipping",
         dContactMotion1 | dContactApprox1,
         0.5,
         10,
         {0.5 * g * 0.1, 0, 0}},
        {"first direction, caught up", dContactMotion1 | dContactApprox1, 0.5, 50, {0.7, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dBodyID b = box(1.5, {0.2, 0.2, 0.2}, {0, 0, 0.1});
        for (int i = 0; i < c.steps; ++i) {
            const V3 p = v3(dBodyGetPosition(b));
            dContact ct = makeContact(p, {0, 0, 1}, 0.1 - p.z, c.mode | dContactFDir1, c.mu);
            setFdir1(&ct, {1, 0, 0});
            ct.surface.motion1 = 0.7;
            ct.surface.motion2 = -0.2;
            touch(ct, b);
            step(h);
        }
        EXPECT_V3_NEAR(v3(dBodyGetLinearVel(b)), c.expected, 1e-6);
        dBodyDestroy(b);
    }
}

TEST_F(ContactJoint, SlipYieldsVelocityProportionalToForce) {
    // Force-dependent slip: a steady push F along a direction with slip s
    // settles at velocity s F, even with unlimited friction; the other
    // direction, without slip, does not move.
    dWorldSetGravity(w, 0, 0, -g);
    const dReal h = 0.01, s = 0.05, F = 2;
    for (int dir : {1, 2}) {
        SCOPED_TRACE(dir);
        dBodyID b = box(1, {0.2, 0.2, 0.2}, {0, 0, 0.1});
        for (int i = 0; i < 400; ++i) {
            const V3 p = v3(dBodyGetPosition(b));
            dContact c =
                makeContact(p, {0, 0, 1}, 0.1 - p.z,
                            dContactFDir1 | (dir == 1 ? dContactSlip1 : dContactSlip2), dInfinity);
            setFdir1(&c, {1, 0, 0});
            c.surface.slip1 = c.surface.slip2 = s;
            touch(c, b);
            dBodyAddForce(b, F, F, 0); // the same push in both directions
            step(h);
        }
        const V3 v = v3(dBodyGetLinearVel(b));
        EXPECT_NEAR(dir == 1 ? v.x : v.y, s * F, 1e-6);
        EXPECT_NEAR(dir == 1 ? v.y : v.x, 0, 1e-6);
        dBodyDestroy(b);
    }
}

TEST_F(ContactJoint, SoftContactSettlesAtItsSpringDepth) {
    // With soft ERP e and soft CFM c a contact acts as a spring of stiffness
    // e / (h c): a resting body sinks until depth = m g h c / e.
    dWorldSetGravity(w, 0, 0, -g);
    const dReal m = 2, r = 0.3, h = 0.01, erp = 0.5, cfm = 0.01;
    dBodyID b = sphere(m, r, {0, 0, r});
    for (int i = 0; i < 3000; ++i) {
        dContact c;
        if (sphereOnPlane(b, r, {0, 0, 1}, dContactSoftERP | dContactSoftCFM, 0, &c)) {
            c.surface.soft_erp = erp;
            c.surface.soft_cfm = cfm;
            touch(c, b);
        }
        step(h);
    }
    const dReal depth = r - dBodyGetPosition(b)[2];
    EXPECT_NEAR(depth / (m * g * h * cfm / erp), 1, 1e-3);
}

TEST_F(ContactJoint, PenetrationIsCorrectedWithinTheWorldsLimits) {
    // Without gravity, one step from rest: the normal row asks for the
    // velocity k (depth - surface layer) + motionN, capped at the world's
    // maximum correcting velocity; a separating body feels no force.
    const dReal h = 0.01;
    struct Case {
        const char* name;
        dReal depth, layer, maxVel;
        int mode;
        dReal softErp, motionN, startVel, expected;
    } cases[] = {
        {"deep: erp / h of the depth", 0.5, 0, dInfinity, 0, 0, 0, 0, 0.2 / h * 0.5},
        {"deep, capped", 0.5, 0, 0.1, 0, 0, 0, 0, 0.1},
        {"within the surface layer", 0.005, 0.01, dInfinity, 0, 0, 0, 0, 0},
        {"beyond the surface layer", 0.03, 0.01, dInfinity, 0, 0, 0, 0, 0.2 / h * 0.02},
        {"soft erp", 0.03, 0.01, dInfinity, dContactSoftERP, 0.5, 0, 0, 0.5 / h * 0.02},
        {"normal surface motion", 0, 0, dInfinity, dContactMotionN, 0, 0.3, 0, 0.3},
        {"normal surface motion, capped", 0, 0, 0.1, dContactMotionN, 0, 0.3, 0, 0.1},
        {"separating", 0.2, 0, dInfinity, 0, 0, 0, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dWorldSetContactSurfaceLayer(w, c.layer);
        dWorldSetContactMaxCorrectingVel(w, c.maxVel);
        dBodyID b = sphere(1, 0.5, {0, 0, 0});
        dBodySetLinearVel(b, 0, 0, c.startVel);
        dContact ct = makeContact({0, 0, -0.5}, {0, 0, 1}, c.depth, c.mode, 0);
        ct.surface.soft_erp = c.softErp;
        ct.surface.motionN = c.motionN;
        dJointFeedback fb;
        dJointSetFeedback(touch(ct, b), &fb);
        step(h);
        EXPECT_NEAR(dBodyGetLinearVel(b)[2], c.expected, 1e-7);
        EXPECT_GE(fb.f1[2], 0); // the contact only pushes
        if (c.startVel > 0) {
            EXPECT_EQ(fb.f1[2], 0);
        }
        dBodyDestroy(b);
    }
}
