// Trimesh against plane: every vertex of every triangle below the plane is a
// contact. No tree is needed, since a plane has no bounded extent to query.
#include "collision/colliders.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"
#include "shapes/records.h"
#include "trimesh/mesh.h"

using namespace zarvo;

// The limit in the masked flag bits must be at least 1, because the count is tested only after a
// contact has been written. A vertex shared by several triangles gives one contact for each of
// them, as nothing is merged here.
int dCollideTrimeshPlane(dxGeom* o1, dxGeom* o2, int flags, dContactGeom* contacts, int skip) {
    ZARVO_IASSERT(skip >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(o1->type == dTriMeshClass);
    ZARVO_IASSERT(o2->type == dPlaneClass);
    ZARVO_IASSERT((flags & NUMC_MASK) >= 1);

    dxTriMesh* trimesh = static_cast<dxTriMesh*>(o1);
    const dxPlane* plane = static_cast<const dxPlane*>(o2);
    if (!trimesh->Data) return 0;
    const int maxContacts = flags & NUMC_MASK;
    const int numTris = trimesh->Data->triangleCount();

    int count = 0;
    for (int t = 0; t < numTris; ++t) {
        dVector3 v[3];
        if (!trimesh->fetchWorldTriangle(t, v)) continue;
        for (int k = 0; k < 3; ++k) {
            // Points on the plane satisfy dot(normal, x) = p[3]: with normal (0, 0, 1) and p[3] =
            // 0, a vertex at z = -0.2 has depth 0.2.
            const dReal depth = plane->p[3] - dot3(plane->p, v[k]);
            if (depth <= 0) continue;
            dContactGeom* c = SAFECONTACT(flags, contacts, count, skip);
            copy3(c->pos, v[k]);
            c->pos[3] = 0;
            copy3(c->normal, plane->p);
            c->normal[3] = 0;
            c->depth = depth;
            c->g1 = o1;
            c->g2 = o2;
            c->side1 = t;
            c->side2 = -1;
            // Contacts come in triangle order, so a full buffer holds the first found, not the
            // deepest.
            if (++count >= maxContacts) return count;
        }
    }
    return count;
}
