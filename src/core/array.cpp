// Untyped growth and release of dArrayBase storage.
#include "core/array.h"

#include <climits>
#include <zarvo/error.h>
#include <zarvo/memory.h>

void dArrayBase::_setSize(int newsize, int sizeofT) {
    if (newsize < 0) return;
    if (newsize > _anum) {
        if (_local) dDebug(d_ERR_UNKNOWN, "setSize() out of space in LOCAL array");
        // The smallest power of two not below newsize; past 2^30 the next
        // power would not fit an int, so the capacity is then newsize itself.
        int capacity = 1;
        if (newsize > (INT_MAX / 2 + 1))
            capacity = newsize;
        else
            while (capacity < newsize)
                capacity <<= 1;
        const size_t elem = size_t(sizeofT);
        if (_data)
            _data = dRealloc(_data, elem * size_t(_anum), elem * size_t(capacity));
        else
            _data = dAlloc(elem * size_t(capacity));
        _anum = capacity;
    }
    _size = newsize;
}

void dArrayBase::_freeAll(int sizeofT) {
    if (!_data || _local) return;
    dFree(_data, size_t(sizeofT) * size_t(_anum));
    _data = nullptr;
    _anum = 0;
    _size = 0;
}

void dArrayBase::constructLocalArray(int anum) {
    _size = 0;
    _anum = anum;
    _data = reinterpret_cast<char*>(this) + sizeof(dArrayBase);
    _local = true;
}
