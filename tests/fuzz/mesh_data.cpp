// Triangle-mesh and heightfield data built by every builder, stride and
// layout, read back and collided against.
//
// Input, in order (geoms.h describes MeshDesc, FieldDesc and GeomDesc):
//   mesh       a MeshDesc whose indices may lie outside the vertices (raw)
//   moved      real in [0.5, 2]: the vertices are scaled by it and the data
//              updated
//   field      a FieldDesc
//   cell       two integers in [0, 11] and two reals in [0.05, 0.45]: a
//              point inside the up triangle of a cell of the field
//   others     count in [0, 3], then each a GeomDesc, collided with the
//              mesh and with the field
// What must hold:
//   - a mesh over indices outside its vertices is refused with a user error
//     or collides without reading outside the vertex array (ASan watches);
//   - otherwise every triangle reads back as its vertices rounded to single
//     precision, before and after the vertices move, and a sphere just in
//     front of a triangle that is not degenerate touches the mesh;
//   - the use flags have one byte per triangle;
//   - the field's bounding box holds every sample, and a ray straight down
//     onto the chosen point meets the terrain at the height interpolated
//     from the samples;
//   - every collision keeps to the rules of collideChecked.
#include <cmath>

#include "geoms.h"

namespace {

struct DataDesc {
    fz::MeshDesc mesh;
    double moved = 1;
    fz::FieldDesc field;
    int cx = 0, cz = 0;
    double fx = 0.25, fz = 0.25;
    std::vector<fz::GeomDesc> others;
};

template <class IO> void describe(IO& io, DataDesc& d) {
    describe(io, d.mesh, true);
    io.real(d.moved, 0.5, 2);
    describe(io, d.field);
    io.range(d.cx, 0, 11);
    io.range(d.cz, 0, 11);
    io.real(d.fx, 0.05, 0.45);
    io.real(d.fz, 0.05, 0.45);
    io.count(d.others, 0, 3);
    for (fz::GeomDesc& g : d.others)
        describe(io, g);
}

double rawHeight(const fz::FieldDesc& f, int x, int z) {
    const double s = f.samples[(size_t)x + (size_t)z * f.ws];
    switch (f.builder) {
    case 1: return (double)(unsigned char)std::lround(s);
    case 2: return (double)(short)std::lround(s);
    case 3: return (double)(float)s;
    default: return s;
    }
}

// A wrapped grid repeats every ws - 1 and ds - 1 samples: its last row and
// column are its first.
double height(const fz::FieldDesc& f, int x, int z) {
    if (f.wrap) {
        x %= f.ws - 1;
        z %= f.ds - 1;
    }
    return rawHeight(f, x, z) * f.scale + f.offset;
}

// Every triangle of g reads back as the vertices its indices name, rounded
// to single precision.
void checkTriangles(dGeomID g, const fz::Mesh& m, double factor) {
    const int nt = (int)m.d.tris.size();
    FZ_CHECK(dGeomTriMeshGetTriangleCount(g) == nt, "mesh has %d triangles, %d expected",
             dGeomTriMeshGetTriangleCount(g), nt);
    const int nv = (int)m.d.verts.size();
    for (int t = 0; t < nt; ++t) {
        dVector3 v[3];
        dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
        for (int k = 0; k < 3; ++k) {
            const int idx = m.d.tris[t][k] % nv;
            for (int c = 0; c < 3; ++c) {
                const double want = (double)(float)(m.d.verts[idx][c] * factor);
                FZ_CHECK(v[k][c] == want, "triangle %d vertex %d reads %g, not %g (builder %d, pads %d, %d)", t, k,
                         v[k][c], want, m.d.builder, m.d.vpad, m.d.tpad);
            }
        }
    }
}

// A sphere half its radius in front of the centre of the first triangle
// that is not degenerate (its inradius at least 1e-3 and a hundredth of its
// longest side) must touch the mesh.
void checkSphereOnTriangle(dGeomID g, const fz::Mesh& m) {
    if (m.d.callbacks & 1) return; // the filter may drop the triangle
    for (int t = 0; t < (int)m.d.tris.size(); ++t) {
        dVector3 v[3];
        dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
        double e[3][3], a[3], len[3];
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                e[k][c] = v[(k + 1) % 3][c] - v[k][c];
            len[k] = fz::len3(e[k]);
        }
        a[0] = e[0][1] * e[2][2] - e[0][2] * e[2][1];
        a[1] = e[0][2] * e[2][0] - e[0][0] * e[2][2];
        a[2] = e[0][0] * e[2][1] - e[0][1] * e[2][0];
        const double area = 0.5 * fz::len3(a);
        const double inradius = 2 * area / (len[0] + len[1] + len[2] + 1e-300);
        // (the tree library tests a lone triangle in single precision, where
        // a sliver much longer than it is wide has no reliable inside)
        const double longest = std::fmax(len[0], std::fmax(len[1], len[2]));
        if (inradius < 1e-3 || inradius < 0.01 * longest) continue;
        // On the triangle's front (counterclockwise) side, half a radius out.
        const double r = inradius * 0.5, out = 0.5 * r / (2 * area);
        const double nrm[3] = {-a[0], -a[1], -a[2]}; // (v1 - v0) x (v2 - v0)
        dGeomID s = dCreateSphere(nullptr, r);
        dGeomSetPosition(s, (v[0][0] + v[1][0] + v[2][0]) / 3 + nrm[0] * out,
                         (v[0][1] + v[1][1] + v[2][1]) / 3 + nrm[1] * out,
                         (v[0][2] + v[1][2] + v[2][2]) / 3 + nrm[2] * out);
        const int n = fz::collideChecked(g, s, 8, 0, sizeof(dContactGeom), true);
        dGeomDestroy(s);
        FZ_CHECK(n > 0, "a sphere of radius %g in front of triangle %d does not touch the mesh", r, t);
        return;
    }
}

// The field's box holds every sample; a ray down onto the point in cell
// (cx, cz) meets the terrain at its interpolated height.
void checkField(dGeomID g, const DataDesc& d) {
    const fz::FieldDesc& f = d.field;
    const double sw = f.width / (f.ws - 1), sd = f.depth / (f.ds - 1);
    double lo = INFINITY, hi = -INFINITY;
    for (int z = 0; z < f.ds; ++z)
        for (int x = 0; x < f.ws; ++x) {
            const double h = height(f, x, z);
            lo = std::fmin(lo, h);
            hi = std::fmax(hi, h);
        }
    if (!f.wrap && f.builder != 0 && !f.bounds) {
        dReal box[6];
        dGeomGetAABB(g, box);
        const double tol = 1e-9 * (1 + std::fabs(lo) + std::fabs(hi));
        FZ_CHECK(box[2] <= lo + tol && box[3] >= hi - tol,
                 "field box y [%g, %g] does not hold its samples' heights [%g, %g] (scale %g)", box[2], box[3], lo,
                 hi, f.scale);
    }
    if (d.cx >= f.ws - 1 || d.cz >= f.ds - 1) return;
    const double hA = height(f, d.cx, d.cz), hB = height(f, d.cx + 1, d.cz), hC = height(f, d.cx, d.cz + 1);
    const double want = hA + d.fx * (hB - hA) + d.fz * (hC - hA);
    const double x = (d.cx + d.fx) * sw - 0.5 * f.width, z = (d.cz + d.fz) * sd - 0.5 * f.depth;
    const double top = hi + 1;
    dGeomID ray = dCreateRay(nullptr, top - lo + 1);
    dGeomRaySet(ray, x, top, z, 0, -1, 0);
    dContactGeom c[10];
    const int n = dCollide(g, ray, 10, c, sizeof(dContactGeom));
    dGeomDestroy(ray);
    FZ_CHECK(n >= 1, "a ray down onto (%g, %g) misses the field (height %g)", x, z, want);
    const double tol = 1e-7 * (1 + std::fabs(hi) + std::fabs(lo) + sw + sd);
    for (int i = 0; i < n; ++i)
        FZ_CHECK(std::fabs(c[i].pos[1] - want) <= tol && std::fabs(c[i].pos[0] - x) <= tol &&
                     std::fabs(c[i].pos[2] - z) <= tol,
                 "a ray down onto (%g, %g) meets the field at (%g, %g, %g), not at height %g", x, z, c[i].pos[0],
                 c[i].pos[1], c[i].pos[2], want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::setUp();
    fz::In in(data, size);
    DataDesc d;
    describe(in, d);
    fz::Scene scene;

    fz::GeomDesc meshDesc;
    meshDesc.cls = dTriMeshClass;
    meshDesc.mesh = d.mesh;
    dGeomID mesh = scene.build(meshDesc);
    if (mesh) {
        const fz::Mesh* m = scene.meshOf(dGeomTriMeshGetData(mesh));
        if (m->inRange) {
            checkTriangles(mesh, *m, 1);
            checkSphereOnTriangle(mesh, *m);
        }
        if (d.mesh.preprocess) {
            unsigned char* buf = nullptr;
            int len = -1;
            dGeomTriMeshDataGetBuffer(dGeomTriMeshGetData(mesh), &buf, &len);
            FZ_CHECK(buf != nullptr && len == (int)d.mesh.tris.size(), "use flags: %p, %d for %d triangles",
                     (void*)buf, len, (int)d.mesh.tris.size());
        }
        // Move the vertices in place and refit.
        fz::Mesh& mm = const_cast<fz::Mesh&>(*m);
        for (float& v : mm.singles)
            v = (float)(v * d.moved);
        for (double& v : mm.doubles)
            v *= d.moved;
        dGeomTriMeshDataUpdate(dGeomTriMeshGetData(mesh));
        if (m->inRange) {
            const bool single = d.mesh.builder < 2;
            // Single builds keep floats: what was rounded is scaled again.
            if (!single) checkTriangles(mesh, *m, d.moved);
        }
    }

    fz::GeomDesc fieldDesc;
    fieldDesc.cls = dHeightfieldClass;
    fieldDesc.field = d.field;
    fieldDesc.field.placeable = true;
    dGeomID field = scene.build(fieldDesc);
    checkField(field, d);

    for (const fz::GeomDesc& o : d.others) {
        dGeomID g = scene.build(o);
        const bool boxes = fz::properlyRotated(o);
        if (mesh) {
            fz::collideChecked(mesh, g, 16, 0, sizeof(dContactGeom), boxes);
            fz::collideChecked(g, mesh, 16, 0, sizeof(dContactGeom), boxes);
        }
        fz::collideChecked(field, g, 16, 0, sizeof(dContactGeom), boxes);
        fz::collideChecked(g, field, 16, 0, sizeof(dContactGeom), boxes);
    }
    return 0;
}

void zarvoFuzzSeeds(std::vector<fz::Seed>& out) {
    // A pyramid of four triangles over a square, through every builder
    // and stride, on a field of every builder.
    fz::MeshDesc pyramid;
    pyramid.verts = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1.5}};
    pyramid.tris = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 2, 1}, {0, 3, 2}};
    for (int builder = 0; builder < 6; ++builder)
        for (int pad = 0; pad < 4; pad += 3) {
            DataDesc d;
            d.mesh = pyramid;
            d.mesh.builder = builder;
            d.mesh.vpad = pad;
            d.mesh.tpad = 3 - pad;
            d.mesh.preprocess = pad == 0;
            d.moved = 1.25;
            d.field.builder = builder % 5;
            d.field.copy = pad == 0;
            d.field.ws = 4 + builder;
            d.field.ds = 3 + pad;
            d.field.samples.resize((size_t)d.field.ws * d.field.ds);
            for (size_t i = 0; i < d.field.samples.size(); ++i)
                d.field.samples[i] = d.field.builder == 1 ? (i * 41) % 256 : d.field.builder == 2 ? (int)(i * 7) - 20
                                                                                                  : std::sin(i * 1.1);
            d.field.scale = d.field.builder == 1 ? 0.02 : d.field.builder == 2 ? -0.05 : 1.5;
            d.cx = builder % 3, d.cz = pad % 2;
            d.fx = 0.3, d.fz = 0.1;
            fz::GeomDesc s;
            s.cls = dSphereClass;
            s.size[0] = 0.6;
            s.place.pos[2] = 0.5;
            d.others.push_back(s);
            fz::GeomDesc b;
            b.cls = dBoxClass;
            b.place.pos[1] = 0.2;
            b.place.rotMode = 4;
            b.place.axis[3] = 0.3;
            d.others.push_back(b);
            char name[64];
            std::snprintf(name, sizeof(name), "builder%d_pad%d", builder, pad);
            out.push_back(fz::seedOf(name, d));
        }
    // Triangle indices far outside a mesh of four vertices.
    {
        DataDesc d;
        d.mesh.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        d.mesh.tris = {{0, 1, 2}, {0, 1000, 3}};
        d.mesh.raw = true;
        d.field.samples.assign(9, 0.5);
        fz::GeomDesc s;
        s.cls = dSphereClass;
        s.size[0] = 1;
        d.others.push_back(s);
        out.push_back(fz::seedOf("mesh_index_out_of_range", d));
        d.mesh.builder = 0;
        d.mesh.tris = {{4, 1, 2}};
        out.push_back(fz::seedOf("mesh_index_one_past", d));
    }
    // A negative scale turns the terrain upside down: the box still holds
    // every sample.
    {
        DataDesc d;
        d.mesh = pyramid;
        d.field.builder = 1;
        d.field.samples = {0, 10, 20, 30, 40, 50, 60, 70, 80};
        d.field.scale = -1;
        out.push_back(fz::seedOf("field_negative_scale", d));
    }
}
