// Triangle-mesh data, the trimesh geom and the colliders' shared record.
#include "trimesh/mesh.h"

#include <cstdlib>
#include <limits>
#include <zarvo/collision.h>
#include <zarvo/shapes.h>
#include <zarvo/trimesh.h>

#include "collision/kernel.h"
#include "core/check.h"
#include "core/lifecycle.h"
#include "math/vecmath.h"

using namespace zarvo;

// The handle is tested before its fields are touched, and each public function names its argument
// g so that the macros fit.
#define CHECK_DATA(g) ZARVO_UASSERT((g) != nullptr, "argument not trimesh data")
// The class tag is compared before asTriMesh casts the handle, because that cast does no check of
// its own.
#define CHECK_TRIMESH(g) ZARVO_UASSERT((g) && (g)->type == dTriMeshClass, "argument not a trimesh")

// ---------------------------------------------------------------------------
// The shared collider record

TrimeshCollidersCache g_ccTrimeshCollidersCache;

TrimeshCollidersCache::TrimeshCollidersCache() { InitQUIREXCaches(); }

// These settings last as long as the record does, except the coherence bits of the sphere and box
// colliders, which trimeshSphereCandidates and trimeshBoxCandidates set again for every query.
void TrimeshCollidersCache::InitQUIREXCaches() {
    _RayCollider.SetDestination(&Faces);

    // Every sphere and box query sets its own temporal-coherence bit from the
    // trimesh's flags. The sphere list is trusted at box level: the exact
    // test in double precision follows anyway.
    _SphereCollider.SetTemporalCoherence(true);
    _SphereCollider.SetPrimitiveTests(false);
    _OBBCollider.SetTemporalCoherence(true);

    _AABBTreeCollider.SetFirstContact(false);
    _AABBTreeCollider.SetTemporalCoherence(false);
    _AABBTreeCollider.SetFullBoxBoxTest(true);
    _AABBTreeCollider.SetFullPrimBoxTest(true);
    // A null message means the combination of settings was accepted. The check runs from the
    // constructor of a global, so a bad combination is reported during static initialisation and
    // not at some later collision.
    if (const char* msg = _AABBTreeCollider.ValidateSettings()) dDebug(d_ERR_UASSERT, "%s", msg);
}

// Besides emptying the shared lists, this forgets the model each default cache last worked on, so
// no pointer to a tree is left behind. The caches kept per pair of geoms belong to the trimesh and
// are freed by ClearTCCache instead.
void TrimeshCollidersCache::Cleanup() {
    Faces.Empty();
    TouchedByBox.Empty();
    defaultSphereCache.TouchedPrimitives.Empty();
    defaultSphereCache.Model = nullptr;
    defaultBoxCache.TouchedPrimitives.Empty();
    defaultBoxCache.Model = nullptr;
    defaultCapsuleCache.TouchedPrimitives.Empty();
    defaultCapsuleCache.Model = nullptr;
}

// ---------------------------------------------------------------------------
// Mesh data

dxTriMeshData::dxTriMeshData()
    : Normals(nullptr), VertexArray(nullptr), UseFlags(nullptr), Geoms(nullptr) {
    // A zero box makes a geom whose data has not been built yet occupy just a point at its own
    // position in worldBounds, when it has no rotation to speak of or any other.
    for (int i = 0; i < 4; ++i) AABBCenter[i] = AABBExtents[i] = 0;
}

// SetData(nullptr) unlinks the geom at the head of the list, which moves Geoms on to the next one,
// so the loop ends with an empty list. It clears the geoms' caches too, and does so before the
// tree is released.
dxTriMeshData::~dxTriMeshData() {
    // Geoms still placing this data are left without one rather than with a
    // dangling pointer: they touch nothing until given new data.
    while (Geoms)
        Geoms->SetData(nullptr);
    // The buffer is owned here even when the host supplied it through dGeomTriMeshDataSetBuffer,
    // so it must have come from new[].
    delete[] UseFlags;
    BVTree.Release();
}

// The host's arrays are referred to, not copied: vertices, indices and normals must stay alive and
// in place for as long as this data is used. The caller's name serves just for the message about
// bad references.
void dxTriMeshData::Build(const void* Vertices, int VertexStride, int VertexCount,
                          const void* Indices, int IndexCount, int TriStride, const void* normals,
                          bool Single, const char* caller) {
    Mesh.SetNbVertices(udword(VertexCount));
    // Indices left over after the last full triple are ignored: an IndexCount of 7 gives 2
    // triangles.
    Mesh.SetNbTriangles(udword(IndexCount / 3));
    Mesh.SetPointers(static_cast<const Quirex::IndexedTriangle*>(Indices),
                     static_cast<const Quirex::Point*>(Vertices));
    Mesh.SetStrides(udword(TriStride), udword(VertexStride));
    Mesh.SetSingle(Single);

    // The model is rebuilt from scratch: a tree left from an earlier mesh
    // must never be walked over the new arrays, even when this build fails.
    BVTree.Release();
    Quirex::QUIREXCREATE create;
    create.mIMesh = &Mesh;
    create.mSettings.mLimit = 1;
    create.mSettings.mRules =
        Quirex::SPLIT_SPLATTER_POINTS | Quirex::SPLIT_BEST_AXIS | Quirex::SPLIT_GEOM_CENTER;
    create.mNoLeaf = true;
    create.mQuantized = false;
    create.mKeepOriginal = false;
    // Triangle numbers index both the host's index array and UseFlags, so the triangles have to
    // keep the order in which the host gave them.
    create.mCanRemap = false;
    BVTree.Build(create);

    // ComputeBox walks VertexArray with the count, stride and precision stored in Mesh, so all of
    // these must be in place before it is called.
    VertexArray = Vertices;
    ComputeBox();
    // Cached answers describe the triangles of the previous build.
    for (dxTriMesh* g = Geoms; g; g = g->NextOnData)
        g->ClearTCCache();

    // The flags hold one byte per triangle of the previous mesh. Dropping them also lets
    // Preprocess run again, since it returns at once while a buffer is present.
    SetUseFlags(nullptr);
    Normals = normals;
    ReportBadReferences(caller);
}

void dxTriMeshData::ComputeBox() {
    // The box of the vertices as the colliders will read them (the mesh's
    // stride, which stays as it was when the given one was refused).
    const dReal inf = dInfinity;
    // The bounds start inverted, so the first vertex replaces both of them on each axis.
    dReal lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    const char* p = static_cast<const char*>(VertexArray);
    const std::size_t stride = Mesh.GetVertexStride();
    const bool single = Mesh.IsSingle();
    const int count = int(Mesh.GetNbVertices());
    // A null vertex array is accepted together with a count of zero, hence the test of p. The step
    // is in bytes, so vertices may be interleaved with other data.
    for (int i = 0; p && i < count; ++i, p += stride) {
        for (int k = 0; k < 3; ++k) {
            const dReal v = single ? dReal(reinterpret_cast<const float*>(p)[k])
                                   : dReal(reinterpret_cast<const double*>(p)[k]);
            if (v < lo[k]) lo[k] = v;
            if (v > hi[k]) hi[k] = v;
        }
    }
    // The box is kept as centre and half extents, the form worldBounds rotates. With lo = -1 and
    // hi = 3 the centre is 1 and the half extent 3 - 1 = 2.
    for (int k = 0; k < 3; ++k) {
        AABBCenter[k] = (lo[k] + hi[k]) * dReal(0.5);
        AABBExtents[k] = hi[k] - AABBCenter[k];
    }
    AABBCenter[3] = AABBExtents[3] = 0;
}

// For vertices changed in place: the arrays, counts and strides stay those of the last Build, and
// the tree is refitted, not built anew. UseFlags is kept as it is. The local box has to be renewed
// before dGeomMoved, because the geoms' world boxes are derived from it.
void dxTriMeshData::Update(const char* caller) {
    BVTree.Refit();
    ComputeBox();
    // Cached answers describe the triangles where they were.
    for (dxTriMesh* g = Geoms; g; g = g->NextOnData)
        g->ClearTCCache();
    // The host may have rewritten the triangles too.
    ReportBadReferences(caller);
    // The spaces holding the geoms must see their new boxes on their next
    // pass.
    for (dxTriMesh* g = Geoms; g; g = g->NextOnData)
        dGeomMoved(g);
}

// Reports the first bad triangle and stops, so a mesh with thousands of them gives one message per
// Build or Update. The triangle itself stays in the mesh; code that reads it relies on the
// reference check to leave it out.
void dxTriMeshData::ReportBadReferences(const char* caller) const {
    if (!Mesh.GetTris()) return;
    const udword n = Mesh.GetNbTriangles();
    for (udword t = 0; t < n; ++t) {
        if (Mesh.HasValidRefs(t)) continue;
        const dTriIndex* r = Mesh.TriangleRefs(t);
        const udword nv = Mesh.GetNbVertices();
        dTriIndex bad = r[0];
        // Running from the last corner to the first leaves the lowest bad corner in the variable.
        // With 5 vertices and references 2, 9, 12 it holds 12, then 9, and 9 is reported.
        for (int k = 2; k >= 0; --k)
            if (r[k] >= nv) bad = r[k];
        dMessage(d_ERR_UASSERT,
                 "triangle %u refers to vertex %u of %u and takes part in no collision in %s() "
                 "File %s Line %d",
                 unsigned(t), unsigned(bad), unsigned(nv), caller,
                 ZARVO_FILE_NAME, __LINE__);
        return;
    }
}

// Takes ownership of the new buffer and frees the old one. Handing back the current buffer, as
// obtained from dGeomTriMeshDataGetBuffer, must not free it, hence the comparison. Null simply
// drops the flags.
void dxTriMeshData::SetUseFlags(std::uint8_t* buf) {
    if (buf != UseFlags) delete[] UseFlags;
    UseFlags = buf;
}

// The corners are written whether or not the references are valid, so the result is what tells a
// caller to skip the triangle, as dMassSetTrimesh does.
bool dxTriMeshData::fetchLocalTriangle(int index, dVector3 v[3]) const {
    Quirex::VertexPointers vp;
    // The conversion area must live as long as the vertex pointers are read, since they may lead
    // into it.
    Quirex::ConversionArea vc;
    const bool ok = Mesh.GetTriangle(vp, udword(index), vc);
    for (int j = 0; j < 3; ++j) {
        v[j][0] = vp.Vertex[j]->x;
        v[j][1] = vp.Vertex[j]->y;
        v[j][2] = vp.Vertex[j]->z;
        v[j][3] = 0;
    }
    return ok;
}

namespace {

// One side of one triangle. Two triangles sharing an edge give two records with the same pair of
// vertex references, which sorting places next to each other; the flag bits stay relative to the
// triangle the record came from.
struct EdgeRecord {
    int VertIdx1; // the smaller vertex reference
    int VertIdx2;
    int TriIdx;
    // The bit of this side in its own triangle: kEdge0 runs from corner 0 to 1, kEdge1 from 1 to
    // 2, kEdge2 from 2 to 0.
    std::uint8_t EdgeFlags;
    std::uint8_t Vert1Flags; // use-flag bit of VertIdx1 in its triangle
    std::uint8_t Vert2Flags;
    // Set on the first record of a pair alone. That suffices, because both records name the same
    // two vertices.
    bool Concave;
};

// Orders by the smaller reference, then the larger. Records of the same edge compare equal and
// qsort promises no order among them, so which of two neighbours comes first, and thereby receives
// the flags, is not fixed.
int compareEdges(const void* a, const void* b) {
    const EdgeRecord* e1 = static_cast<const EdgeRecord*>(a);
    const EdgeRecord* e2 = static_cast<const EdgeRecord*>(b);
    if (e1->VertIdx1 != e2->VertIdx1) return e1->VertIdx1 < e2->VertIdx1 ? -1 : 1;
    if (e1->VertIdx2 != e2->VertIdx2) return e1->VertIdx2 < e2->VertIdx2 ? -1 : 1;
    return 0;
}

// The vertex of a triangle that is not on the edge a record describes.
int oppositeVertex(const EdgeRecord& e) {
    // The union of the bits is the same whether or not the ends were swapped. The side from corner
    // 2 to corner 0 gives kVert2 | kVert0, matches neither test and yields corner 1.
    const int f = e.Vert1Flags | e.Vert2Flags;
    if (f == (kVert0 | kVert1)) return 2;
    if (f == (kVert1 | kVert2)) return 0;
    return 1;
}

} // namespace

// Decides which triangle is to use each edge and vertex, so that neighbours need not both do so.
// Each triangle side becomes a record, the records are sorted so that shared edges meet, convex
// and open edges are given to one triangle, and vertices touching a concave edge are then
// withdrawn from all triangles.
void dxTriMeshData::Preprocess() {
    // Flags that are present, whether computed earlier or set by the host, are kept. To have them
    // computed again the buffer must first be dropped.
    if (UseFlags) return;
    const int numTris = triangleCount();
    // The trailing parentheses zero the bytes, which matters because bits are only ever or-ed in
    // or masked out below.
    std::uint8_t* flags = new std::uint8_t[numTris > 0 ? numTris : 1]();
    if (numTris <= 0 || !Mesh.GetTris()) {
        UseFlags = flags;
        return;
    }

    // Triangles that refer past the vertex count take part in nothing and
    // get no edges: their references are not to be trusted as indices.
    const std::size_t allocated = std::size_t(numTris) * 3;
    // Room for three sides of every triangle is an upper bound, since skipped triangles leave part
    // of it unused. The size is kept apart from numEdges because dFree is given the same size at
    // the end.
    EdgeRecord* edges = static_cast<EdgeRecord*>(dAlloc(allocated * sizeof(EdgeRecord)));
    static const std::uint8_t edgeBits[3] = {kEdge0, kEdge1, kEdge2};
    static const std::uint8_t vertBits[3] = {kVert0, kVert1, kVert2};
    int maxVertex = 0;
    std::size_t numEdges = 0;
    for (int t = 0; t < numTris; ++t) {
        if (!Mesh.HasValidRefs(udword(t))) continue;
        const dTriIndex* r = Mesh.TriangleRefs(udword(t));
        for (int k = 0; k < 3; ++k) {
            EdgeRecord& e = edges[numEdges++];
            const int k2 = (k + 1) % 3;
            e.VertIdx1 = int(r[k]);
            e.VertIdx2 = int(r[k2]);
            e.Vert1Flags = vertBits[k];
            e.Vert2Flags = vertBits[k2];
            // Neighbours usually run along a shared edge in opposite directions, so the smaller
            // reference goes first to give both the same key. The bits must follow their vertices:
            // for references 7, 3, 5 the first side is stored as 3, 7 with kVert1 first and kVert0
            // second.
            if (e.VertIdx2 < e.VertIdx1) {
                std::swap(e.VertIdx1, e.VertIdx2);
                std::swap(e.Vert1Flags, e.Vert2Flags);
            }
            e.EdgeFlags = edgeBits[k];
            e.TriIdx = t;
            e.Concave = false;
            // After the swap the second reference is the larger, so it alone decides the maximum.
            if (e.VertIdx2 > maxVertex) maxVertex = e.VertIdx2;
        }
    }
    std::qsort(edges, numEdges, sizeof(EdgeRecord), compareEdges);

    bool anyConcave = false;
    for (std::size_t i = 0; i < numEdges; ++i) {
        EdgeRecord& e = edges[i];
        // Records are settled two at a time. If three triangles share an edge, the first two
        // records form a pair and the third is then handled as an edge of its own.
        if (i + 1 < numEdges && edges[i + 1].VertIdx1 == e.VertIdx1 &&
            edges[i + 1].VertIdx2 == e.VertIdx2) {
            const EdgeRecord& f = edges[i + 1];
            Quirex::VertexPointers vp1, vp2;
            Quirex::ConversionArea vc1, vc2;
            Mesh.GetTriangle(vp1, udword(e.TriIdx), vc1);
            Mesh.GetTriangle(vp2, udword(f.TriIdx), vc2);
            const Quirex::Point& a = *vp1.Vertex[0];
            // The normal of the first triangle, from its winding. A triangle without area leaves
            // it zero, the product below is then 0, and the edge counts as concave.
            Quirex::Point n = (*vp1.Vertex[1] - a) ^ (*vp1.Vertex[2] - a);
            const float nl = n.Magnitude();
            if (nl > 0) n = n / nl;
            // From the first triangle's free corner to the second's. The first corner lies in the
            // first triangle's plane, so the sign of the product with the normal tells on which
            // side of that plane the neighbour lies.
            Quirex::Point d = *vp2.Vertex[oppositeVertex(f)] - *vp1.Vertex[oppositeVertex(e)];
            const float dl = d.Magnitude();
            if (dl > 0) d = d / dl;
            // With normal (0, 0, 1) and free corners (-1, 0, 0) and (1, 0, -1), d is (2, 0, -1)
            // over its length and the product is about -0.45: the neighbour falls away and the
            // edge is convex. With the second corner at (1, 0, 0) the product is 0, so flat edges
            // are treated like concave ones; the small tolerance keeps rounding from making them
            // convex.
            if ((n | d) >= -1e-6f) {
                e.Concave = true;
                anyConcave = true;
            } else {
                // The partner triangle gets nothing for this edge. A vertex may still end up
                // flagged in several triangles, through different edges.
                flags[e.TriIdx] |= std::uint8_t(e.EdgeFlags | e.Vert1Flags | e.Vert2Flags);
            }
            ++i; // the partner is settled with this record
        } else {
            // An open edge has no neighbour to share it with, so its one triangle uses it.
            flags[e.TriIdx] |= std::uint8_t(e.EdgeFlags | e.Vert1Flags | e.Vert2Flags);
        }
    }

    // No triangle uses a vertex on a concave edge. Marking those vertices
    // first keeps this one pass instead of one pass per concave edge.
    if (anyConcave) {
        // Sized by the largest reference found in valid triangles, which keeps every index used
        // below within the array.
        const std::size_t nv = std::size_t(maxVertex) + 1;
        std::uint8_t* onConcave = static_cast<std::uint8_t*>(dAlloc(nv));
        std::memset(onConcave, 0, nv);
        for (std::size_t i = 0; i < numEdges; ++i)
            if (edges[i].Concave) onConcave[edges[i].VertIdx1] = onConcave[edges[i].VertIdx2] = 1;
        // This visits the records of all edges, not just the concave ones, because a vertex bit
        // may have been set through a convex edge that merely ends at a concave one. Edge bits are
        // left alone.
        for (std::size_t i = 0; i < numEdges; ++i) {
            const EdgeRecord& r = edges[i];
            if (onConcave[r.VertIdx1]) flags[r.TriIdx] &= std::uint8_t(~r.Vert1Flags);
            if (onConcave[r.VertIdx2]) flags[r.TriIdx] &= std::uint8_t(~r.Vert2Flags);
        }
        dFree(onConcave, nv);
    }
    dFree(edges, allocated * sizeof(EdgeRecord));
    // The buffer is published once it is complete, and its presence marks the work as done.
    UseFlags = flags;
}

dTriMeshDataID dGeomTriMeshDataCreate() { return new dxTriMeshData(); }

void dGeomTriMeshDataDestroy(dTriMeshDataID g) {
    // A null handle is misuse here as in every other destroyer.
    CHECK_DATA(g);
    // Geoms still using the data are detached by the destructor and stay alive without triangles.
    delete g;
}

void* dGeomTriMeshDataGet(dTriMeshDataID g, int data_id) {
    CHECK_DATA(g);
    return data_id == TRIMESH_FACE_NORMALS ? const_cast<void*>(g->Normals) : nullptr;
}

void dGeomTriMeshDataSet(dTriMeshDataID g, int data_id, void* in_data) {
    CHECK_DATA(g);
    // Other ids are ignored. The normals are stored as a bare pointer and are not freed with the
    // data, so they remain the host's.
    if (data_id == TRIMESH_FACE_NORMALS) g->Normals = in_data;
}

namespace {
// Counts must not be negative, and arrays must exist for what they count:
// the mesh reads them on every query.
bool buildArgsOk(const void* Vertices, int VertexCount, const void* Indices, int IndexCount) {
    // Fewer than three indices make no triangle, so the index array may then be null.
    return VertexCount >= 0 && IndexCount >= 0 && (Vertices || VertexCount == 0) &&
           (Indices || IndexCount < 3);
}
} // namespace

// Single precision vertices, with strides in bytes. The function's own name is passed on so that a
// message about bad references names the call the host made.
void dGeomTriMeshDataBuildSingle1(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                  int VertexCount, const void* Indices, int IndexCount,
                                  int TriStride, const void* Normals) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, Normals, true,
             __func__);
}

void dGeomTriMeshDataBuildSingle(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                 int VertexCount, const void* Indices, int IndexCount,
                                 int TriStride) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, nullptr, true,
             __func__);
}

// As dGeomTriMeshDataBuildSingle1, but the vertices are read as doubles.
void dGeomTriMeshDataBuildDouble1(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                  int VertexCount, const void* Indices, int IndexCount,
                                  int TriStride, const void* Normals) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, Normals, false,
             __func__);
}

void dGeomTriMeshDataBuildDouble(dTriMeshDataID g, const void* Vertices, int VertexStride,
                                 int VertexCount, const void* Indices, int IndexCount,
                                 int TriStride) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, nullptr, false,
             __func__);
}

void dGeomTriMeshDataBuildSimple1(dTriMeshDataID g, const dReal* Vertices, int VertexCount,
                                  const dTriIndex* Indices, int IndexCount, const void* Normals) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    // The simple layout is fixed: vertices spaced like dVector3, padding element included, and
    // tightly packed index triples. Single is false, so this relies on dReal being double.
    g->Build(Vertices, int(sizeof(dVector3)), VertexCount, Indices, IndexCount,
             int(3 * sizeof(dTriIndex)), Normals, false, __func__);
}

void dGeomTriMeshDataBuildSimple(dTriMeshDataID g, const dReal* Vertices, int VertexCount,
                                 const dTriIndex* Indices, int IndexCount) {
    CHECK_DATA(g);
    ZARVO_ARG(buildArgsOk(Vertices, VertexCount, Indices, IndexCount));
    g->Build(Vertices, int(sizeof(dVector3)), VertexCount, Indices, IndexCount,
             int(3 * sizeof(dTriIndex)), nullptr, false, __func__);
}

void dGeomTriMeshDataPreprocess(dTriMeshDataID g) {
    CHECK_DATA(g);
    g->Preprocess();
}

// The buffer stays owned by the data. Before Preprocess or dGeomTriMeshDataSetBuffer it is null
// although the length already gives the triangle count, so a mesh of 12 triangles yields null and
// 12.
void dGeomTriMeshDataGetBuffer(dTriMeshDataID g, unsigned char** buf, int* bufLen) {
    CHECK_DATA(g);
    ZARVO_ARG(buf && bufLen);
    *buf = g->UseFlags;
    *bufLen = g->triangleCount();
}

// Ownership passes to the data, which frees the buffer with delete[]. It needs one byte per
// triangle.
void dGeomTriMeshDataSetBuffer(dTriMeshDataID g, unsigned char* buf) {
    CHECK_DATA(g);
    g->SetUseFlags(buf);
}

void dGeomTriMeshDataUpdate(dTriMeshDataID g) {
    CHECK_DATA(g);
    g->Update(__func__);
}

// ---------------------------------------------------------------------------
// The trimesh geom

dxTriMesh::dxTriMesh(dSpaceID space, dxTriMeshData* data)
    : dxGeom(space, 1), Callback(nullptr), ArrayCallback(nullptr), RayCallback(nullptr),
      TriMergeCallback(nullptr), Data(nullptr), NextOnData(nullptr), PrevOnData(nullptr),
      doSphereTC(false), doBoxTC(false), doCapsuleTC(false) {
    type = dTriMeshClass;
    for (int i = 0; i < 16; ++i) last_trans[i] = 0;
    // This comes last because SetData compares with the old Data and unlinks from it, so the
    // members must already be null. A null argument leaves the geom without data.
    SetData(data);
}

dxTriMesh::~dxTriMesh() {
    // Unlinking keeps the data's list free of a pointer to a dead geom. When the geom has no data
    // SetData returns before clearing anything, hence the separate call after it.
    SetData(nullptr);
    ClearTCCache();
}

// The geoms placing one data form a doubly linked list headed by Data->Geoms, which Build and
// Update walk to reach them. This moves the geom from the old list to the front of the new one;
// marking its box as stale is left to the caller.
void dxTriMesh::SetData(dxTriMeshData* data) {
    if (data == Data) return;
    // Cached answers belong to the old data's tree; a new data may even sit
    // where a destroyed one was.
    ClearTCCache();
    if (Data) {
        // Without a predecessor the geom is the head of the list, so the head pointer moves on
        // instead.
        if (PrevOnData)
            PrevOnData->NextOnData = NextOnData;
        else
            Data->Geoms = NextOnData;
        if (NextOnData) NextOnData->PrevOnData = PrevOnData;
        NextOnData = PrevOnData = nullptr;
    }
    Data = data;
    if (Data) {
        // PrevOnData is null here, as the head of a list requires: it was either reset above or
        // the geom was in no list.
        NextOnData = Data->Geoms;
        if (NextOnData) NextOnData->PrevOnData = this;
        Data->Geoms = this;
    }
}

// The arrays hold owning pointers, so the entries are deleted before the size is reset. References
// obtained from sphereCacheFor or boxCacheFor are invalid afterwards.
void dxTriMesh::ClearTCCache() {
    for (int i = 0; i < SphereTCCache.size(); ++i) delete SphereTCCache[i];
    SphereTCCache.setSize(0);
    for (int i = 0; i < BoxTCCache.size(); ++i) delete BoxTCCache[i];
    BoxTCCache.setSize(0);
    for (int i = 0; i < CapsuleTCCache.size(); ++i) delete CapsuleTCCache[i];
    CapsuleTCCache.setSize(0);
}

void dxTriMesh::computeAABB() { worldBounds(aabb); }

// Bounds the rotated local box and not the triangles themselves, so the result can be larger than
// the mesh but takes the same time for any triangle count. It reads final_posr as it stands.
void dxTriMesh::worldBounds(dReal out[6]) const {
    const dReal* R = final_posr->R;
    const dReal* p = final_posr->pos;
    if (!Data) {
        for (int i = 0; i < 3; ++i) out[2 * i] = out[2 * i + 1] = p[i];
        return;
    }
    const dReal* c = Data->AABBCenter;
    const dReal* e = Data->AABBExtents;
    for (int i = 0; i < 3; ++i) {
        const dReal* row = R + 4 * i;
        const dReal centre = row[0] * c[0] + row[1] * c[1] + row[2] * c[2] + p[i];
        // Absolute values add up the reach of the three box axes along one world axis. Turned 45
        // degrees about z, half extents (1, 1, 0) reach 0.707 + 0.707 = 1.414 along x.
        const dReal half = std::fabs(row[0] * e[0]) + std::fabs(row[1] * e[1]) +
                           std::fabs(row[2] * e[2]);
        out[2 * i] = centre - half;
        out[2 * i + 1] = centre + half;
    }
}

// The geom must have data and final_posr must be current; the callers in this module run
// recomputePosr first. As with fetchLocalTriangle, the corners are filled in even when the result
// is false.
bool dxTriMesh::fetchWorldTriangle(int index, dVector3 v[3]) const {
    dVector3 local[3];
    const bool ok = Data->fetchLocalTriangle(index, local);
    const dReal* R = final_posr->R;
    const dReal* p = final_posr->pos;
    for (int j = 0; j < 3; ++j) {
        mulMatVec3(v[j], R, local[j]);
        add3(v[j], v[j], p);
        v[j][3] = 0;
    }
    return ok;
}

void dxTriMesh::modelMatrix(Quirex::Matrix4x4& m) const {
    const dReal* R = final_posr->R;
    const dReal* p = final_posr->pos;
    for (int i = 0; i < 3; ++i) {
        // Quirex takes the transposed layout, with the translation in the last row. The element in
        // row 0, column 1 of R is R[1] and lands in m[1][0].
        for (int j = 0; j < 3; ++j) m.m[i][j] = float(R[4 * j + i]);
        m.m[i][3] = 0.0f;
        m.m[3][i] = float(p[i]);
    }
    m.m[3][3] = 1.0f;
}

// One entry per geom met, found by a linear search and kept until ClearTCCache. Entries are
// allocated singly, so a returned reference survives growth of the array.
Quirex::SphereCache& dxTriMesh::sphereCacheFor(dxGeom* other) {
    for (int i = 0; i < SphereTCCache.size(); ++i)
        if (SphereTCCache[i]->Geom == other) return *SphereTCCache[i];
    SphereTC* e = new SphereTC();
    e->Geom = other;
    e->FatCoeff = 1.1f;
    SphereTCCache.push(e);
    return *e;
}

Quirex::OBBCache& dxTriMesh::boxCacheFor(dxGeom* other, float fatCoeff) {
    for (int i = 0; i < BoxTCCache.size(); ++i)
        if (BoxTCCache[i]->Geom == other) return *BoxTCCache[i];
    BoxTC* e = new BoxTC();
    e->Geom = other;
    // The factor is fixed when the entry is created; a later call for the same geom with another
    // value gets the entry unchanged.
    e->FatCoeff = fatCoeff;
    BoxTCCache.push(e);
    return *e;
}

namespace {
// The answer of a volume query as the list of candidate triangles. Entries
// that a cache kept from before a rebuild of the mesh may lie beyond the
// current triangle count; the list is only trusted when none does.
const int* candidateList(const Quirex::Container& list, const dxTriMesh* mesh, int& count) {
    count = int(list.GetNbEntries());
    if (count == 0) return nullptr;
    const udword* e = list.GetEntries();
    const udword n = udword(mesh->Data->triangleCount());
    for (int i = 0; i < count; ++i)
        if (e[i] >= n) {
            // One entry out of range discards the whole list, and the query then reports no
            // candidates.
            count = 0;
            return nullptr;
        }
    // The entries are below a count that fits an int, so reading the unsigned values as int
    // changes none of them.
    return reinterpret_cast<const int*>(e);
}
} // namespace

// The result points into a cache, so it must be used before another query refills that cache or
// the cache is cleared. Null with a count of 0 stands for no candidates, whatever the cause.
const int* trimeshSphereCandidates(dxTriMesh* mesh, dxGeom* sphere, int& count) {
    count = 0;
    if (!mesh->Data || mesh->Data->triangleCount() == 0) return nullptr;
    TrimeshCollidersCache& cc = g_ccTrimeshCollidersCache;
    Quirex::SphereCollider& collider = cc._SphereCollider;
    Quirex::SphereCache* cache;
    if (mesh->doSphereTC) {
        cache = &mesh->sphereCacheFor(sphere);
        collider.SetTemporalCoherence(true);
    } else {
        // The shared cache serves whatever mesh and sphere come along, so its content may stem
        // from another pair and must not be reused as a coherent answer.
        cache = &cc.defaultSphereCache;
        collider.SetTemporalCoherence(false);
    }
    // Both poses are read directly from final_posr, so they must be up to date on entry.
    const dReal* c = sphere->final_posr->pos;
    const Quirex::Sphere s{Quirex::Point{float(c[0]), float(c[1]), float(c[2])},
                           float(dGeomSphereGetRadius(sphere))};
    Quirex::Matrix4x4 m;
    mesh->modelMatrix(m);
    // The sphere is already in world coordinates and gets no matrix; the mesh is placed by m.
    if (!collider.Collide(*cache, s, mesh->Data->BVTree, nullptr, &m)) return nullptr;
    if (!collider.GetContactStatus()) return nullptr;
    return candidateList(cache->TouchedPrimitives, mesh, count);
}

// The box is described by centre, R and halfSides alone; the other geom merely serves as the key
// of the coherent cache.
const int* trimeshBoxCandidates(dxTriMesh* mesh, dxGeom* other, const dVector3 centre,
                                const dMatrix3 R, const dVector3 halfSides, float fatCoeff,
                                int& count) {
    count = 0;
    if (!mesh->Data || mesh->Data->triangleCount() == 0) return nullptr;
    TrimeshCollidersCache& cc = g_ccTrimeshCollidersCache;
    Quirex::OBBCollider& collider = cc._OBBCollider;
    Quirex::OBBCache* cache;
    if (mesh->doBoxTC) {
        cache = &mesh->boxCacheFor(other, fatCoeff);
        collider.SetTemporalCoherence(true);
    } else {
        cache = &cc.defaultBoxCache;
        collider.SetTemporalCoherence(false);
    }
    // Rows of the box's own rotation are its axes: the columns of R.
    Quirex::Matrix3x3 rot;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot.m[i][j] = float(R[4 * j + i]);
    const Quirex::OBB box{Quirex::Point{float(centre[0]), float(centre[1]), float(centre[2])},
                          Quirex::Point{float(halfSides[0]), float(halfSides[1]),
                                        float(halfSides[2])},
                          rot};
    Quirex::Matrix4x4 m;
    mesh->modelMatrix(m);
    if (!collider.Collide(*cache, box, mesh->Data->BVTree, nullptr, &m)) return nullptr;
    if (!collider.GetContactStatus()) return nullptr;
    const int* list = candidateList(cache->TouchedPrimitives, mesh, count);
    // Without coherence the list already belongs to exactly this box.
    if (!list || !mesh->doBoxTC) return list;
    // The coherent answer is that of a fat box (or of an earlier box that
    // held this one). The colliders' own tests accept triangles that the box
    // does not touch (a box wholly behind a triangle passes the one-sided
    // face test), so the list is cut back to what a query without coherence
    // gives, and coherence changes no contact.
    collider.KeepTouchedByQueryBox(cache->TouchedPrimitives, cc.TouchedByBox);
    // The count is overwritten with that of the reduced list. This list is shared, so the next
    // coherent box query replaces it, even one for another mesh.
    return candidateList(cc.TouchedByBox, mesh, count);
}

dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID Data, dTriCallback* Callback,
                       dTriArrayCallback* ArrayCallback, dTriRayCallback* RayCallback) {
    // The space is checked before anything is allocated.
    checkSpaceToJoin(space);
    dxTriMesh* g = new dxTriMesh(space, Data);
    g->Callback = Callback;
    g->ArrayCallback = ArrayCallback;
    g->RayCallback = RayCallback;
    return g;
}

namespace {
dxTriMesh* asTriMesh(dGeomID g) { return static_cast<dxTriMesh*>(g); }
} // namespace

void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID Data) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->SetData(Data);
    // The spaces holding the geom must see its new box.
    dGeomMoved(g);
    // The world box depends on the data as well as on the pose, so it is marked stale even though
    // the geom itself has not moved.
    g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
}

dTriMeshDataID dGeomTriMeshGetData(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->Data;
}

dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->Data;
}

int dGeomTriMeshGetTriangleCount(dGeomID g) {
    CHECK_TRIMESH(g);
    const dxTriMeshData* d = asTriMesh(g)->Data;
    // A geom without data counts zero triangles, so loops such as the one in dMassSetTrimesh end
    // before they fetch from a null Data.
    return d ? d->triangleCount() : 0;
}

void dGeomTriMeshSetCallback(dGeomID g, dTriCallback* Callback) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->Callback = Callback;
}

dTriCallback* dGeomTriMeshGetCallback(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->Callback;
}

void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallback* ArrayCallback) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->ArrayCallback = ArrayCallback;
}

dTriArrayCallback* dGeomTriMeshGetArrayCallback(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->ArrayCallback;
}

void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallback* Callback) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->RayCallback = Callback;
}

dTriRayCallback* dGeomTriMeshGetRayCallback(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->RayCallback;
}

void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriTriMergeCallback* Callback) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->TriMergeCallback = Callback;
}

dTriTriMergeCallback* dGeomTriMeshGetTriMergeCallback(dGeomID g) {
    CHECK_TRIMESH(g);
    return asTriMesh(g)->TriMergeCallback;
}

// Exactly 1 enables; other values, 2 included, disable. Classes without a coherent cache are
// ignored. Entries already collected are kept when coherence is switched off, until
// dGeomTriMeshClearTCCache or a change of the data removes them.
void dGeomTriMeshEnableTC(dGeomID g, int geomClass, int enable) {
    CHECK_TRIMESH(g);
    dxTriMesh* m = asTriMesh(g);
    switch (geomClass) {
    case dSphereClass: m->doSphereTC = (enable == 1); break;
    case dBoxClass: m->doBoxTC = (enable == 1); break;
    case dCapsuleClass: m->doCapsuleTC = (enable == 1); break;
    default: break;
    }
}

int dGeomTriMeshIsTCEnabled(dGeomID g, int geomClass) {
    CHECK_TRIMESH(g);
    const dxTriMesh* m = asTriMesh(g);
    switch (geomClass) {
    case dSphereClass: return m->doSphereTC;
    case dBoxClass: return m->doBoxTC;
    case dCapsuleClass: return m->doCapsuleTC;
    default: return 0;
    }
}

void dGeomTriMeshClearTCCache(dGeomID g) {
    CHECK_TRIMESH(g);
    asTriMesh(g)->ClearTCCache();
}

void dGeomTriMeshSetLastTransform(dGeomID g, const dMatrix4 last_trans) {
    ZARVO_ARG(g && last_trans);
    ZARVO_UASSERT(g->type == dTriMeshClass, "geom not trimesh");
    for (int i = 0; i < 16; ++i) asTriMesh(g)->last_trans[i] = last_trans[i];
}

const dReal* dGeomTriMeshGetLastTransform(dGeomID g) {
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->type == dTriMeshClass, "geom not trimesh");
    // The pointer leads into the geom, so it shows later calls of dGeomTriMeshSetLastTransform and
    // is invalid once the geom is destroyed.
    return asTriMesh(g)->last_trans;
}

void dGeomTriMeshGetTriangle(dGeomID g, int Index, dVector3* v0, dVector3* v1, dVector3* v2) {
    CHECK_TRIMESH(g);
    dxTriMesh* m = asTriMesh(g);
    ZARVO_ARG(m->Data && Index >= 0 && Index < m->Data->triangleCount());
    // fetchWorldTriangle reads final_posr as it stands, so a pending move has to be worked in
    // first.
    m->recomputePosr();
    dVector3 v[3];
    m->fetchWorldTriangle(Index, v);
    // Null outputs are skipped, so a caller may ask for single corners.
    if (v0) copy4(*v0, v[0]);
    if (v1) copy4(*v1, v[1]);
    if (v2) copy4(*v2, v[2]);
}

void dGeomTriMeshGetPoint(dGeomID g, int Index, dReal u, dReal v, dVector3 Out) {
    CHECK_TRIMESH(g);
    dxTriMesh* m = asTriMesh(g);
    ZARVO_ARG(Out && m->Data && Index >= 0 && Index < m->Data->triangleCount());
    m->recomputePosr();
    dVector3 t[3];
    m->fetchWorldTriangle(Index, t);
    // u weighs the second corner, v the third and the rest goes to the first: u = v = 0.25 gives
    // 0.5, 0.25 and 0.25, and u = 1, v = 0 gives the second corner itself. The values are not
    // clamped, so others can give a point of the plane outside the triangle.
    const dReal w = 1 - u - v;
    for (int k = 0; k < 3; ++k) Out[k] = w * t[0][k] + u * t[1][k] + v * t[2][k];
    Out[3] = 0;
}
