// Geoms of every class described by fuzzer bytes, built into a Scene that
// owns them and every array they reference, and the properties every contact
// must have. The collide and mesh-data harnesses share this.
//
// A geom reads as (see describe() below for the exact order):
//   class       one byte mod 10: the class number (0 sphere, 1 box, 2 capsule,
//               3 cylinder, 4 plane, 5 ray, 6 convex, 7 geom transform,
//               8 triangle mesh, 9 heightfield); a transform two levels deep
//               wraps a sphere instead of another transform
//   sizes       three reals in [0, 10] (raw doubles up to 1e4): radius / side
//               lengths / length
//   plane       normal (three reals in [-1, 1]; a zero normal is allowed) and
//               offset in [-10, 10]
//   ray         length in [0, 20] and three option flags
//   convex      a base solid (tetrahedron, cube, octahedron, prism), a 3x3
//               map (reals in [-3, 3]; a nearly singular one is replaced by a
//               scale) and a shift (three reals in [-0.5, 0.5]); the planes
//               are computed from the mapped vertices
//   transform   the flag "contacts name the transform", then the wrapped geom
//               (its placement is relative to the transform)
//   mesh        see MeshDesc: builder, strides, vertices, triangles, flags
//   heightfield see FieldDesc: builder, sizes, samples, wrap, placeable
//   placement   for placeable geoms, see PlaceDesc
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <memory>

#include "io.h"
#include "open_faults.h"

namespace fz {

// Placement of a placeable geom.
//   pos       three reals in [-10, 10] (raw doubles within +-1e4)
//   rotMode   one byte mod 5: 0 identity, 1 a unit quaternion (four reals in
//             [-1, 1], normalized; zero gives the identity), 2 the same four
//             values as given to dGeomSetQuaternion (not normalized, may be
//             zero), 3 a raw matrix of nine reals in [-2, 2] to
//             dGeomSetRotation (zero, skewed, scaled), 4 axis and angle
//   onBody    flag: the geom goes on a body (at pos, with the rotation's
//             unit quaternion) through an offset of three reals in [-2, 2]
//             and a unit quaternion
struct PlaceDesc {
    double pos[3] = {0, 0, 0};
    int rotMode = 0;
    double q[4] = {1, 0, 0, 0};
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double axis[4] = {0, 0, 1, 0}; // axis, angle
    bool onBody = false;
    double offPos[3] = {0, 0, 0};
    double offQ[4] = {1, 0, 0, 0};
};

template <class IO> void describe(IO& io, PlaceDesc& d) {
    for (double& x : d.pos)
        io.wide(x, -10, 10, -1e4, 1e4);
    io.pick(d.rotMode, 5);
    if (d.rotMode == 1 || d.rotMode == 2) io.vec(d.q, 4, -1, 1);
    if (d.rotMode == 3) io.vec(d.m, 9, -2, 2);
    if (d.rotMode == 4) {
        io.vec(d.axis, 3, -1, 1);
        io.real(d.axis[3], -7, 7);
    }
    io.flag(d.onBody);
    if (d.onBody) {
        io.vec(d.offPos, 3, -2, 2);
        io.vec(d.offQ, 4, -1, 1);
    }
}

// A heightfield's data and geom.
//   builder      one byte mod 5: 0 callback, 1 byte, 2 short, 3 single,
//                4 double samples
//   copy         flag: the builder copies the samples
//   width, depth reals in [0.001, 50]
//   ws, ds       sample counts in [2, 12]
//   scale        real in [-3, 3]; offset in [-5, 5]; thickness in [0, 5]
//   wrap, placeable  flags
//   bounds       flag, then two reals in [-300, 300]: dGeomHeightfieldDataSetBounds
//   samples      ws * ds reals: byte samples in [0, 255], short in
//                [-1000, 1000] (both rounded), floating ones in [-10, 10]
struct FieldDesc {
    int builder = 4;
    bool copy = true;
    double width = 4, depth = 4;
    int ws = 3, ds = 3;
    double scale = 1, offset = 0, thickness = 1;
    bool wrap = false, placeable = true;
    bool bounds = false;
    double minH = 0, maxH = 1;
    std::vector<double> samples;
};

template <class IO> void describe(IO& io, FieldDesc& d) {
    io.pick(d.builder, 5);
    io.flag(d.copy);
    io.real(d.width, 0.001, 50);
    io.real(d.depth, 0.001, 50);
    io.range(d.ws, 2, 12);
    io.range(d.ds, 2, 12);
    io.real(d.scale, -3, 3);
    io.real(d.offset, -5, 5);
    io.real(d.thickness, 0, 5);
    io.flag(d.wrap);
    io.flag(d.placeable);
    io.flag(d.bounds);
    if (d.bounds) {
        io.real(d.minH, -300, 300);
        io.real(d.maxH, -300, 300);
    }
    d.samples.resize((size_t)d.ws * d.ds);
    const double lo = d.builder == 1 ? 0 : d.builder == 2 ? -1000 : -10;
    const double hi = d.builder == 1 ? 255 : d.builder == 2 ? 1000 : 10;
    for (double& s : d.samples)
        io.real(s, lo, hi);
}

// A triangle mesh's data and geom.
//   builder     one byte mod 6: Single, Single1, Double, Double1, Simple,
//               Simple1 (the 1 forms also pass per-triangle normals)
//   vpad, tpad  0 to 3 unused values after each vertex / each triangle's
//               three indices (the strides; Simple ignores them)
//   vertices    count in [3, 20], then three reals in [-5, 5] each
//   triangles   count in [1, 24], then three indices each, two bytes, taken
//               modulo the vertex count unless `raw` is set
//   raw         flag: indices are kept as given (may lie outside the
//               vertices); only the mesh-data harness sets it
//   preprocess  flag: dGeomTriMeshDataPreprocess
//   tc          three flags: temporal coherence against spheres, boxes,
//               capsules
//   callbacks   one byte: bit 0 a triangle filter (drops every third
//               triangle), bit 1 an array callback, bit 2 a ray filter, bit 3
//               a merge callback; each checks its arguments
struct MeshDesc {
    int builder = 2;
    int vpad = 0, tpad = 0;
    std::vector<std::array<double, 3>> verts;
    std::vector<std::array<int, 3>> tris;
    bool raw = false;
    bool preprocess = false;
    bool tc[3] = {false, false, false};
    int callbacks = 0;
};

template <class IO> void describe(IO& io, MeshDesc& d, bool allowRaw) {
    io.pick(d.builder, 6);
    io.range(d.vpad, 0, 3);
    io.range(d.tpad, 0, 3);
    io.count(d.verts, 3, 20);
    for (auto& v : d.verts)
        io.vec(v.data(), 3, -5, 5);
    io.count(d.tris, 1, 24);
    for (auto& t : d.tris)
        for (int& i : t)
            io.range(i, 0, 0xffff);
    if (allowRaw) io.flag(d.raw);
    io.flag(d.preprocess);
    for (bool& f : d.tc)
        io.flag(f);
    io.pick(d.callbacks, 16);
}

struct GeomDesc {
    int cls = 0;
    double size[3] = {1, 1, 1};
    double plane[4] = {0, 0, 1, 0};
    double rayLen = 1;
    bool rayFirst = false, rayCull = false, rayClosest = false;
    int hull = 1;
    double map[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double shift[3] = {0, 0, 0};
    bool info = false;
    std::vector<GeomDesc> inner; // the wrapped geom of a transform
    MeshDesc mesh;
    FieldDesc field;
    PlaceDesc place;
};

template <class IO> void describe(IO& io, GeomDesc& d, int depth = 0, bool allowRaw = false) {
    io.pick(d.cls, 10);
    if (d.cls == dGeomTransformClass && depth >= 2) d.cls = dSphereClass;
    switch (d.cls) {
    case dSphereClass:
    case dBoxClass:
    case dCapsuleClass:
    case dCylinderClass:
        for (double& x : d.size)
            io.wide(x, 0, 10, 0, 1e4);
        break;
    case dPlaneClass:
        io.vec(d.plane, 3, -1, 1);
        io.real(d.plane[3], -10, 10);
        break;
    case dRayClass:
        io.real(d.rayLen, 0, 20);
        io.flag(d.rayFirst);
        io.flag(d.rayCull);
        io.flag(d.rayClosest);
        break;
    case dConvexClass:
        io.pick(d.hull, 4);
        io.vec(d.map, 9, -3, 3);
        io.vec(d.shift, 3, -0.5, 0.5);
        break;
    case dGeomTransformClass:
        io.flag(d.info);
        d.inner.resize(1);
        describe(io, d.inner[0], depth + 1, allowRaw);
        break;
    case dTriMeshClass: describe(io, d.mesh, allowRaw); break;
    case dHeightfieldClass: describe(io, d.field); break;
    }
    const bool placeable =
        d.cls != dPlaneClass && !(d.cls == dHeightfieldClass && !d.field.placeable);
    if (placeable) describe(io, d.place);
}

// ---------------------------------------------------------------------------
// Building

inline double det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The arrays of one convex geom: a base solid mapped by a linear map and a
// shift, with every polygon wound counterclockwise seen from outside.
struct Hull {
    std::vector<dReal> planes, points;
    std::vector<unsigned> polygons;
    unsigned planeCount = 0, pointCount = 0;

    void build(int base, const double* map, const double* shift) {
        static const double tetra[] = {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1};
        static const int tetraF[] = {3, 1, 2, 3, 3, 0, 3, 2, 3, 0, 1, 3, 3, 0, 2, 1, -1};
        static const double cube[] = {-1, -1, -1, -1, -1, 1, -1, 1, -1, -1, 1, 1,
                                      1,  -1, -1, 1,  -1, 1, 1,  1, -1, 1,  1, 1};
        static const int cubeF[] = {4, 0, 1, 3, 2, 4, 4, 5, 7, 6, 4, 0, 1, 5, 4,
                                    4, 2, 3, 7, 6, 4, 0, 2, 6, 4, 4, 1, 3, 7, 5, -1};
        static const double octa[] = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
        static const int octaF[] = {3, 0, 2, 4, 3, 0, 2, 5, 3, 0, 3, 4, 3, 0, 3, 5, 3, 1, 2,
                                    4, 3, 1, 2, 5, 3, 1, 3, 4, 3, 1, 3, 5, -1};
        static const double prism[] = {1, 0, -1, -0.5, 0.866, -1, -0.5, -0.866, -1,
                                       1, 0, 1,  -0.5, 0.866, 1,  -0.5, -0.866, 1};
        static const int prismF[] = {3, 0, 1, 2, 3, 3, 4, 5, 4, 0, 1, 4, 3, 4,
                                     1, 2, 5, 4, 4, 2, 0, 3, 5, -1};
        const double* v[] = {tetra, cube, octa, prism};
        const int* f[] = {tetraF, cubeF, octaF, prismF};
        const unsigned nv[] = {4, 8, 6, 6};
        double m[9];
        std::memcpy(m, map, sizeof(m));
        double norm = 0;
        for (double x : m)
            norm = std::fmax(norm, std::fabs(x));
        if (std::fabs(det3(m)) < 1e-3 * (norm * norm * norm) + 1e-6) {
            const double s = 0.1 + std::fabs(m[0]);
            const double id[9] = {s, 0, 0, 0, s, 0, 0, 0, s};
            std::memcpy(m, id, sizeof(m));
        }
        pointCount = nv[base];
        points.assign((size_t)pointCount * 3, 0);
        double centre[3] = {0, 0, 0};
        for (unsigned i = 0; i < pointCount; ++i) {
            const double* p = v[base] + 3 * i;
            for (int r = 0; r < 3; ++r) {
                points[3 * i + r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + shift[r];
                centre[r] += points[3 * i + r] / pointCount;
            }
        }
        for (const int* face = f[base]; *face > 0; face += *face + 1) {
            const int n = *face;
            std::vector<unsigned> idx(face + 1, face + 1 + n);
            const dReal* a = &points[3 * idx[0]];
            const dReal* b = &points[3 * idx[1]];
            const dReal* c = &points[3 * idx[2]];
            double u[3], w[3], nn[3];
            for (int r = 0; r < 3; ++r) {
                u[r] = b[r] - a[r];
                w[r] = c[r] - a[r];
            }
            nn[0] = u[1] * w[2] - u[2] * w[1];
            nn[1] = u[2] * w[0] - u[0] * w[2];
            nn[2] = u[0] * w[1] - u[1] * w[0];
            const double out = nn[0] * (a[0] - centre[0]) + nn[1] * (a[1] - centre[1]) +
                               nn[2] * (a[2] - centre[2]);
            if (out < 0) {
                std::reverse(idx.begin(), idx.end());
                for (double& x : nn)
                    x = -x;
            }
            const double l = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
            for (double& x : nn)
                x /= l;
            planes.insert(planes.end(), {nn[0], nn[1], nn[2], nn[0] * a[0] + nn[1] * a[1] + nn[2] * a[2]});
            polygons.push_back((unsigned)n);
            polygons.insert(polygons.end(), idx.begin(), idx.end());
            ++planeCount;
        }
    }
};

// The samples of one heightfield, in the builder's type, and the callback's
// view of them.
struct Field {
    FieldDesc d;
    std::vector<unsigned char> bytes;
    std::vector<short> shorts;
    std::vector<float> singles;
    std::vector<double> doubles;
};

inline dReal fieldCallback(void* user, int x, int z) {
    const Field* f = static_cast<const Field*>(user);
    FZ_CHECK(x >= 0 && x < f->d.ws && z >= 0 && z < f->d.ds,
             "height callback asked for sample (%d, %d) of a %d x %d grid", x, z, f->d.ws, f->d.ds);
    return f->d.samples[(size_t)x + (size_t)z * f->d.ws];
}

// The arrays of one mesh, laid out as the builder reads them.
struct Mesh {
    MeshDesc d;
    std::vector<float> singles;
    std::vector<double> doubles;
    std::vector<dTriIndex> indices;
    std::vector<dReal> normals;
    int vertexStride = 0, triStride = 0;
    bool inRange = true;  // every index names a vertex
    bool refused = false; // the builder refused the indices
};

inline int triCallback(dGeomID mesh, dGeomID, int tri) {
    FZ_CHECK(tri >= 0 && tri < dGeomTriMeshGetTriangleCount(mesh), "triangle callback got index %d", tri);
    return tri % 3 != 2;
}
inline void arrayCallback(dGeomID mesh, dGeomID, const int* tris, int count) {
    const int n = dGeomTriMeshGetTriangleCount(mesh);
    FZ_CHECK(count >= 0 && count <= n, "array callback got %d of %d triangles", count, n);
    for (int i = 0; i < count; ++i)
        FZ_CHECK(tris[i] >= 0 && tris[i] < n, "array callback got index %d of %d", tris[i], n);
}
inline int rayCallback(dGeomID mesh, dGeomID, int tri, dReal u, dReal v) {
    FZ_CHECK(tri >= 0 && tri < dGeomTriMeshGetTriangleCount(mesh), "ray callback got index %d", tri);
    FZ_CHECK(std::isfinite(u) && std::isfinite(v), "ray callback got (u, v) = (%g, %g)", u, v);
    return 1;
}
inline int mergeCallback(dGeomID mesh, int first, int second) {
    const int n = dGeomTriMeshGetTriangleCount(mesh);
    FZ_CHECK(first >= -1 && first < n && second >= -1 && second < n, "merge callback got %d, %d of %d",
             first, second, n);
    return second >= 0 ? second : first;
}

// The geom that contacts name for g: a transform names its wrapped geom
// unless it was told to name itself.
inline dGeomID named(dGeomID g) {
    while (g && dGeomGetClass(g) == dGeomTransformClass && !dGeomTransformGetInfo(g))
        g = dGeomTransformGetGeom(g);
    return g;
}

// Everything one input builds; destroyed in reverse at the end of the input.
class Scene {
  public:
    Scene() : world_(dWorldCreate()) {}
    ~Scene() {
        for (auto it = geoms_.rbegin(); it != geoms_.rend(); ++it)
            dGeomDestroy(*it);
        for (dTriMeshDataID m : meshData_)
            dGeomTriMeshDataDestroy(m);
        for (dHeightfieldDataID f : fieldData_)
            dGeomHeightfieldDataDestroy(f);
        dWorldDestroy(world_);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The geom of d; a wrapped geom belongs to its transform, so only
    // top-level geoms are destroyed by the scene.
    dGeomID build(const GeomDesc& d, bool topLevel = true) {
        dGeomID g = nullptr;
        switch (d.cls) {
        case dSphereClass: g = dCreateSphere(nullptr, d.size[0]); break;
        case dBoxClass: g = dCreateBox(nullptr, d.size[0], d.size[1], d.size[2]); break;
        case dCapsuleClass: g = dCreateCapsule(nullptr, d.size[0], d.size[1]); break;
        case dCylinderClass: g = dCreateCylinder(nullptr, d.size[0], d.size[1]); break;
        case dPlaneClass: g = dCreatePlane(nullptr, d.plane[0], d.plane[1], d.plane[2], d.plane[3]); break;
        case dRayClass:
            g = dCreateRay(nullptr, d.rayLen);
            dGeomRaySetParams(g, d.rayFirst, d.rayCull);
            dGeomRaySetClosestHit(g, d.rayClosest);
            break;
        case dConvexClass: {
            hulls_.emplace_back();
            Hull& h = hulls_.back();
            h.build(d.hull, d.map, d.shift);
            g = dCreateConvex(nullptr, h.planes.data(), h.planeCount, h.points.data(), h.pointCount,
                              h.polygons.data());
            break;
        }
        case dGeomTransformClass: {
            g = dCreateGeomTransform(nullptr);
            dGeomTransformSetCleanup(g, 1);
            dGeomTransformSetInfo(g, d.info);
            dGeomTransformSetGeom(g, build(d.inner[0], false));
            break;
        }
        case dTriMeshClass: {
            dTriMeshDataID data = meshData(d.mesh);
            if (!data) return nullptr;
            g = dCreateTriMesh(nullptr, data, (d.mesh.callbacks & 1) ? triCallback : nullptr,
                               (d.mesh.callbacks & 2) ? arrayCallback : nullptr,
                               (d.mesh.callbacks & 4) ? rayCallback : nullptr);
            if (d.mesh.callbacks & 8) dGeomTriMeshSetTriMergeCallback(g, mergeCallback);
            dGeomTriMeshEnableTC(g, dSphereClass, d.mesh.tc[0]);
            dGeomTriMeshEnableTC(g, dBoxClass, d.mesh.tc[1]);
            dGeomTriMeshEnableTC(g, dCapsuleClass, d.mesh.tc[2]);
            break;
        }
        case dHeightfieldClass:
            g = dCreateHeightfield(nullptr, fieldData(d.field), d.field.placeable);
            break;
        }
        if (topLevel) geoms_.push_back(g);
        const bool placeable =
            d.cls != dPlaneClass && !(d.cls == dHeightfieldClass && !d.field.placeable);
        if (placeable) place(g, d.place, topLevel);
        return g;
    }

    // A mesh data over the arrays of d, which the scene keeps.
    dTriMeshDataID meshData(const MeshDesc& d) {
        meshes_.emplace_back();
        Mesh& m = meshes_.back();
        m.d = d;
        const int nv = (int)d.verts.size(), nt = (int)d.tris.size();
        const bool simple = d.builder >= 4, single = d.builder < 2;
        const int vstride = simple ? 4 : 3 + d.vpad; // in values
        const int tstride = simple ? 3 : 3 + d.tpad; // in indices
        if (single) m.singles.assign((size_t)nv * vstride, 0.f);
        else m.doubles.assign((size_t)nv * vstride, 0.0);
        for (int i = 0; i < nv; ++i)
            for (int k = 0; k < 3; ++k) {
                if (single) m.singles[(size_t)i * vstride + k] = (float)d.verts[i][k];
                else m.doubles[(size_t)i * vstride + k] = d.verts[i][k];
            }
        m.indices.assign((size_t)nt * tstride, 0);
        for (int t = 0; t < nt; ++t)
            for (int k = 0; k < 3; ++k) {
                const int raw = d.tris[t][k];
                const int idx = d.raw ? raw : raw % nv;
                if (idx >= nv) m.inRange = false;
                m.indices[(size_t)t * tstride + k] = (dTriIndex)idx;
            }
        m.normals.assign((size_t)nt * 4, 0.0);
        for (int t = 0; t < nt; ++t)
            m.normals[(size_t)t * 4 + 2] = 1;
        m.vertexStride = vstride * (single ? (int)sizeof(float) : (int)sizeof(double));
        m.triStride = tstride * (int)sizeof(dTriIndex);
        const void* vp = single ? (const void*)m.singles.data() : (const void*)m.doubles.data();
        dTriMeshDataID data = dGeomTriMeshDataCreate();
        meshData_.push_back(data);
        const int ni = nt * 3;
        // Indices outside the vertices may be refused with a user error;
        // then there is no mesh, and the caller gets null.
        if (!m.inRange) {
            refusalAllowed() = true;
            try {
                build(m, data, vp, nv, ni);
            } catch (const Refused&) {
                refusalAllowed() = false;
                m.refused = true;
                return nullptr;
            }
            refusalAllowed() = false;
        } else {
            build(m, data, vp, nv, ni);
        }
        if (d.preprocess) dGeomTriMeshDataPreprocess(data);
        return data;
    }

    static void build(Mesh& m, dTriMeshDataID data, const void* vp, int nv, int ni) {
        switch (m.d.builder) {
        case 0: dGeomTriMeshDataBuildSingle(data, vp, m.vertexStride, nv, m.indices.data(), ni, m.triStride); break;
        case 1:
            dGeomTriMeshDataBuildSingle1(data, vp, m.vertexStride, nv, m.indices.data(), ni, m.triStride,
                                         m.normals.data());
            break;
        case 2: dGeomTriMeshDataBuildDouble(data, vp, m.vertexStride, nv, m.indices.data(), ni, m.triStride); break;
        case 3:
            dGeomTriMeshDataBuildDouble1(data, vp, m.vertexStride, nv, m.indices.data(), ni, m.triStride,
                                         m.normals.data());
            break;
        case 4: dGeomTriMeshDataBuildSimple(data, m.doubles.data(), nv, m.indices.data(), ni); break;
        case 5:
            dGeomTriMeshDataBuildSimple1(data, m.doubles.data(), nv, m.indices.data(), ni, m.normals.data());
            break;
        }
    }

    // A heightfield data over the samples of d, which the scene keeps.
    dHeightfieldDataID fieldData(const FieldDesc& d) {
        fields_.emplace_back();
        Field& f = fields_.back();
        f.d = d;
        dHeightfieldDataID data = dGeomHeightfieldDataCreate();
        fieldData_.push_back(data);
        const int n = d.ws * d.ds;
        switch (d.builder) {
        case 0:
            dGeomHeightfieldDataBuildCallback(data, &f, fieldCallback, d.width, d.depth, d.ws, d.ds, d.scale,
                                              d.offset, d.thickness, d.wrap);
            break;
        case 1:
            for (int i = 0; i < n; ++i)
                f.bytes.push_back((unsigned char)std::lround(d.samples[i]));
            dGeomHeightfieldDataBuildByte(data, f.bytes.data(), d.copy, d.width, d.depth, d.ws, d.ds, d.scale,
                                          d.offset, d.thickness, d.wrap);
            break;
        case 2:
            for (int i = 0; i < n; ++i)
                f.shorts.push_back((short)std::lround(d.samples[i]));
            dGeomHeightfieldDataBuildShort(data, f.shorts.data(), d.copy, d.width, d.depth, d.ws, d.ds,
                                           d.scale, d.offset, d.thickness, d.wrap);
            break;
        case 3:
            for (int i = 0; i < n; ++i)
                f.singles.push_back((float)d.samples[i]);
            dGeomHeightfieldDataBuildSingle(data, f.singles.data(), d.copy, d.width, d.depth, d.ws, d.ds,
                                            d.scale, d.offset, d.thickness, d.wrap);
            break;
        case 4:
            f.doubles = d.samples;
            dGeomHeightfieldDataBuildDouble(data, f.doubles.data(), d.copy, d.width, d.depth, d.ws, d.ds,
                                            d.scale, d.offset, d.thickness, d.wrap);
            break;
        }
        if (d.bounds) dGeomHeightfieldDataSetBounds(data, d.minH, d.maxH);
        // The copying builders own their samples: spoil the host's copy, so
        // a builder that kept the pointer after all reads garbage.
        if (d.copy && d.builder != 0) {
            std::fill(f.bytes.begin(), f.bytes.end(), (unsigned char)0xA5);
            std::fill(f.shorts.begin(), f.shorts.end(), (short)0x5A5A);
            std::fill(f.singles.begin(), f.singles.end(), 1e30f);
            std::fill(f.doubles.begin(), f.doubles.end(), 1e300);
        }
        return data;
    }

    const Mesh* meshOf(dTriMeshDataID data) const {
        for (size_t i = 0; i < meshData_.size(); ++i)
            if (meshData_[i] == data) return &meshes_[i];
        return nullptr;
    }

    dWorldID world() const { return world_; }


  private:
    void place(dGeomID g, const PlaceDesc& p, bool mayUseBody) {
        double q[4] = {1, 0, 0, 0};
        const double ql = std::sqrt(p.q[0] * p.q[0] + p.q[1] * p.q[1] + p.q[2] * p.q[2] + p.q[3] * p.q[3]);
        if (ql > 1e-6)
            for (int i = 0; i < 4; ++i)
                q[i] = p.q[i] / ql;
        if (p.onBody && mayUseBody) {
            dBodyID b = dBodyCreate(world_);
            dBodySetPosition(b, p.pos[0], p.pos[1], p.pos[2]);
            dBodySetQuaternion(b, q);
            dGeomSetBody(g, b);
            dGeomSetOffsetPosition(g, p.offPos[0], p.offPos[1], p.offPos[2]);
            double oq[4] = {1, 0, 0, 0};
            const double ol = std::sqrt(p.offQ[0] * p.offQ[0] + p.offQ[1] * p.offQ[1] + p.offQ[2] * p.offQ[2] +
                                        p.offQ[3] * p.offQ[3]);
            if (ol > 1e-6)
                for (int i = 0; i < 4; ++i)
                    oq[i] = p.offQ[i] / ol;
            dGeomSetOffsetQuaternion(g, oq);
            return;
        }
        dGeomSetPosition(g, p.pos[0], p.pos[1], p.pos[2]);
        switch (p.rotMode) {
        case 1: dGeomSetQuaternion(g, q); break;
        case 2: {
            const dQuaternion raw = {p.q[0], p.q[1], p.q[2], p.q[3]};
            dGeomSetQuaternion(g, raw);
            break;
        }
        case 3: {
            const dMatrix3 R = {p.m[0], p.m[1], p.m[2], 0, p.m[3], p.m[4], p.m[5], 0, p.m[6], p.m[7], p.m[8], 0};
            dGeomSetRotation(g, R);
            break;
        }
        case 4: {
            double ax[3] = {p.axis[0], p.axis[1], p.axis[2]};
            if (len3(ax) < 1e-6) ax[2] = 1;
            dMatrix3 R;
            dRFromAxisAndAngle(R, ax[0], ax[1], ax[2], p.axis[3]);
            dGeomSetRotation(g, R);
            break;
        }
        default: break;
        }
    }


    dWorldID world_;
    std::vector<dGeomID> geoms_;
    std::vector<dTriMeshDataID> meshData_;
    std::vector<dHeightfieldDataID> fieldData_;
    std::deque<Hull> hulls_;
    std::deque<Mesh> meshes_;
    std::deque<Field> fields_;
};

// ---------------------------------------------------------------------------
// Contact checks

// The side a contact may give for geom g (named) against `other`: a
// triangle of a mesh, -1 elsewhere; a heightfield passes on the side that
// its other geom's plane test gave.
inline dGeomID innermost(dGeomID g) {
    while (g && dGeomGetClass(g) == dGeomTransformClass)
        g = dGeomTransformGetGeom(g);
    return g;
}

inline bool sideValid(dGeomID g, dGeomID other, int side) {
    if (side == -1) return true;
    // A transform passes on the sides of the geom it wraps.
    g = innermost(g);
    other = innermost(other);
    const int cls = dGeomGetClass(g);
    if (cls == dTriMeshClass) return side >= 0 && side < dGeomTriMeshGetTriangleCount(g);
    if (cls == dHeightfieldClass && other && dGeomGetClass(other) == dTriMeshClass)
        return side >= 0 && side < dGeomTriMeshGetTriangleCount(other);
    return false;
}

// Whether any vertex of g's shape is far outside; finiteness of its box.
inline bool boxFinite(const dReal* b) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(b[i])) return false;
    return true;
}

// Whether the geom's box bounds its shape: it and everything it wraps have
// proper rotations (not the raw quaternion or matrix modes), and a
// heightfield's height bounds were not set by hand.
inline bool properlyRotated(const GeomDesc& d) {
    if (d.cls == dHeightfieldClass && d.field.bounds) return false;
    const bool placeable =
        d.cls != dPlaneClass && !(d.cls == dHeightfieldClass && !d.field.placeable);
    if (placeable && (d.place.rotMode == 2 || d.place.rotMode == 3)) return false;
    for (const GeomDesc& in : d.inner)
        if (!properlyRotated(in)) return false;
    return true;
}

// Whether p lies in g's bounding box grown by `slack`. A heightfield's
// contacts may lie beyond its grid (flat terrain behaves as its plane, and
// a geom below the terrain is pushed down from under its own centre), so
// only the other geom's box bounds them.
inline bool inBox(dGeomID g, const dReal* p, double slack) {
    if (dGeomGetClass(innermost(g)) == dHeightfieldClass) return true;
    dReal b[6];
    dGeomGetAABB(g, b);
    for (int k = 0; k < 3; ++k)
        if (p[k] < b[2 * k] - slack || p[k] > b[2 * k + 1] + slack) return false;
    return true;
}

// Whether g is a heightfield that is turned (or wrapped in a transform).
// A geom under such a terrain is pushed down from its centre along the
// terrain's up axis by more than its depth, which its box does not hold.
inline bool turnedField(dGeomID g) {
    if (dGeomGetClass(innermost(g)) != dHeightfieldClass) return false;
    if (g != innermost(g)) return true;
    if (!dGeomIsPlaceable(g)) return false;
    const dReal* R = dGeomGetRotation(g);
    const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i)
        if (i % 4 != 3 && R[i] != I[i]) return true;
    return false;
}

// Calls dCollide(o1, o2) with room for `room` contacts `stride` bytes apart
// and checks what every collider owes its caller: the count within the
// room, finite contacts with unit normals, g1/g2 naming the geoms asked
// about, valid sides, and untouched bytes between the records. With
// `boxes`, every contact also lies in both geoms' bounding boxes, grown by
// its depth and a rounding margin. Returns the count.
inline int collideChecked(dGeomID o1, dGeomID o2, int room, int extraFlags, int stride, bool boxes) {
    const size_t bytes = (size_t)room * stride;
    std::vector<unsigned char> buf(bytes, 0xCD);
    dContactGeom* contacts = reinterpret_cast<dContactGeom*>(buf.data());
    const int n = dCollide(o1, o2, room | extraFlags, contacts, stride);
    FZ_CHECK(n >= 0 && n <= room, "dCollide(class %d, class %d) returned %d with room for %d",
             dGeomGetClass(o1), dGeomGetClass(o2), n, room);
    const dGeomID n1 = named(o1), n2 = named(o2);
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = *reinterpret_cast<const dContactGeom*>(buf.data() + (size_t)i * stride);
        const int c1 = dGeomGetClass(o1), c2 = dGeomGetClass(o2);
        FZ_CHECK(finite3(c.pos), "contact %d of (%d, %d): position (%g, %g, %g)", i, c1, c2, c.pos[0],
                 c.pos[1], c.pos[2]);
        FZ_CHECK(finite3(c.normal) && std::fabs(len3(c.normal) - 1) < 1e-3,
                 "contact %d of (%d, %d): normal (%g, %g, %g) is not a unit vector", i, c1, c2, c.normal[0],
                 c.normal[1], c.normal[2]);
        FZ_CHECK(std::isfinite(c.depth), "contact %d of (%d, %d): depth %g", i, c1, c2, c.depth);
        FZ_CHECK(c.g1 == n1 && c.g2 == n2, "contact %d of (%d, %d) names geoms %p, %p instead of %p, %p", i, c1,
                 c2, (void*)c.g1, (void*)c.g2, (void*)n1, (void*)n2);
        FZ_CHECK(sideValid(n1, n2, c.side1) && sideValid(n2, n1, c.side2),
                 "contact %d of (%d, %d): sides %d, %d", i, c1, c2, c.side1, c.side2);
        const int k1 = dGeomGetClass(innermost(n1)), k2 = dGeomGetClass(innermost(n2));
        if (boxes && !turnedField(n1) && !turnedField(n2)) {
            const double slack = std::fabs(c.depth) + 1e-3 * (1 + std::fmax(std::fabs(c.pos[0]),
                                                                      std::fmax(std::fabs(c.pos[1]), std::fabs(c.pos[2]))));
            const bool in1 = inBox(o1, c.pos, slack), in2 = inBox(o2, c.pos, slack);
            // Two hulls clip one's face against the other's and keep points
            // inside either: only a point outside both is wrong.
            const bool ok = (k1 == dConvexClass && k2 == dConvexClass) ? in1 || in2 : in1 && in2;
            if (!ok) {
                dReal b1[6], b2[6];
                dGeomGetAABB(o1, b1);
                dGeomGetAABB(o2, b2);
                fail("contact %d of (%d, %d) at (%g, %g, %g), depth %g, lies outside a geom's box: "
                     "[%g, %g] x [%g, %g] x [%g, %g] and [%g, %g] x [%g, %g] x [%g, %g]",
                     i, c1, c2, c.pos[0], c.pos[1], c.pos[2], c.depth, b1[0], b1[1], b1[2], b1[3], b1[4], b1[5],
                     b2[0], b2[1], b2[2], b2[3], b2[4], b2[5]);
            }
        }
    }
    // The bytes between records belong to the caller.
    for (int i = 0; i < room; ++i)
        for (size_t k = sizeof(dContactGeom); k < (size_t)stride; ++k)
            FZ_CHECK(buf[(size_t)i * stride + k] == 0xCD, "dCollide(%d, %d) wrote between contact records",
                     dGeomGetClass(o1), dGeomGetClass(o2));
    return n;
}

} // namespace fz
