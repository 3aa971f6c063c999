// Convex hull geoms: set-up, bounding box and edge list, and the contacts
// against planes, spheres, rays and other hulls. A hull built as a cube must
// collide like the box geom of the same size; hull pairs are checked against
// a brute-force separating-axis search over every face normal and every edge
// pair, and rays against plane-by-plane clipping, both written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/reports.h"
#include "fixtures/shapes.h"
#include "shapes/records.h" // the hull record, to read its edge list

namespace {

using fx::dot;

// A hull in the host's three-array form, built from vertices and faces. Each
// face's plane comes from its first three vertices and is turned outward
// (away from the centroid); the face's order is turned counterclockwise seen
// from outside to match.
struct Hull {
    // Four numbers per face: the outward unit normal n, then the offset d for which n.x = d on the
    // face.
    std::vector<dReal> planes, points;
    // Polygons run one after another, each as its vertex count followed by that many point
    // indices, so a triangle on points 0, 1, 3 is stored as 3, 0, 1, 3. A reader must step by
    // count + 1 to reach the next polygon.
    std::vector<unsigned int> polys;
    // The same polygons as polys, one list each and already turned counterclockwise. WorldHull
    // walks these lists to find the edges.
    std::vector<std::vector<unsigned int>> faces;

    // Taken from faces, so a test that edits only planes or polys in a copy still gets the
    // original count from here.
    unsigned int planeCount() const { return unsigned(faces.size()); }
    unsigned int pointCount() const { return unsigned(points.size() / 3); }
};

// Faces are taken by value because their order may be reversed in place. The first three vertices
// of a face must not lie on one line, or its normal has zero length and the division below yields
// NaN; the centroid must lie strictly inside the hull for the outward test to have a clear sign.
Hull makeHull(const std::vector<std::array<double, 3>>& pts,
              std::vector<std::vector<unsigned int>> faces) {
    Hull h;
    double cen[3] = {0, 0, 0};
    for (const auto& p : pts)
        for (int k = 0; k < 3; ++k)
            cen[k] += p[k] / pts.size();
    for (const auto& p : pts)
        h.points.insert(h.points.end(), {p[0], p[1], p[2]});
    for (auto& f : faces) {
        const auto &a = pts[f[0]], &b = pts[f[1]], &c = pts[f[2]];
        double u[3], v[3], n[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = b[k] - a[k];
            v[k] = c[k] - a[k];
        }
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
        // Positive when the normal points away from the centroid. For face 1, 3, 7, 5 of a cube
        // with half side 0.5, u = (0, 1, 0) and v = (0, 1, 1) give n = (1, 0, 0) and out = 0.5, so
        // the order is kept.
        const double out = n[0] * (a[0] - cen[0]) + n[1] * (a[1] - cen[1]) + n[2] * (a[2] - cen[2]);
        if (out < 0) {
            // The vertex order and the normal have to flip together: reversing a planar convex
            // polygon negates the normal its order implies. The references a, b and c point into
            // pts, not into f, so the reversal does not disturb them.
            std::reverse(f.begin(), f.end());
            for (double& x : n)
                x = -x;
        }
        // Only the sign mattered until here. From now on the normal must have unit length, so that
        // plane offsets and the depths derived from them are true distances.
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n)
            x /= l;
        h.planes.insert(h.planes.end(), {n[0], n[1], n[2], n[0] * a[0] + n[1] * a[1] + n[2] * a[2]});
        h.polys.push_back(unsigned(f.size()));
        h.polys.insert(h.polys.end(), f.begin(), f.end());
    }
    // Stored after the loop so that the lists carry the corrected order, matching polys.
    h.faces = faces;
    return h;
}

// Vertex k has coordinate signs from its bits (x: bit 0, y: bit 1, z: bit 2).
// Faces in the order +x, -x, +y, -y, +z, -z.
Hull cubeHull(double hx, double hy, double hz, double ox = 0) {
    // Sizes are half extents, and ox shifts the whole hull along x in its own frame. With ox
    // larger than hx the hull no longer contains its origin, which the set-up test uses on
    // purpose.
    std::vector<std::array<double, 3>> p;
    // For example k = 5 is binary 101, so it gives (+hx, -hy, +hz).
    for (int k = 0; k < 8; ++k)
        p.push_back({ox + ((k & 1) ? hx : -hx), (k & 2) ? hy : -hy, (k & 4) ? hz : -hz});
    // The face order matters to callers: the set-up test expects warnings that name polygons 0 and
    // 1, here +x and -x.
    return makeHull(p, {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}});
}

// Four alternating corners of a cube with half side s, which makes a regular tetrahedron centred
// on the origin. Face i is the one opposite vertex i.
Hull tetraHull(double s) {
    return makeHull({{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}},
                    {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}});
}

// The matrix is stored as three rows of four numbers, so element (row, column) is R[4 * row +
// column] and the fourth column is padding.
struct Pose {
    dVector3 pos;
    dMatrix3 R;
};

// A null R means no rotation. Otherwise all 12 numbers are copied, the padding column included.
Pose pose(double x, double y, double z, const dReal* R = nullptr) {
    Pose p;
    p.pos[0] = x, p.pos[1] = y, p.pos[2] = z, p.pos[3] = 0;
    if (R)
        for (int i = 0; i < 12; ++i)
            p.R[i] = R[i];
    else
        fx::identity(p.R);
    return p;
}

// A hull moved to a pose, in world coordinates, for the brute-force oracles.
struct WorldHull {
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<double, 4>> planes; // unit normal, offset
    std::vector<std::array<double, 3>> edges;  // edge directions

    // Applies x -> R x + pos to the points and turns the normals by R alone. The points must be
    // complete before the edge loop, which reads the world positions from pts.
    WorldHull(const Hull& h, const Pose& p) {
        for (unsigned i = 0; i < h.pointCount(); ++i) {
            const dReal* v = &h.points[3 * i];
            std::array<double, 3> w;
            for (int r = 0; r < 3; ++r)
                w[r] = p.pos[r] + p.R[4 * r] * v[0] + p.R[4 * r + 1] * v[1] + p.R[4 * r + 2] * v[2];
            pts.push_back(w);
        }
        for (unsigned i = 0; i < h.planeCount(); ++i) {
            const dReal* q = &h.planes[4 * i];
            std::array<double, 4> n;
            for (int r = 0; r < 3; ++r)
                n[r] = p.R[4 * r] * q[0] + p.R[4 * r + 1] * q[1] + p.R[4 * r + 2] * q[2];
            // Moving a plane shifts its offset by n.pos. An unrotated cube's top face with offset
            // 0.5, moved up to z = 0.49, ends with offset 0.99.
            n[3] = q[3] + n[0] * p.pos[0] + n[1] * p.pos[1] + n[2] * p.pos[2];
            planes.push_back(n);
        }
        // Walks each polygon and closes it with the modulo, from the last vertex back to the
        // first. An edge shared by two faces is listed twice, in opposite directions, so a cube
        // has 24 entries; the search below does not care, since negating an axis leaves the
        // overlap as it was.
        for (const auto& f : h.faces)
            for (size_t j = 0; j < f.size(); ++j) {
                const auto &a = pts[f[j]], &b = pts[f[(j + 1) % f.size()]];
                edges.push_back({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
            }
    }
    // The range the hull covers along n. The result is a length only if n is a unit vector, so
    // callers normalise first.
    void interval(const double* n, double& lo, double& hi) const {
        lo = 1e300, hi = -1e300;
        for (const auto& v : pts) {
            const double s = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
            lo = std::min(lo, s), hi = std::max(hi, s);
        }
    }
    // Largest signed distance of x outside the face planes (<= 0 inside).
    double outside(const dReal* x) const {
        // Starts below any real distance so the first plane always replaces it. For a point off an
        // edge or corner the result is less than or equal to the true distance, because each plane
        // is measured on its own.
        double m = -1e300;
        for (const auto& n : planes)
            m = std::max(m, n[0] * x[0] + n[1] * x[1] + n[2] * x[2] - n[3]);
        return m;
    }
};

// The brute-force separating-axis search: every face normal of both hulls and
// every cross product of an edge of one with an edge of the other.
struct Sat {
    // One axis with a gap is enough to prove two convex hulls apart. The flag is never cleared
    // once set.
    bool separated = false;
    double depth = 1e300; // least overlap
    int kind = 0;         // 1 a face of hull 1, 2 a face of hull 2, 3 an edge pair
    double axis[3] = {0, 0, 0};
    // Tells how clear the winner is. When it nearly equals depth, two kinds of axis compete and a
    // collider could rightly pick either, so tests that depend on the kind skip such poses.
    double runnerUp = 1e300; // least overlap over axes of another kind
};

Sat bruteSat(const WorldHull& a, const WorldHull& b) {
    Sat s;
    // Both hulls are projected on the axis and their ranges compared. The caller supplies a unit
    // axis, so the overlap is a distance.
    auto test = [&](const double* n, int kind) {
        double l1, h1, l2, h2;
        a.interval(n, l1, h1);
        b.interval(n, l2, h2);
        // The shared length of the two ranges, negative for a gap. Ranges [-0.5, 0.5] and [0.4,
        // 1.4] give 0.5 - 0.4 = 0.1; if the second were [0.51, 1.51] the result would be -0.01.
        const double ov = std::min(h1, h2) - std::max(l1, l2);
        if (ov < 0) s.separated = true;
        // Strictly less, so on a tie the axis tested first stays. Opposite cube faces tie, and +z
        // is listed before -z, so a cube penetrated from above reports its upward normal.
        if (ov < s.depth) {
            // When another kind takes the lead, the old best becomes the runner-up: no earlier
            // overlap was smaller, and it belongs to a different kind. When the same kind improves
            // on itself, the runner-up still stands.
            if (kind != s.kind) s.runnerUp = s.depth;
            s.depth = ov;
            s.kind = kind;
            for (int k = 0; k < 3; ++k)
                s.axis[k] = n[k];
        } else if (kind != s.kind) {
            s.runnerUp = std::min(s.runnerUp, ov);
        }
    };
    for (const auto& n : a.planes)
        test(n.data(), 1);
    for (const auto& n : b.planes)
        test(n.data(), 2);
    for (const auto& e : a.edges)
        for (const auto& f : b.edges) {
            double c[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
            const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            // Parallel edges have a cross product close to zero, which cannot be normalised.
            // Nothing is lost by skipping them, since the face normals cover those configurations.
            if (l < 1e-9) continue;
            for (double& x : c)
                x /= l;
            test(c, 3);
        }
    return s;
}

void expectVec(const dReal* v, double x, double y, double z, double tol) {
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

// Owns the library's start and stop around each test and every geom registered with keep. The
// helpers box, hull, sphere and ray all register what they create, so test bodies do not destroy
// geoms themselves.
class Convex : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override {
        // The geoms go first, while the library is still initialised, and dCloseZARVO comes last.
        for (dGeomID g : geoms_)
            dGeomDestroy(g);
        dCloseZARVO();
    }
    dGeomID keep(dGeomID g) {
        geoms_.push_back(g);
        return g;
    }
    dGeomID place(dGeomID g, const Pose& p) {
        dGeomSetPosition(g, p.pos[0], p.pos[1], p.pos[2]);
        dGeomSetRotation(g, p.R);
        return g;
    }
    // Hands over raw pointers into the vectors of h, so h must stay alive and unresized during the
    // call. The plane count also gives the number of polygons in polys.
    dGeomID hull(const Hull& h, const Pose& p) {
        return place(keep(dCreateConvex(nullptr, h.planes.data(), h.planeCount(), h.points.data(),
                                        h.pointCount(), h.polys.data())),
                     p);
    }
    // Takes full side lengths, whereas cubeHull takes half of them: box(0.8, 1.2, 1.8) is the
    // partner of cubeHull(0.4, 0.6, 0.9).
    dGeomID box(double lx, double ly, double lz, const Pose& p) {
        return place(keep(dCreateBox(nullptr, lx, ly, lz)), p);
    }
    dGeomID sphere(const dReal* c, dReal r) {
        dGeomID g = keep(dCreateSphere(nullptr, r));
        dGeomSetPosition(g, c[0], c[1], c[2]);
        return g;
    }
    // The direction may have any length here. A test that needs the direction the geom really
    // holds reads it back with dGeomRayGet.
    dGeomID ray(const dReal* start, const dReal* dir, dReal length) {
        dGeomID g = keep(dCreateRay(nullptr, length));
        dGeomRaySet(g, start[0], start[1], start[2], dir[0], dir[1], dir[2]);
        return g;
    }

  private:
    std::vector<dGeomID> geoms_;
};

// ---------------------------------------------------------------------------
// Set-up

TEST_F(Convex, CreationChecksItsArraysAndWarnsOnStandardOutput) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    EXPECT_BAD_ARGS(dCreateConvex(nullptr, nullptr, 6, c.points.data(), 8, c.polys.data()), "dxConvex");
    EXPECT_BAD_ARGS(dCreateConvex(nullptr, c.planes.data(), 6, nullptr, 8, c.polys.data()), "dxConvex");
    EXPECT_BAD_ARGS(dCreateConvex(nullptr, c.planes.data(), 6, c.points.data(), 8, nullptr), "dxConvex");

    // A polygon needs three vertices; an index past the last point would be
    // read out of bounds.
    Hull bad = c;
    // With a plane count of 1 only this polygon is described: a count of 2, then its two indices.
    bad.polys = {2, 0, 1};
    EXPECT_BAD_ARGS(dCreateConvex(nullptr, bad.planes.data(), 1, bad.points.data(), 8, bad.polys.data()),
                    "dxConvex");
    // Eight points make 0 to 7 the valid indices, so 8 is the first one out of range.
    bad.polys = {3, 0, 1, 8};
    EXPECT_BAD_ARGS(dCreateConvex(nullptr, bad.planes.data(), 1, bad.points.data(), 8, bad.polys.data()),
                    "dxConvex");

    // A well-formed cube around the origin is quiet.
    testing::internal::CaptureStdout();
    hull(c, pose(0, 0, 0));
    // Text written through C stdio may still sit in its buffer. It has to be flushed before the
    // capture ends, or the comparison could miss it.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A clockwise polygon, and a hull that does not contain its origin (its
    // -x face, polygon 1, then faces the origin from the wrong side).
    Hull cw = c;
    // Element 0 is the vertex count, so reversing elements 1 to 4 turns the four indices of
    // polygon 0 and leaves the count and the other polygons alone.
    std::reverse(cw.polys.begin() + 1, cw.polys.begin() + 5); // polygon 0
    // This cube spans x from 1.5 to 2.5. Its -x face has normal (-1, 0, 0) and offset -1.5, and
    // the origin gives 0 > -1.5, which puts it outside that plane.
    Hull off = cubeHull(0.5, 0.5, 0.5, 2.0);
    testing::internal::CaptureStdout();
    // The order of these two calls fixes the order of the expected text: the first line comes from
    // cw, the other two from off.
    hull(cw, pose(0, 0, 0));
    hull(off, pose(0, 0, 0));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Polygon 0 is not defined counterclockwise\n"
              "WARNING: Polygon 1 is not defined counterclockwise\n"
              "WARNING: Plane 1 does not contain the origin\n");

    dVector3 centre = {0, 0, 0, 0};
    dGeomID s = sphere(centre, 1);
    EXPECT_FATAL(dGeomSetConvex(s, c.planes.data(), 6, c.points.data(), 8, c.polys.data()),
                 d_ERR_UASSERT, "argument not a convex shape in dGeomSetConvex()");
    EXPECT_FATAL(dGeomSetConvex(nullptr, c.planes.data(), 6, c.points.data(), 8, c.polys.data()),
                 d_ERR_UASSERT, "argument not a convex shape in dGeomSetConvex()");
}

TEST_F(Convex, EdgeListAndBoundingBoxFollowTheArrays) {
    Hull cube = cubeHull(0.5, 0.5, 0.5), tet = tetraHull(1), big = cubeHull(1, 2, 3);
    fx::Rng rng(7);
    dMatrix3 R;
    rng.rotation(R);
    const Pose p = pose(1, -2, 3, R);
    dGeomID g = hull(cube, p);
    EXPECT_EQ(dGeomGetClass(g), dConvexClass);

    // Unique edges, each with first < second, none repeated.
    auto checkEdges = [](dGeomID geom, unsigned expected) {
        // The geom handle is cast to the hull record itself, which is valid only for a geom of the
        // convex class; both the class check above and the creation through hull ensure that.
        const dxConvex* cv = static_cast<const dxConvex*>(geom);
        ASSERT_EQ(cv->edgecount, expected);
        for (unsigned i = 0; i < cv->edgecount; ++i) {
            // Storing the smaller index first gives each edge a single form, so the comparison
            // with earlier entries finds a repeat whichever face it came from.
            EXPECT_LT(cv->edges[i].first, cv->edges[i].second);
            for (unsigned j = 0; j < i; ++j)
                EXPECT_FALSE(cv->edges[i].first == cv->edges[j].first &&
                             cv->edges[i].second == cv->edges[j].second);
        }
    };
    // A cube's six squares have 24 sides and each edge is shared by two of them, hence 12. The
    // tetrahedron's 12 sides likewise give 6.
    checkEdges(g, 12);

    // The box of the hull's vertices is the box geom's box.
    auto expectSameBox = [&](dGeomID a, dGeomID b) {
        dReal ba[6], bb[6];
        dGeomGetAABB(a, ba);
        dGeomGetAABB(b, bb);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(ba[k], bb[k], 1e-12) << k;
    };
    expectSameBox(g, box(1, 1, 1, p));

    // New arrays: the edge list at once, the box at the next query.
    dGeomSetConvex(g, tet.planes.data(), 4, tet.points.data(), 4, tet.polys.data());
    checkEdges(g, 6);
    // Going from 4 points back to 8 checks that the edge list can grow as well as shrink. The geom
    // was not moved in between, so its box must match a larger box at the same pose p.
    dGeomSetConvex(g, big.planes.data(), 6, big.points.data(), 8, big.polys.data());
    checkEdges(g, 12);
    expectSameBox(g, box(2, 4, 6, p));
}

// ---------------------------------------------------------------------------
// Against planes

TEST_F(Convex, CubeRestingInAPlane) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID pl = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
    dContactGeom ct[8];
    // The centre is at 0.49 and the half side is 0.5, so the four lower corners sit at z = -0.01,
    // each 0.01 deep.
    dGeomID g = hull(c, pose(0, 0, 0.49));
    ASSERT_EQ(dCollide(g, pl, 8, ct, sizeof(dContactGeom)), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ct[i].depth, 0.01, 1e-12);
        expectVec(ct[i].normal, 0, 0, 1, 0);
        EXPECT_NEAR(ct[i].pos[2], -0.01, 1e-12);
        EXPECT_EQ(ct[i].g1, g);
        EXPECT_EQ(ct[i].g2, pl);
        EXPECT_EQ(ct[i].side1, -1);
        EXPECT_EQ(ct[i].side2, -1);
    }
    EXPECT_EQ(dCollide(g, pl, 2, ct, sizeof(dContactGeom)), 2);
    // Wholly under, or wholly above, the plane: nothing.
    dGeomSetPosition(g, 0, 0, -3);
    EXPECT_EQ(dCollide(g, pl, 8, ct, sizeof(dContactGeom)), 0);
    dGeomSetPosition(g, 0, 0, 3);
    EXPECT_EQ(dCollide(g, pl, 8, ct, sizeof(dContactGeom)), 0);
}

TEST_F(Convex, CubeAgainstPlanesMatchesTheBox) {
    Hull c = cubeHull(0.4, 0.6, 0.9);
    fx::Rng rng(11);
    int touching = 0;
    for (int it = 0; it < 300; ++it) {
        dMatrix3 R;
        rng.rotation(R);
        dVector3 pos, n;
        rng.vec(pos, -0.5, 0.5);
        rng.unit(n);
        const double d = rng.uniform(-1, 1);
        const Pose p = pose(pos[0], pos[1], pos[2], R);
        dGeomID g = hull(c, p);
        dGeomID b = box(0.8, 1.2, 1.8, p);
        dGeomID pl = keep(dCreatePlane(nullptr, n[0], n[1], n[2], d));
        dContactGeom cc[8], cb[3];
        const int nc = dCollide(g, pl, 8, cc, sizeof(dContactGeom));
        const int nb = dCollide(b, pl, 3, cb, sizeof(dContactGeom));

        // Every vertex below the plane, unless the hull is wholly below.
        WorldHull w(c, p);
        int below = 0;
        for (const auto& v : w.pts)
            below += n[0] * v[0] + n[1] * v[1] + n[2] * v[2] - d < 0;
        // One contact is expected for each vertex under the plane, except when all eight are under
        // it, where the count is zero.
        ASSERT_EQ(nc, below == 8 ? 0 : below);
        if (nc == 0) continue;
        ++touching;
        ASSERT_GE(nb, 1);
        double deepest = 0;
        for (int i = 0; i < nc; ++i) {
            deepest = std::max(deepest, double(cc[i].depth));
            expectVec(cc[i].normal, n[0], n[1], n[2], 1e-15);
            // Measuring the plane depth at the contact position ties the two together: the
            // position must be the penetrating point itself, not one midway to the plane.
            EXPECT_NEAR(dGeomPlanePointDepth(pl, cc[i].pos[0], cc[i].pos[1], cc[i].pos[2]), cc[i].depth, 1e-12);
        }
        // Only the box's first contact is compared, which takes that one to be its deepest. The
        // hull's contacts may come in any order, so their maximum is searched for.
        EXPECT_NEAR(deepest, cb[0].depth, 1e-12);
    }
    // Keeps the loop from passing without testing anything, should the random poses stop producing
    // contacts.
    EXPECT_GT(touching, 50);
}

// ---------------------------------------------------------------------------
// Against spheres

TEST_F(Convex, SphereCases) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID g = hull(c, pose(0, 0, 0));
    dContactGeom ct;
    struct Case {
        const char* name;
        double centre[3], r;
        int hits;
        double depth, normal[3], pos[3];
    };
    // About 0.3464. Half of it, 0.1732, is added to each coordinate of the corner, which puts the
    // centre 0.1732 * sqrt(3) = 0.3 away; radius 0.5 then leaves depth 0.2.
    const double k = 0.6 / std::sqrt(3.0) ; // centre 0.3 from the corner along the diagonal
    // Outside the hull, depth is the radius minus the distance and the position is the centre
    // moved back by the radius along the normal. With the centre inside, the nearest face decides:
    // (0.1, 0.3, -0.05) is 0.4, 0.2 and 0.45 from the nearest x, y and z faces, so +y wins, the
    // depth is 0.25 + 0.2 = 0.45 and the position is the centre itself.
    const Case cases[] = {
        {"over the middle of a face", {0, 0, 1.0}, 1, 1, 0.5, {0, 0, 1}, {0, 0, 0}},
        {"near a corner", {0.5 + k / 2, 0.5 + k / 2, 0.5 + k / 2}, 0.5, 1, 0.2, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}, {0.5 + k / 2 - 0.5 / std::sqrt(3.0), 0.5 + k / 2 - 0.5 / std::sqrt(3.0), 0.5 + k / 2 - 0.5 / std::sqrt(3.0)}},
        {"beside an edge", {0.8, 0, 0.8}, 0.5, 1, 0.5 - 0.3 * std::sqrt(2.0), {std::sqrt(0.5), 0, std::sqrt(0.5)}, {0.8 - 0.5 * std::sqrt(0.5), 0, 0.8 - 0.5 * std::sqrt(0.5)}},
        {"centre inside", {0.1, 0.3, -0.05}, 0.25, 1, 0.45, {0, 1, 0}, {0.1, 0.3, -0.05}},
        {"apart over a face", {0, 0, 1.2}, 0.5, 0, 0, {0, 0, 0}, {0, 0, 0}},
        {"apart off a corner", {0.8, 0.8, 0.8}, 0.5, 0, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        dGeomID s = sphere(cs.centre, cs.r);
        ASSERT_EQ(dCollide(s, g, 1, &ct, sizeof ct), cs.hits);
        if (!cs.hits) continue;
        EXPECT_NEAR(ct.depth, cs.depth, 1e-12);
        expectVec(ct.normal, cs.normal[0], cs.normal[1], cs.normal[2], 1e-12);
        expectVec(ct.pos, cs.pos[0], cs.pos[1], cs.pos[2], 1e-12);
        EXPECT_EQ(ct.g1, s);
        EXPECT_EQ(ct.g2, g);
    }

    // A hull without faces has nothing to touch.
    dGeomID empty = keep(dCreateConvex(nullptr, c.planes.data(), 0, c.points.data(), 0, c.polys.data()));
    const dReal origin[3] = {0, 0, 0};
    EXPECT_EQ(dCollide(sphere(origin, 1), empty, 1, &ct, sizeof ct), 0);
}

TEST_F(Convex, SpheresAgainstACubeMatchTheBox) {
    Hull c = cubeHull(0.3, 0.5, 0.7);
    fx::Rng rng(3);
    int hits = 0, inside = 0;
    for (int it = 0; it < 2000; ++it) {
        dMatrix3 R;
        rng.rotation(R);
        dVector3 pos, centre;
        rng.vec(pos, -1, 1);
        rng.vec(centre, -1.2, 1.2);
        const Pose p = pose(pos[0], pos[1], pos[2], R);
        // The centre was drawn relative to the hull, so adding the hull's position keeps the pair
        // close enough to touch often.
        for (int k = 0; k < 3; ++k)
            centre[k] += pos[k];
        const double r = rng.uniform(0.05, 0.6);
        dGeomID g = hull(c, p);
        dGeomID b = box(0.6, 1.0, 1.4, p);
        dGeomID s = sphere(centre, r);
        dContactGeom cc, cb;
        const int nc = dCollide(s, g, 1, &cc, sizeof cc);
        const int nb = dCollide(s, b, 1, &cb, sizeof cb);
        ASSERT_EQ(nc, nb) << it;
        if (!nc) continue;
        ++hits;
        // Adds 1 when the sphere's centre lies inside the box. That case follows the nearest face
        // rather than the closest surface point, so the test insists on seeing enough of it.
        inside += dGeomBoxPointDepth(b, centre[0], centre[1], centre[2]) > 0;
        EXPECT_NEAR(cc.depth, cb.depth, 1e-10) << it;
        expectVec(cc.normal, cb.normal[0], cb.normal[1], cb.normal[2], 1e-10);
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(inside, 30);
}

// ---------------------------------------------------------------------------
// Against rays

// The ray clipped by every face plane in turn: where it enters the last and
// leaves the first. Returns whether it hits within its length.
bool clipRay(const WorldHull& w, const dReal* s, const dReal* u, double length, double& t,
             double n[3]) {
    // The interval of t during which the ray is behind all planes seen so far, starting unbounded.
    // Each plane can only raise t0 or lower t1, and i0 and i1 remember which face did so.
    double t0 = -1e300, t1 = 1e300;
    int i0 = -1, i1 = -1;
    for (size_t i = 0; i < w.planes.size(); ++i) {
        const auto& p = w.planes[i];
        // The numerator is how far the start lies behind the plane, positive inside; den is how
        // fast the ray moves outward. From x = 0.2 along +x in a cube of half side 0.5, the +x
        // face gives 0.3 / 1 = 0.3 as an exit and the -x face 0.7 / -1 = -0.7 as an entry.
        const double num = p[3] - (p[0] * s[0] + p[1] * s[1] + p[2] * s[2]);
        const double den = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
        // A ray parallel to the plane never crosses it. It misses altogether if it starts outside;
        // otherwise this plane sets no limit, and dividing would be meaningless.
        if (den == 0) {
            if (num < 0) return false;
            continue;
        }
        const double tt = num / den;
        if (den < 0 && tt > t0) t0 = tt, i0 = int(i);
        if (den > 0 && tt < t1) t1 = tt, i1 = int(i);
    }
    // The ray would enter one plane only after leaving another, so it is never inside all of them
    // at once.
    if (t0 > t1) return false;
    // Zero lying strictly between entry and exit means the start is in the hull. The hit is then
    // the exit face; in the example t = 0.3 on the +x face.
    const bool startInside = t0 < 0 && t1 > 0;
    const int face = startInside ? i1 : i0;
    t = startInside ? t1 : t0;
    // A negative t means the hull lies behind the start, and one beyond length is out of the ray's
    // reach.
    if (face < 0 || t < 0 || t > length) return false;
    // For an exit the outward normal is turned round, so in both cases the reported normal faces
    // back toward the start.
    for (int k = 0; k < 3; ++k)
        n[k] = (startInside ? -1 : 1) * w.planes[face][k];
    return true;
}

TEST_F(Convex, RaysMatchPlaneClippingAndTheBox) {
    const Hull shapes[] = {cubeHull(0.5, 0.7, 0.3), tetraHull(0.6)};
    fx::Rng rng(5);
    for (int sh = 0; sh < 2; ++sh) {
        SCOPED_TRACE(sh == 0 ? "cube" : "tetrahedron");
        int hits = 0, fromInside = 0;
        for (int it = 0; it < 1500; ++it) {
            dMatrix3 R;
            rng.rotation(R);
            dVector3 pos, start, dir;
            rng.vec(pos, -1, 1);
            rng.vec(start, -1.5, 1.5);
            for (int k = 0; k < 3; ++k)
                start[k] += pos[k];
            // Aim near the hull most of the time.
            rng.vec(dir, -0.5, 0.5);
            // Makes the direction run from the start to a point within 0.5 of the hull's position
            // on each axis. Its length is arbitrary at this stage.
            for (int k = 0; k < 3; ++k)
                dir[k] += pos[k] - start[k];
            const double length = rng.uniform(0.2, 3);
            const Pose p = pose(pos[0], pos[1], pos[2], R);
            dGeomID g = hull(shapes[sh], p);
            dGeomID r = ray(start, dir, length);
            dVector3 u;
            // Reads start and direction back from the geom, so the clipping uses exactly what the
            // collider sees and t is measured in the geom's own units.
            dGeomRayGet(r, start, u);
            dContactGeom ct;
            const int n = dCollide(r, g, 1, &ct, sizeof ct);
            double t = 0, nn[3] = {0, 0, 0};
            const bool hit = clipRay(WorldHull(shapes[sh], p), start, u, length, t, nn);
            ASSERT_EQ(n, hit ? 1 : 0) << it;
            if (!hit) {
                // A miss still writes to the contact: the depth is left at infinity.
                EXPECT_EQ(ct.depth, dInfinity);
                continue;
            }
            ++hits;
            EXPECT_NEAR(ct.depth, t, 1e-10);
            expectVec(ct.normal, nn[0], nn[1], nn[2], 1e-12);
            expectVec(ct.pos, start[0] + t * u[0], start[1] + t * u[1], start[2] + t * u[2], 1e-10);
            // Only the cube has a box geom of the same shape, so the second comparison and the
            // count of inside starts are limited to it.
            if (sh == 0) {
                // The box geom of the same size reports the same hit.
                dContactGeom cb;
                ASSERT_EQ(dCollide(r, box(1, 1.4, 0.6, p), 1, &cb, sizeof cb), 1);
                EXPECT_NEAR(ct.depth, cb.depth, 1e-10);
                expectVec(ct.normal, cb.normal[0], cb.normal[1], cb.normal[2], 1e-12);
                fromInside += dGeomBoxPointDepth(box(1, 1.4, 0.6, p), start[0], start[1], start[2]) > 0;
            }
        }
        EXPECT_GT(hits, 300);
        if (sh == 0) {
            EXPECT_GT(fromInside, 30);
        }
    }
}

TEST_F(Convex, RayEntryExitAndMiss) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID g = hull(c, pose(0, 0, 0));
    struct Case {
        const char* name;
        double start[3], dir[3], length;
        int hits;
        double depth, normal[3];
    };
    // In the slanted case x has to go from -2 to -0.5 at 0.8 per unit, so t = 1.5 / 0.8 = 1.875; z
    // is then -1 + 0.6 * 1.875 = 0.125, within the face. The short ray would need 2.5 to reach the
    // top but has only 2.
    const Case cases[] = {
        {"from outside, straight", {0.1, 0.2, 3}, {0, 0, -1}, 5, 1, 2.5, {0, 0, 1}},
        {"from outside, slanted", {-2, 0.1, -1}, {0.8, 0, 0.6}, 5, 1, 1.5 / 0.8, {-1, 0, 0}},
        {"from inside", {0.2, 0, 0}, {1, 0, 0}, 5, 1, 0.3, {-1, 0, 0}},
        {"misses", {2, 2, 2}, {0, 0, -1}, 10, 0, 0, {0, 0, 0}},
        {"too short", {0, 0, 3}, {0, 0, -1}, 2, 0, 0, {0, 0, 0}},
        {"pointing away", {0, 0, 3}, {0, 0, 1}, 10, 0, 0, {0, 0, 0}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        dGeomID r = ray(cs.start, cs.dir, cs.length);
        dContactGeom ct;
        ASSERT_EQ(dCollide(r, g, 1, &ct, sizeof ct), cs.hits);
        // Checked before the miss is skipped, because the owners are expected to be filled in for
        // a miss as well.
        EXPECT_EQ(ct.g1, r);
        EXPECT_EQ(ct.g2, g);
        if (!cs.hits) {
            EXPECT_EQ(ct.depth, dInfinity);
            continue;
        }
        EXPECT_NEAR(ct.depth, cs.depth, 1e-12);
        expectVec(ct.normal, cs.normal[0], cs.normal[1], cs.normal[2], 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Hull against hull

TEST_F(Convex, StackedCubesTouchAtTheUpperCubesBottomCorners) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID lower = hull(c, pose(0, 0, 0));
    // The lower cube's top is at 0.5 and the upper one's bottom at 0.4, so they overlap by 0.1.
    // The contacts are on the upper cube's corners, hence z = 0.4 below.
    dGeomID upper = hull(c, pose(0, 0, 0.9));
    dContactGeom ct[8];
    ASSERT_EQ(dCollide(lower, upper, 8, ct, sizeof(dContactGeom)), 4);
    std::vector<std::pair<double, double>> corners;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ct[i].depth, 0.1, 1e-12);
        expectVec(ct[i].normal, 0, 0, -1, 1e-15);
        EXPECT_NEAR(ct[i].pos[2], 0.4, 1e-12);
        EXPECT_EQ(ct[i].g1, lower);
        EXPECT_EQ(ct[i].g2, upper);
        corners.push_back({ct[i].pos[0], ct[i].pos[1]});
    }
    // The order of contacts is not part of what is checked, so both lists are compared sorted.
    // Exact equality works because the poses have no rotation and no sideways shift, and 0.5 is
    // exact in binary.
    std::sort(corners.begin(), corners.end());
    const std::vector<std::pair<double, double>> expected = {{-0.5, -0.5}, {-0.5, 0.5}, {0.5, -0.5}, {0.5, 0.5}};
    EXPECT_EQ(corners, expected);
    // Room for two: the first two found.
    EXPECT_EQ(dCollide(lower, upper, 2, ct, sizeof(dContactGeom)), 2);
    // Apart by a gap: nothing.
    dGeomSetPosition(upper, 0, 0, 1.01);
    EXPECT_EQ(dCollide(lower, upper, 8, ct, sizeof(dContactGeom)), 0);
}

// Face contacts over random poses: the second hull sits over a face of the
// first, tilted and turned. Wherever the brute-force search finds a face of
// the first hull to be the axis of least overlap, the contacts must carry
// that face's inward normal, reach exactly that overlap at their deepest,
// and lie in the second hull, within their depth of the first; for two cubes the box geoms agree.
TEST_F(Convex, FaceContactsMatchBruteForceSeparatingAxes) {
    const Hull cube = cubeHull(0.5, 0.5, 0.5), tet = tetraHull(0.4);
    fx::Rng rng(17);
    for (int pair = 0; pair < 2; ++pair) {
        SCOPED_TRACE(pair == 0 ? "cube on cube" : "tetrahedron on cube");
        const Hull& upperHull = pair == 0 ? cube : tet;
        int checked = 0;
        for (int it = 0; it < 1500; ++it) {
            dMatrix3 tilt, turn, R2, R1;
            // A tilt of at most 0.35 radians about a horizontal axis keeps the upper cube's lower
            // face roughly facing the first cube's top, which favours face contacts over edge
            // contacts.
            fx::axisAngle(tilt, rng.uniform(-1, 1), rng.uniform(-1, 1), 0, rng.uniform(0, 0.35));
            fx::axisAngle(turn, 0, 0, 1, rng.uniform(0, 6.3));
            // The tilt acts first and the turn about z second, so the turn does not change how
            // steeply the hull leans.
            fx::mul(R2, turn, tilt);
            if (pair == 1) {
                // The tetrahedron gets a fully random orientation before the tilt and turn, so a
                // face, an edge or a corner may point down.
                dMatrix3 any, t2;
                rng.rotation(any);
                fx::mul(t2, R2, any);
                std::copy(t2, t2 + 12, R2);
            }
            rng.rotation(R1);
            const Pose p1 = pose(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1), R1);
            // The upper hull's lowest point some way into the first's top face.
            Pose local = pose(rng.uniform(-0.25, 0.25), rng.uniform(-0.25, 0.25), 0, R2);
            double lo, hi;
            const double up[3] = {0, 0, 1};
            // Projected while the height is still 0, so lo is the lowest point relative to the
            // hull's own position.
            WorldHull(upperHull, local).interval(up, lo, hi);
            // Places the lowest point 0.005 to 0.15 under the top face at 0.5. For an untilted
            // cube lo = -0.5, and a sink of 0.1 gives 0.5 + 0.5 - 0.1 = 0.9, with its bottom at
            // 0.4.
            local.pos[2] = 0.5 - lo - rng.uniform(0.005, 0.15);
            Pose p2 = pose(0, 0, 0, nullptr);
            // The local pose was built in the first hull's frame, so it is carried to the world by
            // that hull's pose: rotations multiply as R1 * local.R, and the position is turned by
            // R1 and then shifted.
            fx::mul(p2.R, R1, local.R);
            for (int r = 0; r < 3; ++r)
                p2.pos[r] = p1.pos[r] + R1[4 * r] * local.pos[0] + R1[4 * r + 1] * local.pos[1] + R1[4 * r + 2] * local.pos[2];

            const WorldHull w1(cube, p1), w2(upperHull, p2);
            const Sat sat = bruteSat(w1, w2);
            // Keeps only poses where a face of hull 1 wins by a clear margin. Within 1e-6 of
            // another kind of axis, rounding could decide the choice and the expected normal would
            // be arbitrary.
            if (sat.separated || sat.kind != 1 || sat.runnerUp < sat.depth + 1e-6) continue;
            ++checked;

            dGeomID g1 = hull(cube, p1), g2 = hull(upperHull, p2);
            dContactGeom ct[16];
            const int n = dCollide(g1, g2, 16, ct, sizeof(dContactGeom));
            ASSERT_GE(n, 1) << it;
            double deepest = 0;
            for (int i = 0; i < n; ++i) {
                // The search returns the face's outward normal, while contact normals point toward
                // the first geom, hence the minus signs.
                expectVec(ct[i].normal, -sat.axis[0], -sat.axis[1], -sat.axis[2], 1e-9);
                EXPECT_GT(ct[i].depth, 0);
                deepest = std::max(deepest, double(ct[i].depth));
                // Corners of the reference face are carried onto the incident
                // face along its normal, which may take them past the first
                // hull's sides, but never farther than their depth.
                EXPECT_LE(w1.outside(ct[i].pos), ct[i].depth + 1e-9) << it;
                EXPECT_LE(w2.outside(ct[i].pos), 1e-9) << it;
            }
            // Single contacts may be shallower than the least overlap, but the deepest one has to
            // reach it.
            EXPECT_NEAR(deepest, sat.depth, 1e-9) << it;
            if (pair == 0) {
                dContactGeom cb[8];
                const int nb = dCollide(box(1, 1, 1, p1), box(1, 1, 1, p2), 8, cb, sizeof(dContactGeom));
                ASSERT_GE(nb, 1);
                expectVec(cb[0].normal, ct[0].normal[0], ct[0].normal[1], ct[0].normal[2], 1e-9);
                double bdeep = 0;
                for (int i = 0; i < nb; ++i)
                    bdeep = std::max(bdeep, double(cb[i].depth));
                EXPECT_NEAR(deepest, bdeep, 1e-9);
            }
        }
        EXPECT_GT(checked, 300);
    }
}

TEST_F(Convex, SeparatedHullsGiveNoContact) {
    const Hull shapes[] = {cubeHull(0.5, 0.3, 0.4), tetraHull(0.5)};
    fx::Rng rng(23);
    int separated = 0;
    for (int it = 0; it < 3000; ++it) {
        const Hull& a = shapes[it % 2];
        // The two index expressions step through all four pairings of cube and tetrahedron every
        // four iterations.
        const Hull& b = shapes[(it / 2) % 2];
        dMatrix3 R1, R2;
        rng.rotation(R1);
        rng.rotation(R2);
        dVector3 d;
        rng.unit(d);
        const double gap = rng.uniform(0.6, 1.6);
        const Pose p1 = pose(0, 0, 0, R1), p2 = pose(gap * d[0], gap * d[1], gap * d[2], R2);
        const Sat sat = bruteSat(WorldHull(a, p1), WorldHull(b, p2));
        // Only pairs the search proves apart are used; overlapping ones say nothing about false
        // contacts.
        if (!sat.separated) continue;
        ++separated;
        dContactGeom ct[8];
        ASSERT_EQ(dCollide(hull(a, p1), hull(b, p2), 8, ct, sizeof(dContactGeom)), 0) << it;
    }
    EXPECT_GT(separated, 500);
}

TEST_F(Convex, CrossedEdgesGiveOneContactOnTheFirstHullsEdge) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    // The lower cube turned about x shows a ridge along x at height
    // sqrt(0.5); the upper one turned about y shows a ridge along y below it.
    dMatrix3 Rx, Ry;
    fx::axisAngle(Rx, 1, 0, 0, M_PI / 4);
    fx::axisAngle(Ry, 0, 1, 0, M_PI / 4);
    const double h = std::sqrt(0.5), pen = 0.05;
    // h is about 0.7071, the height of a ridge above its cube's centre. The upper centre is at
    // 1.3642, so its lower ridge is at 0.6571, which is 0.05 under the lower cube's ridge.
    const Pose p1 = pose(0, 0, 0, Rx), p2 = pose(0.02, -0.03, 2 * h - pen, Ry);
    dGeomID g1 = hull(c, p1), g2 = hull(c, p2);
    dContactGeom ct[4];
    ASSERT_EQ(dCollide(g1, g2, 4, ct, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(ct[0].depth, pen, 1e-12);
    expectVec(ct[0].normal, 0, 0, -1, 1e-12);
    // The ridge along y lies at x = 0.02 and the ridge along x at y = 0, so seen from above they
    // cross at (0.02, 0). The height h puts the contact on the first hull's edge rather than
    // midway.
    expectVec(ct[0].pos, 0.02, 0, h, 1e-12); // on the lower ridge, under the upper one
    dContactGeom cb[4];
    ASSERT_EQ(dCollide(box(1, 1, 1, p1), box(1, 1, 1, p2), 4, cb, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(cb[0].depth, ct[0].depth, 1e-12);
    expectVec(cb[0].normal, ct[0].normal[0], ct[0].normal[1], ct[0].normal[2], 1e-12);
}

TEST_F(Convex, CoincidentHullsStillGiveUnitNormals) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    // With equal centres there is no direction from one hull to the other to orient a normal by.
    // Each face axis overlaps by the full side of 1, which is the depth expected below.
    dGeomID g1 = hull(c, pose(1, 2, 3)), g2 = hull(c, pose(1, 2, 3));
    dContactGeom ct[8];
    const int n = dCollide(g1, g2, 8, ct, sizeof(dContactGeom));
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(dot(ct[i].normal, ct[i].normal), 1, 1e-12);
        EXPECT_NEAR(ct[i].depth, 1, 1e-12);
    }
}

TEST_F(Convex, BoxAndCapsulePairsGiveNoContactAndCollidersCheckTheirStride) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID g = hull(c, pose(0, 0, 0));
    dGeomID b = box(1, 1, 1, pose(0.2, 0, 0));
    dGeomID cap = keep(dCreateCapsule(nullptr, 0.5, 1));
    dContactGeom ct[4];
    // The box overlaps the hull almost entirely, so the zero comes from the pairing and not from
    // distance. Both argument orders are tried.
    EXPECT_EQ(dCollide(g, b, 4, ct, sizeof(dContactGeom)), 0);
    EXPECT_EQ(dCollide(b, g, 4, ct, sizeof(dContactGeom)), 0);
    EXPECT_EQ(dCollide(g, cap, 4, ct, sizeof(dContactGeom)), 0);
    EXPECT_EQ(dCollide(cap, g, 4, ct, sizeof(dContactGeom)), 0);

    dGeomID pl = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
    EXPECT_FATAL(dCollide(g, pl, 1, ct, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof(dContactGeom)\" failed in "
                 "dCollideConvexPlane() [convex.cpp]");
    // Even a pairing that yields no contacts checks the stride first, so a wrong value is reported
    // there too.
    EXPECT_FATAL(dCollide(g, b, 1, ct, 8), d_ERR_IASSERT,
                 "assertion \"skip >= (int)sizeof(dContactGeom)\" failed in "
                 "dCollideConvexBox() [convex.cpp]");
}

// Contacts land at the caller's stride, inside larger records.
TEST_F(Convex, ContactsHonourTheStride) {
    Hull c = cubeHull(0.5, 0.5, 0.5);
    dGeomID lower = hull(c, pose(0, 0, 0)), upper = hull(c, pose(0, 0, 0.9));
    // The padding follows the contact inside each record, so anything written past the contact, or
    // at a stride of sizeof(dContactGeom), would land in it.
    struct Rec {
        dContactGeom g;
        double pad[3];
    } rec[4];
    for (Rec& r : rec)
        r.pad[0] = r.pad[1] = r.pad[2] = 7;
    ASSERT_EQ(dCollide(lower, upper, 4, &rec[0].g, sizeof(Rec)), 4);
    for (const Rec& r : rec) {
        EXPECT_NEAR(r.g.depth, 0.1, 1e-12);
        // Three sevens make 21 as long as the padding is untouched.
        EXPECT_EQ(r.pad[0] + r.pad[1] + r.pad[2], 21);
    }
}

} // namespace
