// Heightfield data, the heightfield geom and its collider.
//
// The collider never has a terrain-specific contact routine per shape: it
// turns the cells under the other geom into planes (coplanar triangles
// merged) and asks the other geom's own plane collider, keeping the contacts
// that fall inside a triangle of that plane. Vertices that no plane accounted
// for are then tested with the other geom's point depth, or with a short ray.
// A sphere, whose contact is the terrain point nearest its centre, is also
// tested against the edges and samples where that point may lie instead.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <zarvo/collision.h>
#include <zarvo/heightfield.h>
#include <zarvo/shapes.h>
#include <zarvo/trimesh.h>

#include "collision/colliders.h"
#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"
#include "terrain/heightfield.h"

using namespace zarvo;

// A literal of the scalar type.
#define REAL(x) dReal(x)

namespace {

// Heights closer than this are equal: zone flatness, plane merging, the
// above/below tests.
constexpr dReal kEpsilon = 2.220446049250313e-16;

constexpr std::size_t TEMP_PLANE_BUFFER_ELEMENT_COUNT_ALIGNMENT = 4;
constexpr std::size_t TEMP_HEIGHT_BUFFER_ELEMENT_COUNT_ALIGNMENT = 16;

// Cell indices far beyond any grid a host could sample, so that a huge or
// unbounded box never overflows the int conversion.
constexpr dReal kIndexLimit = dReal(1 << 28);

int floorToIndex(dReal v) {
    v = std::floor(v);
    if (!(v > -kIndexLimit)) return -int(kIndexLimit);
    if (v > kIndexLimit) return int(kIndexLimit);
    return int(v);
}

// r × v, where a zero entry of the rotation kills an infinite bound instead
// of turning it into NaN.
inline dReal rotatedBound(dReal r, dReal v) { return r == 0 ? dReal(0) : r * v; }

typedef dReal PointDepthFn(dGeomID g, dReal x, dReal y, dReal z);

// The other geom's functions the terrain test reuses.
struct ShapeFunctions {
    dColliderFn* ray;       // ray (o1) against the shape (o2), or null
    dColliderFn* plane;     // the shape (o1) against a plane (o2)
    PointDepthFn* depth;    // depth of a point in the shape, or null
};

template <typename T>
void boundsOf(const void* data, std::size_t n, dReal& lo, dReal& hi) {
    const T* s = static_cast<const T*>(data);
    lo = hi = dReal(s[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const dReal v = dReal(s[i]);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Data

dxHeightfieldData::dxHeightfieldData()
    : m_fWidth(0), m_fDepth(0), m_fSampleWidth(0), m_fSampleDepth(0), m_fSampleZXAspect(0),
      m_fInvSampleWidth(0), m_fInvSampleDepth(0), m_fHalfWidth(0), m_fHalfDepth(0),
      m_fMinHeight(0), m_fMaxHeight(0), m_fThickness(0), m_fScale(0), m_fOffset(0),
      m_nWidthSamples(0), m_nDepthSamples(0), m_bCopyHeightData(0), m_bWrapMode(0),
      m_nGetHeightMode(0), m_pHeightData(nullptr), m_pUserData(nullptr), m_contacts(),
      m_pGetHeightCallback(nullptr) {}

dxHeightfieldData::~dxHeightfieldData() {}

std::size_t dxHeightfieldData::sampleSize() const {
    switch (m_nGetHeightMode) {
    case dHEIGHTFIELD_BYTE: return sizeof(unsigned char);
    case dHEIGHTFIELD_SHORT: return sizeof(short);
    case dHEIGHTFIELD_SINGLE: return sizeof(float);
    case dHEIGHTFIELD_DOUBLE: return sizeof(double);
    default: return 0;
    }
}

// Rebuilding a data object that owns samples must give the old copy back
// first, or it would be lost.
void dxHeightfieldData::releaseCopy() {
    if (m_bCopyHeightData && m_pHeightData)
        dFree(const_cast<void*>(m_pHeightData),
              std::size_t(m_nWidthSamples) * std::size_t(m_nDepthSamples) * sampleSize());
    m_bCopyHeightData = 0;
    m_pHeightData = nullptr;
}

void dxHeightfieldData::SetData(int nWidthSamples, int nDepthSamples, dReal fWidth, dReal fDepth,
                                dReal fScale, dReal fOffset, dReal fThickness, int bWrapMode) {
    ZARVO_IASSERT(fWidth > REAL( 0.0 ));
    ZARVO_IASSERT(fDepth > REAL( 0.0 ));
    ZARVO_IASSERT(nWidthSamples > 0);
    ZARVO_IASSERT(nDepthSamples > 0);
    m_fWidth = fWidth;
    m_fDepth = fDepth;
    m_fHalfWidth = fWidth / 2;
    m_fHalfDepth = fDepth / 2;
    m_fScale = fScale;
    m_fOffset = fOffset;
    m_fThickness = fThickness;
    m_bWrapMode = bWrapMode;
    m_nWidthSamples = nWidthSamples;
    m_nDepthSamples = nDepthSamples;
    m_fSampleWidth = m_fWidth / (m_nWidthSamples - 1);
    m_fSampleDepth = m_fDepth / (m_nDepthSamples - 1);
    m_fSampleZXAspect = m_fSampleDepth / m_fSampleWidth;
    m_fInvSampleWidth = 1 / m_fSampleWidth;
    m_fInvSampleDepth = 1 / m_fSampleDepth;
}

void dxHeightfieldData::ComputeHeightBounds() {
    const std::size_t n = std::size_t(m_nWidthSamples) * std::size_t(m_nDepthSamples);
    dReal lo = 0, hi = 0;
    switch (m_nGetHeightMode) {
    case dHEIGHTFIELD_BYTE: boundsOf<unsigned char>(m_pHeightData, n, lo, hi); break;
    case dHEIGHTFIELD_SHORT: boundsOf<short>(m_pHeightData, n, lo, hi); break;
    case dHEIGHTFIELD_SINGLE: boundsOf<float>(m_pHeightData, n, lo, hi); break;
    case dHEIGHTFIELD_DOUBLE: boundsOf<double>(m_pHeightData, n, lo, hi); break;
    default: return; // the callback's range is unknown
    }
    SetHeightBounds(lo, hi);
}

void dxHeightfieldData::SetHeightBounds(dReal lo, dReal hi) {
    // A negative scale turns the terrain upside down: the lowest sample
    // becomes the highest height, and the box must still hold them all.
    const dReal a = lo * m_fScale + m_fOffset, b = hi * m_fScale + m_fOffset;
    m_fMaxHeight = a > b ? a : b;
    m_fMinHeight = (a > b ? b : a) - m_fThickness;
}

dReal dxHeightfieldData::GetHeight(int x, int z) const {
    if (m_bWrapMode) {
        // The last row and column repeat the first, so the period is n - 1.
        const int mx = m_nWidthSamples - 1, mz = m_nDepthSamples - 1;
        x %= mx;
        if (x < 0) x += mx;
        z %= mz;
        if (z < 0) z += mz;
    } else {
        x = x < 0 ? 0 : (x > m_nWidthSamples - 1 ? m_nWidthSamples - 1 : x);
        z = z < 0 ? 0 : (z > m_nDepthSamples - 1 ? m_nDepthSamples - 1 : z);
    }
    const std::size_t i = std::size_t(x) + std::size_t(z) * std::size_t(m_nWidthSamples);
    dReal raw;
    switch (m_nGetHeightMode) {
    case dHEIGHTFIELD_CALLBACK: raw = m_pGetHeightCallback(m_pUserData, x, z); break;
    case dHEIGHTFIELD_BYTE: raw = dReal(static_cast<const unsigned char*>(m_pHeightData)[i]); break;
    case dHEIGHTFIELD_SHORT: raw = dReal(static_cast<const short*>(m_pHeightData)[i]); break;
    case dHEIGHTFIELD_SINGLE: raw = dReal(static_cast<const float*>(m_pHeightData)[i]); break;
    default: raw = dReal(static_cast<const double*>(m_pHeightData)[i]); break;
    }
    return raw * m_fScale + m_fOffset;
}

dReal dxHeightfieldData::GetHeight(dReal x, dReal z) const {
    const dReal cx = std::floor(x * m_fInvSampleWidth);
    const dReal cz = std::floor(z * m_fInvSampleDepth);
    const dReal fx = x * m_fInvSampleWidth - cx;
    const dReal fz = z * m_fInvSampleDepth - cz;
    const int nx = floorToIndex(cx), nz = floorToIndex(cz);
    const dReal hB = GetHeight(nx + 1, nz), hC = GetHeight(nx, nz + 1);
    if (fx + fz <= 1) {
        const dReal hA = GetHeight(nx, nz);
        return hA + fx * (hB - hA) + fz * (hC - hA);
    }
    const dReal hD = GetHeight(nx + 1, nz + 1);
    return hD + (hB - hD) * (1 - fz) + (hC - hD) * (1 - fx);
}

// ---------------------------------------------------------------------------
// Geom

dxHeightfield::dxHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable)
    : dxGeom(space, bPlaceable), m_p_data(data), tempPlaneBuffer(nullptr),
      tempPlaneInstances(nullptr), tempPlaneBufferSize(0), tempPlaneTriangles(nullptr),
      tempPlaneTrianglesSize(0), tempTriangleBuffer(nullptr), tempTriangleBufferSize(0),
      tempHeightInstances(nullptr), tempHeightBufferSize(0), myplane(nullptr), tempRay(nullptr) {
    type = dHeightfieldClass;
    myplane = new dxPlane(nullptr, 0, 1, 0, 0);
    tempRay = new dxRay(nullptr, 0);
}

dxHeightfield::~dxHeightfield() {
    releaseBuffers();
    delete myplane;
    delete tempRay;
}

void dxHeightfield::releaseBuffers() {
    if (tempHeightInstances) dFree(tempHeightInstances, tempHeightBufferSize * sizeof(HeightFieldVertex));
    if (tempTriangleBuffer)
        dFree(tempTriangleBuffer, tempTriangleBufferSize * sizeof(HeightFieldTriangle));
    if (tempPlaneInstances) dFree(tempPlaneInstances, tempPlaneBufferSize * sizeof(HeightFieldPlane));
    if (tempPlaneBuffer) dFree(tempPlaneBuffer, tempPlaneBufferSize * sizeof(HeightFieldPlane*));
    if (tempPlaneTriangles)
        dFree(tempPlaneTriangles, tempPlaneTrianglesSize * sizeof(HeightFieldTriangle*));
    tempHeightInstances = nullptr;
    tempTriangleBuffer = nullptr;
    tempPlaneInstances = nullptr;
    tempPlaneBuffer = nullptr;
    tempPlaneTriangles = nullptr;
    tempHeightBufferSize = tempTriangleBufferSize = tempPlaneBufferSize = tempPlaneTrianglesSize = 0;
}

void dxHeightfield::allocateHeightBuffer(std::size_t count) {
    if (count <= tempHeightBufferSize) return;
    if (tempHeightInstances) dFree(tempHeightInstances, tempHeightBufferSize * sizeof(HeightFieldVertex));
    tempHeightBufferSize = AlignBufferSize(count, TEMP_HEIGHT_BUFFER_ELEMENT_COUNT_ALIGNMENT);
    tempHeightInstances =
        static_cast<HeightFieldVertex*>(dAlloc(tempHeightBufferSize * sizeof(HeightFieldVertex)));
}

void dxHeightfield::allocateTriangleBuffer(std::size_t count) {
    if (count <= tempTriangleBufferSize) return;
    if (tempTriangleBuffer)
        dFree(tempTriangleBuffer, tempTriangleBufferSize * sizeof(HeightFieldTriangle));
    tempTriangleBufferSize = count;
    tempTriangleBuffer =
        static_cast<HeightFieldTriangle*>(dAlloc(tempTriangleBufferSize * sizeof(HeightFieldTriangle)));
}

// Room for `count` planes and their triangle lists: since every triangle
// belongs to one plane, the lists together never hold more than `count`.
void dxHeightfield::allocatePlaneBuffer(std::size_t count) {
    if (count > tempPlaneBufferSize) {
        if (tempPlaneInstances) dFree(tempPlaneInstances, tempPlaneBufferSize * sizeof(HeightFieldPlane));
        if (tempPlaneBuffer) dFree(tempPlaneBuffer, tempPlaneBufferSize * sizeof(HeightFieldPlane*));
        tempPlaneBufferSize = AlignBufferSize(count, TEMP_PLANE_BUFFER_ELEMENT_COUNT_ALIGNMENT);
        tempPlaneInstances =
            static_cast<HeightFieldPlane*>(dAlloc(tempPlaneBufferSize * sizeof(HeightFieldPlane)));
        tempPlaneBuffer =
            static_cast<HeightFieldPlane**>(dAlloc(tempPlaneBufferSize * sizeof(HeightFieldPlane*)));
    }
    if (count > tempPlaneTrianglesSize) {
        if (tempPlaneTriangles)
            dFree(tempPlaneTriangles, tempPlaneTrianglesSize * sizeof(HeightFieldTriangle*));
        tempPlaneTrianglesSize = AlignBufferSize(count, TEMP_PLANE_BUFFER_ELEMENT_COUNT_ALIGNMENT);
        tempPlaneTriangles = static_cast<HeightFieldTriangle**>(
            dAlloc(tempPlaneTrianglesSize * sizeof(HeightFieldTriangle*)));
    }
}

void dxHeightfield::computeAABB() {
    const dxHeightfieldData* d = m_p_data;
    if (!d) {
        // Nothing to collide with until data is given: a point box.
        for (int i = 0; i < 3; ++i)
            aabb[2 * i] = aabb[2 * i + 1] = isPlaceable() ? final_posr->pos[i] : dReal(0);
        return;
    }
    if (d->m_bWrapMode) {
        for (int i = 0; i < 6; ++i)
            aabb[i] = (i & 1) ? dInfinity : -dInfinity;
        if (!isPlaceable()) {
            aabb[2] = d->m_fMinHeight;
            aabb[3] = d->m_fMaxHeight;
        }
        return;
    }
    if (!isPlaceable()) {
        aabb[0] = -d->m_fHalfWidth;
        aabb[1] = d->m_fHalfWidth;
        aabb[2] = d->m_fMinHeight;
        aabb[3] = d->m_fMaxHeight;
        aabb[4] = -d->m_fHalfDepth;
        aabb[5] = d->m_fHalfDepth;
        return;
    }
    const dReal low[3] = {-d->m_fHalfWidth, d->m_fMinHeight, -d->m_fHalfDepth};
    const dReal high[3] = {d->m_fHalfWidth, d->m_fMaxHeight, d->m_fHalfDepth};
    const dReal* pos = final_posr->pos;
    const dReal* R = final_posr->R;
    for (int i = 0; i < 3; ++i) {
        dReal mn = pos[i], mx = pos[i];
        for (int k = 0; k < 3; ++k) {
            const dReal a = rotatedBound(R[4 * i + k], low[k]);
            const dReal b = rotatedBound(R[4 * i + k], high[k]);
            mn += std::fmin(a, b);
            mx += std::fmax(a, b);
        }
        aabb[2 * i] = mn;
        aabb[2 * i + 1] = mx;
    }
}

// Footprint of a triangle in the x-z plane. The up triangle owns its cell's
// low edges and excludes the diagonal; the down triangle owns the diagonal,
// and on a grid that does not wrap, the grid's far edges too, which no cell
// beyond would own.
bool dxHeightfield::IsOnHeightfield2(const HeightFieldVertex* CellCorner, const dReal* pos,
                                     bool isABC) const {
    const dReal w = m_p_data->m_fSampleWidth;
    const dReal d = m_p_data->m_fSampleDepth;
    const dReal aspect = m_p_data->m_fSampleZXAspect;
    if (isABC) {
        const dReal maxX = (CellCorner->coords[0] + 1) * w;
        if (pos[0] < CellCorner->vertex[0] || pos[0] >= maxX) return false;
        const dReal maxZ = (CellCorner->coords[1] + 1) * d;
        if (pos[2] < CellCorner->vertex[2] || pos[2] >= maxZ) return false;
        return maxZ - pos[2] > aspect * (pos[0] - CellCorner->vertex[0]);
    }
    const bool open = m_p_data->m_bWrapMode != 0;
    const bool lastX = !open && CellCorner->coords[0] == m_p_data->m_nWidthSamples - 1;
    const bool lastZ = !open && CellCorner->coords[1] == m_p_data->m_nDepthSamples - 1;
    const dReal minX = (CellCorner->coords[0] - 1) * w;
    if (pos[0] < minX || pos[0] > CellCorner->vertex[0] ||
        (pos[0] == CellCorner->vertex[0] && !lastX))
        return false;
    const dReal minZ = (CellCorner->coords[1] - 1) * d;
    if (pos[2] < minZ || pos[2] > CellCorner->vertex[2] ||
        (pos[2] == CellCorner->vertex[2] && !lastZ))
        return false;
    return (pos[0] - minX) * aspect >= CellCorner->vertex[2] - pos[2];
}

namespace {

// Where one collision writes its contacts. A sphere has few contacts, so once
// the room is full a deeper one takes the place of the shallowest: the
// deepest are kept, whatever order the passes find them in.
struct ContactRoom {
    dContactGeom* contact;
    int skip;
    int max;
    int& count;

    dContactGeom* slot(dReal depth) {
        if (count < max) return contactAt(contact, count++, skip);
        dContactGeom* shallowest = contact;
        for (int i = 1; i < count; ++i) {
            dContactGeom* c = contactAt(contact, i, skip);
            if (c->depth < shallowest->depth) shallowest = c;
        }
        return depth > shallowest->depth ? shallowest : nullptr;
    }
};

// The samples of a zone, numX rows of numZ vertices from sample (minX,
// minZ), and the grid around it.
struct ZoneGrid {
    const dxHeightfieldData* d;
    HeightFieldVertex* V;
    int minX, maxX, minZ, maxZ;

    HeightFieldVertex* at(int i, int j) const {
        return &V[std::size_t(i - minX) * std::size_t(maxZ - minZ + 1) + std::size_t(j - minZ)];
    }
    // Sample (i, j) in the shifted frame; false where a grid that does not
    // wrap has none.
    bool vertex(int i, int j, dReal* out) const {
        if (i >= minX && i <= maxX && j >= minZ && j <= maxZ) {
            copy3(out, at(i, j)->vertex);
            return true;
        }
        if (!d->m_bWrapMode &&
            (i < 0 || j < 0 || i >= d->m_nWidthSamples || j >= d->m_nDepthSamples))
            return false;
        set3(out, i * d->m_fSampleWidth, d->GetHeight(i, j), j * d->m_fSampleDepth);
        return true;
    }
};

// A contact of the sphere (centre c, radius r) with the terrain point q at
// distance dist: toward q from the centre, as deep as the sphere reaches past q.
void sphereContactAt(ContactRoom& room, const dReal* c, dReal r, const dReal* q, dReal dist) {
    dContactGeom* out = room.slot(r - dist);
    if (!out) return;
    for (int i = 0; i < 3; ++i) {
        out->normal[i] = (q[i] - c[i]) / dist;
        out->pos[i] = c[i] + r * out->normal[i];
    }
    out->pos[3] = 0;
    out->normal[3] = 0;
    out->depth = r - dist;
    out->side1 = -1;
    out->side2 = -1;
}

// Whether the point c (shifted frame) lies inside the terrain: over the grid
// and below its surface.
bool insideTerrain(const dxHeightfieldData* d, const dReal* c) {
    const dReal u = c[0] * d->m_fInvSampleWidth, v = c[2] * d->m_fInvSampleDepth;
    const bool overGrid = d->m_bWrapMode || (u >= 0 && v >= 0 && u <= d->m_nWidthSamples - 1 &&
                                             v <= d->m_nDepthSamples - 1);
    return overGrid && c[1] < d->GetHeight(c[0], c[2]);
}

// The contacts of a sphere with the terrain's edges and corners. The plane
// pass finds the sphere wherever the point of the terrain nearest its centre
// lies inside a triangle; on a ridge or a peak that point is on an edge or a
// sample instead, and no plane reports it. Such a point is a contact when it
// is nearest to the centre among the points around it: when the direction
// from it to the centre leans away from every triangle beside the edge, or
// from every edge out of the sample. A centre inside the terrain is pushed
// out by the triangle over it, if that triangle's plane has not done so.
void sphereFeatureContacts(const ZoneGrid& zone, HeightFieldTriangle* T, std::size_t numTri,
                           const dReal* c, dReal r, bool inside, ContactRoom& room) {
    const dxHeightfieldData* d = zone.d;
    const bool wrap = d->m_bWrapMode != 0;
    const dReal r2 = r * r;

    if (inside) {
        const dReal u = c[0] * d->m_fInvSampleWidth, v = c[2] * d->m_fInvSampleDepth;
        int ci = floorToIndex(u), cj = floorToIndex(v);
        if (!wrap) {
            ci = std::min(ci, d->m_nWidthSamples - 2);
            cj = std::min(cj, d->m_nDepthSamples - 2);
        }
        const bool up = (u - ci) + (v - cj) <= 1;
        const int ki = up ? ci : ci + 1, kj = up ? cj : cj + 1;
        for (std::size_t k = 0; k < numTri; ++k) {
            HeightFieldTriangle& t = T[k];
            if (t.isUp != up || t.vertices[0]->coords[0] != ki || t.vertices[0]->coords[1] != kj)
                continue;
            if (t.state) break; // its plane gave a contact
            const dReal* n = t.planeDef;
            dContactGeom* out = room.slot(r - (dot3(n, c) - n[3]));
            if (!out) break;
            for (int i = 0; i < 3; ++i) {
                out->normal[i] = -n[i];
                out->pos[i] = c[i] - r * n[i];
            }
            out->pos[3] = 0;
            out->normal[3] = 0;
            out->depth = r - (dot3(n, c) - n[3]);
            out->side1 = -1;
            out->side2 = -1;
            break;
        }
        return;
    }

    // Edges: along x, along z and the cell's diagonal from each sample. The
    // triangles beside an edge are known by their third corner. An edge wholly
    // below the sphere's bottom cannot reach it.
    const dReal bottom = c[1] - r;
    auto edge = [&](const dReal* P, const dReal* Q, int o1i, int o1j, int o2i, int o2j) {
        if (P[1] < bottom && Q[1] < bottom) return;
        dVector3 dir, toC, q, toQ;
        sub3(dir, Q, P);
        sub3(toC, c, P);
        const dReal len2 = lengthSquared3(dir);
        const dReal t = dot3(toC, dir) / len2;
        if (!(t > 0 && t < 1)) return; // nearest at an end: a corner's business
        copy3(q, P);
        addScaled3(q, dir, t);
        sub3(toQ, q, c);
        const dReal dist2 = lengthSquared3(toQ);
        if (!(dist2 < r2) || dist2 == 0) return;
        const int opposite[2][2] = {{o1i, o1j}, {o2i, o2j}};
        for (const auto& o : opposite) {
            dVector3 O, m;
            if (!zone.vertex(o[0], o[1], O)) continue; // no triangle on that side
            sub3(m, O, P);
            addScaled3(m, dir, -dot3(m, dir) / len2);
            // Into the triangle, across the edge: nearer the centre?
            if (-dot3(toQ, m) > 0) return;
        }
        sphereContactAt(room, c, r, q, std::sqrt(dist2));
    };
    for (int i = zone.minX; i <= zone.maxX; ++i) {
        for (int j = zone.minZ; j <= zone.maxZ; ++j) {
            const HeightFieldVertex* A = zone.at(i, j);
            if (i < zone.maxX) edge(A->vertex, zone.at(i + 1, j)->vertex, i, j + 1, i + 1, j - 1);
            if (j < zone.maxZ) edge(A->vertex, zone.at(i, j + 1)->vertex, i + 1, j, i - 1, j + 1);
            if (i < zone.maxX && j < zone.maxZ)
                edge(zone.at(i + 1, j)->vertex, zone.at(i, j + 1)->vertex, i, j, i + 1, j + 1);
        }
    }

    // Samples: nearest when every edge out of them leads away from the centre.
    static const int around[6][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}};
    for (int i = zone.minX; i <= zone.maxX; ++i) {
        for (int j = zone.minZ; j <= zone.maxZ; ++j) {
            HeightFieldVertex* s = zone.at(i, j);
            if (s->vertex[1] < bottom) continue;
            dVector3 toS;
            sub3(toS, s->vertex, c);
            const dReal dist2 = lengthSquared3(toS);
            if (!(dist2 < r2) || dist2 == 0) continue;
            bool nearest = true;
            for (const auto& a : around) {
                dVector3 N, e;
                if (!zone.vertex(i + a[0], j + a[1], N)) continue;
                sub3(e, N, s->vertex);
                if (-dot3(toS, e) > 0) {
                    nearest = false;
                    break;
                }
            }
            if (!nearest) continue;
            sphereContactAt(room, c, r, s->vertex, std::sqrt(dist2));
            s->state = true; // the vertex pass need not test it again
        }
    }
}

} // namespace

int dxHeightfield::dCollideHeightfieldZone(int minX, int maxX, int minZ, int maxZ, dxGeom* o2,
                                           int numMaxContactsPossible, int flags,
                                           dContactGeom* contact, int skip, bool* builtTriangles) {
    const dxHeightfieldData* d = m_p_data;
    int numTerrainContacts = 0;
    if (builtTriangles) *builtTriangles = false;
    const dReal minO2Height = o2->aabb[2];
    const dReal maxO2Height = o2->aabb[3];

    // The samples of the zone, x rows of numZ vertices.
    const int numX = maxX - minX + 1;
    const int numZ = maxZ - minZ + 1;
    allocateHeightBuffer(std::size_t(numX) * std::size_t(numZ));
    HeightFieldVertex* const V = tempHeightInstances;
    dReal maxY = -dInfinity, minY = dInfinity;
    for (int xl = 0; xl < numX; ++xl) {
        const int x = minX + xl;
        for (int zl = 0; zl < numZ; ++zl) {
            const int z = minZ + zl;
            HeightFieldVertex& v = V[std::size_t(xl) * numZ + zl];
            const dReal h = d->GetHeight(x, z);
            v.vertex[0] = x * d->m_fSampleWidth;
            v.vertex[1] = h;
            v.vertex[2] = z * d->m_fSampleDepth;
            v.vertex[3] = 0;
            v.coords[0] = x;
            v.coords[1] = z;
            v.state = false;
            if (h > maxY) maxY = h;
            if (h < minY) minY = h;
        }
    }

    // Wholly above the terrain here.
    if (minO2Height - maxY > -kEpsilon) return 0;

    // Wholly below it: push it straight down out of the terrain.
    if (minY - maxO2Height > -kEpsilon) {
        dContactGeom* c = contact;
        c->pos[0] = o2->final_posr->pos[0];
        c->pos[1] = minY;
        c->pos[2] = o2->final_posr->pos[2];
        // A mesh's or hull's origin need not lie in it (a mesh built in
        // world coordinates sits at the origin): it is pushed from the
        // centre of its box instead, which lies over the geom.
        if (o2->type == dTriMeshClass || o2->type == dConvexClass) {
            c->pos[0] = dReal(0.5) * (o2->aabb[0] + o2->aabb[1]);
            c->pos[2] = dReal(0.5) * (o2->aabb[4] + o2->aabb[5]);
        }
        c->pos[3] = 0;
        set3(c->normal, 0, -1, 0);
        c->normal[3] = 0;
        c->depth = minY - maxO2Height;
        c->side1 = -1;
        c->side2 = -1;
        return 1;
    }

    ShapeFunctions fns = {nullptr, nullptr, nullptr};
    switch (o2->type) {
    case dSphereClass: fns = {&dCollideRaySphere, &dCollideSpherePlane, &dGeomSpherePointDepth}; break;
    case dBoxClass: fns = {&dCollideRayBox, &dCollideBoxPlane, &dGeomBoxPointDepth}; break;
    case dCapsuleClass: fns = {&dCollideRayCapsule, &dCollideCapsulePlane, &dGeomCapsulePointDepth}; break;
    case dCylinderClass: fns = {&dCollideRayCylinder, &dCollideCylinderPlane, nullptr}; break;
    case dRayClass: fns = {nullptr, &dCollideRayPlane, nullptr}; break;
    case dConvexClass: fns = {&dCollideRayConvex, &dCollideConvexPlane, nullptr}; break;
    case dTriMeshClass: fns = {&dCollideRayTrimesh, &dCollideTrimeshPlane, nullptr}; break;
    default: ZARVO_IASSERT(0); break;
    }
    dReal* const planeParams = myplane->p;

    // A flat zone is one plane: the other geom's plane collider alone.
    if (maxY - minY < kEpsilon) {
        set3(planeParams, 0, 1, 0);
        planeParams[3] = minY;
        numTerrainContacts = fns.plane(o2, myplane, flags, contact, skip);
        ZARVO_IASSERT(numTerrainContacts <= numMaxContactsPossible);
        for (int i = 0; i < numTerrainContacts; ++i) {
            dContactGeom* c = contactAt(contact, i, skip);
            set3(c->normal, 0, -1, 0);
        }
        return numTerrainContacts;
    }

    // Triangles of the cells that reach above the geom's bottom.
    if (builtTriangles) *builtTriangles = true;
    allocateTriangleBuffer(std::size_t(maxX - minX) * 2 * std::size_t(maxZ - minZ));
    HeightFieldTriangle* const T = tempTriangleBuffer;
    const dReal* const box = o2->aabb;
    const bool needFurtherPasses =
        o2->type == dTriMeshClass ||
        (o2->type != dRayClass && ((box[1] - box[0]) * d->m_fInvSampleWidth > REAL(1.5) ||
                                   (box[5] - box[4]) * d->m_fInvSampleDepth > REAL(1.5)));
    std::size_t numTri = 0;
    for (int xl = 0; xl + 1 < numX; ++xl) {
        for (int zl = 0; zl + 1 < numZ; ++zl) {
            HeightFieldVertex* A = &V[std::size_t(xl) * numZ + zl];
            HeightFieldVertex* B = &V[std::size_t(xl + 1) * numZ + zl];
            HeightFieldVertex* C = &V[std::size_t(xl) * numZ + zl + 1];
            HeightFieldVertex* D = &V[std::size_t(xl + 1) * numZ + zl + 1];
            const dReal hA = A->vertex[1], hB = B->vertex[1], hC = C->vertex[1], hD = D->vertex[1];
            // A corner below the geom's bottom cannot be inside it. Cells
            // sharing a corner set it again, so the visiting order matters.
            A->state = !(hA > minO2Height);
            B->state = !(hB > minO2Height);
            C->state = !(hC > minO2Height);
            D->state = !(hD > minO2Height);
            if (hA > minO2Height || hB > minO2Height || hC > minO2Height) {
                HeightFieldTriangle& t = T[numTri++];
                t.vertices[0] = A;
                t.vertices[1] = B;
                t.vertices[2] = C;
                t.maxAAAB = std::fmax(hA, std::fmax(hB, hC));
                t.isUp = true;
                t.state = false;
            }
            if (hB > minO2Height || hC > minO2Height || hD > minO2Height) {
                HeightFieldTriangle& t = T[numTri++];
                t.vertices[0] = D;
                t.vertices[1] = B;
                t.vertices[2] = C;
                t.maxAAAB = std::fmax(hD, std::fmax(hB, hC));
                t.isUp = false;
                t.state = false;
            }
            // A diagonal lying in a valley is covered by the two planes beside it.
            if (needFurtherPasses && (hB > minO2Height || hC > minO2Height) && hB < hA && hB < hD &&
                hC < hA && hC < hD) {
                B->state = true;
                C->state = true;
            }
        }
    }
    ZARVO_IASSERT(numTri != 0);

    // Each triangle's plane, normal pointing up.
    for (std::size_t i = 0; i < numTri; ++i) {
        HeightFieldTriangle& t = T[i];
        const dReal* P0 = t.vertices[0]->vertex;
        dVector3 e1, e2, n;
        sub3(e1, t.vertices[1]->vertex, P0);
        sub3(e2, t.vertices[2]->vertex, P0);
        if (t.isUp)
            cross3(n, e2, e1);
        else
            cross3(n, e1, e2);
        scale3(n, 1 / length3(n));
        copy3(t.planeDef, n);
        t.planeDef[3] = dot3(n, P0);
    }

    // Merge coplanar triangles into planes.
    allocatePlaneBuffer(numTri);
    std::size_t numPlanes = 0, used = 0;
    for (std::size_t i = 0; i < numTri; ++i) {
        HeightFieldTriangle& first = T[i];
        if (first.state) continue;
        HeightFieldPlane* plane = &tempPlaneInstances[numPlanes];
        tempPlaneBuffer[numPlanes++] = plane;
        plane->first = used;
        copy4(plane->planeDef, first.planeDef);
        plane->maxAAAB = first.maxAAAB;
        tempPlaneTriangles[used++] = &first;
        first.state = true;
        for (std::size_t j = i + 1; j < numTri; ++j) {
            HeightFieldTriangle& t = T[j];
            if (t.state) continue;
            const dReal* a = first.planeDef;
            const dReal* b = t.planeDef;
            if (std::fabs(a[0] - b[0]) < kEpsilon && std::fabs(a[1] - b[1]) < kEpsilon &&
                std::fabs(a[2] - b[2]) < kEpsilon && std::fabs(a[3] - b[3]) < kEpsilon) {
                tempPlaneTriangles[used++] = &t;
                t.state = true;
                if (t.maxAAAB > plane->maxAAAB) plane->maxAAAB = t.maxAAAB;
            }
        }
        plane->count = used - plane->first;
    }

    // Lowest plane first; equal heights keep their order.
    for (std::size_t i = 1; i < numPlanes; ++i) {
        HeightFieldPlane* p = tempPlaneBuffer[i];
        std::size_t j = i;
        for (; j > 0 && tempPlaneBuffer[j - 1]->maxAAAB - p->maxAAAB > kEpsilon; --j)
            tempPlaneBuffer[j] = tempPlaneBuffer[j - 1];
        tempPlaneBuffer[j] = p;
    }

    // Plane pass: the other geom against each plane, keeping the contacts
    // that lie on one of the plane's own triangles.
    dContactGeom* const scratch = m_p_data->m_contacts;
    const int planeTestFlags = int((unsigned(flags) & 0xffff0000u) | HEIGHTFIELD_MAX_PLANE_CONTACTS);
    const bool sphere = o2->type == dSphereClass;
    // A sphere whose centre is outside the terrain meets a plane from its
    // front only: behind a plane, the way to its triangle crosses the terrain.
    const bool centreInside = sphere && insideTerrain(d, o2->final_posr->pos);
    const dReal radius = sphere ? static_cast<const dxSphere*>(o2)->radius : dReal(0);
    ContactRoom room = {contact, skip, numMaxContactsPossible, numTerrainContacts};
    for (std::size_t k = 0; k < numPlanes; ++k) {
        const HeightFieldPlane* plane = tempPlaneBuffer[k];
        HeightFieldTriangle** const tris = tempPlaneTriangles + plane->first;
        copy4(planeParams, plane->planeDef);
        const int numPlaneContacts =
            fns.plane(o2, myplane, planeTestFlags, scratch, int(sizeof(dContactGeom)));
        bool found = false;
        for (int c = 0; c < numPlaneContacts; ++c) {
            const dContactGeom& pc = scratch[c];
            // The plane collider gives a sphere's deepest point, which on a
            // slope lies beside the foot of the centre on the plane. The
            // sphere meets the plane's own triangles only where that foot
            // lies on one of them; elsewhere it meets an edge or a corner.
            dVector3 foot;
            const dReal* at = pc.pos;
            if (sphere) {
                if (!centreInside && pc.depth > radius) continue;
                for (int i = 0; i < 3; ++i)
                    foot[i] = pc.pos[i] + pc.depth * plane->planeDef[i];
                at = foot;
            }
            for (std::size_t t = 0; t < plane->count; ++t) {
                if (!IsOnHeightfield2(tris[t]->vertices[0], at, tris[t]->isUp)) continue;
                found = true;
                dContactGeom* out =
                    sphere ? room.slot(pc.depth) : contactAt(contact, numTerrainContacts, skip);
                if (out) {
                    copy3(out->pos, pc.pos);
                    out->pos[3] = 0;
                    for (int i = 0; i < 3; ++i)
                        out->normal[i] = -plane->planeDef[i];
                    out->normal[3] = 0;
                    out->depth = pc.depth;
                    out->side1 = pc.side1;
                    out->side2 = pc.side2;
                }
                if (!sphere && ++numTerrainContacts == numMaxContactsPossible)
                    return numTerrainContacts;
                break;
            }
        }
        for (std::size_t t = 0; t < plane->count; ++t) {
            if (found) {
                for (HeightFieldVertex* v : tris[t]->vertices)
                    v->state = true;
            } else {
                tris[t]->state = false;
            }
        }
    }

    if (sphere) {
        const ZoneGrid zone = {d, V, minX, maxX, minZ, maxZ};
        sphereFeatureContacts(zone, T, numTri, o2->final_posr->pos, radius, centreInside, room);
        if (numTerrainContacts == numMaxContactsPossible) return numTerrainContacts;
    }

    // Vertex pass: corners of the triangles no plane accounted for that lie
    // inside the geom.
    if (!needFurtherPasses) return numTerrainContacts;
    const int rayFlags = int((unsigned(flags) & 0xffff0000u) | 1u);
    for (std::size_t i = 0; i < numTri; ++i) {
        const HeightFieldTriangle& t = T[i];
        if (t.state) continue;
        for (HeightFieldVertex* v : t.vertices) {
            if (v->state) continue;
            dReal depth;
            if (fns.depth) {
                depth = fns.depth(o2, v->vertex[0], v->vertex[1], v->vertex[2]);
                if (!(depth > kEpsilon)) continue;
            } else if (fns.ray) {
                // The distance along the normal to where the geom is left. The
                // ray may as well enter the geom from outside, so the vertex
                // counts only if the geom is also found in the opposite
                // direction: inside a convex shape both rays leave it.
                dxRay* ray = tempRay;
                copy3(ray->final_posr->pos, v->vertex);
                ray->length = 1000 * (v->vertex[1] - minO2Height);
                dReal* R = ray->final_posr->R;
                R[2] = t.planeDef[0];
                R[6] = t.planeDef[1];
                R[10] = t.planeDef[2];
                if (fns.ray(ray, o2, rayFlags, scratch, int(sizeof(dContactGeom))) == 0) continue;
                depth = scratch[0].depth;
                R[2] = -t.planeDef[0];
                R[6] = -t.planeDef[1];
                R[10] = -t.planeDef[2];
                if (fns.ray(ray, o2, rayFlags, scratch, int(sizeof(dContactGeom))) == 0) continue;
            } else {
                continue;
            }
            dContactGeom* out = contactAt(contact, numTerrainContacts, skip);
            copy3(out->pos, v->vertex);
            out->pos[3] = 0;
            for (int k = 0; k < 3; ++k)
                out->normal[k] = -t.planeDef[k];
            out->normal[3] = 0;
            out->depth = depth;
            out->side1 = -1;
            out->side2 = -1;
            v->state = true;
            if (++numTerrainContacts == numMaxContactsPossible) return numTerrainContacts;
        }
    }
    return numTerrainContacts;
}

namespace {

// On a wrapped heightfield the cells under a large geom are unbounded, so one
// collision visits at most HEIGHTFIELD_MAX_WRAPPED_CELLS of them: a window of
// the range [minX, maxX) x [minZ, maxZ), as square as the range allows,
// around the geom's position pos (shifted frame). Returns whether the range
// was cut; wholePeriods tells whether the window still spans the terrain's
// period along both axes, so that it holds every sample.
bool capWrappedZone(const dReal* pos, const dxHeightfieldData* d, int& minX, int& maxX, int& minZ,
                    int& maxZ, bool& wholePeriods) {
    const long long cap = HEIGHTFIELD_MAX_WRAPPED_CELLS;
    const long long nx = (long long)maxX - minX, nz = (long long)maxZ - minZ;
    wholePeriods = false;
    if (nx <= 0 || nz <= 0 || nx * nz <= cap) return false;
    const long long side = 64; // the window's side when both extents are long
    static_assert(64 * 64 == HEIGHTFIELD_MAX_WRAPPED_CELLS, "a square window fills the cap");
    long long kx = std::min(nx, std::max(side, cap / nz));
    long long kz = std::min(nz, cap / kx);
    kx = std::min(nx, cap / kz);
    auto place = [](const dReal centre, long long k, int& lo, int& hi) {
        long long start = (long long)floorToIndex(centre) - k / 2;
        if (start > (long long)hi - k) start = (long long)hi - k;
        if (start < lo) start = lo;
        lo = int(start);
        hi = int(start + k);
    };
    place(pos[0] * d->m_fInvSampleWidth, kx, minX, maxX);
    place(pos[2] * d->m_fInvSampleDepth, kz, minZ, maxZ);
    wholePeriods = kx >= d->m_nWidthSamples - 1 && kz >= d->m_nDepthSamples - 1;
    return true;
}

} // namespace

int dCollideHeightfield(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contact, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dHeightfieldClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);
    dxHeightfield* terrain = static_cast<dxHeightfield*>(o1);
    const dxHeightfieldData* d = terrain->m_p_data;
    if (!d) return 0;
    const int numMaxTerrainContacts = flags & NUMC_MASK;

    // The other geom is moved into the shifted terrain frame for the test.
    // Its placement record may be its body's, so it gets a record of its own
    // meanwhile rather than being written over.
    dxPosR* const savedPosr = o2->final_posr;
    const int savedFlags = o2->gflags;
    dReal savedAabb[6];
    for (int i = 0; i < 6; ++i)
        savedAabb[i] = o2->aabb[i];

    dxPosR local;
    const bool placeable = o1->isPlaceable();
    if (placeable) {
        const dReal* pos1 = o1->final_posr->pos;
        const dReal* R1 = o1->final_posr->R;
        dVector3 rel;
        sub3(rel, savedPosr->pos, pos1);
        mulMatTVec3(local.pos, R1, rel);
        mulMatT3(local.R, R1, savedPosr->R);
    } else {
        copy3(local.pos, savedPosr->pos);
        copyMatrix3(local.R, savedPosr->R);
    }
    local.pos[0] += d->m_fHalfWidth;
    local.pos[2] += d->m_fHalfDepth;
    local.pos[3] = 0;
    o2->final_posr = &local;
    o2->gflags &= ~GEOM_POSR_BAD;
    o2->computeAABB();

    int numTerrainContacts = 0;
    const dReal* box = o2->aabb;
    const bool wrap = d->m_bWrapMode != 0;
    if (wrap || !(box[0] > d->m_fWidth || box[4] > d->m_fDepth || box[1] < 0 || box[5] < 0)) {
        int nMinX = floorToIndex(box[0] * d->m_fInvSampleWidth);
        int nMaxX = floorToIndex(box[1] * d->m_fInvSampleWidth) + 1;
        int nMinZ = floorToIndex(box[4] * d->m_fInvSampleDepth);
        int nMaxZ = floorToIndex(box[5] * d->m_fInvSampleDepth) + 1;
        bool capped = false, wholePeriods = false;
        if (!wrap) {
            if (nMinX < 0) nMinX = 0;
            if (nMinZ < 0) nMinZ = 0;
            if (nMaxX > d->m_nWidthSamples - 1) nMaxX = d->m_nWidthSamples - 1;
            if (nMaxZ > d->m_nDepthSamples - 1) nMaxZ = d->m_nDepthSamples - 1;
        } else {
            capped = capWrappedZone(local.pos, d, nMinX, nMaxX, nMinZ, nMaxZ, wholePeriods);
        }
        // A box that only reaches the far border leaves no cell: it can at
        // most touch the terrain's edge.
        if (nMinX < nMaxX && nMinZ < nMaxZ) {
            bool builtTriangles = false;
            numTerrainContacts =
                terrain->dCollideHeightfieldZone(nMinX, nMaxX, nMinZ, nMaxZ, o2, numMaxTerrainContacts,
                                                 flags, contact, skip, &builtTriangles);
            ZARVO_IASSERT(numTerrainContacts <= numMaxTerrainContacts);
            // A window holding whole periods holds every sample, so an answer
            // from its height range alone is the answer for the whole zone.
            if (capped && (builtTriangles || !wholePeriods))
                ZARVO_WARN("wrapped heightfield: the geom covers more than 4096 cells, only those "
                           "around its position are tested");
        }
    }
    for (int i = 0; i < numTerrainContacts; ++i) {
        dContactGeom* c = contactAt(contact, i, skip);
        c->g1 = o1;
        c->g2 = o2;
    }

    o2->final_posr = savedPosr;
    o2->gflags = savedFlags;
    for (int i = 0; i < 6; ++i)
        o2->aabb[i] = savedAabb[i];

    // Contacts back to the world.
    for (int i = 0; i < numTerrainContacts; ++i) {
        dContactGeom* c = contactAt(contact, i, skip);
        c->pos[0] -= d->m_fHalfWidth;
        c->pos[2] -= d->m_fHalfDepth;
        if (placeable) {
            dVector3 p, n;
            mulMatVec3(p, o1->final_posr->R, c->pos);
            add3(c->pos, p, o1->final_posr->pos);
            mulMatVec3(n, o1->final_posr->R, c->normal);
            copy3(c->normal, n);
        }
        c->pos[3] = 0;
        c->normal[3] = 0;
    }
    return numTerrainContacts;
}

// ---------------------------------------------------------------------------
// Interface

dHeightfieldDataID dGeomHeightfieldDataCreate() {
    return new dxHeightfieldData();
}

void dGeomHeightfieldDataDestroy(dHeightfieldDataID d) {
    ZARVO_UASSERT(d, "argument not Heightfield data");
    if (d->m_bCopyHeightData) {
        ZARVO_IASSERT_TEXT(d->m_pHeightData, "m_pHeightData");
        d->releaseCopy();
    }
    delete d;
}

void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void* pUserData,
                                       dHeightfieldGetHeight* pCallback, dReal width, dReal depth,
                                       int widthSamples, int depthSamples, dReal scale,
                                       dReal offset, dReal thickness, int bWrap) {
    ZARVO_UASSERT(d, "argument not Heightfield data");
    ZARVO_IASSERT(pCallback);
    ZARVO_IASSERT(widthSamples >= 2);
    ZARVO_IASSERT(depthSamples >= 2);
    d->releaseCopy();
    d->m_nGetHeightMode = dHEIGHTFIELD_CALLBACK;
    d->m_pUserData = pUserData;
    d->m_pGetHeightCallback = pCallback;
    d->SetData(widthSamples, depthSamples, width, depth, scale, offset, thickness, bWrap);
    d->m_fMinHeight = -dInfinity;
    d->m_fMaxHeight = dInfinity;
}

// The sample builders differ only in the sample type. The checks stay in each
// public function so that the reports name it.
#define ZARVO_HEIGHTFIELD_BUILD(TYPE, MODE)                                                       \
    do {                                                                                          \
        ZARVO_UASSERT(d, "Argument not Heightfield data");                                        \
        ZARVO_IASSERT(pHeightData);                                                               \
        ZARVO_IASSERT(widthSamples >= 2);                                                         \
        ZARVO_IASSERT(depthSamples >= 2);                                                         \
        d->releaseCopy();                                                                         \
        d->SetData(widthSamples, depthSamples, width, depth, scale, offset, thickness, bWrap);    \
        d->m_nGetHeightMode = (MODE);                                                             \
        if (bCopyHeightData) {                                                                    \
            const std::size_t bytes =                                                             \
                std::size_t(widthSamples) * std::size_t(depthSamples) * sizeof(TYPE);             \
            void* copy = dAlloc(bytes);                                                           \
            d->m_pHeightData = copy;                                                              \
            ZARVO_IASSERT(d->m_pHeightData);                                                      \
            std::memcpy(copy, pHeightData, bytes);                                                \
            d->m_bCopyHeightData = 1;                                                             \
        } else {                                                                                  \
            d->m_pHeightData = pHeightData;                                                       \
        }                                                                                         \
        d->ComputeHeightBounds();                                                                 \
    } while (0)

void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const unsigned char* pHeightData,
                                   int bCopyHeightData, dReal width, dReal depth, int widthSamples,
                                   int depthSamples, dReal scale, dReal offset, dReal thickness,
                                   int bWrap) {
    ZARVO_HEIGHTFIELD_BUILD(unsigned char, dHEIGHTFIELD_BYTE);
}

void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const short* pHeightData,
                                    int bCopyHeightData, dReal width, dReal depth, int widthSamples,
                                    int depthSamples, dReal scale, dReal offset, dReal thickness,
                                    int bWrap) {
    ZARVO_HEIGHTFIELD_BUILD(short, dHEIGHTFIELD_SHORT);
}

void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const float* pHeightData,
                                     int bCopyHeightData, dReal width, dReal depth,
                                     int widthSamples, int depthSamples, dReal scale, dReal offset,
                                     dReal thickness, int bWrap) {
    ZARVO_HEIGHTFIELD_BUILD(float, dHEIGHTFIELD_SINGLE);
}

void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const double* pHeightData,
                                     int bCopyHeightData, dReal width, dReal depth,
                                     int widthSamples, int depthSamples, dReal scale, dReal offset,
                                     dReal thickness, int bWrap) {
    ZARVO_HEIGHTFIELD_BUILD(double, dHEIGHTFIELD_DOUBLE);
}

void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dReal minHeight, dReal maxHeight) {
    ZARVO_UASSERT(d, "Argument not Heightfield data");
    d->SetHeightBounds(minHeight, maxHeight);
}

dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable) {
    checkSpaceToJoin(space);
    return new dxHeightfield(space, data, bPlaceable);
}

void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d) {
    ZARVO_ARG(g && g->type == dHeightfieldClass);
    static_cast<dxHeightfield*>(g)->m_p_data = d;
    // The box depends on the data: spaces must see the new one.
    dGeomMoved(g);
}

dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g) {
    ZARVO_ARG(g && g->type == dHeightfieldClass);
    return static_cast<dxHeightfield*>(g)->m_p_data;
}
