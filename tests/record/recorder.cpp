// The replay recorder: files read back with an independent reader and
// checked against the world's own state, files cut short or damaged,
// bad arguments and paths, and writes that fail part way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "record/replay_reader.h"
#include "fixtures/shapes.h"
#include "fixtures/reports.h"

#include "record/count_new.h"

namespace {

// Builds a path under TMPDIR, or under /tmp when that is unset or empty. The process id in the
// name keeps test processes running side by side off each other's files: process 123 asking for
// "a.zrec" gets "/tmp/zarvo_record_123_a.zrec".
std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zarvo_record_" + std::to_string(getpid()) + "_" + name;
}

// Messages the library printed, joined, since the fixture began.
std::string messageText() {
    std::string s;
    // Each message gets its own newline, so an empty result means that nothing was printed, and a
    // test that compares against a single message has to include the trailing "\n".
    for (const zt::Report& r : zt::messages()) s += r.text + "\n";
    return s;
}

// Fixture that brackets each test with the library's start and close, catches the library's
// messages and removes the files the test named. Objects local to a test body, such as Scene or
// Falling, are destroyed before TearDown runs, so their handles are released while the library is
// still open.
class Record : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        reports_ = new zt::CatchReports;
    }
    void TearDown() override {
        delete reports_;
        for (const std::string& p : files_) std::remove(p.c_str());
        dCloseZARVO();
    }
    // Only reserves a name; the file itself is made by whoever opens it. The name is noted first,
    // so TearDown also removes the file of a test that an ASSERT ended early.
    std::string file(const char* name) {
        files_.push_back(tempPath(name));
        return files_.back();
    }
    zt::CatchReports* reports_ = nullptr;
    std::vector<std::string> files_;
};

// A unit cube as a convex hull: planes, points and counterclockwise faces.
const dReal kCubePlanes[] = {1, 0, 0, 0.5, -1, 0, 0, 0.5, 0, 1, 0, 0.5, 0, -1, 0, 0.5, 0, 0, 1, 0.5, 0, 0, -1, 0.5};
// The index of a corner spells its signs: 4 is added for negative x, 2 for negative y and 1 for
// negative z. Corner 5 = 4 + 1 is therefore (-0.5, 0.5, -0.5).
const dReal kCubePoints[] = {0.5,  0.5,  0.5, 0.5,  0.5,  -0.5, 0.5,  -0.5, 0.5, 0.5,  -0.5, -0.5,
                             -0.5, 0.5,  0.5, -0.5, 0.5,  -0.5, -0.5, -0.5, 0.5, -0.5, -0.5, -0.5};
// Each face is its corner count followed by that many indices into the points, and the faces
// follow the order of the planes. The first, 0 2 3 1, holds the four corners with x = 0.5 and
// belongs to the plane (1, 0, 0, 0.5).
const unsigned kCubeFaces[] = {4, 0, 2, 3, 1, 4, 4, 5, 7, 6, 4, 0, 1, 5, 4, 4, 2, 6, 7, 3, 4, 0, 4, 6, 2, 4, 1, 3, 7, 5};

// The origin and one unit point on each axis. Each vertex is shared by three of the four faces, so
// a writer that stored vertices per triangle would produce twelve of them instead of four.
const float kTetra[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const dTriIndex kTetraFaces[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

// A heightfield whose heights are a plane, so that the terrain's own
// interpolation, and so every ray hit, is exactly a + b x + c z.
constexpr int kHfSamples = 9;
// Width and depth differ so that swapped axes show. Nine samples make eight cells a side, 0.5 wide
// and 0.75 deep.
constexpr dReal kHfWidth = 4, kHfDepth = 6;
dReal planeHeight(dReal x, dReal z) { return 0.25 + 0.1 * x - 0.05 * z; }

// Everything a host may put in a space: each class of geom, a geom
// transform, a nested space, static geoms, a sleeping and a kinematic body.
struct Scene {
    dWorldID world;
    dSpaceID space, inner;
    dJointGroupID contacts;
    dGeomID plane, ledge, sphere, box, capsule, cylinder, convex, mesh, terrain, xform, held, doomed;
    dBodyID bSphere, bBox, bCapsule, bCylinder, bConvex, bXform, bDoomed;
    dTriMeshDataID meshData;
    dHeightfieldDataID hfData;
    // A member, because the heightfield is built from this array: the destructor's body destroys
    // hfData before the members go.
    std::vector<dReal> heights;
    // Must be set before step() is called: near() passes it on and expects dRecorderOk, while a
    // null recorder is answered with dRecorderErrArgument.
    dRecorderID rec = nullptr;
    int added = 0; // contacts handed to the recorder this frame
    std::vector<dContactGeom> handed;

    // Every body gets the mass of the same sphere, whatever its geom. The tests read the motion
    // back from the world instead of predicting it, so the mass need not fit the shape.
    dBodyID body(dReal x, dReal y, dReal z) {
        dBodyID b = dBodyCreate(world);
        dBodySetPosition(b, x, y, z);
        dMass m;
        dMassSetSphere(&m, 1000, 0.3);
        dBodySetMass(b, &m);
        return b;
    }

    Scene() {
        world = dWorldCreate();
        dWorldSetGravity(world, 0, 0, -9.81);
        space = dHashSpaceCreate(nullptr);
        inner = dSimpleSpaceCreate(space);
        contacts = dJointGroupCreate(0);
        plane = dCreatePlane(space, 0, 0, 1, 0);
        ledge = dCreateBox(space, 2, 2, 0.2);
        dGeomSetPosition(ledge, 5, 0, 0.1);

        sphere = dCreateSphere(space, 0.3);
        // The centre is at 0.25 and the radius is 0.3, so the sphere starts 0.05 deep in the
        // plane. That gives the first frame a contact, which the test relies on.
        dGeomSetBody(sphere, bSphere = body(0, 0, 0.25));
        box = dCreateBox(space, 0.2, 0.4, 0.6);
        dGeomSetBody(box, bBox = body(1, 0, 1));
        dMatrix3 R;
        // A turn about a skew axis leaves no quaternion component at zero, so components written
        // in the wrong place would show.
        fx::axisAngle(R, 1, 2, 3, 0.7);
        dBodySetRotation(bBox, R);
        // The capsule and the cylinder live in the nested space, so they get numbers and entries
        // only if the recorder's walk descends into it.
        capsule = dCreateCapsule(inner, 0.1, 0.5);
        dGeomSetBody(capsule, bCapsule = body(-1, 0, 2));
        cylinder = dCreateCylinder(inner, 0.2, 0.3);
        dGeomSetBody(cylinder, bCylinder = body(-2, 0, 0.5));
        dBodyDisable(bCylinder);
        convex = dCreateConvex(space, kCubePlanes, 6, kCubePoints, 8, kCubeFaces);
        dGeomSetBody(convex, bConvex = body(2, 2, 3));
        dBodySetRotation(bConvex, R);
        dBodySetKinematic(bConvex);
        // At this speed the kinematic body moves 0.01 along x in each step of 0.02 s, so its
        // recorded position has to change from frame to frame.
        dBodySetLinearVel(bConvex, 0.5, 0, 0);

        meshData = dGeomTriMeshDataCreate();
        // The 12 counts indices, not triangles: four faces of three corners each.
        dGeomTriMeshDataBuildSingle(meshData, kTetra, 3 * sizeof(float), 4, kTetraFaces, 12, 3 * sizeof(dTriIndex));
        mesh = dCreateTriMesh(space, meshData, nullptr, nullptr, nullptr);
        dGeomSetPosition(mesh, -4, 3, 0);
        dMatrix3 Rz;
        // The mesh is both shifted and turned, so its vertices in world coordinates differ from
        // those in its own frame. The test compares them with kTetra directly and would fail if
        // world coordinates were written.
        fx::axisAngle(Rz, 0, 0, 1, 1.0);
        dGeomSetRotation(mesh, Rz);

        // Samples go row by row with x running fastest, centred on the terrain's origin: x from -2
        // to 2, z from -3 to 3. The first is planeHeight(-2, -3) = 0.25 - 0.2 + 0.15 = 0.2.
        for (int iz = 0; iz < kHfSamples; ++iz)
            for (int ix = 0; ix < kHfSamples; ++ix)
                heights.push_back(planeHeight(-kHfWidth / 2 + kHfWidth * ix / (kHfSamples - 1),
                                              -kHfDepth / 2 + kHfDepth * iz / (kHfSamples - 1)));
        hfData = dGeomHeightfieldDataCreate();
        dGeomHeightfieldDataBuildDouble(hfData, heights.data(), 0, kHfWidth, kHfDepth, kHfSamples,
                                        kHfSamples, 1, 0, 1, 0);
        // The terrain's heights run along its local y: turned so that they
        // run along world z.
        terrain = dCreateHeightfield(space, hfData, 1);
        dMatrix3 Rx;
        fx::axisAngle(Rx, 1, 0, 0, M_PI / 2);
        dGeomSetRotation(terrain, Rx);
        // The quarter turn lays the depth of 6 along world y, so the terrain covers y from 5 to
        // 11. The bodies start between y = -3 and y = 2, well away from it.
        dGeomSetPosition(terrain, 0, 8, 0);

        xform = dCreateGeomTransform(space);
        // Created in no space, so the walk does not meet it: only the transform is numbered, and
        // the recorder has to look through it to find this sphere and its offset.
        held = dCreateSphere(nullptr, 0.15);
        dGeomSetPosition(held, 0, 0, 0.5);
        dGeomTransformSetGeom(xform, held);
        dGeomTransformSetCleanup(xform, 1);
        dGeomSetBody(xform, bXform = body(3, -2, 2));
        dBodySetRotation(bXform, R);

        doomed = dCreateSphere(space, 0.1);
        dGeomSetBody(doomed, bDoomed = body(0, -3, 3));
    }
    ~Scene() {
        // Contact joints go first, then the geoms with their space, then the world. The mesh and
        // heightfield data come last because geoms in the space use them until they are destroyed.
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
        dGeomTriMeshDataDestroy(meshData);
        dGeomHeightfieldDataDestroy(hfData);
    }

    static void near(void* data, dGeomID a, dGeomID b) {
        Scene* s = static_cast<Scene*>(data);
        if (dGeomIsSpace(a) || dGeomIsSpace(b)) {
            // When either side is a space, the pair is opened up and this same callback gets the
            // geoms inside. Without it the capsule and the cylinder would never meet the plane.
            dSpaceCollide2(a, b, data, near);
            return;
        }
        dContact c[4];
        const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
        // The contact geoms sit inside larger dContact records, so the stride is sizeof(dContact).
        // The call is also made when n is 0, which the recorder must accept as a success.
        EXPECT_EQ(dRecorderAddContacts(s->rec, &c[0].geom, n, sizeof(dContact)), dRecorderOk);
        s->added += n;
        for (int i = 0; i < n; ++i) s->handed.push_back(c[i].geom);
        for (int i = 0; i < n; ++i) {
            c[i].surface = dSurfaceParameters{};
            c[i].surface.mu = 0.5;
            dJointAttach(dJointCreateContact(s->world, s->contacts, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
        }
    }
    // Finds contacts, steps the world, then drops the contact joints. Writing the frame is left to
    // the caller, which can look at the world first. A frame thus holds the poses after the step
    // together with the contacts found before it.
    void step() {
        added = 0;
        handed.clear();
        dSpaceCollide(space, this, near);
        dWorldQuickStep(world, 0.02);
        dJointGroupEmpty(contacts);
    }
};

// The world's own view of a geom on a body, taken when a frame is written.
struct Seen {
    dVector3 pos;
    dQuaternion q;
    dVector3 vel;
    bool enabled;
};

// Compares floats from the file with the world's doubles. Coordinates here stay small: near 8 a
// float rounds by less than 5e-7, which still fits the tolerance of 1e-6 that most callers use.
void expectNear3(const float* got, const dReal* want, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

// Quaternions q and -q are the same rotation; frames keep each component
// to sixteen bits.
void expectSameRotation(const float* got, const dReal* want) {
    // The sign of the dot product tells which of the two forms was read. If (0, -1, 0, 0) comes
    // back as (0, 1, 0, 0), the product is -1, the wanted values are negated and the two agree.
    const double sign = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3] < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], sign * want[i], 5e-5) << "component " << i;
}

// A geom that moves while static is written again, and the newest record holds its current place,
// so the search runs on past the first match. Returns null when the id has no record; the pointer
// is good only while the replay lives unchanged.
const rr::GeomRecord* lastGeomRecord(const rr::Replay& r, std::uint32_t id) {
    const rr::GeomRecord* found = nullptr;
    for (const rr::GeomRecord& g : r.geoms)
        if (g.id == id) found = &g;
    return found;
}

int geomRecordsOf(const rr::Replay& r, std::uint32_t id) {
    int n = 0;
    for (const rr::GeomRecord& g : r.geoms) n += g.id == id;
    return n;
}

// Returns null for an unknown id, so callers assert on the result before reading it.
const rr::MeshRecord* meshById(const rr::Replay& r, std::uint32_t id) {
    for (const rr::MeshRecord& m : r.meshes)
        if (m.id == id) return &m;
    return nullptr;
}

// Records six frames of the Scene while keeping the world's own account of each one, then reads
// the file back and compares the two: numbering, poses, flags, removals, static geoms, shapes,
// meshes and contacts. The ledge is moved before frame 3 and one body is destroyed before frame 4,
// so that both kinds of change are seen in the file.
TEST_F(Record, WritesWhatTheWorldHolds) {
    const std::string path = file("world.zrec");
    Scene s;
    s.rec = dRecorderOpen(path.c_str());
    ASSERT_NE(s.rec, nullptr) << messageText();

    // The space's geoms in the order a walk meets them, nested spaces in
    // their place.
    std::vector<dGeomID> walk;
    // Descends into a nested space at the point where it is met and does not list the space
    // itself. It is a std::function because the lambda has to call itself.
    std::function<void(dSpaceID)> visit = [&](dSpaceID sp) {
        for (int i = 0; i < dSpaceGetNumGeoms(sp); ++i) {
            dGeomID g = dSpaceGetGeom(sp, i);
            if (dGeomIsSpace(g)) visit(reinterpret_cast<dSpaceID>(g));
            else walk.push_back(g);
        }
    };
    // Per frame, what the world says about each geom on a body.
    const int kFrames = 6;
    std::vector<std::map<dGeomID, Seen>> seen(kFrames);
    std::vector<int> added(kFrames);
    std::vector<std::vector<dContactGeom>> handed(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        // Moved before the step and the write of frame 3, so the second record of the ledge must
        // come just ahead of that frame.
        if (f == 3) dGeomSetPosition(s.ledge, 5, 1, 0.1);
        if (f == 4) {
            dGeomDestroy(s.doomed);
            dBodyDestroy(s.bDoomed);
        }
        s.step();
        added[f] = s.added;
        handed[f] = s.handed;
        for (dGeomID g : {s.sphere, s.box, s.capsule, s.cylinder, s.convex, s.xform, s.doomed}) {
            // From frame 4 on this handle refers to a destroyed geom. It may still be compared or
            // used as a map key, but must not be passed to the library.
            if (f >= 4 && g == s.doomed) continue;
            Seen w;
            const dBodyID b = dGeomGetBody(g);
            // Taken after the step and before the write, with nothing moving in between, so the
            // recorder sees the same state. For the transform this is its own position, not that
            // of the sphere it holds.
            dGeomCopyPosition(g, w.pos);
            dGeomGetQuaternion(g, w.q);
            std::copy(dBodyGetLinearVel(b), dBodyGetLinearVel(b) + 3, w.vel);
            w.enabled = dBodyIsEnabled(b) != 0;
            seen[f][g] = w;
        }
        // The walk is noted once, right before the first write, so that it meets the geoms in the
        // order the recorder is about to number them.
        if (f == 0) visit(s.space);
        // The time and the step time change with each frame, so a value carried over from another
        // frame, or the two exchanged, would be noticed.
        ASSERT_EQ(dRecorderWriteFrame(s.rec, s.world, s.space, 0.02 * (f + 1), 0.001 * (f + 1)), dRecorderOk)
            << messageText();
    }
    EXPECT_EQ(dRecorderGetFrameCount(s.rec), kFrames);
    ASSERT_EQ(dRecorderClose(s.rec), dRecorderOk);
    EXPECT_EQ(messageText(), "");

    const rr::Replay r = rr::readFile(path);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.cutShort);
    EXPECT_FALSE(r.corrupt);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.endFrames, std::uint32_t(kFrames));
    ASSERT_EQ(r.frames.size(), std::size_t(kFrames));

    // Geoms are numbered in the order of the first frame's walk of the
    // space, nested spaces in their place.
    const dGeomID mine[] = {s.plane, s.ledge, s.sphere, s.box, s.capsule, s.cylinder, s.convex,
                            s.mesh,  s.terrain, s.xform, s.doomed};
    // Nine geoms directly in the outer space and two in the nested one. The nested space and the
    // held sphere are not counted.
    ASSERT_EQ(walk.size(), 11u);
    std::map<dGeomID, std::uint32_t> id;
    // A geom's number is its place in the walk. The destroyed geom is looked up too, but only its
    // handle is compared.
    for (dGeomID g : mine) id[g] = std::uint32_t(std::find(walk.begin(), walk.end(), g) - walk.begin());
    std::vector<std::uint32_t> firstIds;
    for (const rr::GeomRecord& g : r.geoms)
        if (g.beforeFrame == 0) firstIds.push_back(g.id);
    EXPECT_EQ(firstIds, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const rr::Frame& fr = r.frames[std::size_t(f)];
        EXPECT_EQ(fr.index, std::uint32_t(f));
        EXPECT_DOUBLE_EQ(fr.time, 0.02 * (f + 1));
        EXPECT_DOUBLE_EQ(fr.stepSeconds, 0.001 * (f + 1));
        EXPECT_FLOAT_EQ(fr.gravity[2], -9.81f);
        EXPECT_EQ(fr.contacts.size(), std::size_t(added[f]));
        EXPECT_EQ(fr.entries.size(), seen[std::size_t(f)].size());
        // A removal is announced once, in the first frame written after the geom was destroyed.
        EXPECT_EQ(fr.removed, f == 4 ? std::vector<std::uint32_t>{id[s.doomed]} : std::vector<std::uint32_t>{});
        for (const auto& [g, w] : seen[std::size_t(f)]) {
            // Entries are matched by id, so this check does not depend on their order in the
            // frame.
            const rr::Entry* e = nullptr;
            for (const rr::Entry& x : fr.entries)
                if (x.id == id[g]) e = &x;
            ASSERT_NE(e, nullptr);
            if (g == s.xform) {
                // The held sphere sits 0.5 along the body's own z axis.
                const dReal* p = dBodyGetPosition(s.bXform);
                const dReal* R = dBodyGetRotation(s.bXform);
                // The rotation has four values to a row, so elements 2, 6 and 10 are its third
                // column, the body's z axis in world coordinates.
                const dReal want[3] = {p[0] + 0.5 * R[2], p[1] + 0.5 * R[6], p[2] + 0.5 * R[10]};
                // The body's pose is read now, after all the steps, so it can only be compared
                // with the last frame.
                if (f == kFrames - 1) expectNear3(e->pos, want, 1e-6);
            } else {
                expectNear3(e->pos, w.pos, 1e-6);
                expectSameRotation(e->quat, w.q);
            }
            expectNear3(e->vel, w.vel, 1e-6);
            // Bit 1 marks an enabled body and bit 2 a kinematic one; the convex hull's body is the
            // only kinematic one in the scene.
            EXPECT_EQ((e->flags & 1) != 0, w.enabled);
            EXPECT_EQ((e->flags & 2) != 0, g == s.convex);
        }
    }
    // Seven geoms sit on bodies at first, and six once the doomed one is gone.
    EXPECT_EQ(r.frames[0].entries.size(), 7u);
    EXPECT_EQ(r.frames[5].entries.size(), 6u);
    // Guards the contact checks further down, which would pass without comparing anything if no
    // frame had contacts.
    EXPECT_GT(r.frames[0].contacts.size(), 0u);

    // Static geoms are written once, and again only when they move.
    EXPECT_EQ(geomRecordsOf(r, id[s.plane]), 1);
    EXPECT_EQ(geomRecordsOf(r, id[s.mesh]), 1);
    EXPECT_EQ(geomRecordsOf(r, id[s.terrain]), 1);
    ASSERT_EQ(geomRecordsOf(r, id[s.ledge]), 2);
    const rr::GeomRecord* ledge = lastGeomRecord(r, id[s.ledge]);
    EXPECT_EQ(ledge->beforeFrame, 3u);
    const dReal ledgeAt[3] = {5, 1, 0.1};
    expectNear3(ledge->pos, ledgeAt, 1e-6);
    // So are geoms on bodies: their motion is in the frames.
    EXPECT_EQ(geomRecordsOf(r, id[s.sphere]), 1);

    // Classes, sizes, bodies.
    struct Want {
        dGeomID g;
        std::uint32_t shape;
        float p0, p1, p2, p3;
        bool onBody;
    };
    // The parameters depend on the shape: normal and offset for the plane, side lengths for a box,
    // radius and length for the capsule and cylinder. The transform is expected as the sphere it
    // holds, shape 0 with radius 0.15, and geoms described by a mesh record have zeros.
    const Want wants[] = {
        {s.plane, 4, 0, 0, 1, 0, false},       {s.ledge, 1, 2, 2, 0.2f, 0, false},
        {s.sphere, 0, 0.3f, 0, 0, 0, true},    {s.box, 1, 0.2f, 0.4f, 0.6f, 0, true},
        {s.capsule, 2, 0.1f, 0.5f, 0, 0, true}, {s.cylinder, 3, 0.2f, 0.3f, 0, 0, true},
        {s.convex, 6, 0, 0, 0, 0, true},        {s.mesh, 8, 0, 0, 0, 0, false},
        {s.terrain, 9, 0, 0, 0, 0, false},      {s.xform, 0, 0.15f, 0, 0, 0, true},
    };
    std::map<std::int32_t, int> bodyUse;
    for (const Want& w : wants) {
        const rr::GeomRecord* g = lastGeomRecord(r, id[w.g]);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->shape, w.shape) << "geom " << g->id;
        EXPECT_FLOAT_EQ(g->params[0], w.p0);
        EXPECT_FLOAT_EQ(g->params[1], w.p1);
        EXPECT_FLOAT_EQ(g->params[2], w.p2);
        EXPECT_FLOAT_EQ(g->params[3], w.p3);
        EXPECT_EQ(g->body >= 0, w.onBody);
        EXPECT_EQ(g->flags & 1, 1u);
        if (g->body >= 0) ++bodyUse[g->body];
    }
    // Six of the listed geoms are on bodies, each on its own, so six different numbers must
    // appear.
    EXPECT_EQ(bodyUse.size(), 6u) << "one number per body";

    // The convex hull's points, in its own frame, are the cube's corners.
    const rr::MeshRecord* hull = meshById(r, lastGeomRecord(r, id[s.convex])->mesh);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->kind, 1u);
    ASSERT_EQ(hull->vertices.size(), 24u);
    // Only the size of each coordinate is compared, which leaves the recorder free to store the
    // eight corners in its own order.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(std::fabs(hull->vertices[i]), 0.5, 1e-6);

    // The mesh's vertices in its own frame, each once, and its triangles.
    const rr::MeshRecord* tm = meshById(r, lastGeomRecord(r, id[s.mesh])->mesh);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->kind, 0u);
    ASSERT_EQ(tm->vertices.size(), 12u);
    ASSERT_EQ(tm->triangles.size(), 12u);
    // The recorder may store the vertices in another order, so each triangle corner is followed
    // through its index to a position. For t = 4, kTetraFaces gives vertex 1, and the recorded
    // corner must lie at (1, 0, 0).
    for (std::size_t t = 0; t < 12; ++t) {
        const std::uint32_t v = tm->triangles[t];
        ASSERT_LT(v, 4u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(tm->vertices[3 * v + k], kTetra[3 * kTetraFaces[t] + k], 1e-6);
    }
    const rr::GeomRecord* mg = lastGeomRecord(r, id[s.mesh]);
    const dReal meshAt[3] = {-4, 3, 0};
    expectNear3(mg->pos, meshAt, 1e-6);

    // The terrain's grid spans its width and depth, on the plane of heights.
    const rr::MeshRecord* hf = meshById(r, lastGeomRecord(r, id[s.terrain])->mesh);
    ASSERT_NE(hf, nullptr);
    // The 9 by 9 samples come back as a grid of 129 by 129 points: 128 cells a side, two triangles
    // each, three indices per triangle. Because the heights form a plane, resampling them adds no
    // interpolation error.
    ASSERT_EQ(hf->vertices.size(), 3u * 129 * 129);
    EXPECT_EQ(hf->triangles.size(), 3u * 2 * 128 * 128);
    float xmin = 1e9f, xmax = -1e9f, zmin = 1e9f, zmax = -1e9f, worst = 0;
    for (std::size_t i = 0; i < hf->vertices.size(); i += 3) {
        const float x = hf->vertices[i], y = hf->vertices[i + 1], z = hf->vertices[i + 2];
        xmin = std::min(xmin, x), xmax = std::max(xmax, x), zmin = std::min(zmin, z), zmax = std::max(zmax, z);
        // Heights are compared along y in the terrain's own frame, since its turn and position are
        // kept in the geom record.
        worst = std::max(worst, float(std::fabs(y - planeHeight(x, z))));
    }
    EXPECT_NEAR(xmin, -kHfWidth / 2, 1e-4);
    EXPECT_NEAR(xmax, kHfWidth / 2, 1e-4);
    EXPECT_NEAR(zmin, -kHfDepth / 2, 1e-4);
    EXPECT_NEAR(zmax, kHfDepth / 2, 1e-4);
    EXPECT_LT(worst, 1e-5);
    const dReal terrainAt[3] = {0, 8, 0};
    expectNear3(lastGeomRecord(r, id[s.terrain])->pos, terrainAt, 1e-6);

    // Contacts are the ones the host handed over, positions to 1/65535 of
    // their spread, normals in sixteen-bit octahedral form, depths in half
    // precision.
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<dContactGeom>& want = handed[std::size_t(f)];
        const std::vector<rr::Contact>& got = r.frames[std::size_t(f)].contacts;
        ASSERT_EQ(got.size(), want.size());
        double span[3] = {0, 0, 0};
        // The spread on each axis is the largest distance between any two contacts of the frame,
        // and it sets the tolerance below. With a single contact it is 0, leaving just the 1e-6
        // for float rounding.
        for (const dContactGeom& a : want)
            for (const dContactGeom& b : want)
                for (int k = 0; k < 3; ++k) span[k] = std::max(span[k], std::fabs(a.pos[k] - b.pos[k]));
        for (std::size_t i = 0; i < want.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[i].pos[k], want[i].pos[k], span[k] / 65535 + 1e-6);
                EXPECT_NEAR(got[i].normal[k], want[i].normal[k], 2e-4);
            }
            // Half precision keeps ten fraction bits, so rounding errs by at most 1/2048 of the
            // value, and 1/1024 leaves room. The added 1e-7 covers depths near zero, where the
            // spacing of halves is fixed at about 6e-8.
            EXPECT_NEAR(got[i].depth, want[i].depth, std::fabs(want[i].depth) / 1024 + 1e-7);
        }
    }
}

// Closed form: a sphere's and a turned box's kinetic energies.
TEST_F(Record, KineticEnergyOfTheBodies) {
    const std::string path = file("energy.zrec");
    dWorldID w = dWorldCreate();
    dSpaceID sp = dSimpleSpaceCreate(nullptr);
    dMass m;
    dBodyID ball = dBodyCreate(w);
    dMassSetSphereTotal(&m, 2, 0.5);
    dBodySetMass(ball, &m);
    dBodySetLinearVel(ball, 3, 0, 4);     // |v| = 5
    dBodySetAngularVel(ball, 0, 2, 0);
    dGeomSetBody(dCreateSphere(sp, 0.5), ball);
    dBodyID brick = dBodyCreate(w);
    dMassSetBoxTotal(&m, 12, 1, 2, 3);
    dBodySetMass(brick, &m);
    dMatrix3 R;
    fx::axisAngle(R, 0, 0, 1, M_PI / 2); // its y axis now along world -x
    dBodySetRotation(brick, R);
    dBodySetAngularVel(brick, 1, 0, 0);
    dGeomSetBody(dCreateBox(sp, 1, 2, 3), brick);
    // A second geom on the ball: the body still counts once.
    dGeomID extra = dCreateSphere(sp, 0.1);
    // Were the energy summed over geoms, the ball's 25.4 would be counted twice.
    dGeomSetBody(extra, ball);

    dRecorderID rec = dRecorderOpen(path.c_str());
    ASSERT_NE(rec, nullptr);
    // No step is taken, so the recorded energy belongs to exactly the velocities set above. A
    // negative step time means that none is given, and it reads back as NaN.
    ASSERT_EQ(dRecorderWriteFrame(rec, w, sp, 0, -1), dRecorderOk);
    ASSERT_EQ(dRecorderClose(rec), dRecorderOk);
    const rr::Replay r = rr::readFile(path);
    ASSERT_EQ(r.frames.size(), 1u);
    // Moving: 0.5 * 2 * 25 = 25. Spinning: the inertia is 0.4 * 2 * 0.25 = 0.2, so 0.5 * 0.2 * 4 =
    // 0.4.
    const double ball_ke = 0.5 * 2 * 25 + 0.5 * (0.4 * 2 * 0.25) * 4;
    // The spin is about world x, which the turn has made the box's y axis, so the inertia is 12 /
    // 12 * (1 + 9) = 10 and the energy 5. Using the box's x axis by mistake would give an inertia
    // of 13 and an energy of 6.5.
    const double brick_ke = 0.5 * (12.0 / 12 * (1 * 1 + 3 * 3)) * 1; // about its y axis
    EXPECT_NEAR(r.frames[0].kinetic, ball_ke + brick_ke, 1e-9);
    EXPECT_TRUE(std::isnan(r.frames[0].stepSeconds)) << "no step time given";
    dSpaceDestroy(sp);
    dWorldDestroy(w);
}

// A small falling scene recorded for the tests of cut and damaged files.
struct Falling {
    dWorldID world = dWorldCreate();
    dSpaceID space = dHashSpaceCreate(nullptr);
    dJointGroupID group = dJointGroupCreate(0);
    dRecorderID rec = nullptr;
    Falling() {
        dWorldSetGravity(world, 0, -9.81, 0);
        dCreatePlane(space, 0, 1, 0, 0);
        for (int i = 0; i < 5; ++i) {
            dBodyID b = dBodyCreate(world);
            dMass m;
            dMassSetBox(&m, 500, 0.4, 0.4, 0.4);
            dBodySetMass(b, &m);
            // The lowest box rests on the plane, its centre at half its height. The others start
            // with gaps of 0.05 and each is shifted by 0.1, so the column falls and leans.
            dBodySetPosition(b, 0.1 * i, 0.2 + 0.45 * i, 0);
            dGeomSetBody(dCreateBox(space, 0.4, 0.4, 0.4), b);
        }
    }
    ~Falling() {
        dJointGroupDestroy(group);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }
    static void near(void* data, dGeomID a, dGeomID b) {
        Falling* s = static_cast<Falling*>(data);
        dContact c[4];
        const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
        // The result is ignored on purpose of use: after a failed write the scene is still
        // stepped, and frame() reports the recorder's state through the code of the write.
        if (s->rec) dRecorderAddContacts(s->rec, &c[0].geom, n, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            c[i].surface = dSurfaceParameters{};
            c[i].surface.mu = 0.5;
            dJointAttach(dJointCreateContact(s->world, s->group, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
        }
    }
    // One whole turn of the host loop. The world advances even when the recorder has failed, and
    // the returned code is that of the write alone.
    int frame(int f) {
        dSpaceCollide(space, this, near);
        dWorldQuickStep(world, 1.0 / 60);
        dJointGroupEmpty(group);
        return dRecorderWriteFrame(rec, world, space, f / 60.0, 0.0005);
    }
};

// While the host writes, each flushed frame can be read at once; a file
// cut at any byte reads as exactly the frames that were whole.
TEST_F(Record, EveryPrefixReadsAsTheWholeFrames) {
    const std::string path = file("prefix.zrec");
    Falling s;
    s.rec = dRecorderOpen(path.c_str());
    ASSERT_NE(s.rec, nullptr);
    std::vector<std::size_t> frameEnds; // file size after each frame
    for (int f = 0; f < 8; ++f) {
        ASSERT_EQ(s.frame(f), dRecorderOk);
        // Read straight after the write with the recorder still open, so a frame held back in a
        // buffer would be missing here.
        const std::vector<unsigned char> now = rr::fileBytes(path);
        frameEnds.push_back(now.size());
        const rr::Replay live = rr::readBytes(now);
        EXPECT_EQ(live.frames.size(), std::size_t(f + 1)) << "read while being written";
        EXPECT_FALSE(live.ended);
        EXPECT_FALSE(live.cutShort);
    }
    ASSERT_EQ(dRecorderClose(s.rec), dRecorderOk);
    const std::vector<unsigned char> all = rr::fileBytes(path);
    const rr::Replay whole = rr::readBytes(all);
    ASSERT_TRUE(whole.ended);
    ASSERT_EQ(whole.frames.size(), 8u);

    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const rr::Replay r = rr::readBytes(std::vector<unsigned char>(all.begin(), all.begin() + long(cut)));
        // The first 16 bytes must be whole for the data to be accepted as a recording. From there
        // on, a cut costs frames but is not an error.
        if (cut < 16) {
            EXPECT_NE(r.error, "");
            continue;
        }
        std::size_t whole_frames = 0;
        // A frame counts once its last byte is inside the cut. With ends at 300 and 500, a cut at
        // 499 keeps one frame and a cut at 500 keeps two.
        for (std::size_t e : frameEnds) whole_frames += e <= cut;
        ASSERT_EQ(r.frames.size(), whole_frames);
        EXPECT_FALSE(r.ended);
        EXPECT_FALSE(r.corrupt);
        // Cut short means that bytes are left over after the last whole record. A cut that falls
        // exactly between two records leaves none and must not be flagged.
        EXPECT_EQ(r.cutShort, r.goodBytes != cut);
        for (std::size_t f = 0; f < whole_frames; ++f) {
            ASSERT_EQ(r.frames[f].entries.size(), whole.frames[f].entries.size());
            for (std::size_t i = 0; i < r.frames[f].entries.size(); ++i) {
                const rr::Entry &a = r.frames[f].entries[i], &b = whole.frames[f].entries[i];
                // Both sides are decoded from the same bytes, so the floats must agree bit for bit
                // and no tolerance applies.
                EXPECT_TRUE(a.id == b.id && a.flags == b.flags && std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 &&
                            std::memcmp(a.quat, b.quat, sizeof a.quat) == 0);
            }
        }
    }

    // A damaged byte inside frame 3 stops the reading there.
    std::vector<unsigned char> bad = all;
    // frameEnds[2] is the offset of the first byte after frame 2, so the flipped bit lies in what
    // was written for frame 3. Frames 0 to 2 must survive.
    bad[frameEnds[2] + 20] ^= 0x40;
    const rr::Replay r = rr::readBytes(bad);
    EXPECT_TRUE(r.corrupt);
    EXPECT_EQ(r.frames.size(), 3u);

    // Not a recording at all.
    EXPECT_EQ(rr::readBytes(std::vector<unsigned char>(40, 'x')).error, "not a recording");
}

TEST_F(Record, BadPathsAreReportedNotFatal) {
    struct Case {
        const char* path;
        const char* says;
    };
    // Held in a named string because the table below keeps only a pointer to its characters.
    const std::string missing = tempPath("no/such/dir.zrec");
    // On Linux /dev/full can be opened but refuses every write, so its case requires dRecorderOpen
    // to write something itself and to report the failure at once.
    const Case cases[] = {
        {missing.c_str(), "No such file or directory"},
        {"/", "Is a directory"},
        {"", "empty path"},
        {"/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        zt::messages().clear();
        EXPECT_EQ(dRecorderOpen(c.path), nullptr);
        ASSERT_EQ(zt::messages().size(), 1u);
        EXPECT_NE(zt::messages()[0].text.find(c.says), std::string::npos) << zt::messages()[0].text;
        // The empty path is left out, since a search for an empty string succeeds in any text.
        if (c.path[0]) {
            EXPECT_NE(zt::messages()[0].text.find(c.path), std::string::npos);
        }
    }
    zt::messages().clear();
    EXPECT_EQ(dRecorderOpen(nullptr), nullptr);
    EXPECT_EQ(messageText(), "Bad argument(s) in dRecorderOpen(): null path\n");
}

TEST_F(Record, BadArgumentsAreReportedNotFatal) {
    const std::string path = file("args.zrec");
    Falling s;
    dContactGeom c{};
    struct Case {
        const char* call;
        int code;
        const char* says;
    };
    dRecorderID rec = dRecorderOpen(path.c_str());
    ASSERT_NE(rec, nullptr);
    dGeomID notSpace = dCreateSphere(nullptr, 1);
    // The calls run while this table is being filled. Braced initializers are evaluated from left
    // to right, so message i belongs to case i; a call moved out of the table would break that
    // pairing.
    const Case cases[] = {
        {"null recorder: frame", dRecorderWriteFrame(nullptr, s.world, s.space, 0, 0),
         "Bad argument(s) in dRecorderWriteFrame(): null recorder"},
        {"null world", dRecorderWriteFrame(rec, nullptr, s.space, 0, 0), "Bad argument(s) in dRecorderWriteFrame(): null world"},
        {"null space", dRecorderWriteFrame(rec, s.world, nullptr, 0, 0), "Bad argument(s) in dRecorderWriteFrame(): null space"},
        {"geom for space", dRecorderWriteFrame(rec, s.world, reinterpret_cast<dSpaceID>(notSpace), 0, 0),
         "Bad argument(s) in dRecorderWriteFrame(): not a space"},
        {"time", dRecorderWriteFrame(rec, s.world, s.space, NAN, 0), "Bad argument(s) in dRecorderWriteFrame(): time is not finite"},
        {"null recorder: contacts", dRecorderAddContacts(nullptr, &c, 1, sizeof c),
         "Bad argument(s) in dRecorderAddContacts(): null recorder"},
        {"negative count", dRecorderAddContacts(rec, &c, -1, sizeof c), "Bad argument(s) in dRecorderAddContacts(): negative count"},
        {"null contacts", dRecorderAddContacts(rec, nullptr, 2, sizeof c), "Bad argument(s) in dRecorderAddContacts(): null contacts"},
        {"skip", dRecorderAddContacts(rec, &c, 2, 4), "Bad argument(s) in dRecorderAddContacts(): skip smaller than dContactGeom"},
        {"null recorder: close", dRecorderClose(nullptr), "Bad argument(s) in dRecorderClose(): null recorder"},
    };
    ASSERT_EQ(zt::messages().size(), sizeof cases / sizeof cases[0]);
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].call);
        EXPECT_EQ(cases[i].code, dRecorderErrArgument);
        EXPECT_EQ(zt::messages()[i].text, cases[i].says);
        EXPECT_EQ(zt::messages()[i].num, d_ERR_UASSERT);
    }
    EXPECT_EQ(dRecorderGetFrameCount(nullptr), -1);
    // None of that harmed the recorder.
    EXPECT_EQ(dRecorderAddContacts(rec, nullptr, 0, 0), dRecorderOk);
    EXPECT_EQ(dRecorderWriteFrame(rec, s.world, s.space, 0, 0), dRecorderOk);
    EXPECT_EQ(dRecorderClose(rec), dRecorderOk);
    EXPECT_EQ(rr::readFile(path).frames.size(), 1u);
    // It was created in no space, so no space destroys it.
    dGeomDestroy(notSpace);
}

// The disk fills part way: the write that fails is reported once, the
// recorder stays safe to call and to close, and the file keeps every frame
// written before.
TEST_F(Record, AFailedWriteStopsTheRecorderSafely) {
    const std::string path = file("full.zrec");
    Falling s;
    s.rec = dRecorderOpen(path.c_str());
    ASSERT_NE(s.rec, nullptr);

    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error the recorder can report.
    void (*oldSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old one can be put back afterwards. It is set after
    // the open, so the file's start is already written.
    small.rlim_cur = 6000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Until the limit is restored, results are kept in locals and checked later: it holds for
    // every file the process writes, and a failed ASSERT would leave the test with it still in
    // force.
    int f = 0, code = dRecorderOk;
    for (; f < 1000 && code == dRecorderOk; ++f) code = s.frame(f);
    const int later = s.frame(f);
    const int contacts = dRecorderAddContacts(s.rec, nullptr, 0, 0);
    const int frames = dRecorderGetFrameCount(s.rec);
    const int closed = dRecorderClose(s.rec);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(code, dRecorderErrIO);
    EXPECT_EQ(later, dRecorderErrFailed);
    EXPECT_EQ(contacts, dRecorderErrFailed);
    EXPECT_EQ(closed, dRecorderErrIO);
    // The loop raises f once more after the failing frame. If frames 0 to 9 succeed and frame 10
    // fails, f ends at 11 and the count must be 10.
    EXPECT_EQ(frames, f - 1);
    // One message for the first failure; the three calls that follow return error codes without
    // printing again.
    ASSERT_EQ(zt::messages().size(), 1u) << messageText();
    EXPECT_NE(zt::messages()[0].text.find("File too large"), std::string::npos) << messageText();
    EXPECT_NE(zt::messages()[0].text.find(path), std::string::npos);

    const rr::Replay r = rr::readFile(path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.frames.size(), std::size_t(frames));
    // No closing record is expected after a failure. Whether part of a frame was left at the end
    // is not checked, since that depends on where the limit fell.
    EXPECT_FALSE(r.ended);
    EXPECT_FALSE(r.corrupt);
}

// Once every geom has been seen, a frame allocates nothing: memory does
// not grow with the length of the recording.
TEST_F(Record, SteadyFramesAllocateNothing) {
    const std::string path = file("steady.zrec");
    Falling s;
    s.rec = dRecorderOpen(path.c_str());
    ASSERT_NE(s.rec, nullptr);
    // Warm up: first sight of every geom, and the contact list's growth.
    for (int f = 0; f < 60; ++f) ASSERT_EQ(s.frame(f), dRecorderOk);
    g_news = 0;
    long outside = 0;
    // Repeats the work of Falling::frame in separate calls, so that counting can be switched on
    // around the write alone.
    for (int f = 60; f < 120; ++f) {
        // The stepper's own heap use is its business: count only the
        // recorder's calls.
        dSpaceCollide(s.space, &s, Falling::near);
        dWorldQuickStep(s.world, 1.0 / 60);
        dJointGroupEmpty(s.group);
        outside += g_news;
        g_news = 0;
        g_counting = true;
        const int code = dRecorderWriteFrame(s.rec, s.world, s.space, f / 60.0, 0.0005);
        // Switched off before the ASSERT, so that nothing the test framework allocates is counted.
        g_counting = false;
        ASSERT_EQ(code, dRecorderOk);
    }
    EXPECT_EQ(g_news, 0);
    (void)outside;
    EXPECT_EQ(dRecorderClose(s.rec), dRecorderOk);
    EXPECT_EQ(rr::readFile(path).frames.size(), 120u);
}

// The compact forms at their edges: each quaternion component the largest
// (either sign, and ties), normals in every octant and on the axes, depths
// from zero to past the half-precision range.
TEST_F(Record, CompactFormsKeepTheirPrecision) {
    const std::string path = file("compact.zrec");
    dWorldID w = dWorldCreate();
    dSpaceID sp = dSimpleSpaceCreate(nullptr);
    const double h = std::sqrt(0.5);
    const double quats[][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0},  {0, 0, 0, -1}, {h, h, 0, 0},
                               {0.5, -0.5, 0.5, -0.5}, {-0.1, 0.2, -0.9, 0.3}, {0.3, 0.1, 0.2, -0.9}};
    std::vector<dQuaternion> want(std::size(quats));
    std::vector<dGeomID> geoms;
    for (std::size_t i = 0; i < std::size(quats); ++i) {
        dBodyID b = dBodyCreate(w);
        const double* q = quats[i];
        // The last two rows are not of unit length (their squares sum to 0.95), so each row is
        // scaled before use.
        const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        dQuaternion u = {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
        dBodySetQuaternion(b, u);
        geoms.push_back(dCreateSphere(sp, 0.1));
        dGeomSetBody(geoms.back(), b);
        // Read back from the body, so that any change the library makes when it stores a
        // quaternion is part of what is expected.
        std::copy(dBodyGetQuaternion(b), dBodyGetQuaternion(b) + 4, want[i]);
    }
    std::vector<dContactGeom> given;
    const double normals[][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},  {0, -1, 0},  {1, 1, 1},
                                 {-1, 2, -3}, {3, -1, -2}, {-1, -1, -1}, {0.6, 0, -0.8}};
    const double depths[] = {0, 1e-7, 0.5, 0.012345, 100, 1e5};
    for (std::size_t i = 0; i < std::size(normals); ++i) {
        dContactGeom c{};
        const double* n = normals[i];
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Over the nine contacts each coordinate spans exactly 8: x from 0 to 8, y from -2 to 6, z
        // from -4 to 4. The position tolerance of 8 / 65535 further down is one step of that span.
        for (int k = 0; k < 3; ++k) c.normal[k] = n[k] / l, c.pos[k] = double(i) - 2 * k;
        // There are fewer depths than normals, so they wrap around: contacts 6, 7 and 8 take the
        // first three again.
        c.depth = depths[i % std::size(depths)];
        given.push_back(c);
    }
    dRecorderID rec = dRecorderOpen(path.c_str());
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(dRecorderAddContacts(rec, given.data(), int(given.size()), sizeof(dContactGeom)), dRecorderOk);
    ASSERT_EQ(dRecorderWriteFrame(rec, w, sp, 0, 0), dRecorderOk);
    ASSERT_EQ(dRecorderClose(rec), dRecorderOk);
    const rr::Replay r = rr::readFile(path);
    ASSERT_EQ(r.frames.size(), 1u);
    const rr::Frame& f = r.frames[0];
    ASSERT_EQ(f.entries.size(), want.size());
    // Entries come in the order of the space's own list.
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("quaternion " + std::to_string(i));
        // Finds the geom's place in the space's list, which is also the place of its entry. The
        // search needs no bound because the geom is in sp.
        int at = 0;
        while (dSpaceGetGeom(sp, at) != geoms[i]) ++at;
        expectSameRotation(f.entries[std::size_t(at)].quat, want[i]);
    }
    ASSERT_EQ(f.contacts.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE("contact " + std::to_string(i));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(f.contacts[i].normal[k], given[i].normal[k], 2e-4);
            EXPECT_NEAR(f.contacts[i].pos[k], given[i].pos[k], 8.0 / 65535);
        }
        // 65504 is the largest finite half-precision value, so the depth of 1e5 must read back as
        // infinity.
        if (given[i].depth > 65504)
            EXPECT_TRUE(std::isinf(f.contacts[i].depth));
        else
            EXPECT_NEAR(f.contacts[i].depth, given[i].depth, given[i].depth / 1024 + 1e-7);
    }
    dSpaceDestroy(sp);
    dWorldDestroy(w);
}

TEST_F(Record, PlaceableGeoms) {
    dHeightfieldDataID d = dGeomHeightfieldDataCreate();
    const double h[4] = {0, 0, 0, 0};
    dGeomHeightfieldDataBuildDouble(d, h, 1, 1, 1, 2, 2, 1, 0, 1, 0);
    struct Case {
        const char* name;
        dGeomID g;
        int placeable;
    };
    dSpaceID sp = dSimpleSpaceCreate(nullptr);
    // The last argument of dCreateHeightfield decides whether a terrain can be placed, so both
    // kinds are tried. A space is passed as a geom and must answer 0.
    const Case cases[] = {
        {"sphere", dCreateSphere(sp, 1), 1},
        {"plane", dCreatePlane(sp, 0, 0, 1, 0), 0},
        {"terrain", dCreateHeightfield(sp, d, 0), 0},
        {"placed terrain", dCreateHeightfield(sp, d, 1), 1},
        {"transform", dCreateGeomTransform(sp), 1},
        {"space", reinterpret_cast<dGeomID>(dSimpleSpaceCreate(sp)), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dGeomIsPlaceable(c.g), c.placeable) << c.name;
    // A null geom is misuse, reported as for every other geom query.
    EXPECT_BAD_ARGS(dGeomIsPlaceable(nullptr), "dGeomIsPlaceable");
    // The space goes first, because the terrains in it use the height data destroyed after it.
    dSpaceDestroy(sp);
    dGeomHeightfieldDataDestroy(d);
}

} // namespace
