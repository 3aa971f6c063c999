// Contacts a triangle-mesh collider gathers triangle by triangle before it
// hands them back: written straight into the caller's array (which is sized
// for every contact the call may make), thinned, then compacted in order.
#ifndef ZARVO_TRIMESH_LOCAL_CONTACTS_H
#define ZARVO_TRIMESH_LOCAL_CONTACTS_H

#include <cmath>
#include <cstring>

#include "collision/util.h"
#include "math/vecmath.h"

namespace zarvo {

constexpr dReal fSameContactPositionEpsilon = dReal(0.0001);
constexpr dReal fSameContactNormalEpsilon = dReal(0.0001);

// Plain comparisons: the library's fmin/fmax also sort out NaNs, which the
// projections never are, and do not inline.
inline dReal min3(dReal a, dReal b, dReal c) {
    const dReal m = a < b ? a : b;
    return m < c ? m : c;
}
inline dReal max3(dReal a, dReal b, dReal c) {
    const dReal m = a > b ? a : b;
    return m > c ? m : c;
}

// While contacts are collected, side1 holds the triangle and side2 whether
// the contact is kept (1) or was thinned out (0).
struct LocalContacts {
    dContactGeom* base;
    int stride;
    unsigned count;
    unsigned max;

    dContactGeom* at(unsigned i) const { return contactAt(base, int(i), stride); }
    bool full() const { return count >= max; }

    void add(const dVector3 pos, const dVector3 normal, dReal depth, int tri) {
        dContactGeom* c = at(count++);
        copy3(c->pos, pos);
        c->pos[3] = 0;
        copy3(c->normal, normal);
        c->normal[3] = 0;
        c->depth = depth;
        c->side1 = tri;
        c->side2 = 1;
    }

    // Of two contacts at nearly the same place with nearly the same normal,
    // only the deeper is worth a constraint.
    void thin() {
        for (unsigned i = 0; i < count; ++i) {
            dContactGeom* a = at(i);
            for (unsigned j = i + 1; j < count; ++j) {
                dContactGeom* b = at(j);
                bool same = true;
                for (int k = 0; k < 3 && same; ++k)
                    same = std::fabs(a->pos[k] - b->pos[k]) < fSameContactPositionEpsilon &&
                           std::fabs(a->normal[k] - b->normal[k]) < fSameContactNormalEpsilon;
                if (!same) continue;
                if (b->depth > a->depth)
                    a->side2 = 0;
                else
                    b->side2 = 0;
            }
        }
    }

    // Moves the kept contacts to the front, in order, and lets `finish`
    // complete each (geoms, sides, the normal's sense); returns their number.
    template <class Finish> int emit(Finish finish) {
        unsigned out = 0;
        for (unsigned i = 0; i < count; ++i) {
            dContactGeom* src = at(i);
            if (src->side2 != 1) continue;
            dContactGeom* dst = at(out);
            if (dst != src) std::memcpy(dst, src, sizeof(dContactGeom));
            finish(dst);
            ++out;
        }
        return int(out);
    }
};

} // namespace zarvo

#endif
