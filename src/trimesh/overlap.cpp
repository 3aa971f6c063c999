#include "trimesh/overlap.h"

#include <cmath>
#include <utility>
#include <zarvo/shapes.h>

#include "collision/util.h"
#include "math/vecmath.h"

namespace zarvo {

void closestPointOnTriangle(const dReal* p, const dVector3 v[3], dReal* out) {
    // By the region of the triangle's plane that p projects into: a vertex,
    // an edge, or the face.
    dVector3 ab, ac, ap;
    sub3(ab, v[1], v[0]);
    sub3(ac, v[2], v[0]);
    sub3(ap, p, v[0]);
    const dReal d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) return copy3(out, v[0]);
    dVector3 bp;
    sub3(bp, p, v[1]);
    const dReal d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) return copy3(out, v[1]);
    const dReal vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const dReal t = d1 / (d1 - d3);
        for (int k = 0; k < 3; ++k) out[k] = v[0][k] + t * ab[k];
        return;
    }
    dVector3 cp;
    sub3(cp, p, v[2]);
    const dReal d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) return copy3(out, v[2]);
    const dReal vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const dReal t = d2 / (d2 - d6);
        for (int k = 0; k < 3; ++k) out[k] = v[0][k] + t * ac[k];
        return;
    }
    const dReal va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const dReal t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int k = 0; k < 3; ++k) out[k] = v[1][k] + t * (v[2][k] - v[1][k]);
        return;
    }
    const dReal denom = va + vb + vc;
    if (!(denom > 0)) return copy3(out, v[0]); // a sliver the tests above did not place
    const dReal s = vb / denom, t = vc / denom;
    for (int k = 0; k < 3; ++k) out[k] = v[0][k] + s * ab[k] + t * ac[k];
}

namespace {

// Whether q, in the plane of the convex polygon, lies inside it: on the
// same side of every edge, whichever way round the polygon runs.
bool insidePolygon(const dReal* q, const dVector3 poly[], int count, const dReal* n) {
    if (count < 3) return false;
    bool anyPos = false, anyNeg = false;
    for (int i = 0; i < count; ++i) {
        const dReal* p0 = poly[i];
        const dReal* p1 = poly[(i + 1) % count];
        dVector3 e, d, c;
        sub3(e, p1, p0);
        sub3(d, q, p0);
        cross3(c, e, d);
        const dReal s = dot3(c, n);
        if (s > 0) anyPos = true;
        if (s < 0) anyNeg = true;
        if (anyPos && anyNeg) return false;
    }
    return true;
}

// Keeps (s, q) as the closest pair so far when it is closer.
void keepCloser(const dReal* s, const dReal* q, dReal& best, dReal* onSeg, dReal* onPoly) {
    const dReal d = distance3(s, q);
    if (d < best) {
        best = d;
        copy3(onSeg, s);
        copy3(onPoly, q);
    }
}

} // namespace

dReal closestSegmentPolygon(const dReal* a, const dReal* b, const dVector3 poly[], int count,
                            const dReal* n, dReal* onSeg, dReal* onPoly) {
    dReal best = dInfinity;
    // The segment through the polygon.
    const dReal da = dot3(n, a) - dot3(n, poly[0]), db = dot3(n, b) - dot3(n, poly[0]);
    if ((da <= 0 && db >= 0) || (da >= 0 && db <= 0)) {
        if (da != db) {
            const dReal t = da / (da - db);
            dVector3 x;
            for (int k = 0; k < 3; ++k) x[k] = a[k] + t * (b[k] - a[k]);
            if (insidePolygon(x, poly, count, n)) {
                copy3(onSeg, x);
                copy3(onPoly, x);
                return 0;
            }
        }
    }
    // Otherwise one of the closest points is on a boundary: an end of the
    // segment over the polygon, or a polygon edge.
    const dReal* ends[2] = {a, b};
    const dReal dist[2] = {da, db};
    for (int e = 0; e < 2; ++e) {
        dVector3 q;
        for (int k = 0; k < 3; ++k) q[k] = ends[e][k] - dist[e] * n[k];
        if (insidePolygon(q, poly, count, n)) keepCloser(ends[e], q, best, onSeg, onPoly);
    }
    dVector3 a4 = {a[0], a[1], a[2], 0}, b4 = {b[0], b[1], b[2], 0};
    for (int i = 0; i < count; ++i) {
        dVector3 cs, cp;
        dClosestLineSegmentPoints(a4, b4, poly[i], poly[(i + 1) % count], cs, cp);
        keepCloser(cs, cp, best, onSeg, onPoly);
    }
    return best;
}

dReal distanceToBox(const dReal* p, const dReal* c, const dMatrix3 R, const dReal* h) {
    dVector3 d;
    sub3(d, p, c);
    dReal sq = 0;
    for (int k = 0; k < 3; ++k) {
        const dReal x = std::fabs(R[k] * d[0] + R[4 + k] * d[1] + R[8 + k] * d[2]) - h[k];
        if (x > 0) sq += x * x;
    }
    return std::sqrt(sq);
}

bool triangleInBoxPoint(const dVector3 v[3], const dReal* c, const dMatrix3 R, const dReal* h, dReal* out) {
    // Each clip adds at most one corner to a convex polygon, but corners
    // within rounding of a plane can make more crossings: room for every clip
    // doubling the count.
    dVector3 bufA[3 << 6], bufB[3 << 6];
    int ctA = 3, ctB = 0;
    for (int i = 0; i < 3; ++i) {
        sub3(bufA[i], v[i], c);
        bufA[i][3] = 0;
    }
    dVector3* in = bufA;
    dVector3* outBuf = bufB;
    int* ctIn = &ctA;
    int* ctOut = &ctB;
    for (int k = 0; k < 3; ++k)
        for (int s = -1; s <= 1; s += 2) {
            const dVector4 plane = {s * R[k], s * R[4 + k], s * R[8 + k], h[k]};
            dClipPolyToPlane(in, *ctIn, outBuf, *ctOut, plane);
            if (*ctOut == 0) return false;
            std::swap(in, outBuf);
            std::swap(ctIn, ctOut);
        }
    zero3(out);
    for (int i = 0; i < *ctIn; ++i) add3(out, out, in[i]);
    scale3(out, dReal(1) / *ctIn);
    add3(out, out, c);
    return true;
}

} // namespace zarvo
