// Triangles by value and by vertex references.
#ifndef TUV_TRIANGLE_H
#define TUV_TRIANGLE_H

#include "TuvPlane.h"

namespace TuvMaths {

// Where a triangle lies relative to a plane.
enum PartVal { TRI_MINUS_SPACE = 0, TRI_PLUS_SPACE = 1, TRI_INTERSECT = 2, TRI_ON_PLANE = 3 };

class Triangle {
public:
    Triangle() = default;
    Triangle(const Point& p0, const Point& p1, const Point& p2) {
        mVerts[0] = p0;
        mVerts[1] = p1;
        mVerts[2] = p2;
    }

    // Swaps vertices 1 and 2 (reverses the winding).
    void Flip() { TSwap(mVerts[1], mVerts[2]); }
    float Area() const;
    float Perimeter() const;
    // 4 pi area / perimeter^2: 1 for the most compact shape; 0 for a zero
    // perimeter.
    float Compacity() const;
    // (V1 - V0) ^ (V2 - V0) without normalization.
    void DenormalizedNormal(Point& normal) const;
    void Normal(Point& normal) const;
    // Vertex average, sum * 0.33333334.
    void Center(Point& center) const;
    // Centre + unit normal.
    void CenteredNormal(Point& normal) const;
    float MinEdgeLength() const;
    float MaxEdgeLength() const;
    // pt = (1-u-v) V0 + u V1 + v V2; nearVtx (optional) gets the index of the
    // vertex nearest to pt.
    void ComputePoint(float u, float v, Point& pt, udword* nearVtx = nullptr) const;
    // Moves each vertex away from the centre by fat * (vertex - centre), or
    // by fat along the unit direction when constantBorder is true.
    void Inflate(float fat, bool constantBorder);
    // Per vertex s = n.v + d; s > eps is positive and s < -eps negative.
    PartVal TestAgainstPlane(const Plane& plane, float epsilon) const;
    Plane PlaneEquation() const { return Plane(mVerts[0], mVerts[1], mVerts[2]); }

    Point mVerts[3];
};

class IndexedTriangle {
public:
    IndexedTriangle() = default;
    IndexedTriangle(dTriIndex r0, dTriIndex r1, dTriIndex r2) {
        mVRef[0] = r0;
        mVRef[1] = r1;
        mVRef[2] = r2;
    }

    void Flip() { TSwap(mVRef[1], mVRef[2]); }

    // Geometric queries on the vertex array the references point into.
    float Area(const Point* verts) const;
    float Perimeter(const Point* verts) const;
    float Compacity(const Point* verts) const;
    void DenormalizedNormal(const Point* verts, Point& normal) const;
    void Normal(const Point* verts, Point& normal) const;
    void Center(const Point* verts, Point& center) const;
    void CenteredNormal(const Point* verts, Point& normal) const;
    float MinEdgeLength(const Point* verts) const;
    float MaxEdgeLength(const Point* verts) const;
    void ComputePoint(const Point* verts, float u, float v, Point& pt, udword* nearVtx = nullptr) const;
    // True when a viewer looking along the direction source sees the front
    // of the face (the face normal points against the direction).
    bool IsVisible(const Point* verts, const Point& source) const;
    // True when the face is seen from its back from the point source (it
    // would be culled).
    bool BackfaceCulling(const Point* verts, const Point& source) const;
    // Angle between the face normals of this triangle and tri.
    float Angle(const IndexedTriangle& tri, const Point* verts) const;

    // Reference queries.
    bool IsDegenerate() const { return mVRef[0] == mVRef[1] || mVRef[1] == mVRef[2] || mVRef[2] == mVRef[0]; }
    bool HasVertex(dTriIndex ref) const { return mVRef[0] == ref || mVRef[1] == ref || mVRef[2] == ref; }
    bool HasVertex(dTriIndex ref, udword* index) const;
    bool ReplaceVertex(dTriIndex oldRef, dTriIndex newRef);
    // Every reference of tri occurs in this triangle.
    bool Equal(const IndexedTriangle& tri) const;
    // 0 for (r0,r1), 1 for (r0,r2), 2 for (r1,r2) in either orientation;
    // 0xff when (a, b) is not an edge.
    ubyte FindEdge(dTriIndex a, dTriIndex b) const;
    // The third reference; 0xffffffff when (a, b) is not an edge.
    dTriIndex OppositeVertex(dTriIndex a, dTriIndex b) const;
    // edge 0 -> (r0,r1,r2), 1 -> (r0,r2,r1), 2 -> (r1,r2,r0).
    void GetVRefs(ubyte edgeNb, dTriIndex& a, dTriIndex& b, dTriIndex& c) const;

    dTriIndex mVRef[3];
};

} // namespace TuvMaths

#endif
