// Simple and hash spaces: the pairs they report against brute force, the
// hash space's pair order against a direct per-pair-bit search, nesting and
// dSpaceCollide2, locking, cleanup and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/spaces.h"
#include "fixtures/user_box.h"

namespace {

class Scene {
  public:
    Scene(int cls, unsigned seed) : cls_(cls), rng_(seed) {}

    Item make(dSpaceID space) {
        std::uniform_real_distribution<double> pos(-12, 12), u(0, 1);
        std::uniform_real_distribution<double> logh(std::log(0.03), std::log(2.5));
        Item it;
        for (int k = 0; k < 3; ++k) {
            it.p[k] = pos(rng_);
            it.h[k] = std::exp(logh(rng_));
        }
        double r = u(rng_);
        if (r < 0.03) {
            for (double& h : it.h) h = 1500; // above the default top level
        } else if (r < 0.04) {
            it.infinite = true;
        }
        if (u(rng_) < 0.2) {
            const unsigned masks[] = {1, 2, 4, 3, 6};
            it.cat = masks[rng_() % 5];
            it.col = masks[rng_() % 5];
        }
        it.enabled = u(rng_) >= 0.05;
        it.reject = u(rng_) < 0.03;
        it.g = zt::makeBox(cls_, space, it.p[0], it.p[1], it.p[2], it.h[0], it.h[1], it.h[2]);
        zt::BoxData* d = zt::boxData(it.g);
        d->infinite = it.infinite;
        d->reject = it.reject;
        dGeomSetCategoryBits(it.g, it.cat);
        dGeomSetCollideBits(it.g, it.col);
        if (!it.enabled) dGeomDisable(it.g);
        return it;
    }

    void move(Item& it) {
        std::uniform_real_distribution<double> pos(-12, 12);
        for (double& p : it.p) p = pos(rng_);
        dGeomSetPosition(it.g, it.p[0], it.p[1], it.p[2]);
    }

    std::mt19937& rng() { return rng_; }

  private:
    int cls_;
    std::mt19937 rng_;
};

// The pair sequence of the hash search done directly with a bit per pair of
// hashed boxes, over the space's members in list order.
std::vector<GeomPair> hashReference(dSpaceID s) {
    dSpaceClean(s);
    int minl, maxl;
    dHashSpaceGetLevels(s, &minl, &maxl);
    struct Rec {
        dGeomID g;
        int level;
        int db[6];
        int index;
    };
    std::deque<Rec> hashed, big; // front insertion: reverse member order
    int maxlevel = minl - 1, n = 0;
    for (int i = 0; i < dSpaceGetNumGeoms(s); ++i) {
        dGeomID g = dSpaceGetGeom(s, i);
        if (!dGeomIsEnabled(g)) continue;
        dReal b[6];
        dGeomGetAABB(g, b);
        int level = INT_MAX;
        if (std::all_of(b, b + 6, [](dReal v) { return std::isfinite(v); })) {
            double q = std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]});
            std::frexp(q, &level);
        }
        level = std::max(level, minl);
        Rec r{g, level, {0, 0, 0, 0, 0, 0}, -1};
        if (level <= maxl) {
            for (int k = 0; k < 6; ++k) r.db[k] = int(std::floor(b[k] / std::ldexp(1.0, level)));
            r.index = n++;
            hashed.push_front(r);
            maxlevel = std::max(maxlevel, level);
        } else {
            big.push_front(r);
        }
    }
    const int rowsize = (n + 7) / 8;
    std::vector<unsigned char> tested(size_t(rowsize) * size_t(n), 0);
    const unsigned primes[] = {1,        2,        3,        7,         13,        31,       61,
                               127,      251,      509,      1021,      2039,      4093,     8191,
                               16381,    32749,    65521,    131071,    262139,    524287,   1048573,
                               2097143,  4194301,  8388593,  16777213,  33554393,  67108859, 134217689,
                               268435399, 536870909, 1073741789};
    unsigned sz = primes[30];
    for (unsigned p : primes)
        if (p >= 8u * unsigned(n)) {
            sz = p;
            break;
        }
    struct Node {
        int x, y, z;
        const Rec* r;
    };
    std::vector<std::deque<Node>> table(sz);
    auto addr = [](int level, int x, int y, int z) {
        return std::uint32_t(1000u * std::uint32_t(level) + 100u * std::uint32_t(x) +
                             10u * std::uint32_t(y) + std::uint32_t(z));
    };
    for (const Rec& r : hashed)
        for (int x = r.db[0]; x <= r.db[1]; ++x)
            for (int y = r.db[2]; y <= r.db[3]; ++y)
                for (int z = r.db[4]; z <= r.db[5]; ++z)
                    table[addr(r.level, x, y, z) % sz].push_front({x, y, z, &r});

    std::vector<GeomPair> candidates;
    for (const Rec& a : hashed) {
        int db[6];
        std::copy(a.db, a.db + 6, db);
        for (int level = a.level; level <= maxlevel; ++level) {
            for (int x = db[0]; x <= db[1]; ++x)
                for (int y = db[2]; y <= db[3]; ++y)
                    for (int z = db[4]; z <= db[5]; ++z)
                        for (const Node& node : table[addr(level, x, y, z) % sz]) {
                            const Rec* b = node.r;
                            if (b == &a || b->level != level || node.x != x || node.y != y || node.z != z)
                                continue;
                            int lo = std::min(a.index, b->index), hi = std::max(a.index, b->index);
                            unsigned char& byte = tested[size_t(lo) * rowsize + size_t(hi / 8)];
                            if (!(byte & (1 << (hi % 8)))) candidates.push_back({a.g, b->g});
                            byte |= (unsigned char)(1 << (hi % 8));
                        }
            for (int& v : db) v >>= 1;
        }
    }
    for (const Rec& a : hashed)
        for (const Rec& b : big) candidates.push_back({a.g, b.g});
    for (size_t i = 0; i < big.size(); ++i)
        for (size_t j = i + 1; j < big.size(); ++j) candidates.push_back({big[i].g, big[j].g});

    // The pair test every space applies before calling back.
    std::vector<GeomPair> out;
    for (const GeomPair& c : candidates) {
        dReal a[6], b[6];
        dGeomGetAABB(c.first, a);
        dGeomGetAABB(c.second, b);
        if (!((dGeomGetCategoryBits(c.first) & dGeomGetCollideBits(c.second)) ||
              (dGeomGetCategoryBits(c.second) & dGeomGetCollideBits(c.first))))
            continue;
        if (a[0] > b[1] || b[0] > a[1] || a[2] > b[3] || b[2] > a[3] || a[4] > b[5] || b[4] > a[5])
            continue;
        if (zt::boxData(c.first)->reject || zt::boxData(c.second)->reject) continue;
        out.push_back(c);
    }
    return out;
}

class SpaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        cls = zt::registerBoxClass();
    }
    void TearDown() override { dCloseZARVO(); }
    dGeomID box(dSpaceID s, dReal x, dReal y, dReal z, dReal h) {
        return zt::makeBox(cls, s, x, y, z, h, h, h);
    }
    int cls = -1;
};

struct SpaceKind {
    const char* name;
    std::function<dSpaceID()> make;
    bool hash;
};

std::vector<SpaceKind> spaceKinds() {
    return {
        {"simple", [] { return dSimpleSpaceCreate(nullptr); }, false},
        {"hash default levels", [] { return dHashSpaceCreate(nullptr); }, true},
        {"hash levels -1..1",
         [] {
             dSpaceID s = dHashSpaceCreate(nullptr);
             dHashSpaceSetLevels(s, -1, 1); // many boxes become big
             return s;
         },
         true},
        {"hash levels 3..6",
         [] {
             dSpaceID s = dHashSpaceCreate(nullptr);
             dHashSpaceSetLevels(s, 3, 6); // small boxes share coarse cells
             return s;
         },
         true},
        {"hash levels -40..40",
         [] {
             dSpaceID s = dHashSpaceCreate(nullptr);
             // The largest boxes hashed too, levels apart from the rest.
             dHashSpaceSetLevels(s, -40, 40);
             return s;
         },
         true},
        {"hash levels 1100..1200",
         [] {
             dSpaceID s = dHashSpaceCreate(nullptr);
             dHashSpaceSetLevels(s, 1100, 1200); // one level beyond any extent's exponent
             return s;
         },
         true},
    };
}

} // namespace

TEST_F(SpaceTest, ReportsExactlyTheOverlappingAllowedPairs) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make();
        Scene scene(cls, 12345);
        std::vector<Item> items;
        for (int i = 0; i < 400; ++i) items.push_back(scene.make(space));

        auto check = [&](const char* phase) {
            SCOPED_TRACE(phase);
            std::vector<GeomPair> expectedOrder;
            if (kind.hash) expectedOrder = hashReference(space);
            Recorder rec;
            dSpaceCollide(space, &rec, &record);
            std::set<GeomPair> want = bruteForce(items);
            EXPECT_GT(want.size(), 100u); // the scene is not trivially sparse
            EXPECT_EQ(pairSet(rec.calls), want);
            if (kind.hash) {
                EXPECT_TRUE(rec.calls == expectedOrder) << "hash pair order differs";
            }
        };
        check("initial");

        for (size_t i = 0; i < items.size(); i += 3) scene.move(items[i]);
        check("after moving a third");

        // Remove some members (one of them only from the space), add new ones.
        for (int k = 0; k < 60; ++k) {
            size_t i = scene.rng()() % items.size();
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

        dSpaceDestroy(space);
    }
}

// Stacks of equal boxes whose faces touch, many of them exactly on cell
// boundaries, above a ground slab several levels coarser: every cell is
// shared by many boxes of one level. Enough boxes that the search runs in
// spatial order rather than in member order.
TEST_F(SpaceTest, HashPairOrderInADenseGridOfEqualBoxes) {
    dSpaceID space = dHashSpaceCreate(nullptr);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    std::vector<Item> items;
    auto add = [&](double x, double y, double z, double h) {
        Item it;
        it.p[0] = x;
        it.p[1] = y;
        it.p[2] = z;
        for (double& v : it.h)
            v = h;
        it.g = zt::makeBox(cls, space, x, y, z, h, h, h);
        items.push_back(it);
    };
    add(0, -0.5, 0, 50); // the ground slab
    for (int ix = 0; ix < 16; ++ix)
        for (int iz = 0; iz < 16; ++iz)
            for (int iy = 0; iy < 17; ++iy) {
                // Every third column stands exactly on the grid, the rest a little off.
                const bool exact = (ix + iz) % 3 == 0;
                add(0.5 * ix + (exact ? 0 : jitter(rng)), 0.25 + 0.5 * iy,
                    0.5 * iz + (exact ? 0 : jitter(rng)), 0.25);
            }
    ASSERT_GT(items.size(), 4096u);

    auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        const std::vector<GeomPair> expectedOrder = hashReference(space);
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        EXPECT_EQ(pairSet(rec.calls), bruteForce(items));
        EXPECT_TRUE(rec.calls == expectedOrder) << "hash pair order differs";
    };
    check("initial");
    // Moved members go to the front of the list: the member order changes.
    for (size_t i = 1; i < items.size(); i += 7) {
        items[i].p[1] += 0.01;
        dGeomSetPosition(items[i].g, items[i].p[0], items[i].p[1], items[i].p[2]);
    }
    check("after moving every seventh");
    dSpaceDestroy(space);
}

TEST_F(SpaceTest, HashSpaceCases) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> boxes; // x, y, z, half
        std::set<std::pair<int, int>> pairs;
    };
    const Case cases[] = {
        {"single geom", {{0, 0, 0, 1}}, {}},
        {"faces touching exactly on a cell boundary", {{0.5, 0, 0, 0.5}, {1.5, 0, 0, 0.5}}, {{0, 1}}},
        {"faces touching, different levels", {{0, 0, 0, 1.5}, {1.6, 0, 0, 0.1}}, {{0, 1}}},
        {"extent 3 against extent 0.3", {{0, 0, 0, 1.5}, {1.3, 1.3, 1.3, 0.15}}, {{0, 1}}},
        {"near but apart", {{0, 0, 0, 1.5}, {1.66, 0, 0, 0.15}}, {}},
        // Levels -2 and 10 in use, none between, far from the origin.
        {"levels far apart", {{5000, 0, 0, 300}, {5000.3, 0, 0, 0.1}, {5301, 0, 0, 0.1}}, {{0, 1}}},
        {"negative coordinates", {{-3.2, -0.1, -7, 0.2}, {-3.5, 0, -7.1, 0.2}, {3.2, 0, 7, 0.2}}, {{0, 1}}},
        {"far beyond the cell range of a 32-bit grid", {{3e9, 0, 0, 0.2}, {3e9 + 0.3, 0, 0, 0.2}}, {{0, 1}}},
        // Passes the box test against a box around it, as in the simple space.
        {"minimum above maximum", {{0, 0, 0, -0.5}, {0, 0, 0, 2}, {5, 0, 0, 0.1}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dSpaceID space = dHashSpaceCreate(nullptr);
        std::vector<dGeomID> g;
        for (const auto& b : c.boxes) g.push_back(box(space, b[0], b[1], b[2], b[3]));
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        std::set<GeomPair> want;
        for (auto p : c.pairs) want.insert(unordered(g[size_t(p.first)], g[size_t(p.second)]));
        EXPECT_EQ(pairSet(rec.calls), want);
        dSpaceDestroy(space);
    }
}

TEST_F(SpaceTest, InfiniteBoxPairsWithEverything) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make();
        dGeomID plane = box(space, 0, 0, 0, 0);
        zt::boxData(plane)->infinite = 1;
        dGeomMoved(plane); // its box changed
        dGeomID small = box(space, 100, 0, 0, 0.1);
        dGeomID huge = box(space, -5000, 0, 0, 2000);
        dGeomID plane2 = box(space, 0, 0, 0, 0);
        zt::boxData(plane2)->infinite = 1;
        dGeomMoved(plane2);
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        std::set<GeomPair> want = {unordered(plane, small), unordered(plane, huge),
                                   unordered(plane, plane2), unordered(plane2, small),
                                   unordered(plane2, huge)};
        EXPECT_EQ(pairSet(rec.calls), want);
        dSpaceDestroy(space);
    }
}

// Boxes on bodies need the body code; pairs sharing a body are covered with
// the geom tests. Here: bits one way, disabled geoms in both passes.
TEST_F(SpaceTest, BitsAndEnabledRules) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make();
        dGeomID a = box(space, 0, 0, 0, 1), b = box(space, 0.5, 0, 0, 1);
        dGeomID off = box(space, 0.2, 0, 0, 1);
        dGeomDisable(off);
        dGeomSetCategoryBits(a, 1);
        dGeomSetCollideBits(a, 0);
        dGeomSetCategoryBits(b, 2);
        dGeomSetCollideBits(b, 1); // b accepts a, a accepts nothing: still a pair
        Recorder rec;
        dSpaceCollide(space, &rec, &record);
        EXPECT_EQ(pairSet(rec.calls), std::set<GeomPair>{unordered(a, b)});

        dGeomSetCollideBits(b, 4);
        rec.calls.clear();
        dSpaceCollide(space, &rec, &record);
        EXPECT_TRUE(rec.calls.empty());

        // collide2 skips disabled geoms on either side.
        dGeomID outside = box(nullptr, 0, 0, 0, 1);
        rec.calls.clear();
        dSpaceCollide2(asGeom(space), outside, &rec, &record);
        EXPECT_EQ(pairSet(rec.calls), (std::set<GeomPair>{unordered(a, outside), unordered(b, outside)}));
        dGeomDisable(outside);
        rec.calls.clear();
        dSpaceCollide2(asGeom(space), outside, &rec, &record);
        EXPECT_TRUE(rec.calls.empty());
        dGeomDestroy(outside);
        dSpaceDestroy(space);
    }
}

namespace {

// Recurses into spaces as a host would: cross pairs through dSpaceCollide2;
// pairs inside each inner space are collected separately.
void nestedCallback(void* data, dGeomID o1, dGeomID o2) {
    if (dGeomIsSpace(o1) || dGeomIsSpace(o2))
        dSpaceCollide2(o1, o2, data, &nestedCallback);
    else
        record(data, o1, o2);
}

bool inside(dGeomID g, dGeomID side) {
    for (dGeomID p = g; p; p = asGeom(dGeomGetSpace(p)))
        if (p == side) return true;
    return false;
}

} // namespace

TEST_F(SpaceTest, NestedSpacesThroughCollide2) {
    dSpaceID outer = dSimpleSpaceCreate(nullptr);
    std::vector<dSpaceID> inner = {dHashSpaceCreate(outer), dSimpleSpaceCreate(outer), dHashSpaceCreate(outer)};
    dSpaceID deeper = dHashSpaceCreate(inner[0]); // two levels down
    std::vector<dSpaceID> holders = {outer, inner[0], inner[1], inner[2], deeper};
    Scene scene(cls, 777);
    std::vector<Item> items;
    for (int i = 0; i < 300; ++i) items.push_back(scene.make(holders[size_t(i) % holders.size()]));

    auto collect = [&]() {
        Recorder rec;
        dSpaceCollide(outer, &rec, &nestedCallback);
        for (dSpaceID s : {inner[0], inner[1], inner[2], deeper}) dSpaceCollide(s, &rec, &nestedCallback);
        return rec;
    };
    EXPECT_EQ(pairSet(collect().calls), bruteForce(items));

    for (size_t i = 0; i < items.size(); i += 3) scene.move(items[i]);
    EXPECT_EQ(pairSet(collect().calls), bruteForce(items));

    // The first argument's side always comes first, whichever space is
    // opened and whatever the sublevels.
    for (int sub = 0; sub < 3; ++sub) {
        dSpaceSetSublevel(inner[0], sub == 1 ? 1 : 0);
        dSpaceSetSublevel(inner[2], sub == 2 ? 1 : 0);
        for (auto sides : {std::make_pair(inner[0], inner[2]), std::make_pair(inner[2], inner[0])}) {
            Recorder rec;
            dSpaceCollide2(asGeom(sides.first), asGeom(sides.second),
                           &rec, &record);
            for (const GeomPair& c : rec.calls) {
                EXPECT_TRUE(inside(c.first, asGeom(sides.first)));
                EXPECT_TRUE(inside(c.second, asGeom(sides.second)));
            }
        }
    }
    dGeomID loose = items[0].g; // a member of outer, not of inner[1]
    Recorder rec;
    dSpaceCollide2(loose, asGeom(inner[1]), &rec, &record);
    for (const GeomPair& c : rec.calls) EXPECT_EQ(c.first, loose);

    dSpaceDestroy(outer); // destroys everything below it
}

TEST_F(SpaceTest, Collide2OfASpaceWithItselfIsCollide) {
    dSpaceID space = dHashSpaceCreate(nullptr);
    Scene scene(cls, 99);
    std::vector<Item> items;
    for (int i = 0; i < 100; ++i) items.push_back(scene.make(space));
    Recorder a, b;
    dSpaceCollide(space, &a, &record);
    dSpaceCollide2(asGeom(space), asGeom(space), &b, &record);
    EXPECT_TRUE(a.calls == b.calls);
    EXPECT_EQ(pairSet(b.calls), bruteForce(items));
    dSpaceDestroy(space);
}

namespace {
struct LockProbe {
    dSpaceID space;
    dGeomID stranger;
    int calls = 0;
};

void lockedCallback(void* data, dGeomID o1, dGeomID) {
    LockProbe* p = static_cast<LockProbe*>(data);
    if (p->calls++) return;
    EXPECT_FATAL(dSpaceAdd(p->space, p->stranger), d_ERR_UASSERT,
                 "invalid operation for locked space in dSpaceAdd()");
    EXPECT_FATAL(dSpaceRemove(p->space, o1), d_ERR_UASSERT,
                 "invalid operation for locked space in dSpaceRemove()");
    EXPECT_FATAL(dGeomSetPosition(o1, 1, 2, 3), d_ERR_UASSERT,
                 "invalid operation for geom in locked space in dGeomSetPosition()");
    EXPECT_FATAL(dGeomSetCategoryBits(o1, 1), d_ERR_UASSERT,
                 "invalid operation for geom in locked space in dGeomSetCategoryBits()");
    EXPECT_FATAL(dGeomMoved(o1), d_ERR_UASSERT, "invalid operation for locked space in dGeomMoved()");
}
} // namespace

TEST_F(SpaceTest, MembersCannotChangeDuringCollide) {
    for (const SpaceKind& kind : spaceKinds()) {
        SCOPED_TRACE(kind.name);
        dSpaceID space = kind.make();
        box(space, 0, 0, 0, 1);
        box(space, 0.5, 0, 0, 1);
        dGeomID stranger = box(nullptr, 0, 0, 0, 1);
        LockProbe probe{space, stranger};
        dSpaceCollide(space, &probe, &lockedCallback);
        EXPECT_EQ(probe.calls, 1);
        probe.calls = 0;
        dSpaceCollide2(asGeom(space), stranger, &probe, &lockedCallback);
        EXPECT_EQ(probe.calls, 2);
        // Unlocked again afterwards.
        dSpaceAdd(space, stranger);
        EXPECT_EQ(dSpaceGetNumGeoms(space), 3);
        dSpaceDestroy(space);
    }
}

namespace {
void destroyMember(void*, dGeomID o1, dGeomID) { dGeomDestroy(o1); }
} // namespace

TEST_F(SpaceTest, DestroyingAMemberDuringCollideIsFatal) {
    dSpaceID space = dHashSpaceCreate(nullptr);
    box(space, 0, 0, 0, 1);
    box(space, 0.5, 0, 0, 1);
    EXPECT_DEATH(dSpaceCollide(space, nullptr, &destroyMember),
                 "invalid operation for locked space in dSpaceRemove\\(\\)");
    dSpaceDestroy(space);
}

namespace {
int destroyed = 0;
void countDestroyed(dGeomID) { ++destroyed; }
} // namespace

TEST_F(SpaceTest, CleanupModes) {
    dCloseZARVO();
    dInitZARVO();
    int counted = zt::registerBoxClass(&zt::noColliders, &countDestroyed);
    for (int mode : {1, 0}) {
        destroyed = 0;
        dSpaceID space = dHashSpaceCreate(nullptr);
        EXPECT_EQ(dSpaceGetCleanup(space), 1);
        dSpaceSetCleanup(space, mode ? 7 : 0);
        EXPECT_EQ(dSpaceGetCleanup(space), mode);
        dSpaceID child = dSimpleSpaceCreate(space);
        dSpaceSetCleanup(child, mode);
        dGeomID a = zt::makeBox(counted, space, 0, 0, 0, 1, 1, 1);
        dGeomID b = zt::makeBox(counted, child, 0, 0, 0, 1, 1, 1);
        dSpaceDestroy(space);
        if (mode) {
            EXPECT_EQ(destroyed, 2);
        } else {
            EXPECT_EQ(destroyed, 0);
            EXPECT_EQ(dGeomGetSpace(a), nullptr);
            EXPECT_EQ(dGeomGetSpace(asGeom(child)), nullptr);
            EXPECT_EQ(dGeomGetSpace(b), child);
            dSpaceDestroy(child);
            EXPECT_EQ(dGeomGetSpace(b), nullptr);
            dGeomDestroy(a);
            dGeomDestroy(b);
            EXPECT_EQ(destroyed, 2);
        }
    }
}

TEST_F(SpaceTest, MembershipAndIteration) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dSpaceID other = dHashSpaceCreate(nullptr);
    std::vector<dGeomID> g;
    for (int i = 0; i < 5; ++i) g.push_back(box(space, i, 0, 0, 0.1));
    dSpaceClean(space);
    EXPECT_EQ(dSpaceGetNumGeoms(space), 5);
    EXPECT_EQ(dSpaceQuery(space, g[2]), 1);
    EXPECT_EQ(dSpaceQuery(other, g[2]), 0);
    // Newest first; iterating forward visits each member once.
    std::vector<dGeomID> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(dSpaceGetGeom(space, i));
    EXPECT_EQ(seen, std::vector<dGeomID>(g.rbegin(), g.rend()));
    // A moved member goes to the front; iteration stays complete.
    EXPECT_EQ(dSpaceGetGeom(space, 0), g[4]);
    EXPECT_EQ(dSpaceGetGeom(space, 1), g[3]);
    dGeomSetPosition(g[0], 9, 9, 9);
    seen.clear();
    for (int i = 0; i < 5; ++i) seen.push_back(dSpaceGetGeom(space, i));
    EXPECT_EQ(seen[0], g[0]);
    EXPECT_EQ(std::set<dGeomID>(seen.begin(), seen.end()), std::set<dGeomID>(g.begin(), g.end()));

    dSpaceRemove(space, g[1]);
    EXPECT_EQ(dSpaceGetNumGeoms(space), 4);
    EXPECT_EQ(dSpaceQuery(space, g[1]), 0);
    dSpaceAdd(other, g[1]);
    EXPECT_EQ(dGeomGetSpace(g[1]), other);

    // The box of a space is the union of its members' boxes.
    dReal b[6];
    dGeomGetAABB(asGeom(space), b);
    const dReal want[6] = {1.9, 9.1, -0.1, 9.1, -0.1, 9.1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(b[k], want[k], 1e-12) << k;
    dSpaceID empty = dSimpleSpaceCreate(nullptr);
    dGeomGetAABB(asGeom(empty), b);
    for (dReal v : b) EXPECT_EQ(v, 0);

    EXPECT_EQ(dSpaceGetClass(space), dSimpleSpaceClass);
    EXPECT_EQ(dSpaceGetClass(other), dHashSpaceClass);
    EXPECT_EQ(dGeomIsSpace(asGeom(other)), 1);
    EXPECT_EQ(dGeomIsSpace(g[0]), 0);
    dSpaceSetSublevel(space, 3);
    EXPECT_EQ(dSpaceGetSublevel(space), 3);
    dSpaceSetManualCleanup(space, 0);
    EXPECT_EQ(dSpaceGetManualCleanup(space), 1);
    int lo = 0, hi = 0;
    dHashSpaceGetLevels(other, &lo, &hi);
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, 10);
    dHashSpaceSetLevels(other, 2, 2);
    dHashSpaceGetLevels(other, nullptr, &hi);
    EXPECT_EQ(hi, 2);

    dSpaceDestroy(space);
    dSpaceDestroy(other);
    dSpaceDestroy(empty);
}

// Levels the wrong way round are misuse, reported before anything changes,
// so the space keeps its levels; any other pair, however wide, is taken as it
// is, without a message.
TEST_F(SpaceTest, HashLevelsTheWrongWayRoundAreRefused) {
    dSpaceID hash = dHashSpaceCreate(nullptr);
    zt::CatchReports reports;
    struct Case {
        int lo, hi;
        bool refused;
    } cases[] = {{2, 6, false},
                 {5, 4, true},
                 {-40, 40, false},
                 {0, 0, false},
                 {1, -1, true},
                 {-2147483647 - 1, 2147483647, false},
                 {2147483647, -2147483647 - 1, true}};
    int lo = -3, hi = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ", " << c.hi);
        zt::messages().clear();
        if (c.refused) {
            EXPECT_FATAL(dHashSpaceSetLevels(hash, c.lo, c.hi), d_ERR_UASSERT,
                         "must have minlevel <= maxlevel in dHashSpaceSetLevels()");
        } else {
            dHashSpaceSetLevels(hash, c.lo, c.hi);
            lo = c.lo, hi = c.hi;
        }
        int gotLo = 0, gotHi = 0;
        dHashSpaceGetLevels(hash, &gotLo, &gotHi);
        EXPECT_EQ(gotLo, lo);
        EXPECT_EQ(gotHi, hi);
        EXPECT_TRUE(zt::messages().empty());
    }
    dSpaceDestroy(hash);
}

TEST_F(SpaceTest, ArgumentChecks) {
    dSpaceID simple = dSimpleSpaceCreate(nullptr);
    dSpaceID hash = dHashSpaceCreate(nullptr);
    dGeomID g = box(simple, 0, 0, 0, 1);
    dGeomID loose = box(nullptr, 0, 0, 0, 1);
    dSpaceID notSpace = reinterpret_cast<dSpaceID>(loose);

    EXPECT_BAD_ARGS(dSpaceGetNumGeoms(nullptr), "dSpaceGetNumGeoms");
    EXPECT_FATAL(dSpaceAdd(notSpace, g), d_ERR_UASSERT, "argument not a space in dSpaceAdd()");
    EXPECT_FATAL(dHashSpaceSetLevels(hash, 5, 4), d_ERR_UASSERT,
                 "must have minlevel <= maxlevel in dHashSpaceSetLevels()");
    EXPECT_FATAL(dHashSpaceSetLevels(simple, 1, 4), d_ERR_UASSERT,
                 "argument must be a hash space in dHashSpaceSetLevels()");
    EXPECT_FATAL(dHashSpaceGetLevels(simple, nullptr, nullptr), d_ERR_UASSERT,
                 "argument must be a hash space in dHashSpaceGetLevels()");
    EXPECT_FATAL(dSpaceAdd(hash, g), d_ERR_UASSERT, "geom is already in a space in add()");
    EXPECT_BAD_ARGS(dSpaceAdd(hash, nullptr), "add");
    EXPECT_FATAL(dSpaceRemove(hash, g), d_ERR_UASSERT, "object is not in this space in remove()");
    EXPECT_FATAL(dSpaceGetGeom(simple, 1), d_ERR_UASSERT, "index out of range in getGeom()");
    EXPECT_FATAL(dSpaceGetGeom(simple, -1), d_ERR_UASSERT, "index out of range in getGeom()");
    EXPECT_BAD_ARGS(dSpaceQuery(simple, nullptr), "query");
    EXPECT_BAD_ARGS(dSpaceCollide(simple, nullptr, nullptr), "dSpaceCollide");
    EXPECT_BAD_ARGS(dSpaceCollide2(g, nullptr, nullptr, &record), "dSpaceCollide2");
    EXPECT_BAD_ARGS(dSpaceCollide2(g, loose, nullptr, nullptr), "dSpaceCollide2");

    dGeomDestroy(loose);
    dSpaceDestroy(simple);
    dSpaceDestroy(hash);
}

namespace {
// Allocation hooks that track the bytes outstanding and their peak.
long long outstanding = 0, peak = 0;
void* countingAlloc(size_t n) {
    outstanding += (long long)n;
    peak = std::max(peak, outstanding);
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t o, size_t n) {
    outstanding += (long long)n - (long long)o;
    peak = std::max(peak, outstanding);
    return std::realloc(p, n);
}
void countingFree(void* p, size_t n) {
    outstanding -= (long long)n;
    std::free(p);
}
void countPair(void* data, dGeomID, dGeomID) { ++*static_cast<long long*>(data); }
} // namespace

// The hash pass must not need memory that grows with the square of the
// number of members (a bit per pair would be 1.2 GB here).
TEST_F(SpaceTest, HashPassMemoryGrowsLinearly) {
    const int n = 100000;
    dSpaceID space = dHashSpaceCreate(nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(0, 100), half(0.1, 1.0);
    for (int i = 0; i < n; ++i) box(space, pos(rng), pos(rng), pos(rng), half(rng));
    dSpaceClean(space);

    dSetAllocHandler(&countingAlloc);
    dSetReallocHandler(&countingRealloc);
    dSetFreeHandler(&countingFree);
    outstanding = peak = 0;
    long long pairs = 0;
    dSpaceCollide(space, &pairs, &countPair);
    const long long firstPeak = peak;
    outstanding = peak = 0;
    pairs = 0;
    dSpaceCollide(space, &pairs, &countPair);
    const long long steadyPeak = peak;
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);

    EXPECT_GT(pairs, n / 2);
    EXPECT_LT(firstPeak, 100ll << 20);
    EXPECT_EQ(steadyPeak, 0) << "a repeated pass allocates again";
    dSpaceDestroy(space);
}
