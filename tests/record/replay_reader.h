// A reader of replay files written from the layout in
// docs/recording-format.md alone (it shares no code with the writer), so
// that the tests check the file against the format, not the writer against
// itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rr {

struct GeomRecord {
    // Geometries are not tied to a frame in the file itself. readBytes derives beforeFrame from
    // the number of frames already read, so a record lying between the second and third frames
    // gets 2.
    std::uint32_t id;
    std::int32_t body;
    std::uint32_t shape, flags;
    float params[4];
    std::uint32_t mesh;
    float pos[3], quat[4];
    std::size_t beforeFrame; // frames read before this record
};

struct MeshRecord {
    std::uint32_t id, kind;
    std::vector<float> vertices;
    std::vector<std::uint32_t> triangles;
};

// One entry takes 35 payload bytes: id 4, flags 1, position 12, three packed quaternion components
// 6 and velocity 12. The fourth quaternion component is rebuilt, not stored.
struct Entry {
    std::uint32_t id;
    std::uint8_t flags;
    float pos[3], quat[4], vel[3];
};

struct Contact {
    float pos[3], normal[3], depth;
};

struct Frame {
    std::uint32_t index;
    double time, stepSeconds, kinetic;
    float gravity[3];
    std::vector<std::uint32_t> removed;
    std::vector<Entry> entries;
    std::vector<Contact> contacts;
};

// With error set, nothing after the header was parsed and goodBytes stays 0. Otherwise reading
// stops at the first faulty record, so at most one of cutShort and corrupt is set, and the records
// before it are kept.
struct Replay {
    std::string error;     // why the file is not a recording at all; empty if it is
    bool ended = false;    // the closing record was read
    std::uint32_t endFrames = 0;
    bool cutShort = false; // the bytes end inside a record
    bool corrupt = false;  // a record's checksum or contents are wrong
    std::size_t goodBytes = 0; // bytes up to the end of the last good record
    std::vector<GeomRecord> geoms;
    std::vector<MeshRecord> meshes;
    std::vector<Frame> frames;
};

// Bitwise CRC-32 with the reflected polynomial. The inversion on entry undoes the one on return,
// so passing an earlier result as crc continues the sum over a further block.
inline std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian fields out of one record's payload; `bad` is set on any read
// past its end.
struct Cursor {
    const unsigned char* p;
    std::size_t n, at = 0;
    bool bad = false;
    bool need(std::size_t k) {
        // at never passes n, so the subtraction cannot wrap. Once set, bad stays set: with n 6 and
        // at 4, a failed u32() makes even a later u8() return 0, though two bytes remain.
        if (n - at < k) bad = true;
        return !bad;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        // Built by shifts, so the result does not depend on the byte order of the host.
        const std::uint32_t v = std::uint32_t(p[at]) | std::uint32_t(p[at + 1]) << 8 |
                                std::uint32_t(p[at + 2]) << 16 | std::uint32_t(p[at + 3]) << 24;
        at += 4;
        return v;
    }
    std::uint8_t u8() { return need(1) ? p[at++] : 0; }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        const std::uint16_t v = std::uint16_t(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    std::int16_t i16() { return std::int16_t(u16()); }
    // IEEE half precision.
    float f16() {
        const std::uint16_t h = u16();
        const int e = (h >> 10) & 31, m = h & 1023;
        // Exponent 0 holds zero and the subnormals, 31 infinity or NaN. Otherwise the hidden bit
        // 1024 is added: 0x3C00 has e 15 and m 0, giving 1024 * 2^-10 = 1.
        const float mag = e == 0    ? std::ldexp(float(m), -24)
                          : e == 31 ? (m ? NAN : INFINITY)
                                    : std::ldexp(float(m + 1024), e - 25);
        return (h & 0x8000) ? -mag : mag;
    }
    float f32() {
        const std::uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    double f64() {
        // The low word comes first in the file. Declarators are evaluated left to right, so the
        // order of lo and hi here matters.
        const std::uint64_t lo = u32(), hi = u32();
        const std::uint64_t u = lo | hi << 32;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
};

inline Replay readBytes(const std::vector<unsigned char>& b) {
    Replay r;
    static const unsigned char magic[8] = {'Z', 'R', 'E', 'C', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 16 || std::memcmp(b.data(), magic, 8) != 0) {
        // A short file that matches the magic as far as it goes, even an empty one, counts as cut
        // short: "ZRE" does, "ZRX" does not.
        r.error = b.size() < 16 && (b.empty() || std::memcmp(b.data(), magic, b.size() < 8 ? b.size() : 8) == 0)
                      ? "header cut short"
                      : "not a recording";
        return r;
    }
    Cursor head{b.data() + 8, 8};
    const std::uint32_t version = head.u32();
    if (version != 1) {
        r.error = "unknown version";
        return r;
    }
    std::size_t at = 16;
    r.goodBytes = at;
    while (at < b.size()) {
        // Each record is type, length, payload and checksum; the three fixed fields take 12 bytes.
        // Checking for them first keeps the subtraction in the length test from wrapping.
        if (b.size() - at < 12) {
            r.cutShort = true;
            break;
        }
        Cursor h{b.data() + at, 8};
        const std::uint32_t type = h.u32(), len = h.u32();
        if (len > b.size() - at - 12) {
            r.cutShort = true;
            break;
        }
        Cursor tail{b.data() + at + 8 + len, 4};
        // The checksum covers type and length as well as the payload, and is tested before any
        // payload field is used.
        if (crc32(b.data() + at, 8 + std::size_t(len)) != tail.u32()) {
            r.corrupt = true;
            break;
        }
        Cursor c{b.data() + at + 8, len};
        if (type == 1) {
            GeomRecord g;
            g.id = c.u32();
            g.body = std::int32_t(c.u32());
            g.shape = c.u32();
            g.flags = c.u32();
            for (float& f : g.params) f = c.f32();
            g.mesh = c.u32();
            for (float& f : g.pos) f = c.f32();
            for (float& f : g.quat) f = c.f32();
            g.beforeFrame = r.frames.size();
            r.geoms.push_back(g);
        } else if (type == 2) {
            MeshRecord m;
            m.id = c.u32();
            m.kind = c.u32();
            const std::uint32_t nv = c.u32(), nt = c.u32();
            // Checking the whole size first keeps a false count from growing the vectors. For 8
            // vertices and 12 triangles it needs 96 + 144 = 240 bytes.
            if (c.need(std::size_t(nv) * 12 + std::size_t(nt) * 12)) {
                for (std::uint32_t i = 0; i < 3 * nv; ++i) m.vertices.push_back(c.f32());
                for (std::uint32_t i = 0; i < 3 * nt; ++i) m.triangles.push_back(c.u32());
            }
            r.meshes.push_back(m);
        } else if (type == 3) {
            Frame f;
            f.index = c.u32();
            f.time = c.f64();
            f.stepSeconds = c.f64();
            f.kinetic = c.f64();
            for (float& g : f.gravity) g = c.f32();
            const std::uint32_t nr = c.u32();
            // Testing bad on each turn ends the loop at the first read past the payload, however
            // large the count is.
            for (std::uint32_t i = 0; i < nr && !c.bad; ++i) f.removed.push_back(c.u32());
            const std::uint32_t ne = c.u32();
            for (std::uint32_t i = 0; i < ne && !c.bad; ++i) {
                Entry e;
                e.id = c.u32();
                e.flags = c.u8();
                for (float& v : e.pos) v = c.f32();
                // The three smallest components; the largest, left out, is
                // positive and makes the length one.
                const int big = (e.flags >> 2) & 3;
                double sum = 0;
                for (int k = 0, j = 0; k < 4; ++k) {
                    if (k == big) continue;
                    // A component that is not the largest of a unit quaternion cannot exceed
                    // 1/sqrt(2), so the 16-bit range is spread over that span: 32767 gives about
                    // 0.7071.
                    const double v = c.i16() / (32767 * std::sqrt(2.0));
                    e.quat[k] = float(v);
                    sum += v * v;
                    ++j;
                }
                // Rounding can bring sum slightly above 1; fmax keeps the root from becoming NaN.
                e.quat[big] = float(std::sqrt(std::fmax(0.0, 1 - sum)));
                for (float& v : e.vel) v = c.f32();
                f.entries.push_back(e);
            }
            const std::uint32_t nc = c.u32();
            float lo[3], hi[3];
            // The bounds are present even when there are no contacts, so they must be read for the
            // payload to come out even.
            for (float& v : lo) v = c.f32();
            for (float& v : hi) v = c.f32();
            for (std::uint32_t i = 0; i < nc && !c.bad; ++i) {
                Contact k;
                // Positions are fractions of the box from lo to hi: with lo -1 and hi 3, 0 gives
                // -1 and 65535 gives 3.
                for (int a = 0; a < 3; ++a) k.pos[a] = float(lo[a] + (double(hi[a]) - lo[a]) * c.u16() / 65535.0);
                // Octahedral: the far half of the octahedron folded over.
                double x = c.i16() / 32767.0, y = c.i16() / 32767.0;
                const double z = 1 - std::fabs(x) - std::fabs(y);
                if (z < 0) {
                    // Both values need the old x and y, hence the temporaries. For x = y = 1, z is
                    // -1 and both fold to 0, giving the normal (0, 0, -1).
                    const double fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1);
                    const double fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
                    x = fx, y = fy;
                }
                const double l = std::sqrt(x * x + y * y + z * z);
                k.normal[0] = float(x / l), k.normal[1] = float(y / l), k.normal[2] = float(z / l);
                k.depth = c.f16();
                f.contacts.push_back(k);
            }
            r.frames.push_back(f);
        } else if (type == 4) {
            r.endFrames = c.u32();
            r.ended = true;
        }
        // Other types are later additions: skipped whole.
        if (c.bad || (type >= 1 && type <= 4 && c.at != c.n)) {
            r.corrupt = true;
            break;
        }
        at += 12 + std::size_t(len);
        r.goodBytes = at;
    }
    return r;
}

inline std::vector<unsigned char> fileBytes(const std::string& path) {
    // Binary mode matters: text mode on Windows would alter the line-ending and 0x1A bytes in the
    // magic.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A file that cannot be opened yields no bytes, and so is reported as "header cut short".
inline Replay readFile(const std::string& path) { return readBytes(fileBytes(path)); }

} // namespace rr
