// Geoms: the dispatcher and its reversed-pair rule, user classes, geoms on
// bodies with offsets (checked against explicit matrix arithmetic), and the
// common accessors and their checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
