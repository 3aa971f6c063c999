// The whole simulation loop as a host runs it: collide in a space, turn the
// contacts into contact joints in a group, step, empty the group. Checked
// against closed-form motion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <zarvo/zarvo.h>

#include "fixtures/reports.h"

namespace {

constexpr dReal kG = 9.81;

struct Scene {
    dWorldID world;
    dSpaceID space;
    dJointGroupID contacts;
    dSurfaceParameters surface{};
    int maxContacts = 4;
    int contactsLastStep = 0;

    Scene() {
        dInitZARVO();
        world = dWorldCreate();
        dWorldSetGravity(world, 0, -kG, 0);
        space = dHashSpaceCreate(nullptr);
        contacts = dJointGroupCreate(0);
        surface.mode = dContactApprox1;
        surface.mu = 0.5;
    }
    ~Scene() {
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
        dCloseZARVO();
    }

    static void nearCallback(void* data, dGeomID o1, dGeomID o2) {
        Scene* s = static_cast<Scene*>(data);
        dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
        if (!b1 && !b2) return;
        std::vector<dContact> c(s->maxContacts);
        int n = dCollide(o1, o2, s->maxContacts, &c[0].geom, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            c[i].surface = s->surface;
            dJointID j = dJointCreateContact(s->world, s->contacts, &c[i]);
            dJointAttach(j, b1, b2);
        }
        s->contactsLastStep += n;
    }

    void step(dReal h) {
        contactsLastStep = 0;
        dSpaceCollide(space, this, &nearCallback);
        dWorldStep(world, h);
        dJointGroupEmpty(contacts);
    }

    dBodyID body(dGeomID g, const dMass& m, dReal x, dReal y, dReal z) {
        dBodyID b = dBodyCreate(world);
        dBodySetMass(b, &m);
        dBodySetPosition(b, x, y, z);
        dGeomSetBody(g, b);
        return b;
    }

    dBodyID sphere(dReal r, dReal x, dReal y, dReal z) {
        dMass m;
        dMassSetSphere(&m, 1000, r);
        return body(dCreateSphere(space, r), m, x, y, z);
    }

    dBodyID box(dReal side, dReal x, dReal y, dReal z) {
        dMass m;
        dMassSetBox(&m, 1000, side, side, side);
        return body(dCreateBox(space, side, side, side), m, x, y, z);
    }
};

TEST(Loop, SphereRestsOnPlaneAtItsRadius) {
    Scene s;
    dCreatePlane(s.space, 0, 1, 0, 0);
    dBodyID b = s.sphere(0.5, 0, 0.5, 0);
    for (int i = 0; i < 600; ++i) s.step(1.0 / 60);
    const dReal* p = dBodyGetPosition(b);
    // Resting contact with the default ERP/CFM settles within a millimetre.
    EXPECT_NEAR(p[1], 0.5, 1e-3);
    EXPECT_NEAR(p[0], 0, 1e-9);
    EXPECT_NEAR(p[2], 0, 1e-9);
    EXPECT_LT(std::fabs(dBodyGetLinearVel(b)[1]), 1e-3);
    EXPECT_GE(s.contactsLastStep, 1);
}

TEST(Loop, BallWithBounceHalfReturnsToAQuarterOfItsHeight) {
    // Restitution e scales the rebound speed by e, so the apex by e^2.
    Scene s;
    s.surface.mode = dContactBounce;
    s.surface.mu = 0;
    s.surface.bounce = 0.5;
    s.surface.bounce_vel = 0.01;
    dCreatePlane(s.space, 0, 1, 0, 0);
    const dReal r = 0.1, drop = 2.0;
    dBodyID b = s.sphere(r, 0, r + drop, 0);
    const dReal h = 1.0 / 1000;
    bool bounced = false;
    dReal apex = 0;
    for (int i = 0; i < 3000; ++i) {
        s.step(h);
        const dReal vy = dBodyGetLinearVel(b)[1];
        const dReal y = dBodyGetPosition(b)[1] - r;
        if (vy > 0) bounced = true;
        if (bounced) {
            apex = std::fmax(apex, y);
            if (vy < 0) break; // past the first apex
        }
    }
    ASSERT_TRUE(bounced);
    EXPECT_NEAR(apex / drop, 0.25, 0.02);
}

// A box on a plane tilted by theta about z: it stays when mu > tan(theta),
// otherwise it slides down with acceleration g (sin theta - mu cos theta).
TEST(Loop, BoxOnSlopeSticksOrSlidesByCoulombFriction) {
    struct Case {
        dReal theta, mu;
    } cases[] = {{0.3, 0.5}, {0.4, 0.2}, {0.5, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "theta " << c.theta << " mu " << c.mu);
        Scene s;
        s.surface.mu = c.mu;
        const dReal nx = -std::sin(c.theta), ny = std::cos(c.theta);
        dCreatePlane(s.space, nx, ny, 0, 0);
        const dReal side = 0.5;
        // Resting on the slope, its bottom face on the plane.
        dBodyID b = s.box(side, nx * side / 2, ny * side / 2, 0);
        dMatrix3 R;
        dRFromAxisAndAngle(R, 0, 0, 1, c.theta);
        dBodySetRotation(b, R);
        const dReal h = 1.0 / 240;
        // Settle the contact, then measure over one second.
        for (int i = 0; i < 24; ++i) s.step(h);
        const dReal* p0 = dBodyGetPosition(b);
        const dReal x0[3] = {p0[0], p0[1], p0[2]};
        const dReal* v0p = dBodyGetLinearVel(b);
        const dReal v0[3] = {v0p[0], v0p[1], v0p[2]};
        const int n = 240;
        for (int i = 0; i < n; ++i) s.step(h);
        const dReal T = n * h;
        // Displacement along the downhill direction (cos, sin) pointing -x.
        const dReal dx[3] = {dBodyGetPosition(b)[0] - x0[0], dBodyGetPosition(b)[1] - x0[1],
                             dBodyGetPosition(b)[2] - x0[2]};
        const dReal down[3] = {-std::cos(c.theta), -std::sin(c.theta), 0};
        const dReal s_along = dx[0] * down[0] + dx[1] * down[1];
        const dReal v_along0 = v0[0] * down[0] + v0[1] * down[1];
        if (c.mu > std::tan(c.theta)) {
            EXPECT_LT(std::fabs(s_along), 1e-3);
        } else {
            const dReal a = kG * (std::sin(c.theta) - c.mu * std::cos(c.theta));
            const dReal expected = v_along0 * T + 0.5 * a * T * T;
            EXPECT_NEAR(s_along, expected, 0.02 * expected + 1e-3);
        }
        // It never sinks into the slope nor turns over.
        const dReal* p = dBodyGetPosition(b);
        EXPECT_NEAR(p[0] * nx + p[1] * ny, side / 2, 2e-3);
        EXPECT_LT(std::fabs(dBodyGetAngularVel(b)[2]), 1e-2);
    }
}

TEST(Loop, StackOfFiveBoxesStandsForTenSeconds) {
    zt::CatchReports reports; // the solver must not give up on any step
    Scene s;
    dCreatePlane(s.space, 0, 1, 0, 0);
    const dReal side = 0.5;
    std::vector<dBodyID> boxes;
    for (int k = 0; k < 5; ++k) boxes.push_back(s.box(side, 0, side / 2 + k * side, 0));
    for (int i = 0; i < 600; ++i) s.step(1.0 / 60);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const dReal* p = dBodyGetPosition(boxes[k]);
        EXPECT_NEAR(p[1], side / 2 + k * side, 5e-3);
        EXPECT_NEAR(p[0], 0, 5e-3);
        EXPECT_NEAR(p[2], 0, 5e-3);
        const dReal* R = dBodyGetRotation(boxes[k]);
        EXPECT_GT(R[5], 0.9999); // still upright
    }
    EXPECT_TRUE(zt::messages().empty());
}

} // namespace
