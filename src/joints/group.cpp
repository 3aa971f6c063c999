// Joint groups: batches of joints carved from an arena, destroyed together
// newest first, with the arena kept for the next batch.
#include <zarvo/joint.h>

#include "core/check.h"
#include "joints/group.h"

namespace {

// Makes room for n joint pointers in the group's reusable list.
void reserveScratch(dxJointGroup* group, int n) {
    if (n <= group->scratch_capacity) return;
    int capacity = group->scratch_capacity ? group->scratch_capacity : 16;
    while (capacity < n)
        capacity *= 2;
    // The old contents are scratch: no copy needed.
    if (group->scratch)
        dFree(group->scratch, sizeof(dxJoint*) * std::size_t(group->scratch_capacity));
    group->scratch = static_cast<dxJoint**>(dAlloc(sizeof(dxJoint*) * std::size_t(capacity)));
    group->scratch_capacity = capacity;
}

void emptyGroup(dxJointGroup* group) {
    const int num = group->num;
    if (num > 0) {
        // Collect the joints in allocation order; each record tells the walk
        // its own size.
        reserveScratch(group, num);
        dxJoint** list = group->scratch;
        int count = 0;
        for (void* p = group->stack.rewind(); p && count < num;) {
            dxJoint* j = static_cast<dxJoint*>(p);
            list[count++] = j;
            p = group->stack.next(static_cast<int>(j->size()));
        }
        ZARVO_IASSERT(count == num);

        // Newest first: its nodes are at the heads of the body lists, so
        // each unlink is immediate.
        for (int i = count - 1; i >= 0; --i) {
            dxJoint* j = list[i];
            if (j->world) {
                removeJointReferencesFromAttachedBodies(j);
                removeObjectFromList(j);
                j->world->nj--;
            }
            // Joints of a destroyed world were unlinked then; they only need
            // their destructor.
            j->~dxJoint();
        }
    }
    group->num = 0;
    group->stack.freeAll();
}

} // namespace

dxJointGroup::~dxJointGroup() {
    if (scratch) dFree(scratch, sizeof(dxJoint*) * std::size_t(scratch_capacity));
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
