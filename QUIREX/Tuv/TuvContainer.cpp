// Growable entry list with class-wide counters of live lists and bytes.
#include "TuvContainer.h"

#include <new>

namespace TuvCore {

// Manages a heap array of 32-bit values: allocation, copying, growth, shrinking, search and
// removal. The appends in the header call Resize once the array is full, while SetSize, assignment
// and destruction release the old array through Empty. Whichever path replaces or frees the array
// also moves the class-wide byte total by the old and new capacity, so that total stays correct
// only if every change of mMaxNbEntries is paired with a matching change of mUsedRam.
udword Container::mNbContainers = 0;
udword Container::mUsedRam = 0;

namespace {

// The nothrow form yields null instead of throwing, which is what lets callers report failure as
// false. The entries are uninitialized.
udword* AllocateEntries(udword nb) { return new (std::nothrow) udword[nb]; }

} // namespace

Container::Container() : mMaxNbEntries(0), mCurNbEntries(0), mEntries(nullptr), mGrowthFactor(2.0f) {
    mNbContainers++;
    mUsedRam += udword(sizeof(Container));
}

// The members must be zeroed before SetSize runs, because it begins with Empty, which deletes
// mEntries and subtracts mMaxNbEntries from the byte total.
Container::Container(udword size, float growthFactor)
    : mMaxNbEntries(0), mCurNbEntries(0), mEntries(nullptr), mGrowthFactor(growthFactor) {
    mNbContainers++;
    mUsedRam += udword(sizeof(Container));
    SetSize(size);
}

Container::Container(const Container& other)
    : mMaxNbEntries(0), mCurNbEntries(0), mEntries(nullptr), mGrowthFactor(other.mGrowthFactor) {
    mNbContainers++;
    mUsedRam += udword(sizeof(Container));
    *this = other;
}

Container& Container::operator=(const Container& other) {
    if (this == &other) return *this;
    mGrowthFactor = other.mGrowthFactor;
    // Equal capacities reuse the existing array; otherwise the copy takes the source's capacity,
    // not just its count.
    if (mMaxNbEntries != other.mMaxNbEntries) {
        Empty();
        if (other.mMaxNbEntries) {
            mEntries = AllocateEntries(other.mMaxNbEntries);
            // A failed allocation leaves this list empty, as Empty has already dropped the old
            // entries.
            if (!mEntries) return *this;
            mMaxNbEntries = other.mMaxNbEntries;
            mUsedRam += mMaxNbEntries * udword(sizeof(udword));
        }
    }
    mCurNbEntries = other.mCurNbEntries;
    if (mCurNbEntries) std::memcpy(mEntries, other.mEntries, mCurNbEntries * sizeof(udword));
    return *this;
}

Container::~Container() {
    Empty();
    mNbContainers--;
    mUsedRam -= udword(sizeof(Container));
}

Container& Container::Empty() {
    // The bytes must be subtracted before the capacity is cleared. A capacity of 8 gives back 32
    // bytes.
    mUsedRam -= mMaxNbEntries * udword(sizeof(udword));
    delete[] mEntries;
    mEntries = nullptr;
    mMaxNbEntries = 0;
    mCurNbEntries = 0;
    return *this;
}

bool Container::SetSize(udword size) {
    Empty();
    if (!size) return false;
    mEntries = AllocateEntries(size);
    if (!mEntries) return false;
    mMaxNbEntries = size;
    mUsedRam += size * udword(sizeof(udword));
    return true;
}

bool Container::Refit() {
    if (!mCurNbEntries) return false;
    // The new array is obtained before the old one is freed, so a failure keeps the list intact.
    udword* entries = AllocateEntries(mCurNbEntries);
    if (!entries) return false;
    std::memcpy(entries, mEntries, mCurNbEntries * sizeof(udword));
    delete[] mEntries;
    mUsedRam -= mMaxNbEntries * udword(sizeof(udword));
    mEntries = entries;
    mMaxNbEntries = mCurNbEntries;
    mUsedRam += mMaxNbEntries * udword(sizeof(udword));
    return true;
}

bool Container::Resize(udword needed) {
    // Geometric growth keeps appends amortised constant time; the result
    // always has room for the entries asked for.
    const double grown = mMaxNbEntries ? double(mMaxNbEntries) * double(mGrowthFactor) : 2.0;
    // Doubles hold every 32-bit count exactly, so this sum cannot wrap as a udword sum would.
    const double wanted = double(mCurNbEntries) + double(needed);
    if (wanted > 4294967295.0) return false;
    // Clamped before the cast, since converting an out-of-range double is undefined. Capacity 4
    // with factor 1.5 gives 6; if 4 entries are held and 10 more needed, the next line raises it
    // to 14.
    udword capacity = grown >= 4294967295.0 ? 0xffffffffu : (grown > 0.0 ? udword(grown) : 0u);
    if (capacity < udword(wanted)) capacity = udword(wanted);

    udword* entries = AllocateEntries(capacity);
    if (!entries) return false;
    if (mCurNbEntries) std::memcpy(entries, mEntries, mCurNbEntries * sizeof(udword));
    delete[] mEntries;
    mUsedRam -= mMaxNbEntries * udword(sizeof(udword));
    mEntries = entries;
    mMaxNbEntries = capacity;
    mUsedRam += capacity * udword(sizeof(udword));
    return true;
}

bool Container::Contains(udword entry, udword* location) const {
    for (udword i = 0; i < mCurNbEntries; i++) {
        if (mEntries[i] == entry) {
            if (location) *location = i;
            return true;
        }
    }
    return false;
}

bool Container::Delete(udword entry) {
    udword i;
    if (!Contains(entry, &i)) return false;
    // Deleting 7 from 5, 7, 9, 11 leaves 5, 11, 9.
    mEntries[i] = mEntries[--mCurNbEntries];
    return true;
}

bool Container::DeleteKeepingOrder(udword entry) {
    udword i;
    if (!Contains(entry, &i)) return false;
    // With the count lowered first, mCurNbEntries - i is the number of entries behind the gap: 4
    // entries and i = 1 move 3 - 1 = 2. The ranges overlap, hence memmove.
    mCurNbEntries--;
    std::memmove(mEntries + i, mEntries + i + 1, (mCurNbEntries - i) * sizeof(udword));
    return true;
}

Container& Container::FindNext(udword& entry, FindMode mode) {
    udword location;
    // The search finds the first occurrence, so stepping through a list relies on its entries
    // being distinct. In 4, 6, 8 the successor of 8 is 4 with FIND_WRAP and 8 otherwise.
    if (Contains(entry, &location)) {
        location++;
        if (location == mCurNbEntries) location = mode == FIND_WRAP ? 0 : mCurNbEntries - 1;
        entry = mEntries[location];
    }
    return *this;
}

Container& Container::FindPrev(udword& entry, FindMode mode) {
    udword location;
    if (Contains(entry, &location)) {
        // Index 0 is handled apart because decrementing an unsigned zero would wrap to a huge
        // index.
        if (location == 0)
            location = mode == FIND_WRAP ? mCurNbEntries - 1 : 0;
        else
            location--;
        entry = mEntries[location];
    }
    return *this;
}

void Container::SetGrowthFactor(float growth) {
    // Factors that do not grow are harmless: Resize still makes room for
    // the entries it is asked for.
    mGrowthFactor = growth;
}

udword Container::GetUsedRam() const { return udword(sizeof(Container)) + mMaxNbEntries * udword(sizeof(udword)); }

} // namespace TuvCore
