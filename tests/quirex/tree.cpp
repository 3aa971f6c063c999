// The tree library's mesh interface, build trees, optimized trees and
// models, checked by brute force: every triangle in exactly one leaf, every
// box containing its children and its triangles, quantized boxes containing
// the exact ones, refits restoring containment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Quirex.h"

using namespace Quirex;

namespace {

// ---------------------------------------------------------------------------
// Meshes

// Triangles and vertices in caller-style byte arrays with any strides,
// vertices as floats or doubles, seen through a MeshInterface.
class TestMesh {
public:
    // Strides are byte distances between record starts. With doubles on, the vertex stride has to
    // be at least 24, because SetVertex copies three 8-byte values into each record.
    TestMesh(const std::vector<Point>& verts, const std::vector<IndexedTriangle>& tris, udword vertexStride = 12,
             udword triStride = 12, bool doubles = false)
        : mVertexStride(vertexStride), mTriStride(triStride), mDoubles(doubles), mNbVerts(udword(verts.size())) {
        // Padding is filled with a non-zero pattern. With 20-byte float records, bytes 12 to 19 of
        // each record keep 0xAB, so a reader that ignored the stride would pick up garbage and
        // fail the comparisons.
        mVertBytes.assign(size_t(vertexStride) * verts.size() + 8, 0xAB);
        mTriBytes.assign(size_t(triStride) * tris.size() + 4, 0xCD);
        for (size_t i = 0; i < verts.size(); i++) SetVertex(udword(i), verts[i]);
        // Copies just the three vertex indices, 12 bytes, whatever the stride; any spare bytes in
        // a record keep the 0xCD fill until a test writes its own tag there.
        for (size_t i = 0; i < tris.size(); i++) std::memcpy(&mTriBytes[i * triStride], tris[i].mVRef, 12);
        mMesh.SetNbTriangles(udword(tris.size()));
        mMesh.SetNbVertices(mNbVerts);
        // The interface gets addresses inside the two byte vectors, so these must not be resized
        // once the constructor is done.
        mMesh.SetPointers(reinterpret_cast<const IndexedTriangle*>(mTriBytes.data()),
                          reinterpret_cast<const Point*>(mVertBytes.data()));
        mMesh.SetStrides(triStride, vertexStride);
        mMesh.SetSingle(!doubles);
    }

    // Overwrites the record in place. The mesh interface points at these same bytes, so a moved
    // vertex is visible to a later Refit without setting any pointer again.
    void SetVertex(udword i, const Point& p) {
        unsigned char* at = &mVertBytes[size_t(i) * mVertexStride];
        if (mDoubles) {
            // The tiny offset is added on each call, also when a test writes back a vertex it has
            // just read.
            const double d[3] = {p.x + 1e-9, p.y, p.z}; // not exactly a float
            std::memcpy(at, d, sizeof(d));
        } else {
            // Relies on x, y and z being three consecutive floats in a Point, starting at x.
            std::memcpy(at, &p.x, 12);
        }
    }
    // A vertex as the colliders see it (doubles pass through single precision).
    Point Vertex(udword i) const {
        const unsigned char* at = &mVertBytes[size_t(i) * mVertexStride];
        if (mDoubles) {
            double d[3];
            std::memcpy(d, at, sizeof(d));
            return Point(float(d[0]), float(d[1]), float(d[2]));
        }
        // Copied out with memcpy rather than read through a cast pointer, so the caller's stride
        // puts no alignment demand on the record.
        Point p;
        std::memcpy(&p.x, at, 12);
        return p;
    }
    // Points into the live bytes, not into the triangles passed to the constructor, so after a
    // remap it shows the records in their new order.
    const dTriIndex* Refs(udword t) const { return reinterpret_cast<const dTriIndex*>(&mTriBytes[size_t(t) * mTriStride]); }
    Point TriVertex(udword t, udword j) const { return Vertex(Refs(t)[j]); }

    // Writable access to the raw records, which lets a test tag the padding that Refs does not
    // reach.
    unsigned char* TriBytes() { return mTriBytes.data(); }
    const MeshInterface& Interface() const { return mMesh; }
    MeshInterface& Interface() { return mMesh; }
    udword NbTris() const { return mMesh.GetNbTriangles(); }
    udword NbVerts() const { return mNbVerts; }

    // Largest coordinate magnitude, for float tolerances.
    float Scale() const {
        // Starting at 1 keeps the tolerance from shrinking towards zero for small meshes. For
        // Grid(8) the largest coordinate is 8, so a factor of 1e-6 gives a tolerance of 8e-6.
        float s = 1.0f;
        for (udword i = 0; i < mNbVerts; i++) s = std::max(s, Point(Vertex(i)).Abs().Max());
        return s;
    }

private:
    udword mVertexStride, mTriStride;
    bool mDoubles;
    udword mNbVerts;
    // Storage behind the pointers held by mMesh. It is sized once in the constructor and only
    // overwritten in place afterwards.
    std::vector<unsigned char> mVertBytes, mTriBytes;
    MeshInterface mMesh;
};

// Plain input for a TestMesh, which copies it. Tests keep the MeshData as the untouched original
// to compare with after vertices move or triangles are reordered.
struct MeshData {
    std::vector<Point> verts;
    std::vector<IndexedTriangle> tris;
};

// Random triangles of varied sizes, some long and thin, some overlapping.
MeshData Soup(udword nbTris, udword seed, const Point& offset = Point(0, 0, 0), float spread = 10.0f) {
    // A fixed seed makes a run repeatable, but the distribution's algorithm and the order in which
    // the constructor arguments are evaluated are left to the implementation. Tests should
    // therefore check properties and not rely on particular coordinates.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> pos(-spread, spread), size(0.05f, 2.0f), dir(-1.0f, 1.0f);
    MeshData m;
    for (udword t = 0; t < nbTris; t++) {
        // Halving z makes the cloud flatter: with the default spread of 10, x and y span -10 to 10
        // and z spans -5 to 5, before the offset is added.
        const Point c = Point(pos(gen), pos(gen), pos(gen) * 0.5f) + offset;
        const float s = size(gen);
        // Each corner lies within s of the centre on every axis. Triangles share no vertices:
        // triangle t owns vertices 3t to 3t + 2.
        for (udword j = 0; j < 3; j++) m.verts.push_back(c + Point(dir(gen), dir(gen), dir(gen)) * s);
        m.tris.emplace_back(3 * t, 3 * t + 1, 3 * t + 2);
    }
    return m;
}

// A height-field-like grid of 2 * n * n triangles sharing vertices.
MeshData Grid(udword n, float z = 0.0f, float bump = 0.3f, const Point& offset = Point(0, 0, 0)) {
    // Vertices are stored row by row, so grid point (i, j) has index j * (n + 1) + i. Grid(3)
    // gives 16 vertices and 18 triangles. A bump of 0 makes the mesh exactly flat at z.
    MeshData m;
    for (udword j = 0; j <= n; j++)
        for (udword i = 0; i <= n; i++)
            m.verts.push_back(Point(float(i), float(j), z + bump * std::sin(0.7f * i) * std::cos(0.4f * j)) + offset);
    for (udword j = 0; j < n; j++)
        for (udword i = 0; i < n; i++) {
            // Lower left corner of the cell. For n = 3 and cell (1, 1) it is 5, and the two
            // triangles are 5, 6, 10 and 5, 10, 9, which share the diagonal from 5 to 10.
            const dTriIndex v = j * (n + 1) + i;
            m.tris.emplace_back(v, v + 1, v + n + 2);
            m.tris.emplace_back(v, v + n + 2, v + n + 1);
        }
    return m;
}

// Many copies of a few triangles: splits along any axis fail.
MeshData Duplicates(udword copies) {
    MeshData m;
    m.verts = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(5, 5, 5), Point(6, 5, 5), Point(5, 6, 5)};
    // The parameter is the total number of triangles, not the number per shape: even i takes the
    // first shape and odd i the second, so Duplicates(9) holds five of one and four of the other.
    for (udword i = 0; i < copies; i++) m.tris.emplace_back(i % 2 ? 3 : 0, i % 2 ? 4 : 1, i % 2 ? 5 : 2);
    return m;
}

// The tests' own corner form of a box, computed straight from vertices. It serves as the reference
// for the library's boxes, which are stored as centre and extents.
struct MinMax {
    Point min, max;
};

// Reads the vertices anew on each call, so the result follows moves made through SetVertex. Double
// vertices enter after conversion to float, the same values the trees are expected to bound.
MinMax TriangleBox(const TestMesh& mesh, udword t) {
    MinMax b{mesh.TriVertex(t, 0), mesh.TriVertex(t, 0)};
    for (udword j = 1; j < 3; j++) {
        b.min.Min(mesh.TriVertex(t, j));
        b.max.Max(mesh.TriVertex(t, j));
    }
    return b;
}

// Box (centre, extents) contains [min, max] within tol.
::testing::AssertionResult BoxContains(const Point& c, const Point& e, const MinMax& b, float tol) {
    // Compares both faces on each axis and reports the first axis that fails. Centre 1 and extent
    // 2 span -1 to 3; with a tolerance of 0.1, content reaching 3.05 passes and content reaching
    // 3.2 fails.
    for (udword k = 0; k < 3; k++) {
        if (c[k] - e[k] > b.min[k] + tol || c[k] + e[k] < b.max[k] - tol)
            return ::testing::AssertionFailure() << "axis " << k << ": box [" << c[k] - e[k] << ", " << c[k] + e[k]
                                                 << "] misses [" << b.min[k] << ", " << b.max[k] << "]";
    }
    return ::testing::AssertionSuccess();
}

// Both arguments stay unchanged: the result starts as a copy of the first box and is widened by
// the second.
MinMax Union(const MinMax& a, const MinMax& b) {
    MinMax u = a;
    u.min.Min(b.min);
    u.max.Max(b.max);
    return u;
}

// ---------------------------------------------------------------------------
// Build-tree checks

// Walks a build tree and checks it against its primitives' boxes: runs of
// children partition the parent's run, every box contains its children and
// its primitives, every primitive lies in exactly one leaf.
void CheckBuildTree(const AABBTree& tree, udword nbPrims, const std::function<MinMax(udword)>& primBox, float tol,
                    udword limit) {
    ASSERT_EQ(tree.GetNbPrimitives(), nbPrims);
    // One counter per primitive. A count of 0 at the end means a lost primitive, and 2 or more
    // means it was put into several leaves.
    std::vector<udword> inLeaves(nbPrims, 0);
    udword nbNodes = 0, maxDepth = 0;
    // Has to be a std::function so that the lambda can call itself by name. An ASSERT inside it
    // ends just the current call; the callers further up the recursion carry on with their
    // remaining nodes.
    std::function<void(const AABBTreeNode*, udword)> visit = [&](const AABBTreeNode* node, udword depth) {
        nbNodes++;
        maxDepth = std::max(maxDepth, depth);
        const AABB& box = *node->GetAABB();
        // The node's run must lie inside the tree's index list. This is asserted before the loop
        // below reads from the run, so a bad pointer is reported and not followed.
        ASSERT_GE(node->GetPrimitives(), tree.GetIndices());
        ASSERT_LE(node->GetPrimitives() + node->GetNbPrimitives(), tree.GetIndices() + nbPrims);
        for (udword i = 0; i < node->GetNbPrimitives(); i++)
            ASSERT_TRUE(BoxContains(box.mCenter, box.mExtents, primBox(node->GetPrimitives()[i]), tol));
        if (node->IsLeaf()) {
            for (udword i = 0; i < node->GetNbPrimitives(); i++) inLeaves[node->GetPrimitives()[i]]++;
            // With a limit of 1 a leaf must hold exactly one primitive. For larger limits the leaf
            // size is not checked here.
            if (limit == 1) {
                ASSERT_EQ(node->GetNbPrimitives(), 1u);
            }
            return;
        }
        const AABBTreeNode* pos = node->GetPos();
        const AABBTreeNode* neg = node->GetNeg();
        // Siblings are expected side by side in memory, positive first.
        ASSERT_EQ(neg, pos + 1);
        // The positive child takes the front of the parent's run and the negative child the rest.
        // A run of 5 split as 2 and 3 starts the children at offsets 0 and 2.
        ASSERT_EQ(pos->GetPrimitives(), node->GetPrimitives());
        ASSERT_EQ(neg->GetPrimitives(), node->GetPrimitives() + pos->GetNbPrimitives());
        ASSERT_EQ(pos->GetNbPrimitives() + neg->GetNbPrimitives(), node->GetNbPrimitives());
        // Neither child may be empty. Together with the sum check this makes the runs shrink
        // strictly at every level, so the recursion below must end.
        ASSERT_GT(pos->GetNbPrimitives(), 0u);
        ASSERT_GT(neg->GetNbPrimitives(), 0u);
        for (const AABBTreeNode* child : {pos, neg}) {
            // The children's stored boxes are tested in addition to the primitives, because a walk
            // that prunes by box needs the nesting itself to hold.
            const AABB& cb = *child->GetAABB();
            ASSERT_TRUE(BoxContains(box.mCenter, box.mExtents, MinMax{cb.GetMin(), cb.GetMax()}, tol));
        }
        visit(pos, depth + 1);
        visit(neg, depth + 1);
    };
    // The root counts as depth 1, so a tree made of one leaf has depth 1. The comparison with
    // ComputeDepth below depends on this convention.
    visit(&tree, 1);
    for (udword t = 0; t < nbPrims; t++) ASSERT_EQ(inLeaves[t], 1u) << "primitive " << t;
    // Both totals were gathered by walking the tree, so they check the stored node count and the
    // library's own depth independently.
    EXPECT_EQ(nbNodes, tree.GetNbNodes());
    EXPECT_EQ(tree.ComputeDepth(), maxDepth);
    // A binary tree with n leaves and two children per inner node has 2n - 1 nodes: 150 triangles
    // in leaves of one give 299.
    if (limit == 1) {
        EXPECT_TRUE(tree.IsComplete());
        EXPECT_EQ(tree.GetNbNodes(), 2 * nbPrims - 1);
    }
}

// Captures the mesh by reference, so the mesh must outlive the returned function, and boxes asked
// for after a move are those of the moved vertices.
std::function<MinMax(udword)> TriangleBoxes(const TestMesh& mesh) {
    return [&mesh](udword t) { return TriangleBox(mesh, t); };
}

// The builder exists just for this call, so the helper suits tests that only inspect the result. A
// test that refits keeps its own builder, because Refit takes one as an argument.
bool BuildTriangleTree(AABBTree& tree, const TestMesh& mesh, udword limit, udword rules,
                       udword* invalidSplits = nullptr) {
    AABBTreeOfTrianglesBuilder builder;
    builder.mIMesh = &mesh.Interface();
    builder.mSettings = BuildSettings(limit, rules);
    builder.mNbPrimitives = mesh.NbTris();
    const bool ok = tree.Build(&builder);
    // Copied out whether or not the build succeeded; the return value alone tells the two apart.
    if (invalidSplits) *invalidSplits = builder.GetNbInvalidSplits();
    return ok;
}

// Rule sets that must each lead to a complete tree at limit 1. SPLIT_GEOM_CENTER by itself is left
// out on purpose: it selects no axis, so the root would stay a leaf with everything in it, as a
// later test shows.
const udword kRules[] = {SPLIT_LARGEST_AXIS,
                         SPLIT_LARGEST_AXIS | SPLIT_GEOM_CENTER,
                         SPLIT_SPLATTER_POINTS,
                         SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER,
                         SPLIT_SPLATTER_POINTS | SPLIT_BEST_AXIS | SPLIT_GEOM_CENTER,
                         SPLIT_BEST_AXIS,
                         SPLIT_BEST_AXIS | SPLIT_GEOM_CENTER,
                         SPLIT_BALANCED,
                         SPLIT_BALANCED | SPLIT_GEOM_CENTER,
                         SPLIT_FIFTY};

// ---------------------------------------------------------------------------
// Mesh interface

TEST(QuirexMeshInterface, SettersRejectBadValuesAndKeepThePrevious) {
    MeshInterface mi;
    EXPECT_EQ(mi.GetTriStride(), 12u);
    EXPECT_EQ(mi.GetVertexStride(), 12u);
    EXPECT_TRUE(mi.IsSingle());
    EXPECT_FALSE(mi.IsValid());
    // The triangle stride comes first, the vertex stride second. Both values differ from the
    // default 12, so the checks below can tell a kept value from a reset one.
    EXPECT_TRUE(mi.SetStrides(16, 24));
    // Each rejected pair has one acceptable member, 12, that differs from the stored value. Had
    // either call stored its good half, the strides would no longer read 16 and 24.
    EXPECT_FALSE(mi.SetStrides(8, 12));
    EXPECT_FALSE(mi.SetStrides(12, 11));
    EXPECT_EQ(mi.GetTriStride(), 16u);
    EXPECT_EQ(mi.GetVertexStride(), 24u);

    const Point verts[3] = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)};
    const IndexedTriangle tri(0, 1, 2);
    // Each call passes one usable pointer and one null. The triangle pointer must still be null
    // afterwards, so the pair is taken as a whole or not at all.
    EXPECT_FALSE(mi.SetPointers(nullptr, verts));
    EXPECT_FALSE(mi.SetPointers(&tri, nullptr));
    EXPECT_EQ(mi.GetTris(), nullptr);
    EXPECT_TRUE(mi.SetPointers(&tri, verts));
    // Validity needs the pointers and both counts: with triangles but no vertices the interface is
    // still invalid.
    mi.SetNbTriangles(1);
    EXPECT_FALSE(mi.IsValid());
    mi.SetNbVertices(3);
    EXPECT_TRUE(mi.IsValid());
}

TEST(QuirexMeshInterface, StridedFetchOfSinglesAndDoubles) {
    const MeshData grid = Grid(3);
    // Floats: 20-byte vertex records, 16-byte triangle records; the
    // pointers go straight into the caller's array.
    TestMesh singles(grid.verts, grid.tris, 20, 16, false);
    // Doubles: 32-byte records (a padded double vector); the pointers go
    // into the caller's conversion area.
    TestMesh doubles(grid.verts, grid.tris, 32, 12, true);
    // Fetched vertices are compared by address with this base. Vertex 5, for example, must be
    // found at byte 100 of the 20-byte records, which shows that single precision data is not
    // copied.
    const unsigned char* vbase = reinterpret_cast<const unsigned char*>(singles.Interface().GetVerts());
    for (udword t = 0; t < singles.NbTris(); t++) {
        VertexPointers vp;
        ConversionArea vc;
        singles.Interface().GetTriangle(vp, t, vc);
        for (udword j = 0; j < 3; j++) {
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(vp.Vertex[j]), vbase + 20 * size_t(grid.tris[t].mVRef[j]));
            EXPECT_EQ(*vp.Vertex[j], grid.verts[grid.tris[t].mVRef[j]]);
        }
        // Reuses the same pointers and conversion area, which is why the single precision results
        // are checked first.
        doubles.Interface().GetTriangle(vp, t, vc);
        for (udword j = 0; j < 3; j++) {
            // Doubles cannot be handed out in place as floats, so the pointers must lead to the
            // caller's own converted copies. These last only until the area is used for the next
            // triangle.
            EXPECT_EQ(vp.Vertex[j], &vc[j]);
            const Point& expected = grid.verts[grid.tris[t].mVRef[j]];
            // The expected x repeats the conversion: offset in double, then rounded to float. At x
            // = 1 the offset vanishes in the rounding, while at x = 0 a value near 1e-9 remains,
            // so comparing with the plain grid value would fail there.
            EXPECT_EQ(*vp.Vertex[j], Point(float(double(expected.x) + 1e-9), expected.y, expected.z));
        }
    }
}

TEST(QuirexMeshInterface, TopologyCheckAndRemap) {
    MeshData m = Soup(6, 3);
    // Two triangles are made degenerate, one by repeating its first vertex and one by repeating
    // its third. This has to happen before the TestMesh is built, because that copies the indices.
    m.tris[1].mVRef[2] = m.tris[1].mVRef[0];
    m.tris[4].mVRef[1] = m.tris[4].mVRef[2];
    TestMesh mesh(m.verts, m.tris, 12, 16);
    EXPECT_EQ(mesh.Interface().CheckTopology(), 2u);

    // Tag each 16-byte record's spare word: the whole record must move.
    for (udword t = 0; t < 6; t++) std::memcpy(mesh.TriBytes() + 16 * t + 12, &t, 4);
    // Entry i names the old record that moves to place i, so place 0 receives old record 3.
    const dTriIndex perm[6] = {3, 0, 5, 1, 4, 2};
    // Index 4 appears twice and 2 is missing, so this is not a permutation although each entry is
    // in range.
    const dTriIndex repeated[6] = {3, 0, 5, 1, 4, 4};
    const dTriIndex outOfRange[6] = {3, 0, 5, 1, 4, 6};
    // The refused calls run before the accepted one. If any of them had moved a record, the tags
    // checked after the valid remap would no longer match perm.
    EXPECT_FALSE(mesh.Interface().RemapClient(5, perm));
    EXPECT_FALSE(mesh.Interface().RemapClient(6, nullptr));
    EXPECT_FALSE(mesh.Interface().RemapClient(6, repeated));
    EXPECT_FALSE(mesh.Interface().RemapClient(6, outOfRange));
    ASSERT_TRUE(mesh.Interface().RemapClient(6, perm));
    for (udword i = 0; i < 6; i++) {
        udword tag;
        // The tag shows which old record landed here, independently of its vertex indices, which
        // are checked separately against the untouched copy in m.
        std::memcpy(&tag, mesh.TriBytes() + 16 * i + 12, 4);
        EXPECT_EQ(tag, perm[i]);
        for (udword j = 0; j < 3; j++) EXPECT_EQ(mesh.Refs(i)[j], m.tris[perm[i]].mVRef[j]);
    }
}

// ---------------------------------------------------------------------------
// Build trees

TEST(QuirexAABBTree, EverySplitRuleBuildsAValidTree) {
    // The three meshes stress different things: separate triangles of mixed size, neighbours
    // sharing vertices, and groups of five and four identical triangles that no plane can
    // separate.
    const MeshData meshes[] = {Soup(150, 1), Grid(8), Duplicates(9)};
    for (const MeshData& md : meshes) {
        TestMesh mesh(md.verts, md.tris);
        const float tol = 1e-6f * mesh.Scale();
        for (udword rules : kRules) {
            // A limit of 1 turns on the stricter checks in CheckBuildTree, leaves of one and the
            // exact node count, while 3 allows larger leaves.
            for (udword limit : {1u, 3u}) {
                SCOPED_TRACE(::testing::Message() << "rules " << rules << " limit " << limit << " tris "
                                                  << mesh.NbTris());
                AABBTree tree;
                ASSERT_TRUE(BuildTriangleTree(tree, mesh, limit, rules));
                CheckBuildTree(tree, mesh.NbTris(), TriangleBoxes(mesh), tol, limit);
            }
        }
    }
}

TEST(QuirexAABBTree, SmallMeshesAndSplitChoices) {
    {
        // One triangle: the root is the only node and a leaf.
        const MeshData one = Soup(1, 4);
        TestMesh mesh(one.verts, one.tris);
        AABBTree tree;
        ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER));
        EXPECT_TRUE(tree.IsLeaf());
        EXPECT_EQ(tree.GetNbNodes(), 1u);
        EXPECT_TRUE(tree.IsComplete());
        EXPECT_EQ(tree.GetPrimitives()[0], 0u);
        EXPECT_TRUE(BoxContains(tree.GetAABB()->mCenter, tree.GetAABB()->mExtents, TriangleBox(mesh, 0), 1e-6f * mesh.Scale()));
    }
    {
        // Two identical triangles: no axis separates them; a complete tree
        // counts one invalid split and halves.
        const MeshData two = Duplicates(2);
        MeshData same = two;
        // Duplicates(2) yields two different shapes, so the second triangle is overwritten with
        // the first to get a truly identical pair.
        same.tris[1] = same.tris[0];
        TestMesh mesh(same.verts, same.tris);
        AABBTree tree;
        udword invalid = 0;
        ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER, &invalid));
        EXPECT_EQ(invalid, 1u);
        ASSERT_FALSE(tree.IsLeaf());
        EXPECT_EQ(tree.GetPos()->GetNbPrimitives(), 1u);
        EXPECT_EQ(tree.GetNeg()->GetNbPrimitives(), 1u);
        // With larger leaves the node just stays a leaf.
        AABBTree loose;
        // The variable still holds 1 from the build before, so reading 0 shows that the count
        // belongs to this build alone.
        ASSERT_TRUE(BuildTriangleTree(loose, mesh, 2, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER, &invalid));
        EXPECT_EQ(invalid, 0u);
        EXPECT_TRUE(loose.IsLeaf());
    }
    {
        // No split rule: the root stays a leaf with everything, and the
        // tree is not complete.
        const MeshData md = Soup(5, 8);
        TestMesh mesh(md.verts, md.tris);
        AABBTree tree;
        // Build reports success even though the tree is not complete. Code that needs one
        // primitive per leaf has to ask IsComplete as well.
        ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, SPLIT_GEOM_CENTER));
        EXPECT_TRUE(tree.IsLeaf());
        EXPECT_EQ(tree.GetNbPrimitives(), 5u);
        EXPECT_FALSE(tree.IsComplete());
    }
    {
        // Fifty: the run is halved without geometry.
        const MeshData md = Soup(5, 9);
        TestMesh mesh(md.verts, md.tris);
        AABBTree tree;
        ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, SPLIT_FIFTY));
        // Half of 5 is rounded down for the positive side, and the negative side takes the
        // remaining 3.
        EXPECT_EQ(tree.GetPos()->GetNbPrimitives(), 2u);
        EXPECT_EQ(tree.GetNeg()->GetNbPrimitives(), 3u);
    }
}

// Four small triangles with centroids at the given points.
MeshData AtCentroids(const std::vector<Point>& centroids) {
    // Makes one triangle per point given, numbered in the order of the list, so the triangle
    // numbers in the expected results are positions in that list.
    MeshData m;
    for (const Point& c : centroids) {
        const dTriIndex v = dTriIndex(m.verts.size());
        // The three offsets cancel out, -0.1 + 0.2 - 0.1 in x and -0.1 + 0 + 0.1 in y, which puts
        // the centroid on c up to rounding.
        m.verts.push_back(c + Point(-0.1f, -0.1f, 0));
        m.verts.push_back(c + Point(0.2f, 0, 0));
        m.verts.push_back(c + Point(-0.1f, 0.1f, 0));
        m.tris.emplace_back(v, v + 1, v + 2);
    }
    return m;
}

// The triangles of the root's positive child.
std::vector<udword> PositiveSide(const AABBTree& tree) {
    // The root must have been split before this is called. The run is copied and sorted because
    // the order of triangles within one side is of no interest, just which ones are there.
    std::vector<udword> r(tree.GetPos()->GetPrimitives(), tree.GetPos()->GetPrimitives() + tree.GetPos()->GetNbPrimitives());
    std::sort(r.begin(), r.end());
    return r;
}

TEST(QuirexAABBTree, AxisChoiceOfEachRule) {
    // The two bits together are the rule 34 mentioned in the cases below.
    const udword splatter = SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER;
    // One expected first split: the sorted triangles on the root's positive side, and the number
    // of invalid splits counted over the whole build.
    struct Case {
        const char* what;
        std::vector<Point> centroids;
        udword rules;
        std::vector<udword> positive;
        udword invalidSplits;
    };
    // The positive side holds the larger coordinates, so the result reveals the axis. In both tie
    // cases x isolates triangle 0 at x = 1, while a split on y or z would give triangle 2. In the
    // balanced case x isolates just the outlier at 10, while y separates the two triangles at 3
    // from the two at 0.
    const Case cases[] = {
        // Equal variances on x and y: x wins.
        {"tie x y", {Point(1, 0, 0), Point(-1, 0, 0), Point(0, 1, 0), Point(0, -1, 0)}, splatter, {0}, 0},
        // z wins only when strictly larger.
        {"tie x z", {Point(1, 0, 0), Point(-1, 0, 0), Point(0, 0, 1), Point(0, 0, -1)}, splatter, {0}, 0},
        {"z larger", {Point(1, 0, 0), Point(-1, 0, 0), Point(0, 0, 2), Point(0, 0, -2)}, splatter, {2}, 0},
        // Rule 38 is rule 34: the splatter bit is tested before best axis.
        {"splatter first",
         {Point(1, 0, 0), Point(-1, 0, 0), Point(0, 0, 2), Point(0, 0, -2)},
         splatter | SPLIT_BEST_AXIS,
         {2},
         0},
        // Balanced: x would put one triangle on the positive side, y two.
        {"balanced", {Point(0, 0, 0), Point(1, 0, 0), Point(2, 3, 0), Point(10, 3, 0)}, SPLIT_BALANCED, {2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MeshData md = AtCentroids(c.centroids);
        TestMesh mesh(md.verts, md.tris);
        AABBTree tree;
        // Starts at a value no case expects, so a count that was not written would show up as a
        // mismatch.
        udword invalid = 99;
        ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, c.rules, &invalid));
        EXPECT_EQ(PositiveSide(tree), c.positive);
        EXPECT_EQ(invalid, c.invalidSplits);
    }

    // Two long triangles side by side: their centroids share the centre of
    // the largest extent (x), so only y separates them.
    MeshData longs;
    // The box is 20 long in x and 6 in y, and both centroids have x = 0. In y they lie at 1/3 and
    // 16/3, so a split on y puts triangle 1 on the positive side.
    longs.verts = {Point(-10, 0, 0), Point(10, 0, 0), Point(0, 1, 0), Point(-10, 5, 0), Point(10, 5, 0), Point(0, 6, 0)};
    longs.tris = {IndexedTriangle(0, 1, 2), IndexedTriangle(3, 4, 5)};
    TestMesh mesh(longs.verts, longs.tris);
    AABBTree largest, best;
    udword invalidLargest = 0, invalidBest = 99;
    // The largest-axis rule looks at x alone, cannot separate the pair and has to halve it, which
    // counts as one invalid split. The best-axis rule finds y and needs no such fallback.
    ASSERT_TRUE(BuildTriangleTree(largest, mesh, 1, SPLIT_LARGEST_AXIS, &invalidLargest));
    ASSERT_TRUE(BuildTriangleTree(best, mesh, 1, SPLIT_BEST_AXIS, &invalidBest));
    EXPECT_EQ(invalidLargest, 1u);
    EXPECT_EQ(invalidBest, 0u);
    EXPECT_EQ(PositiveSide(best), (std::vector<udword>{1}));
    // With larger leaves an unseparable node is left whole.
    AABBTree loose;
    ASSERT_TRUE(BuildTriangleTree(loose, mesh, 2, SPLIT_LARGEST_AXIS, &invalidLargest));
    EXPECT_TRUE(loose.IsLeaf());
    EXPECT_EQ(invalidLargest, 0u);
}

TEST(QuirexAABBTree, VertexAndBoxBuilders) {
    // Gives 60 triangles for the box builder and their 180 unshared vertices for the vertex
    // builder.
    const MeshData md = Soup(60, 12);
    {
        AABBTreeOfVerticesBuilder vb;
        vb.mVertexArray = md.verts.data();
        vb.mNbPrimitives = udword(md.verts.size());
        for (udword rules : {udword(SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER), udword(SPLIT_LARGEST_AXIS)}) {
            // The same builder serves several builds: the settings are replaced each time, while
            // the array and count stay.
            vb.mSettings = BuildSettings(1, rules);
            AABBTree tree;
            ASSERT_TRUE(tree.Build(&vb));
            // A vertex is a primitive whose box has no size, so its minimum and maximum are the
            // same point.
            CheckBuildTree(tree, vb.mNbPrimitives, [&](udword v) { return MinMax{md.verts[v], md.verts[v]}; }, 1e-5f, 1);
        }
    }
    {
        std::vector<AABB> boxes(md.tris.size());
        TestMesh mesh(md.verts, md.tris);
        for (udword t = 0; t < mesh.NbTris(); t++) {
            const MinMax b = TriangleBox(mesh, t);
            // The boxes come from the brute-force triangle boxes, so the builder sees no mesh at
            // all; what it returns is compared with the stored boxes.
            boxes[t].SetMinMax(b.min, b.max);
        }
        AABBTreeOfAABBsBuilder bb;
        bb.mAABBArray = boxes.data();
        bb.mNbPrimitives = udword(boxes.size());
        bb.mSettings = BuildSettings(4, SPLIT_BEST_AXIS);
        AABBTree tree;
        ASSERT_TRUE(tree.Build(&bb));
        CheckBuildTree(tree, bb.mNbPrimitives, [&](udword b) { return MinMax{boxes[b].GetMin(), boxes[b].GetMax()}; },
                       1e-5f, 4);
    }
    AABBTree tree;
    // Build must refuse both a missing builder and one left without an array and a count.
    EXPECT_FALSE(tree.Build(nullptr));
    AABBTreeOfVerticesBuilder empty;
    EXPECT_FALSE(tree.Build(&empty));
}

TEST(QuirexAABBTree, WalkVisitsPositiveFirstAndPrunes) {
    const MeshData md = Soup(20, 21);
    TestMesh mesh(md.verts, md.tris);
    AABBTree tree;
    ASSERT_TRUE(BuildTriangleTree(tree, mesh, 1, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER));
    // A pruneBelow of 0 turns pruning off. Any other value makes the callback return false from
    // that depth on.
    struct Log {
        std::vector<const AABBTreeNode*> order;
        udword pruneBelow;
    } log{{}, 0};
    // Captures nothing, so it can be passed as a plain function pointer; its state travels through
    // the user argument.
    auto cb = [](const AABBTreeNode* node, udword depth, void* user) {
        Log* l = static_cast<Log*>(user);
        l->order.push_back(node);
        return l->pruneBelow == 0 || depth < l->pruneBelow;
    };
    // The deepest level reached is kept, to be compared with ComputeDepth at the end of the test.
    const udword depth = tree.Walk(cb, &log);
    EXPECT_EQ(log.order.size(), tree.GetNbNodes());
    ASSERT_GE(log.order.size(), 3u);
    EXPECT_EQ(log.order[0], &tree);
    EXPECT_EQ(log.order[1], tree.GetPos());
    // Leaves appear in the order of the index list.
    std::vector<udword> leafOrder;
    // Each leaf holds one triangle here, so its first primitive is its whole content. Because the
    // positive child owns the front of every run and is visited first, the leaves must spell out
    // the index list from start to end.
    for (const AABBTreeNode* n : log.order)
        if (n->IsLeaf()) leafOrder.push_back(n->GetPrimitives()[0]);
    EXPECT_EQ(leafOrder, std::vector<udword>(tree.GetIndices(), tree.GetIndices() + 20));

    // With the bound at 2, the root at depth 1 lets the walk go on and both children at depth 2
    // stop it: three nodes visited, deepest level 2.
    log = Log{{}, 2};
    EXPECT_EQ(tree.Walk(cb, &log), 2u);
    EXPECT_EQ(log.order.size(), 3u);
    EXPECT_EQ(tree.ComputeDepth(), depth);
}

TEST(QuirexAABBTree, RefitsRestoreContainmentAfterVerticesMove) {
    const MeshData md = Grid(10);
    TestMesh mesh(md.verts, md.tris);
    for (udword limit : {1u, 4u}) {
        // Kept alive beside the tree because both refits take it again. It refers to the mesh
        // interface, which already sees the moved vertices.
        AABBTreeOfTrianglesBuilder builder;
        builder.mIMesh = &mesh.Interface();
        builder.mSettings = BuildSettings(limit, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER);
        builder.mNbPrimitives = mesh.NbTris();
        AABBTree tree;
        ASSERT_TRUE(tree.Build(&builder));

        std::mt19937 gen(limit);
        std::uniform_real_distribution<float> d(-3.0f, 3.0f);
        // Moves of up to 3 units on a grid with unit cells scramble the mesh enough that the old
        // boxes would not hold it. The moves add up: the second limit starts from the mesh left by
        // the first.
        for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) + Point(d(gen), d(gen), d(gen)));
        ASSERT_TRUE(tree.Refit(&builder));
        // Checks the index runs and node counts along with the boxes, so a refit that disturbed
        // the tree's structure would be caught too.
        CheckBuildTree(tree, mesh.NbTris(), TriangleBoxes(mesh), 1e-5f, limit);

        // Scaling moves the mesh once more, so Refit2 has boxes of its own to restore and cannot
        // pass on the work of Refit.
        for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) * 1.5f);
        if (limit == 1) {
            ASSERT_TRUE(tree.Refit2(&builder));
            CheckBuildTree(tree, mesh.NbTris(), TriangleBoxes(mesh), 1e-5f, limit);
        } else {
            EXPECT_FALSE(tree.Refit2(&builder)); // no pool to walk
        }
        EXPECT_FALSE(tree.Refit(nullptr));
        EXPECT_FALSE(tree.Refit2(nullptr));
    }
}

// ---------------------------------------------------------------------------
// Optimized trees

// A format-neutral view of an optimized tree: per node its box and its
// children, each a node index or a leaf triangle.
struct FlatNode {
    // Box in float coordinates; for quantized trees these are the values after multiplication by
    // the coefficients.
    Point center, extents;
    // For the one-word formats a leaf node carries its triangle here.
    bool isLeaf = false;
    // Meaningful only when isLeaf is set. In a hybrid model it is the number of a leaf, not of a
    // triangle.
    udword leafPrim = 0;
    // The meaning of id depends on the flag: a primitive stored directly in the parent when leaf
    // is true, otherwise an index into the flat array.
    struct Kid {
        bool leaf;
        udword id;
    };
    // Holds two entries, positive first, for an inner node, and is empty for a leaf node.
    std::vector<Kid> kids;
};

// The unnamed coefficient arguments only match the quantized overload's signature, so one template
// can call either. Callers pass null for the float formats.
void Dequantize(const CollisionAABB& b, const Point*, const Point*, Point& c, Point& e) {
    c = b.mCenter;
    e = b.mExtents;
}
void Dequantize(const QuantizedAABB& b, const Point* cc, const Point* ec, Point& c, Point& e) {
    // As the colliders do: componentwise products with the coefficients.
    c = Point(float(b.mCenter[0]) * cc->x, float(b.mCenter[1]) * cc->y, float(b.mCenter[2]) * cc->z);
    // The coefficients are dereferenced without a test, so quantized nodes need both pointers. A
    // stored extent of 32767 with a coefficient of 1 / 32767 gives back about 1.
    e = Point(float(b.mExtents[0]) * ec->x, float(b.mExtents[1]) * ec->y, float(b.mExtents[2]) * ec->z);
}

// Here a leaf is a node of its own. Node i keeps its index, and child pointers become indices by
// subtracting the start of the array.
template <class Node> std::vector<FlatNode> FlattenOneWord(const Node* nodes, udword nb, const Point* cc, const Point* ec) {
    std::vector<FlatNode> flat(nb);
    for (udword i = 0; i < nb; i++) {
        Dequantize(nodes[i].mAABB, cc, ec, flat[i].center, flat[i].extents);
        if (nodes[i].IsLeaf()) {
            flat[i].isLeaf = true;
            flat[i].leafPrim = nodes[i].GetPrimitive();
        } else {
            // Marked as a node even if that child turns out to be a leaf; its own entry says so
            // through isLeaf.
            flat[i].kids.push_back({false, udword(nodes[i].GetPos() - nodes)});
            flat[i].kids.push_back({false, udword(nodes[i].GetNeg() - nodes)});
        }
    }
    return flat;
}

// In these formats a triangle sits in its parent, so no entry gets isLeaf. Each side has its own
// leaf flag, which decides whether the primitive or the child pointer may be read.
template <class Node> std::vector<FlatNode> FlattenNoLeaf(const Node* nodes, udword nb, const Point* cc, const Point* ec) {
    std::vector<FlatNode> flat(nb);
    for (udword i = 0; i < nb; i++) {
        Dequantize(nodes[i].mAABB, cc, ec, flat[i].center, flat[i].extents);
        flat[i].kids.push_back(nodes[i].HasPosLeaf() ? FlatNode::Kid{true, nodes[i].GetPosPrimitive()}
                                                     : FlatNode::Kid{false, udword(nodes[i].GetPos() - nodes)});
        flat[i].kids.push_back(nodes[i].HasNegLeaf() ? FlatNode::Kid{true, nodes[i].GetNegPrimitive()}
                                                     : FlatNode::Kid{false, udword(nodes[i].GetNeg() - nodes)});
    }
    return flat;
}

// Returns copies of boxes and links, so the result outlives the tree and keeps the old boxes when
// the tree is refitted later.
std::vector<FlatNode> Flatten(const AABBOptimizedTree* tree) {
    if (auto t = dynamic_cast<const AABBCollisionTree*>(tree)) return FlattenOneWord(t->GetNodes(), t->GetNbNodes(), nullptr, nullptr);
    if (auto t = dynamic_cast<const AABBNoLeafTree*>(tree)) return FlattenNoLeaf(t->GetNodes(), t->GetNbNodes(), nullptr, nullptr);
    if (auto t = dynamic_cast<const AABBQuantizedTree*>(tree))
        return FlattenOneWord(t->GetNodes(), t->GetNbNodes(), &t->GetCenterCoeff(), &t->GetExtentsCoeff());
    if (auto t = dynamic_cast<const AABBQuantizedNoLeafTree*>(tree))
        return FlattenNoLeaf(t->GetNodes(), t->GetNbNodes(), &t->GetCenterCoeff(), &t->GetExtentsCoeff());
    // ADD_FAILURE is used because an ASSERT cannot return from a function with a result. The test
    // is marked as failed and the caller gets an empty list.
    ADD_FAILURE() << "unknown tree class";
    return {};
}

// How far a quantized child box may reach past its parent's: each box is
// widened on its own, by up to one centre step and one extent step.
float QuantizationSlack(const AABBOptimizedTree* tree) {
    // Both steps stay zero for the float formats, so for them no slack is allowed at all.
    Point cc(0, 0, 0), ec(0, 0, 0);
    if (auto t = dynamic_cast<const AABBQuantizedTree*>(tree)) cc = t->GetCenterCoeff(), ec = t->GetExtentsCoeff();
    if (auto t = dynamic_cast<const AABBQuantizedNoLeafTree*>(tree)) cc = t->GetCenterCoeff(), ec = t->GetExtentsCoeff();
    // Takes the largest step of the three axes for each coefficient and doubles their sum, which
    // gives one tolerance for all axes.
    return 2.0f * (cc.Max() + ec.Max());
}

// Brute force over a flattened tree: a proper tree rooted at node 0 with
// children after their parents, every triangle in exactly one leaf, every
// box containing all triangles below it (within tol) and the boxes of its
// children (within tol + childSlack).
void CheckOptimizedTree(const std::vector<FlatNode>& flat, const TestMesh& mesh, float tol, float childSlack = 0.0f) {
    const udword n = mesh.NbTris();
    // Counts how often each triangle is held and how often each node is named as a child.
    std::vector<udword> prims(n, 0), parents(flat.size(), 0);
    std::vector<MinMax> below(flat.size());
    // Children have larger indices: fill the boxes of what lies below each
    // node from the last node up.
    for (udword i = udword(flat.size()); i-- > 0;) {
        const FlatNode& node = flat[i];
        if (node.isLeaf) {
            // The range is asserted before the value is used as an index, here and for the
            // children below.
            ASSERT_LT(node.leafPrim, n);
            prims[node.leafPrim]++;
            below[i] = TriangleBox(mesh, node.leafPrim);
        } else {
            ASSERT_EQ(node.kids.size(), 2u);
            bool first = true;
            for (const FlatNode::Kid& k : node.kids) {
                MinMax kb;
                if (k.leaf) {
                    ASSERT_LT(k.id, n);
                    prims[k.id]++;
                    kb = TriangleBox(mesh, k.id);
                } else {
                    // A child behind its parent means that below[k.id] was filled in an earlier
                    // round of this backward loop. It also rules out cycles.
                    ASSERT_GT(k.id, i);
                    ASSERT_LT(k.id, flat.size());
                    parents[k.id]++;
                    kb = below[k.id];
                    // The slack applies to box against box only. The triangles below the node are
                    // held to the plain tolerance further down.
                    ASSERT_TRUE(BoxContains(node.center, node.extents,
                                            MinMax{flat[k.id].center - flat[k.id].extents,
                                                   flat[k.id].center + flat[k.id].extents},
                                            tol + childSlack))
                        << "node " << i << " child " << k.id;
                }
                // The first child replaces the default-made box, whose corners must not enter the
                // union.
                below[i] = first ? kb : Union(below[i], kb);
                first = false;
            }
        }
        ASSERT_TRUE(BoxContains(node.center, node.extents, below[i], tol)) << "node " << i;
    }
    // Nobody names the root and every other node is named exactly once. With children always
    // behind their parents, this leaves a single tree rooted at node 0.
    EXPECT_EQ(parents[0], 0u);
    for (size_t i = 1; i < flat.size(); i++) ASSERT_EQ(parents[i], 1u) << "node " << i;
    for (udword t = 0; t < n; t++) ASSERT_EQ(prims[t], 1u) << "triangle " << t;
}

// The two switches are independent and give four formats, one tree class each.
struct Format {
    bool noLeaf, quantized;
};
const Format kFormats[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// Leaves the leaf limit at its default of 1. The record stores the address of the mesh's
// interface, so the mesh has to outlive the model built from it.
QUIREXCREATE Create(const TestMesh& mesh, Format f, udword rules = SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER) {
    QUIREXCREATE c;
    c.mIMesh = &mesh.Interface();
    c.mSettings.mRules = rules;
    c.mNoLeaf = f.noLeaf;
    c.mQuantized = f.quantized;
    return c;
}

TEST(QuirexOptimizedTree, EveryFormatHoldsEveryTriangleOnceInsideItsBoxes) {
    const MeshData meshes[] = {Soup(120, 2), Grid(7), Duplicates(6)};
    for (const MeshData& md : meshes) {
        TestMesh mesh(md.verts, md.tris);
        const float tol = 1e-6f * mesh.Scale();
        for (const Format& f : kFormats) {
            for (udword rules : kRules) {
                SCOPED_TRACE(::testing::Message() << "noLeaf " << f.noLeaf << " quantized " << f.quantized
                                                  << " rules " << rules << " tris " << mesh.NbTris());
                Model model;
                ASSERT_TRUE(model.Build(Create(mesh, f, rules)));
                ASSERT_NE(model.GetTree(), nullptr);
                // A full tree over n triangles has n leaves and n - 1 inner nodes, and the no-leaf
                // formats store just the inner ones: 120 triangles give 119 nodes instead of 239.
                EXPECT_EQ(model.GetNbNodes(), f.noLeaf ? mesh.NbTris() - 1 : 2 * mesh.NbTris() - 1);
                const std::vector<FlatNode> flat = Flatten(model.GetTree());
                // Quantized boxes are checked against the triangles with the
                // tolerance of the float boxes they were made from, and
                // exactly against those boxes below.
                CheckOptimizedTree(flat, mesh, tol, QuantizationSlack(model.GetTree()));
            }
        }
    }
}

// The dequantized box of each node contains the exact float box of the
// same node (same conversion order): no tolerance.
void CheckQuantizedIsConservative(const TestMesh& mesh, bool noLeaf) {
    QUIREXCREATE c = Create(mesh, {noLeaf, true});
    // Keeping the build tree lets the float tree below be made from the same source, so that node
    // i means the same node in both.
    c.mKeepOriginal = true;
    Model model;
    ASSERT_TRUE(model.Build(c));
    ASSERT_NE(model.GetSourceTree(), nullptr);
    std::vector<FlatNode> exact;
    if (noLeaf) {
        AABBNoLeafTree t;
        ASSERT_TRUE(t.Build(model.GetSourceTree()));
        exact = Flatten(&t);
    } else {
        AABBCollisionTree t;
        ASSERT_TRUE(t.Build(model.GetSourceTree()));
        exact = Flatten(&t);
    }
    const std::vector<FlatNode> quant = Flatten(model.GetTree());
    ASSERT_EQ(quant.size(), exact.size());
    for (size_t i = 0; i < quant.size(); i++) {
        for (udword k = 0; k < 3; k++) {
            // The exact faces are computed from centre and extents in float, in the same way as
            // the quantized ones they are compared with.
            const float max = exact[i].center[k] + exact[i].extents[k], min = exact[i].center[k] - exact[i].extents[k];
            ASSERT_GE(quant[i].center[k] + quant[i].extents[k], max) << "node " << i << " axis " << k;
            ASSERT_LE(quant[i].center[k] - quant[i].extents[k], min) << "node " << i << " axis " << k;
        }
        // The links must agree as well; otherwise comparing the boxes index by index would mean
        // nothing.
        ASSERT_EQ(quant[i].kids.size(), exact[i].kids.size());
        for (size_t j = 0; j < quant[i].kids.size(); j++) {
            EXPECT_EQ(quant[i].kids[j].leaf, exact[i].kids[j].leaf);
            EXPECT_EQ(quant[i].kids[j].id, exact[i].kids[j].id);
        }
    }
}

TEST(QuirexOptimizedTree, QuantizedBoxesContainTheExactBoxes) {
    struct Case {
        const char* what;
        MeshData mesh;
    };
    const Case cases[] = {
        {"soup", Soup(200, 5)},
        {"grid", Grid(9)},
        // Far from the origin relative to its size: the centres' rounding
        // exceeds what the extents' scale can absorb.
        {"offset", Soup(100, 6, Point(3.0e4f, -2.0e4f, 5.0e4f), 1.0f)},
        {"far offset", Soup(100, 6, Point(1.0e5f, -2.0e5f, 4.0e5f), 0.2f)},
        // Flat on an axis away from zero: all extents are 0 there, and the
        // common centre may not survive quantization exactly (it does not
        // for 0.1 and 1.1).
        {"flat z=5", Grid(6, 5.0f, 0.0f)},
        {"flat z=0.1", Grid(6, 0.1f, 0.0f)},
        {"flat z=-1.1", Grid(6, -1.1f, 0.0f)},
        {"flat z=0", Grid(6, 0.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMesh mesh(c.mesh.verts, c.mesh.tris);
        // Run for both layouts because they store different sets of nodes, so the largest centres
        // and extents that set the scale can differ.
        CheckQuantizedIsConservative(mesh, false);
        CheckQuantizedIsConservative(mesh, true);
    }

    // A flat mesh in z = 0: every centre is 0 there, so is the coefficient.
    const MeshData flat = Grid(4, 0.0f, 0.0f);
    TestMesh mesh(flat.verts, flat.tris);
    Model model;
    ASSERT_TRUE(model.Build(Create(mesh, {true, true})));
    auto t = dynamic_cast<const AABBQuantizedNoLeafTree*>(model.GetTree());
    ASSERT_NE(t, nullptr);
    // With nothing but zeros on the axis, the coefficient must come out as 0 and not as the
    // infinity or NaN a careless division could give.
    EXPECT_EQ(t->GetCenterCoeff().z, 0.0f);
    EXPECT_EQ(t->GetExtentsCoeff().z, 0.0f);
    EXPECT_GT(t->GetCenterCoeff().x, 0.0f);
    // Without rounding trouble the coefficients are max / 32767.
    float cmax = 0, emax = 0;
    // A float model of the same mesh supplies the unquantized boxes from which the expected maxima
    // are taken.
    Model exactModel;
    ASSERT_TRUE(exactModel.Build(Create(mesh, {true, false})));
    auto e = dynamic_cast<const AABBNoLeafTree*>(exactModel.GetTree());
    ASSERT_NE(e, nullptr);
    for (udword i = 0; i < e->GetNbNodes(); i++) {
        // Centres can be negative in general, so the magnitude counts.
        cmax = std::max(cmax, std::fabs(e->GetNodes()[i].mAABB.mCenter.x));
        emax = std::max(emax, std::fabs(e->GetNodes()[i].mAABB.mExtents.x));
    }
    // Written as a reciprocal of a quotient, with two roundings; the float comparison allows a few
    // units in the last place. A maximum of 2 would give a step of about 0.000061.
    EXPECT_FLOAT_EQ(t->GetCenterCoeff().x, 1.0f / (32767.0f / cmax));
    EXPECT_FLOAT_EQ(t->GetExtentsCoeff().x, 1.0f / (32767.0f / emax));
}

TEST(QuirexOptimizedTree, TwoTriangleLayouts) {
    const MeshData md = Soup(2, 14);
    TestMesh mesh(md.verts, md.tris);
    Model noLeaf, plain;
    ASSERT_TRUE(noLeaf.Build(Create(mesh, {true, false})));
    ASSERT_TRUE(plain.Build(Create(mesh, {false, false})));
    auto nl = dynamic_cast<const AABBNoLeafTree*>(noLeaf.GetTree());
    auto cl = dynamic_cast<const AABBCollisionTree*>(plain.GetTree());
    ASSERT_TRUE(nl && cl);
    // A single node is enough: both triangles are stored in it, and no child pointer is used.
    ASSERT_EQ(nl->GetNbNodes(), 1u);
    EXPECT_TRUE(nl->GetNodes()[0].HasPosLeaf());
    EXPECT_TRUE(nl->GetNodes()[0].HasNegLeaf());
    // Which triangle goes to which side depends on the random positions, so the pair is compared
    // without regard to order.
    EXPECT_EQ(std::min(nl->GetNodes()[0].GetPosPrimitive(), nl->GetNodes()[0].GetNegPrimitive()), 0u);
    EXPECT_EQ(std::max(nl->GetNodes()[0].GetPosPrimitive(), nl->GetNodes()[0].GetNegPrimitive()), 1u);
    // Root first, then the positive child at index 1 and the negative one at index 2.
    ASSERT_EQ(cl->GetNbNodes(), 3u);
    EXPECT_FALSE(cl->GetNodes()[0].IsLeaf());
    EXPECT_EQ(cl->GetNodes()[0].GetPos(), &cl->GetNodes()[1]);
    EXPECT_EQ(cl->GetNodes()[0].GetNeg(), &cl->GetNodes()[2]);
    EXPECT_TRUE(cl->GetNodes()[1].IsLeaf() && cl->GetNodes()[2].IsLeaf());
    // The positive child of both layouts is the same triangle.
    EXPECT_EQ(cl->GetNodes()[1].GetPrimitive(), nl->GetNodes()[0].GetPosPrimitive());
    // The size covers the nodes alone, here exactly one.
    EXPECT_EQ(nl->GetUsedBytes(), udword(sizeof(AABBNoLeafNode)));
}

TEST(QuirexOptimizedTree, WalkOrderAndPruning) {
    const MeshData md = Soup(30, 15);
    TestMesh mesh(md.verts, md.tris);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(::testing::Message() << "noLeaf " << f.noLeaf << " quantized " << f.quantized);
        Model model;
        ASSERT_TRUE(model.Build(Create(mesh, f)));
        struct Log {
            std::vector<const void*> visited;
            bool pruneRoot;
        } log{{}, false};
        // The node arrives as an untyped pointer because its class depends on the format.
        // Returning false keeps the walk from descending below it.
        auto cb = [](const void* node, void* user) {
            Log* l = static_cast<Log*>(user);
            l->visited.push_back(node);
            return !l->pruneRoot;
        };
        ASSERT_TRUE(model.GetTree()->Walk(cb, &log));
        // Every node once (the no-leaf formats have no leaf nodes to visit),
        // in depth-first order: the flattened tree's pre-order.
        const std::vector<FlatNode> flat = Flatten(model.GetTree());
        std::vector<udword> preorder;
        // Recomputes the expected order from the flattened links: a node, then its positive and
        // its negative subtree, skipping triangles stored in the parent.
        std::function<void(udword)> pre = [&](udword i) {
            preorder.push_back(i);
            for (const FlatNode::Kid& k : flat[i].kids)
                if (!k.leaf) pre(k.id);
        };
        pre(0);
        ASSERT_EQ(log.visited.size(), preorder.size());
        EXPECT_EQ(log.visited.size(), model.GetNbNodes());
        // The root is visited first and is element 0 of the node array, so its address serves as
        // the start.
        const char* base = static_cast<const char*>(log.visited[0]);
        // The node size follows from total bytes and node count, which avoids a cast per format.
        // Node i must then lie i times this many bytes from the start.
        const size_t stride = model.GetTree()->GetUsedBytes() / model.GetNbNodes();
        for (size_t i = 0; i < preorder.size(); i++)
            EXPECT_EQ(size_t(static_cast<const char*>(log.visited[i]) - base), preorder[i] * stride);

        // A refusal at the root must end the walk after one visit, yet the walk itself still
        // counts as successful.
        log = Log{{}, true};
        ASSERT_TRUE(model.GetTree()->Walk(cb, &log));
        EXPECT_EQ(log.visited.size(), 1u);
        EXPECT_FALSE(model.GetTree()->Walk(nullptr, nullptr));
    }
}

// ---------------------------------------------------------------------------
// Models

TEST(QuirexModel, FormatSwitchesPickTheTreeClass) {
    const MeshData md = Soup(25, 16);
    TestMesh mesh(md.verts, md.tris);
    for (const Format& f : kFormats) {
        Model model;
        ASSERT_TRUE(model.Build(Create(mesh, f)));
        const AABBOptimizedTree* t = model.GetTree();
        // Stays false unless the one branch for this format finds its class, so a wrong class or a
        // null tree fails the check.
        bool classMatches = false;
        if (f.noLeaf && f.quantized) classMatches = dynamic_cast<const AABBQuantizedNoLeafTree*>(t) != nullptr;
        if (f.noLeaf && !f.quantized) classMatches = dynamic_cast<const AABBNoLeafTree*>(t) != nullptr;
        if (!f.noLeaf && f.quantized) classMatches = dynamic_cast<const AABBQuantizedTree*>(t) != nullptr;
        if (!f.noLeaf && !f.quantized) classMatches = dynamic_cast<const AABBCollisionTree*>(t) != nullptr;
        EXPECT_TRUE(classMatches) << f.noLeaf << f.quantized;
        // The code is the union of two independent bits, so the plain float format has code 0.
        EXPECT_EQ(model.GetModelCode(), (f.noLeaf ? udword(QRX_NO_LEAF) : 0u) | (f.quantized ? udword(QRX_QUANTIZED) : 0u));
        EXPECT_EQ(model.HasLeafNodes(), !f.noLeaf);
        EXPECT_EQ(model.IsQuantized(), f.quantized);
        EXPECT_FALSE(model.HasSingleNode());
        // The build tree is not kept unless asked for, which is why the model's size equals that
        // of the optimized tree alone.
        EXPECT_EQ(model.GetSourceTree(), nullptr);
        EXPECT_EQ(model.GetMeshInterface(), &mesh.Interface());
        EXPECT_EQ(model.GetUsedBytes(), t->GetUsedBytes());
    }

    // The default record: no-leaf, quantized, leaves of one, rules 34.
    const QUIREXCREATE defaults;
    EXPECT_EQ(defaults.mIMesh, nullptr);
    EXPECT_EQ(defaults.mSettings.mLimit, 1u);
    EXPECT_EQ(defaults.mSettings.mRules, udword(SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER));
    EXPECT_TRUE(defaults.mNoLeaf && defaults.mQuantized);
    EXPECT_FALSE(defaults.mKeepOriginal || defaults.mCanRemap);

    // Asking to keep the source makes the build tree available, and it must be complete because it
    // was converted.
    QUIREXCREATE keep = Create(mesh, {true, false});
    keep.mKeepOriginal = true;
    Model kept;
    ASSERT_TRUE(kept.Build(keep));
    ASSERT_NE(kept.GetSourceTree(), nullptr);
    EXPECT_TRUE(kept.GetSourceTree()->IsComplete());
}

TEST(QuirexModel, BuildFailuresAndTheOneTriangleModel) {
    const MeshData md = Soup(10, 17);
    TestMesh mesh(md.verts, md.tris);
    Model model;
    QUIREXCREATE c = Create(mesh, {true, false});
    // A plain model needs one triangle per leaf, so a limit of 2 is refused, unlike in the build
    // tree itself.
    c.mSettings.mLimit = 2;
    EXPECT_FALSE(model.Build(c));
    QUIREXCREATE none;
    EXPECT_FALSE(model.Build(none));
    // Passes a pointer that is not null but leads to an interface without data, so both the
    // pointer and its content have to be checked.
    MeshInterface invalid;
    none.mIMesh = &invalid;
    EXPECT_FALSE(model.Build(none));
    // No split rule: the build tree is incomplete and cannot be converted.
    EXPECT_FALSE(model.Build(Create(mesh, {true, false}, SPLIT_GEOM_CENTER)));

    const MeshData one = Soup(1, 18);
    TestMesh single(one.verts, one.tris);
    // The same model object is used after several failed builds; these must not prevent a later
    // success.
    ASSERT_TRUE(model.Build(Create(single, {true, false})));
    EXPECT_TRUE(model.HasSingleNode());
    // One triangle needs no tree, so the code holds this mark alone, even though the no-leaf
    // format was requested.
    EXPECT_EQ(model.GetModelCode(), udword(QRX_SINGLE_NODE));
    EXPECT_EQ(model.GetTree(), nullptr);
    EXPECT_EQ(model.GetSourceTree(), nullptr);
    EXPECT_EQ(model.GetNbNodes(), 0u);
    EXPECT_EQ(model.GetUsedBytes(), 0u);
    // There are no boxes to update, and the refit says so by returning false.
    EXPECT_FALSE(model.Refit());

    // Rebuilt over a larger mesh, the model no longer claims one triangle.
    ASSERT_TRUE(model.Build(Create(mesh, {true, false})));
    EXPECT_FALSE(model.HasSingleNode());
    ASSERT_NE(model.GetTree(), nullptr);
    CheckOptimizedTree(Flatten(model.GetTree()), mesh, 1e-5f);
    // ... and back: only the one-triangle mark.
    ASSERT_TRUE(model.Build(Create(single, {true, false})));
    // The format bits of the larger model built in between must not linger.
    EXPECT_EQ(model.GetModelCode(), udword(QRX_SINGLE_NODE));
}

TEST(QuirexModel, BuildsFromStridedArraysThroughTheMeshInterface) {
    // The engine's layout: double vertices padded to four (32 bytes) and
    // plain index triples; and a float layout with padding in both records.
    const MeshData md = Grid(8, 0.0f, 0.5f, Point(-4, -4, 1));
    // Strides of 32 and 12 for the doubles; the floats below have 16-byte vertices and 20-byte
    // triangles, so neither record is tightly packed.
    TestMesh doubles(md.verts, md.tris, 32, 12, true);
    TestMesh singles(md.verts, md.tris, 16, 20, false);
    for (TestMesh* mesh : {&doubles, &singles}) {
        QUIREXCREATE c = Create(*mesh, {true, false}, SPLIT_SPLATTER_POINTS | SPLIT_BEST_AXIS | SPLIT_GEOM_CENTER);
        Model model;
        ASSERT_TRUE(model.Build(c));
        CheckOptimizedTree(Flatten(model.GetTree()), *mesh, 1e-6f * mesh->Scale());
        // The root box is the box of all vertices as read in single precision.
        MinMax all = TriangleBox(*mesh, 0);
        for (udword t = 1; t < mesh->NbTris(); t++) all = Union(all, TriangleBox(*mesh, t));
        // Node 0 is the root in every format.
        const FlatNode root = Flatten(model.GetTree())[0];
        for (udword k = 0; k < 3; k++) {
            // Checks from both sides, so a root box that is too large fails just like one that is
            // too small.
            EXPECT_NEAR(root.center[k] - root.extents[k], all.min[k], 1e-6f);
            EXPECT_NEAR(root.center[k] + root.extents[k], all.max[k], 1e-6f);
        }
    }
}

TEST(QuirexModel, NoLeafRefitGivesTheExactUnionAfterVerticesMove) {
    const MeshData md = Grid(9);
    TestMesh mesh(md.verts, md.tris, 24, 12, false);
    Model model;
    ASSERT_TRUE(model.Build(Create(mesh, {true, false})));
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    // Doubling plus a random shift changes positions and proportions, so neither the old boxes nor
    // a scaled copy of them would be right.
    for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) * 2.0f + Point(d(gen), d(gen), 4 * d(gen)));
    ASSERT_TRUE(model.Refit());

    const std::vector<FlatNode> flat = Flatten(model.GetTree());
    const float tol = 1e-6f * mesh.Scale();
    CheckOptimizedTree(flat, mesh, tol);
    // Tight as well: each face of a node box is reached by a child.
    for (const FlatNode& node : flat) {
        MinMax u{};
        bool first = true;
        for (const FlatNode::Kid& k : node.kids) {
            // A triangle's box comes from the current vertices, a child node's from its refitted
            // box, so each level is compared with the one directly below it.
            const MinMax kb = k.leaf ? TriangleBox(mesh, k.id)
                                     : MinMax{flat[k.id].center - flat[k.id].extents, flat[k.id].center + flat[k.id].extents};
            u = first ? kb : Union(u, kb);
            first = false;
        }
        for (udword a = 0; a < 3; a++) {
            // Equality in both directions: a refit that merely enlarged the old boxes would pass
            // the containment check but fail here.
            EXPECT_NEAR(node.center[a] - node.extents[a], u.min[a], tol);
            EXPECT_NEAR(node.center[a] + node.extents[a], u.max[a], tol);
        }
    }

    // The other formats do not refit and leave their boxes as they were.
    for (const Format& f : {Format{false, false}, Format{false, true}, Format{true, true}}) {
        Model other;
        ASSERT_TRUE(other.Build(Create(mesh, f)));
        // Flatten copies the boxes, so this snapshot cannot change along with the tree.
        const std::vector<FlatNode> before = Flatten(other.GetTree());
        // The vertices really move before the refused refit; otherwise unchanged boxes would prove
        // nothing.
        for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) + Point(1, 0, 0));
        EXPECT_FALSE(other.Refit());
        const std::vector<FlatNode> after = Flatten(other.GetTree());
        for (size_t i = 0; i < before.size(); i++) {
            // Compared exactly, since a refused refit must not touch the stored values at all.
            EXPECT_EQ(before[i].center, after[i].center);
            EXPECT_EQ(before[i].extents, after[i].extents);
        }
    }
    AABBNoLeafTree detached;
    // A tree that was never built has nothing to refit, even with a valid mesh, and a built tree
    // refuses a null mesh.
    EXPECT_FALSE(detached.Refit(&mesh.Interface()));
    EXPECT_FALSE(model.GetTree()->Refit(nullptr));
}

// ---------------------------------------------------------------------------
// Hybrid models

// The triangles of each leaf of a hybrid model, through its index list or
// as consecutive numbers after a remap.
std::vector<std::vector<udword>> LeafContents(const HybridModel& model) {
    std::vector<std::vector<udword>> leaves(model.GetNbLeaves());
    for (udword i = 0; i < model.GetNbLeaves(); i++) {
        // A leaf record gives a start position and a count. Start 5 and count 3 mean positions 5,
        // 6 and 7.
        const LeafTriangles& lt = model.GetLeafTriangles()[i];
        for (udword j = 0; j < lt.GetNbTriangles(); j++) {
            const udword at = lt.GetTriangleIndex() + j;
            // With an index list the position is looked up in it. After a remap there is no list,
            // and the position is the triangle number itself.
            leaves[i].push_back(model.GetIndices() ? model.GetIndices()[at] : at);
        }
    }
    return leaves;
}

void CheckHybrid(const HybridModel& model, const TestMesh& mesh, float tol) {
    // The check has two levels: first that the leaves share out the triangles, then that the tree
    // shares out the leaves. The model must have a tree, so this does not suit a single-leaf
    // model.
    const std::vector<std::vector<udword>> leaves = LeafContents(model);
    std::vector<udword> seen(mesh.NbTris(), 0);
    std::vector<MinMax> leafBoxes(leaves.size());
    for (size_t i = 0; i < leaves.size(); i++) {
        ASSERT_GE(leaves[i].size(), 1u);
        ASSERT_LE(leaves[i].size(), 16u);
        for (size_t j = 0; j < leaves[i].size(); j++) {
            seen[leaves[i][j]]++;
            // The first triangle starts the box and the later ones widen it, so the default-made
            // box is not part of the union.
            leafBoxes[i] = j ? Union(leafBoxes[i], TriangleBox(mesh, leaves[i][j])) : TriangleBox(mesh, leaves[i][j]);
        }
    }
    for (udword t = 0; t < mesh.NbTris(); t++) ASSERT_EQ(seen[t], 1u) << "triangle " << t;

    // The tree's leaves are leaf numbers; their boxes must hold the leaf's
    // triangles.
    const std::vector<FlatNode> flat = Flatten(model.GetTree());
    std::vector<udword> leafSeen(leaves.size(), 0);
    for (const FlatNode& node : flat) {
        // Formats with leaf nodes are counted here, the no-leaf ones through the children below. A
        // flattened tree uses just one of the two, so no leaf is counted twice.
        if (node.isLeaf) {
            ASSERT_LT(node.leafPrim, leaves.size());
            leafSeen[node.leafPrim]++;
            ASSERT_TRUE(BoxContains(node.center, node.extents, leafBoxes[node.leafPrim], tol));
        }
        for (const FlatNode::Kid& k : node.kids) {
            if (!k.leaf) continue;
            ASSERT_LT(k.id, leaves.size());
            leafSeen[k.id]++;
            ASSERT_TRUE(BoxContains(node.center, node.extents, leafBoxes[k.id], tol));
        }
    }
    for (size_t i = 0; i < leaves.size(); i++) ASSERT_EQ(leafSeen[i], 1u) << "leaf " << i;
}

TEST(QuirexHybridModel, LeavesOfUpToSixteenTrianglesCoverTheMesh) {
    struct Case {
        const char* what;
        MeshData mesh;
    };
    // Forty duplicates are 20 copies of each of two shapes. That is more than a leaf may hold, so
    // a group has to be divided although no axis separates its members.
    const Case cases[] = {{"soup", Soup(300, 19)}, {"grid", Grid(10)}, {"duplicates", Duplicates(40)}};
    for (const Case& c : cases) {
        for (const Format& f : kFormats) {
            SCOPED_TRACE(::testing::Message() << c.what << " noLeaf " << f.noLeaf << " quantized " << f.quantized);
            TestMesh mesh(c.mesh.verts, c.mesh.tris);
            HybridModel model;
            ASSERT_TRUE(model.Build(Create(mesh, f)));
            ASSERT_NE(model.GetIndices(), nullptr);
            CheckHybrid(model, mesh, 1e-6f * mesh.Scale());
            // Beyond the tree, the model counts 4 bytes per triangle for the index list and 4 per
            // leaf record: 1200 bytes of indices for the 300 triangles of the soup.
            EXPECT_EQ(model.GetUsedBytes(), model.GetTree()->GetUsedBytes() + 4 * mesh.NbTris() + 4 * model.GetNbLeaves());
        }
    }

    // Few triangles: a single leaf, no tree.
    const MeshData few = Soup(10, 20);
    // Ten triangles fit into one leaf of at most sixteen, so there is nothing for a tree to
    // separate.
    TestMesh small(few.verts, few.tris);
    HybridModel single;
    ASSERT_TRUE(single.Build(Create(small, {true, false})));
    EXPECT_TRUE(single.HasSingleNode());
    EXPECT_EQ(single.GetTree(), nullptr);
    EXPECT_FALSE(single.Refit());
}

TEST(QuirexHybridModel, RemapAndRefit) {
    const MeshData md = Soup(200, 22);
    TestMesh mesh(md.verts, md.tris, 12, 12);
    QUIREXCREATE c = Create(mesh, {true, false});
    // Allows the build to reorder the caller's triangle array. Only the mesh's copy changes; md
    // keeps the original order for the comparison.
    c.mCanRemap = true;
    HybridModel model;
    ASSERT_TRUE(model.Build(c));
    // The caller's triangles now lie in leaf order: no index list, and the
    // records are a permutation of the originals.
    EXPECT_EQ(model.GetIndices(), nullptr);
    std::vector<std::vector<dTriIndex>> before, after;
    for (udword t = 0; t < mesh.NbTris(); t++) {
        // The vertex order inside each triangle is kept in these lists, so a record that was
        // rotated or mixed with another would not find its match.
        before.push_back({md.tris[t].mVRef[0], md.tris[t].mVRef[1], md.tris[t].mVRef[2]});
        after.push_back({mesh.Refs(t)[0], mesh.Refs(t)[1], mesh.Refs(t)[2]});
    }
    // Has to come before sorting: it shows that records really moved, while the sorted lists show
    // that none was lost or altered.
    EXPECT_NE(before, after);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    // Runs without an index list now, so LeafContents takes positions as triangle numbers.
    CheckHybrid(model, mesh, 1e-5f);

    std::mt19937 gen(4);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) + Point(d(gen), d(gen), d(gen)));
    ASSERT_TRUE(model.Refit());
    // The refit works on the reordered array, so this covers the leaf numbering and the new boxes
    // together.
    CheckHybrid(model, mesh, 1e-5f);

    // A plain-leaf hybrid refits too; a quantized one does not.
    HybridModel plain, quantized;
    // Neither build asks for a remap, so both keep an index list and leave the triangle order of
    // the mesh as it is.
    ASSERT_TRUE(plain.Build(Create(mesh, {false, false})));
    ASSERT_TRUE(quantized.Build(Create(mesh, {true, true})));
    for (udword v = 0; v < mesh.NbVerts(); v++) mesh.SetVertex(v, mesh.Vertex(v) * 0.5f);
    ASSERT_TRUE(plain.Refit());
    // Checked after the vertices were halved, so the boxes must have followed the move into the
    // leaf nodes as well.
    CheckHybrid(plain, mesh, 1e-5f);
    EXPECT_FALSE(quantized.Refit());
}

} // namespace
