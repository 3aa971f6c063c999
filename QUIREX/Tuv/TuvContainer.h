// A growable list of 32-bit entries: the result list of the volume
// colliders and the pair list of the tree-against-tree collider.
#ifndef TUV_CONTAINER_H
#define TUV_CONTAINER_H

#include "TuvTypes.h"

namespace TuvCore {

class Container {
public:
    Container();
    // Empty, then SetSize(size).
    Container(udword size, float growthFactor);
    // Copies hold their own entries, so either may be destroyed first.
    Container(const Container& other);
    Container& operator=(const Container& other);
    ~Container();

    // Appends; grows (Resize(1)) when full. An allocation failure leaves
    // the list unchanged.
    Container& Add(udword entry) {
        if (mCurNbEntries == mMaxNbEntries && !Resize(1)) return *this;
        mEntries[mCurNbEntries++] = entry;
        return *this;
    }
    Container& Add(const udword* entries, udword nb) {
        if (!entries || !nb) return *this;
        if (mCurNbEntries + nb > mMaxNbEntries && !Resize(nb)) return *this;
        std::memcpy(mEntries + mCurNbEntries, entries, nb * sizeof(udword));
        mCurNbEntries += nb;
        return *this;
    }
    // Appends the bit pattern of a float.
    Container& AddFloat(float entry) { return Add(TuvMaths::IR(entry)); }
    // Appends unless already present.
    Container& AddUnique(udword entry) {
        if (!Contains(entry)) Add(entry);
        return *this;
    }

    // Count = 0, memory kept.
    Container& Reset() {
        mCurNbEntries = 0;
        return *this;
    }
    // Frees the entries: capacity and count become 0.
    Container& Empty();
    // Sets the count directly (at most the capacity).
    void ForceSize(udword size) { mCurNbEntries = size <= mMaxNbEntries ? size : mMaxNbEntries; }
    // Empty(), then exactly size entries of capacity; false for 0 or on
    // allocation failure.
    bool SetSize(udword size);
    // Shrinks the capacity to the count; false for count 0 or failure.
    bool Refit();
    // Grows to room for at least count + needed entries; false on failure
    // (the container is then unchanged).
    bool Resize(udword needed = 1);

    // Linear search from index 0; location gets the first index.
    bool Contains(udword entry, udword* location = nullptr) const;
    // Removes the first occurrence, moving the last entry into its slot.
    bool Delete(udword entry);
    // Removes the first occurrence, keeping the order of the rest.
    bool DeleteKeepingOrder(udword entry);
    void DeleteLastEntry() {
        if (mCurNbEntries) mCurNbEntries--;
    }
    void DeleteIndex(udword index) {
        if (index < mCurNbEntries) mEntries[index] = mEntries[--mCurNbEntries];
    }
    // Replaces a listed entry by its successor (predecessor); past the end
    // FIND_WRAP wraps around and FIND_CLAMP stays. Absent entries stay.
    Container& FindNext(udword& entry, FindMode mode = FIND_CLAMP);
    Container& FindPrev(udword& entry, FindMode mode = FIND_CLAMP);

    udword GetNbEntries() const { return mCurNbEntries; }
    udword GetCapacity() const { return mMaxNbEntries; }
    udword GetEntry(udword i) const { return mEntries[i]; }
    udword* GetEntries() const { return mEntries; }
    udword GetFirst() const { return mEntries[0]; }
    udword GetLast() const { return mEntries[mCurNbEntries - 1]; }
    udword& operator[](udword i) const { return mEntries[i]; }
    bool IsFull() const { return mCurNbEntries == mMaxNbEntries; }
    bool IsNotEmpty() const { return mCurNbEntries != 0; }

    float GetGrowthFactor() const { return mGrowthFactor; }
    void SetGrowthFactor(float growth);

    // The object plus 4 bytes per allocated entry.
    udword GetUsedRam() const;

    // Live containers and the bytes they use (objects plus entries).
    static udword GetNbContainers() { return mNbContainers; }
    static udword GetTotalUsedRam() { return mUsedRam; }

private:
    udword mMaxNbEntries;
    udword mCurNbEntries;
    udword* mEntries;
    float mGrowthFactor;

    static udword mNbContainers;
    static udword mUsedRam;
};

} // namespace TuvCore

#endif
