// The replay file's framing: a fixed header, then self-delimiting records,
// each a type, a payload length, the payload and a CRC-32 of all three.
// Records are built in a reusable byte buffer and written and flushed whole,
// so a reader never needs more than the file's bytes to find where the last
// complete record ends. The layout is in docs/recording-format.md.
#ifndef ZARVO_RECORD_FILE_H
#define ZARVO_RECORD_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zrec {

// "ZREC", then CR LF SUB LF: a text-mode transfer that rewrites line ends
// or stops at ^Z damages the magic rather than the records.
constexpr unsigned char kMagic[8] = {'Z', 'R', 'E', 'C', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 16;

enum RecordType : std::uint32_t {
    kRecordGeom = 1,
    kRecordMesh = 2,
    kRecordFrame = 3,
    kRecordEnd = 4,
};

// Shape codes of geom records: the engine's class numbers where a class
// exists, and one code for geoms drawn as their bounding box.
enum ShapeCode : std::uint32_t {
    kShapeSphere = 0,
    kShapeBox = 1,
    kShapeCapsule = 2,
    kShapeCylinder = 3,
    kShapePlane = 4,
    kShapeRay = 5,
    kShapeConvex = 6,
    kShapeTriMesh = 8,
    kShapeHeightfield = 9,
    kShapeBounds = 100,
};

// Mesh kinds: indexed triangles, or points whose convex hull is the shape.
enum MeshKind : std::uint32_t { kMeshTriangles = 0, kMeshHullPoints = 1 };

// Geom record flags.
enum : std::uint32_t { kGeomEnabled = 1 };
// Frame entry flags; bits 2 and 3 hold which quaternion component was
// left out (see packQuaternion).
enum : std::uint8_t { kBodyEnabled = 1, kBodyKinematic = 2, kQuatShift = 2 };

// A unit quaternion (w, x, y, z) as its three smallest components in
// sixteen bits each, scaled by 32767 * sqrt(2) (none exceeds 1 / sqrt(2)),
// and the index of the largest, made positive, which the reader restores
// from the unit length. Each component is off by at most 2.2e-5.
int packQuaternion(const double q[4], std::int16_t out[3]);
// A unit vector in octahedral form: two components, each scaled by 32767,
// for a direction off by at most about 1e-4 rad.
void packNormal(const double n[3], std::int16_t out[2]);
// IEEE half precision, rounded to nearest.
std::uint16_t toHalf(float f);

// CRC-32 (IEEE 802.3, reflected, as zlib and PNG compute it).
std::uint32_t crc32(const unsigned char* data, std::size_t n, std::uint32_t crc = 0);

// A little-endian byte buffer that keeps its storage between records.
class Bytes {
  public:
    void clear() { b_.clear(); }
    std::size_t size() const { return b_.size(); }
    const unsigned char* data() const { return b_.data(); }
    void u8(std::uint8_t v) { b_.push_back(v); }
    void u32(std::uint32_t v) {
        // Byte by byte rather than an insert of a 4-byte array, whose inlined
        // copy GCC's -O3 bounds analysis misreads as an overflow.
        const std::size_t n = b_.size();
        b_.resize(n + 4);
        for (int i = 0; i < 4; ++i) b_[n + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void u16(std::uint16_t v) {
        b_.push_back(static_cast<unsigned char>(v));
        b_.push_back(static_cast<unsigned char>(v >> 8));
    }
    void f32(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void f64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        u32(static_cast<std::uint32_t>(u));
        u32(static_cast<std::uint32_t>(u >> 32));
    }
    // Overwrites the four bytes at `at` (a count known only later).
    void patchU32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }

  private:
    std::vector<unsigned char> b_;
};

} // namespace zrec

#endif
