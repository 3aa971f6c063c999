// Joint groups: batches of joints carved from an arena, destroyed together
// newest first, with the arena kept for the next batch.
#include <cstring>
#include <zarvo/joint.h>

#include "core/check.h"
#include "joints/group.h"

void dxJointGroup::grow() {
    const int capacity = joints_capacity ? 2 * joints_capacity : 64;
    dxJoint** bigger = static_cast<dxJoint**>(dAlloc(sizeof(dxJoint*) * std::size_t(capacity)));
    if (joints) {
        std::memcpy(bigger, joints, sizeof(dxJoint*) * std::size_t(num));
        dFree(joints, sizeof(dxJoint*) * std::size_t(joints_capacity));
    }
    joints = bigger;
    joints_capacity = capacity;
}

namespace {

void emptyGroup(dxJointGroup* group) {
    // Newest first: its nodes are at the heads of the body lists, so each
    // unlink is immediate.
    for (int i = group->num - 1; i >= 0; --i) {
        dxJoint* j = group->joints[i];
        if (j->world) {
            removeJointReferencesFromAttachedBodies(j);
            removeObjectFromList(j);
            j->world->nj--;
        }
        // Joints of a destroyed world were unlinked then; they only need
        // their destructor.
        j->~dxJoint();
    }
    group->num = 0;
    group->stack.freeAll();
}

} // namespace

dxJointGroup::~dxJointGroup() {
    if (joints) dFree(joints, sizeof(dxJoint*) * std::size_t(joints_capacity));
}

dJointGroupID dJointGroupCreate(int max_size) {
    (void)max_size; // groups grow as needed
    return new dxJointGroup;
}

void dJointGroupEmpty(dJointGroupID group) {
    ZARVO_ARG(group);
    emptyGroup(group);
}

void dJointGroupDestroy(dJointGroupID group) {
    ZARVO_ARG(group);
    emptyGroup(group);
    delete group;
}
