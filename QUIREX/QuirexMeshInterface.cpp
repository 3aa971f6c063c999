// Access to caller-owned triangle and vertex arrays.
#include "QuirexMeshInterface.h"

#include <new>

namespace Quirex {

MeshInterface::MeshInterface()
    : mNbTris(0), mNbVerts(0), mTriStride(12), mVertexStride(12), mSingle(true), mTris(nullptr), mVerts(nullptr) {}

MeshInterface::~MeshInterface() {}

bool MeshInterface::SetPointers(const IndexedTriangle* tris, const Point* verts) {
    if (!tris || !verts) return false;
    mTris = tris;
    mVerts = verts;
    return true;
}

bool MeshInterface::SetStrides(udword triStride, udword vertexStride) {
    if (triStride < 12 || vertexStride < 12) return false;
    mTriStride = triStride;
    mVertexStride = vertexStride;
    return true;
}

bool MeshInterface::RemapClient(udword nb, const dTriIndex* permutation) const {
    if (!nb || nb != mNbTris || !permutation || !mTris) return false;

    // Only a true permutation may be applied: a repeated or out-of-range
    // entry would lose caller triangles.
    const size_t recordSize = mTriStride;
    ubyte* seen = new (std::nothrow) ubyte[nb];
    if (!seen) return false;
    std::memset(seen, 0, nb);
    for (udword i = 0; i < nb; i++) {
        const dTriIndex p = permutation[i];
        if (p >= nb || seen[p]) {
            delete[] seen;
            return false;
        }
        seen[p] = 1;
    }
    delete[] seen;

    ubyte* copy = new (std::nothrow) ubyte[size_t(nb) * recordSize];
    if (!copy) return false;
    // The records belong to the caller, who asked for them to be reordered.
    ubyte* records = reinterpret_cast<ubyte*>(const_cast<IndexedTriangle*>(mTris));
    std::memcpy(copy, records, size_t(nb) * recordSize);
    for (udword i = 0; i < nb; i++)
        std::memcpy(records + size_t(i) * recordSize, copy + size_t(permutation[i]) * recordSize, recordSize);
    delete[] copy;
    return true;
}

udword MeshInterface::CheckTopology() const {
    // Equal references are equal vertex pointers; comparing references also
    // works for converted double-precision vertices.
    udword nbDegenerate = 0;
    for (udword i = 0; i < mNbTris; i++) {
        const dTriIndex* r = TriangleRefs(i);
        if (r[0] == r[1] || r[1] == r[2] || r[2] == r[0]) nbDegenerate++;
    }
    return nbDegenerate;
}

} // namespace Quirex
