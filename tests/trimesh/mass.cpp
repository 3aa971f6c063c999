// Mass of triangle meshes against closed forms: a box mesh against the solid
// box record, a tetrahedron against its integrals, and the placement rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/reports.h"

namespace {

// A closed box mesh of half sizes h around c, counterclockwise from outside
// (or the other way with `inverted`).
struct BoxMesh {
    // Four doubles per vertex, x, y, z and a zero pad, so the eight corners take 32 entries.
    std::vector<double> v;
    std::vector<dTriIndex> idx;
    BoxMesh(const dReal h[3], const dReal c[3], bool inverted = false) {
        for (int i = 0; i < 8; ++i) {
            // Bit k of i picks the sign on axis k: corner 5 (binary 101) is at +x, -y, +z. The
            // index table below relies on this numbering.
            for (int k = 0; k < 3; ++k) v.push_back(c[k] + (((i >> k) & 1) ? h[k] : -h[k]));
            v.push_back(0);
        }
        idx = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
               2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
        // Swapping two corners of each triangle turns its normal around, which flips the sign of
        // the enclosed volume.
        if (inverted)
            for (size_t t = 0; t < idx.size(); t += 3) std::swap(idx[t + 1], idx[t + 2]);
    }
};

class TriMeshMass : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override {
        // Geoms go before the mesh data they refer to, and both before the library is closed.
        for (dGeomID g : geoms_) dGeomDestroy(g);
        for (dTriMeshDataID d : data_) dGeomTriMeshDataDestroy(d);
        dCloseZARVO();
    }
    dGeomID mesh(const std::vector<double>& v, const std::vector<dTriIndex>& idx) {
        dTriMeshDataID d = dGeomTriMeshDataCreate();
        data_.push_back(d);
        // The builder takes a vertex count but an index count, not a triangle count: a box passes
        // 8 and 36.
        dGeomTriMeshDataBuildSimple(d, v.data(), int(v.size() / 4), idx.data(), int(idx.size()));
        dGeomID g = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
        geoms_.push_back(g);
        return g;
    }

  private:
    std::vector<dGeomID> geoms_;
    std::vector<dTriMeshDataID> data_;
};

void expectSame(const dMass& a, const dMass& b, double tol) {
    EXPECT_NEAR(a.mass, b.mass, tol);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.c[k], b.c[k], tol) << "c " << k;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.I[4 * r + c], b.I[4 * r + c], tol) << r << c;
}

TEST_F(TriMeshMass, CentredBoxEqualsSolidBox) {
    const dReal h[3] = {0.5, 1.25, 2}, c[3] = {0, 0, 0};
    BoxMesh bm(h, c);
    dGeomID g = mesh(bm.v, bm.idx);
    dMass m, ref;
    dMassSetTrimesh(&m, 3.0, g);
    // The box record takes full sides, twice the half sizes in h. The volume is 1 * 2.5 * 4 = 10,
    // so density 3 gives mass 30.
    dMassSetBox(&ref, 3.0, 1, 2.5, 4);
    expectSame(m, ref, 1e-5);

    dMassSetTrimeshTotal(&m, 7.0, g);
    dMassSetBoxTotal(&ref, 7.0, 1, 2.5, 4);
    expectSame(m, ref, 1e-5);

    dMass member;
    member.setTrimesh(3.0, g);
    EXPECT_NEAR(member.mass, 3.0 * 10, 1e-5);
}

// The record describes the mesh where the geom puts it: the solid box moved
// by the same rotation and translation.
TEST_F(TriMeshMass, PlacedBoxEqualsMovedSolidBox) {
    const dReal h[3] = {0.5, 1, 1.5}, c[3] = {0.25, -0.5, 0.75};
    BoxMesh bm(h, c);
    dGeomID g = mesh(bm.v, bm.idx);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 2, 0.5, 0.9);
    dGeomSetRotation(g, R);
    dGeomSetPosition(g, 1, 2, -3);

    dMass m, ref;
    dMassSetTrimesh(&m, 2.0, g);
    dMassSetBox(&ref, 2.0, 1, 2, 3);
    // The order matters: the mesh's own offset c comes first, so that the rotation about the
    // origin carries it along, and the geom's position is added last, unrotated.
    dMassTranslate(&ref, c[0], c[1], c[2]);
    dMassRotate(&ref, R);
    dMassTranslate(&ref, 1, 2, -3);
    expectSame(m, ref, 1e-4);
}

// Unit corner tetrahedron: volume 1/6, centroid 1/4, and about the origin
// the integrals of x² and xy are 1/60 and 1/120.
TEST_F(TriMeshMass, TetrahedronClosedForm) {
    const std::vector<double> v = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::vector<dTriIndex> idx = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    dGeomID g = mesh(v, idx);
    // Density 6 times volume 1/6 makes the mass exactly 1.
    const dReal rho = 6.0;
    dMass m;
    dMassSetTrimesh(&m, rho, g);
    EXPECT_NEAR(m.mass, 1.0, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.c[k], 0.25, 1e-12);
    // The tensor is about the origin, not the centroid. A diagonal entry sums two squared
    // integrals, 6 * 2/60 = 0.2; an off-diagonal one is a negated product, -6/120 = -0.05.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.I[4 * r + c], r == c ? rho * 2.0 / 60 : -rho / 120, 1e-12) << r << c;
}

TEST_F(TriMeshMass, UnitCubeAtCornerAndWrongWinding) {
    const dReal h[3] = {0.5, 0.5, 0.5}, c[3] = {0.5, 0.5, 0.5};
    BoxMesh cube(h, c);
    dMass m;
    dMassSetTrimesh(&m, 4.0, mesh(cube.v, cube.idx));
    EXPECT_NEAR(m.mass, 4.0, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.c[k], 0.5, 1e-12);
    // About the corner: I_xx = m (1/12 + 1/12 + 1/4 + 1/4) = 2m/3.
    EXPECT_NEAR(m.I[0], 4.0 * 2 / 3, 1e-12);
    // Products of inertia vanish about the cube's centre, leaving only the shift to the corner: -m
    // * 0.5 * 0.5 = -1.
    EXPECT_NEAR(m.I[1], -4.0 / 4, 1e-12);

    BoxMesh inverted(h, c, true);
    zt::CatchReports reports;
    // Inward triangles enclose volume -1, so the mass comes out as -4 and stays in the record,
    // with a single report.
    dMassSetTrimesh(&m, 4.0, mesh(inverted.v, inverted.idx));
    EXPECT_NEAR(m.mass, -4.0, 1e-12);
    ASSERT_EQ(zt::messages().size(), 1u);
    // rfind from position 0 returning 0 is a prefix test; whatever follows the prefix is left
    // open.
    EXPECT_EQ(zt::messages()[0].text.rfind("mass must be > 0 in dMassCheck()", 0), 0u);
}

TEST_F(TriMeshMass, EmptyMeshAndMisuse) {
    // No build call follows, so the mesh has no triangles. Created outside the fixture's helper,
    // these objects are destroyed by hand at the end.
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomID g = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    dMass m;
    {
        zt::CatchReports reports;
        // No scaling can bring a zero mass to 5. The record must stay at zero mass and centre, and
        // its inertia must not become NaN, as 0/0 would make it.
        dMassSetTrimeshTotal(&m, 5.0, g);
        EXPECT_EQ(m.mass, 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.c[k], 0);
        for (int i = 0; i < 12; ++i) EXPECT_FALSE(std::isnan(m.I[i]));
        EXPECT_FALSE(zt::messages().empty());
    }
    dGeomID s = dCreateSphere(nullptr, 1);
    EXPECT_BAD_ARGS(dMassSetTrimesh(nullptr, 1, g), "dMassSetTrimesh");
    EXPECT_BAD_ARGS(dMassSetTrimeshTotal(nullptr, 1, g), "dMassSetTrimeshTotal");
    // A geom of the wrong class is a fatal error, unlike the null record above, which counts as
    // bad arguments.
    EXPECT_FATAL(dMassSetTrimesh(&m, 1, s), d_ERR_UASSERT,
                 "argument not a trimesh in dMassSetTrimesh()");
    dGeomDestroy(s);
    dGeomDestroy(g);
    dGeomTriMeshDataDestroy(d);
}

} // namespace
