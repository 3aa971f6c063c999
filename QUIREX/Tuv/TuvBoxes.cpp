// Out-of-line box operations.
#include "TuvBoxes.h"

namespace TuvMaths {

// Works on corners and converts back to centre and half-size. A box from 0 to 2 on one axis,
// extended by 5, gets centre 2.5 and half-size 2.5. An empty box has its min far above its max, so
// p replaces both.
AABB& AABB::Extend(const Point& p) {
    Point min = GetMin(), max = GetMax();
    min.Min(p);
    max.Max(p);
    return SetMinMax(min, max);
}

AABB& AABB::Add(const AABB& box) {
    Point min = GetMin(), max = GetMax();
    min.Min(box.GetMin());
    max.Max(box.GetMax());
    return SetMinMax(min, max);
}

bool AABB::IsInside(const AABB& box) const {
    for (udword i = 0; i < 3; i++) {
        if (box.GetMin(i) > GetMin(i)) return false;
        if (box.GetMax(i) < GetMax(i)) return false;
    }
    return true;
}

// The largest half-size is read before cube is written, so cube may be this box itself.
void AABB::MakeCube(AABB& cube) const {
    const float e = mExtents.Max();
    cube.mCenter = mCenter;
    cube.mExtents.Set(e, e, e);
}

// The half-diagonal reaches the corners, and the small factor leaves room for rounding. Half-sizes
// (1, 2, 2) give 3 * 1.00001 = 3.00003.
void AABB::MakeSphere(Sphere& sphere) const {
    sphere.mCenter = mCenter;
    sphere.mRadius = mExtents.Magnitude() * 1.00001f;
}

bool AABB::ComputePoints(Point* pts) const {
    if (!pts) return false;
    const Point min = GetMin(), max = GetMax();
    pts[0].Set(min.x, min.y, min.z);
    pts[1].Set(max.x, min.y, min.z);
    pts[2].Set(max.x, max.y, min.z);
    pts[3].Set(min.x, max.y, min.z);
    pts[4].Set(min.x, min.y, max.z);
    pts[5].Set(max.x, min.y, max.z);
    pts[6].Set(max.x, max.y, max.z);
    pts[7].Set(min.x, max.y, max.z);
    return true;
}

bool AABB::ComputePlanes(Plane* planes) const {
    if (!planes) return false;
    const Point min = GetMin(), max = GetMax();
    // The offset makes the plane equation zero on the face and negative inside the box.
    planes[0].Set(1.0f, 0.0f, 0.0f, -max.x);
    planes[1].Set(-1.0f, 0.0f, 0.0f, min.x);
    planes[2].Set(0.0f, 1.0f, 0.0f, -max.y);
    planes[3].Set(0.0f, -1.0f, 0.0f, min.y);
    planes[4].Set(0.0f, 0.0f, 1.0f, -max.z);
    planes[5].Set(0.0f, 0.0f, -1.0f, min.z);
    return true;
}

// The indices refer to the corner order of ComputePoints, for AABB and OBB alike, so that order
// cannot change without this table. The array is static and not the caller's to free.
const ubyte* AABB::GetEdges() {
    static const ubyte kEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    return kEdges;
}

// A quarter turn about z takes half-sizes (1, 2, 3) to (2, 1, 3). At other angles the result is
// larger than the turned box, so repeated calls make it grow. Results are built in locals first,
// so out may be this box.
void AABB::Rotate(const Matrix4x4& mtx, AABB& out) const {
    // The new half-size on each axis is the projection of the rotated box.
    const Point c = mCenter * mtx;
    Point e;
    for (udword j = 0; j < 3; j++)
        e[j] = std::fabs(mtx.m[0][j]) * mExtents.x + std::fabs(mtx.m[1][j]) * mExtents.y +
               std::fabs(mtx.m[2][j]) * mExtents.z;
    out.mCenter = c;
    out.mExtents = e;
}

void OBB::Create(const AABB& aabb, const Matrix4x4& mat) {
    mCenter = aabb.mCenter * mat;
    mExtents = aabb.mExtents;
    mat.GetRot(mRot);
}

bool OBB::ContainsPoint(const Point& p) const {
    const Point d = p - mCenter;
    for (udword i = 0; i < 3; i++) {
        // The rows must be unit vectors for this projection to be comparable with the half-sizes.
        const float t = d | mRot.GetRow(i);
        if (t >= mExtents[i] || t <= -mExtents[i]) return false;
    }
    return true;
}

bool OBB::IsInside(const OBB& box) const {
    // Express this box in box's frame.
    Matrix4x4 boxToOuter(box.mRot, box.mCenter);
    Matrix4x4 outerToBox;
    InvertPRMatrix(outerToBox, boxToOuter);
    const Point c = mCenter * outerToBox;
    Matrix3x3 r;
    r.Multiply(mRot, Matrix3x3(outerToBox));
    for (udword k = 0; k < 3; k++) {
        // This is the projected half-size of this box minus that of the outer one. With 2 inside 5
        // it is -3, so the centre may lie from -3 to 3. A positive value always fails.
        const float radius = std::fabs(mExtents.x * r.m[0][k]) + std::fabs(mExtents.y * r.m[1][k]) +
                             std::fabs(mExtents.z * r.m[2][k]) - box.mExtents[k];
        if (radius > c[k] || c[k] > -radius) return false;
    }
    return true;
}

bool OBB::ComputePoints(Point* pts) const {
    if (!pts) return false;
    const Point a0 = mRot.GetRow(0) * mExtents.x;
    const Point a1 = mRot.GetRow(1) * mExtents.y;
    const Point a2 = mRot.GetRow(2) * mExtents.z;
    pts[0] = mCenter - a0 - a1 - a2;
    pts[1] = mCenter + a0 - a1 - a2;
    pts[2] = mCenter + a0 + a1 - a2;
    pts[3] = mCenter - a0 + a1 - a2;
    pts[4] = mCenter - a0 - a1 + a2;
    pts[5] = mCenter + a0 - a1 + a2;
    pts[6] = mCenter + a0 + a1 + a2;
    pts[7] = mCenter - a0 + a1 + a2;
    return true;
}

bool OBB::ComputePlanes(Plane* planes) const {
    if (!planes) return false;
    for (udword i = 0; i < 3; i++) {
        const Point axis = mRot.GetRow(i);
        const Point face = axis * mExtents[i];
        planes[2 * i].Set(mCenter + face, axis);
        planes[2 * i + 1].Set(mCenter - face, -axis);
    }
    return true;
}

// The segment joins the centres of the two faces across the longest axis, and the radius reaches
// the corners of those faces. Half-sizes (3, 4, 12) give a segment of half-length 12 and radius 5.
void OBB::ComputeLSS(LSS& lss) const {
    const udword k = mExtents.LargestAxis();
    const udword i = (k + 1) % 3, j = (k + 2) % 3;
    const Point axis = mRot.GetRow(k) * mExtents[k];
    lss.mP0 = mCenter - axis;
    lss.mP1 = mCenter + axis;
    lss.mRadius = std::sqrt(mExtents[i] * mExtents[i] + mExtents[j] * mExtents[j]);
}

void OBB::Rotate(const Matrix4x4& mtx, OBB& out) const {
    out.mCenter = mCenter * mtx;
    out.mExtents = mExtents;
    out.mRot.Multiply(mRot, Matrix3x3(mtx));
}

} // namespace TuvMaths
