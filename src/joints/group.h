// Joint groups and the one creation step every joint type goes through.
#ifndef ZARVO_JOINTS_GROUP_H
#define ZARVO_JOINTS_GROUP_H

#include <new>

#include "core/obstack.h"
#include "joints/base.h"

// A batch of joints (typically one frame's contacts) carved one after
// another from an arena and destroyed together.
struct dxJointGroup : public dBase {
    int num;        // joints allocated since the group was last emptied
    dObStack stack; // the joint records, in allocation order

    // The group's joints in allocation order, so that emptying destroys them
    // newest first without walking the arena or stack memory that grows with
    // the group. Its room is kept between empties.
    dxJoint** joints;
    int joints_capacity;

    dxJointGroup() : num(0), joints(nullptr), joints_capacity(0) {}
    ~dxJointGroup();
    dxJointGroup(const dxJointGroup&) = delete;
    dxJointGroup& operator=(const dxJointGroup&) = delete;

    // Counts a joint just constructed in the arena.
    void add(dxJoint* j) {
        if (num == joints_capacity) grow();
        joints[num++] = j;
    }

  private:
    void grow();
};

// Creates a joint of type T in world w, in group when it is given, otherwise
// on its own through dAlloc. T's constructor takes the world. The public
// creation function checks w before calling this, e.g.
//     dJointID dJointCreateHinge(dWorldID w, dJointGroupID group) {
//         ZARVO_ARG(w);
//         return createJoint<dxJointHinge>(w, group);
//     }
template <class T> T* createJoint(dxWorld* w, dxJointGroup* group) {
    static_assert(sizeof(T) <= dObStack::kMaxAlloc, "joint record too large for a group arena");
    T* j;
    if (group) {
        void* memory = group->stack.alloc(static_cast<int>(sizeof(T)));
        j = new (memory) T(w);
        j->flags |= dJOINT_INGROUP;
        group->add(j);
    } else {
        j = new T(w);
    }
    return j;
}

// Detaches j from its bodies: unlinks its nodes from both bodies' lists and
// clears both nodes' body and next.
void removeJointReferencesFromAttachedBodies(dxJoint* j);

#endif
