/* Zarvo: triangle meshes.
 *
 * A mesh enters the engine in two objects. The mesh data wraps the host's
 * vertex and index arrays (referenced, never copied: they must stay valid and
 * unchanged, or be followed by dGeomTriMeshDataUpdate, while the data is in
 * use) and builds a bounding-volume tree over them. A trimesh geom places one
 * mesh data in the world and carries per-geom callbacks and result caches.
 *
 * Triangles are wound counterclockwise seen from outside; vertices always
 * pass through single precision on their way to the colliders. */
#ifndef ZARVO_TRIMESH_H
#define ZARVO_TRIMESH_H

#include <stdint.h>
#include <zarvo/common.h>

ZARVO_BEGIN_C

/* One vertex reference of a triangle record. */
typedef uint32_t dTriIndex;

/* Mesh data -------------------------------------------------------------- */

/* A new empty mesh data: no arrays, no tree, no edge/vertex use flags. */
ZARVO_API dTriMeshDataID dGeomTriMeshDataCreate(void);
/* Frees the data and its tree (a null handle is reported, as by the other
 * data functions). Destroy it only after every geom that uses it; a geom
 * still using it is left without data and touches nothing. */
ZARVO_API void dGeomTriMeshDataDestroy(dTriMeshDataID g);

/* Identifier of the per-triangle normals for dGeomTriMeshDataGet/Set. */
enum { TRIMESH_FACE_NORMALS = 0 };
/* The stored normals for TRIMESH_FACE_NORMALS, null for any other id. */
ZARVO_API void* dGeomTriMeshDataGet(dTriMeshDataID g, int data_id);
/* Stores the normals pointer for TRIMESH_FACE_NORMALS; other ids are ignored. */
ZARVO_API void dGeomTriMeshDataSet(dTriMeshDataID g, int data_id, void* in_data);

/* Builds the data over float vertices (three floats at the start of every
 * VertexStride bytes) and triangles (three dTriIndex at the start of every
 * TriStride bytes); IndexCount / 3 triangles. Normals, if given, are one per
 * triangle; they are stored and returned but not read by the colliders.
 * Every build discards the use flags of dGeomTriMeshDataPreprocess.
 * A triangle that refers to a vertex at or past VertexCount is never read
 * through: it takes part in no collision, reads as three vertices at the
 * mesh's origin, and the build (or update) reports the first such triangle
 * through dMessage and goes on. */
ZARVO_API void dGeomTriMeshDataBuildSingle(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                           int VertexCount, const void* Indices, int IndexCount,
                                           int TriStride);
ZARVO_API void dGeomTriMeshDataBuildSingle1(dTriMeshDataID g, const void* Vertices,
                                            int VertexStride, int VertexCount, const void* Indices,
                                            int IndexCount, int TriStride, const void* Normals);
/* The same over double vertices. */
ZARVO_API void dGeomTriMeshDataBuildDouble(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                           int VertexCount, const void* Indices, int IndexCount,
                                           int TriStride);
ZARVO_API void dGeomTriMeshDataBuildDouble1(dTriMeshDataID g, const void* Vertices,
                                            int VertexStride, int VertexCount, const void* Indices,
                                            int IndexCount, int TriStride, const void* Normals);
/* Double build over dVector3 vertices and packed triangles of three
 * dTriIndex. */
ZARVO_API void dGeomTriMeshDataBuildSimple(dTriMeshDataID g, const dReal* Vertices, int VertexCount,
                                           const dTriIndex* Indices, int IndexCount);
ZARVO_API void dGeomTriMeshDataBuildSimple1(dTriMeshDataID g, const dReal* Vertices,
                                            int VertexCount, const dTriIndex* Indices,
                                            int IndexCount, const void* Normals);

/* Edge and vertex use flags, one byte per triangle: which of its edges and
 * vertices should produce contacts (shared convex edges go to one triangle
 * only; concave edges and their vertices to none). Bits: 1, 2, 4 for edges
 * 0 (vertex 0 to 1), 1 (1 to 2) and 2 (2 to 0); 8, 16, 32 for vertices 0, 1
 * and 2. */
/* Computes the use flags once; later calls keep the first result. */
ZARVO_API void dGeomTriMeshDataPreprocess(dTriMeshDataID g);
/* The use flags (null if none) and the triangle count. */
ZARVO_API void dGeomTriMeshDataGetBuffer(dTriMeshDataID g, unsigned char** buf, int* bufLen);
/* Installs buf (one byte per triangle, allocated in C++ with
 * new unsigned char[]) as the use flags; the data owns it from then on and
 * releases it with delete[], as it does a buffer it replaces. */
ZARVO_API void dGeomTriMeshDataSetBuffer(dTriMeshDataID g, unsigned char* buf);
/* Refits the tree and the mesh's bounding box to vertices (or triangles) the
 * host has changed, and marks every geom on the data moved, so that spaces
 * see the new boxes on their next pass. As with moving a geom, not allowed
 * while a space holding one of them is in a pass. */
ZARVO_API void dGeomTriMeshDataUpdate(dTriMeshDataID g);

/* Trimesh geom ----------------------------------------------------------- */

/* Per-triangle filter: nonzero keeps triangle `TriIndex` for this pair. */
typedef int dTriCallback(dGeomID TriMesh, dGeomID RefObject, int TriIndex);
/* Told every candidate triangle of a pair before contacts are made. */
typedef void dTriArrayCallback(dGeomID TriMesh, dGeomID RefObject, const int* TriIndices,
                               int TriCount);
/* Filter of ray hits, with the hit's barycentric coordinates (u, v). */
typedef int dTriRayCallback(dGeomID TriMesh, dGeomID Ray, int TriIndex, dReal u, dReal v);
/* The triangle index to report when the contacts of two triangles merge. */
typedef int dTriTriMergeCallback(dGeomID TriMesh, int FirstTriangleIndex, int SecondTriangleIndex);

/* A placeable trimesh geom over Data (not owned), added to space if given. */
ZARVO_API dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID Data, dTriCallback* Callback,
                                 dTriArrayCallback* ArrayCallback, dTriRayCallback* RayCallback);

ZARVO_API void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID Data);
ZARVO_API dTriMeshDataID dGeomTriMeshGetData(dGeomID g);
ZARVO_API dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g);
ZARVO_API int dGeomTriMeshGetTriangleCount(dGeomID g);

ZARVO_API void dGeomTriMeshSetCallback(dGeomID g, dTriCallback* Callback);
ZARVO_API dTriCallback* dGeomTriMeshGetCallback(dGeomID g);
ZARVO_API void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallback* ArrayCallback);
ZARVO_API dTriArrayCallback* dGeomTriMeshGetArrayCallback(dGeomID g);
ZARVO_API void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallback* Callback);
ZARVO_API dTriRayCallback* dGeomTriMeshGetRayCallback(dGeomID g);
ZARVO_API void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriTriMergeCallback* Callback);
ZARVO_API dTriTriMergeCallback* dGeomTriMeshGetTriMergeCallback(dGeomID g);

/* Temporal coherence per class of the other geom (dSphereClass, dBoxClass,
 * dCapsuleClass; others are ignored): on only for enable == 1. Boxes,
 * capsules and cylinders all share the box setting and cache. Coherence
 * reuses the tree's answer for a slightly larger volume while the other geom
 * stays inside it; it changes no contact (a sphere's array callback may be
 * told a few more candidates). Building or updating the data drops the
 * cached answers of every geom on it. */
ZARVO_API void dGeomTriMeshEnableTC(dGeomID g, int geomClass, int enable);
ZARVO_API int dGeomTriMeshIsTCEnabled(dGeomID g, int geomClass);
/* Forgets the cached answers of every other geom. A host that destroys geoms
 * collided with a coherent trimesh should call this. */
ZARVO_API void dGeomTriMeshClearTCCache(dGeomID g);

/* A transform the host keeps with the geom (16 values, zeros at creation). */
ZARVO_API void dGeomTriMeshSetLastTransform(dGeomID g, const dMatrix4 last_trans);
ZARVO_API const dReal* dGeomTriMeshGetLastTransform(dGeomID g);

/* World coordinates of triangle `Index`'s vertices; any output may be null. */
ZARVO_API void dGeomTriMeshGetTriangle(dGeomID g, int Index, dVector3* v0, dVector3* v1,
                                       dVector3* v2);
/* The world point (1 - u - v)·V0 + u·V1 + v·V2 of triangle `Index`. */
ZARVO_API void dGeomTriMeshGetPoint(dGeomID g, int Index, dReal u, dReal v, dVector3 Out);

/* The contacts of a ray with a trimesh, with the trimesh as g1. */
ZARVO_API int dCollideRayTrimesh(dGeomID ray, dGeomID trimesh, int flags, dContactGeom* contact,
                                 int skip);

ZARVO_END_C

#endif
