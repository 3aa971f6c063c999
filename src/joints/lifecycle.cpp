// The world-side life of joints: attachment to bodies through the adjacency
// lists, enabling, destruction, the generic accessors and connectivity
// queries.
#include <zarvo/joint.h>
#include <zarvo/world.h>

#include "core/check.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "joints/group.h"

namespace {

// Unlinks the first node of joint j from body b's list.
void unlinkFromBody(dxBody* b, const dxJoint* j) {
    for (dxJointNode** link = &b->firstjoint; *link; link = &(*link)->next) {
        if ((*link)->joint == j) {
            *link = (*link)->next;
            return;
        }
    }
}

// Pushes node n at the head of body b's list.
void linkToBody(dxBody* b, dxJointNode* n) {
    n->next = b->firstjoint;
    b->firstjoint = n;
}

// The body whose list is scanned, and the other end sought, for a query
// between in_b1 and in_b2 of which at most one is null.
void orderQueryBodies(dBodyID in_b1, dBodyID in_b2, dxBody*& b1, dxBody*& b2) {
    if (in_b1) {
        b1 = in_b1;
        b2 = in_b2;
    } else {
        b1 = in_b2;
        b2 = in_b1;
    }
}

} // namespace

void removeJointReferencesFromAttachedBodies(dxJoint* j) {
    for (int i = 0; i < 2; ++i) {
        dxBody* b = j->node[i].body;
        if (b) unlinkFromBody(b, j);
    }
    j->node[0].body = nullptr;
    j->node[0].next = nullptr;
    j->node[1].body = nullptr;
    j->node[1].next = nullptr;
}

void dJointDestroy(dJointID j) {
    ZARVO_ARG(j);
    const std::size_t size = j->size();
    // Grouped joints die with their group only.
    if (j->flags & dJOINT_INGROUP) return;

    removeJointReferencesFromAttachedBodies(j);
    if (j->world) {
        removeObjectFromList(j);
        j->world->nj--;
    }
    j->~dxJoint();
    dFree(j, size);
}

void dJointAttach(dJointID j, dBodyID body1, dBodyID body2) {
    ZARVO_UASSERT(j, "bad joint argument");
    ZARVO_UASSERT(body1 == nullptr || body1 != body2, "can't have body1==body2");
    dxWorld* world = j->world;
    ZARVO_UASSERT((!body1 || body1->world == world) && (!body2 || body2->world == world),
                  "joint and bodies must be in same world");
    ZARVO_UASSERT(!((j->flags & dJOINT_TWOBODIES) && ((body1 != nullptr) != (body2 != nullptr))),
                  "joint can not be attached to just one body");

    if (j->node[0].body || j->node[1].body) removeJointReferencesFromAttachedBodies(j);

    // A joint to the static environment always has its body first; the flag
    // remembers that the caller named it second.
    if (body1 == nullptr) {
        j->flags |= dJOINT_REVERSE;
        body1 = body2;
        body2 = nullptr;
    } else {
        j->flags &= ~dJOINT_REVERSE;
    }

    j->node[0].body = body1;
    j->node[1].body = body2;

    if (body1)
        linkToBody(body1, &j->node[1]);
    else
        j->node[1].next = nullptr;
    if (body2)
        linkToBody(body2, &j->node[0]);
    else
        j->node[0].next = nullptr;

    if (body1 || body2) j->setRelativeValues();
}

void dJointEnable(dJointID j) {
    ZARVO_ARG(j);
    j->flags &= ~dJOINT_DISABLED;
}

void dJointDisable(dJointID j) {
    ZARVO_ARG(j);
    j->flags |= dJOINT_DISABLED;
}

int dJointIsEnabled(dJointID j) {
    ZARVO_ARG(j);
    return (j->flags & dJOINT_DISABLED) == 0;
}

dJointType dJointGetType(dJointID j) {
    ZARVO_ARG(j);
    return j->type();
}

dBodyID dJointGetBody(dJointID j, int index) {
    ZARVO_ARG(j);
    if (index == 0 || index == 1) {
        if (j->flags & dJOINT_REVERSE) return j->node[1 - index].body;
        return j->node[index].body;
    }
    return nullptr;
}

int dJointGetNumBodies(dJointID j) {
    ZARVO_UASSERT(j, "bad joint argument");
    if (!j->node[0].body) return 0;
    return j->node[1].body ? 2 : 1;
}

void dJointSetData(dJointID j, void* data) {
    ZARVO_ARG(j);
    j->userdata = data;
}

void* dJointGetData(dJointID j) {
    ZARVO_ARG(j);
    return j->userdata;
}

void dJointSetFeedback(dJointID j, dJointFeedback* f) {
    ZARVO_ARG(j);
    j->feedback = f;
}

dJointFeedback* dJointGetFeedback(dJointID j) {
    ZARVO_ARG(j);
    return j->feedback;
}

// ---- connectivity ----

int dAreConnected(dBodyID b1, dBodyID b2) {
    ZARVO_ARG(b1 && b2);
    for (const dxJointNode* n = b1->firstjoint; n; n = n->next)
        if (n->body == b2) return 1;
    return 0;
}

int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_type) {
    ZARVO_ARG(b1 && b2);
    for (const dxJointNode* n = b1->firstjoint; n; n = n->next)
        if (n->body == b2 && n->joint->type() != joint_type) return 1;
    return 0;
}

dJointID dConnectingJoint(dBodyID in_b1, dBodyID in_b2) {
    ZARVO_ARG(in_b1 || in_b2);
    dxBody *b1, *b2;
    orderQueryBodies(in_b1, in_b2, b1, b2);
    for (dxJointNode* n = b1->firstjoint; n; n = n->next)
        if (n->body == b2) return n->joint;
    return nullptr;
}

int dConnectingJointList(dBodyID in_b1, dBodyID in_b2, dJointID* out_list) {
    ZARVO_ARG((in_b1 || in_b2) && out_list);
    dxBody *b1, *b2;
    orderQueryBodies(in_b1, in_b2, b1, b2);
    int count = 0;
    for (dxJointNode* n = b1->firstjoint; n; n = n->next)
        if (n->body == b2) out_list[count++] = n->joint;
    return count;
}
