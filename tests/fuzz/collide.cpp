// dCollide between two geoms of any classes.
//
// Input, in order (see geoms.h for how a geom reads):
//   room         integer in [1, 64]: contacts the caller has room for
//   unimportant  flag: CONTACTS_UNIMPORTANT
//   stride       integer in [0, 3]: 8-byte words after each dContactGeom
//   first geom, second geom
// The pair is collided both ways round. Each call must keep to the room,
// give finite contacts with unit normals and finite depths, name the geoms
// it was asked about (a transform names its wrapped geom unless told
// otherwise), give sides -1 or a triangle of a mesh, leave the bytes between
// records alone and raise no internal assertion; when both geoms are
// properly rotated, every contact lies in both geoms' bounding boxes, grown
// by its depth.
#include <cmath>

#include "geoms.h"

namespace {

struct CollideDesc {
    int room = 4;
    bool unimportant = false;
    int strideWords = 0;
    fz::GeomDesc a, b;
};

template <class IO> void describe(IO& io, CollideDesc& d) {
    io.range(d.room, 1, 64);
    io.flag(d.unimportant);
    io.range(d.strideWords, 0, 3);
    describe(io, d.a);
    describe(io, d.b);
}

fz::GeomDesc sphere(double r, double x, double y, double z) {
    fz::GeomDesc g;
    g.cls = dSphereClass;
    g.size[0] = r;
    g.place.pos[0] = x;
    g.place.pos[1] = y;
    g.place.pos[2] = z;
    return g;
}

fz::GeomDesc sized(int cls, double a, double b, double c) {
    fz::GeomDesc g;
    g.cls = cls;
    g.size[0] = a;
    g.size[1] = b;
    g.size[2] = c;
    return g;
}

void at(fz::GeomDesc& g, double x, double y, double z) {
    g.place.pos[0] = x;
    g.place.pos[1] = y;
    g.place.pos[2] = z;
}

void turned(fz::GeomDesc& g, double ax, double ay, double az, double angle) {
    g.place.rotMode = 4;
    g.place.axis[0] = ax;
    g.place.axis[1] = ay;
    g.place.axis[2] = az;
    g.place.axis[3] = angle;
}

void matrix(fz::GeomDesc& g, std::initializer_list<double> m) {
    g.place.rotMode = 3;
    std::copy(m.begin(), m.end(), g.place.m);
}

fz::GeomDesc field(int builder, bool wrap, bool placeable, double w, double d, int ws, int ds) {
    fz::GeomDesc g;
    g.cls = dHeightfieldClass;
    g.field.builder = builder;
    g.field.wrap = wrap;
    g.field.placeable = placeable;
    g.field.width = w;
    g.field.depth = d;
    g.field.ws = ws;
    g.field.ds = ds;
    g.field.samples.assign((size_t)ws * ds, 0);
    for (int i = 0; i < ws * ds; ++i)
        g.field.samples[i] = builder == 1 ? (i * 37) % 256 : builder == 2 ? (i * 53) % 200 - 100 : std::sin(i * 0.7);
    g.field.scale = builder == 1 || builder == 2 ? 0.01 : 1;
    return g;
}

// A closed box mesh of half sides (hx, hy, hz).
fz::GeomDesc boxMesh(int builder, double hx, double hy, double hz) {
    fz::GeomDesc g;
    g.cls = dTriMeshClass;
    g.mesh.builder = builder;
    for (int i = 0; i < 8; ++i)
        g.mesh.verts.push_back({(i & 4) ? hx : -hx, (i & 2) ? hy : -hy, (i & 1) ? hz : -hz});
    g.mesh.tris = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                   {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    return g;
}

fz::GeomDesc hull(int base, double s) {
    fz::GeomDesc g;
    g.cls = dConvexClass;
    g.hull = base;
    const double m[9] = {s, 0, 0, 0, s, 0, 0, 0, s};
    std::copy(m, m + 9, g.map);
    return g;
}

fz::GeomDesc plane(double a, double b, double c, double d) {
    fz::GeomDesc g;
    g.cls = dPlaneClass;
    g.plane[0] = a;
    g.plane[1] = b;
    g.plane[2] = c;
    g.plane[3] = d;
    return g;
}

fz::GeomDesc ray(double len, double x, double y, double z) {
    fz::GeomDesc g;
    g.cls = dRayClass;
    g.rayLen = len;
    at(g, x, y, z);
    return g;
}

fz::GeomDesc wrapped(const fz::GeomDesc& in, bool info) {
    fz::GeomDesc g;
    g.cls = dGeomTransformClass;
    g.info = info;
    g.inner = {in};
    return g;
}

fz::Seed seed(const char* name, const fz::GeomDesc& a, const fz::GeomDesc& b, int room = 4, int words = 0,
              bool unimportant = false) {
    CollideDesc d;
    d.room = room;
    d.strideWords = words;
    d.unimportant = unimportant;
    d.a = a;
    d.b = b;
    return fz::seedOf(name, d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::setUp();
    fz::In in(data, size);
    CollideDesc d;
    describe(in, d);
    fz::Scene scene;
    dGeomID a = scene.build(d.a);
    dGeomID b = scene.build(d.b);
    const int stride = (int)sizeof(dContactGeom) + 8 * d.strideWords;
    const int flags = d.unimportant ? (int)CONTACTS_UNIMPORTANT : 0;
    const bool boxes = fz::properlyRotated(d.a) && fz::properlyRotated(d.b);
    fz::collideChecked(a, b, d.room, flags, stride, boxes);
    fz::collideChecked(b, a, d.room, flags, stride, boxes);
    return 0;
}

void zarvoFuzzSeeds(std::vector<fz::Seed>& out) {
    using fz::GeomDesc;
    const double pi = 3.14159265358979323846;
    // Every primitive against a few others, touching.
    out.push_back(seed("sphere_sphere", sphere(1, 0, 0, 0), sphere(1, 1.5, 0, 0)));
    {
        GeomDesc box = sized(dBoxClass, 1, 2, 3);
        turned(box, 1, 1, 0, 0.5);
        out.push_back(seed("sphere_box", sphere(1, 0, 0, 0), box));
    }
    {
        GeomDesc b1 = sized(dBoxClass, 1, 1, 1), b2 = sized(dBoxClass, 1, 1, 1);
        at(b2, 0.2, 0.3, 0.9);
        turned(b2, 0, 0, 1, 0.3);
        out.push_back(seed("box_box", b1, b2, 8));
        out.push_back(seed("box_box_unimportant", b1, b2, 2, 1, true));
    }
    {
        GeomDesc c1 = sized(dCapsuleClass, 0.5, 2, 0), c2 = sized(dCapsuleClass, 0.5, 2, 0);
        at(c2, 0.6, 0, 0);
        turned(c2, 1, 0, 0, pi / 2);
        out.push_back(seed("capsule_capsule", c1, c2));
        out.push_back(seed("capsule_plane", c1, plane(0, 0, 1, 0.5)));
        GeomDesc box = sized(dBoxClass, 2, 2, 0.5);
        at(box, 0, 0, -1.5);
        out.push_back(seed("capsule_box", c1, box, 8));
    }
    {
        GeomDesc cyl = sized(dCylinderClass, 0.5, 1, 0), box = sized(dBoxClass, 1, 1, 1);
        at(box, 0.6, 0, 0.3);
        turned(box, 0, 0, 1, 0.4);
        out.push_back(seed("cylinder_box", cyl, box, 8));
        out.push_back(seed("cylinder_sphere", cyl, sphere(0.5, 0, 0.8, 0)));
        GeomDesc tilted = cyl;
        turned(tilted, 1, 0, 0, 0.3);
        out.push_back(seed("cylinder_plane", tilted, plane(0, 0, 1, -0.4), 8));
    }
    out.push_back(seed("ray_sphere", ray(5, 0, 0, -3), sphere(1, 0, 0, 0)));
    out.push_back(seed("ray_box", ray(5, 0.2, 0.1, -3), sized(dBoxClass, 1, 1, 1)));
    out.push_back(seed("ray_capsule", ray(5, 0.1, 0, -4), sized(dCapsuleClass, 0.5, 2, 0)));
    out.push_back(seed("ray_cylinder", ray(5, 0.1, 0, -4), sized(dCylinderClass, 0.5, 2, 0)));
    out.push_back(seed("ray_plane", ray(5, 0, 0, 3), plane(0, 0, 1, 0)));
    {
        GeomDesc r = ray(5, 0.1, 0.1, -3);
        r.rayClosest = true;
        out.push_back(seed("ray_convex", r, hull(1, 1)));
    }
    {
        GeomDesc h1 = hull(1, 1), h2 = hull(2, 1);
        at(h2, 0.5, 0.4, 1.6);
        turned(h2, 0, 1, 1, 0.7);
        out.push_back(seed("convex_convex", h1, h2, 8));
        out.push_back(seed("convex_plane", hull(0, 1), plane(0, 0, 1, 0.5), 8));
        GeomDesc box = sized(dBoxClass, 1, 1, 1);
        at(box, 0, 0, 1.2);
        out.push_back(seed("convex_box", hull(3, 1), box, 8));
        GeomDesc cap = sized(dCapsuleClass, 0.3, 1, 0);
        at(cap, 0, 0.9, 0);
        out.push_back(seed("convex_capsule", hull(1, 1), cap));
        out.push_back(seed("sphere_convex", sphere(0.5, 0.9, 0.9, 0), hull(2, 1)));
    }
    // Transforms, naming the wrapped geom or themselves.
    {
        GeomDesc inner = sized(dBoxClass, 1, 1, 1);
        at(inner, 0.5, 0, 0);
        GeomDesc t = wrapped(inner, false);
        turned(t, 0, 0, 1, 0.5);
        out.push_back(seed("transform_sphere", t, sphere(1, 1, 0, 0)));
        out.push_back(seed("transform_info_plane", wrapped(sphere(1, 0, 0, 0.5), true), plane(0, 0, 1, 0)));
        out.push_back(seed("transform_nested", wrapped(wrapped(sphere(1, 0, 0, 0.2), true), false),
                           sized(dBoxClass, 1, 1, 1)));
    }
    // Geoms on bodies, through offsets.
    {
        GeomDesc s = sphere(1, 0, 0, 0), b = sized(dBoxClass, 1, 1, 1);
        s.place.onBody = true;
        s.place.offPos[0] = 0.5;
        b.place.onBody = true;
        b.place.offQ[0] = 0.9;
        b.place.offQ[3] = 0.3;
        at(b, 1, 0, 0);
        out.push_back(seed("bodies_sphere_box", s, b));
    }
    // Meshes against every class they collide with, and against each other.
    for (int builder = 0; builder < 6; ++builder) {
        GeomDesc m = boxMesh(builder, 1, 1, 1);
        m.mesh.vpad = builder % 4;
        m.mesh.tpad = (builder + 1) % 4;
        char name[64];
        std::snprintf(name, sizeof(name), "mesh_builder%d_sphere", builder);
        out.push_back(seed(name, m, sphere(0.5, 0.9, 0, 0)));
    }
    {
        GeomDesc m = boxMesh(2, 1, 1, 1);
        m.mesh.callbacks = 15;
        m.mesh.preprocess = true;
        m.mesh.tc[0] = m.mesh.tc[1] = true;
        GeomDesc box = sized(dBoxClass, 1, 1, 1);
        at(box, 0.5, 0.6, 1.2);
        turned(box, 1, 0, 0, 0.4);
        out.push_back(seed("mesh_box_callbacks", m, box, 16));
        GeomDesc cap = sized(dCapsuleClass, 0.3, 2, 0);
        at(cap, 0, 0, 1.5);
        out.push_back(seed("mesh_capsule", m, cap, 16));
        GeomDesc cyl = sized(dCylinderClass, 0.5, 1, 0);
        at(cyl, 0.2, 0, 1.2);
        turned(cyl, 0, 1, 0, 0.3);
        out.push_back(seed("mesh_cylinder", m, cyl, 16));
        out.push_back(seed("mesh_ray", m, ray(5, 0.2, 0.3, -4)));
        out.push_back(seed("mesh_plane", m, plane(0, 0, 1, -0.5), 16));
        GeomDesc m2 = boxMesh(0, 0.7, 0.7, 0.7);
        at(m2, 0.5, 0.5, 1.3);
        turned(m2, 1, 1, 1, 0.6);
        out.push_back(seed("mesh_mesh", m, m2, 32));
        out.push_back(seed("mesh_convex", m, hull(1, 0.5)));
    }
    // Heightfields: every builder, wrapped or not, placeable or not, against
    // each class they collide with.
    const GeomDesc others[] = {sphere(0.8, 0.3, 0.5, 0.2), sized(dBoxClass, 1, 1, 1),
                               sized(dCapsuleClass, 0.4, 1, 0), sized(dCylinderClass, 0.5, 1, 0),
                               ray(4, 0.2, 2, 0.3), hull(1, 0.5), boxMesh(2, 0.5, 0.5, 0.5)};
    for (int builder = 0; builder < 5; ++builder)
        for (int k = 0; k < 7; ++k) {
            GeomDesc f = field(builder, (builder + k) % 2 == 1, k % 3 != 0, 4, 3, 5 + builder, 4 + k % 3);
            GeomDesc o = others[k];
            if (o.cls == dRayClass) turned(o, 1, 0, 0, pi / 2); // pointing down
            char name[64];
            std::snprintf(name, sizeof(name), "field_builder%d_class%d", builder, o.cls);
            out.push_back(seed(name, f, o, 8));
        }
    // A sphere far below flat ground: the single contact of a geom under
    // the whole zone.
    {
        GeomDesc f = field(4, false, true, 4, 4, 3, 3);
        f.field.samples.assign(9, 2.0);
        out.push_back(seed("field_flat_below", f, sphere(0.5, 0, -3, 0)));
    }
    // Upside-down terrain (a negative scale) under a sphere; a mesh built in
    // world coordinates (its origin far from its triangles) wholly below a
    // terrain.
    {
        GeomDesc f = field(1, false, true, 4, 4, 3, 3);
        f.field.samples = {0, 40, 80, 120, 160, 200, 240, 250, 255};
        f.field.scale = -0.02;
        out.push_back(seed("field_negative_scale_sphere", f, sphere(0.5, 0, 0.2, 0)));
        GeomDesc m = boxMesh(2, 0.5, 0.5, 0.5);
        for (auto& v : m.mesh.verts)
            v[0] += 3, v[1] -= 6, v[2] += 3;
        GeomDesc ground = field(4, false, true, 20, 20, 5, 5);
        out.push_back(seed("field_mesh_below_far_origin", ground, m));
    }
    // Wrapped heightfield data from 2 x 2 samples, 0.01 wide and deep, and a
    // sphere of radius 100 at the origin: the cell range under the sphere
    // must not be allocated whole.
    {
        GeomDesc f = field(4, true, true, 0.01, 0.01, 2, 2);
        f.field.samples.assign(4, 0.0);
        f.field.thickness = 1;
        out.push_back(seed("field_wrap_tiny_cells_big_sphere", f, sphere(100, 0, 0, 0)));
    }
    // Cylinder against boxes turned about +y: contacts must lie in both.
    {
        GeomDesc cyl = sized(dCylinderClass, 0.5, 1, 0);
        GeomDesc box = sized(dBoxClass, 2, 0.4, 0.4);
        at(box, -0.885, 0.442, -0.442);
        turned(box, 0, 1, 0, pi / 6);
        out.push_back(seed("cylinder_box_turned30", cyl, box));
        at(box, 0.662, 0.662, -1.324);
        turned(box, 0, 1, 0, pi / 4);
        out.push_back(seed("cylinder_box_turned45", cyl, box));
    }
    // Degenerate rotations: all zero, skewed and scaled matrices, and a
    // quaternion that is not normalized.
    {
        GeomDesc c1 = sized(dCapsuleClass, 0.5, 1, 0), c2 = sized(dCapsuleClass, 0.5, 1, 0);
        matrix(c2, {0, 0, 0, 0, 0, 0, 0, 0, 0});
        at(c2, 0.3, 0, 0);
        out.push_back(seed("capsule_capsule_zero_rotation", c1, c2));
        GeomDesc cyl = sized(dCylinderClass, 0.5, 1, 0), box = sized(dBoxClass, 1, 1, 1);
        matrix(cyl, {1, 1, 0, 0, 1, 0, 0, 0, 1});
        at(box, 0.4, 0, 0);
        out.push_back(seed("cylinder_box_skewed_rotation", cyl, box));
        GeomDesc h1 = hull(1, 1), h2 = hull(1, 1);
        matrix(h2, {2, 0, 0, 0, 0, 0, 0, 0, 0.5});
        at(h2, 0.5, 0.5, 0.5);
        out.push_back(seed("convex_convex_scaled_rotation", h1, h2));
        GeomDesc b2 = sized(dBoxClass, 1, 1, 1);
        b2.place.rotMode = 2;
        b2.place.q[0] = 3;
        b2.place.q[1] = 1;
        at(b2, 0.5, 0, 0);
        out.push_back(seed("box_box_unnormalized_quaternion", sized(dBoxClass, 1, 1, 1), b2));
    }
}
