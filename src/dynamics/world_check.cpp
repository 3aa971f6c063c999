// The check of a world's linked structures (body and joint lists, counts and
// the adjacency between them) and the stress test that runs it after every
// random change.
#include <zarvo/error.h>
#include <zarvo/joint.h>
#include <zarvo/joint_types.h>
#include <zarvo/misc.h>
#include <zarvo/world.h>

#include "dynamics/world.h"
#include "joints/base.h"

// ---- world check ----

namespace {

int g_world_check_tag_generator = 0;

// A slow cursor advancing one element per two of a fast one meets it only
// when the list loops.
bool listHasLoop(const dObject* first) {
    const dObject* slow = first;
    const dObject* fast = first;
    while (fast && fast->next) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast) return true;
    }
    return false;
}

bool tomesConsistent(const dObject* first) {
    for (const dObject* o = first; o; o = o->next)
        if (o->next && o->next->tome != reinterpret_cast<const dObjectLink*>(&o->next))
            return false;
    return true;
}

int listLength(const dObject* first) {
    int n = 0;
    for (const dObject* o = first; o; o = o->next)
        ++n;
    return n;
}

bool bodyListHasNodeOf(const dxBody* b, const dxJoint* j) {
    for (const dxJointNode* n = b->firstjoint; n; n = n->next)
        if (n->joint == j) return true;
    return false;
}

} // namespace

void dWorldCheck(dxWorld* w) {
    if (listHasLoop(w->firstbody)) dDebug(d_ERR_UNKNOWN, "body list has loops");
    if (listHasLoop(w->firstjoint)) dDebug(d_ERR_UNKNOWN, "joint list has loops");

    if (!tomesConsistent(w->firstbody)) dDebug(d_ERR_UNKNOWN, "bad tome pointer in body list");
    if (!tomesConsistent(w->firstjoint)) dDebug(d_ERR_UNKNOWN, "bad tome pointer in joint list");

    if (listLength(w->firstbody) != w->nb) dDebug(d_ERR_UNKNOWN, "body count incorrect");
    if (listLength(w->firstjoint) != w->nj) dDebug(d_ERR_UNKNOWN, "joint count incorrect");

    const int tag = ++g_world_check_tag_generator;
    for (dObject* o = w->firstbody; o; o = o->next)
        o->tag = tag;
    for (dObject* o = w->firstjoint; o; o = o->next)
        o->tag = tag;

    for (const dObject* o = w->firstbody; o; o = o->next)
        if (o->world != w) dDebug(d_ERR_UNKNOWN, "bad world pointer in body list");
    for (const dObject* o = w->firstjoint; o; o = o->next)
        if (o->world != w) dDebug(d_ERR_UNKNOWN, "bad world pointer in joint list");

    for (const dxJoint* j = w->firstjoint; j; j = static_cast<const dxJoint*>(j->next)) {
        for (int i = 0; i < 2; ++i) {
            const dxBody* b = j->node[i].body;
            if (b && !bodyListHasNodeOf(b, j))
                dDebug(d_ERR_UNKNOWN, "joint not in joint list of attached body");
        }
    }

    for (const dxBody* b = w->firstbody; b; b = static_cast<const dxBody*>(b->next)) {
        for (const dxJointNode* n = b->firstjoint; n; n = n->next) {
            const dxJoint* j = n->joint;
            if (n == &j->node[0]) {
                if (j->node[1].body != b)
                    dDebug(d_ERR_UNKNOWN, "bad body pointer in joint node of body list (1)");
            } else {
                if (j->node[0].body != b)
                    dDebug(d_ERR_UNKNOWN, "bad body pointer in joint node of body list (2)");
            }
            if (j->tag != tag) dDebug(d_ERR_UNKNOWN, "bad joint node pointer in body");
        }
    }

    for (const dxJoint* j = w->firstjoint; j; j = static_cast<const dxJoint*>(j->next)) {
        const dxBody* b0 = j->node[0].body;
        const dxBody* b1 = j->node[1].body;
        if (b0) {
            if (b0 == b1) dDebug(d_ERR_UNKNOWN, "non-distinct body pointers in joint");
            if (b0->tag != tag) dDebug(d_ERR_UNKNOWN, "bad body pointer in joint");
        }
        if (b1 && b1->tag != tag) dDebug(d_ERR_UNKNOWN, "bad body pointer in joint");
    }
}

// ---- stress test ----

void dTestDataStructures(void) {
    constexpr int kMax = 100;
    dBodyID body[kMax];
    dJointID joint[kMax];
    int nb = 0, nj = 0;

    dWorldID w = dWorldCreate();
    dWorldCheck(w);

    // Two distinct random bodies (needs nb >= 2).
    auto pickPair = [&](dBodyID& b1, dBodyID& b2) {
        b1 = body[dRandInt(nb)];
        do {
            b2 = body[dRandInt(nb)];
        } while (b2 == b1);
    };

    for (;;) {
        if (nb < kMax && dRandReal() > 0.5) {
            body[nb++] = dBodyCreate(w);
            dWorldCheck(w);
        }
        if (nb > 2 && dRandReal() > 0.5) {
            dBodyID b1, b2;
            pickPair(b1, b2);
            if (nj < kMax) {
                dJointID j = dJointCreateBall(w, nullptr);
                joint[nj++] = j;
                dJointAttach(j, b1, b2);
            } else {
                dJointAttach(joint[dRandInt(nj)], b1, b2);
            }
            dWorldCheck(w);
        }
        if (nb > 0 && dRandReal() > 0.5) {
            const int k = dRandInt(nb);
            dBodyDestroy(body[k]);
            body[k] = body[--nb];
            dWorldCheck(w);
        }
        if (nj > 0 && dRandReal() > 0.5) {
            const int k = dRandInt(nj);
            dJointDestroy(joint[k]);
            joint[k] = joint[--nj];
            dWorldCheck(w);
        }
    }
}
