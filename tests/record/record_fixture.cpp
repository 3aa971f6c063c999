// Writes a small recording for the browser test of the viewer, and beside it
// what the world itself said in the last frame, as JSON:
//
//   record_fixture OUT.zrec OUT.json
//
// The scene has one geom of each class the viewer draws (sphere, box,
// capsule, cylinder, convex hull, triangle mesh, heightfield, plane), a pile
// of boxes that falls and settles with bodies going to sleep, and contacts.
// Geom numbers are the order of the first frame's walk of the space, as the
// recorder numbers them.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

const dReal kCubePlanes[] = {1, 0, 0, 0.25, -1, 0, 0, 0.25, 0, 1, 0, 0.25, 0, -1, 0, 0.25, 0, 0, 1, 0.25, 0, 0, -1, 0.25};
const dReal kCubePoints[] = {0.25,  0.25,  0.25, 0.25,  0.25,  -0.25, 0.25,  -0.25, 0.25, 0.25,  -0.25, -0.25,
                             -0.25, 0.25,  0.25, -0.25, 0.25,  -0.25, -0.25, -0.25, 0.25, -0.25, -0.25, -0.25};
const unsigned kCubeFaces[] = {4, 0, 2, 3, 1, 4, 4, 5, 7, 6, 4, 0, 1, 5, 4, 4, 2, 6, 7, 3, 4, 0, 4, 6, 2, 4, 1, 3, 7, 5};
const float kRamp[] = {-1, 0, -1, 1, 0, -1, 1, 0.6f, 1, -1, 0.6f, 1};
const dTriIndex kRampFaces[] = {0, 2, 1, 0, 3, 2};

struct Host {
    dWorldID world;
    dSpaceID space;
    dJointGroupID group;
    dRecorderID rec = nullptr;
    int contacts = 0; // handed over in the frame being made
};

void near(void* data, dGeomID a, dGeomID b) {
    Host* h = static_cast<Host*>(data);
    dBodyID b1 = dGeomGetBody(a), b2 = dGeomGetBody(b);
    if (!b1 && !b2) return;
    dContact c[4];
    const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
    dRecorderAddContacts(h->rec, &c[0].geom, n, sizeof(dContact));
    h->contacts += n;
    for (int i = 0; i < n; ++i) {
        c[i].surface = dSurfaceParameters{};
        c[i].surface.mode = dContactApprox1;
        c[i].surface.mu = 0.6;
        dJointAttach(dJointCreateContact(h->world, h->group, &c[i]), b1, b2);
    }
}

dBodyID body(dWorldID w, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(w);
    dBodySetPosition(b, x, y, z);
    dMass m;
    dMassSetBox(&m, 400, 0.5, 0.5, 0.5);
    dBodySetMass(b, &m);
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_fixture OUT.zrec OUT.json\n");
        return 2;
    }
    dInitZARVO();
    dRandSetSeed(3);
    Host h;
    h.world = dWorldCreate();
    dWorldSetGravity(h.world, 0, -9.81, 0);
    dWorldSetAutoDisableFlag(h.world, 1);
    dWorldSetAutoDisableTime(h.world, 0.3);
    h.space = dHashSpaceCreate(nullptr);
    h.group = dJointGroupCreate(0);
    dCreatePlane(h.space, 0, 1, 0, 0);

    // A pile of boxes, a sphere, a capsule, a cylinder and a hull.
    for (int i = 0; i < 12; ++i) {
        dGeomID g = dCreateBox(h.space, 0.5, 0.5, 0.5);
        dGeomSetBody(g, body(h.world, 0.55 * (i % 3) - 0.55, 0.3 + 0.55 * (i / 3), 0.05 * (i % 2)));
    }
    dGeomSetBody(dCreateSphere(h.space, 0.3), body(h.world, 2, 1, 0));
    dGeomSetBody(dCreateCapsule(h.space, 0.15, 0.5), body(h.world, -2, 1, 0.5));
    dGeomSetBody(dCreateCylinder(h.space, 0.25, 0.4), body(h.world, 0, 1, 2));
    dGeomSetBody(dCreateConvex(h.space, kCubePlanes, 6, kCubePoints, 8, kCubeFaces), body(h.world, 0, 1, -2));

    // Static: a ramp of two triangles and a small terrain.
    dTriMeshDataID ramp = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(ramp, kRamp, 3 * sizeof(float), 4, kRampFaces, 6, 3 * sizeof(dTriIndex));
    dGeomID rampGeom = dCreateTriMesh(h.space, ramp, nullptr, nullptr, nullptr);
    dGeomSetPosition(rampGeom, 3.5, 0, -2.5);
    std::vector<double> heights;
    for (int z = 0; z < 8; ++z)
        for (int x = 0; x < 8; ++x) heights.push_back(0.15 * std::sin(x * 0.9) * std::cos(z * 0.7) + 0.15);
    dHeightfieldDataID hf = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildDouble(hf, heights.data(), 0, 3, 3, 8, 8, 1, 0, 0.5, 0);
    dGeomID terrain = dCreateHeightfield(h.space, hf, 1);
    dGeomSetPosition(terrain, -3.5, 0, -2.5);

    h.rec = dRecorderOpen(argv[1]);
    if (!h.rec) return 1;
    const int kFrames = 150;
    std::vector<dGeomID> walk;
    for (int f = 0; f < kFrames; ++f) {
        h.contacts = 0;
        dSpaceCollide(h.space, &h, near);
        dWorldQuickStep(h.world, 1.0 / 60);
        dJointGroupEmpty(h.group);
        if (f == 0)
            for (int i = 0; i < dSpaceGetNumGeoms(h.space); ++i) walk.push_back(dSpaceGetGeom(h.space, i));
        if (dRecorderWriteFrame(h.rec, h.world, h.space, (f + 1) / 60.0, 0.0004 + 0.0001 * (f % 7)) != dRecorderOk)
            return 1;
    }
    if (dRecorderClose(h.rec) != dRecorderOk) return 1;

    // The last frame as the world has it: each geom on a body, its number
    // and its body's number (bodies count in the walk's order).
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::map<dBodyID, int> bodies;
    std::fprintf(out, "{\"frames\": %d, \"lastContacts\": %d, \"last\": [", kFrames, h.contacts);
    bool first = true;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        dBodyID b = dGeomGetBody(walk[i]);
        if (!b) continue;
        const int number = bodies.emplace(b, int(bodies.size())).first->second;
        const dReal* p = dGeomGetPosition(walk[i]);
        std::fprintf(out, "%s\n  {\"geom\": %zu, \"body\": %d, \"position\": [%.9g, %.9g, %.9g], \"asleep\": %s}",
                     first ? "" : ",", i, number, p[0], p[1], p[2], dBodyIsEnabled(b) ? "false" : "true");
        first = false;
    }
    std::fprintf(out, "\n]}\n");
    std::fclose(out);

    dJointGroupDestroy(h.group);
    dSpaceDestroy(h.space);
    dWorldDestroy(h.world);
    dGeomTriMeshDataDestroy(ramp);
    dGeomHeightfieldDataDestroy(hf);
    dCloseZARVO();
    return 0;
}
