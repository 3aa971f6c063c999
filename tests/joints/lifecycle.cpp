// The life of joints: creation, attachment through the adjacency lists
// (one-body joints included), enabling, feedback, groups, destruction, and
// the connectivity queries against a model of the graph kept here.
#include <gtest/gtest.h>

#include "dynamics/world.h"
#include "fixtures/alloc_ledger.h"
#include "fixtures/reports.h"
#include "joints/base.h"
#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>
#include <zarvo/contact.h>
#include <zarvo/joint_types.h>

namespace {

// Every test gets a world of its own, made with the fixture and destroyed with it, so bodies and
// ungrouped joints may be left behind. Groups are not covered: a test that creates one destroys it
// itself.
struct JointLife : ::testing::Test {
    dWorldID w = dWorldCreate();
    ~JointLife() override {
        // A test that destroys w early has to null it, or the world would be destroyed twice.
        if (w) dWorldDestroy(w);
    }
};

// The joints whose nodes are in b's list, in list order.
std::vector<dJointID> listOf(dBodyID b) {
    // Collects the list by index through the public calls, so that both the members and their
    // order can be compared in one assertion. A body without joints gives an empty vector.
    std::vector<dJointID> v;
    for (int i = 0, n = dBodyGetNumJoints(b); i < n; ++i)
        v.push_back(dBodyGetJoint(b, i));
    return v;
}

// Makes a contact joint from a contact that is zero except for its unit normal along z, enough for
// tests that never step the world. With a null g the joint is ungrouped and dJointDestroy can
// remove it.
dJointID makeContact(dWorldID w, dJointGroupID g) {
    dContact c{};
    c.geom.normal[2] = 1;
    return dJointCreateContact(w, g, &c);
}

} // namespace

TEST_F(JointLife, NewJointIsDetachedEnabledAndListed) {
    dJointID a = dJointCreateNull(w, nullptr);
    dJointID b = dJointCreateNull(w, nullptr);
    EXPECT_EQ(w->nj, 2);
    EXPECT_EQ(w->firstjoint, b); // newest first
    EXPECT_EQ(dJointGetType(a), dJointTypeNull);
    EXPECT_EQ(dJointIsEnabled(a), 1);
    EXPECT_EQ(dJointGetNumBodies(a), 0);
    EXPECT_EQ(dJointGetBody(a, 0), nullptr);
    EXPECT_EQ(dJointGetBody(a, 1), nullptr);
    EXPECT_EQ(dJointGetFeedback(a), nullptr);
    EXPECT_EQ(dJointGetData(a), nullptr);
    // The whole flag word is compared, so a new joint may carry no bit at all, the reverse flag
    // included.
    EXPECT_EQ(a->flags, 0u);
    for (dReal l : a->lambda)
        EXPECT_EQ(l, 0);
    // Both nodes name their joint from creation on, before any attachment, so a walk along a
    // body's list can get from a node to its joint.
    EXPECT_EQ(a->node[0].joint, a);
    EXPECT_EQ(a->node[1].joint, a);

    dJointFeedback fb;
    int token;
    dJointSetFeedback(a, &fb);
    dJointSetData(a, &token);
    EXPECT_EQ(dJointGetFeedback(a), &fb);
    EXPECT_EQ(dJointGetData(a), &token);

    dJointDisable(a);
    EXPECT_EQ(dJointIsEnabled(a), 0);
    // Equality rather than a bit test: disabling must set this bit and leave the others clear.
    EXPECT_EQ(a->flags, unsigned(dJOINT_DISABLED));
    dJointEnable(a);
    EXPECT_EQ(dJointIsEnabled(a), 1);

    // The null joint adds no rows.
    dxJoint::Info1 info{-1, -1};
    // Both counts start at -1, so the zeros below can only come from the call itself.
    a->getInfo1(&info);
    EXPECT_EQ(info.m, 0);
    EXPECT_EQ(info.nub, 0);
    dxJoint::Info2 info2{};
    // A joint that reports no rows must not be asked to fill them, and the null joint treats such
    // a call as a fatal error.
    EXPECT_FATAL(a->getInfo2(&info2), d_ERR_UNKNOWN, "this should never get called");
}

TEST_F(JointLife, AttachLinksBothBodiesLists) {
    dBodyID b1 = dBodyCreate(w);
    dBodyID b2 = dBodyCreate(w);
    dJointID j = dJointCreateNull(w, nullptr);
    dJointAttach(j, b1, b2);
    EXPECT_EQ(dJointGetNumBodies(j), 2);
    EXPECT_EQ(dJointGetBody(j, 0), b1);
    EXPECT_EQ(dJointGetBody(j, 1), b2);
    // An index other than 0 or 1 yields null and is not an error.
    EXPECT_EQ(dJointGetBody(j, 2), nullptr);
    EXPECT_EQ(dJointGetBody(j, -1), nullptr);
    // node[1] sits in body 1's list and names body 2, and vice versa.
    EXPECT_EQ(b1->firstjoint, &j->node[1]);
    // Because the node in one body's list names the other body, a walk over the list reaches the
    // neighbours directly.
    EXPECT_EQ(j->node[1].body, b2);
    EXPECT_EQ(b2->firstjoint, &j->node[0]);
    EXPECT_EQ(j->node[0].body, b1);
    EXPECT_EQ(dConnectingJoint(b1, b2), j);
    EXPECT_EQ(dConnectingJoint(b2, b1), j);

    // Re-attaching moves the joint: nothing is left in the old lists.
    dBodyID b3 = dBodyCreate(w);
    // b1 changes sides here, from first body to second, so its list must now hold the joint's
    // other node. No detaching call is needed in between.
    dJointAttach(j, b3, b1);
    EXPECT_EQ(dBodyGetNumJoints(b2), 0);
    EXPECT_EQ(listOf(b1), std::vector<dJointID>{j});
    EXPECT_EQ(listOf(b3), std::vector<dJointID>{j});
    EXPECT_EQ(dAreConnected(b1, b2), 0);

    // (null, null) detaches.
    dJointAttach(j, nullptr, nullptr);
    EXPECT_EQ(dJointGetNumBodies(j), 0);
    EXPECT_EQ(dBodyGetNumJoints(b1), 0);
    EXPECT_EQ(dBodyGetNumJoints(b3), 0);
    // A null first body is enough to set the reverse flag, even when the second is null too. A
    // detached joint can therefore differ in its flags from a new one, which has none.
    EXPECT_EQ(j->flags & dJOINT_REVERSE, unsigned(dJOINT_REVERSE));
}

TEST_F(JointLife, JointToStaticEnvironmentEitherWay) {
    dBodyID b = dBodyCreate(w);
    dJointID rev = dJointCreateNull(w, nullptr);
    dJointAttach(rev, nullptr, b);
    // The caller sees the order it gave; inside, the body comes first.
    EXPECT_EQ(dJointGetBody(rev, 0), nullptr);
    EXPECT_EQ(dJointGetBody(rev, 1), b);
    EXPECT_EQ(dJointGetNumBodies(rev), 1);
    EXPECT_TRUE(rev->flags & dJOINT_REVERSE);
    // The swap puts the only body at index 0, and the flag checked above lets dJointGetBody undo
    // it for the caller.
    EXPECT_EQ(rev->node[0].body, b);
    EXPECT_EQ(rev->node[1].body, nullptr);
    EXPECT_EQ(dConnectingJoint(b, nullptr), rev);
    EXPECT_EQ(dConnectingJoint(nullptr, b), rev);

    dJointID fwd = dJointCreateNull(w, nullptr);
    dJointAttach(fwd, b, nullptr);
    EXPECT_FALSE(fwd->flags & dJOINT_REVERSE);
    EXPECT_EQ(dJointGetBody(fwd, 0), b);
    EXPECT_EQ(dJointGetBody(fwd, 1), nullptr);
    dJointID list[2];
    // Null stands for the static environment and may be given on either side. The assertion stops
    // the test on a wrong count, before entries that were never written are read.
    ASSERT_EQ(dConnectingJointList(nullptr, b, list), 2);
    // fwd was attached after rev, and the newest attachment comes first.
    EXPECT_EQ(list[0], fwd);
    EXPECT_EQ(list[1], rev);

    // Attaching normally clears the flag again.
    dBodyID c = dBodyCreate(w);
    // rev is still attached to b and the environment; the new call replaces that attachment and
    // the caller's order is stored without a swap.
    dJointAttach(rev, c, b);
    EXPECT_FALSE(rev->flags & dJOINT_REVERSE);
    EXPECT_EQ(dJointGetBody(rev, 0), c);
}

TEST_F(JointLife, AttachmentErrors) {
    dBodyID b = dBodyCreate(w);
    dJointID j = dJointCreateNull(w, nullptr);
    EXPECT_FATAL(dJointAttach(nullptr, b, nullptr), d_ERR_UASSERT,
                 "bad joint argument in dJointAttach()");
    EXPECT_FATAL(dJointAttach(j, b, b), d_ERR_UASSERT, "can't have body1==body2 in dJointAttach()");

    // A second world is needed only to own a body that does not belong with j.
    dWorldID other = dWorldCreate();
    dBodyID foreign = dBodyCreate(other);
    EXPECT_FATAL(dJointAttach(j, b, foreign), d_ERR_UASSERT,
                 "joint and bodies must be in same world in dJointAttach()");
    EXPECT_FATAL(dJointAttach(j, foreign, nullptr), d_ERR_UASSERT,
                 "joint and bodies must be in same world in dJointAttach()");
    // The fixture destroys w alone, so this world has to go here. Both attachments to its body
    // were refused, so j holds no link into it.
    dWorldDestroy(other);

    // A two-body-only joint refuses one body on either side, not zero.
    j->flags |= dJOINT_TWOBODIES;
    EXPECT_FATAL(dJointAttach(j, b, nullptr), d_ERR_UASSERT,
                 "joint can not be attached to just one body in dJointAttach()");
    EXPECT_FATAL(dJointAttach(j, nullptr, b), d_ERR_UASSERT,
                 "joint can not be attached to just one body in dJointAttach()");
    // Zero bodies is accepted even with the flag set, since this is how such a joint is detached.
    dJointAttach(j, nullptr, nullptr);
    // The refused calls above leave the joint usable: a proper pair still attaches.
    dJointAttach(j, b, dBodyCreate(w));
    EXPECT_EQ(dJointGetNumBodies(j), 2);
    EXPECT_FATAL(dJointGetNumBodies(nullptr), d_ERR_UASSERT,
                 "bad joint argument in dJointGetNumBodies()");
}

TEST_F(JointLife, NullArgumentsAreRefused) {
    dBodyID b = dBodyCreate(w);
    dJointID list[1];
    EXPECT_BAD_ARGS(dJointCreateNull(nullptr, nullptr), "dJointCreateNull");
    EXPECT_BAD_ARGS(dJointDestroy(nullptr), "dJointDestroy");
    EXPECT_BAD_ARGS(dJointEnable(nullptr), "dJointEnable");
    EXPECT_BAD_ARGS(dJointIsEnabled(nullptr), "dJointIsEnabled");
    EXPECT_BAD_ARGS(dJointGetType(nullptr), "dJointGetType");
    EXPECT_BAD_ARGS(dJointGetBody(nullptr, 0), "dJointGetBody");
    EXPECT_BAD_ARGS(dJointSetFeedback(nullptr, nullptr), "dJointSetFeedback");
    EXPECT_BAD_ARGS(dJointGetData(nullptr), "dJointGetData");
    EXPECT_BAD_ARGS(dJointGroupEmpty(nullptr), "dJointGroupEmpty");
    EXPECT_BAD_ARGS(dJointGroupDestroy(nullptr), "dJointGroupDestroy");
    // The two yes-or-no queries need two real bodies and refuse a null on either side.
    EXPECT_BAD_ARGS(dAreConnected(b, nullptr), "dAreConnected");
    EXPECT_BAD_ARGS(dAreConnectedExcluding(nullptr, b, 0), "dAreConnectedExcluding");
    // Here one null would mean the static environment, so only a pair of nulls is refused.
    EXPECT_BAD_ARGS(dConnectingJoint(nullptr, nullptr), "dConnectingJoint");
    EXPECT_BAD_ARGS(dConnectingJointList(nullptr, nullptr, list), "dConnectingJointList");
}

TEST_F(JointLife, DestroyingABodyDetachesItsJoints) {
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dBodyID c = dBodyCreate(w);
    dJointID ab = dJointCreateHinge(w, nullptr);
    dJointID bc = dJointCreateNull(w, nullptr);
    dJointID ca = dJointCreateNull(w, nullptr);
    dJointID bOnly = dJointCreateNull(w, nullptr);
    dJointAttach(ab, a, b);
    dJointAttach(bc, b, c);
    dJointAttach(ca, c, a);
    // With b given second, this joint is stored reversed, so destroying b must also cope with a
    // body that was swapped to the front.
    dJointAttach(bOnly, nullptr, b);

    dBodyDestroy(b);
    EXPECT_EQ(w->nb, 2);
    EXPECT_EQ(w->nj, 4); // the joints stay in the world
    // These three joints touched b. Each must lose both ends, not just the one at b, and its nodes
    // must no longer point into any list.
    for (dJointID j : {ab, bc, bOnly}) {
        EXPECT_EQ(dJointGetNumBodies(j), 0);
        EXPECT_EQ(j->node[0].next, nullptr);
        EXPECT_EQ(j->node[1].next, nullptr);
    }
    // The survivors' lists hold only the joint between them.
    EXPECT_EQ(listOf(a), std::vector<dJointID>{ca});
    EXPECT_EQ(listOf(c), std::vector<dJointID>{ca});
    dJointAttach(ab, a, c); // detached joints can be used again
    EXPECT_EQ(dBodyGetNumJoints(a), 2);
}

TEST_F(JointLife, GroupedJointsLiveUntilTheGroupIsEmptied) {
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dJointGroupID g = dJointGroupCreate(1234);
    dJointID ungrouped = dJointCreateNull(w, nullptr);
    std::vector<dJointID> grouped;
    // Even turns make contacts and odd ones null joints, so the group holds records of two types:
    // three contacts and two null joints.
    for (int i = 0; i < 5; ++i)
        grouped.push_back(i % 2 ? dJointCreateNull(w, g) : makeContact(w, g));
    for (dJointID j : grouped) {
        EXPECT_TRUE(j->flags & dJOINT_INGROUP);
        dJointAttach(j, a, b);
    }
    // Attached last and with the bodies exchanged, this joint heads both lists, in front of the
    // five grouped ones. Emptying the group must leave it in place.
    dJointAttach(ungrouped, b, a);
    EXPECT_EQ(w->nj, 6);

    // Destroying a grouped joint does nothing at all.
    dJointDestroy(grouped[2]);
    EXPECT_EQ(w->nj, 6);
    EXPECT_EQ(dJointGetNumBodies(grouped[2]), 2);
    EXPECT_EQ(dBodyGetNumJoints(a), 6);

    // Emptying unlinks the joints from their bodies and from the world before their memory is
    // reused, so no list may still lead to them.
    dJointGroupEmpty(g);
    EXPECT_EQ(w->nj, 1);
    EXPECT_EQ(w->firstjoint, ungrouped);
    EXPECT_EQ(listOf(a), std::vector<dJointID>{ungrouped});
    EXPECT_EQ(listOf(b), std::vector<dJointID>{ungrouped});
    dJointGroupEmpty(g); // a second empty finds nothing
    EXPECT_EQ(w->nj, 1);

    // The group serves again.
    dJointID again = dJointCreateNull(w, g);
    dJointAttach(again, a, nullptr);
    EXPECT_EQ(w->nj, 2);
    // Destroying a group that still holds a joint empties it first: the world's count falls from 2
    // to 1 and a keeps only the ungrouped joint.
    dJointGroupDestroy(g);
    EXPECT_EQ(w->nj, 1);
    EXPECT_EQ(dBodyGetNumJoints(a), 1);
}

TEST_F(JointLife, RefillingAGroupAllocatesNothing) {
    dBodyID a = dBodyCreate(w);
    dBodyID b = dBodyCreate(w);
    dJointGroupID g = dJointGroupCreate(0);
    // Enough contacts to need several arena blocks.
    auto frame = [&] {
        // Every third contact, from i = 0 on, goes to the static environment, so 100 of the 300
        // have one body and 200 have two.
        for (int i = 0; i < 300; ++i)
            dJointAttach(makeContact(w, g), a, i % 3 ? b : nullptr);
        dJointGroupEmpty(g);
    };
    // The first frame runs before the ledger is hooked in, so that the group can get its memory.
    // The two counted frames are of the same size and must live on those blocks alone.
    frame();
    zt::AllocLedger ledger;
    {
        // The hooks last only for this inner scope, so the checks after it and the group's
        // destruction are not counted.
        zt::LedgerScope hooks(ledger);
        frame();
        frame();
    }
    EXPECT_EQ(ledger.allocs, 0);
    EXPECT_EQ(ledger.frees, 0);
    EXPECT_EQ(w->nj, 0);
    EXPECT_EQ(dBodyGetNumJoints(a), 0);
    dJointGroupDestroy(g);
}

// Uses no fixture, because the world has to be destroyed in the middle of the test and its own
// allocations must fall under the ledger too.
TEST(JointLifeOwnership, GroupOutlivesItsWorld) {
    zt::AllocLedger ledger;
    zt::CatchReports reports;
    {
        zt::LedgerScope hooks(ledger);
        dWorldID w = dWorldCreate();
        dBodyID a = dBodyCreate(w);
        dJointGroupID g = dJointGroupCreate(0);
        for (int i = 0; i < 3; ++i)
            dJointAttach(makeContact(w, g), a, nullptr);
        dJointID loose = dJointCreateBall(w, nullptr);
        dJointAttach(loose, a, nullptr);

        dWorldDestroy(w);
        // One message for each of the three grouped joints still in the world. The loose ball
        // joint goes with the world and adds none.
        EXPECT_EQ(zt::messages().size(), 3u);

        // The deactivated joints are skipped; the group works on.
        dJointGroupEmpty(g);
        dWorldID w2 = dWorldCreate();
        dJointID fresh = dJointCreateNull(w2, g);
        // The new world counts just the fresh joint: the three dead ones must not come back with
        // the group.
        EXPECT_EQ(w2->nj, 1);
        dJointGroupDestroy(g);
        EXPECT_EQ(w2->nj, 0);
        EXPECT_EQ(w2->firstjoint, nullptr);
        (void)fresh;
        dWorldDestroy(w2);
    }
    // Everything was created and destroyed inside the hooked scope, so any block still live was
    // lost by a world, a body, a joint or the group.
    EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks never returned";
    EXPECT_EQ(ledger.mismatches, 0);
}

TEST(JointLifeOwnership, EveryBlockComesBackWithItsSize) {
    zt::AllocLedger ledger;
    {
        zt::LedgerScope hooks(ledger);
        dWorldID w = dWorldCreate();
        dBodyID a = dBodyCreate(w);
        dBodyID b = dBodyCreate(w);
        // Records of different sizes, released one by one and in bulk.
        dJointID joints[] = {dJointCreateNull(w, nullptr),  dJointCreateBall(w, nullptr),
                             dJointCreateHinge(w, nullptr), dJointCreateSlider(w, nullptr),
                             dJointCreateFixed(w, nullptr), makeContact(w, nullptr)};
        for (dJointID j : joints)
            dJointAttach(j, a, b);
        // The ball and the contact are released singly while attached. The other four joints and b
        // are left for the world's destruction, after a has gone and detached them.
        dJointDestroy(joints[1]);
        dJointDestroy(joints[5]);
        dBodyDestroy(a);
        dWorldDestroy(w);
    }
    EXPECT_GT(ledger.allocs, 0);
    EXPECT_EQ(ledger.allocs, ledger.frees);
    EXPECT_TRUE(ledger.live.empty());
    EXPECT_EQ(ledger.mismatches, 0);
}

TEST_F(JointLife, ConnectivityMatchesAModelOfTheGraph) {
    // Random attach, re-attach, disable and destroy operations on a small
    // graph; after each, every query is compared with a model: the set of
    // attached joints with their bodies in the caller's order and the time
    // of their attachment.
    constexpr int kBodies = 6;
    std::vector<dBodyID> bodies;
    for (int i = 0; i < kBodies; ++i)
        bodies.push_back(dBodyCreate(w));
    // b1 and b2 keep the caller's order, nulls included. The stamp orders attachments in time,
    // which is what decides the order of a body's list.
    struct Edge {
        dBodyID b1, b2;
        long stamp;
    };
    // Holds only joints with at least one body; a joint missing from it is expected to be
    // detached.
    std::map<dJointID, Edge> model;
    std::vector<dJointID> joints;
    long clock = 0;
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    // Takes the remainder directly because the standard fixes this generator's output but not that
    // of its distributions. n must not be 0.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto bodyOrNull = [&]() -> dBodyID { return pick(5) == 0 ? nullptr : bodies[pick(kBodies)]; };

    for (int step = 0; step < 400; ++step) {
        const int op = pick(10);
        // Of the ten values, 0 to 3 create, 4 to 7 attach, 8 toggles and 9 destroys. With no
        // joints the step creates one whatever op is, which keeps pick(0) from being reached
        // below.
        if (op < 4 || joints.empty()) {
            dJointID j = pick(2) ? dJointCreateNull(w, nullptr) : makeContact(w, nullptr);
            joints.push_back(j);
        } else if (op < 8) {
            dJointID j = joints[pick(int(joints.size()))];
            dBodyID b1 = bodyOrNull(), b2 = bodyOrNull();
            // The same body on both sides would be a fatal error, so the second becomes the static
            // environment.
            if (b1 && b1 == b2) b2 = nullptr;
            dJointAttach(j, b1, b2);
            model.erase(j);
            // A re-attachment gets a new stamp even if the bodies are unchanged, since it moves
            // the joint to the front of its lists. Two nulls leave the joint out of the model.
            if (b1 || b2) model[j] = {b1, b2, clock++};
        } else if (op == 8) {
            dJointID j = joints[pick(int(joints.size()))];
            // The model does not record this state: disabling a joint must not change the answer
            // of any query below.
            if (dJointIsEnabled(j))
                dJointDisable(j);
            else
                dJointEnable(j);
        } else {
            const int k = pick(int(joints.size()));
            dJointDestroy(joints[k]);
            model.erase(joints[k]);
            joints.erase(joints.begin() + k);
        }

        for (dJointID j : joints) {
            auto it = model.find(j);
            const dBodyID want0 = it == model.end() ? nullptr : it->second.b1;
            const dBodyID want1 = it == model.end() ? nullptr : it->second.b2;
            ASSERT_EQ(dJointGetBody(j, 0), want0);
            ASSERT_EQ(dJointGetBody(j, 1), want1);
            ASSERT_EQ(dJointGetNumBodies(j), int(want0 != nullptr) + int(want1 != nullptr));
        }

        std::vector<dBodyID> ends = bodies;
        ends.push_back(nullptr);
        for (dBodyID x : bodies) {
            // Joints touching x, newest attachment first.
            std::vector<std::pair<long, dJointID>> touching;
            for (auto& [j, e] : model)
                if (e.b1 == x || e.b2 == x) touching.push_back({e.stamp, j});
            // Sorting through reverse iterators gives descending stamps. Stamps are unique, so the
            // pointers never decide the order.
            std::sort(touching.rbegin(), touching.rend());
            std::vector<dJointID> wantList;
            for (auto& t : touching)
                wantList.push_back(t.second);
            ASSERT_EQ(listOf(x), wantList);

            for (dBodyID y : ends) {
                std::vector<dJointID> want;
                bool nonContact = false;
                for (auto& t : touching) {
                    const Edge& e = model[t.second];
                    // The end opposite x, or null for the static environment. It is never x
                    // itself, so for y == x the model expects no connection.
                    const dBodyID other = e.b1 == x ? e.b2 : e.b1;
                    if (other == y) {
                        want.push_back(t.second);
                        if (dJointGetType(t.second) != dJointTypeContact) nonContact = true;
                    }
                }
                // The call is given no size, so the array must hold all joints between one pair.
                // More steps or fewer bodies would mean looking at this size again.
                dJointID got[64];
                const int n = dConnectingJointList(x, y, got);
                ASSERT_EQ(std::vector<dJointID>(got, got + n), want);
                ASSERT_EQ(dConnectingJoint(x, y), want.empty() ? nullptr : want[0]);
                // The yes-or-no queries refuse a null body, so the environment is checked through
                // dConnectingJoint only, in both argument orders.
                if (y) {
                    ASSERT_EQ(dAreConnected(x, y), int(!want.empty()));
                    ASSERT_EQ(dAreConnected(y, x), int(!want.empty())); // symmetric
                    ASSERT_EQ(dAreConnectedExcluding(x, y, dJointTypeContact), int(nonContact));
                } else {
                    ASSERT_EQ(dConnectingJoint(nullptr, x), dConnectingJoint(x, nullptr));
                }
            }
        }
    }
    EXPECT_EQ(w->nj, int(joints.size()));
}
