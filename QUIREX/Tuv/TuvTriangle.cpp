// Out-of-line triangle operations.
#include "TuvTriangle.h"

namespace TuvMaths {

namespace {

// Half the length of the edge cross product, so winding does not affect the result and collinear
// points give 0.
float TriArea(const Point& p0, const Point& p1, const Point& p2) {
    return ((p1 - p0) ^ (p2 - p0)).Magnitude() * 0.5f;
}

float TriPerimeter(const Point& p0, const Point& p1, const Point& p2) {
    return p0.Distance(p1) + p1.Distance(p2) + p2.Distance(p0);
}

// Scale-free, since area and squared perimeter grow together. A 3-4-5 triangle has area 6 and
// perimeter 12, giving 4 pi * 6 / 144, about 0.52; an equilateral one gives about 0.60.
float TriCompacity(const Point& p0, const Point& p1, const Point& p2) {
    const float p = TriPerimeter(p0, p1, p2);
    // The perimeter is 0 only when the three points coincide; dividing would then be 0 / 0.
    if (p == 0.0f) return 0.0f;
    return 4.0f * TUV_PI * TriArea(p0, p1, p2) / (p * p);
}

Point TriCenter(const Point& p0, const Point& p1, const Point& p2) { return (p0 + p1 + p2) * TUV_INV3; }

float TriMinEdge(const Point& p0, const Point& p1, const Point& p2) {
    return TMin(p0.Distance(p1), TMin(p1.Distance(p2), p2.Distance(p0)));
}

float TriMaxEdge(const Point& p0, const Point& p1, const Point& p2) {
    return TMax(p0.Distance(p1), TMax(p1.Distance(p2), p2.Distance(p0)));
}

void TriComputePoint(const Point& p0, const Point& p1, const Point& p2, float u, float v, Point& pt, udword* nearVtx) {
    // u and v are not clamped, so pt can lie outside the triangle. pt is written before the
    // distances are read, so it must not alias a vertex when nearVtx is requested.
    pt = p0 * (1.0f - u - v) + p1 * u + p2 * v;
    if (nearVtx) {
        const float d0 = p0.SquareDistance(pt), d1 = p1.SquareDistance(pt), d2 = p2.SquareDistance(pt);
        // Strict comparisons let the lower index win ties: squared distances 4, 1, 1 give vertex
        // 1.
        udword best = d1 < d0 ? 1u : 0u;
        const float bestD = best ? d1 : d0;
        *nearVtx = d2 < bestD ? 2u : best;
    }
}

} // namespace

float Triangle::Area() const { return TriArea(mVerts[0], mVerts[1], mVerts[2]); }

float Triangle::Perimeter() const { return TriPerimeter(mVerts[0], mVerts[1], mVerts[2]); }

float Triangle::Compacity() const { return TriCompacity(mVerts[0], mVerts[1], mVerts[2]); }

void Triangle::DenormalizedNormal(Point& normal) const { normal = (mVerts[1] - mVerts[0]) ^ (mVerts[2] - mVerts[0]); }

void Triangle::Normal(Point& normal) const {
    DenormalizedNormal(normal);
    normal.Normalize();
}

void Triangle::Center(Point& center) const { center = TriCenter(mVerts[0], mVerts[1], mVerts[2]); }

// The result is a position, the tip of the unit normal drawn from the centre, not a direction.
void Triangle::CenteredNormal(Point& normal) const {
    Point c;
    Center(c);
    Normal(normal);
    normal += c;
}

float Triangle::MinEdgeLength() const { return TriMinEdge(mVerts[0], mVerts[1], mVerts[2]); }

float Triangle::MaxEdgeLength() const { return TriMaxEdge(mVerts[0], mVerts[1], mVerts[2]); }

void Triangle::ComputePoint(float u, float v, Point& pt, udword* nearVtx) const {
    TriComputePoint(mVerts[0], mVerts[1], mVerts[2], u, v, pt, nearVtx);
}

void Triangle::Inflate(float fat, bool constantBorder) {
    Point c;
    // The centre is taken once, before the loop moves the vertices it depends on.
    Center(c);
    for (udword i = 0; i < 3; i++) {
        Point dir = mVerts[i] - c;
        // With fat 0.1, a vertex 2 units from the centre ends at 2.2 when scaled, or at 2.1 with a
        // constant border.
        if (constantBorder) dir.Normalize();
        mVerts[i] += dir * fat;
    }
}

PartVal Triangle::TestAgainstPlane(const Plane& plane, float epsilon) const {
    bool pos = false, neg = false;
    for (udword i = 0; i < 3; i++) {
        const float s = plane.Distance(mVerts[i]);
        // A vertex exactly epsilon away sets neither flag and counts as on the plane.
        if (s > epsilon)
            pos = true;
        else if (s < -epsilon)
            neg = true;
    }
    // The mixed case must be tested first. Distances 0.5, 0, -0.5 intersect, while 0.5, 0, 0 is
    // still the plus side.
    if (pos && neg) return TRI_INTERSECT;
    if (pos) return TRI_PLUS_SPACE;
    if (neg) return TRI_MINUS_SPACE;
    return TRI_ON_PLANE;
}

float IndexedTriangle::Area(const Point* v) const { return TriArea(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]); }

float IndexedTriangle::Perimeter(const Point* v) const { return TriPerimeter(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]); }

float IndexedTriangle::Compacity(const Point* v) const { return TriCompacity(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]); }

void IndexedTriangle::DenormalizedNormal(const Point* v, Point& normal) const {
    normal = (v[mVRef[1]] - v[mVRef[0]]) ^ (v[mVRef[2]] - v[mVRef[0]]);
}

void IndexedTriangle::Normal(const Point* v, Point& normal) const {
    DenormalizedNormal(v, normal);
    normal.Normalize();
}

void IndexedTriangle::Center(const Point* v, Point& center) const {
    center = TriCenter(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]);
}

void IndexedTriangle::CenteredNormal(const Point* v, Point& normal) const {
    Point c;
    Center(v, c);
    Normal(v, normal);
    normal += c;
}

float IndexedTriangle::MinEdgeLength(const Point* v) const { return TriMinEdge(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]); }

float IndexedTriangle::MaxEdgeLength(const Point* v) const { return TriMaxEdge(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]]); }

void IndexedTriangle::ComputePoint(const Point* v, float u, float w, Point& pt, udword* nearVtx) const {
    TriComputePoint(v[mVRef[0]], v[mVRef[1]], v[mVRef[2]], u, w, pt, nearVtx);
}

// Only the sign matters, so the normal stays unnormalized. An edge-on direction gives 0 and is not
// visible.
bool IndexedTriangle::IsVisible(const Point* v, const Point& source) const {
    Point n;
    DenormalizedNormal(v, n);
    return (n | source) < 0.0f;
}

// Here source is a position, so it is made relative to a vertex first. With the face in z = 0 and
// its normal along +z, a source at z = -5 gives a negative product and true.
bool IndexedTriangle::BackfaceCulling(const Point* v, const Point& source) const {
    Point n;
    DenormalizedNormal(v, n);
    return (n | (source - v[mVRef[0]])) < 0.0f;
}

float IndexedTriangle::Angle(const IndexedTriangle& tri, const Point* v) const {
    Point n0, n1;
    Normal(v, n0);
    tri.Normal(v, n1);
    const float dp = n0 | n1;
    // Rounding can push the dot product of unit normals slightly past 1 or -1, where acos returns
    // NaN.
    if (dp > 1.0f) return 0.0f;
    if (dp < -1.0f) return TUV_PI;
    return std::acos(dp);
}

// index is written only on a hit and receives the first matching slot.
bool IndexedTriangle::HasVertex(dTriIndex ref, udword* index) const {
    for (udword i = 0; i < 3; i++) {
        if (mVRef[i] == ref) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

// Only the first match changes: replacing 5 by 9 in (5,5,7) gives (9,5,7).
bool IndexedTriangle::ReplaceVertex(dTriIndex oldRef, dTriIndex newRef) {
    for (udword i = 0; i < 3; i++) {
        if (mVRef[i] == oldRef) {
            mVRef[i] = newRef;
            return true;
        }
    }
    return false;
}

// Order and winding are ignored, so (1,2,3) equals (3,2,1). The test runs one way: (1,2,3) accepts
// (1,1,2), but not the reverse.
bool IndexedTriangle::Equal(const IndexedTriangle& tri) const {
    return HasVertex(tri.mVRef[0]) && HasVertex(tri.mVRef[1]) && HasVertex(tri.mVRef[2]);
}

ubyte IndexedTriangle::FindEdge(dTriIndex a, dTriIndex b) const {
    const dTriIndex r0 = mVRef[0], r1 = mVRef[1], r2 = mVRef[2];
    if ((r0 == a && r1 == b) || (r0 == b && r1 == a)) return 0;
    if ((r0 == a && r2 == b) || (r0 == b && r2 == a)) return 1;
    if ((r1 == a && r2 == b) || (r1 == b && r2 == a)) return 2;
    return 0xff;
}

// For (4,7,9), the pair (9,4) is edge 1, so the result is 7.
dTriIndex IndexedTriangle::OppositeVertex(dTriIndex a, dTriIndex b) const {
    switch (FindEdge(a, b)) {
    case 0: return mVRef[2];
    case 1: return mVRef[1];
    case 2: return mVRef[0];
    default: return 0xffffffffu;
    }
}

// Takes the edge codes of FindEdge; any other value, including its 0xff, leaves a, b and c
// untouched.
void IndexedTriangle::GetVRefs(ubyte edgeNb, dTriIndex& a, dTriIndex& b, dTriIndex& c) const {
    switch (edgeNb) {
    case 0: a = mVRef[0]; b = mVRef[1]; c = mVRef[2]; break;
    case 1: a = mVRef[0]; b = mVRef[2]; c = mVRef[1]; break;
    case 2: a = mVRef[1]; b = mVRef[2]; c = mVRef[0]; break;
    default: break;
    }
}

} // namespace TuvMaths
