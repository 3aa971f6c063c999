// Geoms: the dispatcher and its reversed-pair rule, user classes, geoms on
// bodies with offsets (checked against explicit matrix arithmetic), and the
// common accessors and their checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "fixtures/alloc_ledger.h"
#include "fixtures/reports.h"
#include "fixtures/user_box.h"

namespace {

dGeomID asGeom(dSpaceID s) { return reinterpret_cast<dGeomID>(s); }

// A contact embedded in a larger record, as hosts do with their own structs.
struct Slot {
    dContactGeom c;
    double guard[3];
};

// Records each call; writes `per_call` contacts with recognisable values.
struct ColliderLog {
    std::vector<std::pair<dGeomID, dGeomID>> calls;
    std::vector<int> room;
    int per_call = 2;
};
ColliderLog log_;

int writeContacts(dGeomID o1, dGeomID o2, int flags, dContactGeom* contact, int skip) {
    log_.calls.push_back({o1, o2});
    log_.room.push_back(flags & 0xffff);
    int n = std::min(log_.per_call, flags & 0xffff);
    for (int i = 0; i < n; ++i) {
        dContactGeom* c = reinterpret_cast<dContactGeom*>(reinterpret_cast<char*>(contact) + i * skip);
        c->pos[0] = 10 + i;
        c->pos[1] = 20;
        c->pos[2] = 30;
        c->normal[0] = 0.6;
        c->normal[1] = 0;
        c->normal[2] = 0.8;
        c->depth = 0.25 + i;
        c->g1 = o1;
        c->g2 = o2;
        c->side1 = 7;
        c->side2 = 9;
    }
    return n;
}

int lookups = 0;
int classA = -1, classB = -1;
// Class A collides with B; B knows nothing of A.
dColliderFn* collidersOfA(int other) {
    ++lookups;
    return other == classB ? &writeContacts : nullptr;
}
dColliderFn* collidersOfB(int) {
    ++lookups;
    return nullptr;
}

class GeomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        log_ = ColliderLog();
        lookups = 0;
        classA = zt::registerBoxClass(&collidersOfA);
        classB = zt::registerBoxClass(&collidersOfB);
    }
    void TearDown() override {
        for (dGeomID g : made_) dGeomDestroy(g);
        dCloseZARVO();
    }
    // A box in no space, destroyed with the fixture.
    dGeomID make(int cls, dReal x = 0, dReal h = 1) {
        made_.push_back(zt::makeBox(cls, nullptr, x, 0, 0, h, h, h));
        return made_.back();
    }

  private:
    std::vector<dGeomID> made_;
};

void expectNear3(const dReal* a, const dReal* b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}
void expectNearR(const dReal* A, const dReal* B, double tol = 1e-12) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(A[4 * r + c], B[4 * r + c], tol) << r << "," << c;
}

// Plain 3x3 arithmetic on row-major dMatrix3, written out for the oracle.
void matMul(dReal* out, const dReal* A, const dReal* B) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += A[4 * r + k] * B[4 * k + c];
            out[4 * r + c] = s;
        }
}
void matVec(dReal* out, const dReal* A, const dReal* v) {
    for (int r = 0; r < 3; ++r) out[r] = A[4 * r] * v[0] + A[4 * r + 1] * v[1] + A[4 * r + 2] * v[2];
}
void transpose(dReal* out, const dReal* A) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[4 * r + c] = A[4 * c + r];
}

} // namespace

TEST_F(GeomTest, DispatcherArgumentRules) {
    dGeomID a = make(classA), b = make(classB);
    Slot s[4];
    EXPECT_BAD_ARGS(dCollide(nullptr, b, 1, &s[0].c, sizeof(Slot)), "dCollide");
    EXPECT_BAD_ARGS(dCollide(a, nullptr, 1, &s[0].c, sizeof(Slot)), "dCollide");
    EXPECT_BAD_ARGS(dCollide(a, b, 1, nullptr, sizeof(Slot)), "dCollide");
    EXPECT_FATAL(dCollide(a, b, CONTACTS_UNIMPORTANT, &s[0].c, sizeof(Slot)), d_ERR_UASSERT,
                 "no contacts requested in dCollide()");
    EXPECT_EQ(dCollide(a, a, 4, &s[0].c, sizeof(Slot)), 0);
    EXPECT_TRUE(log_.calls.empty());

    dCloseZARVO();
    EXPECT_FATAL(dCollide(a, b, 1, &s[0].c, sizeof(Slot)), d_ERR_UASSERT,
                 "Please call ZARVO initialization (dInitZARVO() or similar) before using the library "
                 "in dCollide()");
    EXPECT_FATAL(dSetColliderOverride(0, 0, &writeContacts), d_ERR_IASSERT,
                 "assertion \"colliders_initialized\" failed in dSetColliderOverride() [collision_kernel.cpp]");
    dInitZARVO();
    EXPECT_BAD_ARGS(dSetColliderOverride(dGeomNumClasses, 0, &writeContacts), "dSetColliderOverride");
    EXPECT_BAD_ARGS(dSetColliderOverride(0, -1, &writeContacts), "dSetColliderOverride");
}

TEST_F(GeomTest, ReversedPairSwapsGeomsAndFlipsNormals) {
    dGeomID a = make(classA), b = make(classB);
    Slot s[4];
    std::memset(s, 0, sizeof(s));
    for (Slot& x : s) x.guard[0] = x.guard[1] = x.guard[2] = 42;

    // Only (A, B) is known: asked as (B, A), the collider still gets (A, B).
    int n = dCollide(b, a, 3, &s[0].c, sizeof(Slot));
    ASSERT_EQ(n, 2);
    ASSERT_EQ(log_.calls.size(), 1u);
    EXPECT_EQ(log_.calls[0].first, a);
    EXPECT_EQ(log_.calls[0].second, b);
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = s[i].c;
        EXPECT_EQ(c.g1, b);
        EXPECT_EQ(c.g2, a);
        EXPECT_EQ(c.side1, 9);
        EXPECT_EQ(c.side2, 7);
        EXPECT_EQ(c.normal[0], -0.6);
        EXPECT_EQ(c.normal[1], 0.0);
        EXPECT_EQ(c.normal[2], -0.8);
        EXPECT_EQ(c.pos[0], 10.0 + i); // position and depth unchanged
        EXPECT_EQ(c.depth, 0.25 + i);
    }
    for (const Slot& x : s)
        for (double g : x.guard) EXPECT_EQ(g, 42); // the stride is respected
    EXPECT_EQ(s[2].c.g1, nullptr);                 // nothing written past n

    // Asked the right way round: no flip. The pair was resolved once.
    const int asked = lookups;
    ASSERT_EQ(dCollide(a, b, 1, &s[0].c, sizeof(Slot)), 1);
    EXPECT_EQ(log_.room.back(), 1);
    EXPECT_EQ(s[0].c.g1, a);
    EXPECT_EQ(s[0].c.normal[0], 0.6);
    EXPECT_EQ(lookups, asked);

    // An unsupported pair is asked once, then answers 0 from the table.
    EXPECT_EQ(dCollide(b, make(classB), 1, &s[0].c, sizeof(Slot)), 0);
    const int afterFirst = lookups;
    EXPECT_EQ(dCollide(b, make(classB), 1, &s[0].c, sizeof(Slot)), 0);
    EXPECT_EQ(lookups, afterFirst);
}

TEST_F(GeomTest, ColliderOverride) {
    dGeomID b1 = make(classB), b2 = make(classB), a = make(classA);
    Slot s[2];
    // For one class with itself the entry is marked reversed: the collider
    // sees the geoms swapped, and the contacts are flipped back.
    dSetColliderOverride(classB, classB, &writeContacts);
    ASSERT_EQ(dCollide(b1, b2, 1, &s[0].c, sizeof(Slot)), 1);
    EXPECT_EQ(log_.calls.back().first, b2);
    EXPECT_EQ(log_.calls.back().second, b1);
    EXPECT_EQ(s[0].c.g1, b1);
    EXPECT_EQ(s[0].c.g2, b2);
    EXPECT_EQ(s[0].c.normal[2], -0.8);

    // A null override removes the pair in both orders.
    dSetColliderOverride(classA, classB, nullptr);
    EXPECT_EQ(dCollide(a, b1, 1, &s[0].c, sizeof(Slot)), 0);
    EXPECT_EQ(dCollide(b1, a, 1, &s[0].c, sizeof(Slot)), 0);
}

TEST_F(GeomTest, CollidingASpaceFillsTheArrayPairAfterPair) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    std::vector<dGeomID> members;
    for (int i = 0; i < 4; ++i) members.push_back(zt::makeBox(classA, space, i * 0.1, 0, 0, 1, 1, 1));
    zt::makeBox(classA, space, 50, 0, 0, 1, 1, 1); // far away: no pair
    dGeomID probe = make(classB);
    Slot s[8];
    std::memset(s, 0, sizeof(s));
    int n = dCollide(asGeom(space), probe, 3, &s[0].c, sizeof(Slot));
    ASSERT_EQ(n, 3);
    ASSERT_EQ(log_.calls.size(), 2u); // the second pair was given the room left
    EXPECT_EQ(log_.room[0], 3);
    EXPECT_EQ(log_.room[1], 1);
    EXPECT_EQ(s[0].c.g1, s[1].c.g1);
    EXPECT_NE(s[1].c.g1, s[2].c.g1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dGeomGetSpace(s[i].c.g1), space);
        EXPECT_EQ(s[i].c.g2, probe);
    }
    EXPECT_EQ(s[3].c.g1, nullptr);

    // The other way round the probe comes first.
    log_ = ColliderLog();
    n = dCollide(probe, asGeom(space), 8, &s[0].c, sizeof(Slot));
    EXPECT_EQ(n, 8); // 4 touching members, 2 contacts each
    for (int i = 0; i < n; ++i) EXPECT_EQ(s[i].c.g1, probe);
    dSpaceDestroy(space);
}

namespace {
int dtorCalls = 0;
dGeomID dtorSaw = nullptr;
void countDtor(dGeomID g) {
    ++dtorCalls;
    dtorSaw = g;
}
} // namespace

TEST_F(GeomTest, UserClasses) {
    dGeomClass good = {16, &zt::noColliders, &zt::boxAABB, nullptr, nullptr};
    dGeomClass bad[] = {good, good, good};
    bad[0].bytes = -1;
    bad[1].collider = nullptr;
    bad[2].aabb = nullptr;
    EXPECT_FATAL(dCreateGeomClass(nullptr), d_ERR_UASSERT, "bad geom class in dCreateGeomClass()");
    for (const dGeomClass& c : bad)
        EXPECT_FATAL(dCreateGeomClass(&c), d_ERR_UASSERT, "bad geom class in dCreateGeomClass()");

    dGeomClass withDtor = good;
    withDtor.bytes = 64;
    withDtor.dtor = &countDtor;
    const int third = dCreateGeomClass(&withDtor);
    EXPECT_EQ(third, dFirstUserClass + 2);
    EXPECT_EQ(dCreateGeomClass(&good), dLastUserClass);
    EXPECT_FATAL(dCreateGeomClass(&good), 0,
                 "too many user classes, you must increase the limit and recompile ZARVO");

    dGeomID g = dCreateGeom(third);
    EXPECT_EQ(dGeomGetClass(g), third);
    const unsigned char* block = static_cast<const unsigned char*>(dGeomGetClassData(g));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_NE(dGeomGetPosition(g), nullptr); // user geoms are placeable
    dGeomDestroy(g);
    EXPECT_EQ(dtorCalls, 1);
    EXPECT_EQ(dtorSaw, g);

    dSpaceID space = dSimpleSpaceCreate(nullptr);
    EXPECT_FATAL(dCreateGeom(dHashSpaceClass), d_ERR_UASSERT, "not a custom class in dCreateGeom()");
    EXPECT_FATAL(dGeomGetClassData(asGeom(space)), d_ERR_UASSERT,
                 "not a custom class in dGeomGetClassData()");
    EXPECT_FATAL(dGeomGetClassData(nullptr), d_ERR_UASSERT, "not a custom class in dGeomGetClassData()");
    dSpaceDestroy(space);

    // Shutdown forgets the classes: numbers are handed out afresh.
    dCloseZARVO();
    dInitZARVO();
    EXPECT_FATAL(dCreateGeom(dFirstUserClass), d_ERR_UASSERT, "not a custom class in dCreateGeom()");
    EXPECT_EQ(zt::registerBoxClass(), dFirstUserClass);
}

TEST_F(GeomTest, ClassRegisteredBeforeInitializationCollides) {
    dCloseZARVO();
    classA = zt::registerBoxClass(&collidersOfA);
    classB = zt::registerBoxClass(&collidersOfB);
    dInitZARVO();
    Slot s[1];
    EXPECT_EQ(dCollide(make(classB), make(classA), 1, &s[0].c, sizeof(Slot)), 1);
}

TEST_F(GeomTest, CommonAccessors) {
    dGeomID g = make(classA);
    EXPECT_EQ(dGeomGetCategoryBits(g), 0xffffffffu);
    EXPECT_EQ(dGeomGetCollideBits(g), 0xffffffffu);
    dGeomSetCategoryBits(g, 0x80000001u);
    dGeomSetCollideBits(g, 6);
    EXPECT_EQ(dGeomGetCategoryBits(g), 0x80000001u);
    EXPECT_EQ(dGeomGetCollideBits(g), 6u);
    int tag;
    dGeomSetData(g, &tag);
    EXPECT_EQ(dGeomGetData(g), &tag);
    EXPECT_EQ(dGeomIsEnabled(g), 1);
    dGeomDisable(g);
    EXPECT_EQ(dGeomIsEnabled(g), 0);
    dGeomEnable(g);
    EXPECT_EQ(dGeomIsEnabled(g), 1);
    EXPECT_EQ(dGeomGetSpace(g), nullptr);
    EXPECT_EQ(dGeomGetBody(g), nullptr);

    // Placement without a body, and the box following it lazily.
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, M_PI / 2);
    dGeomSetRotation(g, R);
    dGeomSetPosition(g, 1, 2, 3);
    zt::boxData(g)->half[0] = 2; // long along the geom's x, which now points along world y
    dGeomMoved(g);
    dReal box[6];
    dGeomGetAABB(g, box);
    const dReal want[6] = {0, 2, 0, 4, 2, 4};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], want[k], 1e-12) << k;
    dMatrix3 Rc;
    std::memset(Rc, 0xff, sizeof(Rc));
    dGeomCopyRotation(g, Rc);
    expectNearR(Rc, R);
    EXPECT_TRUE(std::isnan(Rc[3])); // the spare column is left alone
    dQuaternion q, qr;
    dQFromAxisAndAngle(q, 1, 1, 0, 0.7);
    dGeomSetQuaternion(g, q);
    dGeomGetQuaternion(g, qr);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(qr[i], q[i], 1e-12);

    // Non-placeable geoms (spaces) refuse placement.
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dWorldID w = dWorldCreate();
    dBodyID b = dBodyCreate(w);
    EXPECT_FATAL(dGeomSetPosition(asGeom(space), 0, 0, 0), d_ERR_UASSERT,
                 "geom must be placeable in dGeomSetPosition()");
    EXPECT_FATAL(dGeomGetRotation(asGeom(space)), d_ERR_UASSERT, "geom must be placeable in dGeomGetRotation()");
    EXPECT_FATAL(dGeomSetBody(asGeom(space), b), d_ERR_UASSERT, "geom must be placeable in dGeomSetBody()");
    dGeomSetBody(asGeom(space), nullptr); // allowed: nothing to do
    EXPECT_FATAL(dGeomSetOffsetPosition(g, 1, 0, 0), d_ERR_UASSERT,
                 "geom must be on a body in dGeomSetOffsetPosition()");
    EXPECT_BAD_ARGS(dGeomSetRotation(g, nullptr), "dGeomSetRotation");
    EXPECT_BAD_ARGS(dGeomGetAABB(g, nullptr), "dGeomGetAABB");
    EXPECT_BAD_ARGS(dGeomGetClass(nullptr), "dGeomGetClass");
    EXPECT_BAD_ARGS(dGeomMoved(nullptr), "dGeomMoved");
    dSpaceDestroy(space);
    dWorldDestroy(w);
}

TEST_F(GeomTest, GeomsFollowTheirBodyThroughOffsets) {
    dWorldID w = dWorldCreate();
    dBodyID body = dBodyCreate(w);
    dBodySetPosition(body, 1, -2, 0.5);
    dQuaternion qb;
    dQFromAxisAndAngle(qb, 0.3, -1, 2, 1.1);
    dBodySetQuaternion(body, qb);

    dSpaceID space = dHashSpaceCreate(nullptr);
    dGeomID plain = zt::makeBox(classA, space, 0, 0, 0, 0.5, 0.5, 0.5);
    dGeomID offset = zt::makeBox(classA, space, 0, 0, 0, 0.5, 1, 2);
    dGeomSetBody(plain, body);
    dGeomSetBody(offset, body);
    EXPECT_EQ(dGeomGetBody(offset), body);
    // The body's geoms, newest first, through the geoms' own chain.
    EXPECT_EQ(dBodyGetFirstGeom(body), offset);
    EXPECT_EQ(dGeomGetBodyNext(offset), plain);
    EXPECT_EQ(dGeomGetBodyNext(plain), nullptr);

    const dReal op[3] = {0.4, -0.3, 1.5};
    dMatrix3 Ro;
    dRFromAxisAndAngle(Ro, 1, 1, 1, 0.6);
    dGeomSetOffsetPosition(offset, op[0], op[1], op[2]);
    dGeomSetOffsetRotation(offset, Ro);
    EXPECT_EQ(dGeomIsOffset(offset), 1);
    EXPECT_EQ(dGeomIsOffset(plain), 0);

    // geom position = body pos + R_body * offset; geom rotation = R_body * R_offset.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const dReal* bp = dBodyGetPosition(body);
        const dReal* bR = dBodyGetRotation(body);
        dReal wantPos[3], wantR[12];
        matVec(wantPos, bR, op);
        for (int i = 0; i < 3; ++i) wantPos[i] += bp[i];
        matMul(wantR, bR, Ro);
        expectNear3(dGeomGetPosition(offset), wantPos);
        expectNearR(dGeomGetRotation(offset), wantR);
        expectNear3(dGeomGetPosition(plain), bp);
        expectNearR(dGeomGetRotation(plain), bR);
        // The box follows too (half extents 0.5, 1, 2 along the geom's axes).
        dReal box[6];
        dGeomGetAABB(offset, box);
        const dReal half[3] = {0.5, 1, 2};
        for (int i = 0; i < 3; ++i) {
            double e = 0;
            for (int j = 0; j < 3; ++j) e += std::fabs(wantR[4 * i + j]) * half[j];
            EXPECT_NEAR(box[2 * i], wantPos[i] - e, 1e-12);
            EXPECT_NEAR(box[2 * i + 1], wantPos[i] + e, 1e-12);
        }
    };
    check("attached");
    dBodySetPosition(body, -3, 4, 7);
    check("after the body moved");
    dQFromAxisAndAngle(qb, 1, 0, -1, -2.0);
    dBodySetQuaternion(body, qb);
    check("after the body turned");
    dSpaceCollide(space, nullptr, [](void*, dGeomID, dGeomID) { FAIL() << "geoms of one body paired"; });
    Slot s[1];
    EXPECT_EQ(dCollide(plain, offset, 1, &s[0].c, sizeof(Slot)), 0);

    // Placing an offset geom moves the body, not the offset.
    dGeomSetPosition(offset, 5, 6, 7);
    const dReal at[3] = {5, 6, 7};
    expectNear3(dGeomGetPosition(offset), at);
    check("after dGeomSetPosition");
    dQuaternion qg;
    dQFromAxisAndAngle(qg, 0, 1, 0, 0.9);
    dGeomSetQuaternion(offset, qg);
    dQuaternion got;
    dGeomGetQuaternion(offset, got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], qg[i], 1e-12);
    expectNear3(dGeomGetPosition(offset), at); // turned in place
    check("after dGeomSetQuaternion");
    dMatrix3 Rg;
    dRFromAxisAndAngle(Rg, 1, 0, 0, -0.4);
    dGeomSetRotation(offset, Rg);
    expectNearR(dGeomGetRotation(offset), Rg);
    check("after dGeomSetRotation");

    // World offsets: the geom lands at the given world placement, the body stays.
    dVector3 bodyBefore;
    dBodyCopyPosition(body, bodyBefore);
    dGeomSetOffsetWorldPosition(plain, 9, 8, 7);
    const dReal world[3] = {9, 8, 7};
    expectNear3(dGeomGetPosition(plain), world);
    dMatrix3 Rw;
    dRFromAxisAndAngle(Rw, 0, 0, 1, 2.5);
    dGeomSetOffsetWorldRotation(plain, Rw);
    expectNearR(dGeomGetRotation(plain), Rw);
    expectNear3(dGeomGetPosition(plain), world);
    expectNear3(dBodyGetPosition(body), bodyBefore);
    // Its offset is R_bodyᵀ (world - body pos), R_bodyᵀ R_world.
    dReal Rt[12], d[3], wantOffset[3], wantOffR[12];
    transpose(Rt, dBodyGetRotation(body));
    for (int i = 0; i < 3; ++i) d[i] = world[i] - bodyBefore[i];
    matVec(wantOffset, Rt, d);
    matMul(wantOffR, Rt, Rw);
    expectNear3(dGeomGetOffsetPosition(plain), wantOffset);
    expectNearR(dGeomGetOffsetRotation(plain), wantOffR);
    dQuaternion qw;
    dQFromAxisAndAngle(qw, 1, 2, 3, 0.5);
    dGeomSetOffsetWorldQuaternion(plain, qw);
    dGeomGetQuaternion(plain, got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], qw[i], 1e-12);

    // Clearing the offset puts the geom back on the body's placement.
    dGeomClearOffset(plain);
    EXPECT_EQ(dGeomIsOffset(plain), 0);
    expectNear3(dGeomGetPosition(plain), dBodyGetPosition(body));
    dGeomGetQuaternion(plain, got);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], dBodyGetQuaternion(body)[i]);

    dSpaceDestroy(space);
    dWorldDestroy(w);
}

TEST_F(GeomTest, OffsetReadersWithoutOffset) {
    dGeomID g = make(classA);
    const dReal zero[3] = {0, 0, 0};
    const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    expectNear3(dGeomGetOffsetPosition(g), zero);
    expectNearR(dGeomGetOffsetRotation(g), I);
    dVector3 p = {5, 5, 5, 5};
    dGeomCopyOffsetPosition(g, p);
    expectNear3(p, zero);
    dMatrix3 R;
    std::memset(R, 0, sizeof(R));
    dGeomCopyOffsetRotation(g, R);
    expectNearR(R, I);
    dQuaternion q = {0, 1, 1, 1};
    dGeomGetOffsetQuaternion(g, q);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 0);
    dGeomClearOffset(g); // nothing to clear
}

TEST_F(GeomTest, DetachingAndReattaching) {
    dWorldID w = dWorldCreate();
    dBodyID b1 = dBodyCreate(w), b2 = dBodyCreate(w);
    dBodySetPosition(b1, 1, 2, 3);
    dQuaternion q;
    dQFromAxisAndAngle(q, 0, 1, 0, 0.8);
    dBodySetQuaternion(b1, q);
    dBodySetPosition(b2, -4, 0, 0);

    dGeomID plain = make(classA), offset = make(classA);
    dGeomSetBody(plain, b1);
    dGeomSetBody(offset, b1);
    dGeomSetOffsetPosition(offset, 0, 0, 2);
    dVector3 lastPlain, lastOffset;
    dGeomCopyPosition(plain, lastPlain);
    dGeomCopyPosition(offset, lastOffset);
    dMatrix3 lastR;
    dGeomCopyRotation(offset, lastR);

    // Detached geoms keep the body's last placement.
    dGeomSetBody(plain, nullptr);
    dGeomSetBody(offset, nullptr);
    EXPECT_EQ(dGeomGetBody(plain), nullptr);
    EXPECT_EQ(dGeomIsOffset(offset), 0);
    EXPECT_EQ(dBodyGetFirstGeom(b1), nullptr);
    dBodySetPosition(b1, 100, 100, 100); // no longer followed
    expectNear3(dGeomGetPosition(plain), lastPlain);
    expectNear3(dGeomGetPosition(offset), lastOffset);
    expectNearR(dGeomGetRotation(offset), lastR);

    // Moving to another body drops the offset.
    dGeomSetBody(offset, b1);
    dGeomSetOffsetPosition(offset, 0, 0, 2);
    dGeomSetBody(offset, b2);
    EXPECT_EQ(dGeomIsOffset(offset), 0);
    expectNear3(dGeomGetPosition(offset), dBodyGetPosition(b2));
    EXPECT_EQ(dBodyGetFirstGeom(b1), nullptr);
    EXPECT_EQ(dBodyGetFirstGeom(b2), offset);

    // A destroyed body leaves its geoms detached where it was.
    dGeomSetBody(plain, b2);
    dBodyDestroy(b2);
    EXPECT_EQ(dGeomGetBody(plain), nullptr);
    EXPECT_EQ(dGeomGetBody(offset), nullptr);
    const dReal at[3] = {-4, 0, 0};
    expectNear3(dGeomGetPosition(plain), at);

    dWorldDestroy(w);
}

TEST_F(GeomTest, MovedGeomsMarkTheirSpacesDirty) {
    // An outer space's box follows a member of an inner space that moved.
    dSpaceID outer = dSimpleSpaceCreate(nullptr);
    dSpaceID inner = dHashSpaceCreate(outer);
    dGeomID g = zt::makeBox(classA, inner, 0, 0, 0, 1, 1, 1);
    zt::makeBox(classA, inner, 0, 0, 0, 1, 1, 1);
    dReal box[6];
    dGeomGetAABB(asGeom(outer), box);
    EXPECT_EQ(box[1], 1);
    dSpaceCollide(outer, nullptr, [](void*, dGeomID, dGeomID) {});
    dGeomSetPosition(g, 10, 0, 0);
    dGeomGetAABB(asGeom(outer), box);
    EXPECT_EQ(box[1], 11);
    EXPECT_EQ(dSpaceGetGeom(inner, 0), g); // moved to the front
    dSpaceDestroy(outer);
}

TEST_F(GeomTest, BuiltInShapesThroughTheDispatcherAndAHashSpace) {
    dSpaceID space = dHashSpaceCreate(nullptr);
    dGeomID plane = dCreatePlane(space, 0, 0, 1, 0);
    dGeomID sphere = dCreateSphere(space, 1);
    dGeomSetPosition(sphere, 0, 0, 0.5);
    dContactGeom c[2];
    ASSERT_EQ(dCollide(sphere, plane, 2, c, sizeof(dContactGeom)), 1);
    EXPECT_EQ(c[0].normal[2], 1);
    EXPECT_NEAR(c[0].depth, 0.5, 1e-12);
    // Only (sphere, plane) is registered: the plane-first answer is mirrored.
    ASSERT_EQ(dCollide(plane, sphere, 2, c + 1, sizeof(dContactGeom)), 1);
    EXPECT_EQ(c[1].g1, plane);
    EXPECT_EQ(c[1].g2, sphere);
    EXPECT_EQ(c[1].normal[2], -1);
    EXPECT_EQ(c[1].depth, c[0].depth);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[1].pos[i], c[0].pos[i]);

    // The plane's box is infinite: it is paired with a sphere far along x, but
    // not with one above it.
    dGeomID far = dCreateSphere(space, 1);
    dGeomSetPosition(far, 1e4, -3e3, -5);
    dGeomID above = dCreateSphere(space, 1);
    dGeomSetPosition(above, 0, 0, 10);
    std::vector<std::pair<dGeomID, dGeomID>> pairs;
    dSpaceCollide(space, &pairs, [](void* d, dGeomID a, dGeomID b) {
        static_cast<std::vector<std::pair<dGeomID, dGeomID>>*>(d)->push_back({std::min(a, b), std::max(a, b)});
    });
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::pair<dGeomID, dGeomID>> want = {{std::min(plane, sphere), std::max(plane, sphere)},
                                                     {std::min(plane, far), std::max(plane, far)}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pairs, want);
    dSpaceDestroy(space);
}

// ---------------------------------------------------------------------------
// Rotations that are no rotations

namespace {

// One geom of each built-in class, all overlapping near the origin, with the
// data they need kept alive alongside.
struct ShapeZoo {
    std::vector<dReal> hullPlanes, hullPoints;
    std::vector<unsigned> hullPolys;
    dTriMeshDataID mesh = nullptr;
    dHeightfieldDataID terrain = nullptr;
    std::vector<double> heights;
    std::vector<double> meshVerts;
    std::vector<dTriIndex> meshTris;

    ShapeZoo() {
        // A cube of half side 0.5 as a hull and as a mesh.
        const double h = 0.5;
        for (int s : {1, -1})
            for (int a = 0; a < 3; ++a) {
                dReal p[4] = {0, 0, 0, h};
                p[a] = s;
                hullPlanes.insert(hullPlanes.end(), p, p + 4);
            }
        for (int i = 0; i < 8; ++i) {
            const double v[3] = {(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h};
            hullPoints.insert(hullPoints.end(), v, v + 3);
            meshVerts.insert(meshVerts.end(), v, v + 3);
        }
        // Faces +x, +y, +z, -x, -y, -z, counter-clockwise seen from outside.
        const unsigned faces[6][4] = {{1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6},
                                      {0, 4, 6, 2}, {0, 1, 5, 4}, {0, 2, 3, 1}};
        for (const auto& f : faces) {
            hullPolys.insert(hullPolys.end(), {4, f[0], f[1], f[2], f[3]});
            meshTris.insert(meshTris.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
        }
        mesh = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildDouble(mesh, meshVerts.data(), 3 * sizeof(double), 8, meshTris.data(),
                                    int(meshTris.size()), 3 * sizeof(dTriIndex));
        for (int i = 0; i < 25; ++i)
            heights.push_back(0.1 * ((i * 7) % 5));
        terrain = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildDouble(terrain, heights.data(), 0, 4, 4, 5, 5, 1, -0.2, 0, 0);
    }
    ~ShapeZoo() {
        dGeomTriMeshDataDestroy(mesh);
        dGeomHeightfieldDataDestroy(terrain);
    }

    static const int count = 10;
    static const char* name(int k) {
        static const char* names[count] = {"sphere",      "box",      "capsule", "cylinder",
                                           "plane",       "ray",      "convex",  "trimesh",
                                           "heightfield", "transform"};
        return names[k];
    }
    // Shape k, centred a little off the origin by `shift`.
    dGeomID make(int k, double shift) {
        dGeomID g = nullptr;
        switch (k) {
        case 0:
            g = dCreateSphere(nullptr, 0.6);
            break;
        case 1:
            g = dCreateBox(nullptr, 1, 0.8, 0.9);
            break;
        case 2:
            g = dCreateCapsule(nullptr, 0.4, 1);
            break;
        case 3:
            g = dCreateCylinder(nullptr, 0.5, 1);
            break;
        case 4:
            return dCreatePlane(nullptr, 0, 0, 1, 0.2);
        case 5:
            g = dCreateRay(nullptr, 3);
            dGeomRaySet(g, shift, -shift, 1.5, 0.1, 0.05, -1);
            return g;
        case 6:
            g = dCreateConvex(nullptr, hullPlanes.data(), 6, hullPoints.data(), 8,
                              hullPolys.data());
            break;
        case 7:
            g = dCreateTriMesh(nullptr, mesh, nullptr, nullptr, nullptr);
            break;
        case 8:
            g = dCreateHeightfield(nullptr, terrain, 1);
            break;
        case 9: {
            g = dCreateGeomTransform(nullptr);
            dGeomTransformSetCleanup(g, 1);
            dGeomID inner = dCreateBox(nullptr, 0.7, 0.7, 0.7);
            dGeomSetPosition(inner, 0.1, 0, 0);
            dGeomTransformSetGeom(g, inner);
            break;
        }
        }
        dGeomSetPosition(g, shift, -shift, 0.5 * shift);
        return g;
    }
};

} // namespace

namespace {

// The rotation a collision uses in place of one that is no rotation: the
// rows made orthonormal in order and the third their cross product; for a ray,
// whose rotation is only its direction, the third column made of unit length.
// False when there is no orientation to keep.
bool properRotation(bool ray, const dReal* R, dReal* out) {
    for (int i = 0; i < 12; ++i)
        out[i] = R[i];
    if (ray) {
        const double l = std::sqrt(R[2] * R[2] + R[6] * R[6] + R[10] * R[10]);
        if (l == 0) return false;
        for (int i = 2; i < 12; i += 4)
            out[i] = R[i] / l;
        return true;
    }
    double r0[3] = {R[0], R[1], R[2]}, r1[3] = {R[4], R[5], R[6]};
    const double l0 = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    if (l0 == 0) return false;
    for (double& v : r0)
        v /= l0;
    const double d = r0[0] * r1[0] + r0[1] * r1[1] + r0[2] * r1[2];
    for (int i = 0; i < 3; ++i)
        r1[i] -= d * r0[i];
    const double l1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    if (l1 < 1e-9) return false;
    for (double& v : r1)
        v /= l1;
    const double r2[3] = {r0[1] * r1[2] - r0[2] * r1[1], r0[2] * r1[0] - r0[0] * r1[2],
                          r0[0] * r1[1] - r0[1] * r1[0]};
    for (int i = 0; i < 3; ++i) {
        out[i] = r0[i];
        out[4 + i] = r1[i];
        out[8 + i] = r2[i];
    }
    return true;
}

} // namespace

// A placeable geom takes any matrix as its rotation, and says so when it is
// none. Then a collision uses the nearest proper rotation (a sphere needs
// none), or finds no contact when the matrix has no orientation to keep: for
// every pair of built-in classes, with the matrix on either geom or both, the
// contacts are those of the same geoms turned by that proper rotation, and no
// collider asserts, writes past the room or gives a contact that is not
// finite or has a normal that is not of unit length.
TEST_F(GeomTest, RotationsThatAreNoRotations) {
    ShapeZoo zoo;
    const dReal zero[12] = {0};
    const dReal skewed[12] = {1, 0.5, 0, 0, 0, 1, 0, 0, 0.3, 0, 2, 0};
    const dReal flat[12] = {1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}; // rank 2
    struct Bad {
        const char* name;
        const dReal* R;
    } bads[] = {{"zero", zero}, {"skewed", skewed}, {"rank two", flat}};
    const std::string warning =
        "rotation matrix is not orthonormal: collisions use it made "
        "orthonormal, or none when it has no orientation in dGeomSetRotation()";
    int collisions = 0, touching = 0;
    for (int a = 0; a < ShapeZoo::count; ++a)
        for (int b = 0; b < ShapeZoo::count; ++b)
            for (const Bad& bad : bads)
                for (int which = 1; which <= 3; ++which)
                    for (int room : {1, 8}) {
                        SCOPED_TRACE(testing::Message()
                                     << ShapeZoo::name(a) << " against " << ShapeZoo::name(b)
                                     << ", " << bad.name << " on "
                                     << (which == 3   ? "both"
                                         : which == 1 ? "the first"
                                                      : "the second")
                                     << ", room " << room);
                        dGeomID g[2] = {zoo.make(a, 0.05), zoo.make(b, -0.04)};
                        dGeomID h[2] = {zoo.make(a, 0.05), zoo.make(b, -0.04)};
                        const int cls[2] = {a, b};
                        bool none = false; // a geom without orientation: no contact
                        dContactGeom got[8], want[8];
                        int n = -1, m = 0;
                        {
                            zt::CatchReports reports;
                            size_t warned = 0;
                            for (int k = 0; k < 2; ++k) {
                                if (!(which & (1 << k)) || cls[k] == 4) continue; // planes: fixed
                                dGeomSetRotation(g[k], bad.R);
                                const dReal* stored = dGeomGetRotation(g[k]);
                                for (int i = 0; i < 12; ++i) {
                                    if (i % 4 == 3) continue;
                                    EXPECT_EQ(stored[i], bad.R[i]) << "kept as given";
                                }
                                if (cls[k] == 0) continue; // a sphere needs no rotation
                                ++warned;
                                dReal proper[12];
                                if (properRotation(cls[k] == 5, bad.R, proper))
                                    dGeomSetRotation(h[k], proper);
                                else
                                    none = true;
                            }
                            ASSERT_EQ(zt::messages().size(), warned);
                            for (const zt::Report& r : zt::messages())
                                EXPECT_EQ(r.text.compare(0, warning.size(), warning), 0) << r.text;
                            try {
                                n = dCollide(g[0], g[1], room, got, sizeof(dContactGeom));
                                if (!none)
                                    m = dCollide(h[0], h[1], room, want, sizeof(dContactGeom));
                            } catch (const zt::FatalReport& r) {
                                ADD_FAILURE() << "fatal report: " << r.what();
                            }
                        }
                        ++collisions;
                        ASSERT_LE(n, room);
                        ASSERT_EQ(n, m);
                        if (n > 0) ++touching;
                        for (int i = 0; i < n; ++i) {
                            for (int k = 0; k < 3; ++k) {
                                ASSERT_TRUE(std::isfinite(got[i].pos[k])) << "contact " << i;
                                ASSERT_TRUE(std::isfinite(got[i].normal[k])) << "contact " << i;
                                EXPECT_NEAR(got[i].pos[k], want[i].pos[k], 1e-9) << "contact " << i;
                                EXPECT_NEAR(got[i].normal[k], want[i].normal[k], 1e-9)
                                    << "contact " << i;
                            }
                            EXPECT_NEAR(got[i].depth, want[i].depth, 1e-9) << "contact " << i;
                            const double len = std::sqrt(got[i].normal[0] * got[i].normal[0] +
                                                         got[i].normal[1] * got[i].normal[1] +
                                                         got[i].normal[2] * got[i].normal[2]);
                            EXPECT_NEAR(len, 1, 1e-9) << "contact " << i;
                        }
                        for (dGeomID x : {g[0], g[1], h[0], h[1]})
                            dGeomDestroy(x);
                    }
    EXPECT_EQ(collisions, ShapeZoo::count * ShapeZoo::count * 3 * 3 * 2);
    EXPECT_GT(touching, 100);
}

// The same through every way a geom's rotation is set: on a body (which makes
// what it is given a rotation), through an offset, as an offset's world
// rotation and from a quaternion that is not of unit length; and a geom
// whose offset is cleared collides as its body says again.
TEST_F(GeomTest, RotationsThatAreNoRotationsThroughBodiesAndOffsets) {
    const dReal zero[12] = {0};
    const dReal skewed[12] = {1, 0.5, 0, 0, 0, 1, 0, 0, 0.3, 0, 2, 0};
    const dQuaternion twice = {1, 1, 0, 0}; // its matrix has rows of length sqrt(5)
    dMatrix3 ofTwice;
    dRfromQ(ofTwice, twice);
    dWorldID world = dWorldCreate();
    struct Case {
        const char* name;
        int how; // 0 on a body, 1 offset, 2 offset world rotation, 3 quaternion, 4 offset cleared
        const dReal* R;
        bool none; // no orientation left: no contact
    };
    const Case cases[] = {
        {"zero, on a body", 0, zero, false},
        {"skewed, on a body", 0, skewed, false},
        {"zero offset", 1, zero, true},
        {"skewed offset", 1, skewed, false},
        {"zero offset world rotation", 2, zero, true},
        {"skewed offset world rotation", 2, skewed, false},
        {"quaternion of length sqrt 2", 3, ofTwice, false},
        {"zero offset, cleared", 4, zero, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        dBodyID body = dBodyCreate(world);
        dBodySetPosition(body, 0.1, -0.05, 0.02);
        dGeomID g = dCreateBox(nullptr, 1, 0.8, 0.9), h = dCreateBox(nullptr, 1, 0.8, 0.9);
        dGeomID other = dCreateBox(nullptr, 0.9, 1.1, 0.7);
        dGeomSetPosition(other, 0.3, 0.2, 0.25);
        dReal proper[12];
        const bool orientable = properRotation(false, cs.R, proper);
        {
            zt::CatchReports reports; // the reports of bad matrices are checked above
            switch (cs.how) {
            case 0:
                dGeomSetBody(g, body);
                dGeomSetRotation(g, cs.R);
                break;
            case 1:
            case 4:
                dGeomSetBody(g, body);
                dGeomSetOffsetRotation(g, cs.R);
                if (cs.how == 4) dGeomClearOffset(g);
                break;
            case 2:
                dGeomSetBody(g, body);
                dGeomSetOffsetWorldRotation(g, cs.R);
                break;
            case 3:
                dGeomSetPosition(g, 0.1, -0.05, 0.02);
                dGeomSetQuaternion(g, twice);
                break;
            }
        }
        // The same box placed by hand where the collision must see it.
        dGeomSetPosition(h, 0.1, -0.05, 0.02);
        if (cs.how == 0) dGeomSetRotation(h, dBodyGetRotation(body));
        if ((cs.how == 1 || cs.how == 2 || cs.how == 3) && orientable) dGeomSetRotation(h, proper);
        for (int room : {1, 4}) {
            dContactGeom got[4], want[4];
            const int n = dCollide(g, other, room, got, sizeof(dContactGeom));
            const int m = cs.none ? 0 : dCollide(h, other, room, want, sizeof(dContactGeom));
            ASSERT_EQ(n, m) << "room " << room;
            if (!cs.none) {
                EXPECT_GT(n, 0) << "room " << room;
            }
            for (int i = 0; i < n; ++i) {
                expectNear3(got[i].pos, want[i].pos, 1e-9);
                expectNear3(got[i].normal, want[i].normal, 1e-9);
                EXPECT_NEAR(got[i].depth, want[i].depth, 1e-9);
            }
        }
        if (cs.how == 0) {
            // The body holds a rotation, whatever it was given.
            const dReal* B = dBodyGetRotation(body);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    for (int k = 0; k < 3; ++k)
                        s += B[4 * r + k] * B[4 * c + k];
                    EXPECT_NEAR(s, r == c ? 1 : 0, 1e-12);
                }
        }
        for (dGeomID x : {g, h, other})
            dGeomDestroy(x);
        dBodyDestroy(body);
    }
    dWorldDestroy(world);
}

// ---------------------------------------------------------------------------
// Creation

// Every creator of a geom or a space checks its arguments, and the space the
// new object is to join, before it allocates anything: a fatal report that
// the host catches (and survives) then leaves no object behind, in no space.
// The reports read as they always have, naming the constructor or dSpaceAdd.
TEST_F(GeomTest, CreatorsCheckBeforeAllocating) {
    const dReal planes[] = {1, 0,  0, 1, -1, 0, 0, 1, 0, 1, 0,  1,
                            0, -1, 0, 1, 0,  0, 1, 1, 0, 0, -1, 1};
    dReal points[24];
    for (int i = 0; i < 8; ++i) {
        points[3 * i] = (i & 1) ? 1 : -1;
        points[3 * i + 1] = (i & 2) ? 1 : -1;
        points[3 * i + 2] = (i & 4) ? 1 : -1;
    }
    const unsigned polys[] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                              4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
    const unsigned twoSided[] = {2, 0, 1, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4,
                                 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
    const unsigned pastPoints[] = {4, 1, 3, 7, 8, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                   4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
    const dVector3 centre = {0, 0, 0, 0}, extents = {10, 10, 10, 0};
    dHeightfieldDataID terrain = dGeomHeightfieldDataCreate();
    const dReal triangle[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const dTriIndex corners[] = {0, 1, 2};
    dTriMeshDataID mesh = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildDouble(mesh, triangle, 3 * sizeof(dReal), 3, corners, 3,
                                3 * sizeof(dTriIndex));
    dGeomID loose = make(classA);
    dSpaceID notSpace = reinterpret_cast<dSpaceID>(loose);

    // A creator given a space, and the creator with its own arguments wrong.
    struct Creator {
        const char* name;
        std::function<void(dSpaceID)> create;
    };
    const Creator creators[] = {
        {"sphere", [](dSpaceID s) { dCreateSphere(s, 1); }},
        {"box", [](dSpaceID s) { dCreateBox(s, 1, 1, 1); }},
        {"plane", [](dSpaceID s) { dCreatePlane(s, 0, 0, 1, 0); }},
        {"ray", [](dSpaceID s) { dCreateRay(s, 1); }},
        {"capsule", [](dSpaceID s) { dCreateCapsule(s, 1, 1); }},
        {"cylinder", [](dSpaceID s) { dCreateCylinder(s, 1, 1); }},
        {"convex", [&](dSpaceID s) { dCreateConvex(s, planes, 6, points, 8, polys); }},
        {"heightfield", [&](dSpaceID s) { dCreateHeightfield(s, terrain, 1); }},
        {"triangle mesh", [&](dSpaceID s) { dCreateTriMesh(s, mesh, nullptr, nullptr, nullptr); }},
        {"transform", [](dSpaceID s) { dCreateGeomTransform(s); }},
        {"simple space", [](dSpaceID s) { dSimpleSpaceCreate(s); }},
        {"hash space", [](dSpaceID s) { dHashSpaceCreate(s); }},
        {"quadtree space", [&](dSpaceID s) { dQuadTreeSpaceCreate(s, centre, extents, 3); }},
        {"sweep-and-prune space", [](dSpaceID s) { dSweepAndPruneSpaceCreate(s, 0); }},
    };
    struct Bad {
        const char* name;
        std::function<void()> create;
        const char* report;
    };
    const Bad bads[] = {
        {"negative radius", [] { dCreateSphere(nullptr, -1); }, "Bad argument(s) in dxSphere()"},
        {"negative side", [] { dCreateBox(nullptr, 1, -1, 1); }, "Bad argument(s) in dxBox()"},
        {"negative capsule radius", [] { dCreateCapsule(nullptr, -1, 1); },
         "Bad argument(s) in dxCapsule()"},
        {"negative capsule length", [] { dCreateCapsule(nullptr, 1, -1); },
         "Bad argument(s) in dxCapsule()"},
        {"negative cylinder radius", [] { dCreateCylinder(nullptr, -1, 1); },
         "Bad argument(s) in dxCylinder()"},
        {"negative cylinder length", [] { dCreateCylinder(nullptr, 1, -1); },
         "Bad argument(s) in dxCylinder()"},
        {"no planes", [&] { dCreateConvex(nullptr, nullptr, 6, points, 8, polys); },
         "Bad argument(s) in dxConvex()"},
        {"a two-sided polygon", [&] { dCreateConvex(nullptr, planes, 6, points, 8, twoSided); },
         "Bad argument(s) in dxConvex()"},
        {"a point past the array",
         [&] { dCreateConvex(nullptr, planes, 6, points, 8, pastPoints); },
         "Bad argument(s) in dxConvex()"},
    };

    auto nothingAllocated = [](const std::function<void()>& f, const char* report) {
        zt::AllocLedger ledger;
        {
            zt::LedgerScope scope(ledger);
            EXPECT_FATAL(f(), d_ERR_UASSERT, report);
        }
        EXPECT_EQ(ledger.allocs, 0);
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        nothingAllocated(b.create, b.report);
    }
    for (const Creator& c : creators) {
        SCOPED_TRACE(c.name);
        nothingAllocated([&] { c.create(notSpace); }, "argument not a space in dSpaceAdd()");
    }

    // Into a space that is locked while it collides.
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    zt::makeBox(classA, space, 0, 0, 0, 1, 1, 1);
    zt::makeBox(classA, space, 0.5, 0, 0, 1, 1, 1);
    struct Data {
        dSpaceID space;
        const Creator* creators;
        size_t n;
        decltype(nothingAllocated)* check;
        int pairs;
    } data = {space, creators, sizeof creators / sizeof creators[0], &nothingAllocated, 0};
    dSpaceCollide(space, &data, [](void* p, dGeomID, dGeomID) {
        Data* d = static_cast<Data*>(p);
        ++d->pairs;
        for (size_t i = 0; i < d->n; ++i) {
            SCOPED_TRACE(d->creators[i].name);
            (*d->check)([&] { d->creators[i].create(d->space); },
                        "invalid operation for locked space in dSpaceAdd()");
        }
    });
    EXPECT_EQ(data.pairs, 1);
    EXPECT_EQ(dSpaceGetNumGeoms(space), 2);
    dSpaceDestroy(space);
    dGeomHeightfieldDataDestroy(terrain);
    dGeomTriMeshDataDestroy(mesh);
}
