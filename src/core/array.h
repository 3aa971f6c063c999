// Growable arrays of plain elements with power-of-two capacity growth.
//
// dArrayBase does the untyped work; dArray<T> supplies the element size.
// dLocalArray<T, N> keeps its storage right behind the array header, so a
// short list needs no allocation at all (it may not grow beyond N).
#ifndef ZARVO_CORE_ARRAY_H
#define ZARVO_CORE_ARRAY_H

#include <cstring>
#include <type_traits>
#include <utility>

#include "core/check.h"
#include "core/objects.h"

struct dArrayBase : public dBase {
    int _size = 0;         // number of elements in use
    int _anum = 0;         // number of elements allocated
    void* _data = nullptr; // element storage, null when nothing is allocated
    bool _local = false;   // _data is the storage behind the header, never released

    // Sets the number of elements in use, growing the capacity to the next
    // power of two when needed; capacity never shrinks, a negative size does
    // nothing. Growing a local array past its storage is a fatal report.
    void _setSize(int newsize, int sizeofT);

    // Releases the storage unless it is local, and leaves the array empty.
    void _freeAll(int sizeofT);

    // Turns this into a local array of anum elements over the storage that
    // lies immediately behind the header.
    void constructLocalArray(int anum);

  protected:
    dArrayBase() = default;
    ~dArrayBase() = default;
    dArrayBase(const dArrayBase&) = delete;
    dArrayBase& operator=(const dArrayBase&) = delete;
};

template <class T> class dArray : public dArrayBase {
    static_assert(std::is_trivially_copyable<T>::value, "dArray holds plain elements only");

  public:
    dArray() = default;
    ~dArray() { _freeAll(sizeof(T)); }

    // A copy gets storage of its own; assigning into a local array keeps its
    // storage (and is reported when the source does not fit).
    dArray(const dArray& a) : dArrayBase() { copyFrom(a); }
    dArray& operator=(const dArray& a) {
        if (this != &a) copyFrom(a);
        return *this;
    }

    int size() const { return _size; }
    bool empty() const { return _size == 0; }
    T* data() const { return static_cast<T*>(_data); }
    T& operator[](int i) const { return static_cast<T*>(_data)[i]; }

    void setSize(int n) { _setSize(n, sizeof(T)); }

    void push(const T& item) {
        // item may live in this array's storage, which growing can move.
        const T copy = item;
        if (_size < _anum)
            ++_size;
        else
            _setSize(_size + 1, sizeof(T));
        static_cast<T*>(_data)[_size - 1] = copy;
    }

    // Removes element i, keeping the order of the others.
    void remove(int i) {
        T* d = data();
        std::memmove(static_cast<void*>(d + i), d + i + 1, sizeof(T) * size_t(_size - i - 1));
        --_size;
    }

    // Inserts item before element i (0 <= i <= size()).
    void insert(int i, const T& item) {
        const T copy = item;
        _setSize(_size + 1, sizeof(T));
        T* d = data();
        std::memmove(static_cast<void*>(d + i + 1), d + i, sizeof(T) * size_t(_size - 1 - i));
        d[i] = copy;
    }

    // Exchanges contents with another heap array (local storage cannot move).
    void swap(dArray& a) {
        ZARVO_IASSERT(!_local && !a._local);
        std::swap(_size, a._size);
        std::swap(_anum, a._anum);
        std::swap(_data, a._data);
    }

    bool operator==(const dArray& a) const {
        if (_size != a._size) return false;
        for (int i = 0; i < _size; ++i)
            if (!((*this)[i] == a[i])) return false;
        return true;
    }
    bool operator!=(const dArray& a) const { return !(*this == a); }

  private:
    void copyFrom(const dArray& a) {
        _setSize(a._size, sizeof(T)); // a local target too small is reported here
        if (a._size) std::memcpy(static_cast<void*>(data()), a.data(), sizeof(T) * size_t(a._size));
    }
};

template <class T, int N> class dLocalArray : public dArray<T> {
    static_assert(N > 0, "a local array needs storage");
    static_assert(alignof(T) <= alignof(dArrayBase),
                  "the storage must start right behind the header");

  public:
    dLocalArray() {
        this->constructLocalArray(N);
        ZARVO_IASSERT(this->data() == storage_);
    }
    dLocalArray(const dLocalArray&) = delete;
    dLocalArray& operator=(const dLocalArray&) = delete;

  private:
    // Aligned like the header, so it cannot slip into the header's tail padding.
    alignas(alignof(dArrayBase)) T storage_[N];
};

#endif
