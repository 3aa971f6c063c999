// Quadtree and sweep-and-prune spaces: the pairs they report against brute
// force (after moves, removals and additions, for every sweep axis order and
// several tree shapes), nesting through dSpaceCollide2, the placement rules
// of the tree, the sweep's handling of rounding and unbounded boxes,
// membership and iteration, locking, cleanup and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/spaces.h"
#include "fixtures/user_box.h"

namespace {

// Random boxes of widely varied sizes in [-12, 12]^3, a few huge or
// unbounded ones, some with restrictive bits, disabled or rejecting.
class Scene {
  public:
    // The seed fixes the whole run of random draws. Tests that loop over the space kinds build a
    // Scene with the same seed for each, so the kinds are given identical boxes and identical
    // later moves.
    Scene(int cls, unsigned seed) : cls_(cls), rng_(seed) {}

    // Builds one random box and the Item that mirrors it. The Item keeps the numbers that the geom
    // was given, so the oracle works from them and never asks the library for a position or a bit.
    // A null space leaves the geom outside any space, which is how probes are made.
    Item make(dSpaceID space) {
        std::uniform_real_distribution<double> u(0, 1);
        // Half-sizes are drawn evenly in the logarithm, so small boxes are as common as large
        // ones: half of them fall below about 0.27, the geometric mean of 0.03 and 2.5, where an
        // even draw would put that point near 1.27.
        std::uniform_real_distribution<double> logh(std::log(0.03), std::log(2.5));
        Item it;
        place(it);
        for (double& h : it.h) h = std::exp(logh(rng_));
        // One draw decides both special sizes, so a box is never huge and unbounded at once. A
        // half-size of 40 around a centre within 12 of the origin covers at least [-28, 28] on
        // each axis, and so overlaps the rest of the scene.
        const double r = u(rng_);
        if (r < 0.03)
            for (double& h : it.h) h = 40; // beyond any region used here
        else if (r < 0.04)
            it.infinite = true;
        // A fifth of the boxes get narrow bits, the others keep all bits set. The masks make
        // one-way pairs possible: category 1 with collide 2 against category 4 with collide 1 is
        // allowed, because the first category meets the second's collide bits. A box with category
        // 1 and collide 2 does not even accept itself.
        if (u(rng_) < 0.2) {
            const unsigned masks[] = {1, 2, 4, 3, 6};
            it.cat = masks[rng_() % 5];
            it.col = masks[rng_() % 5];
        }
        it.enabled = u(rng_) >= 0.05;
        it.reject = u(rng_) < 0.03;
        // The geom starts outside any space, so its flags, bits and enabled state are already in
        // place when it joins one at the end.
        it.g = zt::makeBox(cls_, nullptr, it.p[0], it.p[1], it.p[2], it.h[0], it.h[1], it.h[2]);
        zt::BoxData* d = zt::boxData(it.g);
        d->infinite = it.infinite;
        d->reject = it.reject;
        dGeomSetCategoryBits(it.g, it.cat);
        dGeomSetCollideBits(it.g, it.col);
        if (!it.enabled) dGeomDisable(it.g);
        if (space) dSpaceAdd(space, it.g);
        return it;
    }

    // Changes the Item and the geom together; moving just one of them would make the oracle and
    // the space disagree. Sizes, bits and flags stay as they were made. The space sees the new box
    // at its next pass or clean.
    void move(Item& it) {
        place(it);
        dGeomSetPosition(it.g, it.p[0], it.p[1], it.p[2]);
    }

    // Lets a test pick members with the scene's own generator, so the picks repeat along with the
    // boxes and moves.
    std::mt19937& rng() { return rng_; }

  private:
    void place(Item& it) {
        std::uniform_real_distribution<double> pos(-12, 12);
        for (double& p : it.p) p = pos(rng_);
    }
    int cls_;
    std::mt19937 rng_;
};

// Takes the centre and half-sizes of the region in x and y. The z values are fixed at 0 and 5
// although scenes reach past z = 12, since the expected pairs must not depend on how well the
// region fits the scene.
dSpaceID quadTree(dSpaceID parent, double cx, double cy, double ex, double ey, int depth) {
    const dVector3 c = {cx, cy, 0, 0}, e = {ex, ey, 5, 0};
    return dQuadTreeSpaceCreate(parent, c, e, depth);
}

// A named way to build a space. The argument of make is the parent space, or null for a space of
// its own; the name is used to label failures.
struct SpaceKind {
    const char* name;
    std::function<dSpaceID(dSpaceID)> make;
};

// The quadtrees vary in how boxes spread over the levels. Depth 4 over a region 25 wide gives
// leaves about 1.56 wide, and depth 7 over 26 gives about 0.2, so many boxes fit no leaf and stay
// in larger blocks. The off-centre region covers just x in [-1, 11] and y in [-7, 1]. The six
// sweep kinds are the six orders of the three axes.
std::vector<SpaceKind> spaceKinds() {
    return {
        {"quadtree depth 0", [](dSpaceID p) { return quadTree(p, 0, 0, 12, 12, 0); }},
        {"quadtree depth 4", [](dSpaceID p) { return quadTree(p, 0, 0, 12.5, 12.5, 4); }},
        // Most of the scene lies outside the region and so in the root.
        {"quadtree off-centre region", [](dSpaceID p) { return quadTree(p, 5, -3, 6, 4, 3); }},
        {"quadtree depth 7", [](dSpaceID p) { return quadTree(p, -1, 1, 13, 13, 7); }},
        {"sap xyz", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_XYZ); }},
        {"sap xzy", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_XZY); }},
        {"sap yxz", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_YXZ); }},
        {"sap yzx", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_YZX); }},
        {"sap zxy", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_ZXY); }},
        {"sap zyx", [](dSpaceID p) { return dSweepAndPruneSpaceCreate(p, dSAP_AXES_ZYX); }},
    };
}

class QuadTreeSapTest : public ::testing::Test {
  protected:
    // The library must be running before a geom class can be registered, and the class number is
    // needed by each helper that makes a box. This runs before every test, so no test inherits
    // spaces or classes from another.
    void SetUp() override {
        dInitZARVO();
        cls = zt::registerBoxClass();
    }
    void TearDown() override { dCloseZARVO(); }
    dGeomID box(dSpaceID s, dReal x, dReal y, dReal z, dReal hx, dReal hy, dReal hz) {
        return zt::makeBox(cls, s, x, y, z, hx, hy, hz);
    }
    dGeomID cube(dSpaceID s, dReal x, dReal y, dReal z, dReal h) { return box(s, x, y, z, h, h, h); }
    int cls = -1;
};

} // namespace

TEST_F(QuadTreeSapTest, ReportsExactlyTheOverlappingAllowedPairs) {
    // The same seed is used for each kind, so a failure in one kind and not in the others points
    // at that kind's handling of the same scene.
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        Scene scene(cls, 4242);
        std::vector<Item> items;
        for (int i = 0; i < 400; ++i) items.push_back(scene.make(space));

        // Holds items by reference, so the oracle is worked out anew from the members as they are
        // at each phase. Besides comparing the sets, pairSet fails on a pair reported twice, which
        // a comparison of sets alone would hide.
        auto check = [&](const char* phase) {
            SCOPED_TRACE(phase);
            Recorder rec;
            dSpaceCollide(space, &rec, &record);
            const std::set<GeomPair> want = bruteForce(items);
            EXPECT_GT(want.size(), 200u); // the scene is not trivially sparse
            EXPECT_EQ(pairSet(rec.calls), want);
        };
        check("initial");
        check("unchanged, again");

        for (size_t i = 0; i < items.size(); i += 3) scene.move(items[i]);
        check("after moving a third");

        // Remove some members (one of them only from the space), add new ones.
        for (int k = 0; k < 60; ++k) {
            // The first round takes the member out of the space and then destroys it as a free
            // geom. The other rounds destroy a geom that is still a member, which must take it out
            // of the space by itself; the member count checked below depends on that.
            const size_t i = scene.rng()() % items.size();
            if (k == 0) {
                dSpaceRemove(space, items[i].g);
                EXPECT_EQ(dGeomGetSpace(items[i].g), nullptr);
            }
            dGeomDestroy(items[i].g);
            items.erase(items.begin() + long(i));
        }
        for (int k = 0; k < 60; ++k) items.push_back(scene.make(space));
        EXPECT_EQ(dSpaceGetNumGeoms(space), int(items.size()));
        check("after removing and adding");

        // Moved but not yet cleaned members are removed and moved again.
        for (size_t i = 0; i < items.size(); i += 2) scene.move(items[i]);
        for (int k = 0; k < 20; ++k) {
            // The index is even, so the first pick is surely a member that was just moved. Each
            // erase shifts the items behind it by one, so later picks can land on moved and
            // unmoved members alike. Halving the current size keeps the index in range as the list
            // shrinks.
            const size_t i = 2 * (scene.rng()() % (items.size() / 2));
            dGeomDestroy(items[i].g);
            items.erase(items.begin() + long(i));
        }
        // Some of these were already moved above with no pass in between, so a member that is
        // waiting to be cleaned is moved a second time.
        for (size_t i = 0; i < items.size(); i += 4) scene.move(items[i]);
        check("after removing dirty members");

        dSpaceDestroy(space);
    }
}

// collide2 against geoms outside the space: exactly the members whose boxes
// overlap, the member first; a member against its own space also meets
// itself, as in every space.
TEST_F(QuadTreeSapTest, Collide2AgainstAGeom) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        Scene scene(cls, 31);
        std::vector<Item> items;
        for (int i = 0; i < 200; ++i) items.push_back(scene.make(space));
        Scene probes(cls, 32);
        for (int k = 0; k < 25; ++k) {
            Item probe = probes.make(nullptr);
            Recorder rec;
            dSpaceCollide2(asGeom(space), probe.g, &rec, &record);
            // These pairs keep their order, unlike those of bruteForce, so the comparison also
            // checks that the member is reported first and the probe second.
            std::set<GeomPair> want;
            for (const Item& it : items)
                if (allowed(it, probe) && overlaps(it, probe)) want.insert({it.g, probe.g});
            EXPECT_EQ(std::set<GeomPair>(rec.calls.begin(), rec.calls.end()), want);
            // The set drops duplicates, so a pair reported twice shows up only as a larger number
            // of calls.
            EXPECT_EQ(rec.calls.size(), want.size());
            // The other argument order puts the probe first.
            Recorder back;
            dSpaceCollide2(probe.g, asGeom(space), &back, &record);
            EXPECT_EQ(back.calls.size(), want.size());
            for (const GeomPair& c : back.calls) EXPECT_EQ(c.first, probe.g);
            dGeomDestroy(probe.g);
            // No pass runs between this move and the next probe, so the next dSpaceCollide2 has to
            // bring the moved member up to date itself to find the right pairs.
            if (k == 0) scene.move(items[5]); // collide2 cleans first
        }

        // Members against their own space: each meets the members it
        // overlaps, and itself unless its bits exclude itself.
        for (const Item& member : items) {
            // The oracle loop does not skip the member itself: its box overlaps itself, so the
            // pair (g, g) is expected if it is enabled, not rejecting, and its category meets its
            // own collide bits. That is why pairSet, which fails on such a pair, is not used here.
            Recorder rec;
            dSpaceCollide2(asGeom(space), member.g, &rec, &record);
            std::set<GeomPair> want;
            for (const Item& it : items)
                if (allowed(it, member) && overlaps(it, member)) want.insert({it.g, member.g});
            EXPECT_EQ(std::set<GeomPair>(rec.calls.begin(), rec.calls.end()), want);
            EXPECT_EQ(rec.calls.size(), want.size());
        }
        dSpaceDestroy(space);
    }
}

namespace {

// Recurses into spaces as a host would; pairs inside each inner space are
// collected by colliding it separately.
void nestedCallback(void* data, dGeomID o1, dGeomID o2) {
    // Opens the pair until two plain geoms remain. The same data goes down with every call, so
    // pairs from all levels end up in one Recorder.
    if (dGeomIsSpace(o1) || dGeomIsSpace(o2))
        dSpaceCollide2(o1, o2, data, &nestedCallback);
    else
        record(data, o1, o2);
}

// Follows the chain of owning spaces upwards, starting with g itself, so a geom counts as inside
// its own side. The walk ends at the outermost space, whose owner is null.
bool inside(dGeomID g, dGeomID side) {
    for (dGeomID p = g; p; p = asGeom(dGeomGetSpace(p)))
        if (p == side) return true;
    return false;
}

} // namespace

TEST_F(QuadTreeSapTest, NestedSpacesThroughCollide2) {
    for (int outerKind : {0, 1}) {
        SCOPED_TRACE(outerKind ? "quadtree outside" : "sweep-and-prune outside");
        dSpaceID outer = outerKind ? quadTree(nullptr, 0, 0, 12, 12, 3) : dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_ZXY);
        // Four inner spaces of three types share one parent, and two more spaces sit one level
        // below. The 350 boxes are dealt out in turn over the seven spaces, 50 to each, so there
        // are pairs within one space, between siblings, and between a space and one nested in it.
        std::vector<dSpaceID> inner = {quadTree(outer, 2, 2, 10, 10, 2), dSweepAndPruneSpaceCreate(outer, dSAP_AXES_YXZ),
                                       dHashSpaceCreate(outer), quadTree(outer, -5, 0, 7, 12, 5)};
        dSpaceID deeper = dSweepAndPruneSpaceCreate(inner[0], dSAP_AXES_XYZ); // two levels down
        dSpaceID deepest = quadTree(inner[1], 0, 0, 12, 12, 1);
        std::vector<dSpaceID> holders = {outer, inner[0], inner[1], inner[2], inner[3], deeper, deepest};
        Scene scene(cls, 777);
        std::vector<Item> items;
        for (int i = 0; i < 350; ++i) items.push_back(scene.make(holders[size_t(i) % holders.size()]));

        auto collect = [&]() {
            Recorder rec;
            // Colliding one space gives the pairs that first meet there: two of its own geoms, or
            // geoms from two of its branches, opened by nestedCallback. Doing this for each space
            // finds a pair exactly once, so the result can be compared with the oracle, which
            // knows nothing of the nesting.
            for (dSpaceID s : holders) dSpaceCollide(s, &rec, &nestedCallback);
            return rec;
        };
        EXPECT_EQ(pairSet(collect().calls), bruteForce(items));
        for (size_t i = 0; i < items.size(); i += 3) scene.move(items[i]);
        EXPECT_EQ(pairSet(collect().calls), bruteForce(items));

        // The first argument's side always comes first, whichever space is
        // opened and whatever the sublevels.
        for (int sub = 0; sub < 3; ++sub) {
            // Round 0 leaves both sublevels equal, round 1 raises that of the first space, and
            // round 2 that of the second, so the choice of which space to open is tried in both
            // directions.
            dSpaceSetSublevel(inner[0], sub == 1 ? 1 : 0);
            dSpaceSetSublevel(inner[1], sub == 2 ? 1 : 0);
            for (auto sides : {std::make_pair(inner[0], inner[1]), std::make_pair(inner[1], inner[0]),
                               std::make_pair(inner[3], inner[0])}) {
                Recorder rec;
                // The plain recorder does not open spaces, so a reported pair may hold one of the
                // deeper spaces instead of a box. The inside checks still work for it, as a space
                // has an owner like any other geom.
                dSpaceCollide2(asGeom(sides.first), asGeom(sides.second), &rec, &record);
                EXPECT_FALSE(rec.calls.empty());
                for (const GeomPair& c : rec.calls) {
                    EXPECT_TRUE(inside(c.first, asGeom(sides.first)));
                    EXPECT_TRUE(inside(c.second, asGeom(sides.second)));
                }
            }
        }
        dSpaceDestroy(outer); // destroys everything below it
    }
}

// A quadtree or sweep-and-prune space has an infinite box: inside a hash
// space it is a big box, paired with every geom there.
TEST_F(QuadTreeSapTest, SpaceBoxIsInfinite) {
    dSpaceID hash = dHashSpaceCreate(nullptr);
    dSpaceID tree = quadTree(hash, 0, 0, 1, 1, 2);
    dSpaceID sap = dSweepAndPruneSpaceCreate(hash, dSAP_AXES_XYZ);
    // Both spaces hold a small cube at the origin, so a box computed from their contents would be
    // finite and far away from the two distant geoms.
    cube(tree, 0, 0, 0, 0.5);
    cube(sap, 0, 0, 0, 0.5);
    dGeomID far1 = cube(hash, 1000, 0, 0, 0.5), far2 = cube(hash, 0, -1e6, 0, 3);
    for (dSpaceID s : {tree, sap}) {
        dReal b[6];
        dGeomGetAABB(asGeom(s), b);
        // Bounds come as minimum and maximum in turn for x, y and z, so even places must be minus
        // infinity and odd ones plus infinity.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(b[k], k % 2 ? dInfinity : -dInfinity) << k;
    }
    Recorder rec;
    dSpaceCollide(hash, &rec, &record);
    // Four members make six possible pairs. The missing one is far1 with far2, two finite boxes
    // about a million units apart. The spaces themselves are reported, because the recorder does
    // not open them.
    const std::set<GeomPair> want = {unordered(asGeom(tree), far1), unordered(asGeom(tree), far2),
                                     unordered(asGeom(sap), far1), unordered(asGeom(sap), far2),
                                     unordered(asGeom(tree), asGeom(sap))};
    EXPECT_EQ(pairSet(rec.calls), want);
    dSpaceDestroy(hash);
}

// Placement rules of the tree, seen through touching boxes: members of two
// sibling blocks are never tested, members of blocks one above the other are.
TEST_F(QuadTreeSapTest, QuadTreePlacementCases) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> boxes; // x, y, z, hx, hy, hz
        // Indices into boxes. They are compared without order unless ordered is set, so {2, 0} and
        // {0, 2} mean the same there.
        std::set<std::pair<int, int>> pairs;
        // In the case of the box crossing x = 0, box 2 spans -0.1 to 0.1 and stays in the root,
        // while the others span 0.1 to 0.3 and -0.3 to -0.1 and go to the two sides. The root's
        // geom comes first, hence {2, 0} and {2, 1}.
        bool ordered = false; // pairs listed as reported: the higher block's geom first
    };
    // Region x, y in [-8, 8], depth 2: dividing lines at 0 and +-4.
    const Case cases[] = {
        {"touching across x = 0, each in its own child", {{-1, 1, 0, 1, 0.5, 0.5}, {1, 1, 0, 1, 0.5, 0.5}}, {}},
        {"touching across x = 4 within one child", {{3, 1, 0, 1, 0.5, 0.5}, {5, 1, 0, 1, 0.5, 0.5}}, {}},
        {"a small box crossing x = 0 stays above both sides",
         {{0.2, 1, 0, 0.1, 0.1, 0.1}, {-0.2, 1, 0, 0.1, 0.1, 0.1}, {0, 1, 0, 0.1, 0.1, 0.1}},
         {{2, 0}, {2, 1}},
         true},
        // A flat box on y = 0 in the low-x half goes to the first child that
        // holds it, the low-y one: touching the box below it is a pair,
        // touching the box above it is not.
        {"flat box on y = 0 goes to the low-y child",
         {{-2, 0, 0, 0.5, 0, 0.5}, {-2, 0.5, 0, 0.5, 0.5, 0.5}, {-2, -0.5, 0, 0.5, 0.5, 0.5}},
         {{0, 2}}},
        {"outside the region: in the root, tested against all",
         {{-3, -3, 0, 0.5, 0.5, 0.5}, {-3.5, -3.2, 0, 30, 0.5, 0.5}, {20, 20, 0, 0.5, 0.5, 0.5}, {20.5, 20, 0, 0.5, 0.5, 0.5}},
         {{1, 0}, {2, 3}}},
        {"outside the region against a leaf", {{-3, -3, 0, 0.5, 0.5, 0.5}, {-3.5, -3.2, 0, 30, 0.5, 0.5}}, {{1, 0}}, true},
        {"far apart in z in one block", {{-3, -3, 5, 0.5, 0.5, 0.5}, {-3, -3, -5, 0.5, 0.5, 0.5}}, {}},
        {"corners touching inside one leaf", {{-5, -5, 0, 0.5, 0.5, 0.5}, {-6, -6, 1, 0.5, 0.5, 0.5}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Depth 2 halves a region 16 wide twice, so leaves are 4 wide. In the second case the
        // boxes span x from 2 to 4 and from 4 to 6: they touch at 4, but each fits its own leaf,
        // so no pair is expected.
        dSpaceID space = quadTree(nullptr, 0, 0, 8, 8, 2);
        std::vector<dGeomID> g;
        for (const auto& b : c.boxes) g.push_back(box(space, b[0], b[1], b[2], b[3], b[4], b[5]));
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        std::set<GeomPair> want;
        for (auto p : c.pairs) want.insert(unordered(g[size_t(p.first)], g[size_t(p.second)]));
        EXPECT_EQ(pairSet(rec.calls), want);
        if (c.ordered) {
            for (auto p : c.pairs) {
                const GeomPair ordered(g[size_t(p.first)], g[size_t(p.second)]);
                // Counts the pair in this exact order, so both a reversed pair and a repeated one
                // fail.
                EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), ordered), 1);
            }
        }
        dSpaceDestroy(space);
    }

    // Depth 0: a single block, every pair is tested, also across the centre.
    dSpaceID flat = quadTree(nullptr, 0, 0, 8, 8, 0);
    // The same two boxes as in the first case above, spanning x from -2 to 0 and from 0 to 2.
    // There they were separated by the dividing line; with a single block there is no line, and
    // the touching pair is reported.
    dGeomID a = box(flat, -1, 1, 0, 1, 0.5, 0.5), b = box(flat, 1, 1, 0, 1, 0.5, 0.5);
    Recorder rec;
    dSpaceCollide(flat, &rec, &record);
    EXPECT_EQ(pairSet(rec.calls), std::set<GeomPair>{unordered(a, b)});
    dSpaceDestroy(flat);
}

TEST_F(QuadTreeSapTest, SweepCases) {
    struct Case {
        const char* what;
        // Three axis numbers of two bits each: the sweep axis in the lowest bits, then the second,
        // then the third. The last case packs 0, 1, 1, so x and y are tested and z is not, and
        // boxes 5 apart in z still form a pair.
        int axes;
        std::vector<std::vector<double>> boxes; // x, y, z, hx, hy, hz
        std::set<std::pair<int, int>> pairs;
    };
    // Several cases separate the single-precision sort keys from the real bounds. With a gap of
    // 1e-12 the bounds 1 and 1 + 1e-12 give the same key, as floats near 1 are about 1e-7 apart,
    // so just the exact bounds can reject the pair. Coordinates near 1e39 exceed the largest
    // float, about 3.4e38, yet the first two boxes must still be paired and the others kept apart.
    const Case cases[] = {
        {"single geom", dSAP_AXES_XYZ, {{0, 0, 0, 1, 1, 1}}, {}},
        {"touching exactly at a corner", dSAP_AXES_XYZ, {{0, 0, 0, 0.5, 0.5, 0.5}, {1, 1, 1, 0.5, 0.5, 0.5}}, {{0, 1}}},
        {"overlap on the sweep axis only", dSAP_AXES_XYZ, {{0, 0, 0, 1, 1, 1}, {0.5, 2.5, 0, 1, 1, 1}}, {}},
        {"overlap on the sweep and second axes only", dSAP_AXES_XYZ, {{0, 0, 0, 1, 1, 1}, {0.5, 0.5, 2.5, 1, 1, 1}}, {}},
        // 0.1 is not a float: a nearest-float key of the upper box would lie
        // above the lower box's maximum.
        {"resting exactly on another box, sweeping up", dSAP_AXES_YXZ, {{0, 0.05, 0, 1, 0.05, 1}, {0, 0.15, 0, 1, 0.05, 1}}, {{0, 1}}},
        {"resting exactly on another box, sweeping x", dSAP_AXES_XYZ, {{0.05, 0, 0, 0.05, 1, 1}, {0.15, 0, 0, 0.05, 1, 1}}, {{0, 1}}},
        // Keys are equal in single precision, the boxes are still apart.
        {"apart by less than float rounding", dSAP_AXES_XYZ, {{0.5, 0, 0, 0.5, 1, 1}, {1.5 + 1e-12, 0, 0, 0.5, 1, 1}}, {}},
        {"beyond single-precision range", dSAP_AXES_XYZ,
         {{1e39, 0, 0, 1e38, 1, 1}, {1.05e39, 0, 0, 1e38, 1, 1}, {-1e39, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
         {{0, 1}}},
        {"repeated axis leaves z untested", 0 | (1 << 2) | (1 << 4), {{0, 0, 0, 1, 1, 1}, {0, 0, 5, 1, 1, 1}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, c.axes);
        std::vector<dGeomID> g;
        for (const auto& b : c.boxes) g.push_back(box(space, b[0], b[1], b[2], b[3], b[4], b[5]));
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        std::set<GeomPair> want;
        for (auto p : c.pairs) want.insert(unordered(g[size_t(p.first)], g[size_t(p.second)]));
        EXPECT_EQ(pairSet(rec.calls), want);
        dSpaceDestroy(space);
    }

    // Not-a-number bounds are garbage in, but the sweep stays in its lists.
    dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    // The first box has no usable position and the last no usable size along x. Their own pairs
    // are left open; the test asks that the two ordinary boxes, spanning -1 to 1 and -0.5 to 1.5
    // in x, still find each other among them.
    std::vector<dGeomID> g = {cube(space, std::nan(""), 0, 0, 1), cube(space, 0, 0, 0, 1), cube(space, 0.5, 0, 0, 1),
                              box(space, 0, 0, 0, std::nan(""), 1, 1)};
    Recorder rec;
    dSpaceCollide(space, &rec, &record);
    EXPECT_EQ(pairSet(rec.calls).count(unordered(g[1], g[2])), 1u);
    dSpaceDestroy(space);
}

// Members unbounded along the sweep axis skip the box test: a plane is
// offered with a sphere far above it (plane first), and with another plane.
TEST_F(QuadTreeSapTest, SweepUnboundedMembers) {
    dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    dGeomID plane = dCreatePlane(space, 0, 0, 1, 0);
    dGeomID sphere = dCreateSphere(space, 1);
    dGeomSetPosition(sphere, 0, 0, 100);
    // This is the plane y = -50, and the sphere's box stays 49 above it. The pair is expected all
    // the same, because the plane has no bounds along x, the sweep axis.
    dGeomID plane2 = dCreatePlane(space, 0, 1, 0, -50);
    // A disabled plane must appear in no pair, so it is absent from the expected set.
    dGeomID disabled = dCreatePlane(space, 1, 0, 0, 0);
    dGeomDisable(disabled);
    Recorder rec;
    dSpaceCollide(space, &rec, &record);
    EXPECT_EQ(pairSet(rec.calls), (std::set<GeomPair>{unordered(plane, sphere), unordered(plane2, sphere),
                                                      unordered(plane, plane2)}));
    // Checks the order against the sphere alone; which of the two planes comes first in their own
    // pair is left open.
    for (const GeomPair& c : rec.calls) EXPECT_NE(c.first, sphere) << "the unbounded member comes first";

    // Along z the z-plane is bounded above, so its box is tested.
    dSpaceID alongZ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_ZXY);
    // The plane's box ends at z = 0. The sphere at height 100 starts at 99 and is rejected, while
    // the one at 0.5 reaches down to -0.5 and overlaps it.
    dGeomID p = dCreatePlane(alongZ, 0, 0, 1, 0);
    dGeomID s = dCreateSphere(alongZ, 1);
    dGeomSetPosition(s, 0, 0, 100);
    dGeomID near = dCreateSphere(alongZ, 1);
    dGeomSetPosition(near, 3, 4, 0.5);
    rec.calls.clear();
    dSpaceCollide(alongZ, &rec, &record);
    EXPECT_EQ(pairSet(rec.calls), std::set<GeomPair>{unordered(p, near)});
    dSpaceDestroy(space);
    dSpaceDestroy(alongZ);
}

// Pairs on one body are skipped, bits need to allow contact one way.
TEST_F(QuadTreeSapTest, BodiesAndBits) {
    dWorldID world = dWorldCreate();
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        dBodyID body = dBodyCreate(world), other = dBodyCreate(world);
        dGeomID a = cube(space, 0, 0, 0, 1), b = cube(space, 0, 0, 0, 1), c = cube(space, 0, 0, 0, 1);
        // Geoms a and b overlap and accept each other, so sharing a body is the one thing that
        // keeps their pair out. The offset of b is relative to its body, so it is set after the
        // body is.
        dGeomSetBody(a, body);
        dGeomSetBody(b, body);
        dGeomSetBody(c, other);
        dGeomSetOffsetPosition(b, 0.5, 0, 0);
        dGeomID d = cube(space, 0.3, 0, 0, 1);
        dGeomSetCategoryBits(d, 1);
        dGeomSetCollideBits(d, 0);
        // The category of d is 1 and meets the collide bits of c, which are 1. The other way gives
        // 2 & 0 = 0. One match is enough, so the pair (c, d) is expected.
        dGeomSetCategoryBits(c, 2);
        dGeomSetCollideBits(c, 1); // c accepts d although d accepts nothing
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        EXPECT_EQ(pairSet(rec.calls), (std::set<GeomPair>{unordered(a, c), unordered(b, c), unordered(a, d),
                                                          unordered(b, d), unordered(c, d)}));
        dSpaceDestroy(space);
        dBodyDestroy(body);
        dBodyDestroy(other);
    }
    dWorldDestroy(world);
}

TEST_F(QuadTreeSapTest, MembershipAndIteration) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        dSpaceID other = dSimpleSpaceCreate(nullptr);
        Scene scene(cls, 5);
        std::vector<Item> items;
        for (int i = 0; i < 60; ++i) items.push_back(scene.make(space));
        const std::set<dGeomID> all = [&] {
            std::set<dGeomID> s;
            for (const Item& it : items) s.insert(it.g);
            return s;
        }();
        // Members by index, asked for in the given order of indices.
        auto listed = [&](int n, int step, bool reverse) {
            // Results are stored by index and not by the order of asking, so two walks give equal
            // lists exactly when each index names the same geom in both.
            std::vector<dGeomID> seen(size_t(n), nullptr);
            for (int k = 0; k < n; ++k) {
                // With n = 60 and step 37 the indices run 0, 37, 14, 51 and so on. As 37 shares no
                // factor with n, each index is visited once; otherwise some slots would stay null.
                // A change to the number of items must keep this true.
                const int i = reverse ? n - 1 - k : (k * step) % n;
                seen[size_t(i)] = dSpaceGetGeom(space, i);
            }
            return seen;
        };
        auto check = [&](const std::set<dGeomID>& want) {
            const int n = dSpaceGetNumGeoms(space);
            EXPECT_EQ(n, int(want.size()));
            const std::vector<dGeomID> f = listed(n, 1, false);
            EXPECT_EQ(std::set<dGeomID>(f.begin(), f.end()), want);
            // Random access agrees with walking forward.
            EXPECT_EQ(listed(n, 1, true), f);
            EXPECT_EQ(listed(n, 37, false), f); // 37 is prime to 59 and 60
            return f;
        };
        EXPECT_EQ(dSpaceGetNumGeoms(space), 60);
        check(all);
        // Members are checked before and after cleaning. The listing may be in another order
        // afterwards, as each check compares only walks made within it.
        dSpaceClean(space);
        check(all);
        EXPECT_EQ(dSpaceQuery(space, items[3].g), 1);
        EXPECT_EQ(dSpaceQuery(other, items[3].g), 0);

        if (dSpaceGetClass(space) == dSweepAndPruneSpaceClass) {
            // Moved members are listed first.
            scene.move(items[10]);
            scene.move(items[20]);
            const std::vector<dGeomID> f = check(all);
            // Compared as a set, since the order of the two moved members between themselves is
            // not fixed.
            EXPECT_EQ(std::set<dGeomID>(f.begin(), f.begin() + 2), (std::set<dGeomID>{items[10].g, items[20].g}));
        }

        // A removed member can join any space again, this one included.
        dSpaceRemove(space, items[3].g);
        std::set<dGeomID> rest = all;
        rest.erase(items[3].g);
        check(rest);
        EXPECT_EQ(dSpaceGetNumGeoms(space), 59);
        // The geom has to leave one space before it can join another; adding a geom that is still
        // a member somewhere is a fatal error. It goes through a space of a different type and
        // then returns.
        dSpaceAdd(other, items[3].g);
        EXPECT_EQ(dGeomGetSpace(items[3].g), other);
        dSpaceRemove(other, items[3].g);
        dSpaceAdd(space, items[3].g);
        check(all);

        EXPECT_EQ(dGeomIsSpace(asGeom(space)), 1);
        dSpaceDestroy(space);
        dSpaceDestroy(other);
    }
    dSpaceID tree = quadTree(nullptr, 0, 0, 1, 1, 2);
    dSpaceID sap = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    EXPECT_EQ(dSpaceGetClass(tree), dQuadTreeSpaceClass);
    EXPECT_EQ(dSpaceGetClass(sap), dSweepAndPruneSpaceClass);
    EXPECT_EQ(dSpaceGetNumGeoms(tree), 0);
    Recorder rec;
    dSpaceCollide(tree, &rec, &record);
    dSpaceCollide(sap, &rec, &record);
    EXPECT_TRUE(rec.calls.empty());
    dSpaceDestroy(tree);
    dSpaceDestroy(sap);
}

namespace {
// State for lockedCallback: the space being collided, a geom outside it to try to add, and the
// number of times the callback ran.
struct LockProbe {
    dSpaceID space;
    dGeomID stranger;
    int calls = 0;
};

void lockedCallback(void* data, dGeomID o1, dGeomID) {
    LockProbe* p = static_cast<LockProbe*>(data);
    // The attempts are made on the first call; later ones are just counted. The checks need o1 to
    // be a member, which holds in both uses: dSpaceCollide reports two members, and dSpaceCollide2
    // with the space as first argument puts the member first.
    if (p->calls++) return;
    EXPECT_FATAL(dSpaceAdd(p->space, p->stranger), d_ERR_UASSERT,
                 "invalid operation for locked space in dSpaceAdd()");
    EXPECT_FATAL(dSpaceRemove(p->space, o1), d_ERR_UASSERT,
                 "invalid operation for locked space in dSpaceRemove()");
    EXPECT_FATAL(dGeomSetPosition(o1, 1, 2, 3), d_ERR_UASSERT,
                 "invalid operation for geom in locked space in dGeomSetPosition()");
    EXPECT_FATAL(dGeomSetCollideBits(o1, 1), d_ERR_UASSERT,
                 "invalid operation for geom in locked space in dGeomSetCollideBits()");
    EXPECT_FATAL(dGeomMoved(o1), d_ERR_UASSERT, "invalid operation for locked space in dGeomMoved()");
}

void destroySpace(void* data, dGeomID, dGeomID) { dSpaceDestroy(static_cast<dSpaceID>(data)); }
} // namespace

TEST_F(QuadTreeSapTest, MembersCannotChangeDuringCollide) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        cube(space, 0, 0, 0, 1);
        cube(space, 0.5, 0, 0, 1);
        dGeomID stranger = cube(nullptr, 0, 0, 0, 1);
        LockProbe probe{space, stranger};
        dSpaceCollide(space, &probe, &lockedCallback);
        // Two overlapping members make one pair. In the collide2 pass below, the stranger overlaps
        // both, so the callback runs twice.
        EXPECT_EQ(probe.calls, 1);
        probe.calls = 0;
        dSpaceCollide2(asGeom(space), stranger, &probe, &lockedCallback);
        EXPECT_EQ(probe.calls, 2);
        // Unlocked again afterwards, and still consistent.
        dSpaceAdd(space, stranger);
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        // With the stranger added there are three boxes that overlap one another, hence three
        // pairs. A refused move to (1, 2, 3) that had taken effect would have separated a member
        // in z and lost pairs.
        EXPECT_EQ(pairSet(rec.calls).size(), 3u);
        dSpaceDestroy(space);
    }
}

TEST_F(QuadTreeSapTest, DestroyingALockedSpaceIsFatal) {
    dSpaceID sap = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    cube(sap, 0, 0, 0, 1);
    cube(sap, 0.5, 0, 0, 1);
    // The statement runs in a child process, so the space in this process is untouched and must
    // still be destroyed below. The two cubes overlap so that the callback is reached at all. The
    // space is passed twice because destroySpace takes it from data.
    EXPECT_DEATH(dSpaceCollide(sap, sap, &destroySpace), "invalid operation for locked space in ~dxSAPSpace\\(\\)");
    dSpaceDestroy(sap);
    dSpaceID tree = quadTree(nullptr, 0, 0, 1, 1, 1);
    cube(tree, 0, 0, 0, 1);
    cube(tree, 0.5, 0, 0, 1);
    EXPECT_DEATH(dSpaceCollide(tree, tree, &destroySpace),
                 "invalid operation for locked space in ~dxQuadTreeSpace\\(\\)");
    dSpaceDestroy(tree);
}

namespace {
// A callback that collides the space it came from again, from inside the pass.
struct Reentry {
    dSpaceID space;
    // The two passes are recorded apart, because both must report the full set of pairs and a
    // shared list would look like duplicates.
    Recorder outer, inner;
    bool nested = false;
};
void reenter(void* data, dGeomID o1, dGeomID o2) {
    Reentry* r = static_cast<Reentry*>(data);
    if (r->nested) {
        record(&r->inner, o1, o2);
        return;
    }
    record(&r->outer, o1, o2);
    // The outer list has one entry only right after its first pair, so the second pass starts
    // once, in the middle of the first. While nested is set, pairs go to the inner list and start
    // nothing further.
    if (r->outer.calls.size() == 1) {
        r->nested = true;
        dSpaceCollide(r->space, r, &reenter);
        r->nested = false;
    }
}
} // namespace

TEST_F(QuadTreeSapTest, CollidingAgainFromACallback) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        Scene scene(cls, 8);
        std::vector<Item> items;
        for (int i = 0; i < 150; ++i) items.push_back(scene.make(space));
        Reentry r{space, {}, {}};
        dSpaceCollide(space, &r, &reenter);
        // The outer pass goes on after the inner one has finished, and must neither lose nor
        // repeat a pair because of it.
        EXPECT_EQ(pairSet(r.outer.calls), bruteForce(items));
        EXPECT_EQ(pairSet(r.inner.calls), bruteForce(items));
        dSpaceDestroy(space);
    }
}

namespace {
// A global, since the class destructor callback receives just the geom and has no place for test
// data.
int destroyed = 0;
void countDestroyed(dGeomID) { ++destroyed; }
} // namespace

TEST_F(QuadTreeSapTest, CleanupModes) {
    // Restarts the library to register a box class with a counting destructor in place of the
    // fixture's class. The member cls is not used in this test, and TearDown closes this second
    // start.
    dCloseZARVO();
    dInitZARVO();
    const int counted = zt::registerBoxClass(&zt::noColliders, &countDestroyed);
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        for (int mode : {1, 0}) {
            destroyed = 0;
            dSpaceID space = kind.make(nullptr);
            dSpaceSetCleanup(space, mode);
            dSpaceID child = kind.make(space);
            dSpaceSetCleanup(child, mode);
            std::vector<dGeomID> geoms;
            // Indices divisible by 3 go to the child, which makes 7 geoms there and 13 directly in
            // the space. With cleanup on, the child is destroyed as a member and takes its 7
            // along, so the count reaches 20.
            for (int i = 0; i < 20; ++i)
                geoms.push_back(zt::makeBox(counted, i % 3 ? space : child, i - 10.0, 0, 0, 0.5, 0.5, 0.5));
            dSpaceClean(space);
            // Cleaning first and then moving one geom of the outer space leaves both clean and
            // moved members, so destruction meets both states.
            dGeomSetPosition(geoms[4], 3, 3, 3); // one dirty member
            dSpaceDestroy(space);
            if (mode) {
                EXPECT_EQ(destroyed, 20);
            } else {
                EXPECT_EQ(destroyed, 0);
                EXPECT_EQ(dGeomGetSpace(asGeom(child)), nullptr);
                // Without cleanup the outer space lets go of its members, the child among them,
                // but the child keeps its own geoms. The child and the geoms must then be
                // destroyed by hand, which brings the count to 20.
                for (int i = 0; i < 20; ++i) EXPECT_EQ(dGeomGetSpace(geoms[size_t(i)]), i % 3 ? nullptr : child);
                dSpaceDestroy(child);
                for (dGeomID g : geoms) dGeomDestroy(g);
                EXPECT_EQ(destroyed, 20);
            }
        }
    }
}

TEST_F(QuadTreeSapTest, ArgumentChecks) {
    const dVector3 c = {0, 0, 0, 0}, e = {1, 1, 1, 0};
    EXPECT_BAD_ARGS(dQuadTreeSpaceCreate(nullptr, nullptr, e, 2), "dQuadTreeSpaceCreate");
    EXPECT_BAD_ARGS(dQuadTreeSpaceCreate(nullptr, c, nullptr, 2), "dQuadTreeSpaceCreate");
    EXPECT_BAD_ARGS(dQuadTreeSpaceCreate(nullptr, c, e, -1), "dQuadTreeSpaceCreate");
    EXPECT_BAD_ARGS(dQuadTreeSpaceCreate(nullptr, c, e, 40), "dQuadTreeSpaceCreate");
    // Axis numbers are 0 to 2, so 3 is refused. The values put it in the first, second and third
    // place, and the last one puts it behind two valid axes.
    for (int axes : {3, 3 << 2, 3 << 4, 0 | (1 << 2) | (3 << 4)})
        EXPECT_BAD_ARGS(dSweepAndPruneSpaceCreate(nullptr, axes), "dSweepAndPruneSpaceCreate");

    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        dSpaceID simple = dSimpleSpaceCreate(nullptr);
        dGeomID g = cube(space, 0, 0, 0, 1);
        dGeomID h = cube(simple, 0, 0, 0, 1);
        EXPECT_FATAL(dSpaceAdd(space, g), d_ERR_UASSERT, "geom is already in a space in add()");
        EXPECT_FATAL(dSpaceAdd(space, h), d_ERR_UASSERT, "geom is already in a space in add()");
        EXPECT_FATAL(dSpaceAdd(simple, g), d_ERR_UASSERT, "geom is already in a space in add()");
        EXPECT_BAD_ARGS(dSpaceAdd(space, nullptr), "add");
        EXPECT_FATAL(dSpaceRemove(space, h), d_ERR_UASSERT, "object is not in this space in remove()");
        EXPECT_BAD_ARGS(dSpaceRemove(space, nullptr), "remove");
        // The space has one member, so 1 is the first index past the end.
        EXPECT_FATAL(dSpaceGetGeom(space, 1), d_ERR_UASSERT, "index out of range in getGeom()");
        EXPECT_FATAL(dSpaceGetGeom(space, -1), d_ERR_UASSERT, "index out of range in getGeom()");
        EXPECT_BAD_ARGS(dSpaceQuery(space, nullptr), "query");
        EXPECT_BAD_ARGS(dSpaceCollide(space, nullptr, nullptr), "dSpaceCollide");
        EXPECT_BAD_ARGS(dSpaceCollide2(asGeom(space), nullptr, nullptr, &record), "dSpaceCollide2");
        dSpaceDestroy(space);
        dSpaceDestroy(simple);
    }
}

namespace {
long long allocations = 0;
// Counts the request and passes it to the C library, so the space gets real memory and a failing
// test still runs to its end.
void* countingAlloc(size_t n) {
    ++allocations;
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t, size_t n) {
    ++allocations;
    return std::realloc(p, n);
}
void countPair(void* data, dGeomID, dGeomID) { ++*static_cast<long long*>(data); }
} // namespace

// A scene that keeps moving needs no new memory once the spaces have seen it.
TEST_F(QuadTreeSapTest, SteadyPassesAllocateNothing) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make(nullptr);
        Scene scene(cls, 11);
        std::vector<Item> items;
        for (int i = 0; i < 500; ++i) items.push_back(scene.make(space));
        long long pairs = 0;
        for (int frame = 0; frame < 8; ++frame) {
            // The first three frames are a warm-up in which lists may grow to the size the scene
            // needs. Counting covers the last five, and the counter is cleared for each kind.
            if (frame == 3) {
                dSetAllocHandler(&countingAlloc);
                dSetReallocHandler(&countingRealloc);
                allocations = 0;
            }
            // Moves every fourth item, starting one further along each frame, so four frames in a
            // row move the whole scene.
            for (size_t i = size_t(frame % 4); i < items.size(); i += 4) scene.move(items[i]);
            dSpaceCollide(space, &pairs, &countPair);
        }
        // The counting handlers are taken out before the space is destroyed and the next one is
        // built, so neither runs through them.
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        // Guards against an empty success: a pass that reported nothing could also allocate
        // nothing.
        EXPECT_GT(pairs, 0);
        EXPECT_EQ(allocations, 0);
        dSpaceDestroy(space);
    }
}
