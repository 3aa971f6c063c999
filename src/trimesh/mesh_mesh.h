// Contact generation between two triangle meshes: the per-triangle-pair
// geometry and the position hash table that merges contacts landing on the
// same spot. Everything here works in double precision on world-space
// triangles whose points carry a fourth component of 1.
#ifndef ZARVO_TRIMESH_MESH_MESH_H
#define ZARVO_TRIMESH_MESH_MESH_H

#include <cstdint>
#include <zarvo/common.h>
#include <zarvo/trimesh.h>

namespace zarvo {
namespace ttl {

enum { MAXCONTACT_X_NODE = 4, CONTACTS_HASHSIZE = 256 };

// A contact of the caller's array and the hash of its position.
struct CONTACT_KEY {
    dContactGeom* m_contact;
    std::uint32_t m_key;
};

struct CONTACT_KEY_HASH_NODE {
    CONTACT_KEY m_keyarray[MAXCONTACT_X_NODE];
    int m_keycount;
};

// All zeros is the empty table.
struct CONTACT_KEY_HASH_TABLE {
    CONTACT_KEY_HASH_NODE m_storage[CONTACTS_HASHSIZE];
};

// Points of a clipped polygon (at most 8; further ones are dropped).
struct LineContactSet {
    enum { MAX_POINTS = 8 };
    dReal Points[MAX_POINTS][4];
    int Count;
};

// Unit normal of (s1 - s0) x (s2 - s0) and Dist = Normal . s0; false for a
// degenerate triangle.
bool BuildPlane(const dVector3 s0, const dVector3 s1, const dVector3 s2, dVector3 Normal, dReal& Dist);

// The plane through the edge s0 -> s1 whose unit normal (s1 - s0) x normal
// points out of a triangle running counter-clockwise about `normal`.
bool BuildEdgePlane(const dVector3 s0, const dVector3 s1, const dVector3 normal, dVector3 plane_normal,
                    dReal& plane_dist);

// The crossing of the segment s1..s2 with the plane N . p = C (fourth
// component 1).
void PlaneClipSegment(const dReal* s1, const dReal* s2, const dVector3 N, dReal C, dReal* clipped);

// Clips the convex polygon in place, keeping N . p - C <= 1e-8.
void ClipConvexPolygonAgainstPlane(const dVector3 N, dReal C, LineContactSet& Contacts);

// Copies the points and clips them by the three edge planes of tri (and by
// its own plane when triplane_clips).
void ClipPointsByTri(const dVector3* points, int pointcount, const dVector3 tri[3], const dVector3 triplanenormal,
                     dReal triplanedist, LineContactSet& clipped_points, bool triplane_clips);

// The deepest points behind the plane (those within 1e-6 of the deepest) and
// their depth; -infinity with no points.
dReal MostDeepPoints(const LineContactSet& points, const dVector3 plane_normal, dReal plane_dist,
                     LineContactSet& deep_points);

// Contact points, normal (from tri2's mesh toward tri1's) and depth of one
// triangle pair. A negative depth or an empty point set means no contact.
dReal FindTriangleTriangleCollision(const dVector3 tri1[3], const dVector3 tri2[3], dVector3 separating_normal,
                                    LineContactSet& deep_points);

// The hash of a contact's position, on a 1e-4 grid.
void UpdateContactKey(CONTACT_KEY& key, dContactGeom* contact);
// The bucket of a key.
inline unsigned BucketOf(std::uint32_t k) { return (k ^ (k >> 8) ^ (k >> 16) ^ (k >> 24)) & 255u; }

void ClearContactSet(CONTACT_KEY_HASH_TABLE& hashcontactset);
// The contact already stored at (almost) the same position, or newkey's own
// contact, which is then stored too unless its bucket is full.
dContactGeom* InsertContactInSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& newkey);
// Takes back the key just inserted by InsertContactInSet (if it was stored).
void RemoveNewContactFromSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey);
// Removes the key of a contact; a contact that never got a key (its bucket
// was full) leaves the table as it is.
void RemoveArbitraryContactFromSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey);
// Points the key of contactkey's contact at pwithcontact (no key: no change).
void UpdateArbitraryContactInSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey,
                                 dContactGeom* pwithcontact);

// The contact at newpoint: true with a fresh slot (or null when the array is
// full) for a new position, false with the existing contact otherwise.
bool AllocNewContact(const dReal* newpoint, dContactGeom*& out_pcontact, int Flags,
                     CONTACT_KEY_HASH_TABLE& hashcontactset, dContactGeom* Contacts, int Stride, int& contactcount);

// Removes a contact: the last one of the array moves into its slot.
void FreeExistingContact(dContactGeom* pcontact, int Flags, CONTACT_KEY_HASH_TABLE& hashcontactset,
                         dContactGeom* Contacts, int Stride, int& contactcount);

// The merge callback of a geom (null when it has none or is not a trimesh).
typedef dTriTriMergeCallback* MergeCallbackOf(dGeomID g);

// Adds one contact, or deepens, merges or cancels the contact already at that
// point. `normal` must be a unit vector.
void PushNewContact(dGeomID g1, dGeomID g2, int TriIndex1, int TriIndex2, const dReal* point,
                    const dVector3 normal, dReal depth, int Flags, CONTACT_KEY_HASH_TABLE& hashcontactset,
                    dContactGeom* Contacts, int Stride, int& contactcount, MergeCallbackOf* mergeOf);

} // namespace ttl
} // namespace zarvo

#endif
