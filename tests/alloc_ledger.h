// Allocation hooks that keep a ledger of live blocks, so a test can check
// that every block the library took comes back, with the size it was taken
// with.
#pragma once

#include <cstdlib>
#include <map>
#include <zarvo/memory.h>

namespace zt {

struct AllocLedger {
    std::map<void*, size_t> live; // block -> size it was allocated with
    int allocs = 0;               // dAlloc calls (and reallocs from null)
    int frees = 0;
    int mismatches = 0; // frees of unknown blocks or with a wrong size

    static AllocLedger*& current() {
        static AllocLedger* c = nullptr;
        return c;
    }

    static void* alloc(size_t n) {
        void* p = std::malloc(n ? n : 1);
        current()->live[p] = n;
        current()->allocs++;
        return p;
    }
    static void* realloc(void* p, size_t oldsize, size_t newsize) {
        AllocLedger* l = current();
        if (p) {
            auto it = l->live.find(p);
            if (it == l->live.end() || it->second != oldsize) l->mismatches++;
            if (it != l->live.end()) l->live.erase(it);
        } else {
            l->allocs++;
        }
        void* q = std::realloc(p, newsize ? newsize : 1);
        l->live[q] = newsize;
        return q;
    }
    static void free(void* p, size_t n) {
        AllocLedger* l = current();
        auto it = l->live.find(p);
        if (it == l->live.end() || it->second != n)
            l->mismatches++;
        else
            l->live.erase(it);
        l->frees++;
        std::free(p);
    }
};

// Installs the ledger's hooks while alive.
class LedgerScope {
  public:
    explicit LedgerScope(AllocLedger& l) {
        AllocLedger::current() = &l;
        dSetAllocHandler(&AllocLedger::alloc);
        dSetReallocHandler(&AllocLedger::realloc);
        dSetFreeHandler(&AllocLedger::free);
    }
    ~LedgerScope() {
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        dSetFreeHandler(nullptr);
        AllocLedger::current() = nullptr;
    }
    LedgerScope(const LedgerScope&) = delete;
    LedgerScope& operator=(const LedgerScope&) = delete;
};

} // namespace zt
