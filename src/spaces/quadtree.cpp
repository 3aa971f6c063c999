// The quadtree space: a fixed tree of rectangular blocks over a region of the
// x-y plane, built once at creation. Every member lives in the deepest block
// whose rectangle holds its box in x and y, and is tested only against the
// members of its own block and of the blocks above and below it: members of
// two sibling subtrees lie in disjoint rectangles (at most touching along
// the dividing line) and are never tested. z plays no part in the placement.
//
// The base list of dxSpace stays empty. For a member, `next` links it into
// its block's list and `tome` points at its block. Members that were added
// or moved wait in DirtyList until the next clean moves them to the block
// that matches their new box.
#include <algorithm>
#include <zarvo/collision.h>
#include <zarvo/space.h>

#include "collision/kernel.h"
#include "core/array.h"
#include "core/check.h"
#include "spaces/base.h"
#include "spaces/broadphase.h"
#include "spaces/pair_test.h"

using namespace zarvo;

namespace {

constexpr int SPLITAXIS = 2;                   // splits per axis
constexpr int SPLITS = SPLITAXIS * SPLITAXIS;  // children of a block
// The deepest tree whose block count, (4^(Depth+1) - 1) / 3, fits an int.
constexpr int kMaxDepth = 15;

// One rectangle of the tree.
struct Block {
    dReal MinX, MaxX;
    dReal MinZ, MaxZ; // the y range, compared with a box's aabb[2] and aabb[3]
    dxGeom* First;    // the geoms kept in this block, linked through their `next`
    int GeomCount;    // geoms in this block and in all blocks below it
    Block* Parent;    // null at the root
    Block* Children;  // the first of SPLITS consecutive children, null in a leaf

    // Sets up this block and, depth first, its subtree; children are taken
    // SPLITS at a time from the cursor `blocks`.
    void Create(const dReal* center, const dReal* extents, Block* parent, int depth, Block*& blocks);

    // g1 against the list that starts at g2 and against the subtree below,
    // skipping subtrees whose rectangle g1's box does not meet.
    void Collide(dxGeom* g1, dxGeom* g2, void* data, dNearCallback* callback);
    // This block's own geoms (first) against g2; blocks below are not visited.
    void CollideLocal(dxGeom* g2, void* data, dNearCallback* callback);

    void AddObject(dxGeom* g);
    void DelObject(dxGeom* g);

    // Borders included; z ignored.
    bool Inside(const dReal* aabb) const {
        return aabb[0] >= MinX && aabb[1] <= MaxX && aabb[2] >= MinZ && aabb[3] <= MaxZ;
    }
    // The block for a box, searched from this one: up until a block holds it
    // (the root when none does), then down.
    Block* GetBlock(const dReal* aabb);
    // Down from this block into the first child that holds the box, as deep as
    // it goes: a box crossing a dividing line stays above the line.
    Block* GetBlockChild(const dReal* aabb);
};

inline Block* blockOf(const dxGeom* g) { return reinterpret_cast<Block*>(g->tome); }
inline void setBlock(dxGeom* g, Block* b) { g->tome = reinterpret_cast<dxGeom**>(b); }

void Block::Create(const dReal* center, const dReal* extents, Block* parent, int depth, Block*& blocks) {
    First = nullptr;
    GeomCount = 0;
    MinX = center[0] - extents[0];
    MaxX = center[0] + extents[0];
    MinZ = center[1] - extents[1];
    MaxZ = center[1] + extents[1];
    Parent = parent;
    if (depth <= 0) {
        Children = nullptr;
        return;
    }
    Children = blocks;
    blocks += SPLITS;
    const dReal childExtents[3] = {extents[0] / SPLITAXIS, extents[1] / SPLITAXIS, extents[2]};
    for (int i = 0; i < SPLITAXIS; ++i) {
        for (int j = 0; j < SPLITAXIS; ++j) {
            const dReal childCenter[3] = {center[0] - extents[0] + childExtents[0] + i * extents[0],
                                          center[1] - extents[1] + childExtents[1] + j * extents[1],
                                          center[2]};
            Children[i * SPLITAXIS + j].Create(childCenter, childExtents, this, depth - 1, blocks);
        }
    }
}

void Block::Collide(dxGeom* g1, dxGeom* g2, void* data, dNearCallback* callback) {
    for (dxGeom* g = g2; g; g = g->next)
        if (geomCollidable(g)) collideAABBs(g1, g, data, callback);
    if (!Children) return;
    const dReal* b = g1->aabb;
    for (int c = 0; c < SPLITS; ++c) {
        Block& child = Children[c];
        if (child.GeomCount == 0) continue;
        // A lone geom right in the child costs one pair test, less than the
        // rectangle test would save.
        const bool lone = child.GeomCount == 1 && child.First;
        if (lone || !(b[0] > child.MaxX || b[1] < child.MinX || b[2] > child.MaxZ || b[3] < child.MinZ))
            child.Collide(g1, child.First, data, callback);
    }
}

void Block::CollideLocal(dxGeom* g2, void* data, dNearCallback* callback) {
    for (dxGeom* g = First; g; g = g->next)
        if (geomCollidable(g)) collideAABBs(g, g2, data, callback);
}

void Block::AddObject(dxGeom* g) {
    g->next = First;
    First = g;
    setBlock(g, this);
    for (Block* b = this; b; b = b->Parent) b->GeomCount++;
}

void Block::DelObject(dxGeom* g) {
    dxGeom** link = &First;
    while (*link && *link != g) link = &(*link)->next;
    ZARVO_IASSERT(*link == g);
    *link = g->next;
    g->tome = nullptr;
    for (Block* b = this; b; b = b->Parent) b->GeomCount--;
}

Block* Block::GetBlock(const dReal* aabb) {
    Block* b = this;
    while (!b->Inside(aabb)) {
        if (!b->Parent) return b; // outside the whole region: the root
        b = b->Parent;
    }
    return b->GetBlockChild(aabb);
}

Block* Block::GetBlockChild(const dReal* aabb) {
    Block* b = this;
    while (b->Children) {
        Block* next = nullptr;
        for (int c = 0; c < SPLITS && !next; ++c)
            if (b->Children[c].Inside(aabb)) next = &b->Children[c];
        if (!next) break;
        b = next;
    }
    return b;
}

// A collide pass works on a compact copy of the populated part of the tree:
// the collidable geoms of each block, in list order, side by side with their
// boxes widened to floats. The tree's lists are scattered over the heap, and
// walking them for every pair test would cost a cache miss per test. The
// copy is visited exactly as the tree would be, so pairs come in the same
// order; subtrees without a collidable geom are left out of it.
struct SnapBox {
    FloatSpan2 xy;
    FloatSpan2 zz; // z twice, to fill the second vector
};

struct SnapNode {
    const Block* block;
    int start, end;       // the block's own collidable geoms in the copy
    int child[SPLITS];    // copy of each child, -1 when it holds nothing collidable
};

struct QuadScratch : public dBase {
    dArray<SnapNode> nodes; // the root's copy first, then depth first
    dArray<SnapBox> boxes;
    dArray<dxGeom*> geoms;
    bool in_use = false;

    // Copies the subtree of b; returns its node, or -1 when it holds no
    // collidable geom.
    int copy(const Block* b);
    // Block::Collide(data, callback) on the copy.
    void collide(int node, void* data, dNearCallback* callback) const;
    // Block::Collide(g1, g2, ...) on the copy: geom number i against the
    // node's own geoms from number `from` on, and against the subtree below.
    void collideOne(int i, int from, int node, void* data, dNearCallback* callback) const;
};

int QuadScratch::copy(const Block* b) {
    if (b->GeomCount == 0) return -1;
    const int node = nodes.size();
    nodes.push(SnapNode{b, boxes.size(), 0, {-1, -1, -1, -1}});
    for (dxGeom* g = b->First; g; g = g->next) {
        if (!geomCollidable(g)) continue;
        SnapBox box;
        box.xy.set(g->aabb[0], g->aabb[1], g->aabb[2], g->aabb[3]);
        box.zz.set(g->aabb[4], g->aabb[5], g->aabb[4], g->aabb[5]);
        boxes.push(box);
        geoms.push(g);
    }
    nodes[node].end = boxes.size();
    bool any = nodes[node].end > nodes[node].start;
    if (b->Children) {
        for (int c = 0; c < SPLITS; ++c) {
            const int n = copy(&b->Children[c]);
            nodes[node].child[c] = n;
            any = any || n >= 0;
        }
    }
    if (!any) {
        nodes.setSize(node);
        return -1;
    }
    return node;
}

void QuadScratch::collide(int node, void* data, dNearCallback* callback) const {
    const SnapNode& n = nodes[node];
    for (int i = n.start; i < n.end; ++i) collideOne(i, i + 1, node, data, callback);
    for (int c = 0; c < SPLITS; ++c)
        if (n.child[c] >= 0 && n.block->Children[c].GeomCount > 1) collide(n.child[c], data, callback);
}

void QuadScratch::collideOne(int i, int from, int node, void* data, dNearCallback* callback) const {
    const SnapNode& n = nodes[node];
    dxGeom* g1 = geoms[i];
    const FloatReach2 reachXY(boxes[i].xy), reachZ(boxes[i].zz);
    for (int j = from; j < n.end; ++j)
        if (reachXY.meets(boxes[j].xy) & reachZ.meets(boxes[j].zz)) collideAABBs(g1, geoms[j], data, callback);
    const dReal* b = g1->aabb;
    for (int c = 0; c < SPLITS; ++c) {
        if (n.child[c] < 0) continue;
        const Block& child = n.block->Children[c];
        const bool lone = child.GeomCount == 1 && child.First;
        if (lone || !(b[0] > child.MaxX || b[1] < child.MinX || b[2] > child.MaxZ || b[3] < child.MinZ))
            collideOne(i, nodes[n.child[c]].start, n.child[c], data, callback);
    }
}

struct dxQuadTreeSpace : public dxSpace {
    Block* Blocks;              // every block; element 0 is the root
    dArray<dxGeom*> DirtyList;  // added or moved since the last clean, in order of arrival

    // Enumeration state of getGeom: members are listed block by block in
    // depth-first order (a block's own list, then its children 0..3).
    Block* CurrentBlock;   // block of CurrentObject
    int* CurrentChild;     // per level: the child taken below the block at that level
    int CurrentLevel;      // level of CurrentBlock
    dxGeom* CurrentObject; // member number CurrentIndex, or null when not known
    int CurrentIndex;

    int NumBlocks;
    int Depth;

    // Reused from pass to pass: the geoms that change blocks in a clean and
    // the blocks they leave, and the copy of the tree a collide pass works on.
    dArray<dxGeom*> moved;
    dArray<Block*> left;
    QuadScratch* scratch_ = nullptr;

    dxQuadTreeSpace(dSpaceID space, const dReal* center, const dReal* extents, int depth);
    ~dxQuadTreeSpace() override;

    // The space's box stays infinite: a quadtree is not bounded by its region.
    void computeAABB() override {}
    dxGeom* getGeom(int i) override;
    void add(dxGeom* g) override;
    void remove(dxGeom* g) override;
    void dirty(dxGeom* g) override;
    void cleanGeoms() override;
    void collide(void* data, dNearCallback* callback) override;
    void collide2(void* data, dxGeom* geom, dNearCallback* callback) override;

  private:
    void forgetEnumeration() {
        current_geom = nullptr;
        CurrentObject = nullptr;
    }
    void seekGeom(int i);
    void nextGeom();
};

dxQuadTreeSpace::dxQuadTreeSpace(dSpaceID space, const dReal* center, const dReal* extents, int depth)
    : dxSpace(space), Blocks(nullptr), CurrentBlock(nullptr), CurrentChild(nullptr), CurrentLevel(0),
      CurrentObject(nullptr), CurrentIndex(-1), NumBlocks(0), Depth(depth) {
    type = dQuadTreeSpaceClass;

    long long blocks = 0;
    for (long long p = 0, n = 1; p <= depth; ++p, n *= SPLITS) blocks += n;
    NumBlocks = int(blocks);
    Blocks = static_cast<Block*>(dAlloc(sizeof(Block) * std::size_t(NumBlocks)));
    CurrentChild = static_cast<int*>(dAlloc(sizeof(int) * std::size_t(depth + 1)));
    ZARVO_IASSERT(Blocks && CurrentChild);
    Block* cursor = Blocks + 1;
    Blocks[0].Create(center, extents, nullptr, depth, cursor);
    ZARVO_IASSERT(cursor == Blocks + NumBlocks);
    for (int l = 0; l <= depth; ++l) CurrentChild[l] = 0;

    for (int k = 0; k < 6; k += 2) {
        aabb[k] = -dInfinity;
        aabb[k + 1] = dInfinity;
    }
}

dxQuadTreeSpace::~dxQuadTreeSpace() {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    // Nothing is cleaned any more, and removal need not search the list.
    DirtyList.setSize(0);
    for (int b = 0; b < NumBlocks && Blocks[0].GeomCount > 0; ++b) {
        while (dxGeom* g = Blocks[b].First) {
            if (cleanup)
                dGeomDestroy(g); // leaves through remove()
            else
                remove(g);
        }
    }
    delete scratch_;
    dFree(Blocks, sizeof(Block) * std::size_t(NumBlocks));
    dFree(CurrentChild, sizeof(int) * std::size_t(Depth + 1));
}

// Member i found by counting through the subtrees, without walking the
// members before it.
void dxQuadTreeSpace::seekGeom(int i) {
    Block* b = Blocks;
    int level = 0;
    int r = i;
    for (;;) {
        int own = b->GeomCount;
        if (b->Children)
            for (int c = 0; c < SPLITS; ++c) own -= b->Children[c].GeomCount;
        if (r < own) break;
        r -= own;
        ZARVO_IASSERT(b->Children);
        int c = 0;
        while (c < SPLITS && r >= b->Children[c].GeomCount) r -= b->Children[c++].GeomCount;
        ZARVO_IASSERT(c < SPLITS);
        CurrentChild[level++] = c;
        b = &b->Children[c];
    }
    dxGeom* g = b->First;
    while (r--) g = g->next;
    CurrentBlock = b;
    CurrentLevel = level;
    CurrentObject = g;
    CurrentIndex = i;
}

// The member after CurrentObject: the rest of its block's list, then the
// next block in depth-first order that holds a member.
void dxQuadTreeSpace::nextGeom() {
    dxGeom* g = CurrentObject->next;
    if (!g) {
        Block* b = CurrentBlock;
        int level = CurrentLevel;
        int c = 0; // first child of b still to visit
        for (;;) {
            if (b->Children) {
                while (c < SPLITS && b->Children[c].GeomCount == 0) ++c;
                if (c < SPLITS) {
                    CurrentChild[level++] = c;
                    b = &b->Children[c];
                    if (b->First) {
                        g = b->First;
                        break;
                    }
                    c = 0;
                    continue;
                }
            }
            ZARVO_IASSERT(b->Parent);
            b = b->Parent;
            c = CurrentChild[--level] + 1;
        }
        CurrentBlock = b;
        CurrentLevel = level;
    }
    CurrentObject = g;
    CurrentIndex++;
}

dxGeom* dxQuadTreeSpace::getGeom(int i) {
    ZARVO_UASSERT(i >= 0 && i < count, "index out of range");
    if (CurrentObject && i == CurrentIndex + 1)
        nextGeom();
    else if (!CurrentObject || i != CurrentIndex)
        seekGeom(i);
    return CurrentObject;
}

void dxQuadTreeSpace::add(dxGeom* g) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->parent_space == nullptr && g->next == nullptr, "geom is already in a space");
    g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    DirtyList.push(g);
    g->parent_space = this;
    // The box it holds now may be stale; the next clean puts that right.
    Blocks[0].GetBlock(g->aabb)->AddObject(g);
    forgetEnumeration();
    count++;
    dGeomMoved(this);
}

void dxQuadTreeSpace::remove(dxGeom* g) {
    ZARVO_UASSERT(lock_count == 0, "invalid operation for locked space");
    ZARVO_ARG(g);
    ZARVO_UASSERT(g->parent_space == this, "object is not in this space");
    blockOf(g)->DelObject(g);
    count--;
    // Every occurrence goes; the rest keep their order.
    int kept = 0;
    for (int i = 0; i < DirtyList.size(); ++i)
        if (DirtyList[i] != g) DirtyList[kept++] = DirtyList[i];
    DirtyList.setSize(kept);
    g->next = nullptr;
    g->tome = nullptr;
    g->parent_space = nullptr;
    forgetEnumeration();
    dGeomMoved(this);
}

void dxQuadTreeSpace::dirty(dxGeom* g) { DirtyList.push(g); }

void dxQuadTreeSpace::cleanGeoms() {
    const int nd = DirtyList.size();
    if (nd == 0) return;
    SpaceLock lock(this);
    // Boxes first: a report from a nested space or a user box leaves the tree
    // as it was.
    for (int i = 0; i < nd; ++i) {
        dxGeom* g = DirtyList[i];
        if (IS_SPACE(g->type)) static_cast<dxSpace*>(g)->cleanGeoms();
        g->recomputeAABB();
    }
    // Then the moves. Taking a geom out of a block's list means walking the
    // list, so each block that loses geoms is walked once for all of them;
    // the lists end up as moving the geoms one by one would leave them.
    moved.setSize(0);
    left.setSize(0);
    for (int i = 0; i < nd; ++i) {
        dxGeom* g = DirtyList[i];
        g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
        Block* from = blockOf(g);
        Block* to = from->GetBlock(g->aabb);
        if (to == from) continue;
        for (Block* b = from; b; b = b->Parent) b->GeomCount--;
        for (Block* b = to; b; b = b->Parent) b->GeomCount++;
        setBlock(g, to);
        moved.push(g);
        left.push(from);
    }
    if (!moved.empty()) {
        std::sort(left.data(), left.data() + left.size());
        Block** end = std::unique(left.data(), left.data() + left.size());
        for (Block** b = left.data(); b != end; ++b) {
            dxGeom** link = &(*b)->First;
            while (*link) {
                if (blockOf(*link) != *b)
                    *link = (*link)->next;
                else
                    link = &(*link)->next;
            }
        }
        for (int i = 0; i < moved.size(); ++i) {
            dxGeom* g = moved[i];
            Block* to = blockOf(g);
            g->next = to->First;
            to->First = g;
        }
    }
    DirtyList.setSize(0);
    forgetEnumeration();
}

void dxQuadTreeSpace::collide(void* data, dNearCallback* callback) {
    ZARVO_ARG(callback);
    SpaceLock lock(this);
    cleanGeoms();
    if (!scratch_) scratch_ = new QuadScratch;
    ScratchUse<QuadScratch> use(scratch_);
    QuadScratch& s = use.get();
    s.nodes.setSize(0);
    s.boxes.setSize(0);
    s.geoms.setSize(0);
    if (s.copy(&Blocks[0]) == 0) s.collide(0, data, callback);
}

void dxQuadTreeSpace::collide2(void* data, dxGeom* geom, dNearCallback* callback) {
    ZARVO_ARG(geom && callback);
    SpaceLock lock(this);
    cleanGeoms();
    geom->recomputeAABB();
    // A disabled or zero-sized geom takes part in no pair, as in every space.
    if (!geomCollidable(geom)) return;

    // The member always comes first in the host's callback.
    DataCallback dc = {data, callback};
    if (geom->parent_space == this) {
        Block* b = blockOf(geom);
        b->Collide(geom, b->First, &dc, &swap_callback);
        for (Block* p = b->Parent; p; p = p->Parent) p->CollideLocal(geom, data, callback);
    } else {
        Blocks[0].Collide(geom, Blocks[0].First, &dc, &swap_callback);
    }
}

} // namespace

dSpaceID dQuadTreeSpaceCreate(dSpaceID space, const dVector3 Center, const dVector3 Extents, int Depth) {
    // A negative depth would leave the tree without a root; past kMaxDepth the
    // block count no longer fits.
    ZARVO_ARG(Center && Extents && Depth >= 0 && Depth <= kMaxDepth);
    checkSpaceToJoin(space);
    return new dxQuadTreeSpace(space, Center, Extents, Depth);
}
