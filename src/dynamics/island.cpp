// World stepping: auto-disable, island building and body integration, shared
// by every stepper; plus the world's reusable scratch arena.
#include "dynamics/island.h"

#include <cmath>
#include <limits>
#include <zarvo/rotation.h>
#include <zarvo/zmath.h>

#include "core/check.h"
#include "dynamics/world.h"
#include "joints/base.h"
#include "math/vecmath.h"

using namespace zarvo;

// ---------------------------------------------------------------------------
// Scratch arena

namespace {

// Smallest block worth taking from the allocator: a few small islands fit in
// it without chaining.
constexpr std::size_t kMinBlockSize = 64 * 1024;

std::size_t roundUp(std::size_t bytes) {
    const std::size_t a = dxWorldStepScratch::kAlign;
    return (bytes + (a - 1)) & ~(a - 1);
}

void releaseStepScratch(dxWorldStepScratch* s) { delete s; }

} // namespace

dxWorldStepScratch::~dxWorldStepScratch() { freeBlocks(first); }

dxWorldStepScratch::Block* dxWorldStepScratch::newBlock(std::size_t size) {
    // The header is a multiple of 16 and dAlloc returns at least 16-byte
    // aligned memory, so every carve lands on a 16-byte boundary.
    void* mem = dAlloc(sizeof(Block) + size);
    Block* b = static_cast<Block*>(mem);
    b->next = nullptr;
    b->size = size;
    b->used = 0;
    b->pad_ = 0;
    return b;
}

void dxWorldStepScratch::freeBlocks(Block* b) {
    while (b) {
        Block* next = b->next;
        dFree(b, sizeof(Block) + b->size);
        b = next;
    }
}

std::size_t dxWorldStepScratch::capacity() const {
    std::size_t total = 0;
    for (const Block* b = first; b; b = b->next) total += b->size;
    return total;
}

void dxWorldStepScratch::reset() {
    if (first && first->next) {
        // Last time the demand outgrew one block: make one that holds it all,
        // so the same carves are contiguous from now on.
        const std::size_t total = capacity();
        freeBlocks(first);
        first = newBlock(total);
    }
    current = first;
    if (current) current->used = 0;
}

void dxWorldStepScratch::release(const Mark& m) {
    if (m.block) {
        current = m.block;
        current->used = m.used;
    } else {
        current = first;
        if (current) current->used = 0;
    }
}

void* dxWorldStepScratch::carve(std::size_t bytes) {
    bytes = roundUp(bytes);
    if (current && current->size - current->used >= bytes) {
        char* p = current->data() + current->used;
        current->used += bytes;
        return p;
    }
    // Blocks after the current one hold nothing carved in this step.
    Block* next = current ? current->next : first;
    if (next && next->size >= bytes) {
        next->used = bytes;
        current = next;
        return next->data();
    }
    // None fits: replace the unused tail of the chain by one larger block.
    std::size_t size = capacity();
    if (size < bytes) size = bytes;
    if (size < kMinBlockSize) size = kMinBlockSize;
    freeBlocks(next);
    Block* b = newBlock(size);
    if (current)
        current->next = b;
    else
        first = b;
    b->used = bytes;
    current = b;
    return b->data();
}

dxWorldStepScratch* dxWorldGetStepScratch(dxWorld* world) {
    if (!world->step_scratch) {
        world->step_scratch = new dxWorldStepScratch;
        world->step_scratch_release = releaseStepScratch;
    }
    return world->step_scratch;
}

// ---------------------------------------------------------------------------
// Auto-disable

void dInternalHandleAutoDisabling(dxWorld* world, dReal stepsize) {
    for (dxBody* bb = world->firstbody; bb; bb = static_cast<dxBody*>(bb->next)) {
        // A body touching nothing, not even through a contact, never sleeps:
        // nothing would wake it when something hits it.
        if (!bb->firstjoint) continue;
        if ((bb->flags & (dxBodyAutoDisable | dxBodyDisabled)) != dxBodyAutoDisable) continue;
        const unsigned int samples = bb->adis.average_samples;
        if (samples == 0) continue;

        ZARVO_UASSERT(bb->average_counter < samples, "buffer overflow");
        copy3(bb->average_lvel_buffer[bb->average_counter], bb->lvel);
        copy3(bb->average_avel_buffer[bb->average_counter], bb->avel);
        bb->average_counter++;
        if (bb->average_counter >= samples) {
            bb->average_counter = 0;
            bb->average_ready = 1;
        }

        bool idle = false;
        if (bb->average_ready) {
            dVector3 lav, aav;
            copy3(lav, bb->average_lvel_buffer[0]);
            copy3(aav, bb->average_avel_buffer[0]);
            for (unsigned int i = 1; i < samples; ++i) {
                add3(lav, lav, bb->average_lvel_buffer[i]);
                add3(aav, aav, bb->average_avel_buffer[i]);
            }
            if (samples > 1) {
                const dReal inv = dReal(1) / dReal(samples);
                scale3(lav, inv);
                scale3(aav, inv);
            }
            idle = lengthSquared3(lav) <= bb->adis.linear_average_threshold &&
                   lengthSquared3(aav) <= bb->adis.angular_average_threshold;
        }

        if (idle) {
            bb->adis_stepsleft--;
            bb->adis_timeleft -= stepsize;
        } else {
            bb->adis_stepsleft = bb->adis.idle_steps;
            bb->adis_timeleft = bb->adis.idle_time;
        }

        if (bb->adis_stepsleft <= 0 && bb->adis_timeleft <= 0) {
            bb->flags |= dxBodyDisabled;
            zero3(bb->lvel);
            zero3(bb->avel);
        }
    }
}

// ---------------------------------------------------------------------------
// Islands

void dxProcessIslands(dxWorld* world, dReal stepsize, dstepper_fn_t* stepper) {
    if (world->nb < 1) return;

    dInternalHandleAutoDisabling(world, stepsize);

    dxWorldStepScratch* scratch = dxWorldGetStepScratch(world);
    scratch->reset();

    // Lists of one island at a time, reused for every island; the visit
    // stack holds bodies found but not yet walked. No island can hold more
    // than the world's bodies or joints.
    const int nbtotal = world->nb;
    const int njtotal = world->nj;
    dxBody** const body = scratch->alloc<dxBody*>(std::size_t(nbtotal));
    dxJoint** const joint = scratch->alloc<dxJoint*>(std::size_t(njtotal));
    dxBody** const stack = scratch->alloc<dxBody*>(std::size_t(nbtotal));
    const dxWorldStepScratch::Mark islandMark = scratch->mark();

    for (dxBody* b = world->firstbody; b; b = static_cast<dxBody*>(b->next)) b->tag = 0;
    for (dxJoint* j = world->firstjoint; j; j = static_cast<dxJoint*>(j->next)) j->tag = 0;

    for (dxBody* bb = world->firstbody; bb; bb = static_cast<dxBody*>(bb->next)) {
        if (bb->tag || (bb->flags & dxBodyDisabled)) continue;

        int bcount = 0, jcount = 0, stacksize = 0;
        bb->tag = 1;
        body[bcount++] = bb;
        dxBody* b = bb;
        for (;;) {
            for (dxJointNode* n = b->firstjoint; n; n = n->next) {
                dxJoint* j = n->joint;
                if (j->tag || !j->isEnabled()) continue;
                j->tag = 1;
                joint[jcount++] = j;
                dxBody* other = n->body;
                // Disabled bodies are pulled in too: a moving body wakes
                // whatever it is jointed to.
                if (other && !other->tag) {
                    other->tag = 1;
                    stack[stacksize++] = other;
                    // Its joints are walked when it leaves the stack: fetch
                    // the first of them meanwhile.
                    __builtin_prefetch(other->firstjoint);
                }
            }
            ZARVO_IASSERT(stacksize <= world->nb);
            ZARVO_IASSERT(stacksize <= world->nj);
            if (stacksize == 0) break;
            b = stack[--stacksize];
            body[bcount++] = b;
        }

        stepper(world, body, bcount, joint, jcount, stepsize);
        scratch->release(islandMark);

        // The stepper may have used the tags as scratch.
        for (int i = 0; i < bcount; ++i) {
            body[i]->tag = 1;
            body[i]->flags &= ~static_cast<unsigned int>(dxBodyDisabled);
        }
        for (int i = 0; i < jcount; ++i) joint[i]->tag = 1;
    }

    for (dxBody* b = world->firstbody; b; b = static_cast<dxBody*>(b->next)) {
        if (b->flags & dxBodyDisabled) {
            if (b->tag) dDebug(d_ERR_UNKNOWN, "disabled body tagged");
        } else {
            if (!b->tag) dDebug(d_ERR_UNKNOWN, "enabled body not tagged");
        }
    }
    for (dxJoint* j = world->firstjoint; j; j = static_cast<dxJoint*>(j->next)) {
        const dxBody* b0 = j->node[0].body;
        const dxBody* b1 = j->node[1].body;
        const bool enabledBody = (b0 && !(b0->flags & dxBodyDisabled)) ||
                                 (b1 && !(b1->flags & dxBodyDisabled));
        if (enabledBody && j->isEnabled()) {
            if (!j->tag) dDebug(d_ERR_UNKNOWN, "attached enabled joint not tagged");
        } else {
            if (j->tag) dDebug(d_ERR_UNKNOWN, "unattached or disabled joint tagged");
        }
    }
}

// ---------------------------------------------------------------------------
// Body integration

namespace {

// sin(x) / x, with the series form near 0 where the quotient loses accuracy.
dReal sinc(dReal x) {
    if (std::fabs(x) < dReal(1.0e-4)) return dReal(1) - x * x / dReal(6);
    return std::sin(x) / x;
}

// q = (cos theta, w * s) * q with s = sinc(theta) * h / 2: the exact rotation
// of q by the angle |w| h about w when theta = |w| h / 2.
void finiteRotate(dQuaternion q, const dVector3 w, dReal theta, dReal h) {
    const dReal s = sinc(theta) * h * dReal(0.5);
    dQuaternion rot;
    rot[0] = std::cos(theta);
    rot[1] = w[0] * s;
    rot[2] = w[1] * s;
    rot[3] = w[2] * s;
    dQuaternion out;
    dQMultiply0(out, rot, q);
    copy4(q, out);
}

} // namespace

void dxStepBody(dxBody* b, dReal h) {
    if (b->flags & dxBodyMaxAngularSpeed) {
        const dReal max_speed = b->max_angular_speed;
        const dReal aspeed = lengthSquared3(b->avel);
        if (aspeed > max_speed * max_speed) scale3(b->avel, max_speed / std::sqrt(aspeed));
    }

    for (int k = 0; k < 3; ++k) b->posr.pos[k] += h * b->lvel[k];

    if (b->flags & dxBodyFlagFiniteRotation) {
        if (b->flags & dxBodyFlagFiniteRotationAxis) {
            // Exact rotation about the preferred axis (a wheel's axle, say),
            // first-order rotation for the rest of the angular velocity.
            const dReal along = dot3(b->finite_rot_axis, b->avel);
            dVector3 frv, irv;
            scaled3(frv, b->finite_rot_axis, along);
            sub3(irv, b->avel, frv);
            frv[3] = irv[3] = 0;
            finiteRotate(b->q, frv, along * h * dReal(0.5), h);
            // The remainder advances over the whole step, as it would
            // without the axis: a half step would turn the body at half its
            // angular velocity about every direction but the axis.
            dReal dq[4];
            dDQfromW(dq, irv, b->q);
            for (int k = 0; k < 4; ++k) b->q[k] += h * dq[k];
        } else {
            finiteRotate(b->q, b->avel, length3(b->avel) * h * dReal(0.5), h);
        }
    } else {
        dReal dq[4];
        dDQfromW(dq, b->avel, b->q);
        for (int k = 0; k < 4; ++k) b->q[k] += h * dq[k];
    }

    // A body whose angular velocity is not finite (a NaN torque, or a
    // solver driven into overflow) has no orientation left to normalize:
    // it keeps the NaN, as its other state does, instead of ending the
    // process. Only a finite quaternion of zero length breaks an invariant.
    const bool finite = std::isfinite(b->q[0]) && std::isfinite(b->q[1]) && std::isfinite(b->q[2]) &&
                        std::isfinite(b->q[3]);
    if (finite) {
        const bool bNormalizationResult = dSafeNormalize4(b->q) != 0;
        ZARVO_IASSERT(bNormalizationResult);
    } else {
        for (int k = 0; k < 4; ++k) b->q[k] = std::numeric_limits<dReal>::quiet_NaN();
    }
    dRfromQ(b->posr.R, b->q);

    dxBodyMarkGeomsMoved(b);

    if (b->moved_callback) b->moved_callback(b);

    // Damping shapes the velocities the next step starts from. The flags are
    // read again: the callback may have changed them.
    if (b->flags & dxBodyLinearDamping) {
        if (lengthSquared3(b->lvel) > b->dampingp.linear_threshold)
            scale3(b->lvel, dReal(1) - b->dampingp.linear_scale);
    }
    if (b->flags & dxBodyAngularDamping) {
        if (lengthSquared3(b->avel) > b->dampingp.angular_threshold)
            scale3(b->avel, dReal(1) - b->dampingp.angular_scale);
    }
}
