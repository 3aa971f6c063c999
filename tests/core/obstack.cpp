// The arena stack and the growable arrays, watched through allocation hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/array.h"
#include "core/obstack.h"
#include "fixtures/reports.h"

namespace {

// An allocator behind the hooks that records every call, checks that each
// block is given back with the size it was obtained with, fills fresh and
// released memory with garbage, and can hand out blocks that are only 8-byte
// aligned (as an allocator must at least give for the arena header).
struct Tracker {
    // The map key is the shifted address given to the caller. The address malloc returned is kept
    // here because only that one may be passed to free.
    struct Block {
        char* raw;
        size_t size;
    };
    std::map<void*, Block> live;
    int allocs = 0, reallocs = 0, frees = 0;
    // Filled by hookAlloc only; sizes requested through a reallocation are not listed.
    std::vector<size_t> allocSizes;
    size_t misalign = 0;
    // Mismatches are counted rather than reported on the spot, and TearDown checks the total.
    int badSizes = 0;

    // The hooks are plain functions without a context argument, so they find their tracker here.
    // Returning a reference lets the fixture assign it.
    static Tracker*& current() {
        static Tracker* t = nullptr;
        return t;
    }

    // Rounding up to 16 moves the address by at most 15 bytes and the tests shift it by at most 8
    // more, 23 in all, so the 32 spare bytes cover both.
    void* take(size_t size) {
        char* raw = static_cast<char*>(std::malloc(size + 32));
        char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
        p += misalign;
        std::memset(p, 0xA5, size);
        live[p] = {raw, size};
        return p;
    }
    // An unknown pointer or a wrong size changes nothing but the counter. A block given back with
    // the wrong size also stays in the live map, so the leak check fails too.
    void give(void* p, size_t size) {
        auto it = live.find(p);
        if (it == live.end() || it->second.size != size) {
            ++badSizes;
            return;
        }
        std::memset(p, 0x5A, size);
        std::free(it->second.raw);
        live.erase(it);
    }

    static void* hookAlloc(size_t size) {
        Tracker* t = current();
        ++t->allocs;
        t->allocSizes.push_back(size);
        return t->take(size);
    }
    // The block always moves: the new one is taken before the old one is given back. Pointers kept
    // into the old storage are therefore stale after every reallocation, which the self-push test
    // depends on.
    static void* hookRealloc(void* p, size_t oldsize, size_t newsize) {
        Tracker* t = current();
        ++t->reallocs;
        void* q = t->take(newsize);
        // Only the smaller of the two sizes is valid in both blocks.
        std::memcpy(q, p, oldsize < newsize ? oldsize : newsize);
        t->give(p, oldsize);
        return q;
    }
    static void hookFree(void* p, size_t size) {
        Tracker* t = current();
        ++t->frees;
        t->give(p, size);
    }
};

// Each test gets its own tracker, so counts start at zero. Arrays and stacks local to a test body
// are destroyed before TearDown runs its leak check.
class Tracked : public ::testing::Test {
  protected:
    Tracker t;
    void SetUp() override {
        // Set before the hooks are installed, since they dereference it on every call.
        Tracker::current() = &t;
        oldA_ = dGetAllocHandler();
        oldR_ = dGetReallocHandler();
        oldF_ = dGetFreeHandler();
        dSetAllocHandler(Tracker::hookAlloc);
        dSetReallocHandler(Tracker::hookRealloc);
        dSetFreeHandler(Tracker::hookFree);
    }
    void TearDown() override {
        dSetAllocHandler(oldA_);
        dSetReallocHandler(oldR_);
        dSetFreeHandler(oldF_);
        Tracker::current() = nullptr;
        EXPECT_EQ(t.badSizes, 0) << "a block was released with the wrong size";
        EXPECT_TRUE(t.live.empty()) << "blocks leaked";
    }

  private:
    dAllocFunction* oldA_ = nullptr;
    dReallocFunction* oldR_ = nullptr;
    dFreeFunction* oldF_ = nullptr;
};

bool aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// ---------------------------------------------------------------- dObStack

using ObStack = Tracked;

TEST_F(ObStack, LargestObjectFitsWhateverTheBlockAlignment) {
    // 16384 minus a 16-byte header minus 15 bytes of worst-case padding.
    EXPECT_EQ(dObStack::kMaxAlloc, 16353u);
    // With offset 0 the object starts at byte 16 and ends at 16369. With offset 8 it needs 8 bytes
    // of padding, starts at 24 and ends at 16377, still inside 16384.
    for (size_t mis : {0, 8}) {
        SCOPED_TRACE(mis);
        t.misalign = mis;
        dObStack s;
        char* p = static_cast<char*>(s.alloc(int(dObStack::kMaxAlloc)));
        ASSERT_EQ(t.allocSizes.back(), 16384u);
        ASSERT_EQ(t.live.size(), 1u);
        // The previous pass destroyed its stack, so the only live entry is this stack's arena.
        char* block = static_cast<char*>(t.live.begin()->first);
        EXPECT_TRUE(aligned16(p));
        EXPECT_GE(p, block + sizeof(dObStack::Arena));
        EXPECT_LE(p + dObStack::kMaxAlloc, block + 16384);
        std::memset(p, 1, dObStack::kMaxAlloc); // the whole object is writable
    }
}

// Negative sizes get the same report as sizes that are too large. The zero allocation count shows
// that the request is refused before any arena is obtained.
TEST_F(ObStack, OversizedRequestsAreFatal) {
    dObStack s;
    for (int n : {int(dObStack::kMaxAlloc) + 1, 1 << 20, -1, -16}) {
        SCOPED_TRACE(n);
        EXPECT_FATAL(s.alloc(n), d_ERR_UNKNOWN, "num_bytes too large");
    }
    EXPECT_EQ(t.allocs, 0);
}

TEST_F(ObStack, EmptyStackWalksNothing) {
    dObStack s;
    EXPECT_EQ(s.rewind(), nullptr);
    EXPECT_EQ(s.next(16), nullptr);
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(t.allocs, 0);
}

// The walk needs the sizes again: next() takes the size of the object it is leaving and returns
// the one after it, or null past the last. Sizes must be replayed in allocation order.
TEST_F(ObStack, WalkReproducesAllocationOrderAcrossArenas) {
    struct Case {
        const char* name;
        size_t misalign;
        std::vector<int> sizes;
    };
    std::vector<int> mixed;
    for (int i = 0; i < 300; ++i)
        mixed.push_back(1 + (i * 7919) % 3001);
    const Case cases[] = {
        {"100 x 200 bytes", 0, std::vector<int>(100, 200)},
        {"100 x 200 bytes, block off by 8", 8, std::vector<int>(100, 200)},
        {"mixed sizes, block off by 8", 8, mixed},
        {"largest objects", 0, std::vector<int>(5, int(dObStack::kMaxAlloc))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.misalign = c.misalign;
        // The tracker's count runs on through all cases, so each case compares against its own
        // starting value.
        const int before = t.allocs;
        dObStack s;
        std::vector<char*> got;
        size_t total = 0;
        for (int n : c.sizes) {
            char* p = static_cast<char*>(s.alloc(n));
            EXPECT_TRUE(aligned16(p));
            // The tag is the index modulo 128, so it fits a char of either signedness; object 130
            // is tagged 2.
            std::memset(p, int(got.size() & 0x7f), size_t(n)); // objects must not overlap
            got.push_back(p);
            total += size_t(n);
        }
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i][0] == char(i & 0x7f) && got[i][c.sizes[i] - 1] == char(i & 0x7f))
                << "object " << i << " was overwritten";
        // Rounding down gives a lower bound: 100 x 200 is 20000 bytes, 20000 / 16384 is 1, so at
        // least two arenas are required. Five largest objects give 4, so at least five.
        EXPECT_GT(t.allocs - before, int(total / 16384)); // more than one arena was needed

        char* p = static_cast<char*>(s.rewind());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(p, got[i]) << "object " << i;
            p = static_cast<char*>(s.next(c.sizes[i]));
        }
        EXPECT_EQ(p, nullptr);
    }
}

TEST_F(ObStack, FreeAllKeepsArenasAndWalksOnlyNewObjects) {
    dObStack s;
    std::vector<void*> first;
    for (int i = 0; i < 200; ++i)
        first.push_back(s.alloc(200)); // three arenas
    const int arenas = t.allocs;
    // With 16-byte alignment each 200-byte object takes 208 bytes, so 78 fit in an arena and 200
    // objects fill two and part of a third.
    ASSERT_EQ(arenas, 3);

    // A refill of the same shape reuses the same storage without allocating.
    s.freeAll();
    // After emptying, rewind() still gives the address where the first object will go, not null.
    // Only next() shows that nothing follows.
    EXPECT_EQ(s.rewind(), first[0]);
    EXPECT_EQ(s.next(200), nullptr); // nothing allocated yet
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(s.alloc(200), first[i]);
    EXPECT_EQ(t.allocs, arenas);

    // A smaller refill walks only its own objects, not the stale ones left in
    // the later arenas.
    s.freeAll();
    void* a = s.alloc(64);
    void* b = s.alloc(64);
    EXPECT_EQ(s.rewind(), a);
    EXPECT_EQ(s.next(64), b);
    // Must stop here although two more arenas are still linked behind this one.
    EXPECT_EQ(s.next(64), nullptr);
    EXPECT_EQ(t.allocs, arenas);
}

// Emptying and refilling with one small object leaves the later arenas unused but still owned, and
// the destructor must release those as well.
TEST_F(ObStack, DestructorReleasesEveryArena) {
    {
        dObStack s;
        for (int i = 0; i < 500; ++i)
            s.alloc(100);
        s.freeAll();
        s.alloc(10);
    }
    EXPECT_GT(t.allocs, 1);
    EXPECT_EQ(t.frees, t.allocs);
    for (size_t n : t.allocSizes)
        EXPECT_EQ(n, 16384u);
}

#if defined(__SANITIZE_ADDRESS__)
// The poisoning follows the requested size: the byte right after a 64-byte object is already off
// limits. Allocating the same place again must lift it.
TEST_F(ObStack, FreeStorageIsPoisonedUnderAddressSanitizer) {
    dObStack s;
    char* p = static_cast<char*>(s.alloc(64));
    EXPECT_EQ(__asan_region_is_poisoned(p, 64), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 64)); // past the object
    s.freeAll();
    EXPECT_TRUE(__asan_address_is_poisoned(p)); // an emptied object
    EXPECT_EQ(s.alloc(64), p);
    EXPECT_EQ(__asan_region_is_poisoned(p, 64), nullptr);
}
#endif

// ------------------------------------------------------------------ dArray

using Array = Tracked;

TEST_F(Array, CapacityIsTheNextPowerOfTwoAndNeverShrinks) {
    {
        dArray<double> a;
        a.setSize(0);
        EXPECT_EQ(t.allocs, 0);
        EXPECT_EQ(a.data(), nullptr);
        a.setSize(-3); // ignored
        EXPECT_EQ(a.size(), 0);
    }
    struct Case {
        int newsize, anum;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newsize);
        // A new array for each row, so the capacity comes from a single resize from empty rather
        // than from earlier growth.
        dArray<double> a;
        a.setSize(c.newsize);
        EXPECT_EQ(a.size(), c.newsize);
        EXPECT_EQ(a._anum, c.anum);
        EXPECT_EQ(t.allocSizes.back(), sizeof(double) * size_t(c.anum));
    }
    // Capacity stays at 8 through the shrink to 2 and the return to 8, so neither step reaches the
    // allocator. The negative size leaves the array as it was.
    dArray<double> a;
    a.setSize(5);
    const int allocs = t.allocs;
    a.setSize(2);
    EXPECT_EQ(a._anum, 8);
    EXPECT_EQ(a.size(), 2);
    a.setSize(8);
    a.setSize(-1);
    EXPECT_EQ(a.size(), 8);
    EXPECT_EQ(t.allocs, allocs);
    EXPECT_EQ(t.reallocs, 0);
}

TEST_F(Array, PushKeepsValuesWithLogarithmicGrowth) {
    dArray<int> a;
    for (int i = 0; i < 1024; ++i)
        a.push(i * 3);
    // One allocation, then a reallocation at sizes 2, 3, 5, 9, ..., 513.
    EXPECT_EQ(t.allocs, 1);
    // Capacity doubles from 1 to 1024, which takes ten steps.
    EXPECT_EQ(t.reallocs, 10);
    ASSERT_EQ(a.size(), 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(a[i], i * 3);

    // Pushing an element of the array itself while it must grow: the old
    // storage is gone (and overwritten by the tracker) by the time the value
    // is stored.
    ASSERT_EQ(a.size(), a._anum);
    a.push(a[5]);
    EXPECT_EQ(a[1024], 15);
}

TEST_F(Array, InsertRemoveCopyAndCompare) {
    dArray<int> a;
    for (int v : {1, 2, 4, 5})
        a.push(v);
    // The steps give 1 2 3 4 5, then 0 1 2 3 4 5, then 0 1 2 3 4 5 6. Inserting at the index equal
    // to the size appends.
    a.insert(2, 3);
    a.insert(0, 0);
    a.insert(a.size(), 6);
    a.remove(1); // drops the 1
    const int want[] = {0, 2, 3, 4, 5, 6};
    ASSERT_EQ(a.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a[i], want[i]);

    dArray<int> b(a);
    // Copies own separate storage, so the write to b[0] below must make the two arrays differ.
    EXPECT_NE(b.data(), a.data());
    EXPECT_TRUE(b == a);
    b[0] = 9;
    EXPECT_TRUE(b != a);
    b = a;
    EXPECT_TRUE(b == a);
    dArray<int> c;
    c.push(7);
    c.swap(b);
    EXPECT_EQ(c.size(), 6);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0], 7);
}

// The elements sit directly behind the base object, so the array works without the allocator. A
// refused push or resize must leave the size at 4.
TEST_F(Array, LocalArrayUsesItsOwnStorageAndCannotGrow) {
    {
        dLocalArray<int, 4> a;
        EXPECT_EQ(a._anum, 4);
        EXPECT_EQ(static_cast<void*>(a.data()),
                  reinterpret_cast<char*>(static_cast<dArrayBase*>(&a)) + sizeof(dArrayBase));
        for (int i = 0; i < 4; ++i)
            a.push(i);
        a.setSize(2);
        a.setSize(4);
        EXPECT_EQ(a[3], 3);
        EXPECT_FATAL(a.push(4), d_ERR_UNKNOWN, "setSize() out of space in LOCAL array");
        EXPECT_FATAL(a.setSize(5), d_ERR_UNKNOWN, "setSize() out of space in LOCAL array");
        EXPECT_EQ(a.size(), 4);
    }
    // Checked after the array's destruction, which must not hand its built-in storage to the free
    // hook.
    EXPECT_EQ(t.allocs, 0);
    EXPECT_EQ(t.frees, 0);
}

} // namespace
