// Heightfield data and the heightfield geom.
//
// Frame: x along the width, z along the depth, heights along +y, the grid
// centred on the geom's origin. The collider works in the frame shifted by the
// half extents, where sample (i, j) lies at (i * sampleWidth, h, j * sampleDepth).
#ifndef ZARVO_TERRAIN_HEIGHTFIELD_H
#define ZARVO_TERRAIN_HEIGHTFIELD_H

#include <cstddef>
#include <zarvo/heightfield.h>

#include "collision/kernel.h"
#include "core/check.h"

struct dxPlane;
struct dxRay;

// How a data object reads its samples.
enum {
    dHEIGHTFIELD_CALLBACK = 0,
    dHEIGHTFIELD_BYTE = 1,   // unsigned 8-bit
    dHEIGHTFIELD_SHORT = 2,  // signed 16-bit
    dHEIGHTFIELD_SINGLE = 3, // float
    dHEIGHTFIELD_DOUBLE = 4
};

// Room for the contacts of one plane or ray test against the other geom.
enum { HEIGHTFIELD_MAX_PLANE_CONTACTS = 10 };

// The most cells one collision visits on a wrapped heightfield, whose cell
// range under a large geom is unbounded (documented in zarvo/heightfield.h).
enum { HEIGHTFIELD_MAX_WRAPPED_CELLS = 4096 };

struct dxHeightfieldData : public dBase {
    dReal m_fWidth, m_fDepth;             // extent of the grid along x and z
    dReal m_fSampleWidth, m_fSampleDepth; // spacing of the samples
    dReal m_fSampleZXAspect;              // sampleDepth / sampleWidth
    dReal m_fInvSampleWidth, m_fInvSampleDepth;
    dReal m_fHalfWidth, m_fHalfDepth;
    dReal m_fMinHeight, m_fMaxHeight; // bounds for the geom's box, thickness included
    dReal m_fThickness;
    dReal m_fScale, m_fOffset; // sample s means s * scale + offset
    int m_nWidthSamples, m_nDepthSamples;
    int m_bCopyHeightData; // nonzero: m_pHeightData is our own copy
    int m_bWrapMode;
    int m_nGetHeightMode; // dHEIGHTFIELD_...
    const void* m_pHeightData;
    void* m_pUserData;
    dContactGeom m_contacts[HEIGHTFIELD_MAX_PLANE_CONTACTS];
    dHeightfieldGetHeight* m_pGetHeightCallback;

    dxHeightfieldData();
    ~dxHeightfieldData();

    void SetData(int nWidthSamples, int nDepthSamples, dReal fWidth, dReal fDepth, dReal fScale,
                 dReal fOffset, dReal fThickness, int bWrapMode);
    void ComputeHeightBounds();
    // The box heights of raw sample bounds lo and hi (scaled, offset, the
    // lower one lowered by the thickness).
    void SetHeightBounds(dReal lo, dReal hi);
    // Gives back the copy of the samples, if this object owns one.
    void releaseCopy();
    std::size_t sampleSize() const;

    // The height of sample (x, z), wrapped or clamped to the grid.
    dReal GetHeight(int x, int z) const;
    // The terrain height at (x, z) of the shifted frame, interpolated on the
    // cell's two triangles.
    dReal GetHeight(dReal x, dReal z) const;
};

// One grid sample of the zone under the other geom.
struct HeightFieldVertex {
    dVector3 vertex; // (x, height, z) in the shifted frame
    int coords[2];   // sample indices x, z
    bool state;      // true once the vertex needs no more testing
};

// Half a cell: the up triangle (A, B, C) or the down triangle (D, B, C).
struct HeightFieldTriangle {
    HeightFieldVertex* vertices[3];
    dReal planeDef[4]; // unit upward normal n and d with n·x = d on the triangle
    dReal maxAAAB;     // highest of the three heights
    bool isUp;
    bool state; // assigned to a plane, or done
};

// Coplanar triangles, tested against the other geom once. Its triangles are
// `count` consecutive entries of the heightfield's plane-triangle buffer
// starting at `first` (each triangle belongs to exactly one plane).
struct HeightFieldPlane {
    std::size_t first;
    std::size_t count;
    dReal maxAAAB; // highest maxAAAB of its triangles
    dReal planeDef[4];
};

struct dxHeightfield : public dxGeom {
    dxHeightfieldData* m_p_data; // not owned

    // Scratch kept between collisions and grown on demand.
    HeightFieldPlane** tempPlaneBuffer;
    HeightFieldPlane* tempPlaneInstances;
    std::size_t tempPlaneBufferSize;
    HeightFieldTriangle** tempPlaneTriangles; // the planes' triangle lists, back to back
    std::size_t tempPlaneTrianglesSize;
    HeightFieldTriangle* tempTriangleBuffer;
    std::size_t tempTriangleBufferSize;
    HeightFieldVertex* tempHeightInstances; // numX rows of numZ vertices
    std::size_t tempHeightBufferSize;

    // The plane and the ray handed to the other geom's colliders; in no space.
    dxPlane* myplane;
    dxRay* tempRay;

    dxHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable);
    ~dxHeightfield() override;
    void computeAABB() override;

    // The contacts of o2 with the cells [minX, maxX) x [minZ, maxZ). When
    // builtTriangles is given, it tells whether the answer needed the cells'
    // triangles, rather than coming from the zone's height range alone.
    int dCollideHeightfieldZone(int minX, int maxX, int minZ, int maxZ, dxGeom* o2,
                                int numMaxContactsPossible, int flags, dContactGeom* contact,
                                int skip, bool* builtTriangles = nullptr);

  private:
    void allocateHeightBuffer(std::size_t count);
    void allocateTriangleBuffer(std::size_t count);
    void allocatePlaneBuffer(std::size_t count);
    void releaseBuffers();
    bool IsOnHeightfield2(const HeightFieldVertex* CellCorner, const dReal* pos, bool isABC) const;
};

// Rounds value up to a multiple of alignment, a power of two.
inline std::size_t AlignBufferSize(std::size_t value, std::size_t alignment) {
    ZARVO_IASSERT((alignment & (alignment - 1)) == 0);
    return (value + alignment - 1) & ~(alignment - 1);
}

#endif
