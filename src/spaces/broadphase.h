// Helpers of the sorted and tree broad phases: boxes widened to floats for
// fast, conservative overlap tests (the exact test in double follows for the
// few pairs that pass), and the borrowing of a space's pass memory.
#ifndef ZARVO_SPACES_BROADPHASE_H
#define ZARVO_SPACES_BROADPHASE_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <zarvo/common.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace zarvo {

// The largest float not above v, and the smallest not below it (infinite
// beyond the float range, not-a-number kept).
inline float floatAtOrBelow(dReal v) {
    if (v >= double(FLT_MAX)) return FLT_MAX;
    if (v < -double(FLT_MAX)) return -HUGE_VALF;
    if (std::isnan(v)) return float(v);
    float f = float(v);
    if (double(f) > v) {
        // One step down: the bit pattern moves away from zero for negative
        // values and toward it for positive ones; zero steps to the smallest
        // negative float.
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        u = f > 0 ? u - 1 : (f < 0 ? u + 1 : 0x80000001u);
        std::memcpy(&f, &u, sizeof f);
    }
    return f;
}
inline float floatAtOrAbove(dReal v) { return -floatAtOrBelow(-v); }

// An interval pair (a, b) kept as lo = (minA, -maxA, minB, -maxB): two boxes
// meet on both intervals when every entry of one's lo is at most the same
// entry of the other's reach = (maxA, -minA, maxB, -minB). The four
// comparisons run side by side and end in one rarely taken branch (a
// not-a-number bound never meets anything).
struct FloatSpan2 {
    float lo[4];

    void set(dReal minA, dReal maxA, dReal minB, dReal maxB) {
        lo[0] = floatAtOrBelow(minA);
        lo[1] = -floatAtOrAbove(maxA);
        lo[2] = floatAtOrBelow(minB);
        lo[3] = -floatAtOrAbove(maxB);
    }
};

class FloatReach2 {
  public:
    explicit FloatReach2(const FloatSpan2& s) {
#if defined(__SSE__)
        r_ = _mm_set_ps(-s.lo[2], -s.lo[3], -s.lo[0], -s.lo[1]);
#else
        r_[0] = -s.lo[1];
        r_[1] = -s.lo[0];
        r_[2] = -s.lo[3];
        r_[3] = -s.lo[2];
#endif
    }
    bool meets(const FloatSpan2& s) const {
#if defined(__SSE__)
        return _mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(s.lo), r_)) == 0xf;
#else
        return (s.lo[0] <= r_[0]) & (s.lo[1] <= r_[1]) & (s.lo[2] <= r_[2]) & (s.lo[3] <= r_[3]);
#endif
    }

  private:
#if defined(__SSE__)
    __m128 r_;
#else
    float r_[4];
#endif
};

// Borrows a space's pass memory, or makes a private one when a callback
// collides the same space again from inside a pass. Scratch has a bool
// in_use and is allocated with new.
template <class Scratch> class ScratchUse {
  public:
    explicit ScratchUse(Scratch* shared) : s_(shared) {
        if (s_->in_use) {
            s_ = new Scratch;
            own_ = true;
        }
        s_->in_use = true;
    }
    ~ScratchUse() {
        s_->in_use = false;
        if (own_) delete s_;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    Scratch& get() const { return *s_; }

  private:
    Scratch* s_;
    bool own_ = false;
};

} // namespace zarvo

#endif
