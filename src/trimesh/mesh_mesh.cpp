// The collider of two triangle meshes. The tree query lists the pairs of
// intersecting triangles; each pair becomes contact points by clipping each
// triangle's vertices against the other's prism and keeping the plane of
// smaller penetration. Contacts that different pairs put on the same spot are
// merged through a position hash table, so shared vertices and edges do not
// produce repeated contacts.
#include "trimesh/mesh_mesh.h"

#include "collision/colliders.h"
#include "collision/util.h"
#include "core/check.h"
#include "trimesh/mesh.h"

using namespace zarvo::ttl;

namespace {

// Like the tree colliders it works with, this table is one library-wide
// object: trimesh collisions do not run concurrently.
CONTACT_KEY_HASH_TABLE g_hashcontactset;

dTriTriMergeCallback* mergeCallbackOf(dGeomID g) {
    if (!g || g->type != dTriMeshClass) return nullptr;
    return static_cast<dxTriMesh*>(g)->TriMergeCallback;
}

bool worldTriangle(const dxTriMesh* mesh, int index, dVector3 v[3]) {
    const bool ok = mesh->fetchWorldTriangle(index, v);
    for (int j = 0; j < 3; ++j) v[j][3] = 1;
    return ok;
}

} // namespace

int dCollideTTL(dxGeom* g1, dxGeom* g2, int Flags, dContactGeom* Contacts, int Stride) {
    ZARVO_IASSERT(Stride >= (int)sizeof(dContactGeom));
    ZARVO_IASSERT(g1->type == dTriMeshClass);
    ZARVO_IASSERT(g2->type == dTriMeshClass);
    ZARVO_IASSERT((Flags & NUMC_MASK) >= 1);
    const unsigned uiTLSKind = g1->getParentSpaceTLSKind();
    dxTriMesh* TriMesh1 = static_cast<dxTriMesh*>(g1);
    dxTriMesh* TriMesh2 = static_cast<dxTriMesh*>(g2);
    ZARVO_IASSERT(uiTLSKind == TriMesh2->getParentSpaceTLSKind());

    // A mesh without data has no triangles to touch.
    if (!TriMesh1->Data || !TriMesh2->Data) return 0;

    TrimeshCollidersCache& cc = g_ccTrimeshCollidersCache;
    cc.ColCache.Model0 = &TriMesh1->Data->BVTree;
    cc.ColCache.Model1 = &TriMesh2->Data->BVTree;
    ClearContactSet(g_hashcontactset);

    Quirex::Matrix4x4 m1, m2;
    TriMesh1->modelMatrix(m1);
    TriMesh2->modelMatrix(m2);
    Quirex::AABBTreeCollider& collider = cc._AABBTreeCollider;
    if (!collider.Collide(cc.ColCache, &m1, &m2)) return 0;
    if (!collider.GetContactStatus()) return 0;
    const int nPairs = int(collider.GetNbPairs());
    if (nPairs == 0) return 0;
    const Quirex::Pair* pairs = collider.GetPairs();

    const int maxContacts = Flags & NUMC_MASK;
    const bool unimportant = (Flags & CONTACTS_UNIMPORTANT) != 0;
    int contactcount = 0;
    for (int i = 0; i < nPairs; ++i) {
        const int id1 = int(pairs[i].id0);
        const int id2 = int(pairs[i].id1);
        dVector3 tri1[3], tri2[3];
        // A triangle that refers past its vertices makes no contact.
        if (!worldTriangle(TriMesh1, id1, tri1) || !worldTriangle(TriMesh2, id2, tri2)) continue;

        dVector3 normal;
        LineContactSet points;
        const dReal depth = FindTriangleTriangleCollision(tri1, tri2, normal, points);
        if (depth < 0 || points.Count == 0) {
            if (unimportant && contactcount >= maxContacts) break;
            continue;
        }
        bool done = false;
        for (int j = 0; j < points.Count; ++j) {
            PushNewContact(g1, g2, id1, id2, points.Points[j], normal, depth, Flags, g_hashcontactset, Contacts,
                           Stride, contactcount, &mergeCallbackOf);
            if (unimportant && contactcount == maxContacts) {
                done = true;
                break;
            }
        }
        if (done) break;
    }
    return contactcount;
}
