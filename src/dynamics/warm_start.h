// Warm starting of the iterative stepper: the multipliers one step ends with
// become the start of the next step's sweeps.
//
// Joints other than contacts keep theirs in the joint (dxJoint::lambda). A
// contact joint lives for one step only (hosts empty the contact group after
// every step and make new joints from the next collision pass), so contacts
// are remembered here, by what identifies them across steps: the pair of
// bodies they join (by the bodies' warm ids, never by address), their
// surface parameters, their normal and where they are. A new contact takes
// the multipliers of the previous step's nearest contact of the same pair
// within kMatchDistance, and starts from zero when there is none.
//
// The cache holds only the last step's contacts, in two arrays that trade
// places every step, and grows (and shrinks) with the number of contacts:
// a scene that keeps its size takes nothing from the allocator.
#ifndef ZARVO_DYNAMICS_WARM_START_H
#define ZARVO_DYNAMICS_WARM_START_H

#include <cstdint>
#include <zarvo/common.h>
#include <zarvo/contact.h>

#include "core/objects.h"

namespace zarvo {

// Largest distance between a contact and the previous step's contact it
// continues. A contact of a resting stack moves far less than a millimetre
// in a step; a point sliding or rolling at 0.6 m/s moves 1 cm in a step of
// 1/60 s. Two contacts of one pair closer together than this (a small
// contact patch, or neighbouring triangles of a mesh) are told apart by
// taking the nearest unclaimed one: they carry about the same force anyway.
constexpr dReal kMatchDistance = dReal(0.01);
// Smallest cosine between the normals of matched contacts (about 18
// degrees): a contact that turned further, say from a face to an edge, is a
// new contact whose force has little to do with the old one.
constexpr dReal kMatchCosine = dReal(0.95);

// How the warm start combines with the error reduction and the relaxation.
//
// A contact's carried force already holds the push that removed the last
// step's penetration; with the full ERP on top the surfaces are pushed apart
// further than asked, and a resting contact whose penetration decays to
// nothing is lost to the next collision pass and found again a step later
// without its force. Warm-started contacts therefore leave up to kWarmSlop
// of penetration (or the world's surface layer, if larger) and remove what
// is beyond it with kWarmContactErpShare of the ERP.
constexpr dReal kWarmSlop = dReal(0.005);
constexpr dReal kWarmContactErpShare = dReal(0.25);
// The rows of other joints start near their solution, and a chain of joints
// passes its error on by one link per sweep: they are over-relaxed harder,
// by 7/3 of the world's over-relaxation (1.3 becomes 1.7), up to 1.9.
// Friction rows stay at 1, as without warm starting.
inline dReal warmJointW(dReal w) {
    const dReal harder = 1 + (w - 1) * dReal(7) / dReal(3);
    return harder < dReal(1.9) ? harder : dReal(1.9);
}

// Sweeps for an island of m rows when the world asks for n, of which
// `impact` rows belong to contacts that are new this step and whose bodies
// approach each other there: a box landing on a stack, say. The warm start
// is what lets a few sweeps hold a resting stack, and it has nothing for
// these rows: they start from zero, and the impulse that stops the
// approach has to pass through the whole island within this step, as it
// would under the plain stepper. Each such row brings its island
// kImpactRowVisits more row visits, as extra sweeps over the whole island
// (rounded to the nearest), so the extra work follows the number of new,
// closing contacts, not the island's size. Measured on the pile of 1,000
// boxes at 10 sweeps (16 runs on each ground), all 100 stacks stand after
// 10 s in 14 of the 32 runs without them and in 30 with 90 visits (50 are
// not enough); after the landing they cost nothing.
// Contacts made at rest (a scene built touching) take their load over the
// next steps through the warm start, as do contacts found again. A step
// without sweeps stays without.
constexpr int kImpactRowVisits = 90;
inline int warmSweeps(int n, int impact, int m) {
    if (n <= 0 || m <= 0) return n;
    return n + int((std::int64_t(kImpactRowVisits) * impact + m / 2) / m);
}

// One contact at the end of a step.
struct WarmContact {
    std::uint64_t key[2];  // warm ids of the two bodies, larger first; 0: the static environment
    std::uint64_t surface; // fingerprint of the surface parameters
    dReal local[2][3];     // contact point in each body's frame (the world's for the environment)
    dReal normal[3];       // unit normal, pushing body key[0]
    dReal normalForce;     // the normal row's multiplier
    dReal friction[3];     // the friction rows' force on body key[0], world frame
    int next;              // next contact of the same pair in the lookup, -1 at the end
    int claimed;           // taken by a contact of the current step
};

// The 64-bit finalizer the cache hashes pairs and surfaces with.
inline std::uint64_t warmMix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

class WarmStartCache : public dBase {
  public:
    WarmStartCache() = default;
    ~WarmStartCache();
    WarmStartCache(const WarmStartCache&) = delete;
    WarmStartCache& operator=(const WarmStartCache&) = delete;

    // Starts world step number `step`. The remembered contacts are indexed
    // for match() when they are from the step just before; from an older
    // one (the world was stepped otherwise in between) they are forgotten.
    void begin(std::uint64_t step);
    // Ends the step: the contacts added during it are the ones remembered.
    void end();

    // The previous step's unclaimed contact of the pair key that continues
    // a contact with the given normal and surface at the point whose
    // coordinates in the frames of the pair's two bodies (in key's order;
    // the world frame for the environment) are local[0] and local[1], or
    // null. A remembered point rides on both bodies: the nearer of its two
    // places counts, so a point that stays on either surface is followed
    // while the bodies move. A found contact is claimed, so that no other
    // contact of this step takes it.
    // hash is the pair's pairHash(key).
    const WarmContact* match(const std::uint64_t key[2], std::uint64_t hash, std::uint64_t surface,
                             const dReal local[2][3], const dReal* normal);

    // The hash of the pair key that places it in the table; the stepper
    // makes it once per contact for the fetches ahead and the match.
    static std::uint64_t pairHash(const std::uint64_t key[2]) {
        return warmMix(key[0] * 0x9e3779b97f4a7c15ull ^ key[1]);
    }

    // Fetch what match() reads for the pair of the given pairHash ahead of
    // the call: the pair's table entry, and (once that is at hand) its first
    // contact.
    void prefetchSlot(std::uint64_t hash) const {
        if (indexed_) __builtin_prefetch(table_ + slotOfHash(hash));
    }
    void prefetchChain(std::uint64_t hash) const {
        if (!indexed_) return;
        const int head = table_[slotOfHash(hash)];
        if (head >= 0) {
            const char* p = reinterpret_cast<const char*>(prev_ + head);
            __builtin_prefetch(p);
            __builtin_prefetch(p + sizeof(WarmContact) - 1);
        }
    }

    // A record for one contact of this step, or null when memory ran out
    // (the contact is then forgotten). Inline while there is room: it is
    // asked once per contact of every step.
    WarmContact* add() {
        if (curCount_ < curCap_) return &cur_[curCount_++];
        return addGrown();
    }

    // Contacts remembered, and the room kept for them (for tests).
    int remembered() const { return prevCount_; }
    std::size_t bytes() const;

  private:
    bool reserve(WarmContact*& a, int& cap, int need);
    bool index();
    WarmContact* addGrown();
    // The table slot a pair's probe starts from, from the pair's hash.
    unsigned slotOfHash(std::uint64_t hash) const {
        return unsigned(hash) & unsigned(tableSize_ - 1);
    }
    unsigned slotOf(const std::uint64_t key[2]) const { return slotOfHash(pairHash(key)); }

    WarmContact* prev_ = nullptr; // the previous step's contacts
    int prevCount_ = 0, prevCap_ = 0;
    WarmContact* cur_ = nullptr; // this step's
    int curCount_ = 0, curCap_ = 0;
    int* table_ = nullptr; // first contact of each pair in prev_, open addressing, -1 empty
    int tableSize_ = 0;    // a power of two, at least twice prevCount_
    bool indexed_ = false;
    std::uint64_t step_ = 0;     // the step being taken
    std::uint64_t prevStep_ = 0; // the step prev_ comes from
};

// 64-bit fingerprint of a contact's surface parameters: the mode, mu, and
// the fields the mode bits make the contact read (a host may leave the
// others, and the record's padding, as they happen to be).
std::uint64_t surfaceFingerprint(const dSurfaceParameters& s);

} // namespace zarvo

#endif
