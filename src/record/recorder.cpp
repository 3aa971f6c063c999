// The replay recorder: walks a space's geoms through the public interface
// each frame and streams what changed to the replay file.
//
// State kept between frames is per geom (what its last geom record said) and
// per body (its number), never per frame, so memory follows the scene's
// size, not the recording's length. Byte buffers and the contact list keep
// their storage, so a steady scene allocates nothing per frame.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>
#include <zarvo/zarvo.h>

#include "record/format.h"

using namespace zrec;

namespace zrec {

std::uint32_t crc32(const unsigned char* data, std::size_t n, std::uint32_t crc) {
    static const struct Table {
        std::uint32_t t[256];
        Table() {
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
        }
    } table;
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int packQuaternion(const double qin[4], std::int16_t out[3]) {
    double q[4];
    const double len = std::sqrt(qin[0] * qin[0] + qin[1] * qin[1] + qin[2] * qin[2] + qin[3] * qin[3]);
    int big = 0;
    for (int i = 0; i < 4; ++i) {
        q[i] = len > 0 ? qin[i] / len : (i == 0);
        if (std::fabs(q[i]) > std::fabs(q[big])) big = i;
    }
    const double sign = q[big] < 0 ? -1 : 1;
    const double scale = 32767 * std::sqrt(2.0);
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i == big) continue;
        const double v = std::round(sign * q[i] * scale);
        out[k++] = std::int16_t(std::fmax(-32767, std::fmin(32767, v)));
    }
    return big;
}

void packNormal(const double n[3], std::int16_t out[2]) {
    const double l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
    double x = l1 > 0 ? n[0] / l1 : 0, y = l1 > 0 ? n[1] / l1 : 0;
    if (l1 > 0 && n[2] < 0) {
        const double fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1);
        const double fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
        x = fx, y = fy;
    }
    out[0] = std::int16_t(std::round(x * 32767));
    out[1] = std::int16_t(std::round(y * 32767));
}

std::uint16_t toHalf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    const std::uint32_t sign = (u >> 16) & 0x8000u;
    const std::uint32_t absu = u & 0x7FFFFFFFu;
    if (absu >= 0x7F800000u) // infinity stays, NaN stays NaN
        return std::uint16_t(sign | 0x7C00u | (absu > 0x7F800000u ? 0x200u : 0));
    if (absu >= 0x477FF000u) return std::uint16_t(sign | 0x7C00u); // rounds past the largest half
    if (absu < 0x38800000u) {
        // Subnormal halves: the value in units of 2^-24, rounded to even.
        float a;
        std::memcpy(&a, &absu, 4);
        return std::uint16_t(sign | std::uint32_t(std::nearbyint(a * 16777216.0f)));
    }
    // Rebias the exponent and round the mantissa to ten bits, to even.
    const std::uint32_t m = absu + 0xC8000FFFu + ((absu >> 13) & 1u);
    return std::uint16_t(sign | (m >> 13));
}

} // namespace zrec

namespace {

// What a geom record says about one geom; a change of any field writes the
// record again. The placement counts only for geoms without a body (theirs
// is not in the frames).
struct Descriptor {
    std::int32_t body = -1;
    std::uint32_t shape = 0;
    std::uint32_t flags = 0;
    float params[4] = {0, 0, 0, 0};
    std::uint32_t mesh = 0;
    float pos[3] = {0, 0, 0};
    float quat[4] = {1, 0, 0, 0};

    bool operator==(const Descriptor& o) const {
        return body == o.body && shape == o.shape && flags == o.flags && mesh == o.mesh &&
               std::memcmp(params, o.params, sizeof params) == 0 &&
               (body >= 0 || (std::memcmp(pos, o.pos, sizeof pos) == 0 &&
                              std::memcmp(quat, o.quat, sizeof quat) == 0));
    }
};

struct GeomState {
    std::uint32_t id;
    std::uint32_t seen; // the frame stamp when last found in the space
    Descriptor desc;
};

struct BodyState {
    std::int32_t id;
    std::uint32_t seen;
};

// A world placement: position and rotation (columns are the local axes).
struct Pose {
    dVector3 p;
    dMatrix3 R;
};

void poseOf(dGeomID g, Pose& out) {
    dGeomCopyPosition(g, out.p);
    dGeomCopyRotation(g, out.R);
}

// a ∘ b: b's placement given relative to a.
void compose(const Pose& a, const Pose& b, Pose& out) {
    for (int i = 0; i < 3; ++i) {
        out.p[i] = a.p[i];
        for (int k = 0; k < 3; ++k) out.p[i] += a.R[4 * i + k] * b.p[k];
        for (int j = 0; j < 3; ++j) {
            dReal s = 0;
            for (int k = 0; k < 3; ++k) s += a.R[4 * i + k] * b.R[4 * k + j];
            out.R[4 * i + j] = s;
        }
    }
    out.p[3] = 0;
    for (int i = 0; i < 3; ++i) out.R[4 * i + 3] = 0;
}

// The world point w in the frame of pose.
void toLocal(const Pose& pose, const dReal* w, float out[3]) {
    const dReal d[3] = {w[0] - pose.p[0], w[1] - pose.p[1], w[2] - pose.p[2]};
    for (int j = 0; j < 3; ++j)
        out[j] = float(pose.R[j] * d[0] + pose.R[4 + j] * d[1] + pose.R[8 + j] * d[2]);
}

struct VertexKey {
    float v[3];
    bool operator==(const VertexKey& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};
struct VertexHash {
    std::size_t operator()(const VertexKey& k) const {
        std::uint32_t u[3];
        std::memcpy(u, k.v, sizeof u);
        return (std::size_t(u[0]) * 73856093u) ^ (std::size_t(u[1]) * 19349663u) ^
               (std::size_t(u[2]) * 83492791u);
    }
};

// Vertices deduplicated by their exact coordinates, and triangles over them.
struct MeshBuild {
    std::vector<float> vertices;
    std::vector<std::uint32_t> triangles;
    std::unordered_map<VertexKey, std::uint32_t, VertexHash> index;

    std::uint32_t add(const float v[3]) {
        const VertexKey k{{v[0], v[1], v[2]}};
        auto it = index.find(k);
        if (it != index.end()) return it->second;
        const std::uint32_t i = std::uint32_t(vertices.size() / 3);
        vertices.insert(vertices.end(), v, v + 3);
        index.emplace(k, i);
        return i;
    }
};

// Heightfields are sampled on a grid of at most this many points a side.
constexpr int kHeightfieldSamples = 129;
// Half the side of the patch drawn of a heightfield that repeats for ever.
constexpr dReal kWrapHalfSide = 20;
// The most convex hull points read back.
constexpr int kMaxHullPoints = 4096;

} // namespace

struct dxRecorder {
    std::string path;
    std::FILE* file = nullptr;
    int error = dRecorderOk;
    std::uint32_t frames = 0;
    std::uint32_t stamp = 0;
    std::uint32_t nextGeom = 0;
    std::int32_t nextBody = 0;
    std::uint32_t nextMesh = 1;

    std::unordered_map<dGeomID, GeomState> geoms;
    std::unordered_map<dBodyID, BodyState> bodies;
    // Mesh numbers by the object whose vertices they hold: trimesh or
    // heightfield data, or a convex geom.
    std::unordered_map<const void*, std::uint32_t> meshes;

    std::vector<dContactGeom> contacts;
    std::vector<dContactGeom> scratch; // read-back contacts (hull points, ray hits)
    Bytes record;    // the record being built
    Bytes entries;   // the frame's body entries
    std::uint32_t entryCount = 0;
    std::vector<std::uint32_t> removed;
    double kinetic = 0;

    // Reports a failed write once and stops all later writing.
    int fail(const char* fn, int code) {
        if (error == dRecorderOk) {
            error = code;
            if (code == dRecorderErrMemory)
                dMessage(d_ERR_UNKNOWN, "%s: out of memory while recording \"%s\"; the recorder writes no more",
                         fn, path.c_str());
            else
                dMessage(d_ERR_UNKNOWN, "%s: writing \"%s\" failed: %s; the recorder writes no more", fn,
                         path.c_str(), std::strerror(errno ? errno : EIO));
        }
        return code;
    }

    // Writes header, payload and checksum of one record.
    bool put(std::uint32_t type, const Bytes& payload) {
        Bytes& head = headBuf;
        head.clear();
        head.u32(type);
        head.u32(std::uint32_t(payload.size()));
        std::uint32_t crc = crc32(head.data(), head.size());
        crc = crc32(payload.data(), payload.size(), crc);
        head.u32(crc); // the checksum goes last; write it separately
        errno = 0;
        return std::fwrite(head.data(), 1, 8, file) == 8 &&
               std::fwrite(payload.data(), 1, payload.size(), file) == payload.size() &&
               std::fwrite(head.data() + 8, 1, 4, file) == 4;
    }
    Bytes headBuf;
    Bytes meshBuf;

    std::int32_t bodyId(dBodyID b) {
        auto it = bodies.find(b);
        if (it == bodies.end()) {
            it = bodies.emplace(b, BodyState{nextBody++, stamp - 1}).first;
        }
        if (it->second.seen != stamp) {
            it->second.seen = stamp;
            addKinetic(b);
        }
        return it->second.id;
    }

    void addKinetic(dBodyID b) {
        if (dBodyIsKinematic(b)) return;
        dMass m;
        dBodyGetMass(b, &m);
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        const dReal* R = dBodyGetRotation(b);
        // The angular velocity in the body frame, where I is given.
        dReal wb[3];
        for (int j = 0; j < 3; ++j) wb[j] = R[j] * w[0] + R[4 + j] * w[1] + R[8 + j] * w[2];
        dReal rot = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rot += wb[i] * m.I[4 * i + j] * wb[j];
        kinetic += 0.5 * (double(m.mass) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + double(rot));
    }

    bool writeMesh(std::uint32_t id, std::uint32_t kind, const MeshBuild& mb) {
        Bytes& b = meshBuf;
        b.clear();
        b.u32(id);
        b.u32(kind);
        b.u32(std::uint32_t(mb.vertices.size() / 3));
        b.u32(std::uint32_t(mb.triangles.size() / 3));
        for (float f : mb.vertices) b.f32(f);
        for (std::uint32_t i : mb.triangles) b.u32(i);
        return put(kRecordMesh, b);
    }

    // Mesh number of the geom's vertices, reading and writing them the first
    // time; 0 after a failed write.
    std::uint32_t meshOf(dGeomID g, int cls, const Pose& pose) {
        const void* key = g;
        if (cls == dTriMeshClass) key = dGeomTriMeshGetData(g);
        if (cls == dHeightfieldClass) key = dGeomHeightfieldGetHeightfieldData(g);
        if (!key) return 0;
        auto it = meshes.find(key);
        if (it != meshes.end()) return it->second;

        MeshBuild mb;
        std::uint32_t kind = kMeshTriangles;
        if (cls == dTriMeshClass) readTriMesh(g, pose, mb);
        else if (cls == dConvexClass) readHull(g, pose, mb), kind = kMeshHullPoints;
        else readHeightfield(static_cast<dHeightfieldDataID>(const_cast<void*>(key)), mb);
        const std::uint32_t id = nextMesh++;
        if (!writeMesh(id, kind, mb)) return 0;
        meshes.emplace(key, id);
        return id;
    }

    void readTriMesh(dGeomID g, const Pose& pose, MeshBuild& mb) {
        const int n = dGeomTriMeshGetTriangleCount(g);
        mb.triangles.reserve(std::size_t(n) * 3);
        for (int t = 0; t < n; ++t) {
            dVector3 v[3];
            dGeomTriMeshGetTriangle(g, t, &v[0], &v[1], &v[2]);
            for (int k = 0; k < 3; ++k) {
                float l[3];
                toLocal(pose, v[k], l);
                mb.triangles.push_back(mb.add(l));
            }
        }
    }

    // A convex geom keeps its vertices to itself, but against a plane the
    // collider reports every vertex on the plane's solid side: two planes
    // through the middle of the hull, facing opposite ways, give them all.
    void readHull(dGeomID g, const Pose& pose, MeshBuild& mb) {
        dReal box[6];
        dGeomGetAABB(g, box);
        const dReal mid = (box[2] + box[3]) / 2;
        if (!std::isfinite(mid)) return;
        scratch.resize(kMaxHullPoints);
        for (int side = 0; side < 2; ++side) {
            const dReal s = side ? dReal(-1) : dReal(1);
            dGeomID plane = dCreatePlane(nullptr, 0, s, 0, s * mid);
            const int n = dCollide(g, plane, kMaxHullPoints, &scratch[0], sizeof(dContactGeom));
            dGeomDestroy(plane);
            for (int i = 0; i < n; ++i) {
                float l[3];
                toLocal(pose, scratch[std::size_t(i)].pos, l);
                mb.add(l);
            }
        }
    }

    // Heightfield samples are not readable either; vertical rays against a
    // non-placeable geom on the same data find the surface in the data's own
    // frame. Cells with a corner that no ray hit are left out.
    void readHeightfield(dHeightfieldDataID data, MeshBuild& mb) {
        dGeomID hf = dCreateHeightfield(nullptr, data, 0);
        dReal box[6];
        dGeomGetAABB(hf, box);
        dReal x0 = box[0], x1 = box[1], z0 = box[4], z1 = box[5];
        if (!std::isfinite(x0) || !std::isfinite(x1)) x0 = -kWrapHalfSide, x1 = kWrapHalfSide;
        if (!std::isfinite(z0) || !std::isfinite(z1)) z0 = -kWrapHalfSide, z1 = kWrapHalfSide;
        dReal top = box[3], bottom = box[2];
        if (!std::isfinite(top)) top = 1000;
        if (!std::isfinite(bottom)) bottom = -1000;
        const int n = kHeightfieldSamples;
        dGeomID ray = dCreateRay(nullptr, top - bottom + 2);
        scratch.resize(8);
        std::vector<std::int64_t> at(std::size_t(n) * n, -1);
        for (int iz = 0; iz < n; ++iz) {
            for (int ix = 0; ix < n; ++ix) {
                // Just inside the edges, where a ray still meets a cell.
                const dReal fx = dReal(ix) / (n - 1), fz = dReal(iz) / (n - 1);
                const dReal eps = dReal(1e-6);
                const dReal x = x0 + (x1 - x0) * (eps + (1 - 2 * eps) * fx);
                const dReal z = z0 + (z1 - z0) * (eps + (1 - 2 * eps) * fz);
                dGeomRaySet(ray, x, top + 1, z, 0, -1, 0);
                const int hits = dCollide(hf, ray, 8, &scratch[0], sizeof(dContactGeom));
                if (hits <= 0) continue;
                dReal y = -dInfinity;
                for (int h = 0; h < hits; ++h) y = std::fmax(y, scratch[std::size_t(h)].pos[1]);
                const float v[3] = {float(x), float(y), float(z)};
                at[std::size_t(iz) * n + ix] = mb.add(v);
            }
        }
        dGeomDestroy(ray);
        dGeomDestroy(hf);
        // Each cell split along the diagonal from (x + 1, z) to (x, z + 1),
        // as the terrain itself is, both triangles facing +y.
        for (int iz = 0; iz + 1 < n; ++iz) {
            for (int ix = 0; ix + 1 < n; ++ix) {
                const std::int64_t a = at[std::size_t(iz) * n + ix], b = at[std::size_t(iz + 1) * n + ix],
                                   c = at[std::size_t(iz) * n + ix + 1],
                                   d = at[std::size_t(iz + 1) * n + ix + 1];
                if (a < 0 || b < 0 || c < 0 || d < 0) continue;
                const std::uint32_t t[6] = {std::uint32_t(a), std::uint32_t(b), std::uint32_t(c),
                                            std::uint32_t(c), std::uint32_t(b), std::uint32_t(d)};
                mb.triangles.insert(mb.triangles.end(), t, t + 6);
            }
        }
    }

    // Fills d and pose for geom g (the transform's geom for a transform);
    // false when there is nothing to draw.
    bool describe(dGeomID g, Descriptor& d, Pose& pose, bool& placed) {
        dGeomID shape = g;
        placed = dGeomIsPlaceable(g) != 0;
        if (placed) poseOf(g, pose);
        if (dGeomGetClass(g) == dGeomTransformClass) {
            shape = dGeomTransformGetGeom(g);
            if (!shape || dGeomIsSpace(shape) || !dGeomIsPlaceable(shape)) return false;
            Pose inner, outer = pose;
            poseOf(shape, inner);
            compose(outer, inner, pose);
        }
        const int cls = dGeomGetClass(shape);
        d.flags = dGeomIsEnabled(g) ? std::uint32_t(kGeomEnabled) : 0u;
        d.mesh = 0;
        switch (cls) {
        case dSphereClass:
            d.shape = kShapeSphere;
            d.params[0] = float(dGeomSphereGetRadius(shape));
            break;
        case dBoxClass: {
            dVector3 l;
            dGeomBoxGetLengths(shape, l);
            d.shape = kShapeBox;
            for (int i = 0; i < 3; ++i) d.params[i] = float(l[i]);
            break;
        }
        case dCapsuleClass:
        case dCylinderClass: {
            dReal r, len;
            if (cls == dCapsuleClass) dGeomCapsuleGetParams(shape, &r, &len);
            else dGeomCylinderGetParams(shape, &r, &len);
            d.shape = cls == dCapsuleClass ? kShapeCapsule : kShapeCylinder;
            d.params[0] = float(r);
            d.params[1] = float(len);
            break;
        }
        case dPlaneClass: {
            dVector4 p;
            dGeomPlaneGetParams(shape, p);
            d.shape = kShapePlane;
            for (int i = 0; i < 4; ++i) d.params[i] = float(p[i]);
            break;
        }
        case dRayClass:
            d.shape = kShapeRay;
            d.params[0] = float(dGeomRayGetLength(shape));
            break;
        case dConvexClass:
        case dTriMeshClass:
        case dHeightfieldClass:
            d.shape = cls == dConvexClass ? kShapeConvex
                      : cls == dTriMeshClass ? kShapeTriMesh
                                             : kShapeHeightfield;
            d.mesh = meshOf(shape, cls, pose);
            if (!d.mesh) return false;
            break;
        default: {
            // A user class: its bounding box, axis-aligned at the box's centre.
            dReal box[6];
            dGeomGetAABB(shape, box);
            for (int i = 0; i < 3; ++i)
                if (!std::isfinite(box[2 * i]) || !std::isfinite(box[2 * i + 1])) return false;
            d.shape = kShapeBounds;
            for (int i = 0; i < 3; ++i) {
                d.params[i] = float(box[2 * i + 1] - box[2 * i]);
                pose.p[i] = (box[2 * i] + box[2 * i + 1]) / 2;
            }
            std::memset(pose.R, 0, sizeof pose.R);
            pose.R[0] = pose.R[5] = pose.R[10] = 1;
            placed = true;
            break;
        }
        }
        if (placed) {
            dQuaternion q;
            dQfromR(q, pose.R);
            for (int i = 0; i < 3; ++i) d.pos[i] = float(pose.p[i]);
            for (int i = 0; i < 4; ++i) d.quat[i] = float(q[i]);
        } else {
            // Non-placeable geoms sit in the world frame.
            std::memset(pose.p, 0, sizeof pose.p);
            std::memset(pose.R, 0, sizeof pose.R);
            pose.R[0] = pose.R[5] = pose.R[10] = 1;
            d.pos[0] = d.pos[1] = d.pos[2] = 0;
            d.quat[0] = 1, d.quat[1] = d.quat[2] = d.quat[3] = 0;
        }
        return true;
    }

    bool writeGeom(const GeomState& s) {
        Bytes& b = meshBuf;
        b.clear();
        b.u32(s.id);
        b.i32(s.desc.body);
        b.u32(s.desc.shape);
        b.u32(s.desc.flags);
        for (float f : s.desc.params) b.f32(f);
        b.u32(s.desc.mesh);
        for (float f : s.desc.pos) b.f32(f);
        for (float f : s.desc.quat) b.f32(f);
        return put(kRecordGeom, b);
    }

    // One geom of the walk: its geom record when new or changed, its frame
    // entry when it rides on a body.
    bool visit(dGeomID g) {
        Descriptor d;
        Pose pose;
        bool placed;
        const dBodyID body = dGeomGetBody(g);
        d.body = body ? bodyId(body) : -1;
        if (!describe(g, d, pose, placed)) return error == dRecorderOk;
        if (error != dRecorderOk) return false;

        auto it = geoms.find(g);
        if (it == geoms.end()) it = geoms.emplace(g, GeomState{nextGeom++, stamp, d}).first, it->second.desc.shape = ~0u;
        GeomState& s = it->second;
        s.seen = stamp;
        if (!(s.desc == d)) {
            s.desc = d;
            if (!writeGeom(s)) return false;
        }
        if (body) {
            std::int16_t q[3];
            const double quat[4] = {d.quat[0], d.quat[1], d.quat[2], d.quat[3]};
            std::uint8_t flags = std::uint8_t(packQuaternion(quat, q) << kQuatShift);
            if (dBodyIsEnabled(body)) flags |= kBodyEnabled;
            if (dBodyIsKinematic(body)) flags |= kBodyKinematic;
            const dReal* v = dBodyGetLinearVel(body);
            entries.u32(s.id);
            entries.u8(flags);
            for (float f : d.pos) entries.f32(f);
            for (std::int16_t c : q) entries.i16(c);
            for (int i = 0; i < 3; ++i) entries.f32(float(v[i]));
            ++entryCount;
        }
        return true;
    }

    bool walk(dSpaceID space) {
        const int n = dSpaceGetNumGeoms(space);
        for (int i = 0; i < n; ++i) {
            dGeomID g = dSpaceGetGeom(space, i);
            if (dGeomIsSpace(g)) {
                if (!walk(reinterpret_cast<dSpaceID>(g))) return false;
            } else if (!visit(g)) {
                return false;
            }
        }
        return true;
    }

    // Contact positions in sixteen bits across the box of the frame's
    // contacts (to 1/65535 of its size), normals in octahedral form, depths
    // in half precision.
    void writeContacts(Bytes& b) {
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool any = false;
        for (const dContactGeom& c : contacts) {
            bool finite = true;
            for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(c.pos[i]);
            if (!finite) continue;
            for (int i = 0; i < 3; ++i) {
                const float p = float(c.pos[i]);
                lo[i] = any ? std::fmin(lo[i], p) : p;
                hi[i] = any ? std::fmax(hi[i], p) : p;
            }
            any = true;
        }
        b.u32(std::uint32_t(contacts.size()));
        for (float f : lo) b.f32(f);
        for (float f : hi) b.f32(f);
        for (const dContactGeom& c : contacts) {
            for (int i = 0; i < 3; ++i) {
                const double span = double(hi[i]) - double(lo[i]);
                const double t = span > 0 ? (c.pos[i] - lo[i]) / span : 0;
                b.u16(std::uint16_t(std::isfinite(t) ? std::round(std::fmax(0, std::fmin(1, t)) * 65535) : 0));
            }
            std::int16_t n[2];
            const double nn[3] = {c.normal[0], c.normal[1], c.normal[2]};
            packNormal(nn, n);
            b.i16(n[0]);
            b.i16(n[1]);
            b.u16(toHalf(float(c.depth)));
        }
    }

    int writeFrame(dWorldID world, dSpaceID space, dReal time, dReal stepSeconds) {
        ++stamp;
        entries.clear();
        entryCount = 0;
        kinetic = 0;
        errno = 0;
        if (!walk(space)) return fail("dRecorderWriteFrame", dRecorderErrIO);

        // Geoms and bodies not met this time are gone.
        removed.clear();
        for (auto it = geoms.begin(); it != geoms.end();) {
            if (it->second.seen != stamp) {
                removed.push_back(it->second.id);
                meshes.erase(it->first); // a convex geom's points
                it = geoms.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = bodies.begin(); it != bodies.end();)
            it = it->second.seen != stamp ? bodies.erase(it) : std::next(it);

        dVector3 gravity;
        dWorldGetGravity(world, gravity);
        Bytes& b = record;
        b.clear();
        b.u32(frames);
        b.f64(double(time));
        b.f64(stepSeconds >= 0 ? double(stepSeconds) : std::nan(""));
        b.f64(kinetic);
        for (int i = 0; i < 3; ++i) b.f32(float(gravity[i]));
        b.u32(std::uint32_t(removed.size()));
        for (std::uint32_t id : removed) b.u32(id);
        b.u32(entryCount);
        const std::size_t at = b.size();
        // Entries are appended in one piece after their count.
        for (std::size_t i = 0; i < entries.size(); ++i) b.u8(entries.data()[i]);
        (void)at;
        writeContacts(b);
        contacts.clear();
        errno = 0;
        if (!put(kRecordFrame, b) || std::fflush(file) != 0) return fail("dRecorderWriteFrame", dRecorderErrIO);
        ++frames;
        return dRecorderOk;
    }
};

namespace {

int badArgument(const char* fn, const char* what) {
    dMessage(d_ERR_UASSERT, "Bad argument(s) in %s(): %s", fn, what);
    return dRecorderErrArgument;
}

} // namespace

dRecorderID dRecorderOpen(const char* path) {
    if (!path || !path[0]) {
        badArgument("dRecorderOpen", path ? "empty path" : "null path");
        return nullptr;
    }
    dxRecorder* r = new (std::nothrow) dxRecorder;
    if (!r) {
        dMessage(d_ERR_UNKNOWN, "dRecorderOpen: out of memory");
        return nullptr;
    }
    try {
        r->path = path;
    } catch (const std::bad_alloc&) {
        delete r;
        dMessage(d_ERR_UNKNOWN, "dRecorderOpen: out of memory");
        return nullptr;
    }
    errno = 0;
    r->file = std::fopen(path, "wb");
    if (!r->file) {
        dMessage(d_ERR_UNKNOWN, "dRecorderOpen: cannot create \"%s\": %s", path, std::strerror(errno));
        delete r;
        return nullptr;
    }
    unsigned char head[kHeaderBytes] = {};
    std::memcpy(head, kMagic, 8);
    head[8] = static_cast<unsigned char>(kVersion);
    head[9] = static_cast<unsigned char>(kVersion >> 8);
    errno = 0;
    if (std::fwrite(head, 1, sizeof head, r->file) != sizeof head || std::fflush(r->file) != 0) {
        dMessage(d_ERR_UNKNOWN, "dRecorderOpen: cannot write \"%s\": %s", path,
                 std::strerror(errno ? errno : EIO));
        std::fclose(r->file);
        delete r;
        return nullptr;
    }
    return r;
}

int dRecorderAddContacts(dRecorderID r, const dContactGeom* contacts, int count, int skip) {
    if (!r) return badArgument("dRecorderAddContacts", "null recorder");
    if (count < 0 || (count > 0 && (!contacts || skip < int(sizeof(dContactGeom)))))
        return badArgument("dRecorderAddContacts", count < 0 ? "negative count" : !contacts ? "null contacts" : "skip smaller than dContactGeom");
    if (r->error != dRecorderOk) return dRecorderErrFailed;
    try {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(contacts);
        for (int i = 0; i < count; ++i)
            r->contacts.push_back(*reinterpret_cast<const dContactGeom*>(p + std::size_t(i) * std::size_t(skip)));
    } catch (const std::bad_alloc&) {
        return r->fail("dRecorderAddContacts", dRecorderErrMemory);
    }
    return dRecorderOk;
}

int dRecorderWriteFrame(dRecorderID r, dWorldID world, dSpaceID space, dReal time, dReal stepSeconds) {
    if (!r) return badArgument("dRecorderWriteFrame", "null recorder");
    if (!world) return badArgument("dRecorderWriteFrame", "null world");
    if (!space) return badArgument("dRecorderWriteFrame", "null space");
    if (!dGeomIsSpace(reinterpret_cast<dGeomID>(space)))
        return badArgument("dRecorderWriteFrame", "not a space");
    if (!std::isfinite(time)) return badArgument("dRecorderWriteFrame", "time is not finite");
    if (r->error != dRecorderOk) return dRecorderErrFailed;
    try {
        return r->writeFrame(world, space, time, stepSeconds);
    } catch (const std::bad_alloc&) {
        return r->fail("dRecorderWriteFrame", dRecorderErrMemory);
    }
}

int dRecorderGetFrameCount(dRecorderID r) {
    if (!r) {
        badArgument("dRecorderGetFrameCount", "null recorder");
        return -1;
    }
    return int(r->frames);
}

int dRecorderClose(dRecorderID r) {
    if (!r) return badArgument("dRecorderClose", "null recorder");
    if (r->error == dRecorderOk) {
        r->record.clear();
        r->record.u32(r->frames);
        errno = 0;
        if (!r->put(kRecordEnd, r->record) || std::fflush(r->file) != 0) r->fail("dRecorderClose", dRecorderErrIO);
    }
    errno = 0;
    if (std::fclose(r->file) != 0) r->fail("dRecorderClose", dRecorderErrIO);
    const int code = r->error;
    delete r;
    return code;
}
