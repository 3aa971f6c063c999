// A view of caller-owned triangle and vertex arrays: any byte strides,
// vertices in single or double precision. The interface owns nothing; the
// arrays must outlive every model and collider that uses it.
#ifndef QUIREX_MESHINTERFACE_H
#define QUIREX_MESHINTERFACE_H

#include "QuirexCommon.h"

namespace Quirex {

class MeshInterface {
public:
    MeshInterface();
    ~MeshInterface();

    void SetNbTriangles(udword nb) { mNbTris = nb; }
    void SetNbVertices(udword nb) { mNbVerts = nb; }
    udword GetNbTriangles() const { return mNbTris; }
    udword GetNbVertices() const { return mNbVerts; }

    // False (and no change) when either pointer is null. For double
    // precision vertices, verts points at the first double.
    bool SetPointers(const IndexedTriangle* tris, const Point* verts);
    const IndexedTriangle* GetTris() const { return mTris; }
    const Point* GetVerts() const { return mVerts; }

    // Byte distances between consecutive triangle records (three 32-bit
    // references at the start of each) and vertex records (three floats or
    // doubles at the start of each). False (and no change) below 12.
    bool SetStrides(udword triStride = 12, udword vertexStride = 12);
    udword GetTriStride() const { return mTriStride; }
    udword GetVertexStride() const { return mVertexStride; }

    // Selects how vertices are read: floats (true, the default) or doubles.
    void SetSingle(bool value) { mSingle = value; }
    bool IsSingle() const { return mSingle; }

    // Both counts and both pointers set.
    bool IsValid() const { return mNbTris && mNbVerts && mTris && mVerts; }

    // Points vp at triangle index's vertices: into the vertex array for
    // floats, into vc (converted) for doubles. vc must outlive the use of vp.
    // The references come from the caller's array, which may change after
    // the build: one past the vertex count is never followed. Such a triangle
    // reads as three vertices at the origin (no area) and the result is false.
    bool GetTriangle(VertexPointers& vp, udword index, ConversionArea vc) const {
        const dTriIndex* ref = TriangleRefs(index);
        if (ref[0] >= mNbVerts || ref[1] >= mNbVerts || ref[2] >= mNbVerts) {
            vc[0].Zero();
            vp.Vertex[0] = vp.Vertex[1] = vp.Vertex[2] = &vc[0];
            return false;
        }
        if (mSingle)
            FetchTriangleFromSingles(vp, ref);
        else
            FetchTriangleFromDoubles(vp, ref, vc);
        return true;
    }
    // Whether every vertex reference of the triangle is below the vertex
    // count.
    bool HasValidRefs(udword index) const {
        const dTriIndex* ref = TriangleRefs(index);
        return ref[0] < mNbVerts && ref[1] < mNbVerts && ref[2] < mNbVerts;
    }
    // The three vertex references of a triangle record.
    const dTriIndex* TriangleRefs(udword index) const {
        return reinterpret_cast<const dTriIndex*>(reinterpret_cast<const char*>(mTris) + size_t(index) * mTriStride);
    }

    // Reorders the caller's triangle records so that triangle i becomes the
    // former triangle permutation[i]. False for nb 0, nb other than the
    // triangle count, a null or invalid permutation, or no scratch memory.
    bool RemapClient(udword nb, const dTriIndex* permutation) const;

    // Number of triangles with two equal vertex pointers.
    udword CheckTopology() const;

    udword GetUsedRam() const { return sizeof(MeshInterface); }

private:
    void FetchTriangleFromSingles(VertexPointers& vp, const dTriIndex* ref) const {
        const char* base = reinterpret_cast<const char*>(mVerts);
        vp.Vertex[0] = reinterpret_cast<const Point*>(base + size_t(ref[0]) * mVertexStride);
        vp.Vertex[1] = reinterpret_cast<const Point*>(base + size_t(ref[1]) * mVertexStride);
        vp.Vertex[2] = reinterpret_cast<const Point*>(base + size_t(ref[2]) * mVertexStride);
    }
    void FetchTriangleFromDoubles(VertexPointers& vp, const dTriIndex* ref, ConversionArea vc) const {
        const char* base = reinterpret_cast<const char*>(mVerts);
        for (udword j = 0; j < 3; j++) {
            const double* v = reinterpret_cast<const double*>(base + size_t(ref[j]) * mVertexStride);
            vc[j].Set(float(v[0]), float(v[1]), float(v[2]));
            vp.Vertex[j] = &vc[j];
        }
    }

    udword mNbTris;
    udword mNbVerts;
    udword mTriStride;
    udword mVertexStride;
    bool mSingle;
    const IndexedTriangle* mTris;
    const Point* mVerts;
};

} // namespace Quirex

#endif
