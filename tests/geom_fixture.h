// A test fixture for the shape tests: the library initialized, and geoms
// made (outside any space) by small helpers that place them and destroy
// them again at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "shape_fixtures.h"

namespace fx {

class GeomTest : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override {
        for (dGeomID g : geoms_)
            dGeomDestroy(g);
        dCloseZARVO();
    }
    dGeomID keep(dGeomID g) {
        geoms_.push_back(g);
        return g;
    }
    dGeomID sphere(const dReal* c, dReal r) {
        dGeomID g = keep(dCreateSphere(nullptr, r));
        dGeomSetPosition(g, c[0], c[1], c[2]);
        return g;
    }
    dGeomID box(const Box& b) {
        dGeomID g = keep(dCreateBox(nullptr, b.side[0], b.side[1], b.side[2]));
        dGeomSetPosition(g, b.pos[0], b.pos[1], b.pos[2]);
        dGeomSetRotation(g, b.R);
        return g;
    }
    dGeomID plane(const dReal* n, dReal d) {
        return keep(dCreatePlane(nullptr, n[0], n[1], n[2], d));
    }
    dGeomID ray(const dReal* start, const dReal* dir, dReal length) {
        dGeomID g = keep(dCreateRay(nullptr, length));
        dGeomRaySet(g, start[0], start[1], start[2], dir[0], dir[1], dir[2]);
        return g;
    }

  private:
    std::vector<dGeomID> geoms_;
};

} // namespace fx
