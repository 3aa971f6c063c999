// The contacts remembered between steps for warm starting; see warm_start.h.
#include "dynamics/warm_start.h"

#include <cstring>
#include <zarvo/memory.h>

namespace zarvo {

namespace {

inline std::uint64_t mix(std::uint64_t h) {
    return warmMix(h);
}

// Works on the bit pattern rather than the numeric value, so 0.0 and -0.0 hash differently.
inline std::uint64_t bitsOf(dReal v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof(u));
    return u;
}

inline std::uint64_t combine(std::uint64_t h, std::uint64_t v) {
    return mix(h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)));
}

// Room for at least this many contacts once the cache holds any, so that
// small scenes never reallocate.
constexpr int kMinCapacity = 64;

} // namespace

// The mode goes in first and then mu, but every other parameter counts only when its mode flag is
// set, so a leftover value in an unused field cannot change the result. match() demands equal
// fingerprints, so changing a parameter that is in use stops old contacts from matching.
std::uint64_t surfaceFingerprint(const dSurfaceParameters& s) {
    std::uint64_t h = combine(0x5eed, std::uint64_t(unsigned(s.mode)));
    h = combine(h, bitsOf(s.mu));
    if (s.mode & dContactMu2) h = combine(h, bitsOf(s.mu2));
    if (s.mode & dContactBounce) h = combine(combine(h, bitsOf(s.bounce)), bitsOf(s.bounce_vel));
    if (s.mode & dContactSoftERP) h = combine(h, bitsOf(s.soft_erp));
    if (s.mode & dContactSoftCFM) h = combine(h, bitsOf(s.soft_cfm));
    if (s.mode & dContactMotion1) h = combine(h, bitsOf(s.motion1));
    if (s.mode & dContactMotion2) h = combine(h, bitsOf(s.motion2));
    if (s.mode & dContactMotionN) h = combine(h, bitsOf(s.motionN));
    if (s.mode & dContactSlip1) h = combine(h, bitsOf(s.slip1));
    if (s.mode & dContactSlip2) h = combine(h, bitsOf(s.slip2));
    return h;
}

WarmStartCache::~WarmStartCache() {
    dFree(prev_, sizeof(WarmContact) * std::size_t(prevCap_));
    dFree(cur_, sizeof(WarmContact) * std::size_t(curCap_));
    dFree(table_, sizeof(int) * std::size_t(tableSize_));
}

std::size_t WarmStartCache::bytes() const {
    return sizeof(WarmContact) * std::size_t(prevCap_ + curCap_) +
           sizeof(int) * std::size_t(tableSize_);
}

// Doubles from the larger of cap and kMinCapacity: need 65 with cap 64 gives 128. On failure a and
// cap keep their old values. Growth may move the array, so pointers into it do not survive.
bool WarmStartCache::reserve(WarmContact*& a, int& cap, int need) {
    if (need <= cap) return true;
    int n = cap < kMinCapacity ? kMinCapacity : cap;
    while (n < need)
        n *= 2;
    void* p =
        dRealloc(a, sizeof(WarmContact) * std::size_t(cap), sizeof(WarmContact) * std::size_t(n));
    if (!p) return false;
    a = static_cast<WarmContact*>(p);
    cap = n;
    return true;
}

// Builds an open-addressed table over prev_ in which each occupied slot heads the chain of
// contacts sharing one key. The size is a power of two, as the mask requires, and at least twice
// prevCount_ (100 contacts give 256), so empty slots remain and probing ends.
bool WarmStartCache::index() {
    int want = kMinCapacity;
    while (want < 2 * prevCount_)
        want *= 2;
    // Grow with the contacts; shrink only when they fell well below, so that
    // a count that hovers near a boundary does not reallocate every step.
    if (want > tableSize_ || want * 4 < tableSize_) {
        // The old entries are rebuilt below anyway, so nothing is copied across.
        dFree(table_, sizeof(int) * std::size_t(tableSize_));
        table_ = static_cast<int*>(dAlloc(sizeof(int) * std::size_t(want)));
        tableSize_ = table_ ? want : 0;
        if (!table_) return false;
    }
    for (int i = 0; i < tableSize_; ++i)
        table_[i] = -1;
    const unsigned mask = unsigned(tableSize_ - 1);
    // Inserting from the last contact keeps each pair's chain in the order
    // the contacts were made.
    for (int i = prevCount_ - 1; i >= 0; --i) {
        WarmContact& c = prev_[i];
        c.claimed = 0;
        unsigned s = slotOf(c.key);
        for (;;) {
            const int head = table_[s];
            if (head < 0 || (prev_[head].key[0] == c.key[0] && prev_[head].key[1] == c.key[1])) {
                // An empty slot holds -1, which then ends the chain.
                c.next = head;
                table_[s] = i;
                break;
            }
            s = (s + 1) & mask;
        }
    }
    return true;
}

// Contacts are usable only in the step right after the one that stored them: with prevStep_ 7,
// begin(9) discards them. If the table cannot be allocated, indexed_ stays false and match() finds
// nothing.
void WarmStartCache::begin(std::uint64_t step) {
    step_ = step;
    curCount_ = 0;
    indexed_ = false;
    if (prevStep_ + 1 != step) prevCount_ = 0;
    if (prevCount_ > 0) indexed_ = index();
}

// Swaps the two arrays instead of copying, so this step's contacts become the next step's
// candidates. The table still describes the old array, hence indexed_ is cleared until begin()
// rebuilds it.
void WarmStartCache::end() {
    WarmContact* a = prev_;
    const int cap = prevCap_;
    prev_ = cur_;
    prevCap_ = curCap_;
    prevCount_ = curCount_;
    prevStep_ = step_;
    cur_ = a;
    curCap_ = cap;
    curCount_ = 0;
    indexed_ = false;
    // Give back what a much larger scene once needed.
    const int keep = 2 * (prevCount_ > kMinCapacity ? prevCount_ : kMinCapacity);
    // With 64 contacts or fewer keep is 128, so a capacity of 512 stays and 1024 is freed.
    if (curCap_ > 4 * keep) {
        dFree(cur_, sizeof(WarmContact) * std::size_t(curCap_));
        cur_ = nullptr;
        curCap_ = 0;
    }
}

inline dReal distanceSquared(const dReal* a, const dReal* b) {
    const dReal d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// hash must select the same starting slot as slotOf(key), or the probe can miss the chain.
const WarmContact* WarmStartCache::match(const std::uint64_t key[2], std::uint64_t hash,
                                         std::uint64_t surface, const dReal local[2][3],
                                         const dReal* normal) {
    if (!indexed_) return nullptr;
    const unsigned mask = unsigned(tableSize_ - 1);
    unsigned s = slotOfHash(hash);
    int head;
    for (;;) {
        head = table_[s];
        if (head < 0) return nullptr;
        if (prev_[head].key[0] == key[0] && prev_[head].key[1] == key[1]) break;
        s = (s + 1) & mask;
    }
    WarmContact* best = nullptr;
    dReal bestD2 = kMatchDistance * kMatchDistance;
    for (int i = head; i >= 0; i = prev_[i].next) {
        WarmContact& c = prev_[i];
        if (c.claimed || c.surface != surface) continue;
        const dReal cosine =
            c.normal[0] * normal[0] + c.normal[1] * normal[1] + c.normal[2] * normal[2];
        // Written as a negated test so that a NaN cosine is rejected too.
        if (!(cosine >= kMatchCosine)) continue;
        const dReal da = distanceSquared(local[0], c.local[0]);
        const dReal db = distanceSquared(local[1], c.local[1]);
        // Being close in either body's frame is enough, so a point that stays put on one body
        // while moving over the other still matches.
        const dReal dd = da < db ? da : db;
        // A distance exactly at the limit is accepted; on a tie the earlier contact in the chain
        // wins.
        if (dd <= bestD2 && (!best || dd < bestD2)) {
            best = &c;
            bestD2 = dd;
        }
    }
    // Claiming keeps two new contacts from taking the same old one.
    if (best) best->claimed = 1;
    return best;
}

// Returns null with the count unchanged when growth fails.
WarmContact* WarmStartCache::addGrown() {
    if (!reserve(cur_, curCap_, curCount_ + 1)) return nullptr;
    return &cur_[curCount_++];
}

} // namespace zarvo
