// The benchmark scenes, scaled down so that they run in the test build in
// seconds: each must meet its own success criterion (stacks stand, the
// pyramid's top stays put, the chain holds together), a warm scene steps
// without touching the allocator, and a run repeats exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures/reports.h"
#include "scenes.h"

namespace {

class Scenes : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        dRandSetSeed(0);
    }
    void TearDown() override { dCloseZARVO(); }
};

std::unique_ptr<zscene::Scene> make(const char* name, zscene::Stepper stepper, int size,
                                    int substeps = 1) {
    zscene::Options opt;
    opt.stepper = stepper;
    opt.size = size;
    opt.substeps = substeps;
    return std::unique_ptr<zscene::Scene>(zscene::makeScene(name, opt));
}

long gAllocs = 0;
void* countingAlloc(size_t n) {
    ++gAllocs;
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t, size_t n) {
    ++gAllocs;
    return std::realloc(p, n);
}

} // namespace

// Each scene after 10 s of simulated time: a 5 x 5 x 5 pile (25 stacks of
// five), a pyramid of 10 levels, chains of 20 spheres under both steppers.
TEST_F(Scenes, SmallScenesMeetTheirCriteria) {
    struct Case {
        const char* name;
        zscene::Stepper stepper;
        int size;
    } cases[] = {
        {"pile", zscene::Stepper::Quick, 5},
        {"pyramid", zscene::Stepper::Quick, 10},
        {"chain", zscene::Stepper::Quick, 20},
        {"chain", zscene::Stepper::Direct, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (c.stepper == zscene::Stepper::Quick ? " iterative" : " direct"));
        auto scene = make(c.name, c.stepper, c.size);
        zscene::run(*scene, 600);
        const zscene::Sanity s = scene->sanity();
        EXPECT_EQ(scene->failure(s), "");
        EXPECT_TRUE(s.finite);
        EXPECT_EQ(s.enabled, s.bodies);
        if (s.stacks >= 0) {
            EXPECT_EQ(s.stacksStanding, s.stacks);
            EXPECT_GT(s.lowestPoint, -0.01);
            EXPECT_NEAR(s.meanY, 0.25 * c.size, 0.05); // n boxes of 0.5 m stacked
        }
        if (s.topDrift >= 0) {
            EXPECT_LT(s.topDrift, 0.05);
            EXPECT_GT(s.lowestPoint, -0.01);
        }
        if (s.maxJointGap >= 0) {
            EXPECT_LT(s.maxJointGap, c.stepper == zscene::Stepper::Direct ? 0.01 : 0.10);
            // Intact joints keep every centre within the chain's length of
            // its anchor at height 30.
            EXPECT_GT(s.minY, 30 - 0.2 * c.size);
        }
    }
}

// With warm starting, 10 sweeps per step do what 20 could not without it: a
// 5 x 5 x 5 pile keeps all 25 stacks standing, a pyramid of 10 levels keeps
// its top box within 2 cm, and the box of 100 kg on one of 1 kg (full size)
// moves less than 5 cm in 10 s, on either ground.
TEST_F(Scenes, WarmStartedScenesStandAtTenSweeps) {
    for (zscene::Ground ground : {zscene::Ground::Plane, zscene::Ground::Box}) {
        for (const char* name : {"pile", "pyramid", "heavy"}) {
            SCOPED_TRACE(std::string(name) + (ground == zscene::Ground::Plane ? " plane" : " box"));
            zscene::Options opt;
            opt.iterations = 10;
            opt.warmStart = 1;
            opt.ground = ground;
            opt.size = std::string(name) == "pile" ? 5 : std::string(name) == "pyramid" ? 10 : 0;
            std::unique_ptr<zscene::Scene> scene(zscene::makeScene(name, opt));
            zscene::run(*scene, 600);
            const zscene::Sanity s = scene->sanity();
            EXPECT_TRUE(s.finite);
            EXPECT_GT(s.lowestPoint, -0.01);
            if (s.stacks >= 0) {
                EXPECT_EQ(s.stacksStanding, s.stacks);
            }
            if (s.topDrift >= 0) {
                EXPECT_LT(s.topDrift, std::string(name) == "heavy" ? 0.05 : 0.02);
            }
        }
    }
}

// The full chain of 100 spheres whips its free end round at over 100 rad/s;
// one step per frame cannot follow that, but a host that takes four steps per
// frame keeps every joint within a centimetre with either stepper, and every
// centre within the chain's length of the anchor.
TEST_F(Scenes, FullChainHoldsWithFourStepsPerFrame) {
    struct Case {
        zscene::Stepper stepper;
        int frames;
    } cases[] = {{zscene::Stepper::Quick, 600}, {zscene::Stepper::Direct, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepper == zscene::Stepper::Quick ? "iterative" : "direct");
        auto scene = make("chain", c.stepper, 0, 4);
        zscene::run(*scene, c.frames);
        const zscene::Sanity s = scene->sanity();
        EXPECT_EQ(s.bodies, 100);
        EXPECT_TRUE(s.finite);
        EXPECT_LT(s.maxJointGap, 0.01);
        EXPECT_GT(s.minY, 30 - 20.0);
        EXPECT_LT(s.minY, 29.0); // it did fall and swing
    }
}

// The whole host loop (collision pass, contact joints in a group, iterative
// step, emptying the group) takes nothing from the allocator once warm.
TEST_F(Scenes, WarmPileStepsWithoutAllocating) {
    auto scene = make("pile", zscene::Stepper::Quick, 4);
    zscene::run(*scene, 300);
    dAllocFunction* oldAlloc = dGetAllocHandler();
    dReallocFunction* oldRealloc = dGetReallocHandler();
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    gAllocs = 0;
    zscene::run(*scene, 100);
    const long n = gAllocs;
    dSetAllocHandler(oldAlloc);
    dSetReallocHandler(oldRealloc);
    EXPECT_EQ(n, 0);
}

// Two runs from the same seed agree to the last bit, although their bodies
// and geoms live at different addresses: nothing in the pipeline may depend
// on where objects are allocated.
TEST_F(Scenes, RunsRepeatExactly) {
    auto final = [](const char* name) {
        dRandSetSeed(5);
        auto scene = make(name, zscene::Stepper::Quick, 4);
        zscene::run(*scene, 120);
        const zscene::Sanity s = scene->sanity();
        char buf[256];
        std::snprintf(buf, sizeof(buf), "%a %a %a %a %a %d", s.maxY, s.meanY, s.minY, s.maxSpeed,
                      s.lowestPoint, scene->lastContacts());
        return std::string(buf);
    };
    for (const char* name : {"pile", "pyramid"}) {
        SCOPED_TRACE(name);
        const std::string a = final(name);
        auto keep = make("pile", zscene::Stepper::Quick, 3); // moves later allocations
        const std::string b = final(name);
        EXPECT_EQ(a, b);
    }
}
