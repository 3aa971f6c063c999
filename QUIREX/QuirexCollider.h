// The collider framework of the tree library: the flags shared by every
// collider, the base that binds a query to a model, and the base of the
// volume colliders with their result caches.
#ifndef QUIREX_COLLIDER_H
#define QUIREX_COLLIDER_H

#include <new>

#include "QuirexModel.h"

namespace Quirex {

enum CollisionFlag {
    QRX_FIRST_CONTACT = (1 << 0),      // setting: stop at the first touched primitive
    QRX_TEMPORAL_COHERENCE = (1 << 1), // setting: reuse the cached answer when possible
    QRX_CONTACT = (1 << 2),            // status: the last query reported something
    QRX_TEMPORAL_HIT = (1 << 3),       // status: the last answer came from the cache
    QRX_NO_PRIMITIVE_TESTS = (1 << 4), // setting: trust the node boxes, skip exact tests
    QRX_CONTACT_FOUND = QRX_FIRST_CONTACT | QRX_CONTACT,
    QRX_TEMPORAL_CONTACT = QRX_TEMPORAL_HIT | QRX_CONTACT,
};

// A last-in first-out scratch list that traversals keep between queries, so
// that walking a tree needs neither recursion nor per-query allocation once
// it has grown to the deepest tree seen. T must be trivially copyable.
template <class T> class ColliderStack {
public:
    ColliderStack() : mData(nullptr), mSize(0), mCapacity(0) {}
    ~ColliderStack() { delete[] mData; }
    ColliderStack(const ColliderStack&) = delete;
    ColliderStack& operator=(const ColliderStack&) = delete;

    void Clear() { mSize = 0; }
    bool IsEmpty() const { return mSize == 0; }
    udword GetSize() const { return mSize; }
    // Room for `extra` more entries; false when memory runs out.
    bool Reserve(udword extra) { return mSize + extra <= mCapacity || Grow(mSize + extra); }
    // Only after a successful Reserve.
    void Push(const T& v) { mData[mSize++] = v; }
    T Pop() { return mData[--mSize]; }
    // Sets the size back (after a nested walk on top of the stack).
    void Truncate(udword size) { mSize = size; }

private:
    bool Grow(udword needed) {
        udword cap = mCapacity ? mCapacity * 2 : 64;
        if (cap < needed) cap = needed;
        T* data = new (std::nothrow) T[cap];
        if (!data) return false;
        for (udword i = 0; i < mSize; i++) data[i] = mData[i];
        delete[] mData;
        mData = data;
        mCapacity = cap;
        return true;
    }

    T* mData;
    udword mSize;
    udword mCapacity;
};

class Collider {
public:
    Collider();
    virtual ~Collider();
    Collider(const Collider&) = delete;
    Collider& operator=(const Collider&) = delete;

    // Null when the current settings are usable, else the reason.
    virtual const char* ValidateSettings() = 0;

    // Status of the last query.
    bool GetContactStatus() const { return (mFlags & QRX_CONTACT) != 0; }
    bool TemporalHit() const { return (mFlags & QRX_TEMPORAL_HIT) != 0; }
    // Both first-contact mode and a contact: traversals stop.
    bool ContactFound() const { return (mFlags & QRX_CONTACT_FOUND) == QRX_CONTACT_FOUND; }

    bool FirstContactEnabled() const { return (mFlags & QRX_FIRST_CONTACT) != 0; }
    bool TemporalCoherenceEnabled() const { return (mFlags & QRX_TEMPORAL_COHERENCE) != 0; }
    bool SkipPrimitiveTests() const { return (mFlags & QRX_NO_PRIMITIVE_TESTS) != 0; }

    void SetFirstContact(bool flag) {
        if (flag)
            mFlags |= QRX_FIRST_CONTACT;
        else
            mFlags &= ~udword(QRX_FIRST_CONTACT);
    }
    void SetTemporalCoherence(bool flag) {
        if (flag)
            mFlags |= QRX_TEMPORAL_COHERENCE;
        else
            mFlags &= ~udword(QRX_TEMPORAL_COHERENCE);
    }
    void SetPrimitiveTests(bool flag) {
        if (flag)
            mFlags &= ~udword(QRX_NO_PRIMITIVE_TESTS);
        else
            mFlags |= QRX_NO_PRIMITIVE_TESTS;
    }

    udword GetFlags() const { return mFlags; }

protected:
    udword mFlags;
    const BaseModel* mCurrentModel;
    const MeshInterface* mIMesh;

    // Binds the query to a model; false without a model or mesh interface.
    bool Setup(const BaseModel* model) {
        mCurrentModel = model;
        mIMesh = model ? model->GetMeshInterface() : nullptr;
        return mIMesh != nullptr;
    }
    // Clears the status bits of the previous query.
    virtual void InitQuery() { mFlags &= ~udword(QRX_CONTACT | QRX_TEMPORAL_HIT); }
};

// A model without a tree is only usable when it was built from a single
// triangle (a hybrid model: a single leaf), and its few triangles are then
// tested directly; anything else is a failed build that no query may walk.
inline bool IsSingleTriangleModel(const BaseModel& model) { return model.GetTree() == nullptr; }
inline bool IsQueryableModel(const BaseModel& model) { return model.GetTree() != nullptr || model.HasSingleNode(); }

// What a volume query remembers between calls: the triangles it reported
// and the model they belong to.
struct VolumeCache {
    VolumeCache() : Model(nullptr) {}

    Container TouchedPrimitives;
    const BaseModel* Model;
};

// The answer a node box gets from a volume.
enum NodeClass {
    NODE_OUTSIDE,  // no overlap: skip the subtree
    NODE_OVERLAP,  // partial overlap: look inside
    NODE_INSIDE,   // the volume contains the box: report the whole subtree
};

class VolumeCollider : public Collider {
public:
    VolumeCollider();
    ~VolumeCollider() override;

    // The volume colliders accept every combination of settings unless
    // they say otherwise.
    const char* ValidateSettings() override { return nullptr; }

    udword GetNbTouchedPrimitives() const { return mTouchedPrimitives ? mTouchedPrimitives->GetNbEntries() : 0; }
    const udword* GetTouchedPrimitives() const { return mTouchedPrimitives ? mTouchedPrimitives->GetEntries() : nullptr; }

    udword GetNbVolumeBVTests() const { return mNbVolumeBVTests; }
    udword GetNbVolumePrimTests() const { return mNbVolumePrimTests; }

protected:
    Container* mTouchedPrimitives;
    Point mCenterCoeff;
    Point mExtentsCoeff;
    udword mNbVolumeBVTests;
    udword mNbVolumePrimTests;

    // Scratch of the tree walks (see QuirexColliderWalk.h).
    struct WalkEntry {
        std::uintptr_t word; // node address, or (triangle << 1) | 1
        udword state;        // per-node state of the volume (the planes' clip mask)
    };
    ColliderStack<WalkEntry> mStack;
    // Scratch for triangles of double-precision meshes.
    ConversionArea mVC;

    bool IsCacheValid(const VolumeCache& cache) const { return cache.Model == mCurrentModel; }

    void InitQuery() override {
        mNbVolumeBVTests = 0;
        mNbVolumePrimTests = 0;
        Collider::InitQuery();
    }

    void AddPrimitive(udword index) {
        mFlags |= QRX_CONTACT;
        mTouchedPrimitives->Add(index);
    }

    // The three vertices of a triangle of the current mesh.
    void FetchTriangle(VertexPointers& vp, udword index) { mIMesh->GetTriangle(vp, index, mVC); }

    friend struct VolumeWalk;
};

} // namespace Quirex

#endif
