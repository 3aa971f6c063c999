// Internal: the explicit traversal stack of the tree builders, refits and
// walks. Trees can be as deep as they have primitives, so traversals keep
// their pending nodes here instead of on the call stack: a small fixed
// buffer first, heap memory beyond it.
#ifndef QUIREX_STACK_H
#define QUIREX_STACK_H

#include <new>

#include "Tuv/TuvTypes.h"

namespace Quirex {

template <class T> class ScratchStack {
public:
    ScratchStack() : mData(mLocal), mSize(0), mCapacity(kLocalSize) {}
    ~ScratchStack() {
        if (mData != mLocal) delete[] mData;
    }
    ScratchStack(const ScratchStack&) = delete;
    ScratchStack& operator=(const ScratchStack&) = delete;

    // False when memory runs out (the stack is then unchanged).
    bool Push(const T& v) {
        if (mSize == mCapacity && !Grow()) return false;
        mData[mSize++] = v;
        return true;
    }
    T Pop() { return mData[--mSize]; }
    bool IsEmpty() const { return mSize == 0; }
    size_t Size() const { return mSize; }
    T& operator[](size_t i) { return mData[i]; }

private:
    static constexpr size_t kLocalSize = 64;
    T mLocal[kLocalSize];
    T* mData;
    size_t mSize;
    size_t mCapacity;

    bool Grow() {
        T* data = new (std::nothrow) T[mCapacity * 2];
        if (!data) return false;
        for (size_t i = 0; i < mSize; i++) data[i] = mData[i];
        if (mData != mLocal) delete[] mData;
        mData = data;
        mCapacity *= 2;
        return true;
    }
};

} // namespace Quirex

#endif
