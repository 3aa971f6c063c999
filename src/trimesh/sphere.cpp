// Trimesh against sphere: the tree gives the triangles whose boxes touch the
// sphere, each is tested exactly in double precision, and the contacts of
// several triangles merge into one.
#include <cmath>
#include <zarvo/shapes.h>
#include <zarvo/zmath.h>

#include "collision/colliders.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "trimesh/mesh.h"

using namespace zarvo;

namespace {

// Squared distance from S to the triangle V0 + s·E0 + t·E1 (s, t >= 0,
// s + t <= 1), with the minimizing (s, t).
dReal triangleDistance2(const dVector3 S, const dVector3 V0, const dVector3 E0, const dVector3 E1,
                        dReal& s, dReal& t) {
    // With D = V0 - S, the squared distance is a·s² + 2b·s·t + c·t² + 2d·s + 2e·t + f. Its free
    // minimum is found first; the signs of s and t and the size of s + t then pick one of seven
    // regions. Outside region 0 the answer lies on an edge or a corner.
    dVector3 D;
    sub3(D, V0, S);
    const dReal a = dot3(E0, E0), b = dot3(E0, E1), c = dot3(E1, E1);
    const dReal d = dot3(E0, D), e = dot3(E1, D), f = dot3(D, D);
    const dReal det = std::fabs(a * c - b * b);
    // Both values are still multiplied by det, so they are compared with det instead of 1, and
    // only region 0 divides. For unit edges along x and y from the origin and S = (0.25, 0.25, 1),
    // det is 1, s = t = 0.25 and the squared distance is 1.
    s = b * e - c * d;
    t = b * d - a * e;
    dReal dist2;
    if (s + t <= det) {
        if (s < 0) {
            if (t < 0) { // region 4
                // Beyond corner V0 either edge from it may be nearest. A negative d means the
                // distance falls along E0, so the search stays on t = 0; otherwise it moves to s =
                // 0.
                if (d < 0) {
                    t = 0;
                    // On t = 0 the minimum is at s = -d / a, held to at most 1. There a·s² equals
                    // -d·s, which shortens the distance to d·s + f.
                    if (-d >= a) { s = 1; dist2 = a + 2 * d + f; }
                    else { s = -d / a; dist2 = d * s + f; }
                } else {
                    s = 0;
                    if (e >= 0) { t = 0; dist2 = f; }
                    else if (-e >= c) { t = 1; dist2 = c + 2 * e + f; }
                    else { t = -e / c; dist2 = e * t + f; }
                }
            } else { // region 3
                s = 0;
                if (e >= 0) { t = 0; dist2 = f; }
                else if (-e >= c) { t = 1; dist2 = c + 2 * e + f; }
                else { t = -e / c; dist2 = e * t + f; }
            }
        } else if (t < 0) { // region 5
            t = 0;
            if (d >= 0) { s = 0; dist2 = f; }
            else if (-d >= a) { s = 1; dist2 = a + 2 * d + f; }
            else { s = -d / a; dist2 = d * s + f; }
        } else { // region 0: inside
            // Parallel or zero-length edges can end up here with nothing to divide by. The huge
            // result makes the caller's radius test drop the triangle.
            if (det == 0) {
                s = t = 0;
                return dReal(3.4028235e38);
            }
            const dReal inv = 1 / det;
            s *= inv;
            t *= inv;
            dist2 = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
        }
    } else {
        if (s < 0) { // region 2
            // Beyond the corner V0 + E1, tmp1 > tmp0 means the distance falls along the edge
            // opposite V0, where s + t = 1. Otherwise the nearest point is on s = 0.
            const dReal tmp0 = b + d, tmp1 = c + e;
            if (tmp1 > tmp0) {
                const dReal numer = tmp1 - tmp0, denom = a - 2 * b + c;
                if (numer >= denom) { s = 1; t = 0; dist2 = a + 2 * d + f; }
                else {
                    s = numer / denom;
                    t = 1 - s;
                    dist2 = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
                }
            } else {
                s = 0;
                if (tmp1 <= 0) { t = 1; dist2 = c + 2 * e + f; }
                else if (e >= 0) { t = 0; dist2 = f; }
                else { t = -e / c; dist2 = e * t + f; }
            }
        } else if (t < 0) { // region 6
            // This mirrors region 2 at the corner V0 + E0, with s and t, a and c, and d and e
            // exchanged.
            const dReal tmp0 = b + e, tmp1 = a + d;
            if (tmp1 > tmp0) {
                const dReal numer = tmp1 - tmp0, denom = a - 2 * b + c;
                if (numer >= denom) { t = 1; s = 0; dist2 = c + 2 * e + f; }
                else {
                    t = numer / denom;
                    s = 1 - t;
                    dist2 = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
                }
            } else {
                t = 0;
                if (tmp1 <= 0) { s = 1; dist2 = a + 2 * d + f; }
                else if (d >= 0) { s = 0; dist2 = f; }
                else { s = -d / a; dist2 = d * s + f; }
            }
        } else { // region 1
            // Putting t = 1 - s into the distance gives its minimum at s = numer / denom, where
            // denom is the squared length of E0 - E1. With unit edges along x and y from the
            // origin and S = (1, 1, 0), that is 1 / 2, for a squared distance of 0.5.
            const dReal numer = c + e - b - d;
            if (numer <= 0) { s = 0; t = 1; dist2 = c + 2 * e + f; }
            else {
                const dReal denom = a - 2 * b + c;
                if (numer >= denom) { s = 1; t = 0; dist2 = a + 2 * d + f; }
                else {
                    s = numer / denom;
                    t = 1 - s;
                    dist2 = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
                }
            }
        }
    }
    // Rounding can leave a hair below zero for a centre on the triangle.
    return dist2 < 0 ? 0 : dist2;
}

} // namespace

// Works in two passes over the caller's buffer: the first writes a contact for each touching
// triangle, the second folds them into slot 0. The result is 0 or 1, yet later slots may have been
// overwritten as working space.
int dCollideSTL(dxGeom* g1, dxGeom* SphereGeom, int Flags, dContactGeom* Contacts, int Stride) {
    ZARVO_IASSERT(Stride >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(g1->type == dTriMeshClass);
    ZARVO_IASSERT(SphereGeom->type == dSphereClass);
    ZARVO_IASSERT((Flags & NUMC_MASK) >= 1);
    const unsigned uiTLSKind = g1->getParentSpaceTLSKind();
    ZARVO_IASSERT(uiTLSKind == SphereGeom->getParentSpaceTLSKind());

    dxTriMesh* TriMesh = static_cast<dxTriMesh*>(g1);
    int TriCount = 0;
    const int* Triangles = trimeshSphereCandidates(TriMesh, SphereGeom, TriCount);
    if (TriCount == 0) return 0;
    // The callback sees the candidates from the tree, before the exact tests, so some of them may
    // not touch the sphere.
    if (TriMesh->ArrayCallback) TriMesh->ArrayCallback(TriMesh, SphereGeom, Triangles, TriCount);

    const dReal* S = SphereGeom->final_posr->pos;
    const dReal radius = dGeomSphereGetRadius(SphereGeom);
    const int maxContacts = Flags & NUMC_MASK;
    // Only the first contact is returned when any will do.
    const int limit = (Flags & CONTACTS_UNIMPORTANT) ? 1 : maxContacts;

    int OutTriCount = 0;
    // Once limit contacts are stored the remaining candidates are not looked at, so they have no
    // part in the merged contact either.
    for (int i = 0; i < TriCount && OutTriCount < limit; ++i) {
        const int TriIndex = Triangles[i];
        if (TriMesh->Callback && !TriMesh->Callback(TriMesh, SphereGeom, TriIndex)) continue;

        dVector3 v[3];
        if (!TriMesh->fetchWorldTriangle(TriIndex, v)) continue;
        dVector3 E0, E1, n;
        sub3(E0, v[1], v[0]);
        sub3(E1, v[2], v[0]);
        cross3(n, E0, E1);
        n[3] = 0;
        if (!dSafeNormalize3(n)) continue;
        // A centre behind the face belongs to the other side of the mesh.
        if (dot3(n, S) < dot3(n, v[0])) continue;

        dReal s, t;
        // This call also fills s and t, which the nearest point P needs below.
        const dReal dist = std::sqrt(triangleDistance2(S, v[0], E0, E1, s, t));
        if (dist > radius) continue;

        dVector3 P;
        for (int k = 0; k < 3; ++k) P[k] = (1 - s - t) * v[0][k] + s * v[1][k] + t * v[2][k];
        P[3] = 0;
        dVector3 SP;
        sub3(SP, S, P);
        const dReal len = length3(SP);
        // A centre on the triangle itself is pushed straight out of the face.
        const dReal w = len > 0 ? dot3(SP, n) / len : dReal(1);
        // w is the cosine between the face normal and the direction from P to the centre: 1 over
        // the face, smaller when P is on an edge or corner and the centre lies off to the side.
        if (w < 0) continue;

        dContactGeom* c = SAFECONTACT(Flags, Contacts, OutTriCount, Stride);
        copy3(c->pos, P);
        c->pos[3] = 0;
        // The contact normal runs against the face normal, from the sphere towards the mesh, which
        // is g1.
        c->normal[0] = -n[0];
        c->normal[1] = -n[1];
        c->normal[2] = -n[2];
        c->normal[3] = 0;
        // The overlap is measured towards P, and w scales it to the part along the face normal:
        // radius 1, dist 0.8 and w = 0.5 give 0.2 * 0.5 = 0.1.
        c->depth = (radius - dist) * w;
        c->side1 = TriIndex;
        ++OutTriCount;
    }
    if (OutTriCount == 0) return 0;

    dContactGeom* first = SAFECONTACT(Flags, Contacts, 0, Stride);
    // Only slot 0 is handed back, so the fields the merge does not read are filled in there alone.
    first->g1 = TriMesh;
    first->g2 = SphereGeom;
    first->side2 = -1;
    if (OutTriCount == 1 || (Flags & CONTACTS_UNIMPORTANT)) return 1;

    // Several triangles touch: one contact at their mean position along the
    // depth-weighted mean normal. Its depth is the deepest single
    // penetration, so a sphere resting across several coplanar triangles is
    // pushed out exactly as from one.
    dVector3 pos = {0, 0, 0, 0}, N = {0, 0, 0, 0};
    dReal depth = 0;
    // Starts from the first triangle's index; the merge callback then combines the running value
    // with each later index in turn.
    int side1 = first->side1;
    for (int i = 0; i < OutTriCount; ++i) {
        const dContactGeom* c = contactAt(Contacts, i, Stride);
        add3(pos, pos, c->pos);
        addScaled3(N, c->normal, c->depth);
        if (c->depth > depth) depth = c->depth;
        if (i > 0 && TriMesh->TriMergeCallback)
            side1 = TriMesh->TriMergeCallback(TriMesh, side1, c->side1);
    }
    scale3(pos, dReal(1) / OutTriCount);
    // Slot 0 is also an input of the loop above, so it may be overwritten only after the loop has
    // ended.
    copy3(first->pos, pos);
    // Opposing normals can cancel, and contacts of zero depth add nothing. The sum then has no
    // usable direction, and slot 0 keeps its own triangle's normal.
    if (lengthSquared3(N) > dReal(2.220446049250313e-16) * dReal(2.220446049250313e-16)) {
        const int bNormalizationResult = dSafeNormalize3(N);
        ZARVO_IASSERT(bNormalizationResult);
        copy3(first->normal, N);
    }
    first->depth = depth;
    // Without a merge callback no single triangle stands for the merged contact, so its index is
    // -1.
    first->side1 = TriMesh->TriMergeCallback ? side1 : -1;
    return 1;
}
