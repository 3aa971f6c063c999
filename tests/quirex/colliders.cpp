// The tree library's colliders against brute force: for random meshes built
// into every tree format and random query volumes, each collider's answer is
// compared with an independent double-precision test of every triangle (or
// every pair of triangles). Cases closer to touching than a small tolerance
// are left out of the comparison, since single precision may decide them
// either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "QuirexColliders.h"

using namespace Quirex;

namespace {

// ---------------------------------------------------------------------------
// Double-precision geometry for the oracles

struct D3 {
    double x, y, z;
    // Any index other than 0 and 1 reads z, so callers keep i within 0 to 2. Loops over box axes
    // use this to pair half-size e[i] with axis[i].
    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm2(D3 a) { return dot(a, a); }
// Brace initialisation permits no narrowing, so the oracles work on exactly the coordinates the
// colliders were given.
D3 toD(const Point& p) { return {p.x, p.y, p.z}; }

// p * m for a rigid row-vector transform, in double.
D3 xform(D3 p, const Matrix4x4& m) {
    // The translation sits in row 3 and the fourth column is not read, so the result holds for
    // affine matrices only. The matrices used here are rotations plus a translation, so lengths
    // and radii carry over unchanged.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}
D3 rotate(D3 p, const Matrix4x4& m) {
    // The same product without row 3. Directions such as box axes go through this one, because
    // adding the translation would turn a unit axis into a position.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0], p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]};
}

struct DTri {
    D3 v[3];
};

// Squared distance from p to the nearest point of the segment, found by clamping the projection
// onto its line. With a = (0,0,0), b = (2,0,0) and p = (3,1,0), t is 6 / 4 = 1.5, clamped to 1, so
// the nearest point is b and the result is 1 + 1 = 2.
double pointSegDist2(D3 p, D3 a, D3 b) {
    const D3 ab = b - a;
    const double l = norm2(ab);
    // A segment of zero length has no direction to project on. Taking t = 0 makes it the point a,
    // which the capsules with coinciding ends depend on.
    double t = l > 0 ? dot(p - a, ab) / l : 0;
    t = std::clamp(t, 0.0, 1.0);
    return norm2(p - (a + ab * t));
}

// Projection onto the plane when it falls inside, else the nearest edge.
double pointTriDist2(D3 p, const DTri& t) {
    // The normal is left unnormalised, and its squared length doubles as the test for a triangle
    // without area. Such a triangle has no plane to project onto and is handled by its edges
    // alone.
    const D3 n = cross(t.v[1] - t.v[0], t.v[2] - t.v[0]);
    const double nn = norm2(n);
    if (nn > 0) {
        // Dividing once by the squared length makes up for n appearing twice. With n = (0,0,4) and
        // p three units above the plane, the factor is 12 / 16 = 0.75, and 0.75 * n is the offset
        // (0,0,3) that is taken off p.
        const D3 q = p - n * (dot(p - t.v[0], n) / nn);
        bool inside = true;
        // The projected point is inside when it lies on the inner side of all three edges.
        // Comparing with n, which has the same winding as the edges, makes the test independent of
        // the vertex order. A point exactly on an edge gives 0 and counts as inside.
        for (int i = 0; i < 3; i++)
            if (dot(cross(t.v[(i + 1) % 3] - t.v[i], q - t.v[i]), n) < 0) inside = false;
        if (inside) return norm2(p - q);
    }
    // Once the projection falls outside, the nearest point of the triangle lies on its border, so
    // the smallest of the three edge distances is the answer.
    return std::min({pointSegDist2(p, t.v[0], t.v[1]), pointSegDist2(p, t.v[1], t.v[2]),
                     pointSegDist2(p, t.v[2], t.v[0])});
}

// The distance from a point moving along a segment to a convex set is a
// convex function of the segment parameter: ternary search finds its
// minimum.
double segTriDist(D3 a, D3 b, const DTri& t) {
    // The bracket [lo, hi] keeps a minimiser inside it throughout. On equal values the left third
    // is dropped, which is harmless for a convex function because a minimum then lies between m1
    // and m2.
    double lo = 0, hi = 1;
    auto f = [&](double s) { return std::sqrt(pointTriDist2(a + (b - a) * s, t)); };
    // Each round keeps two thirds of the bracket, so 80 rounds shrink it to (2/3)^80, about 8e-15
    // of the segment. That is far finer than the tolerance of the verdicts.
    for (int i = 0; i < 80; i++) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1) < f(m2))
            hi = m2;
        else
            lo = m1;
    }
    // The search only approaches the ends of the segment, so both are evaluated as well. For a
    // capsule whose ends coincide, f is constant and this is simply the distance from the point.
    return std::min({f(lo), f(0), f(1)});
}

// Sutherland-Hodgman clipping of a convex polygon by half-spaces
// n.p <= d: an empty result means no common point.
bool clipNonEmpty(std::vector<D3> poly, const std::vector<std::pair<D3, double>>& planes) {
    // Each plane cuts what the previous ones left, so the polygon ends up as the part common to
    // all half-spaces. It is taken by value because it is rewritten in place. With no planes at
    // all the answer is true.
    for (const auto& pl : planes) {
        std::vector<D3> out;
        for (size_t i = 0; i < poly.size(); i++) {
            const D3 a = poly[i], b = poly[(i + 1) % poly.size()];
            // Signed values of the edge's two ends: negative or zero is on the kept side. The
            // normals need not be unit length here, since only the signs and the ratio of the
            // values matter.
            const double da = dot(pl.first, a) - pl.second, db = dot(pl.first, b) - pl.second;
            // A vertex exactly on the plane is kept, so mere touching counts as a common point.
            if (da <= 0) out.push_back(a);
            // A new vertex is made only when the ends lie strictly on opposite sides, which also
            // keeps the divisor away from zero. With da = -1 and db = 3 the factor is -1 / -4 =
            // 0.25, a quarter of the way from a to b.
            if ((da < 0 && db > 0) || (da > 0 && db < 0)) out.push_back(a + (b - a) * (da / (da - db)));
        }
        poly.swap(out);
        // Leaving here also keeps an empty polygon out of the next round. A polygon reduced to one
        // or two points still works, because the index of the next vertex wraps by the current
        // size.
        if (poly.empty()) return false;
    }
    return true;
}

// A box in world space: centre, axes (unit rows) and half-sizes.
struct DBox {
    // The three parts describe the points c + s0 * axis[0] + s1 * axis[1] + s2 * axis[2] with |si|
    // <= e[i]. The axes must stay unit length, or the half-sizes would no longer be world
    // distances.
    D3 c;
    D3 axis[3];
    D3 e;
};

// Writes the box as six half-spaces and clips the triangle against them. A positive grow moves
// each face outwards by that distance and a negative one moves it inwards, which is how boxVerdict
// brackets the true box.
bool triTouchesBox(const DTri& t, const DBox& b, double grow) {
    std::vector<std::pair<D3, double>> planes;
    for (int i = 0; i < 3; i++) {
        // The two opposite faces along one axis. With the centre at 5 along the axis, a half-size
        // of 2 and no growth, the first says p <= 7 and the second -p <= -3, which is p >= 3.
        planes.push_back({b.axis[i], dot(b.axis[i], b.c) + b.e[i] + grow});
        planes.push_back({b.axis[i] * -1.0, -dot(b.axis[i], b.c) + b.e[i] + grow});
    }
    return clipNonEmpty({t.v[0], t.v[1], t.v[2]}, planes);
}

// Verdict of an oracle: touching, separated, or too close to call.
enum Verdict { kTouch, kApart, kUnsure };

// Half-width of the undecided band, in world units for the volume and triangle-pair oracles.
// Raising it leaves more cases out of the comparison, and lowering it asks the colliders for more
// than single precision may deliver.
const double kTol = 1e-3;

// The margin is positive for an overlap and negative for a gap. A sphere of radius 2 with a
// triangle at distance 1.9 has margin 0.1 and touches. At distance 2.0005 the margin is -0.0005,
// inside the band, so the case is undecided.
Verdict byMargin(double margin) { return margin > kTol ? kTouch : (margin < -kTol ? kApart : kUnsure); }

// ---------------------------------------------------------------------------
// Meshes, models and transforms

struct Rng {
    // All draws come from this one engine, so the order of the calls decides every value. An extra
    // draw in the middle of a test changes all cases after it. The engine's sequence is fixed by
    // the C++ standard, but the way the distributions use it is not, so the cases may differ
    // between standard libraries.
    std::mt19937 gen;
    explicit Rng(unsigned seed) : gen(seed) {}
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }
    // The distribution includes both of its bounds, hence n - 1: pick(3) gives 0, 1 or 2. n must
    // be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
    Point point(double a, double b) { return Point(float(uni(a, b)), float(uni(a, b)), float(uni(a, b))); }
    // Draws points in a cube and rejects those outside the unit ball, so the cube's corners do not
    // favour the diagonal directions. Very short vectors are rejected too, because scaling them up
    // to unit length would magnify their rounding error.
    Point unit() {
        for (;;) {
            Point p = point(-1, 1);
            const float l = p.Magnitude();
            if (l > 0.2f && l < 1.0f) return p * (1.0f / l);
        }
    }
    // A rotation from a random unit quaternion, as rows (row-vector form).
    Matrix3x3 rotation() {
        double q[4];
        double l;
        // The same rejection as for unit vectors, in four dimensions: after division by the
        // length, the accepted points are spread evenly over the unit quaternions.
        do {
            for (double& c : q) c = uni(-1, 1);
            l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        } while (l < 0.2 || l > 1);
        const double w = q[0] / l, x = q[1] / l, y = q[2] / l, z = q[3] / l;
        // Column form R, then its transpose for row vectors.
        const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                                {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        // For a quarter turn about z, w and z are both 0.7071, so r[1][0] is 2 * 0.5 = 1 and lands
        // in m[0][1]. The row vector (1,0,0) times m is then (0,1,0), the same turn the column
        // form describes.
        Matrix3x3 m;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) m.m[i][j] = float(r[j][i]);
        return m;
    }
    // A rotation followed by a shift of up to reach along each axis. There is no scaling, so a
    // radius or a half-size given in local space is also valid in world space.
    Matrix4x4 rigid(double reach) { return Matrix4x4(rotation(), point(-reach, reach)); }
};

struct Mesh {
    // The oracles read these two arrays directly, while the library reaches the same data through
    // mi, so both sides judge one and the same mesh.
    std::vector<Point> verts;
    std::vector<IndexedTriangle> tris;
    MeshInterface mi;

    // Hands the arrays' raw pointers and counts to the library's interface. It has to come after
    // the last push_back, since a growing vector moves its storage and would leave mi with stale
    // pointers.
    void bind() {
        mi.SetNbTriangles(udword(tris.size()));
        mi.SetNbVertices(udword(verts.size()));
        mi.SetPointers(tris.data(), verts.data());
    }
    udword size() const { return udword(tris.size()); }
    // The triangle at position i of the current array, in model space, or in world space when a
    // matrix is given. The index has the same meaning as the ids in the colliders' lists, so
    // truth[i] and a reported i can be compared directly.
    DTri tri(udword i, const Matrix4x4* world = nullptr) const {
        DTri t;
        for (int j = 0; j < 3; j++) {
            t.v[j] = toD(verts[tris[i].mVRef[j]]);
            if (world) t.v[j] = xform(t.v[j], *world);
        }
        return t;
    }
};

// Random, well-shaped triangles scattered through a cube of half-size 8.
std::unique_ptr<Mesh> soup(unsigned seed, int n) {
    // The loop runs until n triangles are accepted, so rejected draws cost time but not count.
    // Vertices lie within 1.5 of a centre in the cube, so no coordinate goes beyond 9.5 in size.
    // The containment tests choose their volumes by that bound.
    Rng r(seed);
    auto m = std::make_unique<Mesh>();
    while (int(m->tris.size()) < n) {
        const Point c = r.point(-8, 8);
        Point v[3];
        for (Point& p : v) p = c + r.point(-1.5, 1.5);
        // The length of this cross product is twice the triangle's area, so anything below an area
        // of 0.15 is dropped. Slivers would make the normals in the oracles unreliable.
        const Point nrm = (v[1] - v[0]) ^ (v[2] - v[0]);
        if (nrm.Magnitude() < 0.3f) continue;
        // Taken before the three vertices are added, so it is the index of the first of them.
        // Triangles share no vertices in this mesh.
        const dTriIndex b = dTriIndex(m->verts.size());
        for (const Point& p : v) m->verts.push_back(p);
        m->tris.push_back(IndexedTriangle(b, b + 1, b + 2));
    }
    m->bind();
    return m;
}

// A gently bumpy height field over [-2, 2]^2: a surface whose triangles
// meet only where they share vertices.
std::unique_ptr<Mesh> grid(int n) {
    // Makes (n + 1)^2 vertices and 2 * n^2 triangles: grid(6) has 49 and 72. Neighbouring
    // triangles share vertex indices, not just positions, and the test of identical surfaces
    // relies on that.
    auto m = std::make_unique<Mesh>();
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) {
            const float x = -2.0f + 4.0f * float(i) / float(n), y = -2.0f + 4.0f * float(j) / float(n);
            m->verts.push_back(Point(x, y, 0.3f * std::sin(1.3f * x) * std::cos(0.9f * y)));
        }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            // The corners of one cell, row by row. With n = 6, j = 1 and i = 2 these are a = 9, b
            // = 10, c = 16 and d = 17. Both triangles use the diagonal from a to d and have the
            // same winding.
            const dTriIndex a = dTriIndex(j * (n + 1) + i), b = a + 1, c = a + dTriIndex(n + 1), d = c + 1;
            m->tris.push_back(IndexedTriangle(a, b, d));
            m->tris.push_back(IndexedTriangle(a, d, c));
        }
    m->bind();
    return m;
}

struct Format {
    // The two switches that make up a tree's node format. Models can only be collided with each
    // other when both agree, apart from models that have no tree.
    bool noLeaf, quantized;
    const char* name;
};
// Some tests pick entries by position: 0 as the usual format, 1 as one that differs in
// quantization and 2 as one that differs in leaves. Reordering the table changes what those tests
// check.
const Format kFormats[] = {
    {true, false, "no-leaf"}, {true, true, "quantized no-leaf"}, {false, false, "plain"}, {false, true, "quantized"}};

// A failed build is recorded but the model is still returned, because the fatal ASSERT macros
// cannot be used in a function that returns a value. The tests declare the mesh before the model,
// so the mesh outlives it.
std::unique_ptr<Model> build(const MeshInterface& mi, const Format& f, bool keepSource = false) {
    QUIREXCREATE c;
    c.mIMesh = &mi;
    c.mNoLeaf = f.noLeaf;
    c.mQuantized = f.quantized;
    c.mKeepOriginal = keepSource;
    auto model = std::make_unique<Model>();
    EXPECT_TRUE(model->Build(c));
    return model;
}

// A build tree with up to `limit` triangles per leaf.
bool buildTree(const Mesh& m, udword limit, AABBTree& tree) {
    // The builder is only needed during this call, and the outcome of the build is returned to the
    // caller to assert on. The primitive count must match the mesh, since it tells the build how
    // many triangles there are to split.
    AABBTreeOfTrianglesBuilder builder;
    builder.mIMesh = &m.mi;
    builder.mSettings = BuildSettings(limit, SPLIT_SPLATTER_POINTS | SPLIT_GEOM_CENTER);
    builder.mNbPrimitives = m.size();
    return tree.Build(&builder);
}

// A copy, so that a later query into the same cache cannot change a list that is still being
// compared. An empty container gives an empty vector without its entries being read.
std::vector<udword> listOf(const Container& c) {
    std::vector<udword> out(c.GetNbEntries());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = c.GetEntries()[i];
    return out;
}

// The reported triangles against the verdicts. Exact colliders must agree
// wherever the oracle is sure; a conservative answer must contain every
// sure contact. Either way a triangle appears at most once.
void compare(const std::vector<udword>& reported, const std::vector<Verdict>& truth, bool exact, bool contact) {
    // The set gives quick lookups, and its size exposes duplicates: if a triangle was listed twice
    // the set is smaller than the list.
    std::set<udword> got(reported.begin(), reported.end());
    EXPECT_EQ(got.size(), reported.size()) << "a triangle was reported twice";
    bool any = false;
    // Triangles with an undecided verdict pass through without any check, whether reported or not.
    // Extra triangles are looked for only when the answer is meant to be exact.
    for (udword i = 0; i < truth.size(); i++) {
        if (truth[i] == kTouch) {
            EXPECT_TRUE(got.count(i)) << "missed triangle " << i;
        }
        if (exact && truth[i] == kApart) {
            EXPECT_FALSE(got.count(i)) << "extra triangle " << i;
        }
        any |= truth[i] == kTouch;
    }
    // The loop above looks only at valid indices, so an index past the end of the mesh would go
    // unnoticed without this check.
    for (udword i : reported) EXPECT_LT(i, truth.size());
    if (any) {
        EXPECT_TRUE(contact);
    }
    // The contact flag and the list have to tell the same story in both directions, also when the
    // only reported triangles are undecided ones.
    EXPECT_EQ(contact, !reported.empty());
}

// Every model placement a comparison runs with: none, then two random ones.
std::vector<Matrix4x4> placements(Rng& r) {
    // Callers index the result by k % 3, so a third of the queries run with the identity matrix
    // passed explicitly, and the rest with the mesh moved and turned.
    std::vector<Matrix4x4> w(3);
    w[0].Identity();
    w[1] = r.rigid(3);
    w[2] = r.rigid(3);
    return w;
}

// ---------------------------------------------------------------------------
// Volume oracles, in world space

struct SphereCase {
    // Given in its own local space. The collider receives it together with the matrix, while the
    // oracle moves the centre itself.
    Sphere s;
    Matrix4x4 world; // of the sphere
};

Verdict sphereVerdict(const Mesh& m, udword i, const Matrix4x4& wm, const SphereCase& q) {
    // Only the centre has to be moved, since a rigid transform leaves the radius alone.
    const D3 c = xform(toD(q.s.mCenter), q.world);
    // The margin is how far the sphere reaches past the nearest point of the triangle: radius 3 at
    // distance 2.5 gives 0.5, a sure touch.
    return byMargin(q.s.mRadius - std::sqrt(pointTriDist2(c, m.tri(i, &wm))));
}

// The rows of the rotation are the box's axes. A null matrix means the box is already in world
// space.
DBox worldBox(const OBB& b, const Matrix4x4* world) {
    DBox d;
    d.c = toD(b.mCenter);
    for (int i = 0; i < 3; i++) d.axis[i] = toD(b.mRot.GetRow(udword(i)));
    if (world) {
        // The centre is a position and takes the translation, while the axes are directions and
        // are only turned.
        d.c = xform(d.c, *world);
        for (D3& a : d.axis) a = rotate(a, *world);
    }
    d.e = toD(b.mExtents);
    return d;
}

// The triangle's centroid and the largest distance from it to a vertex:
// a cheap bound that settles far-away pairs before the exact oracles.
void reach(const DTri& t, D3& c, double& r) {
    // Every point of the triangle lies within r of c, because the farthest point of a triangle
    // from any given point is one of its vertices.
    c = (t.v[0] + t.v[1] + t.v[2]) * (1.0 / 3);
    r = std::sqrt(std::max({norm2(t.v[0] - c), norm2(t.v[1] - c), norm2(t.v[2] - c)}));
}

Verdict capsuleVerdict(D3 a, D3 b, double radius, const DTri& t) {
    D3 c;
    double r;
    reach(t, c, r);
    // No point of the triangle is nearer to the axis than this difference. With the centroid 10
    // away, a reach of 1.5 and a radius of 2, 8.5 exceeds 3 and the search is skipped. The spare 1
    // is far above the tolerance, so the shortcut cannot turn an undecided case into a sure one.
    if (std::sqrt(pointSegDist2(c, a, b)) - r > radius + 1) return kApart;
    return byMargin(radius - segTriDist(a, b, t));
}

Verdict boxVerdict(const DTri& t, const DBox& b) {
    D3 c;
    double r;
    reach(t, c, r);
    // The length of the half-size vector is the radius of the sphere around the box. A triangle
    // that stays more than 1 outside that sphere cannot meet the box, not even the slightly grown
    // one below.
    if (std::sqrt(norm2(c - b.c)) - r > std::sqrt(norm2(b.e)) + 1) return kApart;
    // The true box lies between a slightly smaller and a slightly larger one. Entering the smaller
    // one is a sure touch, missing the larger one is a sure separation, and anything in between is
    // undecided.
    const bool inner = triTouchesBox(t, b, -kTol), outer = triTouchesBox(t, b, kTol);
    return inner ? kTouch : (outer ? kUnsure : kApart);
}

SphereCase randomSphere(Rng& r) {
    SphereCase q;
    q.s.mCenter = r.point(-9, 9);
    // One case in four is a tiny sphere, one in four a large one that swallows whole branches of
    // the tree, and half are of medium size.
    const int kind = r.pick(4);
    q.s.mRadius = float(kind == 0 ? r.uni(0.05, 0.5) : (kind == 3 ? r.uni(4, 10) : r.uni(0.5, 3)));
    q.world = r.rigid(2);
    return q;
}

OBB randomOBB(Rng& r) {
    OBB b;
    b.mCenter = r.point(-9, 9);
    // Half-sizes are drawn separately for each axis, so flat and long boxes occur. One box in
    // three may reach 6 along an axis. The lower limit of 0.1 keeps the box from vanishing when
    // the oracle shrinks it.
    b.mExtents = r.point(0.1, r.pick(3) == 0 ? 6 : 2.5);
    b.mRot = r.rotation();
    return b;
}

LSS randomLSS(Rng& r) {
    LSS l;
    l.mP0 = r.point(-9, 9);
    // The second end is relative to the first, which limits the length to 5 * sqrt(3), about 8.7,
    // wherever the capsule starts.
    l.mP1 = l.mP0 + r.point(-5, 5);
    l.mRadius = float(r.uni(0.05, 2));
    return l;
}

// ---------------------------------------------------------------------------
// Volume colliders against brute force

TEST(QuirexVolumeColliders, SphereReportsExactlyTheTouchedTriangles) {
    auto mesh = soup(11, 400);
    // The mesh and the queries have separate seeds. This generator runs on through all formats, so
    // each format sees other spheres than the one before.
    Rng r(101);
    const auto worlds = placements(r);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        SphereCollider sc;
        // One collider and one cache serve all 60 queries, and temporal coherence is off. A list
        // left over from the previous query would show up in compare as extra or repeated
        // triangles.
        SphereCache cache;
        for (int k = 0; k < 60; k++) {
            const Matrix4x4& wm = worlds[size_t(k) % worlds.size()];
            const SphereCase q = randomSphere(r);
            // The brute-force verdicts are worked out once and then used for both the exact and
            // the conservative pass.
            std::vector<Verdict> truth(mesh->size());
            for (udword i = 0; i < mesh->size(); i++) truth[i] = sphereVerdict(*mesh, i, wm, q);

            // The setting stays in the collider and the previous round ended with it switched off,
            // so it must be switched on again here.
            sc.SetPrimitiveTests(true);
            ASSERT_TRUE(sc.Collide(cache, q.s, *model, &q.world, &wm));
            compare(listOf(cache.TouchedPrimitives), truth, true, sc.GetContactStatus());

            // Leaf boxes alone: nothing touched may be missing.
            sc.SetPrimitiveTests(false);
            ASSERT_TRUE(sc.Collide(cache, q.s, *model, &q.world, &wm));
            compare(listOf(cache.TouchedPrimitives), truth, false, sc.GetContactStatus());
        }
    }
}

TEST(QuirexVolumeColliders, OBBReportsExactlyTheTouchedTriangles) {
    auto mesh = soup(12, 400);
    Rng r(102);
    const auto worlds = placements(r);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        OBBCollider oc;
        OBBCache cache;
        for (int k = 0; k < 60; k++) {
            const Matrix4x4& wm = worlds[size_t(k) % worlds.size()];
            const OBB box = randomOBB(r);
            const Matrix4x4 wb = r.rigid(2);
            // The oracle's box is in world space, like the triangles that mesh->tri returns with
            // the model's matrix. The collider gets the local box and both matrices instead, so
            // its own change of spaces is tested too.
            const DBox db = worldBox(box, &wb);
            std::vector<Verdict> truth(mesh->size());
            for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i, &wm), db);

            // The edge-edge axes of the node test only prune: with or
            // without them the answer is the same exact set.
            for (bool full : {true, false}) {
                oc.SetFullBoxBoxTest(full);
                oc.SetPrimitiveTests(true);
                ASSERT_TRUE(oc.Collide(cache, box, *model, &wb, &wm));
                compare(listOf(cache.TouchedPrimitives), truth, true, oc.GetContactStatus());
            }
            // This pass runs with the reduced node test, since the loop above leaves that setting
            // off. Both simplifications can only add triangles to the answer, so the one-sided
            // comparison still holds.
            oc.SetPrimitiveTests(false);
            ASSERT_TRUE(oc.Collide(cache, box, *model, &wb, &wm));
            compare(listOf(cache.TouchedPrimitives), truth, false, oc.GetContactStatus());
        }
    }
}

TEST(QuirexVolumeColliders, AABBReportsExactlyTheTouchedTriangles) {
    auto mesh = soup(13, 400);
    Rng r(103);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        AABBCollider ac;
        AABBCache cache;
        for (int k = 0; k < 60; k++) {
            // The box is given in the model's own space and the query takes no matrices, so the
            // oracle uses the untransformed triangles and the unit axes.
            CollisionAABB box;
            box.mCenter = r.point(-9, 9);
            box.mExtents = r.point(0.1, r.pick(3) == 0 ? 6 : 2.5);
            DBox db{toD(box.mCenter), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, toD(box.mExtents)};
            std::vector<Verdict> truth(mesh->size());
            for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i), db);

            ac.SetPrimitiveTests(true);
            ASSERT_TRUE(ac.Collide(cache, box, *model));
            compare(listOf(cache.TouchedPrimitives), truth, true, ac.GetContactStatus());
            ac.SetPrimitiveTests(false);
            ASSERT_TRUE(ac.Collide(cache, box, *model));
            compare(listOf(cache.TouchedPrimitives), truth, false, ac.GetContactStatus());
        }
    }
}

TEST(QuirexVolumeColliders, LSSReportsExactlyTheTouchedTriangles) {
    auto mesh = soup(14, 300);
    Rng r(104);
    const auto worlds = placements(r);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        LSSCollider lc;
        LSSCache cache;
        for (int k = 0; k < 40; k++) {
            const Matrix4x4& wm = worlds[size_t(k) % worlds.size()];
            LSS lss = randomLSS(r);
            // Now and then a capsule that is a sphere.
            if (k % 10 == 0) lss.mP1 = lss.mP0;
            const Matrix4x4 wl = r.rigid(2);
            // Moving the two ends is enough to move the capsule, as the radius is unchanged by a
            // rigid transform.
            const D3 a = xform(toD(lss.mP0), wl), b = xform(toD(lss.mP1), wl);
            std::vector<Verdict> truth(mesh->size());
            for (udword i = 0; i < mesh->size(); i++) truth[i] = capsuleVerdict(a, b, lss.mRadius, mesh->tri(i, &wm));

            lc.SetPrimitiveTests(true);
            ASSERT_TRUE(lc.Collide(cache, lss, *model, &wl, &wm));
            compare(listOf(cache.TouchedPrimitives), truth, true, lc.GetContactStatus());
            lc.SetPrimitiveTests(false);
            ASSERT_TRUE(lc.Collide(cache, lss, *model, &wl, &wm));
            compare(listOf(cache.TouchedPrimitives), truth, false, lc.GetContactStatus());
        }
    }
}

// The planes collider's rule: a triangle is out only when one plane has all
// three vertices on its positive side. The answer must be exactly that set,
// and so contain every triangle that really meets the convex volume.
TEST(QuirexVolumeColliders, PlanesReportTheTrianglesNoPlaneRejects) {
    auto mesh = soup(15, 400);
    Rng r(105);
    const auto worlds = placements(r);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        PlanesCollider pc;
        PlanesCache cache;
        for (int k = 0; k < 50; k++) {
            const Matrix4x4& wm = worlds[size_t(k) % worlds.size()];
            // Planes around a random point, each a few units away from it.
            const Point centre = r.point(-6, 6);
            // Between one and eight planes. With few of them the volume is open and reaches to
            // infinity, which the rule and the clipping both allow.
            const udword nb = udword(1 + r.pick(8));
            std::vector<Plane> planes(nb);
            for (Plane& p : planes) {
                p.n = r.unit();
                // The plane's value at x is n.x + d, positive outside. With n = (0,0,1), the
                // centre at z = 2 and an offset of 3, d is -5 and the value at the centre is -3.
                // The centre is thus inside all planes, so the volume they bound is not empty.
                p.d = -((p.n | centre) + float(r.uni(0.5, 6)));
            }
            std::vector<Verdict> rule(mesh->size());
            std::vector<bool> meets(mesh->size());
            std::vector<std::pair<D3, double>> halfSpaces;
            // The inner side n.p + d <= 0 is rewritten as n.p <= -d, the form clipNonEmpty
            // expects.
            for (const Plane& p : planes) halfSpaces.push_back({toD(p.n), -double(p.d)});
            for (udword i = 0; i < mesh->size(); i++) {
                const DTri t = mesh->tri(i, &wm);
                // Collected over all planes: out when one plane surely rejects the triangle,
                // unsure when a vertex lies so close to some plane that its side may be decided
                // either way.
                bool out = false, unsure = false;
                for (const Plane& p : planes) {
                    bool allOut = true, near = false;
                    for (const D3& v : t.v) {
                        const double s = dot(toD(p.n), v) + p.d;
                        allOut &= s > 0;
                        near |= std::fabs(s) < kTol;
                    }
                    // A rejection counts only if none of the three vertices is near this very
                    // plane, since single precision could put such a vertex on the inner side.
                    out |= allOut && !near;
                    unsure |= near;
                }
                // A sure rejection by one plane outweighs doubts about the others, because one
                // rejecting plane is enough. Without a rejection, doubt about any plane leaves the
                // verdict open.
                rule[i] = out ? kApart : (unsure ? kUnsure : kTouch);
                // The stricter geometric question, whether the triangle has a point inside all
                // planes at once. A triangle that passes outside a corner, crossing two planes,
                // fails it and is still reported by the rule.
                meets[i] = clipNonEmpty({t.v[0], t.v[1], t.v[2]}, halfSpaces);
            }
            for (bool prims : {true, false}) {
                pc.SetPrimitiveTests(prims);
                ASSERT_TRUE(pc.Collide(cache, planes.data(), nb, *model, &wm));
                const std::vector<udword> got = listOf(cache.TouchedPrimitives);
                // Without triangle tests the answer may include triangles that a plane rejects, so
                // prims doubles as the flag for an exact comparison.
                compare(got, rule, prims, pc.GetContactStatus());
                const std::set<udword> gs(got.begin(), got.end());
                // Checks the rule against the geometry: a triangle that really enters the volume
                // has to be listed. The clipping has no tolerance, so undecided triangles are left
                // out.
                for (udword i = 0; i < mesh->size(); i++)
                    if (meets[i] && rule[i] != kUnsure) {
                        EXPECT_TRUE(gs.count(i)) << "missed triangle " << i;
                    }
            }
        }
    }
}

// A volume that contains the whole mesh is settled at the root: one node
// test, no triangle test, every triangle reported.
TEST(QuirexVolumeColliders, ContainedRootReportsEveryTriangleWithoutTests) {
    // No coordinate of the mesh exceeds 9.5 in size, so no point is farther from the origin than
    // 9.5 * sqrt(3), about 16.5. A sphere of radius 40, or a box with half-sizes of 30 at any
    // rotation, holds all of it.
    auto mesh = soup(16, 200);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        SphereCollider sc;
        SphereCache scache;
        ASSERT_TRUE(sc.Collide(scache, Sphere(Point(0, 0, 0), 40.0f), *model));
        EXPECT_EQ(sc.GetNbTouchedPrimitives(), mesh->size());
        // One box test shows that the walk stopped at the root and took everything below it
        // without looking further.
        EXPECT_EQ(sc.GetNbVolumeBVTests(), 1u);
        EXPECT_EQ(sc.GetNbVolumePrimTests(), 0u);

        OBBCollider oc;
        OBBCache ocache;
        Matrix3x3 rot = Rng(7).rotation();
        ASSERT_TRUE(oc.Collide(ocache, OBB(Point(0, 0, 0), Point(30, 30, 30), rot), *model));
        EXPECT_EQ(oc.GetNbTouchedPrimitives(), mesh->size());
        EXPECT_EQ(oc.GetNbVolumePrimTests(), 0u);

        // No planes at all: nothing can reject a triangle.
        PlanesCollider pc;
        PlanesCache pcache;
        // A null array is allowed together with a count of zero.
        ASSERT_TRUE(pc.Collide(pcache, nullptr, 0, *model));
        EXPECT_EQ(pc.GetNbTouchedPrimitives(), mesh->size());
        EXPECT_EQ(pc.GetNbVolumePrimTests(), 0u);
    }
}

// The build tree itself can be queried: leaves that touch report all their
// primitives, so the answer contains every touched triangle.
TEST(QuirexVolumeColliders, BuildTreeQueriesContainEveryTouchedTriangle) {
    auto mesh = soup(17, 300);
    Rng r(107);
    // Leaves of several triangles make the walk's leaf rule visible.
    AABBTree built;
    ASSERT_TRUE(buildTree(*mesh, 4, built));
    // Queries on the build tree take it by pointer and have no matrices, so everything below is in
    // the mesh's own space.
    const AABBTree* tree = &built;
    Matrix4x4 id;
    id.Identity();
    for (int k = 0; k < 30; k++) {
        const SphereCase q = randomSphere(r);
        SphereCollider sc;
        SphereCache scache;
        ASSERT_TRUE(sc.Collide(scache, q.s, tree));
        std::vector<Verdict> truth(mesh->size());
        SphereCase local = q;
        // This query takes no matrix for the sphere either, so the oracle's copy has to drop the
        // random placement.
        local.world.Identity();
        for (udword i = 0; i < mesh->size(); i++) truth[i] = sphereVerdict(*mesh, i, id, local);
        // A leaf holds up to four triangles and reports them together, so neighbours that are
        // surely apart may be listed. Only missing triangles count as errors here and in the two
        // comparisons below.
        compare(listOf(scache.TouchedPrimitives), truth, false, sc.GetContactStatus());

        CollisionAABB box;
        box.mCenter = r.point(-9, 9);
        box.mExtents = r.point(0.1, 3);
        AABBCollider ac;
        AABBCache acache;
        ASSERT_TRUE(ac.Collide(acache, box, tree));
        DBox db{toD(box.mCenter), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, toD(box.mExtents)};
        for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i), db);
        compare(listOf(acache.TouchedPrimitives), truth, false, ac.GetContactStatus());

        const LSS lss = randomLSS(r);
        LSSCollider lc;
        LSSCache lcache;
        ASSERT_TRUE(lc.Collide(lcache, lss, tree));
        for (udword i = 0; i < mesh->size(); i++)
            truth[i] = capsuleVerdict(toD(lss.mP0), toD(lss.mP1), lss.mRadius, mesh->tri(i));
        compare(listOf(lcache.TouchedPrimitives), truth, false, lc.GetContactStatus());
    }
}

// Double-precision vertices in strided records give the same answers as
// the float mesh they came from.
TEST(QuirexVolumeColliders, DoublePrecisionStridedMeshMatchesFloatMesh) {
    auto mesh = soup(18, 300);
    // The padding makes the records larger than three doubles. A reader that stepped by the size
    // of the coordinates instead of the given stride would pick up wrong vertices.
    struct Vtx {
        double p[3];
        double pad;
    };
    struct Tri {
        // The three indices come first, where the library looks for them. The word after them is
        // filled with a value that is no valid index, so reading it by mistake would not pass
        // quietly.
        dTriIndex r[3];
        udword flags;
    };
    std::vector<Vtx> dv(mesh->verts.size());
    // Widening from single to double precision is exact, so both meshes have the same coordinates
    // and not merely close ones.
    for (size_t i = 0; i < dv.size(); i++) dv[i] = {{mesh->verts[i].x, mesh->verts[i].y, mesh->verts[i].z}, 0};
    std::vector<Tri> dt(mesh->tris.size());
    for (size_t i = 0; i < dt.size(); i++)
        dt[i] = {{mesh->tris[i].mVRef[0], mesh->tris[i].mVRef[1], mesh->tris[i].mVRef[2]}, 0xdeadbeef};
    MeshInterface mi;
    mi.SetNbTriangles(mesh->size());
    mi.SetNbVertices(udword(dv.size()));
    mi.SetPointers(reinterpret_cast<const IndexedTriangle*>(dt.data()), reinterpret_cast<const Point*>(dv.data()));
    // The casts above only satisfy the parameter types. The strides say how far apart the records
    // lie, and the next call says the coordinates are doubles. All of it is needed before the
    // model is built from mi.
    mi.SetStrides(sizeof(Tri), sizeof(Vtx));
    mi.SetSingle(false);

    Rng r(108);
    auto fm = build(mesh->mi, kFormats[0]);
    auto dm = build(mi, kFormats[0]);
    SphereCollider sc;
    OBBCollider oc;
    for (int k = 0; k < 20; k++) {
        const SphereCase q = randomSphere(r);
        SphereCache c1, c2;
        ASSERT_TRUE(sc.Collide(c1, q.s, *fm, &q.world));
        ASSERT_TRUE(sc.Collide(c2, q.s, *dm, &q.world));
        // The lists are compared as they are, including their order and without a tolerance,
        // because equal coordinates must lead to the same tree and the same walk.
        EXPECT_EQ(listOf(c1.TouchedPrimitives), listOf(c2.TouchedPrimitives));
        const OBB box = randomOBB(r);
        OBBCache o1, o2;
        ASSERT_TRUE(oc.Collide(o1, box, *fm));
        ASSERT_TRUE(oc.Collide(o2, box, *dm));
        EXPECT_EQ(listOf(o1.TouchedPrimitives), listOf(o2.TouchedPrimitives));
    }
}

// Hybrid models keep up to 16 triangles per leaf, in the caller's order
// or (remapped) with the caller's triangles moved into leaf order; their
// colliders answer exactly like the plain ones, first contact included.
TEST(QuirexVolumeColliders, HybridCollidersMatchBruteForce) {
    Rng r(109);
    for (const Format& f : kFormats) {
        for (bool remap : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (remap ? ", remapped" : ""));
            // A new mesh for each combination, since a remapping build changes the order of the
            // triangles and the next combination must not start from that.
            auto mesh = soup(19, 400);
            QUIREXCREATE c;
            c.mIMesh = &mesh->mi;
            c.mNoLeaf = f.noLeaf;
            c.mQuantized = f.quantized;
            c.mCanRemap = remap;
            HybridModel model;
            ASSERT_TRUE(model.Build(c));
            ASSERT_NE(model.GetTree(), nullptr);
            // Without remapping, the model needs a list that leads from leaf positions back to the
            // caller's triangles. With remapping the positions are the caller's indices and there
            // is no such list.
            EXPECT_EQ(model.GetIndices() == nullptr, remap);
            const Matrix4x4 wm = r.rigid(3);
            HybridSphereCollider sc;
            HybridOBBCollider oc;
            HybridAABBCollider ac;
            HybridLSSCollider lc;
            HybridPlanesCollider pc;
            for (int k = 0; k < 30; k++) {
                // Rounds 0, 3, 6 and so on ask for the first contact only. The flag is set in both
                // directions each round, because the colliders are reused.
                const bool first = k % 3 == 0;
                for (Collider* col : std::initializer_list<Collider*>{&sc, &oc, &ac, &lc, &pc})
                    col->SetFirstContact(first);
                // Checks one answer; in first-contact mode one sure hit, if
                // there is any, is all there is.
                auto check = [&](const Container& list, const std::vector<Verdict>& truth, bool exact, bool contact) {
                    if (!first) {
                        compare(listOf(list), truth, exact, contact);
                        return;
                    }
                    // Whether there is a sure contact, and whether any triangle is undecided. The
                    // second matters because an undecided triangle may rightly be the one that is
                    // reported.
                    bool any = false, unsure = false;
                    for (Verdict v : truth) {
                        any |= v == kTouch;
                        unsure |= v == kUnsure;
                    }
                    EXPECT_LE(list.GetNbEntries(), 1u);
                    // Only when all verdicts are sure does the oracle know whether there must be
                    // one entry or none.
                    if (!unsure && exact) {
                        EXPECT_EQ(list.GetNbEntries(), any ? 1u : 0u);
                    }
                    // Any touching triangle is a valid first contact, so the check is not which
                    // one was found but that it is not surely apart.
                    if (list.GetNbEntries() && exact) {
                        EXPECT_NE(truth[list.GetEntry(0)], kApart);
                    }
                };
                // Filled anew for each volume below. The triangles are read after the build, so in
                // the remapped case the verdicts follow the new order, the same one the reported
                // indices refer to.
                std::vector<Verdict> truth(mesh->size());

                const SphereCase q = randomSphere(r);
                SphereCache scache;
                ASSERT_TRUE(sc.Collide(scache, q.s, model, &q.world, &wm));
                for (udword i = 0; i < mesh->size(); i++) truth[i] = sphereVerdict(*mesh, i, wm, q);
                check(scache.TouchedPrimitives, truth, true, sc.GetContactStatus());

                const OBB box = randomOBB(r);
                OBBCache ocache;
                // The null matrix says that the box is already in world space, while the model has
                // its own placement. The capsule query below works the same way.
                ASSERT_TRUE(oc.Collide(ocache, box, model, nullptr, &wm));
                const DBox db = worldBox(box, nullptr);
                for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i, &wm), db);
                check(ocache.TouchedPrimitives, truth, true, oc.GetContactStatus());

                CollisionAABB abox;
                abox.mCenter = r.point(-9, 9);
                abox.mExtents = r.point(0.1, 3);
                AABBCache acache;
                // No matrices here, so this comparison takes place in the model's own space and
                // leaves wm out of the oracle as well.
                ASSERT_TRUE(ac.Collide(acache, abox, model));
                const DBox dab{toD(abox.mCenter), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, toD(abox.mExtents)};
                for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i), dab);
                check(acache.TouchedPrimitives, truth, true, ac.GetContactStatus());

                const LSS lss = randomLSS(r);
                LSSCache lcache;
                ASSERT_TRUE(lc.Collide(lcache, lss, model, nullptr, &wm));
                for (udword i = 0; i < mesh->size(); i++)
                    truth[i] = capsuleVerdict(toD(lss.mP0), toD(lss.mP1), lss.mRadius, mesh->tri(i, &wm));
                check(lcache.TouchedPrimitives, truth, true, lc.GetContactStatus());

                // Planes cut out a box: the answer holds every triangle that
                // meets it (and may hold some that merely cross two planes).
                const Point p = r.point(-6, 6);
                // Two planes per axis, two units either side of p. With p.x = 1 the first has the
                // value x - 3 and the second -x - 1, so both are negative for x between -1 and 3.
                const Plane planes[] = {Plane(1, 0, 0, -(p.x + 2)), Plane(-1, 0, 0, p.x - 2), Plane(0, 1, 0, -(p.y + 2)),
                                        Plane(0, -1, 0, p.y - 2), Plane(0, 0, 1, -(p.z + 2)), Plane(0, 0, -1, p.z - 2)};
                PlanesCache pcache;
                ASSERT_TRUE(pc.Collide(pcache, planes, 6, model, &wm));
                const DBox dpb{toD(p), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {2, 2, 2}};
                for (udword i = 0; i < mesh->size(); i++) truth[i] = boxVerdict(mesh->tri(i, &wm), dpb);
                // Compared as a conservative answer, since the box oracle calls a triangle apart
                // that passes a corner, while the planes collider reports it.
                check(pcache.TouchedPrimitives, truth, false, pc.GetContactStatus());
            }
        }
    }
}

// ---------------------------------------------------------------------------
// First contact and temporal coherence

// One query per volume kind, behind a common face, so that the rules that
// every kind shares are checked once for all of them.
struct VolumeQuery {
    // The queries are owned through pointers to this base, so the destructor has to be virtual for
    // the derived colliders and caches to be destroyed.
    virtual ~VolumeQuery() {}
    virtual const char* name() const = 0;
    virtual Collider& collider() = 0;
    virtual VolumeCache& cache() = 0;
    // Runs the query for position k of a path of volumes.
    virtual bool run(const Model& m, int k) = 0;
    // The oracle for position k.
    virtual Verdict verdict(const Mesh& mesh, udword i, int k) const = 0;
    // A fresh query, without coherence, of the fat volume the cache holds
    // (of position k itself where nothing is fattened).
    virtual std::vector<udword> fatAnswer(const Model& m, int k) = 0;
    // The triangles of the latest run. It copies them, so a test can hold on to one answer while
    // it runs the next query.
    std::vector<udword> list() { return listOf(cache().TouchedPrimitives); }
};

// Each volume moves along a path in small steps: position k.
Point pathPoint(int k) { return Point(-6.0f + 0.05f * float(k), 0.8f * std::sin(0.07f * float(k)), 0.3f); }

struct SphereQuery : VolumeQuery {
    // The collider and its cache live as long as the query object. What one run leaves in the
    // cache is what temporal coherence uses in the next, so runs on one object are not
    // independent.
    SphereCollider c;
    SphereCache ca;
    float radius = 2.0f;
    const char* name() const override { return "sphere"; }
    Collider& collider() override { return c; }
    VolumeCache& cache() override { return ca; }
    bool run(const Model& m, int k) override { return c.Collide(ca, Sphere(pathPoint(k), radius), m); }
    std::vector<udword> fatAnswer(const Model& m, int) override {
        SphereCollider fresh;
        SphereCache fc;
        // The cache stores the squared radius of the enlarged sphere, hence the root. This is
        // meaningful after a coherent run without first contact, which is when the test calls it.
        EXPECT_TRUE(fresh.Collide(fc, Sphere(ca.Center, std::sqrt(ca.FatRadius2)), m));
        return listOf(fc.TouchedPrimitives);
    }
    Verdict verdict(const Mesh& mesh, udword i, int k) const override {
        return byMargin(radius - std::sqrt(pointTriDist2(toD(pathPoint(k)), mesh.tri(i))));
    }
};

struct OBBQuery : VolumeQuery {
    OBBCollider c;
    OBBCache ca;
    // Fixed for the whole path, and the same in each object because the seed is fixed. Only the
    // position changes between steps, so a small step can stay inside the enlarged box.
    Matrix3x3 rot = Rng(3).rotation();
    const char* name() const override { return "box"; }
    Collider& collider() override { return c; }
    VolumeCache& cache() override { return ca; }
    OBB box(int k) const { return OBB(pathPoint(k), Point(1.5f, 1.0f, 2.0f), rot); }
    bool run(const Model& m, int k) override { return c.Collide(ca, box(k), m); }
    Verdict verdict(const Mesh& mesh, udword i, int k) const override {
        // The box is already in the mesh's space, since run passes no matrices.
        return boxVerdict(mesh.tri(i), worldBox(box(k), nullptr));
    }
    std::vector<udword> fatAnswer(const Model& m, int) override {
        OBBCollider fresh;
        OBBCache fc;
        // A new collider has temporal coherence off, so it answers for exactly the box it is given
        // and does not enlarge it again.
        EXPECT_TRUE(fresh.Collide(fc, ca.FatBox, m));
        return listOf(fc.TouchedPrimitives);
    }
};

struct AABBQuery : VolumeQuery {
    AABBCollider c;
    AABBCache ca;
    const char* name() const override { return "axis-aligned box"; }
    Collider& collider() override { return c; }
    VolumeCache& cache() override { return ca; }
    CollisionAABB box(int k) const {
        CollisionAABB b;
        b.mCenter = pathPoint(k);
        b.mExtents = Point(1.5f, 1.0f, 2.0f);
        return b;
    }
    bool run(const Model& m, int k) override { return c.Collide(ca, box(k), m); }
    std::vector<udword> fatAnswer(const Model& m, int) override {
        AABBCollider fresh;
        AABBCache fc;
        EXPECT_TRUE(fresh.Collide(fc, ca.FatBox, m));
        return listOf(fc.TouchedPrimitives);
    }
    Verdict verdict(const Mesh& mesh, udword i, int k) const override {
        const CollisionAABB b = box(k);
        return boxVerdict(mesh.tri(i), DBox{toD(b.mCenter), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, toD(b.mExtents)});
    }
};

struct LSSQuery : VolumeQuery {
    LSSCollider c;
    LSSCache ca;
    const char* name() const override { return "capsule"; }
    Collider& collider() override { return c; }
    VolumeCache& cache() override { return ca; }
    // Both ends move together, so the capsule keeps its length, direction and radius along the
    // path.
    LSS lss(int k) const { return LSS(Segment(pathPoint(k), pathPoint(k) + Point(0.5f, 2.0f, -1.0f)), 1.2f); }
    bool run(const Model& m, int k) override { return c.Collide(ca, lss(k), m); }
    std::vector<udword> fatAnswer(const Model& m, int) override {
        LSSCollider fresh;
        LSSCache fc;
        // For the capsule, the volume to ask about again is the one stored as Previous.
        EXPECT_TRUE(fresh.Collide(fc, ca.Previous, m));
        return listOf(fc.TouchedPrimitives);
    }
    Verdict verdict(const Mesh& mesh, udword i, int k) const override {
        const LSS l = lss(k);
        return capsuleVerdict(toD(l.mP0), toD(l.mP1), l.mRadius, mesh.tri(i));
    }
};

struct PlanesQuery : VolumeQuery {
    PlanesCollider c;
    PlanesCache ca;
    const char* name() const override { return "planes"; }
    Collider& collider() override { return c; }
    VolumeCache& cache() override { return ca; }
    // An axis-aligned box as six planes.
    std::vector<Plane> planes(int k) const {
        // The half-sizes are 1.5, 1 and 2, the same box as in AABBQuery, so the box oracle can
        // judge this query as well.
        const Point p = pathPoint(k);
        return {Plane(1, 0, 0, -(p.x + 1.5f)), Plane(-1, 0, 0, p.x - 1.5f), Plane(0, 1, 0, -(p.y + 1.0f)),
                Plane(0, -1, 0, p.y - 1.0f),   Plane(0, 0, 1, -(p.z + 2.0f)), Plane(0, 0, -1, p.z - 2.0f)};
    }
    bool run(const Model& m, int k) override {
        const std::vector<Plane> pl = planes(k);
        return c.Collide(ca, pl.data(), udword(pl.size()), m);
    }
    // Nothing is enlarged for planes, so a recomputed answer has to equal a plain query at
    // position k, and the cache is not consulted.
    std::vector<udword> fatAnswer(const Model& m, int k) override {
        PlanesCollider fresh;
        PlanesCache fc;
        const std::vector<Plane> pl = planes(k);
        EXPECT_TRUE(fresh.Collide(fc, pl.data(), udword(pl.size()), m));
        return listOf(fc.TouchedPrimitives);
    }
    Verdict verdict(const Mesh& mesh, udword i, int k) const override {
        // This is the true box, which is stricter than the collider's rule. A touch here means the
        // triangle must be reported, but a reported triangle may be apart by this verdict.
        const Point p = pathPoint(k);
        return boxVerdict(mesh.tri(i), DBox{toD(p), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1.5, 1.0, 2.0}});
    }
};

// Makes new objects on each call, with empty caches and default settings, so nothing carries over
// from one node format to the next.
std::vector<std::unique_ptr<VolumeQuery>> allQueries() {
    std::vector<std::unique_ptr<VolumeQuery>> q;
    q.push_back(std::make_unique<SphereQuery>());
    q.push_back(std::make_unique<OBBQuery>());
    q.push_back(std::make_unique<AABBQuery>());
    q.push_back(std::make_unique<LSSQuery>());
    q.push_back(std::make_unique<PlanesQuery>());
    return q;
}

TEST(QuirexVolumeColliders, FirstContactStopsAtOneTouchedTriangle) {
    auto mesh = soup(21, 400);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        for (auto& q : allQueries()) {
            SCOPED_TRACE(q->name());
            q->collider().SetFirstContact(true);
            int contacts = 0;
            // Steps of 7 move the volume by 0.35 in x each time and cover the path from x = -6 to
            // 5.9, through the middle of the mesh.
            for (int k = 0; k < 240; k += 7) {
                ASSERT_TRUE(q->run(*model, k));
                const std::vector<udword> got = q->list();
                // Both are needed to know the right count: with an undecided triangle and no sure
                // contact, zero and one entries are both right.
                bool any = false, unsure = false;
                for (udword i = 0; i < mesh->size(); i++) {
                    const Verdict v = q->verdict(*mesh, i, k);
                    any |= v == kTouch;
                    unsure |= v == kUnsure;
                }
                // The planes rule also admits triangles outside the box.
                if (q->name() != std::string("planes") && !unsure) {
                    EXPECT_EQ(got.size(), any ? 1u : 0u);
                }
                EXPECT_LE(got.size(), 1u);
                EXPECT_EQ(q->collider().GetContactStatus(), !got.empty());
                if (!got.empty() && q->name() != std::string("planes")) {
                    // The reported triangle must at least be a possible contact. The planes are
                    // left out, as their rule may admit a triangle the box oracle calls apart.
                    EXPECT_NE(q->verdict(*mesh, got[0], k), kApart);
                }
                contacts += int(got.size());
            }
            // Makes sure the path meets the mesh, since a run without contacts would satisfy the
            // checks above without testing much.
            EXPECT_GT(contacts, 5);
        }
    }
}

// With first contact and temporal coherence, the triangle found last time is
// tried first: a volume that has not moved gets it back as a temporal hit,
// and one that moved away from it gets a fresh, correct answer.
TEST(QuirexVolumeColliders, FirstContactCoherenceRetriesTheLastTriangle) {
    auto mesh = soup(22, 400);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        for (auto& q : allQueries()) {
            SCOPED_TRACE(q->name());
            q->collider().SetFirstContact(true);
            q->collider().SetTemporalCoherence(true);
            // A null message means that this pair of settings is accepted by all five kinds of
            // collider.
            EXPECT_EQ(q->collider().ValidateSettings(), nullptr);
            int hits = 0, refreshed = 0;
            for (int k = 0; k < 240; k += 3) {
                ASSERT_TRUE(q->run(*model, k));
                const std::vector<udword> first = q->list();
                // Without a triangle from this run there is nothing to retry, so the repeated
                // query below could not be a temporal hit.
                if (first.empty()) continue;
                // After a step of 0.15 in x, the remembered triangle may still touch, which is a
                // hit, or it may not, and the tree is walked again.
                if (q->collider().TemporalHit()) hits++; else refreshed++;
                // The same position again: the triangle just found must still touch, so it has to
                // come back from the cache.
                ASSERT_TRUE(q->run(*model, k));
                EXPECT_TRUE(q->collider().TemporalHit());
                EXPECT_EQ(q->list(), first);
            }
            // Both outcomes must occur along the path. Without hits the coherence would be
            // untested, and without refreshed answers so would the way back to the tree.
            EXPECT_GT(hits, 0);
            EXPECT_GT(refreshed, 0);
        }
    }
}

// Full answers with temporal coherence: a fresh answer is computed for the
// fat volume (and equals a plain query of that volume), and while later
// volumes stay inside it that same list comes back as a temporal hit.
// Either way nothing touched is ever missing.
TEST(QuirexVolumeColliders, CoherentAnswersHoldEveryTouchedTriangle) {
    auto mesh = soup(23, 400);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        for (auto& q : allQueries()) {
            SCOPED_TRACE(q->name());
            // The planes query has no enlarged volume to stay inside, so hits are not demanded of
            // it. Should one be flagged, it is still checked like the others.
            const bool reuses = q->name() != std::string("planes");
            q->collider().SetTemporalCoherence(true);
            std::vector<udword> previous;
            int hits = 0, fresh = 0;
            for (int k = 0; k < 240; k++) {
                ASSERT_TRUE(q->run(*model, k));
                const std::vector<udword> got = q->list();
                std::vector<Verdict> truth(mesh->size());
                for (udword i = 0; i < mesh->size(); i++) truth[i] = q->verdict(*mesh, i, k);
                // Compared one-sidedly, because the list belongs to the enlarged volume and may
                // hold triangles that the volume at position k does not reach.
                compare(got, truth, false, q->collider().GetContactStatus());
                if (q->collider().TemporalHit()) {
                    // A hit must hand back the stored list unchanged, in content and in order.
                    EXPECT_EQ(got, previous);
                    hits++;
                } else {
                    // A recomputed answer is the fat volume's own answer.
                    EXPECT_EQ(got, q->fatAnswer(*model, k));
                    fresh++;
                }
                // Updated after hits and fresh answers alike, so that a chain of several hits is
                // compared link by link.
                previous = got;
            }
            if (reuses) {
                EXPECT_GT(hits, 10);
            }
            // The first query is fresh in any case, as the cache starts empty. More than one shows
            // that the volume also left its enlarged volume on the way.
            EXPECT_GT(fresh, 1);
        }
    }
}

// A fresh coherent answer is exactly the answer for the fat volume.
TEST(QuirexVolumeColliders, CoherentSphereQueriesTheFatSphere) {
    auto mesh = soup(24, 400);
    auto model = build(mesh->mi, kFormats[0]);
    SphereCollider tc, plain;
    tc.SetTemporalCoherence(true);
    SphereCache cache, scratch;
    Rng r(124);
    for (int k = 0; k < 30; k++) {
        const Sphere s(r.point(-8, 8), float(r.uni(0.5, 3)));
        // Forgets which model the list belongs to, so the next query must compute a fresh answer
        // even if the new sphere happens to lie inside the old enlarged one.
        cache.Model = nullptr;
        ASSERT_TRUE(tc.Collide(cache, s, *model));
        EXPECT_FALSE(tc.TemporalHit());
        // The squared radius grows by a tenth, so the radius itself grows by about 4.9 percent. A
        // radius of 2 gives 4.4 and an enlarged radius of about 2.098.
        EXPECT_FLOAT_EQ(cache.FatRadius2, s.mRadius * s.mRadius * 1.1f);
        ASSERT_TRUE(plain.Collide(scratch, Sphere(s.mCenter, std::sqrt(cache.FatRadius2)), *model));
        EXPECT_EQ(listOf(cache.TouchedPrimitives), listOf(scratch.TouchedPrimitives));
        // A move by less than the spare radius keeps the list.
        const float spare = (std::sqrt(1.1f) - 1.0f) * s.mRadius;
        // For a radius of 2 the spare is about 0.098 and the move about 0.088. The moved sphere
        // reaches 2.088 from the old centre, still within 2.098, so the stored list remains valid.
        ASSERT_TRUE(tc.Collide(cache, Sphere(s.mCenter + Point(0.9f * spare, 0, 0), s.mRadius), *model));
        // An empty list is not taken as a stored answer, so a hit is expected only where the
        // enlarged sphere touched something.
        EXPECT_EQ(tc.TemporalHit(), scratch.TouchedPrimitives.GetNbEntries() != 0);
        EXPECT_EQ(listOf(cache.TouchedPrimitives), listOf(scratch.TouchedPrimitives));
    }
}

// A volume that grew past its fat volume is not inside it, even where the
// two share their centre.
TEST(QuirexVolumeColliders, GrownVolumeIsNeverAnsweredFromTheCache) {
    auto mesh = soup(25, 400);
    auto model = build(mesh->mi, kFormats[0]);
    SphereCollider sc, plain;
    sc.SetTemporalCoherence(true);
    SphereCache cache, scratch;
    const Point c(0.5f, -0.5f, 0.2f);
    ASSERT_TRUE(sc.Collide(cache, Sphere(c, 1.0f), *model));
    // The centre has not moved, so a check of the centre distance alone would accept the old list.
    // The radius of 6 against an enlarged radius of about 1.05 has to be noticed.
    ASSERT_TRUE(sc.Collide(cache, Sphere(c, 6.0f), *model));
    EXPECT_FALSE(sc.TemporalHit());
    ASSERT_TRUE(plain.Collide(scratch, Sphere(c, 6.0f * std::sqrt(1.1f)), *model));
    EXPECT_EQ(listOf(cache.TouchedPrimitives), listOf(scratch.TouchedPrimitives));

    LSSCollider lc;
    lc.SetTemporalCoherence(true);
    LSSCache lcache;
    const LSS small(Segment(c, c + Point(1, 0, 0)), 0.5f);
    // Same segment as the small capsule, so only the radius tells the two apart.
    const LSS big(Segment(c, c + Point(1, 0, 0)), 5.0f);
    ASSERT_TRUE(lc.Collide(lcache, small, *model));
    ASSERT_TRUE(lc.Collide(lcache, big, *model));
    EXPECT_FALSE(lc.TemporalHit());
}

// A cache filled for one model is not an answer for another.
TEST(QuirexVolumeColliders, CacheOfAnotherModelIsNotReused) {
    auto a = soup(26, 300);
    auto b = soup(27, 300);
    auto ma = build(a->mi, kFormats[0]);
    auto mb = build(b->mi, kFormats[0]);
    SphereCollider sc, plain;
    sc.SetTemporalCoherence(true);
    SphereCache cache, scratch;
    const Sphere s(Point(0, 0, 0), 3.0f);
    ASSERT_TRUE(sc.Collide(cache, s, *ma));
    // The same sphere and cache with another model. Volume and position match perfectly, so only
    // the remembered model can prevent the reuse.
    ASSERT_TRUE(sc.Collide(cache, s, *mb));
    EXPECT_FALSE(sc.TemporalHit());
    ASSERT_TRUE(plain.Collide(scratch, Sphere(s.mCenter, s.mRadius * std::sqrt(1.1f)), *mb));
    EXPECT_EQ(listOf(cache.TouchedPrimitives), listOf(scratch.TouchedPrimitives));

    // In first-contact mode a remembered index the other mesh lacks is
    // simply not tried.
    auto tiny = soup(28, 2);
    auto mt = build(tiny->mi, kFormats[0]);
    OBBCollider oc;
    oc.SetFirstContact(true);
    oc.SetTemporalCoherence(true);
    OBBCache ocache;
    // Plants a remembered triangle by hand. The mesh has just two triangles, so 250 would lie
    // outside its arrays.
    ocache.TouchedPrimitives.Add(250);
    // Half-sizes of 20 contain any mesh made by soup, so the walk is bound to find a contact once
    // the planted index is passed over.
    ASSERT_TRUE(oc.Collide(ocache, OBB(Point(0, 0, 0), Point(20, 20, 20), Rng(1).rotation()), *mt));
    EXPECT_FALSE(oc.TemporalHit());
    ASSERT_EQ(ocache.TouchedPrimitives.GetNbEntries(), 1u);
    EXPECT_LT(ocache.TouchedPrimitives.GetEntry(0), 2u);
}

// ---------------------------------------------------------------------------
// Models without a tree, refusals and settings

Mesh oneTriangle() {
    // A right triangle in the plane z = 0 with legs of length 2. It is returned unbound, and
    // callers call bind on the object they keep.
    Mesh m;
    m.verts = {Point(0, 0, 0), Point(2, 0, 0), Point(0, 2, 0)};
    m.tris = {IndexedTriangle(0, 1, 2)};
    return m;
}

TEST(QuirexVolumeColliders, SingleTriangleModelIsTestedExactly) {
    Mesh m = oneTriangle();
    m.bind();
    for (const Format& f : kFormats) {
        auto model = build(m.mi, f);
        ASSERT_TRUE(model->HasSingleNode());
        ASSERT_EQ(model->GetTree(), nullptr);
        // A model without a tree has no leaf boxes to fall back on, so the answers are expected to
        // be exact with and without triangle tests.
        for (bool prims : {true, false}) {
            SCOPED_TRACE(prims ? "with triangle tests" : "without triangle tests");
            struct Case {
                Point at;
                bool touches;
            };
            // Near the hypotenuse: inside the triangle's box, but outside
            // the triangle itself.
            const Case cases[] = {{Point(0.5f, 0.5f, 0.2f), true}, {Point(1.6f, 1.6f, 0.0f), false},
                                  {Point(0.5f, 0.5f, 0.6f), false}};
            // The first centre is 0.2 above the triangle, within the radius of 0.5 and the
            // half-size of 0.4. The second is 1.2 / sqrt(2), about 0.85, past the hypotenuse, and
            // the box corner nearest to it at (1.2, 1.2) is still beyond the line x + y = 2. The
            // third is 0.6 above, just out of reach.
            for (const Case& c : cases) {
                SphereCollider sc;
                sc.SetPrimitiveTests(prims);
                SphereCache scache;
                ASSERT_TRUE(sc.Collide(scache, Sphere(c.at, 0.5f), *model));
                EXPECT_EQ(sc.GetNbTouchedPrimitives(), c.touches ? 1u : 0u);
                EXPECT_EQ(sc.GetContactStatus(), c.touches);

                OBBCollider oc;
                oc.SetPrimitiveTests(prims);
                OBBCache ocache;
                Matrix3x3 id;
                id.Identity();
                ASSERT_TRUE(oc.Collide(ocache, OBB(c.at, Point(0.4f, 0.4f, 0.4f), id), *model));
                EXPECT_EQ(oc.GetNbTouchedPrimitives(), c.touches ? 1u : 0u);

                AABBCollider ac;
                ac.SetPrimitiveTests(prims);
                AABBCache acache;
                CollisionAABB box;
                box.mCenter = c.at;
                box.mExtents = Point(0.4f, 0.4f, 0.4f);
                ASSERT_TRUE(ac.Collide(acache, box, *model));
                EXPECT_EQ(ac.GetNbTouchedPrimitives(), c.touches ? 1u : 0u);

                LSSCollider lc;
                lc.SetPrimitiveTests(prims);
                LSSCache lcache;
                // Both ends coincide, so the capsule is the same sphere as in the first query and
                // must give the same answer.
                ASSERT_TRUE(lc.Collide(lcache, LSS(Segment(c.at, c.at), 0.5f), *model));
                EXPECT_EQ(lc.GetNbTouchedPrimitives(), c.touches ? 1u : 0u);
            }
        }
    }
}

TEST(QuirexVolumeColliders, QueriesWithoutMeshOrWithTooManyPlanesAreRefused) {
    Model empty;
    SphereCollider sc;
    SphereCache scache;
    // An entry put there beforehand shows whether a refused query touches the caller's list. It
    // must come back unchanged.
    scache.TouchedPrimitives.Add(7);
    EXPECT_FALSE(sc.Collide(scache, Sphere(Point(0, 0, 0), 1.0f), empty));
    EXPECT_EQ(listOf(scache.TouchedPrimitives), std::vector<udword>{7});

    OBBCollider oc;
    OBBCache ocache;
    Matrix3x3 id;
    id.Identity();
    EXPECT_FALSE(oc.Collide(ocache, OBB(Point(0, 0, 0), Point(1, 1, 1), id), empty));
    AABBCollider ac;
    AABBCache acache;
    EXPECT_FALSE(ac.Collide(acache, CollisionAABB(), empty));
    LSSCollider lc;
    LSSCache lcache;
    EXPECT_FALSE(lc.Collide(lcache, LSS(), empty));
    RayCollider rc;
    EXPECT_FALSE(rc.Collide(Ray(Point(0, 0, 0), Point(1, 0, 0)), empty));
    AABBTreeCollider tc;
    BVTCache bc;
    // Both sides point to a model without a mesh, so the refusal does not depend on which side is
    // looked at first.
    bc.Model0 = bc.Model1 = &empty;
    EXPECT_FALSE(tc.Collide(bc));

    // The clip mask has one bit per plane in 32 bits, one kept spare.
    auto mesh = soup(31, 50);
    auto model = build(mesh->mi, kFormats[0]);
    // All planes are the same one, with everything below z = 100 on the inner side. No triangle of
    // the mesh is rejected, so the number of planes is the only thing that varies.
    std::vector<Plane> planes(32, Plane(0, 0, 1, -100));
    PlanesCollider pc;
    PlanesCache pcache;
    EXPECT_FALSE(pc.Collide(pcache, planes.data(), 32, *model));
    ASSERT_TRUE(pc.Collide(pcache, planes.data(), 31, *model));
    // With 31 planes the query runs, and as none of them rejects anything the whole mesh is
    // reported.
    EXPECT_EQ(pc.GetNbTouchedPrimitives(), mesh->size());
}

TEST(QuirexColliderSettings, ValidationMessages) {
    struct Case {
        const char* who;
        // The closest-hit switch and the distance bound belong to the ray collider alone. The
        // other rows fill them with values that have no effect on the outcome.
        bool firstContact, temporal, closest, prims;
        float maxDist;
        const char* message;
    };
    const char* kTC = "Temporal coherence only works with First contact mode!";
    // Boxes, planes, trees and rays accept temporal coherence only together with first contact,
    // while spheres, axis-aligned boxes and capsules accept it without. Each row sets up one
    // combination and names the message it must produce, or null when it is valid.
    const Case cases[] = {
        {"box", false, true, false, true, 1, kTC},
        {"box", true, true, false, true, 1, nullptr},
        {"box", false, false, false, false, 1, nullptr},
        {"planes", false, true, false, true, 1, kTC},
        {"planes", true, true, false, true, 1, nullptr},
        {"sphere", false, true, false, false, 1, nullptr},
        {"aabb", false, true, false, true, 1, nullptr},
        {"capsule", false, true, false, true, 1, nullptr},
        {"tree", false, true, false, true, 1, kTC},
        {"tree", true, true, false, true, 1, nullptr},
        {"ray", false, false, false, true, -1, "Higher distance bound must be positive!"},
        {"ray", false, true, false, true, 1, kTC},
        {"ray", true, false, true, true, 1, "Closest hit doesn't work with First contact mode!"},
        {"ray", true, true, true, true, 1, "Closest hit doesn't work with First contact mode!"},
        {"ray", false, false, true, false, 1, "SkipPrimitiveTests not possible for RayCollider ! (not implemented)"},
        {"ray", false, false, true, true, 1, nullptr},
        {"ray", true, true, false, true, 1, nullptr},
    };
    for (const Case& c : cases) {
        SphereCollider sc;
        OBBCollider oc;
        AABBCollider ac;
        LSSCollider lc;
        PlanesCollider pc;
        AABBTreeCollider tc;
        RayCollider rc;
        // These two setters exist on the ray collider and not on the common base, so they are
        // called before the collider under test is picked. In rows for other colliders they change
        // an object that is not looked at.
        rc.SetClosestHit(c.closest);
        rc.SetMaxDist(c.maxDist);
        const std::string who = c.who;
        Collider* col = who == "box" ? static_cast<Collider*>(&oc)
                        : who == "planes" ? static_cast<Collider*>(&pc)
                        : who == "sphere" ? static_cast<Collider*>(&sc)
                        : who == "aabb" ? static_cast<Collider*>(&ac)
                        : who == "capsule" ? static_cast<Collider*>(&lc)
                        : who == "tree" ? static_cast<Collider*>(&tc)
                                        : static_cast<Collider*>(&rc);
        col->SetFirstContact(c.firstContact);
        col->SetTemporalCoherence(c.temporal);
        col->SetPrimitiveTests(c.prims);
        const char* got = col->ValidateSettings();
        SCOPED_TRACE(who);
        if (c.message)
            EXPECT_STREQ(got, c.message);
        else
            EXPECT_EQ(got, nullptr);
    }
    // The flags themselves.
    SphereCollider sc;
    // A new collider has no flags set, which means that triangle tests are on: the flag records
    // their absence.
    EXPECT_EQ(sc.GetFlags(), 0u);
    sc.SetPrimitiveTests(false);
    sc.SetTemporalCoherence(true);
    EXPECT_EQ(sc.GetFlags(), udword(QRX_NO_PRIMITIVE_TESTS | QRX_TEMPORAL_COHERENCE));
    sc.SetPrimitiveTests(true);
    sc.SetFirstContact(true);
    // Switching the triangle tests back on clears just that bit, and the coherence flag set before
    // stays in place.
    EXPECT_EQ(sc.GetFlags(), udword(QRX_FIRST_CONTACT | QRX_TEMPORAL_COHERENCE));
}

// ---------------------------------------------------------------------------
// Ray collider

struct RayHit {
    udword face;
    // t is measured in lengths of the direction vector, so it is a distance for unit directions. u
    // and v are the weights of the second and third vertices, and 1 - u - v is that of the first.
    double t, u, v;
};

// A ray against every triangle: intersect the plane, then the barycentric
// coordinates. `unsure` marks hits too close to an edge, to the origin, to
// the distance bound, or too grazing to call.
void bruteRay(const Mesh& m, const Matrix4x4& wm, D3 o, D3 d, bool culling, double maxDist, std::vector<RayHit>& hits,
              std::set<udword>& unsure) {
    // Results are added to both outputs without clearing them, so callers pass empty ones. A
    // triangle ends up among the hits, among the undecided, or in neither when it is surely missed
    // or culled.
    for (udword i = 0; i < m.size(); i++) {
        const DTri t = m.tri(i, &wm);
        const D3 e1 = t.v[1] - t.v[0], e2 = t.v[2] - t.v[0];
        const D3 n = cross(e1, e2);
        const double nd = dot(n, d);
        const double nn = norm2(n);
        // Compares the sine of the angle between ray and plane with 0.01, about 0.6 degrees.
        // Nearly parallel rays would also make the division below unstable, so they are sorted out
        // first.
        if (std::fabs(nd) < 1e-2 * std::sqrt(nn * norm2(d))) {
            unsure.insert(i);
            continue;
        }
        // With culling on, a triangle counts only when its normal points against the ray.
        if (culling && nd > 0) continue;
        const double dist = dot(n, t.v[0] - o) / nd;
        const D3 x = o + d * dist;
        // The part of the area opposite the second vertex, as a share of the whole. At x = v[1]
        // the cross product equals n and u is 1, and at v[0] it is 0.
        const double u = dot(cross(x - t.v[0], e2), n) / nn;
        const double v = dot(cross(e1, x - t.v[0]), n) / nn;
        // The smallest of the three weights: negative outside, zero on an edge, positive inside.
        // The tolerance on it is therefore a share of the triangle and not a length.
        const double edge = std::min({u, v, 1 - u - v});
        if (std::fabs(edge) < kTol || std::fabs(dist) < kTol || std::fabs(dist - maxDist) < kTol) {
            unsure.insert(i);
            continue;
        }
        if (edge > 0 && dist > 0 && dist < maxDist) hits.push_back({i, dist, u, v});
    }
}

std::vector<CollisionFace> facesOf(const CollisionFaces& f) {
    std::vector<CollisionFace> v;
    for (udword i = 0; i < f.GetNbFaces(); i++) v.push_back(f.GetFace(i));
    return v;
}

TEST(QuirexRayCollider, HitsMatchBruteForce) {
    auto mesh = soup(41, 400);
    Rng r(141);
    const auto worlds = placements(r);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        RayCollider rc;
        CollisionFaces faces;
        rc.SetDestination(&faces);
        for (int k = 0; k < 150; k++) {
            const Matrix4x4& wm = worlds[size_t(k) % worlds.size()];
            const bool culling = k % 2 == 0;
            // Every third ray is a segment of random length.
            const double maxDist = k % 3 == 0 ? r.uni(1, 15) : 3.4028235e38;
            const Point o = r.point(-12, 12);
            Point d = r.unit();
            // Aim most rays at the mesh.
            if (k % 4) d = (r.point(-6, 6) - o).Normalize();
            // Settings persist in the collider, so both are set for each ray. Culling alternates
            // between rays, while every third ray has a finite length.
            rc.SetCulling(culling);
            rc.SetMaxDist(float(maxDist));
            ASSERT_TRUE(rc.Collide(Ray(o, d), *model, &wm));

            std::vector<RayHit> hits;
            std::set<udword> unsure;
            bruteRay(*mesh, wm, toD(o), toD(d), culling, maxDist, hits, unsure);
            std::vector<CollisionFace> got = facesOf(faces);
            std::set<udword> ids;
            for (const CollisionFace& h : got) {
                EXPECT_TRUE(ids.insert(h.mFaceID).second) << "face " << h.mFaceID << " twice";
                // An undecided face may be reported or not, but it still takes part in the check
                // for duplicates above.
                if (unsure.count(h.mFaceID)) continue;
                auto it = std::find_if(hits.begin(), hits.end(), [&](const RayHit& b) { return b.face == h.mFaceID; });
                ASSERT_NE(it, hits.end()) << "extra hit on face " << h.mFaceID;
                // The allowed error grows with the distance: 0.001 near the origin and 0.01 at a
                // distance of 9.
                EXPECT_NEAR(h.mDistance, it->t, 1e-3 * (1 + it->t));
                EXPECT_NEAR(h.mU, it->u, 1e-3);
                EXPECT_NEAR(h.mV, it->v, 1e-3);
            }
            // The opposite direction of the check: the loop above finds extra hits, and this one
            // finds missed hits.
            for (const RayHit& b : hits) EXPECT_TRUE(ids.count(b.face)) << "missed face " << b.face;
            EXPECT_EQ(rc.GetNbIntersections(), faces.GetNbFaces());
            EXPECT_EQ(rc.GetContactStatus(), !got.empty());
        }
    }
}

TEST(QuirexRayCollider, ClosestHitKeepsTheNearestAndFirstContactStopsAtOne) {
    auto mesh = soup(42, 400);
    Rng r(142);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(mesh->mi, f);
        // Three colliders with different modes answer the same ray, so the full list can serve as
        // the reference for the other two.
        RayCollider all, closest, first;
        CollisionFaces fa, fc, ff;
        all.SetDestination(&fa);
        closest.SetDestination(&fc);
        closest.SetClosestHit(true);
        first.SetDestination(&ff);
        first.SetFirstContact(true);
        int multi = 0;
        for (int k = 0; k < 100; k++) {
            const Point o = r.point(-12, 12);
            const Point d = (r.point(-5, 5) - o).Normalize();
            const Ray ray(o, d);
            for (RayCollider* c : {&all, &closest, &first}) c->SetCulling(false);
            ASSERT_TRUE(all.Collide(ray, *model));
            ASSERT_TRUE(closest.Collide(ray, *model));
            ASSERT_TRUE(first.Collide(ray, *model));
            const std::vector<CollisionFace> hits = facesOf(fa);
            // All three modes must agree on whether the ray hits at all.
            ASSERT_EQ(fc.GetNbFaces(), hits.empty() ? 0u : 1u);
            ASSERT_EQ(ff.GetNbFaces(), hits.empty() ? 0u : 1u);
            if (hits.empty()) continue;
            // Counts the rays that pass through several triangles. Only on those does the closest
            // hit differ from a plain one, and the check after the loop demands more than five of
            // them.
            multi += hits.size() > 1;
            // Picks the nearest hit from the complete list, independently of how the closest-hit
            // mode goes about it.
            const auto nearest = std::min_element(hits.begin(), hits.end(), [](const CollisionFace& a, const CollisionFace& b) {
                return a.mDistance < b.mDistance;
            });
            EXPECT_EQ(fc.GetFace(0).mFaceID, nearest->mFaceID);
            EXPECT_FLOAT_EQ(fc.GetFace(0).mDistance, nearest->mDistance);
            // Every hit is counted, even those that lost to a nearer one.
            EXPECT_EQ(closest.GetNbIntersections(), hits.size());
            // First contact keeps whichever hit the walk met first.
            EXPECT_EQ(ff.GetFace(0).mFaceID, hits[0].mFaceID);
            EXPECT_EQ(first.GetNbIntersections(), 1u);
        }
        EXPECT_GT(multi, 5);
    }
}

// Two parallel squares facing the ray at distances 3 and 5.
struct TwoSquares {
    Mesh m;
    TwoSquares() {
        // The far square comes first, so triangles 0 and 1 lie at z = 5 and triangles 2 and 3 at z
        // = 3. An answer that merely followed the order of the mesh would give the wrong closest
        // hit.
        for (float z : {5.0f, 3.0f}) {
            const dTriIndex b = dTriIndex(m.verts.size());
            m.verts.push_back(Point(-1, -1, z));
            m.verts.push_back(Point(1, -1, z));
            m.verts.push_back(Point(1, 1, z));
            m.verts.push_back(Point(-1, 1, z));
            // Wound so that the normal points back at the origin (-z).
            m.tris.push_back(IndexedTriangle(b, b + 2, b + 1));
            // Both triangles share the diagonal from b to b + 2. The rays in the tests pass beside
            // it, so each square is hit exactly once.
            m.tris.push_back(IndexedTriangle(b, b + 3, b + 2));
        }
        m.bind();
    }
};

TEST(QuirexRayCollider, DistanceBoundCullingAndClosestHit) {
    TwoSquares sq;
    // At x = 0.2 and y = 0.1 the ray is off the diagonal x = y of the squares and meets one
    // triangle of each.
    const Ray ray(Point(0.2f, 0.1f, 0), Point(0, 0, 1));
    // Starts at z = 10 and looks back, so the squares are at distances 5 and 7, and their normals
    // point along the ray.
    const Ray back(Point(0.2f, 0.1f, 10), Point(0, 0, -1));
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto model = build(sq.m.mi, f);
        RayCollider rc;
        CollisionFaces faces;
        rc.SetDestination(&faces);

        struct Case {
            const Ray* ray;
            bool culling, closest;
            float maxDist;
            // What the ray must report. Distances are compared instead of face ids, as either
            // square is identified by its distance.
            std::vector<float> distances; // sorted
        };
        const float inf = 3.4028235e38f;
        const Case cases[] = {
            {&ray, true, false, inf, {3, 5}},
            {&ray, true, true, inf, {3}},
            {&ray, true, false, 4.0f, {3}},
            {&ray, true, false, 2.0f, {}},
            {&ray, true, false, 2.5f, {}},
            {&back, true, false, inf, {}},   // both squares seen from behind
            {&back, false, false, inf, {5, 7}},
            {&back, false, true, inf, {5}},
            {&back, false, false, 6.0f, {5}},
        };
        for (const Case& c : cases) {
            rc.SetCulling(c.culling);
            rc.SetClosestHit(c.closest);
            rc.SetMaxDist(c.maxDist);
            ASSERT_TRUE(rc.Collide(*c.ray, *model));
            std::vector<float> got;
            for (const CollisionFace& h : facesOf(faces)) got.push_back(h.mDistance);
            // The order of the hits depends on the walk through the tree, which differs between
            // formats, so the list is sorted before it is compared.
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got.size(), c.distances.size());
            for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.distances[i], 1e-5);
        }
        // An infinite bound is an unbounded ray too.
        rc.SetCulling(true);
        rc.SetClosestHit(false);
        rc.SetMaxDist(INFINITY);
        ASSERT_TRUE(rc.Collide(ray, *model));
        EXPECT_EQ(faces.GetNbFaces(), 2u);
    }
}

TEST(QuirexRayCollider, FirstContactCoherenceRetriesTheCachedTriangle) {
    TwoSquares sq;
    auto model = build(sq.m.mi, kFormats[0]);
    RayCollider rc;
    CollisionFaces faces;
    rc.SetDestination(&faces);
    rc.SetFirstContact(true);
    rc.SetTemporalCoherence(true);
    // The value that stands for no remembered triangle, so the first query has nothing to retry.
    udword cache = 0xffffffffu;
    const Ray ray(Point(0.2f, 0.1f, 0), Point(0, 0, 1));
    ASSERT_TRUE(rc.Collide(ray, *model, nullptr, &cache));
    ASSERT_EQ(faces.GetNbFaces(), 1u);
    EXPECT_EQ(cache, faces.GetFace(0).mFaceID);
    EXPECT_FALSE(rc.TemporalHit());
    const udword found = cache;
    ASSERT_TRUE(rc.Collide(ray, *model, nullptr, &cache));
    EXPECT_TRUE(rc.TemporalHit());
    // No box was tested, so the answer came from the remembered triangle alone and not from a walk
    // that happened to find it again.
    EXPECT_EQ(rc.GetNbRayBVTests(), 0u);
    EXPECT_EQ(faces.GetFace(0).mFaceID, found);

    // A cached index that is no triangle of this mesh is not tried.
    cache = 1000;
    ASSERT_TRUE(rc.Collide(ray, *model, nullptr, &cache));
    EXPECT_FALSE(rc.TemporalHit());
    // The walk found a contact and replaced the bad index with one of the four real triangles.
    EXPECT_LT(cache, 4u);

    // Without a destination list the cache learns nothing.
    rc.SetDestination(nullptr);
    ASSERT_TRUE(rc.Collide(ray, *model, nullptr, &cache));
    // The contact itself is still noticed without a list, but the remembered index is reset to the
    // value for none.
    EXPECT_TRUE(rc.GetContactStatus());
    EXPECT_EQ(cache, 0xffffffffu);
}

TEST(QuirexRayCollider, SingleTriangleAndBuildTree) {
    Mesh one = oneTriangle();
    one.bind();
    auto model = build(one.mi, kFormats[0]);
    RayCollider rc;
    CollisionFaces faces;
    rc.SetDestination(&faces);
    // The triangle's normal points along +z, the direction of the rays below, so culling would
    // discard the hit.
    rc.SetCulling(false);
    // Starting two units below the plane, the ray meets it at (0.5, 0.25). With legs of length 2
    // the weights are 0.5 / 2 = 0.25 and 0.25 / 2 = 0.125.
    ASSERT_TRUE(rc.Collide(Ray(Point(0.5f, 0.25f, -2), Point(0, 0, 1)), *model));
    ASSERT_EQ(faces.GetNbFaces(), 1u);
    EXPECT_NEAR(faces.GetFace(0).mDistance, 2.0f, 1e-6);
    EXPECT_NEAR(faces.GetFace(0).mU, 0.25f, 1e-6);
    EXPECT_NEAR(faces.GetFace(0).mV, 0.125f, 1e-6);
    // Here the weights would be 0.75 each and add up to 1.5, beyond the hypotenuse. The face list
    // must also be empty again after the hit of the previous query.
    ASSERT_TRUE(rc.Collide(Ray(Point(1.5f, 1.5f, -2), Point(0, 0, 1)), *model));
    EXPECT_EQ(faces.GetNbFaces(), 0u);
    EXPECT_FALSE(rc.GetContactStatus());

    // The build tree: the leaves a ray crosses hold every triangle it hits.
    auto mesh = soup(43, 300);
    AABBTree tree;
    ASSERT_TRUE(buildTree(*mesh, 4, tree));
    Rng r(143);
    Matrix4x4 id;
    id.Identity();
    for (int k = 0; k < 40; k++) {
        const Point o = r.point(-12, 12);
        const Point d = (r.point(-5, 5) - o).Normalize();
        const float maxDist = k % 2 ? 3.4028235e38f : float(r.uni(2, 15));
        rc.SetMaxDist(maxDist);
        Container boxes;
        // This query collects the triangles of the crossed leaves and not hits, so the answer may
        // hold triangles that the ray misses.
        ASSERT_TRUE(rc.Collide(Ray(o, d), &tree, boxes));
        std::vector<RayHit> hits;
        std::set<udword> unsure;
        bruteRay(*mesh, id, toD(o), toD(d), false, maxDist, hits, unsure);
        const std::vector<udword> got = listOf(boxes);
        // Only the sure hits are looked up. Culling is off in the oracle, as the leaf boxes have
        // no front or back.
        for (const RayHit& h : hits) EXPECT_NE(std::find(got.begin(), got.end(), h.face), got.end());
    }
}

// ---------------------------------------------------------------------------
// Tree against tree

// Separating axes of two triangles: both normals, the nine edge products,
// and the in-plane edge normals (for coplanar pairs). The result is the
// largest gap between the projections, negative when they overlap on every
// axis.
double triTriGap(const DTri& a, const DTri& b) {
    std::vector<D3> axes;
    // The edges of both triangles. They give the normals as well as the candidate axes built from
    // pairs of edges.
    D3 ea[3], eb[3];
    for (int i = 0; i < 3; i++) {
        ea[i] = a.v[(i + 1) % 3] - a.v[i];
        eb[i] = b.v[(i + 1) % 3] - b.v[i];
    }
    const D3 na = cross(ea[0], ea[1]), nb = cross(eb[0], eb[1]);
    axes.push_back(na);
    axes.push_back(nb);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) axes.push_back(cross(ea[i], eb[j]));
        // These two lie in the planes of the triangles and are perpendicular to their edges. For
        // coplanar triangles all edge products are parallel to the common normal, and only these
        // axes can show a gap. In all there are 2 + 9 + 6 = 17 candidates.
        axes.push_back(cross(na, ea[i]));
        axes.push_back(cross(nb, eb[i]));
    }
    double gap = -1e300;
    for (D3 ax : axes) {
        const double l = std::sqrt(norm2(ax));
        // Parallel edges give a product of almost no length, which has no usable direction.
        // Skipping it loses nothing, since the other axes cover the case.
        if (l < 1e-9) continue;
        // Unit length turns the projections into real distances, which makes the gap comparable
        // with the tolerance.
        ax = ax * (1 / l);
        double amin = 1e300, amax = -1e300, bmin = 1e300, bmax = -1e300;
        for (int i = 0; i < 3; i++) {
            amin = std::min(amin, dot(ax, a.v[i]));
            amax = std::max(amax, dot(ax, a.v[i]));
            bmin = std::min(bmin, dot(ax, b.v[i]));
            bmax = std::max(bmax, dot(ax, b.v[i]));
        }
        // For the intervals [0,2] and [3,5] the two differences are 1 and -5, so the gap is 1. For
        // [0,2] and [1,3] they are -1 and -3, an overlap of 1. One axis with a gap is enough to
        // separate, so the largest value over all axes counts.
        gap = std::max(gap, std::max(bmin - amax, amin - bmax));
    }
    return gap;
}

std::set<std::pair<udword, udword>> pairsOf(const AABBTreeCollider& tc) {
    std::set<std::pair<udword, udword>> s;
    // The first id belongs to Model0 and the second to Model1, so (2,5) and (5,2) are different
    // pairs.
    for (udword i = 0; i < tc.GetNbPairs(); i++) s.insert({tc.GetPair(i).id0, tc.GetPair(i).id1});
    EXPECT_EQ(s.size(), tc.GetNbPairs()) << "a pair was reported twice";
    return s;
}

TEST(QuirexTreeCollider, PairsMatchAllPairsTriangleTests) {
    auto a = soup(51, 250);
    auto b = soup(52, 250);
    Rng r(151);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto ma = build(a->mi, f);
        auto mb = build(b->mi, f);
        AABBTreeCollider tc;
        BVTCache cache;
        cache.Model0 = ma.get();
        cache.Model1 = mb.get();
        int total = 0;
        for (int k = 0; k < 8; k++) {
            const Matrix4x4 w0 = r.rigid(2), w1 = r.rigid(2);
            // The triangles are moved into world space once per placement, so the 62500 pair tests
            // below need no matrix work.
            std::vector<DTri> ta(a->size()), tb(b->size());
            for (udword i = 0; i < a->size(); i++) ta[i] = a->tri(i, &w0);
            for (udword j = 0; j < b->size(); j++) tb[j] = b->tri(j, &w1);
            std::set<std::pair<udword, udword>> sure, unsure;
            for (udword i = 0; i < a->size(); i++)
                for (udword j = 0; j < b->size(); j++) {
                    // A pair is a sure contact only when the projections overlap by more than the
                    // tolerance on all axes. Values within the band go into the undecided set, and
                    // pairs missing from both sets are surely apart.
                    const double g = triTriGap(ta[i], tb[j]);
                    if (g < -kTol)
                        sure.insert({i, j});
                    else if (g <= kTol)
                        unsure.insert({i, j});
                }
            for (bool full : {true, false}) {
                // The fuller tests discard more boxes early. The reported pairs must be right with
                // both settings, as the final triangle test decides.
                tc.SetFullBoxBoxTest(full);
                tc.SetFullPrimBoxTest(full);
                ASSERT_TRUE(tc.Collide(cache, &w0, &w1));
                const auto got = pairsOf(tc);
                for (const auto& p : sure) EXPECT_TRUE(got.count(p)) << "missed pair " << p.first << "," << p.second;
                for (const auto& p : got)
                    EXPECT_TRUE(sure.count(p) || unsure.count(p)) << "extra pair " << p.first << "," << p.second;
                EXPECT_EQ(tc.GetContactStatus(), !got.empty());
                // The box tests only prune: every pair tested is one the
                // brute force would also have to consider, and far fewer.
                EXPECT_LT(tc.GetNbPrimPrimTests(), a->size() * b->size() / 4);
            }
            total += int(sure.size());
        }
        // The placements have to produce enough real contacts for the comparison to mean
        // something.
        EXPECT_GT(total, 20);
    }
}

// Two copies of one surface in the same place: every pair of triangles that
// shares a vertex touches, each triangle with itself included, and no other
// pair does.
TEST(QuirexTreeCollider, IdenticalSurfacesReportEveryPairSharingAVertex) {
    auto g = grid(6);
    std::set<std::pair<udword, udword>> expected;
    for (udword i = 0; i < g->size(); i++)
        for (udword j = 0; j < g->size(); j++) {
            bool shares = false;
            // Comparing indices is enough, because grid creates each vertex once and lets
            // neighbouring triangles refer to it.
            for (int u = 0; u < 3; u++)
                for (int v = 0; v < 3; v++) shares |= g->tris[i].mVRef[u] == g->tris[j].mVRef[v];
            if (shares) expected.insert({i, j});
        }
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        // Two separate models over one mesh, collided without matrices, so that their triangles
        // coincide exactly. There is no undecided band in this test: exact contacts at shared
        // vertices are what it checks.
        auto m0 = build(g->mi, f);
        auto m1 = build(g->mi, f);
        AABBTreeCollider tc;
        BVTCache cache;
        cache.Model0 = m0.get();
        cache.Model1 = m1.get();
        ASSERT_TRUE(tc.Collide(cache));
        const auto got = pairsOf(tc);
        for (const auto& p : expected) EXPECT_TRUE(got.count(p)) << "missed pair " << p.first << "," << p.second;
        for (const auto& p : got) EXPECT_TRUE(expected.count(p)) << "extra pair " << p.first << "," << p.second;
    }
}

TEST(QuirexTreeCollider, FirstContactAndCoherence) {
    auto a = soup(53, 250);
    auto b = soup(54, 250);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        auto ma = build(a->mi, f);
        auto mb = build(b->mi, f);
        AABBTreeCollider tc;
        tc.SetFirstContact(true);
        BVTCache cache;
        cache.Model0 = ma.get();
        cache.Model1 = mb.get();
        ASSERT_TRUE(tc.Collide(cache));
        ASSERT_EQ(tc.GetNbPairs(), 1u);
        const Pair p = tc.GetPair(0);
        // Any touching pair is a valid first contact, so the pair is judged by its own gap, and
        // undecided ones are accepted.
        EXPECT_LE(triTriGap(a->tri(p.id0), b->tri(p.id1)), kTol);
        // The pair is also written into the cache, where the coherent query below picks it up.
        EXPECT_EQ(cache.id0, p.id0);
        EXPECT_EQ(cache.id1, p.id1);

        // The pair found last time comes back without walking the trees.
        tc.SetTemporalCoherence(true);
        ASSERT_TRUE(tc.Collide(cache));
        EXPECT_TRUE(tc.TemporalHit());
        EXPECT_EQ(tc.GetNbBVBVTests(), 0u);
        // Just one triangle test and no box tests: the remembered pair was tried and confirmed,
        // and no tree was entered.
        EXPECT_EQ(tc.GetNbPrimPrimTests(), 1u);
        ASSERT_EQ(tc.GetNbPairs(), 1u);
        EXPECT_EQ(tc.GetPair(0).id0, p.id0);

        // Moved apart: the cached pair fails and the walk finds nothing.
        Matrix4x4 far;
        far.Identity();
        far.SetTrans(100, 0, 0);
        // Neither mesh reaches beyond 9.5 from its origin along x, so a shift of 100 leaves at
        // least 81 units between them.
        ASSERT_TRUE(tc.Collide(cache, nullptr, &far));
        EXPECT_FALSE(tc.TemporalHit());
        EXPECT_EQ(tc.GetNbPairs(), 0u);
        EXPECT_FALSE(tc.GetContactStatus());

        // A cached pair that these meshes do not have is not tried.
        cache.id0 = 5000;
        ASSERT_TRUE(tc.Collide(cache));
        EXPECT_FALSE(tc.TemporalHit());
        EXPECT_EQ(tc.GetNbPairs(), 1u);
    }
}

TEST(QuirexTreeCollider, FormatsMustMatch) {
    auto a = soup(55, 50);
    auto ma = build(a->mi, kFormats[0]);
    auto mq = build(a->mi, kFormats[1]);
    auto mp = build(a->mi, kFormats[2]);
    AABBTreeCollider tc;
    BVTCache cache;
    cache.Model0 = ma.get();
    cache.Model1 = mq.get();
    // The first mismatch is in quantization and the next one in the kind of leaves. Each alone is
    // enough for a refusal, as is a null model after them.
    EXPECT_FALSE(tc.Collide(cache));
    cache.Model1 = mp.get();
    EXPECT_FALSE(tc.Collide(cache));
    cache.Model1 = nullptr;
    EXPECT_FALSE(tc.Collide(cache));
    cache.Model1 = ma.get();
    // The same model on both sides is allowed, and it shows that the refusals above came from the
    // formats and not from the first model.
    EXPECT_TRUE(tc.Collide(cache));
}

// A one-triangle model has no tree, so no node format to disagree with:
// against a model of any format its triangle is tested against the other
// tree, in either order.
TEST(QuirexTreeCollider, SingleTriangleModel) {
    Mesh one = oneTriangle();
    one.bind();
    // Built in one fixed format and then collided with models of all four, which is the point of
    // the test.
    auto single = build(one.mi, kFormats[0]);
    auto mesh = grid(4);
    AABBTreeCollider tc;
    BVTCache cache;
    for (const Format& f : kFormats) {
        auto other = build(mesh->mi, f);
        // Restarted for each format, so all of them see the same twenty placements.
        Rng r(156);
        int total = 0;
        for (int k = 0; k < 20; k++) {
            // Placement of the single triangle, whichever side it is on. The surface stays where
            // it is, so the oracle is the same for both orders.
            Matrix4x4 w = r.rigid(1.5);
            for (int side = 0; side < 2; side++) {
                cache.Model0 = side ? other.get() : single.get();
                cache.Model1 = side ? single.get() : other.get();
                const Matrix4x4* w0 = side ? nullptr : &w;
                const Matrix4x4* w1 = side ? &w : nullptr;
                ASSERT_TRUE(tc.Collide(cache, w0, w1)) << f.name;
                std::set<std::pair<udword, udword>> sure, got = pairsOf(tc);
                bool unsure = false;
                for (udword j = 0; j < mesh->size(); j++) {
                    const double g = triTriGap(one.tri(0, &w), mesh->tri(j));
                    // The ids follow the order of the models, so the triangle's id 0 comes second
                    // when the surface is Model0.
                    const std::pair<udword, udword> p = side ? std::make_pair(j, 0u) : std::make_pair(0u, j);
                    if (g < -kTol) sure.insert(p);
                    unsure |= std::fabs(g) <= kTol;
                }
                // The whole answer is compared at once, so a single undecided pair leaves this
                // round out. The rounds that remain must match in both directions.
                if (!unsure) {
                    EXPECT_EQ(got, sure) << f.name;
                }
                total += int(sure.size());
            }
        }
        // Contacts are counted for both orders, so each sure one adds two to the total.
        EXPECT_GT(total, 5) << f.name;
    }

    cache.Model0 = single.get();
    cache.Model1 = single.get();
    // Two models without trees: the triangle lies exactly on itself and must be reported as one
    // pair.
    ASSERT_TRUE(tc.Collide(cache));
    EXPECT_EQ(tc.GetNbPairs(), 1u);
}

} // namespace
