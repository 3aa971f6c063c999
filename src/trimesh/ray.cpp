// Trimesh against ray: the tree library's ray collider finds the stabbed
// triangles; each hit becomes one contact, filtered by the host's callbacks.
#include <zarvo/shapes.h>
#include <zarvo/trimesh.h>
#include <zarvo/zmath.h>

#include "collision/colliders.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"
#include "trimesh/mesh.h"

using namespace zarvo;

int dCollideRTL(dxGeom* g1, dxGeom* RayGeom, int Flags, dContactGeom* Contacts, int Stride) {
    ZARVO_IASSERT(Stride >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(g1->type == dTriMeshClass);
    ZARVO_IASSERT(RayGeom->type == dRayClass);
    ZARVO_IASSERT((Flags & NUMC_MASK) >= 1);
    const unsigned uiTLSKind = g1->getParentSpaceTLSKind();
    ZARVO_IASSERT(uiTLSKind == RayGeom->getParentSpaceTLSKind());

    dxTriMesh* TriMesh = static_cast<dxTriMesh*>(g1);
    if (!TriMesh->Data || TriMesh->Data->triangleCount() == 0) return 0;

    int FirstContact = 0, BackfaceCull = 0;
    dGeomRayGetParams(RayGeom, &FirstContact, &BackfaceCull);
    const int ClosestHit = dGeomRayGetClosestHit(RayGeom);
    const dReal Length = dGeomRayGetLength(RayGeom);

    TrimeshCollidersCache& cc = g_ccTrimeshCollidersCache;
    Quirex::RayCollider& Collider = cc._RayCollider;
    // The collider lives in a shared cache and outlasts this call, so the ray's own options are
    // set again before each query.
    Collider.SetFirstContact(FirstContact != 0);
    Collider.SetCulling(BackfaceCull != 0);
    Collider.SetClosestHit(ClosestHit != 0);
    Collider.SetMaxDist(float(Length));
    Collider.SetDestination(&cc.Faces);

    dVector3 Origin, Direction;
    dGeomRayGet(RayGeom, Origin, Direction);
    // The query runs in single precision, while Origin and Direction stay in dReal for computing
    // the contact positions below.
    const Quirex::Ray WorldRay{Quirex::Point{float(Origin[0]), float(Origin[1]), float(Origin[2])},
                               Quirex::Point{float(Direction[0]), float(Direction[1]),
                                             float(Direction[2])}};
    Quirex::Matrix4x4 M;
    TriMesh->modelMatrix(M);
    if (!Collider.Collide(WorldRay, TriMesh->Data->BVTree, &M, nullptr)) return 0;
    if (!Collider.GetContactStatus()) return 0;

    const int maxContacts = Flags & NUMC_MASK;
    const int TriCount = TriMesh->Data->triangleCount();
    const int nHits = int(cc.Faces.GetNbFaces());
    const Quirex::CollisionFace* Faces = cc.Faces.GetFaces();
    int OutCount = 0;
    // OutCount grows only when a hit is accepted, so hits dropped by a callback or a degenerate
    // triangle do not use up the limit.
    for (int i = 0; i < nHits && OutCount < maxContacts; ++i) {
        const Quirex::CollisionFace& Face = Faces[i];
        const int TriIndex = int(Face.mFaceID);
        // The index is checked before the callbacks and the vertex fetch make use of it.
        if (TriIndex < 0 || TriIndex >= TriCount) continue;
        if (TriMesh->RayCallback &&
            !TriMesh->RayCallback(TriMesh, RayGeom, TriIndex, dReal(Face.mU), dReal(Face.mV)))
            continue;
        if (TriMesh->Callback && !TriMesh->Callback(TriMesh, RayGeom, TriIndex)) continue;

        dVector3 v[3];
        if (!TriMesh->fetchWorldTriangle(TriIndex, v)) continue;
        dVector3 vu, vv, n;
        // The edge to v[2] comes first, which turns the normal against the winding: corners
        // (0,0,0), (1,0,0), (0,1,0) give (0,0,-1).
        sub3(vu, v[2], v[0]);
        sub3(vv, v[1], v[0]);
        cross3(n, vu, vv);
        n[3] = 0;
        if (!dSafeNormalize3(n)) continue;

        dContactGeom* c = SAFECONTACT(Flags, Contacts, OutCount, Stride);
        // T is the distance along the ray, and it is also stored as the depth, so depth here is no
        // penetration. From z = 5 along (0,0,-1), T = 3 puts the contact at z = 2.
        const dReal T = dReal(Face.mDistance);
        for (int k = 0; k < 3; ++k) c->pos[k] = Origin[k] + T * Direction[k];
        c->pos[3] = 0;
        copy3(c->normal, n);
        c->normal[3] = 0;
        c->depth = T;
        c->g1 = TriMesh;
        c->g2 = RayGeom;
        c->side1 = TriIndex;
        c->side2 = -1;
        ++OutCount;
    }
    return OutCount;
}

// Only the arguments are swapped: the contacts still name the mesh as g1 and the ray as g2, and
// side1 is still the triangle index.
int dCollideRayTrimesh(dGeomID ray, dGeomID trimesh, int flags, dContactGeom* contact, int skip) {
    return dCollideRTL(trimesh, ray, flags, contact, skip);
}
