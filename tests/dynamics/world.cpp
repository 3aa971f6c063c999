// Worlds: default parameters, accessors, the defaults new bodies copy, and
// destruction of everything a world owns.
#include <gtest/gtest.h>

#include "dynamics/world.h"
#include "fixtures/alloc_ledger.h"
#include "fixtures/reports.h"
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

struct WorldScope {
    dWorldID w = dWorldCreate();
    ~WorldScope() {
        if (w) dWorldDestroy(w);
    }
};

} // namespace

TEST(World, FreshWorldDefaults) {
    WorldScope s;
    dVector3 g = {7, 7, 7, 7};
    dWorldGetGravity(s.w, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 0);
    EXPECT_EQ(g[3], 7); // only three components are copied

    struct Case {
        const char* name;
        double got, want;
    } cases[] = {
        {"ERP", dWorldGetERP(s.w), 0.2},
        {"CFM", dWorldGetCFM(s.w), 1e-10},
        {"iterations", double(dWorldGetQuickStepNumIterations(s.w)), 20},
        {"W", dWorldGetQuickStepW(s.w), 1.3},
        {"max correcting vel", dWorldGetContactMaxCorrectingVel(s.w), INFINITY},
        {"surface layer", dWorldGetContactSurfaceLayer(s.w), 0},
        {"auto-disable flag", double(dWorldGetAutoDisableFlag(s.w)), 0},
        {"auto-disable time", dWorldGetAutoDisableTime(s.w), 0},
        {"auto-disable steps", double(dWorldGetAutoDisableSteps(s.w)), 10},
        {"average samples", double(dWorldGetAutoDisableAverageSamplesCount(s.w)), 1},
        {"auto-disable linear", dWorldGetAutoDisableLinearThreshold(s.w), 0.01},
        {"auto-disable angular", dWorldGetAutoDisableAngularThreshold(s.w), 0.01},
        {"linear damping", dWorldGetLinearDamping(s.w), 0},
        {"angular damping", dWorldGetAngularDamping(s.w), 0},
        {"linear damping threshold", dWorldGetLinearDampingThreshold(s.w), 0.01},
        {"angular damping threshold", dWorldGetAngularDampingThreshold(s.w), 0.01},
        {"max angular speed", dWorldGetMaxAngularSpeed(s.w), INFINITY},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.got, c.want) << c.name;

    // No default switches anything on for new bodies.
    EXPECT_EQ(s.w->body_flags, 0);
    EXPECT_EQ(s.w->nb, 0);
    EXPECT_EQ(s.w->nj, 0);
}

TEST(World, SettersRoundTrip) {
    WorldScope s;
    dWorldSetGravity(s.w, 1, -2, 3.5);
    dVector3 g;
    dWorldGetGravity(s.w, g);
    EXPECT_EQ(g[0], 1);
    EXPECT_EQ(g[1], -2);
    EXPECT_EQ(g[2], 3.5);

    // Values the steppers take as they are, sensible or not, are stored
    // unchanged (the plainly invalid ones are refused, below).
    struct Case {
        const char* name;
        std::function<void(dReal)> set;
        std::function<dReal()> get;
        dReal value;
    } cases[] = {
        {"ERP", [&](dReal v) { dWorldSetERP(s.w, v); }, [&] { return dWorldGetERP(s.w); }, -0.5},
        {"CFM", [&](dReal v) { dWorldSetCFM(s.w, v); }, [&] { return dWorldGetCFM(s.w); }, 3},
        {"iterations", [&](dReal v) { dWorldSetQuickStepNumIterations(s.w, int(v)); },
         [&] { return dReal(dWorldGetQuickStepNumIterations(s.w)); }, 0},
        {"W", [&](dReal v) { dWorldSetQuickStepW(s.w, v); },
         [&] { return dWorldGetQuickStepW(s.w); }, 0.7},
        {"max vel", [&](dReal v) { dWorldSetContactMaxCorrectingVel(s.w, v); },
         [&] { return dWorldGetContactMaxCorrectingVel(s.w); }, 2.5},
        {"layer", [&](dReal v) { dWorldSetContactSurfaceLayer(s.w, v); },
         [&] { return dWorldGetContactSurfaceLayer(s.w); }, 0.001},
        {"time", [&](dReal v) { dWorldSetAutoDisableTime(s.w, v); },
         [&] { return dWorldGetAutoDisableTime(s.w); }, 1.25},
        {"steps", [&](dReal v) { dWorldSetAutoDisableSteps(s.w, int(v)); },
         [&] { return dReal(dWorldGetAutoDisableSteps(s.w)); }, 33},
        {"samples", [&](dReal v) { dWorldSetAutoDisableAverageSamplesCount(s.w, unsigned(v)); },
         [&] { return dReal(dWorldGetAutoDisableAverageSamplesCount(s.w)); }, 6},
        {"ad linear", [&](dReal v) { dWorldSetAutoDisableLinearThreshold(s.w, v); },
         [&] { return dWorldGetAutoDisableLinearThreshold(s.w); }, 0.5},
        {"ad angular", [&](dReal v) { dWorldSetAutoDisableAngularThreshold(s.w, v); },
         [&] { return dWorldGetAutoDisableAngularThreshold(s.w); }, 0.3},
        {"lin damping", [&](dReal v) { dWorldSetLinearDamping(s.w, v); },
         [&] { return dWorldGetLinearDamping(s.w); }, 0.1},
        {"ang damping", [&](dReal v) { dWorldSetAngularDamping(s.w, v); },
         [&] { return dWorldGetAngularDamping(s.w); }, 0.2},
        {"lin damping thr", [&](dReal v) { dWorldSetLinearDampingThreshold(s.w, v); },
         [&] { return dWorldGetLinearDampingThreshold(s.w); }, 0.04},
        {"ang damping thr", [&](dReal v) { dWorldSetAngularDampingThreshold(s.w, v); },
         [&] { return dWorldGetAngularDampingThreshold(s.w); }, 2},
        {"max angular speed", [&](dReal v) { dWorldSetMaxAngularSpeed(s.w, v); },
         [&] { return dWorldGetMaxAngularSpeed(s.w); }, 10},
    };
    for (const Case& c : cases) {
        c.set(c.value);
        EXPECT_DOUBLE_EQ(c.get(), c.value) << c.name;
    }
}

// A plainly invalid setting (NaN anywhere; a negative count, time or CFM; a
// sample count that is a negative int passed as unsigned) is refused with
// one non-fatal report naming the setter, and the setting keeps its value;
// the edge values next to it are stored as they are, without a report. The
// same setters of a body do the same with its own copy.
TEST(World, PlainlyInvalidSettingsAreRefused) {
    WorldScope s;
    dBodyID b = dBodyCreate(s.w);
    const dReal nan = std::nan("");
    struct Case {
        const char* name;
        std::function<void(dReal)> set;
        std::function<dReal()> get;
        std::vector<dReal> refused, allowed;
    };
    auto world = [&](const char* name, void (*set)(dWorldID, dReal), dReal (*get)(dWorldID),
                     std::vector<dReal> refused, std::vector<dReal> allowed) {
        return Case{name, [=, &s](dReal v) { set(s.w, v); }, [=, &s] { return get(s.w); }, refused,
                    allowed};
    };
    auto body = [&](const char* name, void (*set)(dBodyID, dReal), dReal (*get)(dBodyID),
                    std::vector<dReal> refused, std::vector<dReal> allowed) {
        return Case{name, [=](dReal v) { set(b, v); }, [=] { return get(b); }, refused, allowed};
    };
    const dReal big = 4294967295.0; // -1 passed as an unsigned count
    const Case cases[] = {
        world("dWorldSetERP", dWorldSetERP, dWorldGetERP, {nan}, {-0.5, 0, 1, 1.5}),
        world("dWorldSetCFM", dWorldSetCFM, dWorldGetCFM, {nan, -1, -1e-300},
              {0, 1e-10, 3, dInfinity}),
        {"dWorldSetQuickStepNumIterations",
         [&](dReal v) { dWorldSetQuickStepNumIterations(s.w, int(v)); },
         [&] { return dReal(dWorldGetQuickStepNumIterations(s.w)); },
         {-5, -1},
         {0, 1, 1000}},
        world("dWorldSetQuickStepW", dWorldSetQuickStepW, dWorldGetQuickStepW, {nan},
              {-1, 0, 1.3, 3}),
        world("dWorldSetContactMaxCorrectingVel", dWorldSetContactMaxCorrectingVel,
              dWorldGetContactMaxCorrectingVel, {nan}, {-1, 0, 2.5, dInfinity}),
        world("dWorldSetContactSurfaceLayer", dWorldSetContactSurfaceLayer,
              dWorldGetContactSurfaceLayer, {nan}, {-0.01, 0, 0.001}),
        world("dWorldSetAutoDisableTime", dWorldSetAutoDisableTime, dWorldGetAutoDisableTime,
              {nan, -1}, {0, 5, dInfinity}),
        {"dWorldSetAutoDisableSteps",
         [&](dReal v) { dWorldSetAutoDisableSteps(s.w, int(v)); },
         [&] { return dReal(dWorldGetAutoDisableSteps(s.w)); },
         {-1, -100},
         {0, 100}},
        {"dWorldSetAutoDisableAverageSamplesCount",
         [&](dReal v) { dWorldSetAutoDisableAverageSamplesCount(s.w, unsigned(v)); },
         [&] { return dReal(dWorldGetAutoDisableAverageSamplesCount(s.w)); },
         {big, 2147483648.0},
         {0, 1, 7}},
        world("dWorldSetAutoDisableLinearThreshold", dWorldSetAutoDisableLinearThreshold,
              dWorldGetAutoDisableLinearThreshold, {nan}, {0, 0.5}),
        world("dWorldSetAutoDisableAngularThreshold", dWorldSetAutoDisableAngularThreshold,
              dWorldGetAutoDisableAngularThreshold, {nan}, {0, 0.3}),
        world("dWorldSetLinearDamping", dWorldSetLinearDamping, dWorldGetLinearDamping, {nan},
              {-0.1, 0, 1}),
        world("dWorldSetAngularDamping", dWorldSetAngularDamping, dWorldGetAngularDamping, {nan},
              {0, 0.2}),
        world("dWorldSetLinearDampingThreshold", dWorldSetLinearDampingThreshold,
              dWorldGetLinearDampingThreshold, {nan}, {0, 0.04}),
        world("dWorldSetAngularDampingThreshold", dWorldSetAngularDampingThreshold,
              dWorldGetAngularDampingThreshold, {nan}, {0, 2}),
        world("dWorldSetMaxAngularSpeed", dWorldSetMaxAngularSpeed, dWorldGetMaxAngularSpeed, {},
              {0, 10, dInfinity}),
        body("dBodySetAutoDisableTime", dBodySetAutoDisableTime, dBodyGetAutoDisableTime, {nan, -2},
             {0, 3}),
        {"dBodySetAutoDisableSteps",
         [&](dReal v) { dBodySetAutoDisableSteps(b, int(v)); },
         [&] { return dReal(dBodyGetAutoDisableSteps(b)); },
         {-1},
         {0, 12}},
        {"dBodySetAutoDisableAverageSamplesCount",
         [&](dReal v) { dBodySetAutoDisableAverageSamplesCount(b, unsigned(v)); },
         [&] { return dReal(dBodyGetAutoDisableAverageSamplesCount(b)); },
         {big},
         {0, 3}},
        body("dBodySetAutoDisableLinearThreshold", dBodySetAutoDisableLinearThreshold,
             dBodyGetAutoDisableLinearThreshold, {nan}, {0, 0.5}),
        body("dBodySetAutoDisableAngularThreshold", dBodySetAutoDisableAngularThreshold,
             dBodyGetAutoDisableAngularThreshold, {nan}, {0, 0.5}),
        body("dBodySetLinearDamping", dBodySetLinearDamping, dBodyGetLinearDamping, {nan},
             {0, 0.3}),
        body("dBodySetAngularDamping", dBodySetAngularDamping, dBodyGetAngularDamping, {nan},
             {0, 0.3}),
        body("dBodySetLinearDampingThreshold", dBodySetLinearDampingThreshold,
             dBodyGetLinearDampingThreshold, {nan}, {0, 1}),
        body("dBodySetAngularDampingThreshold", dBodySetAngularDampingThreshold,
             dBodyGetAngularDampingThreshold, {nan}, {0, 1}),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zt::CatchReports reports;
        for (dReal v : c.allowed) {
            c.set(v);
            EXPECT_DOUBLE_EQ(c.get(), v) << "allowed " << v;
        }
        EXPECT_TRUE(zt::messages().empty());
        const dReal kept = c.get();
        for (dReal v : c.refused) {
            zt::messages().clear();
            c.set(v);
            EXPECT_EQ(c.get(), kept) << "refused " << v;
            ASSERT_EQ(zt::messages().size(), 1u) << "refused " << v;
            EXPECT_EQ(zt::messages()[0].num, d_ERR_UASSERT);
            EXPECT_NE(zt::messages()[0].text.find(std::string(" in ") + c.name + "() File "),
                      std::string::npos)
                << zt::messages()[0].text;
        }
    }

    // Gravity keeps all three components when any is NaN; a speed clamp of
    // NaN keeps the meaning it has always had (no clamp), without a report.
    {
        zt::CatchReports reports;
        dWorldSetGravity(s.w, 0, -9.81, 0);
        dWorldSetGravity(s.w, 1, nan, 2);
        dVector3 g;
        dWorldGetGravity(s.w, g);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[1], -9.81);
        EXPECT_EQ(g[2], 0);
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_EQ(
            zt::messages()[0].text.rfind("gravity must not be NaN in dWorldSetGravity() File ", 0),
            0u);
        zt::messages().clear();
        dWorldSetMaxAngularSpeed(s.w, nan);
        EXPECT_TRUE(std::isnan(dWorldGetMaxAngularSpeed(s.w)));
        EXPECT_EQ(s.w->body_flags & dxBodyMaxAngularSpeed, 0);
        EXPECT_TRUE(zt::messages().empty());
    }

    // The two-scale setters take each scale on its own.
    {
        zt::CatchReports reports;
        dWorldSetDamping(s.w, nan, 0.25);
        EXPECT_EQ(dWorldGetLinearDamping(s.w), 1);
        EXPECT_EQ(dWorldGetAngularDamping(s.w), 0.25);
        dBodySetDamping(b, 0.125, nan);
        EXPECT_EQ(dBodyGetLinearDamping(b), 0.125);
        EXPECT_EQ(dBodyGetAngularDamping(b), 0.3);
        ASSERT_EQ(zt::messages().size(), 2u);
        EXPECT_NE(zt::messages()[0].text.find("in dWorldSetLinearDamping()"), std::string::npos);
        EXPECT_NE(zt::messages()[1].text.find("in dBodySetDamping()"), std::string::npos);
    }
}

TEST(World, ThresholdsAreStoredSquared) {
    // The idle and damping tests compare squared speeds with these fields.
    WorldScope s;
    dWorldSetAutoDisableLinearThreshold(s.w, 0.5);
    dWorldSetAutoDisableAngularThreshold(s.w, 3);
    dWorldSetLinearDampingThreshold(s.w, 0.2);
    dWorldSetAngularDampingThreshold(s.w, 4);
    EXPECT_DOUBLE_EQ(s.w->adis.linear_average_threshold, 0.25);
    EXPECT_DOUBLE_EQ(s.w->adis.angular_average_threshold, 9);
    EXPECT_DOUBLE_EQ(s.w->dampingp.linear_threshold, 0.04);
    EXPECT_DOUBLE_EQ(s.w->dampingp.angular_threshold, 16);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableLinearThreshold(s.w), 0.5);
    // A negative threshold reads back as its magnitude.
    dWorldSetLinearDampingThreshold(s.w, -0.3);
    EXPECT_DOUBLE_EQ(dWorldGetLinearDampingThreshold(s.w), 0.3);
}

TEST(World, FlagDefaultsReachLaterBodiesOnly) {
    WorldScope s;
    dBodyID before = dBodyCreate(s.w);

    dWorldSetAutoDisableFlag(s.w, 1);
    EXPECT_EQ(dWorldGetAutoDisableFlag(s.w), 16); // the bit value, not 1
    dWorldSetDamping(s.w, 0.1, 0);
    dWorldSetMaxAngularSpeed(s.w, 10);
    EXPECT_EQ(s.w->body_flags, dxBodyAutoDisable | dxBodyLinearDamping | dxBodyMaxAngularSpeed);

    dBodyID after = dBodyCreate(s.w);
    EXPECT_EQ(dBodyGetAutoDisableFlag(after), 1);
    EXPECT_EQ(dBodyGetAutoDisableFlag(before), 0);
    EXPECT_EQ(dBodyGetLinearDamping(after), 0.1);
    EXPECT_EQ(dBodyGetMaxAngularSpeed(after), 10);
    EXPECT_EQ(dBodyGetMaxAngularSpeed(before), INFINITY);
    EXPECT_EQ(after->flags, unsigned(dxBodyAutoDisable | dxBodyLinearDamping |
                                     dxBodyMaxAngularSpeed | dxBodyGyroscopic));
    EXPECT_EQ(before->flags, unsigned(dxBodyGyroscopic));

    // Scales of 0, an infinite limit and a NaN limit switch the bits off.
    dWorldSetAutoDisableFlag(s.w, 0);
    dWorldSetDamping(s.w, 0, 0);
    dWorldSetMaxAngularSpeed(s.w, INFINITY);
    EXPECT_EQ(s.w->body_flags, 0);
    dWorldSetMaxAngularSpeed(s.w, -INFINITY); // finite-or-below: a clamp
    EXPECT_EQ(s.w->body_flags, dxBodyMaxAngularSpeed);
    dWorldSetMaxAngularSpeed(s.w, NAN);
    EXPECT_EQ(s.w->body_flags, 0);
}

TEST(World, ImpulseToForce) {
    WorldScope s;
    dVector3 f = {0, 0, 0, 9};
    dWorldImpulseToForce(s.w, 0.01, 1, -2, 0.5, f);
    EXPECT_DOUBLE_EQ(f[0], 100);
    EXPECT_DOUBLE_EQ(f[1], -200);
    EXPECT_DOUBLE_EQ(f[2], 50);
    EXPECT_EQ(f[3], 9);
}

TEST(World, NullArgumentsAreRefused) {
    dVector3 v;
    EXPECT_BAD_ARGS(dWorldDestroy(nullptr), "dWorldDestroy");
    EXPECT_BAD_ARGS(dWorldSetGravity(nullptr, 0, 0, 0), "dWorldSetGravity");
    EXPECT_BAD_ARGS(dWorldGetGravity(nullptr, v), "dWorldGetGravity");
    EXPECT_BAD_ARGS(dWorldGetERP(nullptr), "dWorldGetERP");
    EXPECT_BAD_ARGS(dWorldSetDamping(nullptr, 0, 0), "dWorldSetDamping");
    EXPECT_BAD_ARGS(dWorldGetAutoDisableLinearThreshold(nullptr),
                    "dWorldGetAutoDisableLinearThreshold");
    EXPECT_BAD_ARGS(dWorldSetMaxAngularSpeed(nullptr, 1), "dWorldSetMaxAngularSpeed");
    EXPECT_BAD_ARGS(dWorldImpulseToForce(nullptr, 1, 0, 0, 0, v), "dWorldImpulseToForce");
    EXPECT_BAD_ARGS(dBodyCreate(nullptr), "dBodyCreate");
    // Result arrays are checked too: writing through null would crash.
    WorldScope s;
    EXPECT_BAD_ARGS(dWorldGetGravity(s.w, nullptr), "dWorldGetGravity");
    EXPECT_BAD_ARGS(dWorldImpulseToForce(s.w, 1, 0, 0, 0, nullptr), "dWorldImpulseToForce");
}

TEST(World, DestroyReleasesEverythingItOwns) {
    zt::AllocLedger ledger;
    zt::CatchReports reports;
    {
        zt::LedgerScope hooks(ledger);
        dWorldID w = dWorldCreate();
        dBodyID a = dBodyCreate(w);
        dBodyID b = dBodyCreate(w);
        dBodyID c = dBodyCreate(w);
        dBodySetAutoDisableAverageSamplesCount(b, 7); // rings re-sized
        dBodySetAutoDisableAverageSamplesCount(c, 0); // rings dropped
        dJointAttach(dJointCreateNull(w, nullptr), a, b);
        dJointAttach(dJointCreateNull(w, nullptr), nullptr, c);
        dJointCreateNull(w, nullptr); // never attached

        dJointGroupID group = dJointGroupCreate(0);
        dJointID g1 = dJointCreateNull(w, group);
        dJointID g2 = dJointCreateNull(w, group);
        dJointAttach(g1, a, c);
        dJointAttach(g2, b, nullptr);
        EXPECT_EQ(w->nj, 5);

        dWorldDestroy(w);
        // One warning per grouped joint; the grouped joints are cut loose.
        ASSERT_EQ(zt::messages().size(), 2u);
        for (const zt::Report& r : zt::messages()) {
            EXPECT_EQ(r.num, 0);
            EXPECT_EQ(r.text, "warning: destroying world containing grouped joints");
        }
        EXPECT_EQ(dJointGetNumBodies(g1), 0);
        EXPECT_EQ(dJointGetNumBodies(g2), 0);

        // The group (its record, its arena, its scratch) is all that is left.
        EXPECT_FALSE(ledger.live.empty());
        dJointGroupEmpty(group);
        dJointGroupDestroy(group);
    }
    EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks never returned";
    EXPECT_EQ(ledger.mismatches, 0);
    EXPECT_EQ(ledger.allocs, ledger.frees);
}
