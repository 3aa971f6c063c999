// Triangle-pair contact geometry, the contact position hash table, and the
// squared-distance routines between points, segments and triangles.
#include "trimesh/mesh_mesh.h"

#include <cmath>
#include <cstring>
#include <zarvo/error.h>
#include <zarvo/trimesh_distance.h>
#include <zarvo/zmath.h>

#include "collision/kernel.h"
#include "collision/util.h"
#include "core/check.h"
#include "math/vecmath.h"

namespace zarvo {
namespace ttl {

namespace {

// Below this, N . p - C counts as on or behind a clipping plane.
constexpr dReal kClipTolerance = dReal(1e-8);
// Points this close in depth to the deepest share its depth.
constexpr dReal kDeepTolerance = dReal(1e-6);
// Contacts whose depths differ by no more than this are merged.
constexpr dReal kDepthTolerance = dReal(1e-5);
// Two contacts closer than this (the diagonal of a 1e-4 grid cell) are the
// same contact.
constexpr dReal kSameContactDistance = dReal(0.0001732068128076953);

// Unit vector along v into out; false when v cannot be normalized.
bool normalizedInto(dVector3 out, const dVector3 v) {
    // The copy comes first because both paths below scale out in place. On a false return out may
    // already hold v or a half-scaled vector, so callers must not read it.
    copy3(out, v);
    out[3] = 0;
    const dReal len2 = dot3(v, v);
    // Inside this range the square neither underflowed nor overflowed, so one division by the root
    // is enough. A NaN length fails both comparisons and drops to the slow path.
    if (len2 > dReal(1e-280) && len2 < dInfinity) {
        scale3(out, dReal(1.0) / std::sqrt(len2));
        return true;
    }
    // Too small (or too large) to square safely: the scaled slow path.
    if (!(std::fabs(v[0]) > 0 || std::fabs(v[1]) > 0 || std::fabs(v[2]) > 0)) return false;
    // Infinite or NaN components can survive the zero test above, which is why the result is
    // checked for finite values before it is accepted.
    if (!dSafeNormalize3(out)) return false;
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

inline dReal dist2(const dReal* a, const dReal* b) {
    const dReal x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// BucketOf masks its result to 0..255 and the table has 256 buckets, so the index needs no range
// check.
CONTACT_KEY_HASH_NODE& nodeOf(CONTACT_KEY_HASH_TABLE& set, std::uint32_t key) {
    return set.m_storage[BucketOf(key)];
}

// Index of the contact's key in its bucket, or -1 when it has none.
int findKey(const CONTACT_KEY_HASH_NODE& node, const dContactGeom* contact) {
    // The match is by contact address, not by position. A key therefore has to be re-pointed
    // whenever its contact moves to another slot.
    for (int i = 0; i < node.m_keycount; ++i)
        if (node.m_keyarray[i].m_contact == contact) return i;
    return -1;
}

// Sets result to an earlier contact at the same spot, or to newkey's own contact. Callers tell the
// two cases apart by comparing result with the pointer they passed in.
void AddContactToNode(const CONTACT_KEY& newkey, CONTACT_KEY_HASH_NODE& node, dContactGeom*& result) {
    const dReal limit2 = kSameContactDistance * kSameContactDistance;
    for (int i = 0; i < node.m_keycount; ++i) {
        const CONTACT_KEY& k = node.m_keyarray[i];
        // Two points of one grid cell are at most about 0.00017321 apart, which is just under the
        // limit. The distance test is there for points of different cells whose hashes happen to
        // agree.
        if (k.m_key == newkey.m_key && dist2(k.m_contact->pos, newkey.m_contact->pos) < limit2) {
            result = k.m_contact;
            return;
        }
    }
    if (node.m_keycount == MAXCONTACT_X_NODE) {
        // The contact is still returned as new below, but without a key. A later point at the same
        // position will not find it and becomes a contact of its own.
        ZARVO_WARN("Trimesh-trimesh contach hash table bucket overflow - close contacts might not be culled");
    } else {
        node.m_keyarray[node.m_keycount++] = newkey;
    }
    result = newkey.m_contact;
}

// Relies on insertion appending at the end: the key to take back is the last one of its bucket. No
// other key may be inserted in between.
void RemoveNewContactFromNode(const CONTACT_KEY& contactkey, CONTACT_KEY_HASH_NODE& node) {
    ZARVO_IASSERT(node.m_keycount > 0);
    if (node.m_keyarray[node.m_keycount - 1].m_contact == contactkey.m_contact) {
        --node.m_keycount;
    } else {
        // The key was never stored: its bucket was full.
        ZARVO_IASSERT(node.m_keycount == MAXCONTACT_X_NODE);
    }
}

void RemoveArbitraryContactFromNode(const CONTACT_KEY& contactkey, CONTACT_KEY_HASH_NODE& node) {
    const int keyindex = findKey(node, contactkey.m_contact);
    if (keyindex < 0) return; // added while its bucket was full: it has no key
    const int lastkeyindex = node.m_keycount - 1;
    // The last key fills the hole, so the keys of a bucket stay contiguous from index 0 but do not
    // keep their order.
    if (keyindex < lastkeyindex) node.m_keyarray[keyindex] = node.m_keyarray[lastkeyindex];
    node.m_keycount = lastkeyindex;
}

void UpdateArbitraryContactInNode(const CONTACT_KEY& contactkey, CONTACT_KEY_HASH_NODE& node,
                                  dContactGeom* pwithcontact) {
    const int keyindex = findKey(node, contactkey.m_contact);
    if (keyindex < 0) return; // no key to re-point
    // The stored hash stays as it is, which is right only when the contact at the new address has
    // the same position as the old one.
    node.m_keyarray[keyindex].m_contact = pwithcontact;
}

} // namespace

// The vertex order decides the side the normal faces. For (0,0,2), (1,0,2), (0,1,2) the cross
// product is (0,0,1) and Dist is 2. On failure Dist is left unset.
bool BuildPlane(const dVector3 s0, const dVector3 s1, const dVector3 s2, dVector3 Normal, dReal& Dist) {
    dVector3 e1, e2, n;
    sub3(e1, s1, s0);
    sub3(e2, s2, s0);
    cross3(n, e1, e2);
    if (!normalizedInto(Normal, n)) return false;
    Dist = dot3(Normal, s0);
    return true;
}

bool BuildEdgePlane(const dVector3 s0, const dVector3 s1, const dVector3 normal, dVector3 plane_normal,
                    dReal& plane_dist) {
    dVector3 e, n;
    sub3(e, s1, s0);
    // The order of the factors makes the normal point outward. With the edge (1,0,0) and the
    // triangle normal (0,0,1) the product is (0,-1,0), away from a third vertex at positive y.
    cross3(n, e, normal);
    if (!normalizedInto(plane_normal, n)) return false;
    plane_dist = dot3(plane_normal, s0);
    return true;
}

void PlaneClipSegment(const dReal* s1, const dReal* s2, const dVector3 N, dReal C, dReal* clipped) {
    dVector3 d;
    sub3(d, s2, s1);
    // Solves N . (s1 + t*d) = C for t. If s1 is 3 in front of the plane and s2 is 1 behind it, N .
    // d is -4 and t is 0.75. The ends must differ in their distance to the plane, or the divisor
    // is zero.
    const dReal t = -(dot3(N, s1) - C) / dot3(N, d);
    for (int k = 0; k < 3; ++k) clipped[k] = s1[k] + d[k] * t;
    clipped[3] = 1;
}

void ClipConvexPolygonAgainstPlane(const dVector3 N, dReal C, LineContactSet& Contacts) {
    const int count = Contacts.Count;
    if (count == 0) return;
    // The result is built in a separate buffer because one input vertex can yield two output
    // points, which would overwrite vertices not read yet.
    dReal out[LineContactSet::MAX_POINTS][4];
    int n = 0;
    auto emit = [&](const dReal* p) {
        if (n < LineContactSet::MAX_POINTS) {
            copy4(out[n], p);
            ++n;
        }
    };
    auto emitCrossing = [&](const dReal* a, const dReal* b) {
        if (n < LineContactSet::MAX_POINTS) {
            PlaneClipSegment(a, b, N, C, out[n]);
            ++n;
        }
    };
    const dReal* prev = nullptr;
    bool prevOutside = false;
    // The first vertex is visited again at the end to close the polygon.
    for (int i = 0; i <= count; ++i) {
        // The modulo brings the walk back to vertex 0 on the last pass, where i equals count. That
        // pass may emit a crossing, but not the vertex itself, which was handled on the first
        // pass.
        const dReal* p = Contacts.Points[i % count];
        const bool outside = dot3(N, p) - C > kClipTolerance;
        if (outside) {
            // Leaving the kept side adds the crossing alone; entering it adds the crossing and
            // then the vertex, which keeps the polygon's order. A triangle with one vertex outside
            // thus becomes a quad.
            if (prev && !prevOutside) emitCrossing(prev, p);
        } else {
            if (prev && prevOutside) emitCrossing(prev, p);
            if (i < count) emit(p);
        }
        prev = p;
        prevOutside = outside;
    }
    for (int i = 0; i < n; ++i) copy4(Contacts.Points[i], out[i]);
    Contacts.Count = n;
}

void ClipPointsByTri(const dVector3* points, int pointcount, const dVector3 tri[3], const dVector3 triplanenormal,
                     dReal triplanedist, LineContactSet& clipped_points, bool triplane_clips) {
    // Cutting one convex polygon by one plane adds at most one vertex. Three input points grow to
    // at most 6 after the three edge planes and 7 with the triangle's own plane, which fits the 8
    // slots.
    const int n = pointcount < LineContactSet::MAX_POINTS ? pointcount : int(LineContactSet::MAX_POINTS);
    for (int i = 0; i < n; ++i) {
        copy3(clipped_points.Points[i], points[i]);
        clipped_points.Points[i][3] = 1;
    }
    clipped_points.Count = n;
    static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& e : kEdges) {
        dVector3 pn;
        dReal pd;
        // An edge whose plane cannot be built does not clip at all, and the other edges still do.
        if (BuildEdgePlane(tri[e[0]], tri[e[1]], triplanenormal, pn, pd))
            ClipConvexPolygonAgainstPlane(pn, pd, clipped_points);
    }
    if (triplane_clips) ClipConvexPolygonAgainstPlane(triplanenormal, triplanedist, clipped_points);
}

dReal MostDeepPoints(const LineContactSet& points, const dVector3 plane_normal, dReal plane_dist,
                     LineContactSet& deep_points) {
    deep_points.Count = 0;
    dReal maxdeep = -dInfinity;
    int selected[LineContactSet::MAX_POINTS];
    int nsel = 0;
    for (int i = 0; i < points.Count; ++i) {
        // Depth is positive behind the plane and negative in front of it. When all points lie in
        // front, the result is negative although deep_points is filled, so callers have to check
        // the sign as well as the count.
        const dReal depth = plane_dist - dot3(plane_normal, points.Points[i]);
        if (depth > maxdeep) {
            maxdeep = depth;
            // A new deepest point restarts the selection. Depths 0.2, 0.5, 0.5 select point 0,
            // then point 1 instead, then point 2 beside it, and 0.5 is returned.
            selected[0] = i;
            nsel = 1;
        } else if (depth + kDeepTolerance >= maxdeep) {
            selected[nsel++] = i;
        }
    }
    for (int i = 0; i < nsel; ++i) {
        copy3(deep_points.Points[i], points.Points[selected[i]]);
        deep_points.Points[i][3] = 1;
    }
    deep_points.Count = nsel;
    return maxdeep;
}

dReal FindTriangleTriangleCollision(const dVector3 tri1[3], const dVector3 tri2[3], dVector3 separating_normal,
                                    LineContactSet& deep_points) {
    dVector3 n1, n2;
    dReal c1 = 0, c2 = 0;
    // Infinity stands for "no plane from tri1", so any depth found with tri2's plane wins. If both
    // triangles are degenerate, infinity is returned with no points and the normal is not written;
    // the caller must then go by the empty set.
    dReal d1 = dInfinity;
    deep_points.Count = 0;
    LineContactSet clipped, deep;

    if (BuildPlane(tri1[0], tri1[1], tri1[2], n1, c1)) {
        // tri2's vertices behind tri1: g1 must move against tri1's normal.
        ClipPointsByTri(tri2, 3, tri1, n1, c1, clipped, false);
        // Points in front of the plane were not clipped away, but they cannot win while another
        // point lies behind. Signed distances 0.3, 0.3 and -0.1 give depth 0.1 and one contact
        // point. An empty clip gives -infinity.
        d1 = MostDeepPoints(clipped, n1, c1, deep_points);
        for (int k = 0; k < 3; ++k) separating_normal[k] = -n1[k];
        separating_normal[3] = 0;
    }
    if (BuildPlane(tri2[0], tri2[1], tri2[2], n2, c2)) {
        ClipPointsByTri(tri1, 3, tri2, n2, c2, clipped, false);
        const dReal d2 = MostDeepPoints(clipped, n2, c2, deep);
        // The smaller depth is the shorter way to separate the triangles. A negative or -infinite
        // depth from either plane also wins here, so both planes must report an overlap for a
        // contact to arise. On a tie tri1's plane is kept.
        if (d2 < d1) {
            // Here tri1's vertices lie behind tri2, so g1 is pushed along tri2's normal and the
            // sign is not flipped as it was above.
            copy3(separating_normal, n2);
            separating_normal[3] = 0;
            deep_points = deep;
            return d2;
        }
    }
    return d1;
}

// The key depends on the position alone, so it can be computed again later to find the bucket. The
// position of a contact must not change while its key is in the table.
void UpdateContactKey(CONTACT_KEY& key, dContactGeom* contact) {
    key.m_contact = contact;
    std::uint32_t h = 0, a = 0;
    for (int c = 0; c < 3; ++c) {
        // Floor, unlike truncation, gives cells of equal width on both sides of zero: 0.12345
        // falls in cell 1234 and -0.00005 in cell -1.
        const double x = std::floor(double(contact->pos[c]) * 10000.0);
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // Both halves of the double are folded together, since small whole numbers leave the low
        // half of the bits zero.
        const std::uint32_t b = std::uint32_t(bits >> 32) ^ std::uint32_t(bits);
        a = h;
        // Takes in b byte by byte from the top. The four bits that the shift pushes out come back
        // at the low end, so earlier bytes keep their influence.
        for (int shift = 24; shift >= 0; shift -= 8) a = ((a << 4) + ((b >> shift) & 0xffu)) ^ (a >> 28);
        // Rotating by 11 bits between coordinates makes their order count, so that swapped x and y
        // values tend to give different keys. The rotation after the last coordinate is not used.
        h = (a << 11) | (a >> 21);
    }
    key.m_key = a;
}

void ClearContactSet(CONTACT_KEY_HASH_TABLE& hashcontactset) {
    // The keys hold pointers into the caller's contact array, so the table has to be emptied
    // before it is used with another array or a new run.
    std::memset(&hashcontactset, 0, sizeof hashcontactset);
}

dContactGeom* InsertContactInSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& newkey) {
    dContactGeom* result;
    AddContactToNode(newkey, nodeOf(hashcontactset, newkey.m_key), result);
    return result;
}

void RemoveNewContactFromSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey) {
    RemoveNewContactFromNode(contactkey, nodeOf(hashcontactset, contactkey.m_key));
}

void RemoveArbitraryContactFromSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey) {
    RemoveArbitraryContactFromNode(contactkey, nodeOf(hashcontactset, contactkey.m_key));
}

void UpdateArbitraryContactInSet(CONTACT_KEY_HASH_TABLE& hashcontactset, const CONTACT_KEY& contactkey,
                                 dContactGeom* pwithcontact) {
    UpdateArbitraryContactInNode(contactkey, nodeOf(hashcontactset, contactkey.m_key), pwithcontact);
}

bool AllocNewContact(const dReal* newpoint, dContactGeom*& out_pcontact, int Flags,
                     CONTACT_KEY_HASH_TABLE& hashcontactset, dContactGeom* Contacts, int Stride, int& contactcount) {
    dContactGeom scratch;
    const bool full = contactcount == (Flags & NUMC_MASK);
    // With the array full, a local contact serves as the probe. An existing contact at this
    // position can then still be found and deepened or merged. Otherwise the next free slot is
    // filled in place and counts only once contactcount is raised.
    dContactGeom* candidate = full ? &scratch : SAFECONTACT(Flags, Contacts, contactcount, Stride);
    copy3(candidate->pos, newpoint);
    candidate->pos[3] = 1;

    CONTACT_KEY newkey;
    UpdateContactKey(newkey, candidate);
    dContactGeom* found = InsertContactInSet(hashcontactset, newkey);
    // The probe was not stored in this case, so there is nothing to undo; a slot written past the
    // count is simply reused by the next call.
    if (found != candidate) {
        out_pcontact = found;
        return false;
    }
    if (full) {
        // The key points at the local probe and must leave the table before this function returns,
        // or the table would keep a dangling pointer.
        RemoveNewContactFromSet(hashcontactset, newkey);
        out_pcontact = nullptr;
    } else {
        ++contactcount;
        out_pcontact = candidate;
    }
    return true;
}

void FreeExistingContact(dContactGeom* pcontact, int Flags, CONTACT_KEY_HASH_TABLE& hashcontactset,
                         dContactGeom* Contacts, int Stride, int& contactcount) {
    CONTACT_KEY key;
    // The key is taken out while pcontact still holds its own position; after the copy below its
    // bucket could no longer be worked out.
    UpdateContactKey(key, pcontact);
    RemoveArbitraryContactFromSet(hashcontactset, key);

    dContactGeom* last = SAFECONTACT(Flags, Contacts, contactcount - 1, Stride);
    if (last != pcontact) {
        *pcontact = *last;
        // The last slot is still intact after the copy, so its position gives the right bucket.
        // Freeing slot 1 of 5 moves contact 4 into slot 1, points its key there and leaves a count
        // of 4. Pointers to the old last slot are stale from then on.
        UpdateContactKey(key, last);
        UpdateArbitraryContactInSet(hashcontactset, key, pcontact);
    }
    --contactcount;
}

void PushNewContact(dGeomID g1, dGeomID g2, int TriIndex1, int TriIndex2, const dReal* point,
                    const dVector3 normal, dReal depth, int Flags, CONTACT_KEY_HASH_TABLE& hashcontactset,
                    dContactGeom* Contacts, int Stride, int& contactcount, MergeCallbackOf* mergeOf) {
    ZARVO_IASSERT_TEXT(std::fabs(std::sqrt(dot3(normal, normal)) - dReal(1.0)) < dReal(1e-6),
                       "dFabs(dVector3Length((const dVector3 &)(*normal)) - REAL(1.0)) < REAL(1e-6)");

    dContactGeom* contact;
    const bool isNew = AllocNewContact(point, contact, Flags, hashcontactset, Contacts, Stride, contactcount);
    if (isNew && !contact) return; // no room left for a new position

    // A contact that is deeper by more than the tolerance replaces everything but the position,
    // including any merged normal. The fourth component of the normal is the merge weight, which
    // restarts at 1.
    if (isNew || depth - contact->depth > kDepthTolerance) {
        copy3(contact->normal, normal);
        contact->normal[3] = 1;
        contact->depth = depth;
        contact->g1 = g1;
        contact->g2 = g2;
        contact->side1 = TriIndex1;
        contact->side2 = TriIndex2;
        return;
    }
    if (depth - contact->depth < -kDepthTolerance) return; // the existing contact is deeper

    // Equal depths: the normals are averaged, weighted by how many
    // contributions each side already holds.
    dVector3 n;
    copy3(n, normal);
    // The stored contact names the two geoms in the opposite order. The new normal and triangle
    // indices are turned round to match it before they are combined.
    if (contact->g1 == g2) {
        for (int k = 0; k < 3; ++k) n[k] = -n[k];
        const int t = TriIndex1;
        TriIndex1 = TriIndex2;
        TriIndex2 = t;
    }
    dVector3 sum;
    // The stored unit normal is scaled back to the sum it came from. (0,0,1) with weight 1 plus
    // (1,0,0) gives (1,0,1), so the merged normal is about (0.707,0,0.707) with weight 1.414.
    for (int k = 0; k < 3; ++k) sum[k] = contact->normal[k] * contact->normal[3] + n[k];
    // The exact length keeps the merged normal a unit vector, as every
    // contact normal must be; the length is also the weight of later merges.
    const dReal len = std::sqrt(dot3(sum, sum));
    // Equal normals add up to weight 2, 3 and so on. Opposite ones reduce it: weight 2 against one
    // opposite normal leaves 1, while weight 1 leaves a zero sum that has no direction to
    // normalize.
    if (len > dReal(1e-7)) {
        const dReal invLen = dReal(1.0) / len;
        for (int k = 0; k < 3; ++k) contact->normal[k] = sum[k] * invLen;
        contact->normal[3] = len;
        dTriTriMergeCallback* m1 = mergeOf ? mergeOf(contact->g1) : nullptr;
        dTriTriMergeCallback* m2 = mergeOf ? mergeOf(contact->g2) : nullptr;
        // The contact now stands for several triangles. The mesh's callback picks the index to
        // report from the stored and the new one; without a callback the index becomes -1.
        contact->side1 = m1 ? m1(contact->g1, contact->side1, TriIndex1) : -1;
        contact->side2 = m2 ? m2(contact->g2, contact->side2, TriIndex2) : -1;
    } else {
        // Opposite normals of equal weight cancel: no contact is left here.
        FreeExistingContact(contact, Flags, hashcontactset, Contacts, Stride, contactcount);
    }
}

} // namespace ttl
} // namespace zarvo

// ---------------------------------------------------------------------------
// Squared distances. Each minimizes a convex quadratic over a box-like domain:
// when the unconstrained minimum lies outside the domain the minimum is on the
// domain's boundary, whose pieces are lower-dimensional problems of the same
// kind, so trying every boundary piece gives the exact answer.

namespace {

using namespace zarvo;

inline dReal sqDist(const dReal* a, const dReal* b) {
    const dReal x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

inline dReal clamp01(dReal x) { return x < 0 ? dReal(0.0) : (x > 1 ? dReal(1.0) : x); }

// Parameter u in [0, 1] of the point of origin + u*dir closest to p.
dReal closestOnSegment(const dReal* p, const dReal* origin, const dReal* dir) {
    const dReal a = dot3(dir, dir);
    // A segment of zero length is a single point, so parameter 0 is exact and the division below
    // is avoided.
    if (!(a > 0)) return 0;
    dVector3 w;
    sub3(w, p, origin);
    // Projects p on the line and clamps to the ends. For p = (3,1,0), origin 0 and dir (4,0,0)
    // this is 12/16 = 0.75.
    return clamp01(dot3(w, dir) / a);
}

void pointOnTri(dVector3 out, const dReal* o, const dReal* e0, const dReal* e1, dReal s, dReal t) {
    for (int k = 0; k < 3; ++k) out[k] = o[k] + s * e0[k] + t * e1[k];
    out[3] = 0;
}

void pointOnSeg(dVector3 out, const dReal* o, const dReal* d, dReal s) {
    for (int k = 0; k < 3; ++k) out[k] = o[k] + s * d[k];
    out[3] = 0;
}

dReal pointTri(const dReal* p, const dReal* o, const dReal* e0, const dReal* e1, dReal& s, dReal& t) {
    const dReal a = dot3(e0, e0), b = dot3(e0, e1), c = dot3(e1, e1);
    dVector3 w;
    sub3(w, o, p);
    const dReal d = dot3(e0, w), e = dot3(e1, w);
    // This is the squared length of e0 x e1, so it is zero when the edges are collinear; such a
    // triangle is handled by its edges alone.
    const dReal det = a * c - b * b;
    dVector3 q;
    if (det > 0) {
        // Cramer's rule for a*s + b*t = -d and b*s + c*t = -e, where the gradient vanishes. With
        // unit edges along x and y and p = (0.25,0.25,2), s and t are 0.25 and the squared
        // distance is 4.
        const dReal si = (b * e - c * d) / det, ti = (b * d - a * e) / det;
        if (si >= 0 && ti >= 0 && si + ti <= 1) {
            s = si;
            t = ti;
            pointOnTri(q, o, e0, e1, s, t);
            return sqDist(p, q);
        }
    }
    // The three edges: s axis, t axis, and the edge from o + e0 to o + e1.
    dReal best = dInfinity;
    const dReal u0 = closestOnSegment(p, o, e0);
    pointOnSeg(q, o, e0, u0);
    best = sqDist(p, q);
    s = u0;
    t = 0;
    const dReal u1 = closestOnSegment(p, o, e1);
    pointOnSeg(q, o, e1, u1);
    dReal dd = sqDist(p, q);
    if (dd < best) {
        best = dd;
        s = 0;
        t = u1;
    }
    dVector3 c0, h;
    add3(c0, o, e0);
    sub3(h, e1, e0);
    const dReal u2 = closestOnSegment(p, c0, h);
    pointOnSeg(q, c0, h, u2);
    dd = sqDist(p, q);
    if (dd < best) {
        best = dd;
        // The point c0 + u2*h equals o + (1 - u2)*e0 + u2*e1, which gives the triangle parameters
        // directly.
        s = 1 - u2;
        t = u2;
    }
    return best;
}

dReal segSeg(const dReal* p0, const dReal* d0, const dReal* q0, const dReal* d1, dReal& s, dReal& t) {
    dVector3 diff;
    sub3(diff, p0, q0);
    const dReal a = dot3(d0, d0), b = dot3(d0, d1), c = dot3(d1, d1);
    const dReal d = dot3(d0, diff), e = dot3(d1, diff);
    const dReal det = a * c - b * b;
    dVector3 P, Q;
    auto eval = [&](dReal ss, dReal tt) {
        pointOnSeg(P, p0, d0, ss);
        pointOnSeg(Q, q0, d1, tt);
        return sqDist(P, Q);
    };
    // For parallel segments det is zero and the solution is not unique, but some closest pair then
    // includes an end of a segment, so the boundary candidates below suffice.
    if (std::fabs(det) >= dReal(1e-5f)) {
        const dReal si = (b * e - c * d) / det, ti = (a * e - b * d) / det;
        if (si >= 0 && si <= 1 && ti >= 0 && ti <= 1) {
            s = si;
            t = ti;
            return eval(s, t);
        }
    }
    // With one parameter fixed, the best other one is a clamped projection. A segment of zero
    // length gets parameter 0 instead of a division by zero.
    auto bestT = [&](dReal ss) { return c > 0 ? clamp01((b * ss + e) / c) : dReal(0.0); };
    auto bestS = [&](dReal tt) { return a > 0 ? clamp01((b * tt - d) / a) : dReal(0.0); };
    // These are the four sides of the unit square of (s, t). For the segment 0 to (1,0,0) against
    // (3,1,0) to (3,2,0) the free solution is s = 3, t = -1; the best side gives s = 1, t = 0 and
    // a squared distance of 5.
    const dReal cand[4][2] = {{0, bestT(0)}, {1, bestT(1)}, {bestS(0), 0}, {bestS(1), 1}};
    dReal best = dInfinity;
    for (const auto& cd : cand) {
        const dReal v = eval(cd[0], cd[1]);
        if (v < best) {
            best = v;
            s = cd[0];
            t = cd[1];
        }
    }
    return best;
}

} // namespace

dReal SqrDistancePointTri(const dVector3 p, const dVector3 triOrigin, const dVector3 triEdge0,
                          const dVector3 triEdge1, dReal* pfSParam, dReal* pfTParam) {
    // The triangle is given by one corner and two edge vectors, not three corners. The parameters
    // are handed out rounded to single precision and either pointer may be null; the distance
    // itself is not rounded.
    dReal s = 0, t = 0;
    const dReal r = pointTri(p, triOrigin, triEdge0, triEdge1, s, t);
    if (pfSParam) *pfSParam = dReal(float(s));
    if (pfTParam) *pfTParam = dReal(float(t));
    return std::fabs(r);
}

dReal SqrDistanceSegments(const dVector3 seg1Origin, const dVector3 seg1Direction, const dVector3 seg2Origin,
                          const dVector3 seg2Direction, dReal* pfSegP0, dReal* pfSegP1) {
    // The directions run from one end of a segment to the other, so their length matters and the
    // parameters are fractions in 0..1.
    dReal s = 0, t = 0;
    const dReal r = segSeg(seg1Origin, seg1Direction, seg2Origin, seg2Direction, s, t);
    if (pfSegP0) *pfSegP0 = s;
    if (pfSegP1) *pfSegP1 = t;
    return std::fabs(r);
}

dReal SqrDistanceSegTri(const dVector3 segOrigin, const dVector3 segEnd, const dVector3 triOrigin,
                        const dVector3 triEdge0, const dVector3 triEdge1, dReal* pfSegP, dReal* pfTriP0,
                        dReal* pfTriP1) {
    dVector3 d, n;
    // This function takes the segment's end point, unlike SqrDistanceSegments, which takes a
    // direction.
    sub3(d, segEnd, segOrigin);
    cross3(n, triEdge0, triEdge1);
    const dReal nd = dot3(n, d);
    dReal r = 0, s = 0, t = 0;

    // Compares the squared cosine between d and the normal with 1e-6, so the test does not depend
    // on scale. If d or n is zero, both sides are 0 and the test is false; the quotients below
    // then become infinite or NaN and fail the range checks, which leads to the boundary search.
    const bool parallel = nd * nd < dReal(1e-6f) * dot3(d, d) * dot3(n, n);
    if (!parallel) {
        // The line meets the triangle's plane at one point; if that point is
        // on the segment and in the triangle, the distance is zero there.
        dVector3 w, c;
        sub3(w, triOrigin, segOrigin);
        // Solves segOrigin + ri*d = triOrigin + si*triEdge0 + ti*triEdge1 by triple products. For
        // the unit triangle at z = 0 and a segment from (0.25,0.25,1) to (0.25,0.25,-1), nd is -2,
        // ri is 0.5 and si is 0.25.
        const dReal ri = dot3(w, n) / nd;
        cross3(c, w, triEdge1);
        const dReal si = -dot3(d, c) / nd;
        cross3(c, triEdge0, w);
        const dReal ti = -dot3(d, c) / nd;
        if (ri >= 0 && ri <= 1 && si >= 0 && ti >= 0 && si + ti <= 1) {
            if (pfSegP) *pfSegP = ri;
            if (pfTriP0) *pfTriP0 = si;
            if (pfTriP1) *pfTriP1 = ti;
            dVector3 P, Q;
            pointOnSeg(P, segOrigin, d, ri);
            pointOnTri(Q, triOrigin, triEdge0, triEdge1, si, ti);
            // Measured between the two computed points, so rounding can leave a tiny value instead
            // of exact zero.
            return sqDist(P, Q);
        }
    }

    // The boundary: the segment against each edge, each end against the
    // triangle; the earlier candidate wins ties.
    dReal best = dInfinity;
    dReal a, b;
    dReal v = segSeg(segOrigin, d, triOrigin, triEdge0, a, b);
    if (v < best) {
        best = v;
        r = a;
        s = b;
        t = 0;
    }
    v = segSeg(segOrigin, d, triOrigin, triEdge1, a, b);
    if (v < best) {
        best = v;
        r = a;
        s = 0;
        t = b;
    }
    dVector3 c0, h;
    add3(c0, triOrigin, triEdge0);
    sub3(h, triEdge1, triEdge0);
    v = segSeg(segOrigin, d, c0, h, a, b);
    if (v < best) {
        best = v;
        r = a;
        // Along the third edge b runs from the end of triEdge0 to the end of triEdge1, hence the
        // weights 1 - b and b.
        s = 1 - b;
        t = b;
    }
    // The edge tests miss a segment that hovers over the inside of the triangle, where the nearest
    // point belongs to one of its ends. These two tests cover that case with r fixed at 0 or 1.
    v = pointTri(segOrigin, triOrigin, triEdge0, triEdge1, a, b);
    if (v < best) {
        best = v;
        r = 0;
        s = a;
        t = b;
    }
    v = pointTri(segEnd, triOrigin, triEdge0, triEdge1, a, b);
    if (v < best) {
        best = v;
        r = 1;
        s = a;
        t = b;
    }
    if (pfSegP) *pfSegP = r;
    if (pfTriP0) *pfTriP0 = s;
    if (pfTriP1) *pfTriP1 = t;
    return std::fabs(best);
}
