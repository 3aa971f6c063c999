// The geom transform: a wrapped shape boxes and collides exactly as the same
// shape standing alone at the composed placement (the oracle composes with
// quaternions, the transform with matrices), contacts name the transform or
// the wrapped geom by the info flag, the cleanup mode decides who destroys
// the wrapped geom, and misuse is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/user_box.h"

namespace {

struct Pose {
    dVector3 p = {0, 0, 0, 0};
    dQuaternion q = {1, 0, 0, 0};
};

// a then b: the placement of something at b relative to a frame at a.
Pose compose(const Pose& a, const Pose& b) {
    Pose r;
    dQMultiply0(r.q, a.q, b.q);
    dMatrix3 R;
    dRfromQ(R, a.q);
    for (int i = 0; i < 3; ++i)
        r.p[i] = a.p[i] + R[4 * i] * b.p[0] + R[4 * i + 1] * b.p[1] + R[4 * i + 2] * b.p[2];
    return r;
}

Pose randomPose(std::mt19937& rng, double spread) {
    std::uniform_real_distribution<double> u(-1, 1);
    Pose r;
    for (int i = 0; i < 3; ++i) r.p[i] = spread * u(rng);
    dQFromAxisAndAngle(r.q, u(rng), u(rng), u(rng) + 0.1, 3 * u(rng));
    return r;
}

void place(dGeomID g, const Pose& pose) {
    dGeomSetPosition(g, pose.p[0], pose.p[1], pose.p[2]);
    dGeomSetQuaternion(g, pose.q);
}

std::vector<dContactGeom> collide(dGeomID a, dGeomID b) {
    std::vector<dContactGeom> c(16);
    const int n = dCollide(a, b, 16, c.data(), int(sizeof(dContactGeom)));
    c.resize(size_t(n));
    return c;
}

// The contacts of `got` are those of `want` (matched by position), with the
// geoms and normals the caller expects.
void expectSameContacts(const std::vector<dContactGeom>& got, const std::vector<dContactGeom>& want, dGeomID g1,
                        dGeomID g2, double normalSign) {
    ASSERT_EQ(got.size(), want.size());
    for (const dContactGeom& c : got) {
        const dContactGeom* best = nullptr;
        double bestd = 1e300;
        for (const dContactGeom& w : want) {
            const double d = std::hypot(c.pos[0] - w.pos[0], c.pos[1] - w.pos[1], c.pos[2] - w.pos[2]);
            if (d < bestd) {
                bestd = d;
                best = &w;
            }
        }
        ASSERT_TRUE(best);
        EXPECT_LT(bestd, 1e-9);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.normal[k], normalSign * best->normal[k], 1e-9);
        EXPECT_NEAR(c.depth, best->depth, 1e-9);
        EXPECT_EQ(c.g1, g1);
        EXPECT_EQ(c.g2, g2);
        EXPECT_EQ(c.side1, -1);
        EXPECT_EQ(c.side2, -1);
    }
}

void expectSameBox(dGeomID g, dGeomID ref) {
    dReal a[6], b[6];
    dGeomGetAABB(g, a);
    dGeomGetAABB(ref, b);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << k;
}

class TransformTest : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};

// A shape and its stand-alone twin.
struct Shape {
    const char* name;
    dGeomID (*make)();
};
const Shape shapes[] = {
    {"sphere", [] { return dCreateSphere(nullptr, 0.7); }},
    {"box", [] { return dCreateBox(nullptr, 1.2, 0.5, 0.9); }},
};

} // namespace

TEST_F(TransformTest, CollidesAsTheShapeAtTheComposedPlacement) {
    std::mt19937 rng(17);
    dGeomID plane = dCreatePlane(nullptr, 0.1, 0.2, 1, 0.05);
    dGeomID block = dCreateBox(nullptr, 2, 3, 1.5);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 1, 0, 0.4);
    dGeomSetRotation(block, R);
    const dGeomID others[] = {plane, block};

    int contacts = 0;
    for (const Shape& shape : shapes) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(std::string(shape.name) + " trial " + std::to_string(trial));
            // The wrapped shape should end up at `target`, near both others.
            Pose target = randomPose(rng, 0.6);
            const Pose rel = randomPose(rng, 2);
            Pose tr;
            dQMultiply2(tr.q, target.q, rel.q); // tr.q * rel.q = target.q
            dMatrix3 Rt;
            dRfromQ(Rt, tr.q);
            for (int i = 0; i < 3; ++i)
                tr.p[i] = target.p[i] - (Rt[4 * i] * rel.p[0] + Rt[4 * i + 1] * rel.p[1] + Rt[4 * i + 2] * rel.p[2]);
            target = compose(tr, rel); // the oracle's own composition

            dGeomID t = dCreateGeomTransform(nullptr);
            dGeomID inner = shape.make();
            place(inner, rel);
            dGeomTransformSetGeom(t, inner);
            place(t, tr);
            dGeomID ref = shape.make();
            place(ref, target);

            expectSameBox(t, ref);
            for (dGeomID other : others) {
                const std::vector<dContactGeom> want = collide(ref, other);
                contacts += int(want.size());
                for (int info : {0, 1}) {
                    dGeomTransformSetInfo(t, info);
                    const dGeomID named = info ? t : inner;
                    expectSameContacts(collide(t, other), want, named, other, 1);
                    expectSameContacts(collide(other, t), want, other, named, -1);
                }
            }
            // The wrapped geom keeps its own placement and stays off bodies.
            const dReal* p = dGeomGetPosition(inner);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], rel.p[k]);
            EXPECT_EQ(dGeomGetBody(inner), nullptr);

            // Moving the wrapped geom within the transform moves its contacts
            // at once; the box follows once the transform is marked moved.
            const Pose rel2 = randomPose(rng, 0.3);
            place(inner, rel2);
            place(ref, compose(tr, rel2));
            for (dGeomID other : others) {
                dGeomTransformSetInfo(t, 0);
                expectSameContacts(collide(t, other), collide(ref, other), inner, other, 1);
            }
            dGeomMoved(t);
            expectSameBox(t, ref);

            dGeomTransformSetCleanup(t, 1);
            dGeomDestroy(t);
            dGeomDestroy(ref);
        }
    }
    EXPECT_GT(contacts, 40); // most placements touch something
    dGeomDestroy(plane);
    dGeomDestroy(block);
}

// A sphere at (1, 0, 0) in a transform turned 90 degrees about z and placed
// at (0, 0, 5) is a sphere at (0, 1, 5).
TEST_F(TransformTest, QuarterTurnAboutZ) {
    const dReal r = 0.5;
    dGeomID t = dCreateGeomTransform(nullptr);
    dGeomID s = dCreateSphere(nullptr, r);
    dGeomSetPosition(s, 1, 0, 0);
    dGeomTransformSetGeom(t, s);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, M_PI / 2);
    dGeomSetRotation(t, R);
    dGeomSetPosition(t, 0, 0, 5);
    dReal b[6];
    dGeomGetAABB(t, b);
    const dReal want[6] = {-r, r, 1 - r, 1 + r, 5 - r, 5 + r};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(b[k], want[k], 1e-12) << k;

    // The plane's solid side is z < 5.2: the sphere's centre is 0.2 inside it,
    // so the depth is r + 0.2 and the contact lies below the centre.
    dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 5.2);
    const std::vector<dContactGeom> c = collide(t, plane);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(c[0].depth, r + 0.2, 1e-12);
    EXPECT_NEAR(c[0].pos[0], 0, 1e-12);
    EXPECT_NEAR(c[0].pos[1], 1, 1e-12);
    EXPECT_NEAR(c[0].normal[2], 1, 1e-12);
    dGeomTransformSetCleanup(t, 1);
    dGeomDestroy(t);
    dGeomDestroy(plane);
}

// On a body through an offset, in a space: the transform follows the body,
// the space finds it by its box, and the wrapped geom is treated as part of
// the body.
TEST_F(TransformTest, OnABodyInASpace) {
    dWorldID world = dWorldCreate();
    dBodyID body = dBodyCreate(world);
    dSpaceID space = dHashSpaceCreate(nullptr);
    dGeomID t = dCreateGeomTransform(space);
    dGeomTransformSetCleanup(t, 1);
    dGeomTransformSetInfo(t, 1);
    dGeomID ground = dCreatePlane(space, 0, 0, 1, 0);

    // Wrapping after the transform was cleaned in its space still updates the
    // box the space uses.
    dSpaceClean(space);
    dGeomID inner = dCreateBox(nullptr, 1, 2, 0.5);
    std::mt19937 rng(3);
    const Pose rel = randomPose(rng, 0.5), off = randomPose(rng, 0.5);
    place(inner, rel);
    dGeomTransformSetGeom(t, inner);
    dGeomSetBody(t, body);
    dGeomSetOffsetPosition(t, off.p[0], off.p[1], off.p[2]);
    dGeomSetOffsetQuaternion(t, off.q);

    dGeomID ref = dCreateBox(nullptr, 1, 2, 0.5);
    dGeomID mate = dCreateSphere(space, 0.3);
    dBodyID mateBody = dBodyCreate(world);
    dGeomSetBody(mate, mateBody);
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        Pose bp = randomPose(rng, 0.4);
        bp.p[2] += 0.3;
        dBodySetPosition(body, bp.p[0], bp.p[1], bp.p[2]);
        dBodySetQuaternion(body, bp.q);
        const Pose at = compose(compose(bp, off), rel);
        place(ref, at);
        // Off the box's centre, where the nearest face is not a tie.
        dBodySetPosition(mateBody, at.p[0] + 0.3, at.p[1] + 0.2, at.p[2] + 0.1);
        expectSameBox(t, ref);

        struct Found {
            dGeomID t, ground;
            bool withGround = false, withMate = false;
        } found{t, ground};
        dSpaceCollide(space, &found, [](void* data, dGeomID o1, dGeomID o2) {
            Found* f = static_cast<Found*>(data);
            if (o1 != f->t && o2 != f->t) return;
            const dGeomID other = o1 == f->t ? o2 : o1;
            (other == f->ground ? f->withGround : f->withMate) = true;
        });
        EXPECT_TRUE(found.withMate);
        EXPECT_TRUE(found.withGround || collide(ref, ground).empty());
        expectSameContacts(collide(t, ground), collide(ref, ground), t, ground, 1);
        expectSameContacts(collide(t, mate), collide(ref, mate), t, mate, 1);
    }
    // A geom on the transform's own body is not collided with it.
    dGeomSetBody(mate, body);
    EXPECT_TRUE(collide(t, mate).empty());

    dSpaceDestroy(space);
    dGeomDestroy(ref);
    dWorldDestroy(world);
}

TEST_F(TransformTest, EmptyAndNested) {
    dGeomID empty = dCreateGeomTransform(nullptr);
    dGeomSetPosition(empty, 3, 4, 5);
    dReal b[6];
    dGeomGetAABB(empty, b);
    for (dReal v : b) EXPECT_EQ(v, 0);
    dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 10);
    EXPECT_TRUE(collide(empty, plane).empty());
    EXPECT_EQ(dGeomTransformGetGeom(empty), nullptr);
    EXPECT_EQ(dGeomGetClass(empty), dGeomTransformClass);

    // A transform in a transform composes twice.
    std::mt19937 rng(9);
    const Pose outerPose = randomPose(rng, 1), innerPose = randomPose(rng, 1), rel = randomPose(rng, 1);
    dGeomID outer = dCreateGeomTransform(nullptr);
    dGeomID middle = dCreateGeomTransform(nullptr);
    dGeomID box = dCreateBox(nullptr, 1, 2, 3);
    place(box, rel);
    place(middle, innerPose);
    place(outer, outerPose);
    dGeomTransformSetGeom(middle, box);
    dGeomTransformSetGeom(outer, middle);
    dGeomTransformSetCleanup(outer, 1);
    dGeomTransformSetCleanup(middle, 1);
    dGeomID ref = dCreateBox(nullptr, 1, 2, 3);
    place(ref, compose(compose(outerPose, innerPose), rel));
    dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 0);
    expectSameBox(outer, ref);
    const std::vector<dContactGeom> want = collide(ref, ground);
    EXPECT_FALSE(want.empty());
    expectSameContacts(collide(outer, ground), want, box, ground, 1);
    dGeomTransformSetInfo(middle, 1);
    expectSameContacts(collide(outer, ground), want, middle, ground, 1);
    dGeomTransformSetInfo(outer, 1);
    expectSameContacts(collide(outer, ground), want, outer, ground, 1);

    // A wrapped geom without a placement of its own stays where it is.
    dGeomID t = dCreateGeomTransform(nullptr);
    dGeomSetPosition(t, 0, 0, 100);
    dGeomTransformSetGeom(t, plane);
    dGeomID sphere = dCreateSphere(nullptr, 1);
    dGeomSetPosition(sphere, 0, 0, 10.5);
    expectSameContacts(collide(t, sphere), collide(plane, sphere), plane, sphere, 1);

    dGeomDestroy(empty);
    dGeomDestroy(outer);
    dGeomDestroy(ref);
    dGeomDestroy(ground);
    dGeomDestroy(t);
    dGeomDestroy(plane);
    dGeomDestroy(sphere);
}

namespace {
int destroyed = 0;
void countDestroyed(dGeomID) { ++destroyed; }
} // namespace

TEST_F(TransformTest, CleanupModeDecidesWhoDestroysTheWrappedGeom) {
    const int cls = zt::registerBoxClass(&zt::noColliders, &countDestroyed);
    auto make = [&] { return zt::makeBox(cls, nullptr, 0, 0, 0, 1, 1, 1); };

    destroyed = 0;
    dGeomID t = dCreateGeomTransform(nullptr);
    EXPECT_EQ(dGeomTransformGetCleanup(t), 0);
    EXPECT_EQ(dGeomTransformGetInfo(t), 0);
    dGeomID a = make(), b = make();
    dGeomTransformSetGeom(t, a);
    dGeomTransformSetGeom(t, b); // cleanup 0: a is left alive
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(dGeomTransformGetGeom(t), b);
    dGeomDestroy(t);
    EXPECT_EQ(destroyed, 0);
    dGeomDestroy(a);
    dGeomDestroy(b);
    EXPECT_EQ(destroyed, 2);

    destroyed = 0;
    t = dCreateGeomTransform(nullptr);
    dGeomTransformSetCleanup(t, 7);
    EXPECT_EQ(dGeomTransformGetCleanup(t), 7); // stored as given
    dGeomTransformSetInfo(t, 3);
    EXPECT_EQ(dGeomTransformGetInfo(t), 3);
    a = make();
    b = make();
    dGeomTransformSetGeom(t, a);
    dGeomTransformSetGeom(t, a); // the geom already held stays alive
    EXPECT_EQ(destroyed, 0);
    dGeomTransformSetGeom(t, b); // replacing destroys a
    EXPECT_EQ(destroyed, 1);
    dGeomTransformSetGeom(t, nullptr); // and emptying destroys b
    EXPECT_EQ(destroyed, 2);
    dGeomTransformSetGeom(t, make());
    dGeomDestroy(t); // the transform takes its geom along
    EXPECT_EQ(destroyed, 3);
}

namespace {
void setGeomInCallback(void* data, dGeomID o1, dGeomID o2) {
    dGeomID t = dGeomGetClass(o1) == dGeomTransformClass ? o1 : o2;
    EXPECT_FATAL(dGeomTransformSetGeom(t, static_cast<dGeomID>(data)), d_ERR_UASSERT,
                 "invalid operation for geom in locked space in dGeomTransformSetGeom()");
}
} // namespace

TEST_F(TransformTest, Misuse) {
    dGeomID t = dCreateGeomTransform(nullptr);
    dGeomID sphere = dCreateSphere(nullptr, 1);
    dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 0);
    const char* notTransform = "argument not a geom transform in ";
    auto msg = [&](const char* fn) { return std::string(notTransform) + fn + "()"; };
    EXPECT_FATAL(dGeomTransformSetGeom(sphere, ground), d_ERR_UASSERT, msg("dGeomTransformSetGeom"));
    EXPECT_FATAL(dGeomTransformGetGeom(nullptr), d_ERR_UASSERT, msg("dGeomTransformGetGeom"));
    EXPECT_FATAL(dGeomTransformSetCleanup(sphere, 1), d_ERR_UASSERT, msg("dGeomTransformSetCleanup"));
    EXPECT_FATAL(dGeomTransformGetCleanup(sphere), d_ERR_UASSERT, msg("dGeomTransformGetCleanup"));
    EXPECT_FATAL(dGeomTransformSetInfo(ground, 1), d_ERR_UASSERT, msg("dGeomTransformSetInfo"));
    EXPECT_FATAL(dGeomTransformGetInfo(ground), d_ERR_UASSERT, msg("dGeomTransformGetInfo"));

    // A transform cannot wrap itself, not even through another transform.
    EXPECT_BAD_ARGS(dGeomTransformSetGeom(t, t), "dGeomTransformSetGeom");
    dGeomID u = dCreateGeomTransform(nullptr);
    dGeomTransformSetGeom(u, t);
    EXPECT_BAD_ARGS(dGeomTransformSetGeom(t, u), "dGeomTransformSetGeom");
    dGeomTransformSetGeom(u, nullptr);

    // The wrapped geom may be neither in a space nor on a body.
    dGeomTransformSetGeom(t, sphere);
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    dSpaceAdd(space, sphere);
    dContactGeom c[4];
    EXPECT_FATAL(dCollide(t, ground, 4, c, int(sizeof(dContactGeom))), d_ERR_UASSERT,
                 "GeomTransform encapsulated object must not be in a space in dCollideTransform()");
    dSpaceRemove(space, sphere);
    dWorldID world = dWorldCreate();
    dBodyID body = dBodyCreate(world);
    dGeomSetBody(sphere, body);
    EXPECT_FATAL(dCollide(t, ground, 4, c, int(sizeof(dContactGeom))), d_ERR_UASSERT,
                 "GeomTransform encapsulated object must not be attached to a body in dCollideTransform()");
    dGeomSetBody(sphere, nullptr);
    EXPECT_EQ(dCollide(t, ground, 4, c, int(sizeof(dContactGeom))), 1);

    // Changing what a member wraps while its space is being collided.
    dSpaceAdd(space, t);
    dSpaceAdd(space, ground);
    dGeomID other = dCreateSphere(nullptr, 2);
    dSpaceCollide(space, other, &setGeomInCallback);
    EXPECT_EQ(dGeomTransformGetGeom(t), sphere);

    dSpaceDestroy(space); // t and ground
    dGeomDestroy(sphere);
    dGeomDestroy(other);
    dGeomDestroy(u);
    dWorldDestroy(world);
}
