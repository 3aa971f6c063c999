// Triangle-mesh data, the trimesh geom, and the record of tree-library
// colliders and default result caches that every trimesh collider shares.
//
// The shared record makes trimesh collisions non-reentrant: no two may run at
// the same time, on any thread.
#ifndef ZARVO_TRIMESH_MESH_H
#define ZARVO_TRIMESH_MESH_H

#include <cstdint>
#include <zarvo/trimesh.h>

#include "QuirexColliders.h"
#include "collision/kernel.h"
#include "core/array.h"

// Bits of the per-triangle use flags.
enum {
    kEdge0 = 1, // vertex 0 to vertex 1
    kEdge1 = 2, // vertex 1 to vertex 2
    kEdge2 = 4, // vertex 2 to vertex 0
    kVert0 = 8,
    kVert1 = 16,
    kVert2 = 32,
    kUseAll = 255
};

struct dxTriMesh;

struct dxTriMeshData : public dBase {
    Quirex::Model BVTree;       // collision model over Mesh
    Quirex::MeshInterface Mesh; // counts, strides, precision and the host's arrays
    dVector3 AABBCenter;        // the vertices' box in the mesh's own frame
    dVector3 AABBExtents;       // half-sizes of that box
    const void* Normals;        // host's per-triangle normals, only stored
    const void* VertexArray;    // the host's vertices as given to the last build
    std::uint8_t* UseFlags;     // one byte per triangle (new[]), or null
    // The geoms that place this data, linked through dxTriMesh::NextOnData:
    // an update must move their boxes too.
    dxTriMesh* Geoms;

    dxTriMeshData();
    ~dxTriMeshData();
    dxTriMeshData(const dxTriMeshData&) = delete;
    dxTriMeshData& operator=(const dxTriMeshData&) = delete;

    // `caller` names the public builder in reports.
    void Build(const void* Vertices, int VertexStride, int VertexCount, const void* Indices,
               int IndexCount, int TriStride, const void* Normals, bool Single, const char* caller);
    // Reports (without stopping) the first triangle that refers past the
    // vertex count: such triangles take part in no collision.
    void ReportBadReferences(const char* caller) const;
    // AABBCenter and AABBExtents from the vertices as they are now.
    void ComputeBox();
    // Refits the tree and the box to changed vertices and marks every geom
    // on this data moved.
    void Update(const char* caller);
    // Computes UseFlags unless they exist already.
    void Preprocess();
    // Replaces UseFlags by buf (owned from now on).
    void SetUseFlags(std::uint8_t* buf);

    int triangleCount() const { return int(Mesh.GetNbTriangles()); }
    // Triangle `index` in the mesh's frame, through single precision. False
    // (and three vertices at the origin) when the triangle refers past the
    // vertex count; colliders skip such triangles.
    bool fetchLocalTriangle(int index, dVector3 v[3]) const;
};

// Cache entries of one other geom for the volume colliders.
struct SphereTC : public dBase, public Quirex::SphereCache {
    dxGeom* Geom;
};
struct BoxTC : public dBase, public Quirex::OBBCache {
    dxGeom* Geom;
};
struct CapsuleTC : public dBase, public Quirex::LSSCache {
    dxGeom* Geom;
};

struct dxTriMesh : public dxGeom {
    dTriCallback* Callback;
    dTriArrayCallback* ArrayCallback;
    dTriRayCallback* RayCallback;
    dTriTriMergeCallback* TriMergeCallback;
    dxTriMeshData* Data; // not owned
    dxTriMesh* NextOnData; // the other geoms on Data
    dxTriMesh* PrevOnData;

    bool doSphereTC;
    bool doBoxTC;     // boxes, capsules and cylinders
    bool doCapsuleTC; // kept for the host; no collider reads it

    dMatrix4 last_trans;

    // One entry per other geom. The entries hold lists that own memory, so
    // the arrays hold pointers to separately allocated entries.
    dArray<SphereTC*> SphereTCCache;
    dArray<BoxTC*> BoxTCCache;
    dArray<CapsuleTC*> CapsuleTCCache;

    dxTriMesh(dSpaceID space, dxTriMeshData* data);
    ~dxTriMesh() override;

    void computeAABB() override;
    // The box computeAABB stores, for the placement the geom has now (which
    // a geom transform lends it while it collides), without storing it.
    void worldBounds(dReal out[6]) const;
    // The mesh's box is all we know cheaply; the colliders do the rest.
    int AABBTest(dxGeom*, dReal[6]) override { return 1; }

    void ClearTCCache();
    // Moves the geom onto another data (or none), keeping the data's list of
    // geoms right.
    void SetData(dxTriMeshData* data);

    // The cache entry for `other`, created on first use with the given fat
    // coefficient.
    Quirex::SphereCache& sphereCacheFor(dxGeom* other);
    Quirex::OBBCache& boxCacheFor(dxGeom* other, float fatCoeff);

    // Triangle `index` in world coordinates (fourth components 0); false as
    // for fetchLocalTriangle.
    bool fetchWorldTriangle(int index, dVector3 v[3]) const;
    // The transform the tree library places this mesh with (row vectors).
    void modelMatrix(Quirex::Matrix4x4& m) const;
};

// The tree-library colliders and default caches every trimesh collider
// shares; exactly one exists, for as long as the library is loaded.
struct TrimeshCollidersCache {
    TrimeshCollidersCache();

    Quirex::BVTCache ColCache;
    // The trimesh-trimesh collider's contact hash table belongs here as well;
    // it enters with that collider.
    Quirex::SphereCollider _SphereCollider;
    Quirex::OBBCollider _OBBCollider;
    Quirex::RayCollider _RayCollider;
    Quirex::AABBTreeCollider _AABBTreeCollider;
    Quirex::CollisionFaces Faces;
    // The triangles of a coherent box query that the box itself touches.
    Quirex::Container TouchedByBox;
    Quirex::SphereCache defaultSphereCache;
    Quirex::OBBCache defaultBoxCache;
    Quirex::LSSCache defaultCapsuleCache;

    // Fixed settings of the colliders; run once at construction.
    void InitQUIREXCaches();
    // Gives back the memory of the result lists.
    void Cleanup();
};

extern TrimeshCollidersCache g_ccTrimeshCollidersCache;

// The candidate triangles of a sphere or box against a trimesh, from the
// tree query (temporal coherence as the trimesh asks). Null with count 0 when
// nothing touches; the list stays valid until the next trimesh query.
const int* trimeshSphereCandidates(dxTriMesh* mesh, dxGeom* sphere, int& count);
const int* trimeshBoxCandidates(dxTriMesh* mesh, dxGeom* other, const dVector3 centre,
                                const dMatrix3 R, const dVector3 halfSides, float fatCoeff,
                                int& count);

#endif
